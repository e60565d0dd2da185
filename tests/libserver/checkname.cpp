// Family "checkname": the procedure through which the workflow library asks whether a name is
// taken in the new library server (the library's CheckUniqueName).
//
// Tables read (written by their families): ATTRIBUTES (attributes.cpp), ITEMTYPES (itemtypes.cpp),
// COMPTYPES and COMPVIEWS (components.cpp), ITVIEWS (itemtypes.cpp); each has ID, LANGUAGE and
// NAME as its first three columns.
//
// Procedures:
//   ZORWFCHECKNAME  10 kind INTEGER, 11 name VARCHAR(15), 12 taken INTEGER out. Kind 1 attributes,
//                   2 item types, 3 component views and item-type views (a view of either kind
//                   takes the name), 5 component types: 1 when a row of the kind's tables has the
//                   name in any language and any case of letters, else 0. Another kind is
//                   kInvalidRequest (12 stays NULL).
#include <vector>

#include "definitions.h"

namespace zorls {

namespace {

std::vector<const char*> tablesOf(int64_t kind) {
    switch (kind) {
        case 1: return {"ATTRIBUTES"};
        case 2: return {"ITEMTYPES"};
        case 3: return {"COMPVIEWS", "ITVIEWS"};
        case 5: return {"COMPTYPES"};
        default: return {};
    }
}

void checkName(Call& c) {
    const int64_t kind = defs::numberOf(c, 10);
    const std::string name = defs::textOf(c.in(11));
    const auto tables = tablesOf(kind);
    if (tables.empty()) return c.setCodes(kInvalidRequest);
    int64_t taken = 0;
    for (const char* table : tables)
        for (const Row& r : c.tables().rows(table))
            if (defs::sameName(r.at(2), name)) taken = 1;
    c.set(12, taken);
}

const Family family("checkname", [](Server& s) {
    using namespace sig;
    s.define(Procedure::withCommon("ZORWFCHECKNAME", {integer("kind"), varchar("name", 15), integer("taken", Dir::Out)}));
    s.onCall("ZORWFCHECKNAME", checkName);
});

}  // namespace

}  // namespace zorls
