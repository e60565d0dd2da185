// A piece of the definition server (definitionserver.h): the access definitions every new system
// holds before a migration adds its own.
//   DOMAINS     the administrative domains 1, 2 and 1000 in ENU (the layout of accessdefs.cpp),
//               to which the migrated privilege sets and ACLs are assigned;
//   PRIVILEGES  the system's privilege codes (the layout of accesslists.cpp) that migrated
//               privilege sets are made of: 1, 2, 120 to 145, 200 to 229, 600 to 618, 700 to 716,
//               800 to 802 and 900 to 908, each "Privilege <code>".
#include <string>
#include <utility>

#include "definitionserver.h"

namespace zorls::newls {

namespace {

const Piece piece("access", [](Server& s, const Setup&) {
    seed(s, "DOMAINS",
         {{1, "ENU", "SuperDomain", "The system's own domain"},
          {2, "ENU", "PublicDomain", "The domain every definition is in"},
          {1000, "ENU", "MigratedDomain", "The administrators' domain"}});
    std::vector<Row> privileges;
    for (const auto& [first, last] : {std::pair{1, 2}, {120, 145}, {200, 229}, {600, 618}, {700, 716}, {800, 802},
                                     {900, 908}})
        for (int code = first; code <= last; ++code)
            privileges.push_back({code, "ENU", "Privilege " + std::to_string(code), "The system's privilege"});
    seed(s, "PRIVILEGES", std::move(privileges));
});

}  // namespace

}  // namespace zorls::newls
