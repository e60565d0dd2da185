// A piece of the definition server (definitionserver.h): the item type every new system holds,
// NOINDEX (id 1, class 2, no access list of its own, the storage defaults 1), in ITEMTYPES (the
// layout of itemtypes.cpp; written by ZORDEFINEITEMTYPE). An old index class of that name keeps it,
// and finds it taken.
#include "definitionserver.h"

namespace zorls::newls {

namespace {

const Piece piece("noindex", [](Server& s, const Setup& setup) {
    seed(s, "ITEMTYPES", {{1, "ENU", "NOINDEX", "Items without an index class", 2, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, "", 0, setup.adminID}});
});

}  // namespace

}  // namespace zorls::newls
