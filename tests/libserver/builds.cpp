// Family "builds": the procedures that build what definitions describe.
//
// Table:
//   BUILDS  (PROCEDURE text, ID INTEGER, ACTION INTEGER or NULL)
//           one row per successful call, in call order: the procedure's name, the component type or
//           view id of marker 10, and for ZORDEFINERUKINDEX the action of marker 11 (NULL for the
//           others). Read by the tests and by the item-type retrieval (text-index rows).
//
// Procedures: ZORBUILDCOMPTYPE, ZORBUILDCOMPVIEW, ZORGENACCESSMODULE (10 id INTEGER) and
// ZORDEFINERUKINDEX (10 id INTEGER, 11 action SMALLINT); each records its row and succeeds.
#include "libserver.h"

namespace zorls {

namespace {

const Family family("builds", [](Server& s) {
    using namespace sig;
    for (const char* name : {"ZORBUILDCOMPTYPE", "ZORBUILDCOMPVIEW", "ZORGENACCESSMODULE"}) {
        s.define(Procedure::withCommon(name, {integer("id")}));
        s.onCall(name, [name = std::string(name)](Call& c) { c.tables().insert("BUILDS", {name, c.in(10), Value()}); });
    }
    s.define(Procedure::withCommon("ZORDEFINERUKINDEX", {integer("compTypeID"), smallint("action")}));
    s.onCall("ZORDEFINERUKINDEX",
             [](Call& c) { c.tables().insert("BUILDS", {"ZORDEFINERUKINDEX", c.in(10), c.in(11)}); });
});

}  // namespace

}  // namespace zorls
