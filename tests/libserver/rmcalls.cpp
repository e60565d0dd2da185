// The calls resource managers make: ZORGETREPLICAS, ZORGETTOBEDELETED, ZORRMIMPORTREPLICA,
// ZORRMCHECKOUT and "ZORUpdateRMObject" (the one procedure named in mixed case), over the tables
// REPLICAS, DELETEQUEUE and RMCHECKOUTS (objectserver.h) and the resource managers of the storage
// family (storage.h).
//
// Markers from 10 on:
//   ZORGETREPLICAS      10 SMALLINT token type, 11 in/out SMALLINT number of items, 12/13 the stream
//                       in/out. Per item 53, 107, 138, 129. One result set (ITEMID CHAR(26), VERSION,
//                       RMCODE, COLLCODE, RESOURCEFLAG SMALLINT, LENGTH INTEGER, CREATED, UPDATED
//                       CHAR(26), PRIORITY, RMFLAGS SMALLINT) of the REPLICAS rows of every item and
//                       version, in request order. Token type 1: per item 53, 107 and 92 an object token
//                       ("SECRET-OBJECT-TOKEN-" and 20 digits) in the reply, marker 11 their number.
//   ZORGETTOBEDELETED   10/11 the stream in/out, 12 CHAR(128) the resource manager's name, 13 in/out
//                       INTEGER the count, 14 SMALLINT the action. An unknown name is
//                       storage::kNoSuchDefinition. Action 1 reads its count of 53, 107, 27, 208;
//                       action 0 answers per queued object 53, 107, 27, 26 the collection name, 44 the
//                       URL, 208 the time stamp; action 2 a result set (ITEMID CHAR(26), VERSION,
//                       COLLCODE SMALLINT, REPTYPE CHAR(8), TIMESTAMP CHAR(26), COLLNAME CHAR(244), URL
//                       CHAR(512)). Marker 13 comes back with the number of objects queued (after action
//                       1: left).
//   ZORRMIMPORTREPLICA  10 CHAR(128) the release, 11 SMALLINT the count (passed, not read), 12/13 the
//                       stream in: 53, 107, 161, 162, 146, 87, 207, 208. A resource manager the
//                       definitions lack is storage::kNoSuchDefinition, a placement held already
//                       kReplicaExists.
//   ZORRMCHECKOUT       10 SMALLINT replication flag, 11 CHAR(26) item id, 12 version, 13/14 source
//                       and 15/16 target resource manager and collection (SMALLINT), 17 out CHAR(26)
//                       transaction id ("TRAN" and 22 digits), 18 out CHAR(256) transaction token
//                       ("SECRET-TRAN-TOKEN-" and 14 digits), 19 out CHAR(256) object token. A source
//                       placement REPLICAS lacks is kItemMissing; the notices in objectserver.h.
//   ZORUpdateRMObject   10 INTEGER library id, 11 CHAR(26) transaction id, 12 SMALLINT caller id, 13
//                       CHAR(26) item id, 14 version, 15 to 18 source and target, 19 FLOAT length, 20
//                       CHAR(128) object name, 21/22 CHAR(26) created and updated, 23 SMALLINT check-in.
//                       Without a check-out of the transaction: kNoMoveCheckOut.
#include <memory>

#include "itemserver.h"
#include "objectserver.h"
#include "storage.h"

namespace zorls {

namespace {

using namespace objects;
namespace st = stream;

struct Counters {
    int transactions = 0;
    int tranTokens = 0;
    int objectTokens = 0;
};
using Shared = std::shared_ptr<Counters>;

int16_t small(const Value& v) { return static_cast<int16_t>(v.integer()); }

bool isPlacement(const Row& row, const std::string& item, int16_t version, int16_t rm, int16_t coll) {
    const Replica p = Replica::from(row);
    return p.itemId == item && p.version == version && p.rm == rm && p.coll == coll;
}

bool holdsPlacement(Tables& t, const std::string& item, int16_t version, int16_t rm, int16_t coll) {
    return findRow(t, kReplicas, [&](const Row& r) { return isPlacement(r, item, version, rm, coll); }).has_value();
}

// ---- replicas -------------------------------------------------------------------------------------

void getReplicas(Call& c, Counters& n) {
    st::Reader r = c.reader(12);
    std::vector<std::pair<std::string, int16_t>> items;
    for (int64_t i = 0; i < c.in(11).integer(); ++i) {
        std::string id = r.text(53);
        const int16_t version = r.i16(107);
        r.i32(138);
        r.i32(129);
        items.emplace_back(std::move(id), version);
    }
    r.expectEnd();
    ResultSet rs{{Column::chr("ITEMID", 26), Column::smallint("VERSION"), Column::smallint("RMCODE"),
                  Column::smallint("COLLCODE"), Column::smallint("RESOURCEFLAG"), Column::integer("LENGTH"),
                  Column::chr("CREATED", 26), Column::chr("UPDATED", 26), Column::smallint("PRIORITY"),
                  Column::smallint("RMFLAGS")},
                 {}};
    for (const auto& [id, version] : items) {
        for (const Row& row : c.tables().rows(kReplicas)) {
            const Replica p = Replica::from(row);
            if (p.itemId != id || p.version != version) continue;
            rs.rows.push_back({p.itemId, p.version, p.rm, p.coll, p.resourceFlag, p.length, p.created, p.updated,
                               p.priority, p.rmFlags});
        }
    }
    c.addResultSet(std::move(rs));
    if (c.in(10).integer() != 1) return;
    st::Writer w;
    for (const auto& [id, version] : items)
        w.text(53, id).i16(107, version).text(92, objectToken(static_cast<size_t>(++n.objectTokens)));
    c.setStream(12, w.finish());
    c.set(11, static_cast<int64_t>(items.size()));
}

void importReplica(Call& c) {
    Tables& t = c.tables();
    st::Reader r = c.reader(12);
    Replica p;
    p.itemId = r.text(53);
    p.version = r.i16(107);
    p.rm = r.i16(161);
    p.coll = r.i16(162);
    p.resourceFlag = r.i16(146);
    p.length = static_cast<int32_t>(r.f64(87));
    p.created = r.text(207);
    p.updated = r.text(208);
    r.expectEnd();
    if (!findRow(t, storage::kResourceManagers, [&](const Row& row) { return row.at(0).integer() == p.rm; }))
        return c.setCodes(storage::kNoSuchDefinition);
    if (holdsPlacement(t, p.itemId, p.version, p.rm, p.coll)) return c.setCodes(kReplicaExists);
    for (const Row& row : t.rows(kReplicas)) {
        const Replica q = Replica::from(row);
        if (q.itemId == p.itemId && q.version == p.version && q.priority >= p.priority)
            p.priority = static_cast<int16_t>(q.priority + 1);
    }
    t.insert(kReplicas, p.row());
}

// ---- the deletion queue ---------------------------------------------------------------------------

enum QueueColumn : size_t { kQName, kQItem, kQVersion, kQColl, kQRepType, kQStamp, kQCollName, kQURL };

void itemsToDelete(Call& c) {
    Tables& t = c.tables();
    const std::string name = c.in(12).isNull() ? std::string() : c.in(12).bytes();
    if (!findRow(t, storage::kResourceManagers, [&](const Row& row) { return row.at(2).bytes() == name; }))
        return c.setCodes(storage::kNoSuchDefinition);
    const int64_t action = c.in(14).integer();
    const auto queued = [&] {
        std::vector<Row> rows;
        for (const Row& row : t.rows(kDeleteQueue))
            if (row.at(kQName).bytes() == name) rows.push_back(row);
        return rows;
    };
    st::Reader r = c.reader(10);
    if (action == 1) {
        struct Done {
            std::string item;
            int16_t version, coll;
            std::string stamp;
        };
        std::vector<Done> done;
        for (int64_t i = 0; i < c.in(13).integer(); ++i) {
            Done d;
            d.item = r.text(53);
            d.version = r.i16(107);
            d.coll = r.i16(27);
            d.stamp = r.text(208);
            done.push_back(std::move(d));
        }
        r.expectEnd();
        for (size_t i = 0; i < done.size(); ++i) {
            const Done& d = done[i];
            const size_t erased = t.erase(kDeleteQueue, [&](const Row& row) {
                return row.at(kQName).bytes() == name && row.at(kQItem).bytes() == d.item &&
                       row.at(kQVersion).integer() == d.version && row.at(kQColl).integer() == d.coll &&
                       row.at(kQStamp).bytes() == d.stamp;
            });
            if (erased == 0) return c.setCodes(kNotQueued, static_cast<int32_t>(i));
        }
    } else {
        r.expectEnd();
    }
    const std::vector<Row> rows = queued();
    c.set(13, static_cast<int64_t>(rows.size()));
    if (action == 0) {
        st::Writer w;
        for (const Row& row : rows)
            w.text(53, row.at(kQItem).bytes())
                .i16(107, small(row.at(kQVersion)))
                .i16(27, small(row.at(kQColl)))
                .text(26, row.at(kQCollName).bytes())
                .text(44, row.at(kQURL).bytes())
                .text(208, row.at(kQStamp).bytes());
        c.setStream(10, w.finish());
    } else if (action == 2) {
        ResultSet rs{{Column::chr("ITEMID", 26), Column::smallint("VERSION"), Column::smallint("COLLCODE"),
                      Column::chr("REPTYPE", 8), Column::chr("TIMESTAMP", 26), Column::chr("COLLNAME", 244),
                      Column::chr("URL", 512)},
                     {}};
        for (const Row& row : rows)
            rs.rows.push_back({row.at(kQItem), row.at(kQVersion), row.at(kQColl), row.at(kQRepType),
                               row.at(kQStamp), row.at(kQCollName), row.at(kQURL)});
        c.addResultSet(std::move(rs));
    }
}

// ---- moves ----------------------------------------------------------------------------------------

enum CheckOutColumn : size_t { kCItem, kCVersion, kCFromRM, kCFromColl, kCToRM, kCToColl, kCTran, kCReplFlag,
                               kCTranToken, kCObjToken };

void checkOut(Call& c, Counters& n) {
    Tables& t = c.tables();
    const std::string item = c.in(11).bytes();
    const int16_t version = small(c.in(12)), fromRM = small(c.in(13)), fromColl = small(c.in(14)),
                  toRM = small(c.in(15)), toColl = small(c.in(16));
    if (!holdsPlacement(t, item, version, fromRM, fromColl)) return c.setCodes(kItemMissing);
    const std::optional<Row> held = findRow(t, kRMCheckOuts, [&](const Row& row) {
        return row.at(kCItem).bytes() == item && row.at(kCVersion).integer() == version;
    });
    if (held) {
        c.setCodes(kCheckedOutAlready);
        c.set(17, held->at(kCTran));
        c.set(18, held->at(kCTranToken));
        c.set(19, held->at(kCObjToken));
        return;
    }
    const Row row = {item,
                     version,
                     fromRM,
                     fromColl,
                     toRM,
                     toColl,
                     numbered("TRAN", static_cast<size_t>(++n.transactions), 26),
                     small(c.in(10)),
                     numbered("SECRET-TRAN-TOKEN-", static_cast<size_t>(++n.tranTokens), 32),
                     objectToken(static_cast<size_t>(++n.objectTokens))};
    t.insert(kRMCheckOuts, row);
    c.set(17, row.at(kCTran));
    c.set(18, row.at(kCTranToken));
    c.set(19, row.at(kCObjToken));
    if (holdsPlacement(t, item, version, toRM, toColl)) c.setCodes(kTargetHoldsReplica);
}

void updateRMObject(Call& c) {
    Tables& t = c.tables();
    const std::string tran = c.in(11).bytes(), item = c.in(13).bytes();
    const int16_t version = small(c.in(14)), fromRM = small(c.in(15)), fromColl = small(c.in(16)),
                  toRM = small(c.in(17)), toColl = small(c.in(18));
    const auto ofMove = [&](const Row& row) {
        return row.at(kCTran).bytes() == tran && row.at(kCItem).bytes() == item &&
               row.at(kCVersion).integer() == version && row.at(kCFromRM).integer() == fromRM &&
               row.at(kCFromColl).integer() == fromColl && row.at(kCToRM).integer() == toRM &&
               row.at(kCToColl).integer() == toColl;
    };
    if (!findRow(t, kRMCheckOuts, ofMove)) return c.setCodes(kNoMoveCheckOut);
    const size_t moved =
        t.update(kReplicas, [&](const Row& row) { return isPlacement(row, item, version, fromRM, fromColl); },
                 [&](Row& row) {
                     Replica p = Replica::from(row);
                     p.rm = toRM;
                     p.coll = toColl;
                     p.length = static_cast<int32_t>(c.in(19).real());
                     p.objectName = c.in(20).bytes();
                     p.created = c.in(21).bytes();
                     p.updated = c.in(22).bytes();
                     row = p.row();
                 });
    if (moved == 0) return c.setCodes(kItemMissing);
    if (c.in(23).integer() != 0) t.erase(kRMCheckOuts, ofMove);
}

const Family family("rm-calls", [](Server& s) {
    using namespace sig;
    const Shared n = std::make_shared<Counters>();

    std::vector<Marker> replicas = {smallint("sObjTokenType"), smallint("sNumOfItems", Dir::InOut)};
    for (const Marker& m : streamPair("stream", Dir::InOut)) replicas.push_back(m);
    s.define(Procedure::withCommon("ZORGETREPLICAS", replicas));

    std::vector<Marker> toDelete = streamPair("stream", Dir::InOut);
    toDelete.push_back(chr("szRMName", 128));
    toDelete.push_back(integer("lNumOfItems", Dir::InOut));
    toDelete.push_back(smallint("sAction"));
    s.define(Procedure::withCommon("ZORGETTOBEDELETED", toDelete));

    std::vector<Marker> import = {chr("szRMVersion", 128), smallint("sNumOfReplicas")};
    for (const Marker& m : streamPair("stream", Dir::In)) import.push_back(m);
    s.define(Procedure::withCommon("ZORRMIMPORTREPLICA", import));

    s.define(Procedure::withCommon(
        "ZORRMCHECKOUT",
        {smallint("sReplicationFlag"), chr("szItemID", 26), smallint("sVersionID"), smallint("sFromRMCode"),
         smallint("sFromSMSCollCode"), smallint("sToRMCode"), smallint("sToSMSCollCode"),
         chr("szTranID", 26, Dir::Out), chr("szTranToken", 256, Dir::Out), chr("szObjToken", 256, Dir::Out)}));

    s.define(Procedure::withCommon(
        "ZORUpdateRMObject",
        {integer("lLibraryID"), chr("szTranID", 26), smallint("sCallerID"), chr("szItemID", 26),
         smallint("sVersionID"), smallint("sFromRMCode"), smallint("sFromSMSCollCode"), smallint("sToRMCode"),
         smallint("sToSMSCollCode"), dbl("dResourceLength"), chr("szExtObjectName", 128), chr("szCreated", 26),
         chr("szUpdated", 26), smallint("bCheckIn")}));

    s.onCall("ZORGETREPLICAS", [n](Call& c) { getReplicas(c, *n); });
    s.onCall("ZORGETTOBEDELETED", itemsToDelete);
    s.onCall("ZORRMIMPORTREPLICA", importReplica);
    s.onCall("ZORRMCHECKOUT", [n](Call& c) { checkOut(c, *n); });
    s.onCall("ZORUpdateRMObject", updateRMObject);
});

}  // namespace

}  // namespace zorls
