// Family "builds": the procedures that build what definitions describe.
//
// Table:
//   BUILDS  (PROCEDURE text, ID INTEGER, ACTION INTEGER or NULL)
//           one row per successful call, in call order: the procedure's name, the component type or
//           view id of marker 10, and for ZORDEFINERUKINDEX the action of marker 11 (NULL for the
//           others). Read by the tests and by the item-type retrieval (text-index rows).
//
// Procedures: ZORBUILDCOMPTYPE, ZORBUILDCOMPVIEW, ZORGENACCESSMODULE (10 id INTEGER) and
// ZORDEFINERUKINDEX (10 id INTEGER, 11 action SMALLINT); each records its row and succeeds, for a
// component type of COMPTYPES or a view of COMPVIEWS (components.cpp); another id is
// kUnknownDefinition.
#include "definitions.h"

namespace zorls {

namespace {

// Records the build of `id` (a row of `table`) with `action`.
Handler build(std::string procedure, const char* table, bool withAction) {
    return [procedure = std::move(procedure), table, withAction](Call& c) {
        if (!defs::hasID(c, table, c.in(10).integer())) return c.setCodes(kUnknownDefinition);
        c.tables().insert("BUILDS", {procedure, c.in(10), withAction ? c.in(11) : Value()});
    };
}

const Family family("builds", [](Server& s) {
    using namespace sig;
    for (const char* name : {"ZORBUILDCOMPTYPE", "ZORBUILDCOMPVIEW", "ZORGENACCESSMODULE"})
        s.define(Procedure::withCommon(name, {integer("id")}));
    s.define(Procedure::withCommon("ZORDEFINERUKINDEX", {integer("compTypeID"), smallint("action")}));
    s.onCall("ZORBUILDCOMPTYPE", build("ZORBUILDCOMPTYPE", "COMPTYPES", false));
    s.onCall("ZORBUILDCOMPVIEW", build("ZORBUILDCOMPVIEW", "COMPVIEWS", false));
    s.onCall("ZORGENACCESSMODULE", build("ZORGENACCESSMODULE", "COMPTYPES", false));
    s.onCall("ZORDEFINERUKINDEX", build("ZORDEFINERUKINDEX", "COMPTYPES", true));
});

}  // namespace

}  // namespace zorls
