// A piece of the definition server (definitionserver.h): the part item types 300 to 304 that every
// new system holds, whose items are the parts of documents (class 1, resource items; no access list
// of their own, the storage defaults 1), in ITEMTYPES (the layout of itemtypes.cpp). The item types
// the migration makes of index classes relate to all five (ZORDEFITEMTYPEREL: both ends known).
#include <string>

#include "definitionserver.h"

namespace zorls::newls {

namespace {

const Piece piece("parttypes", [](Server& s, const Setup& setup) {
    std::vector<Row> rows;
    for (int64_t id = 300; id <= 304; ++id)
        rows.push_back({id, "ENU", "PARTS" + std::to_string(id), "Parts of documents", 1, 0, 1, 1, 1, 1, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, "", 0, setup.adminID});
    seed(s, "ITEMTYPES", std::move(rows));
});

}  // namespace

}  // namespace zorls::newls
