// The object side of the test library server: the object transactions a client reports at the end
// of its transaction and the tokens of transactions (objectdata.cpp), and the calls the resource
// managers make (rmcalls.cpp): replicas, the deletion queue, imported replicas, objects checked out
// for a move and their new placement.
//
// Tables (values in the column order given; integers but where a column says text or real):
//   "OBJECTDATA"   one row per object record ZORUPDATEOBJDATA received: TRANID (text: the transaction
//                  id the call answered), RELVERSION (text), REPLICATION, ITEMID (text), BASEVERSION,
//                  NEWVERSION, CHECKIN, ATTRIBUTES (text: "id/composite/type=value" per attribute,
//                  joined by ";"), then the reference's REFITEMID (text), REFVERSION, USERID,
//                  INETADDR, COLLNAME, OBJECTNAME, TOKEN, ACCESSDATA, KEY (texts), LENGTH (real),
//                  PORT, ACCESSTYPE, PREFETCHCOLL (text). Read by the tests.
//   "TRANTOKENS"   (TRANID, TOKEN) texts: the token ZORGENTRANTOKEN handed out for a transaction id
//                  (a second request for the id answers the same token).
//   "REPLICAS"     (ITEMID text, VERSION, RMCODE, COLLCODE, RESOURCEFLAG, LENGTH, CREATED text,
//                  UPDATED text, PRIORITY, RMFLAGS, OBJECTNAME text): one row per placement of an
//                  object version. Seeded by tests; read by ZORGETREPLICAS (the rows of each item
//                  and version asked for, in table order), added to by ZORRMIMPORTREPLICA (priority
//                  one above the object's highest, RMFLAGS 0, OBJECTNAME ""), moved by
//                  ZORUpdateRMObject (the source placement becomes the target with the new length,
//                  time stamps and object name), read by ZORRMCHECKOUT.
//   "DELETEQUEUE"  (RMNAME, ITEMID, VERSION, COLLCODE, REPTYPE, TIMESTAMP, COLLNAME, URL): the
//                  objects a resource manager (by the NAME of its RESOURCEMGRS row) is to delete.
//                  Seeded by tests; ZORGETTOBEDELETED hands out a manager's rows (action 0 in the
//                  reply stream, action 2 as rows, any other action only their count) and removes
//                  the acknowledged ones (action 1: by item, version, collection and TIMESTAMP),
//                  answering with the number of rows left for the manager.
//   "RMCHECKOUTS"  (ITEMID, VERSION, FROMRM, FROMCOLL, TORM, TOCOLL, TRANID, REPLFLAG, TRANTOKEN,
//                  OBJTOKEN): objects checked out for a move, written by ZORRMCHECKOUT, removed by
//                  ZORUpdateRMObject with a check-in flag other than 0.
// Items a record may name ("known items"): an id of "ITEMS", "RSITEMS", "DOCUMENTS" or "PARTS".
#pragma once

#include <cstdint>
#include <string>

#include "libserver.h"

namespace zorls::objects {

inline constexpr const char* kObjectData = "OBJECTDATA";
inline constexpr const char* kTranTokens = "TRANTOKENS";
inline constexpr const char* kReplicas = "REPLICAS";
inline constexpr const char* kDeleteQueue = "DELETEQUEUE";
inline constexpr const char* kRMCheckOuts = "RMCHECKOUTS";

// Refusals, besides kItemMissing (itemserver.h: a record naming an item or placement the tables
// lack; ZORUPDATEOBJDATA answers its index in marker 14) and storage::kNoSuchDefinition (a resource
// manager the definitions lack).
constexpr int32_t kReplicaExists = 7665;   // ZORRMIMPORTREPLICA: the placement is held already
constexpr int32_t kNoMoveCheckOut = 7666;  // ZORUpdateRMObject: no check-out of the transaction
                                           // for this item, version and placements
constexpr int32_t kNotQueued = 7667;       // ZORGETTOBEDELETED action 1: an object the queue lacks
                                           // (its index as the reason)
// ZORRMCHECKOUT's notices, committed by the client: the object is checked out already (the
// existing check-out's id and tokens come back, nothing is recorded), and the target already holds
// a replica (the check-out is recorded all the same).
constexpr int32_t kCheckedOutAlready = 7660;
constexpr int32_t kTargetHoldsReplica = 7661;

// One row of REPLICAS.
struct Replica {
    std::string itemId;
    int16_t version = 1, rm = 0, coll = 0, resourceFlag = 1;
    int32_t length = 0;
    std::string created, updated;
    int16_t priority = 0, rmFlags = 0;
    std::string objectName;

    Row row() const;
    static Replica from(const Row& row);
};

// `id` is a known item (above).
bool knownItem(Tables& t, const std::string& id);

}  // namespace zorls::objects
