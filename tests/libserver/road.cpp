// The document road's world: what the test library server holds when an application runs against
// it outside the tests (`make demo`, the road test). The procedures stay the families' own,
// table-backed ones; this file only seeds their tables once, at the first connect through a DSN
// that names a resource manager (the driver reads its "ResourceManager" key, see road.h), so that
// the state the road builds lives on in the process from call to call:
//   "USERS"            the connect user of that first connect with its password (ZORLOGON and
//                      ZORLOGOFF then play logonProcedure() and logoffProcedure() over USERS and
//                      SESSIONS)
//   "RESOURCEMGRS"     the seeded resource manager 1 (storage.h) pointed at the DSN's address
//   "ITEMTYPECLASSES"  the folder type (class 0) and the document type (class 1, whose records carry
//                      the create fields: ZORCREATEITEMS hands them an object token)
//   "ITVIEWCOMPS"      one item-type view per type, each with the title view at level 1
//   "VIEWCOLUMNS"      the title view's one column, TITLE VARCHAR(128) of attribute kTitleAttr
// The server runs quiet (no call log): a long run keeps its tables, not every call it served.
#include "road.h"

#include <charconv>
#include <stdexcept>

#include "server_internal.h"
#include "storage.h"

namespace zorls::road {

std::optional<Address> parseAddress(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    Address a;
    a.host = text.substr(0, colon);
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, a.port);
    if (ec != std::errc() || end != last || first == last || a.port < 1 || a.port > 65535) return std::nullopt;
    return a;
}

void seed(Server& server, const Address& rm, const std::string& user, const std::string& password) {
    server.options().quiet = true;
    server.setTable("USERS", {{user, password, 0, "document road user"}});
    server.onCall("ZORLOGON", logonProcedure());
    server.onCall("ZORLOGOFF", logoffProcedure());
    storage::pointResourceManager(server, storage::kSeededRM, rm.host, rm.port);
    server.setTable("ITEMTYPECLASSES", {{kFolderType, 0}, {kDocumentType, 1}});
    server.setTable("ITVIEWCOMPS", {{kFolderView, 1, kTitleView}, {kDocumentView, 1, kTitleView}});
    server.setTable("VIEWCOLUMNS", {{kTitleView, kTitleAttr, "TITLE", SQL_VARCHAR, 128}});
}

bool seedOnce(Server& server, const Address& rm, const std::string& user, const std::string& password) {
    bool& seeded = server.state().roadSeeded;
    if (seeded) return false;
    seed(server, rm, user, password);
    seeded = true;
    return true;
}

}  // namespace zorls::road
