// Links between items: ZORLinkItem creates and deletes links in one batch, ZORGetLinkedItems lists
// the children or the parents of an item (its result is registered with the session).
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "items/itemstream.h"
#include "runtime/cache.h"
#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/columns.h"

namespace zor {

namespace {


// The scan stops at the end of the array, so a field with no terminator gives 27 instead of
// reading on into the next member.
size_t idLength(const char (&id)[27]) { return strnlen(id, sizeof id); }
bool fullID(const char (&id)[27]) { return idLength(id) == kItemIDWidth; }
// Compares a fixed number of bytes and ignores terminators, so it means something only for IDs
// that fullID has accepted. checkLink keeps that order in each case that compares.
bool sameID(const char (&a)[27], const char (&b)[27]) { return std::memcmp(a, b, kItemIDWidth) == 0; }

// Checks one link record by its action; returns the code (0: accepted) and the message.
int32_t checkLink(const _ZORLINKSTRUCT& l, const char*& message) {
    constexpr const char* kLength = "Length of ParentItem ID or ChildItem Id Invalid";
    constexpr const char* kSame = "ParentItem ID and ChildItem Id cannot be the same";
    // Sets the message and yields the code in one expression, so each check can return directly.
    // The code is the invalid-parameter one unless the caller passes another, as the unknown
    // action does.
    auto refuse = [&](const char* text, int32_t code = ZOR_RC_INVALID_PARAMETER) {
        message = text;
        return code;
    };
    switch (l.Action) {
        case INSERT_LINK:
            if (!fullID(l.TargetItemID) || !fullID(l.SourceItemID)) return refuse(kLength);
            if (sameID(l.TargetItemID, l.SourceItemID)) return refuse(kSame);
            // The link item is optional: an empty ID passes, but one that is given must be full
            // and differ from both ends of the link.
            if (idLength(l.LinkItemID) != 0) {
                if (!fullID(l.LinkItemID)) return refuse("Length of LinkItem ID is Invalid");
                if (sameID(l.LinkItemID, l.TargetItemID) || sameID(l.LinkItemID, l.SourceItemID))
                    return refuse("LinkItem Id cannot be same as ParentItem ID or ChildItem Id");
            }
            // The link type is checked for inserts only; the delete actions accept whatever the
            // field holds, although linkItems still sends it.
            if (l.LinkType <= 0) return refuse("Invalid value to LinkType");
            return 0;
        case DELETE_LINK:
            if (!fullID(l.TargetItemID) || !fullID(l.SourceItemID)) return refuse(kLength);
            if (sameID(l.TargetItemID, l.SourceItemID)) return refuse(kSame);
            return 0;
        // The two bulk deletes need just one end of the link: the target to drop its children, the
        // source to drop its parents. The other ID is not looked at here.
        case DELETE_CHILDREN_LINKS:
            return fullID(l.TargetItemID) ? 0 : refuse(kLength);
        case DELETE_PARENT_LINKS:
            return fullID(l.SourceItemID) ? 0 : refuse(kLength);
        default:
            return refuse("Invalid Action Code", ZOR_RC_INVALID_ACTION_CODE);
    }
}

// Works in two passes: the whole batch is checked before the first record is encoded, so one bad
// record means that nothing is sent. For a record that fails, lParam1 carries its index and
// pParam1 its address.
int32_t linkItems(Call& call, _ZORLINKSTRUCT* links, int32_t* plNumOfItems) {
    _ZORRC_STRUCT* rc = call.rc();
    StreamHolder stream(call.connection(), rc);
    if (int32_t code = stream.start()) return rc->lRC = code;

    auto refuse = [&](const char* message) {
        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(message);
        rc->lRC = ZOR_RC_INVALID_PARAMETER;
        return call.exit();
    };
    // Position 0 is plNumOfItems, the single pointer ZORLinkItem lists when it constructs the
    // Call. This test has to come before the count is read through it.
    if (call.argumentBad(0)) return refuse("Invalid pointer to number of items to Link/Unlink");  // with the handles
    const int32_t count = *plNumOfItems;
    // Must precede the cast to size_t below, where -1 would turn into a huge record count. Zero is
    // accepted: both loops are skipped and the procedure is still called with a count of 0.
    if (count < 0) return refuse("Invalid value to number of items to Link/Unlink");

    // Every record is probed at once; the first unreadable one fails in its turn.
    const size_t unreadable = firstUnreadableRecord(links, static_cast<size_t>(count), sizeof *links);
    // The lowest failing index wins. If record 3 is unreadable but record 1 has an unknown action,
    // record 1 is reported and record 3 is never touched.
    for (int32_t i = 0; i < count; ++i) {
        _ZORLINKSTRUCT* l = links + i;
        const char* message = nullptr;
        // The test for the unreadable index guards the dereference of l in the other branch. The
        // comma expression sets the message, then yields the code.
        const int32_t code = static_cast<size_t>(i) == unreadable
                                 ? (message = "Invalid pointer to LinkItem Struct", ZOR_RC_INVALID_PARAMETER)
                                 : checkLink(*l, message);
        if (code == 0) continue;
        call.trace(message);
        rc->lRC = code;
        rc->lParam1 = i;
        rc->pParam1 = l;
        return call.exit();
    }
    for (int32_t i = 0; i < count; ++i) {
        const _ZORLINKSTRUCT& l = links[i];
        if (int32_t code = ZORParmBuild(stream.get(), {pe::i16(ZOR_ELEM_ACTION, l.Action),
                                                     fixedText(ZOR_ELEM_TARGET_ITEM_ID, l.TargetItemID, kItemIDWidth),
                                                     fixedText(ZOR_ELEM_SOURCE_ITEM_ID, l.SourceItemID, kItemIDWidth),
                                                     fixedText(ZOR_ELEM_LINK_ITEM_ID, l.LinkItemID, kItemIDWidth),
                                                     pe::i32(ZOR_ELEM_LINK_TYPE_CODE, l.LinkType)})) {
            if (call.traceOn(ZOR_TRACE_FLOW)) call.trace(kBuildErrorUpper);
            rc->lRC = code;
            rc->lParam1 = i;
            rc->pParam1 = links + i;
            return code;
        }
    }

    // Says that no single record is at fault; a refusal by the procedure replaces it with an index
    // below.
    rc->lParam1 = -1;
    call.bindCommon();
    call.stream(stream.ps(), false);
    call.in(count);
    // The binds above are not checked one by one; this single test of lRC covers them, so it must
    // stay ahead of the execution.
    if (rc->lRC != 0) return rc->lRC;
    if (call.execute("Call SP") != 0) {
        // A non-zero result has two sources: the execution itself failed, or the procedure ran and
        // refused. Only in the second case is lReason read as a record index.
        if (!call.executeFailed()) {
            // The procedure names the failing record by its reason code.
            const int32_t index = rc->lReason;
            rc->lParam1 = index;
            // The index comes from the server, so it is range-checked before it forms a pointer.
            // With count 3 and a reason of 3, lParam1 is 3 but pParam1 stays null.
            rc->pParam1 = index >= 0 && index < count ? links + index : nullptr;
            if (call.traceOn(ZOR_TRACE_DATA)) {
                call.trace("Returned from ZORlink_Items() SP with non-zero RC");
                if (rc->pParam1) {
                    char ids[2][kItemIDWidth + 1] = {};
                    std::memcpy(ids[0], links[index].TargetItemID, idLength(links[index].TargetItemID));
                    std::memcpy(ids[1], links[index].SourceItemID, idLength(links[index].SourceItemID));
                    call.trace(format("Failed to Link/Unlink itemID %-26s  %-26s", ids[0], ids[1]).c_str());
                }
            }
        }
        return call.exit();
    }
    stream.release();
    call.commit();
    return call.finish();
}

// The columns of a linked-item row; column 1, the linked item, fills `linked`: the child's field
// (direction 0) or the parent's (1). A NULL column leaves its field 0 or empty.
constexpr std::array<ColumnSpec, 8> linkedColumns(size_t linked) {
    using L = _ZORLINKEDITEM_STRUCT;
    // One size serves whichever ID field column 1 fills, so szSourceItemID and szTargetItemID must
    // stay equally long.
    constexpr size_t id = sizeof(L::szSourceItemID);
    return {col::text(1, linked, id),
            col::i32(2, offsetof(L, lItemTypeID)),
            col::text(3, offsetof(L, szChanged), sizeof(L::szChanged)),
            col::i32(4, offsetof(L, lLinkType)),
            col::text(5, offsetof(L, szLinkItemID), sizeof(L::szLinkItemID)),
            col::i32(6, offsetof(L, lCompTypeID)),
            col::i32(7, offsetof(L, lVersionID)),
            col::text(8, offsetof(L, szComponentID), sizeof(L::szComponentID))};
}
// Indexed by direction, which getLinkedItems limits to 0 or 1 before using it here.
constexpr std::array<ColumnSpec, 8> kLinkedColumns[2] = {
    linkedColumns(offsetof(_ZORLINKEDITEM_STRUCT, szSourceItemID)),
    linkedColumns(offsetof(_ZORLINKEDITEM_STRUCT, szTargetItemID)),
};

// Checks the arguments, runs the procedure and gathers its rows into one array. On success lParam1
// holds the row count and pParam1 the array, both set only after the commit.
int32_t getLinkedItems(Call& call, char* pszItemID, int32_t* plLinkType, short* psDirection, short* psDetail,
                       short* psMaxNumItems) {
    _ZORRC_STRUCT* rc = call.rc();
    auto refuse = [&](const char* message) {
        call.trace(message);
        return rc->lRC = ZOR_RC_INVALID_PARAMETER;
    };
    // All five pointers are probed together, and bad(n) refers to them by position in this list.
    // The values behind them are read only after the checks have passed.
    const PointerProbe probe{pszItemID, plLinkType, psDirection, psDetail, psMaxNumItems};
    if (badText(probe.bad(0), pszItemID, kItemIDWidth)) return refuse("Invalid pointer/length to input ItemID");
    if (probe.bad(1)) return refuse("Invalid pointer to link type");
    if (probe.bad(2)) return refuse("Invalid pointer to bDirection");
    if (probe.bad(3)) return refuse("Invalid pointer to bDetail");
    if (probe.bad(4)) return refuse("Invalid pointer to MaxNumItems");
    const int16_t direction = *psDirection;
    const int32_t linkType = *plLinkType;
    const int16_t detail = *psDetail;
    const int16_t max = *psMaxNumItems;
    if (direction != 0 && direction != 1) return refuse("Invalid value for sbDirection");
    // Accepts -1 and any positive type; 0 and everything below -1 are refused.
    if (linkType == 0 || linkType < -1) return refuse("Invalid value for lLinkType");
    // A maximum of 0 is valid: the procedure still runs, but the fetch loop ends before its first
    // row.
    if (max < 0) return refuse("Invalid value for sMaxNumItems");

    call.bindCommon();
    call.inText(pszItemID, kItemIDWidth, kItemIDWidth + 1, SQL_CHAR);
    call.in(linkType);
    call.in(direction);
    call.in(detail);
    if (rc->lRC != 0) return rc->lRC;
    if (call.execute("Call stored procedure") != 0) return call.exit();

    RowReader reader(call, RowSchema{kLinkedColumns[direction], sizeof(_ZORLINKEDITEM_STRUCT),
                                     ZOR_STRUCTID_LINKED_ITEM});
    // The statement has already been executed here, so this and the later failures roll back
    // before returning.
    if (reader.bind() != 0) {
        call.rollback();
        return rc->lRC;
    }
    // Rows beyond the maximum are left unread; the commit ends the cursor.
    while (reader.count() < static_cast<size_t>(max)) {
        const RowReader::Fetched got = reader.next();
        if (got == RowReader::Fetched::End) break;
        // Anything other than a row or the end is a fetch failure, and the rows gathered so far
        // are not handed out.
        if (got != RowReader::Fetched::Row) {
            call.rollback();
            return call.exit();
        }
        auto* row = static_cast<_ZORLINKEDITEM_STRUCT*>(reader.last());
        // The result set names only the linked item, so the row's other ID is filled from the
        // caller's. For direction 0 the input becomes the target and column 1 supplies the source.
        char* self = direction == 0 ? row->szTargetItemID : row->szSourceItemID;
        // Copies no terminator, so the field relies on the row's memory starting out zeroed.
        std::memcpy(self, pszItemID, strnlen(pszItemID, kItemIDWidth));
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace(format(direction == 0 ? "Child Item %-30s" : "Parent Item %-30s", reader.text(1)).c_str());
    }
    call.closeCursor();

    ListRows rows;
    if (reader.handOut(rows) != 0) {
        call.rollback();
        return rc->lRC;
    }
    // A failed commit hands nothing back.
    if (call.commit() != 0) {
        // Once handOut has succeeded the array belongs to this function, which must free it on any
        // path that does not pass it to the caller.
        std::free(rows.rows);
        return call.exit();
    }
    rc->lParam1 = rows.count;
    rc->pParam1 = rows.rows;
    _ZOR_STRUCT_SESSION* s = call.session();
    // Registers the array with the session under its structure type and total byte size, row count
    // times row size.
    cacheAdd(call.connection(), s, &s->ZORCacheControl, 0, ZOR_STRUCTID_LINKED_ITEM,
             rows.count * static_cast<int32_t>(sizeof(_ZORLINKEDITEM_STRUCT)), rows.rows, nullptr, 0, "", "");
    call.setTimingLabel("End of ZORGetLinkedItems");
    return call.finish();
}

}  // namespace

}  // namespace zor

extern "C" ZOR_API int32_t ZORLinkItem(void* hConnection, void* hSession, _ZORLINKSTRUCT* pLinkItemStruct,
                                       int32_t* plNumOfItems, _ZORRC_STRUCT* pRC) {
    using namespace zor;
    // Exceptions must not cross the C interface, so running out of memory becomes a return code.
    try {
        Call call("ZORLinkItem", hConnection, hSession, pRC, {plNumOfItems});
        if (call.check()) return call.check();
        // Twelve markers: the nine common ones, two for the data stream and one for the count. The
        // number must match what linkItems binds.
        const SQLRETURN prep = call.prepare("ZORLINKITEMS", 12);
        if (!sqlOk(prep)) return prep;
        return linkItems(call, pLinkItemStruct, plNumOfItems);
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

extern "C" ZOR_API int32_t ZORGetLinkedItems(void* hConnection, void* hSession, char* pszItemID, int32_t* plLinkType,
                                             short* psDirection, short* psDetail, short* psMaxNumItems,
                                             _ZORRC_STRUCT* pRC) {
    using namespace zor;
    try {
        // Unlike ZORLinkItem, no argument pointers are passed for probing here; getLinkedItems
        // probes its own.
        Call call("ZORgetLinkedItems", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // Thirteen markers: the nine common ones, then item ID, link type, direction and detail.
        // The row maximum is not sent; it only limits the fetch loop.
        const SQLRETURN prep = call.prepare("ZORGETLINKEDITEMS", 13);
        if (!sqlOk(prep)) return prep;
        // The inner handler sits where call is still alive, so it can roll back. The outer one
        // covers the construction and the prepare, where no procedure has run yet.
        try {
            return getLinkedItems(call, pszItemID, plLinkType, psDirection, psDetail, psMaxNumItems);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            // Cleared so that the caller is not left with an array pointer next to an error code.
            pRC->pParam1 = nullptr;
            call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
