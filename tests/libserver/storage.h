// The storage definitions of the test library server: resource managers, their access types,
// collections and replication rules, as the define and list procedures keep them.
//
// Tables (committed contents through Server::table, seeded at every reset):
//   "RESOURCEMGRS"  (RMCODE, PLATFORM, NAME, INETADDR, PORT, FLAGS, TOKENDURATION, DOMAINID,
//                   ACCESSTYPE, ACCESSDATA, RMUSERID, PASSWORD, CURRENTVERSION, CACHEOBJSIZELIMIT,
//                   USERID, LASTCHANGED, APIVERSION): integers, texts, PASSWORD binary (the Base64
//                   text as received, zero-padded to 48 bytes; 48 zero bytes for none),
//                   CACHEOBJSIZELIMIT real. Written by ZORDEFINERM and ZORDEFINERMS, read by
//                   ZORLISTRESOURCEMGR (and by whoever looks a resource manager up).
//   "NLSKEYWORDS"   (CLASS, CODE, LANGUAGE, NAME, DESCRIPTION): national-language keywords, one row
//                   per language; class 15 holds the resource-manager access types. Written by
//                   ZORDEFINENLSKEYWRD, read by ZORLISTNLSKEYWRD and ZORLISTRESOURCEMGR.
//                   ZORDEFINENLSKEYWRD (action, class, code, language, name, description) adds,
//                   updates (a language the keyword lacks is added) and deletes (every language)
//                   by class and code. An add with the class NULL makes a new class, numbered from
//                   1000 above every class, whose own row is code 0 (both come back in markers 11
//                   and 12); an add to a class gives one above the class's highest code, from 1000
//                   on in the classes from 1000 on (so the access types of class 15 go on from 2).
//                   ZORLISTNLSKEYWRD (class, code, language) answers LANGUAGE CHAR(3), CLASS,
//                   CODE, NAME CHAR(32), DESCRIPTION CHAR(254): a class or code of -1 takes every
//                   one, a NULL language every language.
//   "COLLECTIONS"   (RMCODE, COLLCODE, NAME, PREFETCHIND, DOMAINID, USERID, CREATED): codes numbered
//                   per resource manager. Written by ZORDEFINECOLL, read by ZORLISTCOLL.
//   "REPLRULES"     (SOURCERM, SOURCECOLL, TARGETRM, TARGETCOLL, PRIORITY): priorities 1, 2, ... per
//                   source in the order given. Written by ZORDEFINEREPLRULES, read by
//                   ZORLISTREPLRULES.
// USERID is the connect user of the defining call; LASTCHANGED and CREATED are 26-character time
// stamps. The procedures refuse with the codes below; a code of -1 or a domain of -1 in a list
// request stands for all.
#pragma once

#include <cstdint>
#include <string>

#include "libserver.h"

namespace zorls::storage {

inline constexpr const char* kResourceManagers = "RESOURCEMGRS";
inline constexpr const char* kKeywords = "NLSKEYWORDS";
inline constexpr const char* kCollections = "COLLECTIONS";
inline constexpr const char* kReplicaRules = "REPLRULES";

constexpr int16_t kAccessTypeClass = 15;

constexpr int32_t kDefinitionExists = 7027;   // add: the name is taken
constexpr int32_t kNoSuchDefinition = 7300;   // update, delete, query: the code is unknown
constexpr int32_t kMalformedRequest = 7301;   // a password not coded as sent, a count that
                                              // disagrees with the stream, an add without -1
constexpr int32_t kUnknownAction = 7102;

// One row of RESOURCEMGRS, with the password in clear text.
struct ResourceManager {
    int16_t code = 0;
    int16_t platform = 0;
    std::string name;
    std::string inetAddr;
    int32_t port = 0;
    int16_t flags = 0;
    int32_t tokenDuration = 0;
    int32_t domain = 1;
    int32_t accessType = 1;
    std::string accessData;
    std::string rmUserID;
    std::string password;  // clear text, "" for none
    std::string currentVersion;
    double cacheObjSizeLimit = 0;
    std::string userID = "ADMIN";
    std::string lastChanged = "2001-01-01-00.00.00.000000";
    std::string apiVersion;

    Row row() const;
    static ResourceManager of(const Row& row);  // the password decoded
};

// What every reset seeds: access type 1 ("HTTP", class 15, ENU), resource manager 1 ("RMLOCAL",
// 127.0.0.1, port 7500, domain 1, access type 1, access data "/zorrm", RM user "RMADMIN" with password
// "rmsecret") and its collection 1 ("COLL.DEFAULT", domain 1).
constexpr int16_t kSeededRM = 1;
constexpr int16_t kSeededCollection = 1;
ResourceManager seededResourceManager();

// Adds (or replaces, by code) a committed resource-manager row.
void putResourceManager(Server& server, const ResourceManager& rm);
// Points resource manager `code` at a host and port, e.g. a test resource-manager server.
void pointResourceManager(Server& server, int16_t code, const std::string& host, int32_t port);
// Adds a committed collection row.
void putCollection(Server& server, int16_t rm, int16_t collection, const std::string& name, int32_t domain = 1,
                   int16_t prefetch = 0);

}  // namespace zorls::storage
