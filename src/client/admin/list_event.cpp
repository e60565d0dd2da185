// ZORListEvent: the events the library server recorded for an event code and an item. The code asked
// for chooses the shape of the answer: code 0 or above 300 reads each event's own item id, any
// other code leaves it out and the events above 300 get the item id of the request.
//
// Nothing is kept between calls: every request runs the procedure. (A cache of events keyed by the
// code alone would hand one item's events to a request for another, and would never see an event
// recorded after the first answer.)
#include <cstddef>
#include <cstring>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using Event = _ZOREVENTDATA;

constexpr int32_t kItemEvents = 300;  // codes above it name an item
constexpr size_t kItemIDLength = sizeof(Event::szItemID) - 1;

bool withItemColumn(int32_t code) { return code == 0 || code > kItemEvents; }

// Event code 0 or above 300: the item id of every event is column 4.
constexpr ColumnSpec kWithItem[] = {
    col::i32(1, offsetof(Event, lEventCode), OnNull::Refused),
    col::text(2, offsetof(Event, szCreated), sizeof(Event::szCreated)),
    col::text(3, offsetof(Event, szUserID), sizeof(Event::szUserID)),
    col::text(4, offsetof(Event, szItemID), sizeof(Event::szItemID)),
    col::text(5, offsetof(Event, szEventData1), sizeof(Event::szEventData1)),
    col::text(6, offsetof(Event, szEventData2), sizeof(Event::szEventData2)),
    col::text(7, offsetof(Event, szEventData3), sizeof(Event::szEventData3)),
    col::text(8, offsetof(Event, szEventData4), sizeof(Event::szEventData4)),
    col::text(9, offsetof(Event, szEventData5), sizeof(Event::szEventData5)),
};
constexpr ColumnSpec kWithoutItem[] = {
    col::i32(1, offsetof(Event, lEventCode), OnNull::Refused),
    col::text(2, offsetof(Event, szCreated), sizeof(Event::szCreated)),
    col::text(3, offsetof(Event, szUserID), sizeof(Event::szUserID)),
    col::text(4, offsetof(Event, szEventData1), sizeof(Event::szEventData1)),
    col::text(5, offsetof(Event, szEventData2), sizeof(Event::szEventData2)),
    col::text(6, offsetof(Event, szEventData3), sizeof(Event::szEventData3)),
    col::text(7, offsetof(Event, szEventData4), sizeof(Event::szEventData4)),
    col::text(8, offsetof(Event, szEventData5), sizeof(Event::szEventData5)),
};
const ListShape kEventsWithItem{kWithItem, nullptr, {.code = ZOR_RC_NO_EVENTS}};
const ListShape kEventsWithoutItem{kWithoutItem, nullptr, {.code = ZOR_RC_NO_EVENTS}};

// Rows that cannot be read still end the work with a commit, and every failure with the timing and
// exit entries.
const ListSpec kEventList{
    .function = "ZORListEvent",
    .procedure = "ZORLISTEVENT",
    .markers = 11,
    .type = ZOR_STRUCTID_EVENT,
    .stamp = ZOR_STRUCTID_EVENT,
    .rowSize = sizeof(Event),
    .callText = "Call SP ZORPLSLV",
    .titles = {{"Eventdata", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
    .ends = {.fetch = End::Finish, .memory = End::Finish},
    .rowFailureCommits = true,
};

}  // namespace

extern "C" ZOR_API int32_t ZORListEvent(void* hConnection, void* hSession, const int32_t* plEventCode,
                                        const char* pszItemID, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kEventList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plEventCode, .message = "Invalid pointer to event code"},
            {.kind = CheckKind::Text, .arg = pszItemID, .message = "Invalid pointer/length to Item ID",
             .limit = static_cast<int32_t>(kItemIDLength)},
        };
        if (r.refused(checks)) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::num("plEventCode     ", *plEventCode), tp::text("pszItemID       ", pszItemID)});

        int32_t code = *plEventCode;  // sent as it stands, and it chooses the shape
        char item[kItemIDLength + 1] = {};
        std::memcpy(item, pszItemID, strnlen(pszItemID, kItemIDLength));
        const bool withItem = withItemColumn(code);
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &code},
            {.kind = MarkerKind::Char, .value = item, .size = kItemIDLength},
        };
        const ListHooks hooks{
            // Only events above 300 name an item: their own, or the one asked for.
            .eachRow =
                [&](void* row) {
                    auto* e = static_cast<Event*>(row);
                    if (e->lEventCode <= kItemEvents) {
                        std::memset(e->szItemID, 0, sizeof e->szItemID);
                    } else if (!withItem) {
                        std::memcpy(e->szItemID, item, sizeof item);
                    }
                },
            // The item id as fetched, or as asked for.
            .dump =
                [&](const void* row, const RowReader* reader) {
                    const auto* e = static_cast<const Event*>(row);
                    const char* shown = withItem && reader != nullptr ? reader->text(4) : item;
                    return format("Event Code: %.4d  ItemID %-27s  UserID %-30s", e->lEventCode, shown, e->szUserID);
                },
        };
        r.registerWith(item);
        return r.answer(withItem ? kEventsWithItem : kEventsWithoutItem, markers, code, {}, hooks);
    });
}
