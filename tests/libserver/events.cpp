// Family "events": the event log read back.
//
// Table:
//   EVENTS  (EVENTCODE INTEGER, ITEMID text, EVENTDATA1 to EVENTDATA5 text, CREATED text,
//           USERID text): one row per recorded event, in the order recorded. Written by the
//           built-in ZORWRITEEVENT (procedures.cpp): CREATED is the server's clock
//           (Options::clock) when the event was written, USERID the connect user of the writing
//           connection. Read by ZORLISTEVENT. A row that ends early (one a test wrote) reads NULL
//           in the columns it lacks.
//
// Procedure: ZORLISTEVENT (10 event code INTEGER, 11 item id CHAR(26)) answers one result set of
// the events of the code (-1 and 0: every code) and of the item (empty: every item), in the order
// recorded. Its shape follows the code asked for: 0 or above 300 names the item of every event:
//   EVENTCODE INTEGER, CREATED CHAR(26), USERID CHAR(32), ITEMID CHAR(26), EVENTDATA1..5 CHAR(254);
// any other code leaves ITEMID out (8 columns). No event is an empty result set: the code of an
// empty list is the client's.
#include <string>
#include <vector>

#include "libserver.h"

namespace zorls {

namespace {

enum EventColumn : size_t { EV_CODE, EV_ITEM, EV_DATA1, EV_CREATED = 7, EV_USER = 8 };

Value cell(const Row& r, size_t k) { return k < r.size() ? r[k] : Value(); }
std::string textOf(const Value& v) { return v.isNull() ? std::string() : v.bytes(); }

bool namesItem(int64_t code) { return code == 0 || code > 300; }

void listEvents(Call& c) {
    const int64_t code = c.in(10).integer();
    const std::string item = textOf(c.in(11));
    const bool withItem = namesItem(code);
    ResultSet rs{{Column::integer("EVENTCODE"), Column::chr("CREATED", 26), Column::chr("USERID", 32)}, {}};
    if (withItem) rs.columns.push_back(Column::chr("ITEMID", 26));
    for (int k = 1; k <= 5; ++k) rs.columns.push_back(Column::chr("EVENTDATA" + std::to_string(k), 254));
    for (const Row& e : c.tables().rows("EVENTS")) {
        if (code != -1 && code != 0 && e.at(EV_CODE).integer() != code) continue;
        if (!item.empty() && textOf(cell(e, EV_ITEM)) != item) continue;
        Row row{e.at(EV_CODE), cell(e, EV_CREATED), cell(e, EV_USER)};
        if (withItem) row.push_back(cell(e, EV_ITEM));
        for (size_t k = 0; k < 5; ++k) row.push_back(cell(e, EV_DATA1 + k));
        rs.rows.push_back(std::move(row));
    }
    c.addResultSet(std::move(rs));
}

const Family family("events", [](Server& s) {
    s.define(Procedure::withCommon("ZORLISTEVENT", {sig::integer("lEventCode"), sig::chr("szItemID", 26)}));
    s.onCall("ZORLISTEVENT", listEvents);
});

}  // namespace

}  // namespace zorls
