// ZORGetItem: the items of several item-type views in one procedure call. The request goes out in
// an input-output stream that comes back with the report of the items the server cannot serve; a
// second stream brings the security tokens and the lists of component views, one result set per
// listed view holds the attribute values, read column by column as text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "items/itemstream.h"
#include "runtime/admin.h"
#include "runtime/call.h"

namespace zor {

namespace {

constexpr const char* kFn = "ZORGetItem";
constexpr uint32_t kStreamSize = 32767;
constexpr size_t kCompIDWidth = 18;
constexpr int32_t kMaxUserID = 32;
constexpr SQLSMALLINT kNameBuffer = 32;   // column names: at most 31 characters
constexpr SQLLEN kValueBuffer = 257;      // column values: at most 256 characters
// The subtraction drops the terminating zero that sizeof counts in a string literal, so a
// three-letter tag would give 4 - 1 = 3. It works only while the macro expands to a literal, not
// to a pointer.
constexpr size_t kOldLayoutLength = sizeof ZOR_GETITEM_OLD_LAYOUT - 1;

// Every stream element takes at least its 8-byte header in the BLOB: a token of the old layout
// has 8 elements, one of the new layout 14.
constexpr size_t kTokenBytesOld = 8 * 8;
constexpr size_t kTokenBytesNew = 14 * 8;

constexpr const char* kParseError = "Data stream parse error";
constexpr const char* kLevel3ParseError = "ZOR datastream parse error";

// ---- results ----------------------------------------------------------------------------------

void freeRows(_ZORITEMOUTPUT* rows, int32_t count) {
    // Each row owns one block, the column list made by copyRow, so the lists go first and the row
    // array last. A null array is accepted, which is how a table without rows is stored.
    if (!rows) return;
    for (int32_t i = 0; i < count; ++i) std::free(rows[i].pColumnList);
    std::free(rows);
}

// The count is the number of tables completely read, not the number of slots allocated. The slot
// whose read failed still has a null pItemOutput, so leaving it out loses nothing.
void freeTables(_ZORCOMPNTTABLEOUTPUT* tables, int32_t count) {
    if (!tables) return;
    for (int32_t i = 0; i < count; ++i) freeRows(tables[i].pItemOutput, tables[i].sNumOfItemRows);
    std::free(tables);
}

// What the call hands back, released unless handed over. Token arrays belong to the caller's
// records as soon as they are attached and are not held here.
struct Results {
    // numViews matters only while views is set. The records come from calloc, so release() can
    // walk all of them even when reading stopped halfway: an untouched view has a null table
    // pointer and freeTables returns at once.
    _ZORITEMTYPEOUTPUT* views = nullptr;
    int32_t numViews = 0;
    _ZORINVALIDITEMTYPE_STRUCT* invalid = nullptr;
    Results() = default;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;
    ~Results() { release(); }
    // Frees from the inside out: column lists, rows, tables, then the views. Both pointers are
    // reset afterwards, so the destructor may follow an explicit release() without freeing twice.
    void release() {
        if (views) {
            for (int32_t k = 0; k < numViews; ++k)
                freeTables(views[k].pCompntTableOutput, views[k].sNumOfCompTables);
            std::free(views);
        }
        std::free(invalid);
        views = nullptr;
        invalid = nullptr;
    }
};

// ---- reading a result set ---------------------------------------------------------------------

// The columns of the current result set, bound as text.
struct BoundTable {
    // The statement handle is borrowed from the call. This record undoes its bindings but leaves
    // the handle itself alone.
    SQLHSTMT stmt;
    SQLSMALLINT count = 0;
    std::vector<char> names;          // kNameBuffer bytes per column
    std::vector<SQLSMALLINT> types;
    std::vector<int16_t> widths;      // sColumnLength
    // Offsets are kept instead of pointers because `buffers` is allocated only after every column
    // has been described and the total size is known.
    std::vector<SQLLEN> offsets;      // of each column's buffer in `buffers`
    std::vector<SQLLEN> sizes;        // its size
    std::vector<SQLLEN> ind;
    // The driver writes through addresses inside `buffers` and `ind` on every fetch. Neither
    // vector may be resized between describeAndBind and the unbinding in the destructor.
    std::vector<char> buffers;
    bool bound = false;
    explicit BoundTable(SQLHSTMT s) : stmt(s) {}
    BoundTable(const BoundTable&) = delete;
    BoundTable& operator=(const BoundTable&) = delete;
    // The buffers go with this record: the statement must not keep them.
    ~BoundTable() {
        if (bound) SQLFreeStmt(stmt, SQL_UNBIND);
    }
};

// SQL_SUCCESS_WITH_INFO counts as success, so a column name too long for its buffer does not fail
// SQLDescribeCol. It simply arrives cut to 31 characters.
bool cliOk(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// A reply beyond the limits of the call: nothing past a record is written, the call fails.
int32_t beyondLimits(Call& call, const char* what, int32_t value, int line) {
    // The offending value goes to the trace, while the caller of the API sees one code for all
    // limits. The code is both stored in lRC and returned, so a parser can leave with `return
    // beyondLimits(...)`.
    call.trace("Reply beyond the limits of the call", {tp::num(what, value)}, line);
    return call.rc()->lRC = ZOR_RC_STREAM_ELEMENT_MISMATCH;
}

// Works in two passes. The first describes the columns and gives each one its place in a shared
// buffer, the second binds them, since addresses are stable only once the buffer has its final
// size. Returns 0 when all columns are bound, otherwise the value left in lRC.
int32_t describeAndBind(Call& call, BoundTable& t) {
    SQLRETURN r = SQLNumResultCols(t.stmt, &t.count);
    if (!cliOk(r)) {
        call.sqlFailure("SQLNumResultCols", SqlFailure::Step, r, __LINE__);
        return call.rc()->lRC;
    }
    // The limit is tested before any vector is sized from the count.
    if (t.count > ZOR_GETITEM_MAX_COLUMNS) return beyondLimits(call, "Columns     ", t.count, __LINE__);
    if (t.count < 0) t.count = 0;
    const auto n = static_cast<size_t>(t.count);
    t.names.assign(n * kNameBuffer, '\0');
    t.types.assign(n, 0);
    t.widths.assign(n, 0);
    t.offsets.assign(n, 0);
    t.sizes.assign(n, 0);
    t.ind.assign(n, 0);
    SQLLEN total = 0;
    // CLI numbers columns from 1 and the vectors count from 0, hence the separate index i.
    for (SQLUSMALLINT c = 1; c <= n; ++c) {
        const size_t i = c - 1u;
        char* name = &t.names[i * kNameBuffer];
        SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        r = SQLDescribeCol(t.stmt, c, reinterpret_cast<SQLCHAR*>(name), kNameBuffer, &nameLength, &t.types[i], &size,
                           &digits, &nullable);
        if (!cliOk(r)) {
            call.sqlFailure("SQLDescribeCol", SqlFailure::Step, r, __LINE__);
            return call.rc()->lRC;
        }
        // Guarantees a terminator whatever the driver wrote, because the name is measured as text
        // below and again in copyRow.
        name[kNameBuffer - 1] = '\0';
        SQLLEN display = 0;
        r = SQLColAttribute(t.stmt, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
        if (!cliOk(r)) {
            call.sqlFailure("SQLColAttribute", SqlFailure::Step, r, __LINE__);
            return call.rc()->lRC;
        }
        // The width the column's text needs; the buffer holds only what a value can keep, so a
        // large object announcing gigabytes costs 257 bytes.
        const auto nameChars = static_cast<SQLLEN>(strnlen(name, kNameBuffer));
        // A display size of 10 with a 6-character name gives 11, one byte being for the
        // terminator. A negative display size loses against the name length. The cap comes before
        // the + 1, so an enormous size ends at 32768 and cannot overflow.
        const SQLLEN width = std::min<SQLLEN>(std::max(display, nameChars), INT16_MAX) + 1;
        // The second cap turns 32768 into 32767, the largest value that fits the 16-bit field. The
        // reported width may therefore be far larger than the buffer actually bound.
        t.widths[i] = static_cast<int16_t>(std::min<SQLLEN>(width, INT16_MAX));
        // A width of 11 gives 11 bytes and a width of 1001 gives 257. The lower bound of 2 leaves
        // room for one character and its terminator even when both the display size and the name
        // are empty.
        t.sizes[i] = std::clamp<SQLLEN>(width, 2, kValueBuffer);
        // Buffers lie end to end: sizes 11, 257 and 5 give the offsets 0, 11 and 268 and a total
        // of 273.
        t.offsets[i] = total;
        total += t.sizes[i];
    }
    t.buffers.assign(static_cast<size_t>(total), '\0');
    for (SQLUSMALLINT c = 1; c <= n; ++c) {
        const size_t i = c - 1u;
        // Set before the first bind, so that a failure in a later column still unbinds the ones
        // that succeeded.
        t.bound = true;
        r = SQLBindCol(t.stmt, c, SQL_C_CHAR, &t.buffers[static_cast<size_t>(t.offsets[i])], t.sizes[i], &t.ind[i]);
        if (!cliOk(r)) {
            call.sqlFailure("SQLBindCol", SqlFailure::Step, r, __LINE__);
            return call.rc()->lRC;
        }
    }
    return 0;
}

// The values of the current row; a NULL value is an empty text, whatever the buffer still holds.
_ZORCOLUMNLIST* copyRow(const BoundTable& t) {
    // The zeros from calloc end the copied names and values, since the copies below leave the
    // terminator out. They also serve as the empty text of a NULL column.
    auto* cols = static_cast<_ZORCOLUMNLIST*>(std::calloc(static_cast<size_t>(t.count), sizeof(_ZORCOLUMNLIST)));
    if (!cols) return nullptr;
    for (size_t i = 0; i < static_cast<size_t>(t.count); ++i) {
        _ZORCOLUMNLIST& col = cols[i];
        const char* name = &t.names[i * kNameBuffer];
        std::memcpy(col.pszAttributeName, name, strnlen(name, kNameBuffer - 1));
        if (t.ind[i] != SQL_NULL_DATA) {
            const char* value = &t.buffers[static_cast<size_t>(t.offsets[i])];
            // The length is bounded by the bound buffer less one byte, so at most 256 characters
            // are copied, even if no terminator is found.
            std::memcpy(col.pszAttributeValue, value, strnlen(value, static_cast<size_t>(t.sizes[i] - 1)));
        }
        col.sColumnLength = t.widths[i];
        col.sSQLType = t.types[i];
    }
    return cols;
}

// Reads the current result set into a row array of exactly the rows read (NULL without rows) and
// stores the row count in *pnresultset. On a failure lRC holds its code and nothing stays
// allocated.
_ZORITEMOUTPUT* fetch_table(Call& call, short* pnresultset) {
    *pnresultset = 0;
    // Lives only for this result set. Its destructor unbinds on every way out, so the next result
    // set starts without bindings into freed memory.
    BoundTable t(call.statement());
    // A null result is ambiguous: it means either a failure or a result set without rows. The
    // caller has to look at lRC to tell them apart.
    if (describeAndBind(call, t) != 0) return nullptr;
    std::vector<_ZORITEMOUTPUT> rows;
    // Frees the column lists of the rows gathered so far on every early return. It is declared
    // after `rows` and is therefore destroyed before the vector it walks.
    struct Guard {
        std::vector<_ZORITEMOUTPUT>& rows;
        ~Guard() {
            for (const _ZORITEMOUTPUT& r : rows) std::free(r.pColumnList);
        }
    } guard{rows};
    for (;;) {
        const SQLRETURN r = call.fetchRow();
        if (r == SQL_NO_DATA) break;
        if (r != SQL_SUCCESS) return nullptr;
        // Tested before the row is copied, so the row that exceeds the limit allocates nothing.
        // The traced value is the number of rows that would have been reached.
        if (rows.size() >= ZOR_GETITEM_MAX_ROWS) {
            beyondLimits(call, "Rows        ", static_cast<int32_t>(rows.size()) + 1, __LINE__);
            return nullptr;
        }
        _ZORCOLUMNLIST* cols = copyRow(t);
        if (!cols) {
            call.rc()->lRC = ZOR_RC_NO_MEMORY;
            return nullptr;
        }
        rows.push_back({t.count, cols});
    }
    if (rows.empty()) return nullptr;
    auto* array = static_cast<_ZORITEMOUTPUT*>(std::malloc(rows.size() * sizeof(_ZORITEMOUTPUT)));
    if (!array) {
        call.rc()->lRC = ZOR_RC_NO_MEMORY;
        return nullptr;
    }
    // The copy takes over the pColumnList pointers as they are, without duplicating the lists.
    // From here until the vector is cleared, both arrays point to the same blocks.
    std::memcpy(array, rows.data(), rows.size() * sizeof(_ZORITEMOUTPUT));
    *pnresultset = static_cast<short>(rows.size());
    // Disarms the guard. Without this the guard would free the column lists that the returned
    // array now owns.
    rows.clear();
    return array;
}

// ---- the request ------------------------------------------------------------------------------

bool oldLayout(const _ZOR_GET_ITEM_INSTRUCT* in) {
    // Only an exact match selects the old layout: a longer version text that merely begins with
    // the tag is treated as new. strnlen keeps the read inside the field when it has no
    // terminator. The answer decides both what the request begins with and how each token is
    // parsed.
    return strnlen(in->szAPIVersion, sizeof in->szAPIVersion) == kOldLayoutLength &&
           std::memcmp(in->szAPIVersion, ZOR_GETITEM_OLD_LAYOUT, kOldLayoutLength) == 0;
}

// Used before the procedure runs, so there is nothing to roll back. The message goes only to the
// trace, and the caller gets the same code for every bad argument.
int32_t argumentFailure(Call& call, const char* message) {
    call.trace(message);
    return call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
}

// The counts of every request are checked before anything is built: each must fit its array.
int32_t checkViews(Call& call, const _ZORGETITEMSTRUCT* views, int16_t n) {
    // buildView trusts these counts and indexes Item, ProjectionList and AttributeList without
    // testing again, so it must not run on a request that has not passed here.
    for (int16_t k = 0; k < n; ++k) {
        const _ZORGETITEMSTRUCT& v = views[k];
        if (v.sNumOfIDs < 0 || v.sNumOfIDs > ZOR_GETITEM_MAX_IDS)
            return argumentFailure(call, "Invalid input for sNumOfIDs which must be 0 to 350");
        if (v.sNumOfProjections < 0) return argumentFailure(call, "Invalid input for sNumOfProjections");
        // Without projections the list pointer is never followed, so it may be null.
        if (v.sNumOfProjections == 0) continue;
        // The list has to be proven readable before the loop below takes the attribute counts from
        // it.
        if (!recordsReadable(v.ProjectionList, v.sNumOfProjections, sizeof(_ZORPROJECTION)))
            return argumentFailure(call, "Invalid pointer to ProjectionList");
        for (int16_t p = 0; p < v.sNumOfProjections; ++p) {
            const short attrs = v.ProjectionList[p].sNumOfAttributes;
            if (attrs < 0 || attrs > ZOR_GETITEM_MAX_ATTRIBUTES)
                return argumentFailure(call, "Invalid input for sNumOfAttributes which must be 0 to 250");
        }
    }
    return 0;
}

// Every count is written ahead of the records it announces, so the order of the calls is part of
// the stream format. A view with two projections of 3 and 0 attributes and one item gives 5 + 8 +
// 2 + 1 + 6 = 22 elements. The first non-zero build code stops the view and is returned without
// being stored in lRC.
int32_t buildView(_ZORPARMLOB_STRUCT* ps, const _ZORGETITEMSTRUCT& v) {
    if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_REQ_ITEM_TYPE_VIEW_ID, v.lItemTypeViewID),
                                         pe::i32(ZOR_ELEM_COMP_TYPE_ID, v.lComponentTypeID),
                                         pe::i32(ZOR_ELEM_COMP_VIEW_ID, v.lComponentViewID),
                                         pe::i16(ZOR_ELEM_INPUT_OPTION, v.sInputOption),
                                         pe::i16(ZOR_ELEM_NUM_OF_PROJECTIONS, v.sNumOfProjections)}))
        return code;
    for (int16_t p = 0; p < v.sNumOfProjections; ++p) {
        const _ZORPROJECTION& proj = v.ProjectionList[p];
        if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_COMP_VIEW_ID, proj.lComponentViewID),
                                             pe::i16(ZOR_ELEM_NUM_OF_ATTRS, proj.sNumOfAttributes)}))
            return code;
        for (int16_t a = 0; a < proj.sNumOfAttributes; ++a) {
            const _ZORATTRIBUTE& attr = proj.AttributeList[a];
            if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_ATTRIBUTE_ID, attr.lAttributeID),
                                                 pe::i32(ZOR_ELEM_COMPOSITE_ATTR_ID, attr.lAttributeGroup)}))
                return code;
        }
    }
    if (int32_t code = ZORParmBuild(ps, {pe::i16(ZOR_ELEM_NUM_OF_IDS, v.sNumOfIDs)})) return code;
    for (int16_t i = 0; i < v.sNumOfIDs; ++i) {
        const _ZORITEMINPUTSTRUCT& item = v.Item[i];
        if (int32_t code = ZORParmBuild(ps, {pe::i32(ZOR_ELEM_STRUCT_ID, item.lStruct),
                                             pe::i16(ZOR_ELEM_VERSION_ID, item.sVersionID),
                                             fixedText(ZOR_ELEM_ITEM_ID, item.pszItemID, kItemIDWidth),
                                             fixedText(ZOR_ELEM_COMPONENT_ID, item.pszCompID, kCompIDWidth),
                                             pe::i16(ZOR_ELEM_CHECKOUT, item.bCheckout),
                                             pe::i16(ZOR_ELEM_TOKEN_OPTION, item.bRWTokenOption)}))
            return code;
    }
    return 0;
}

// ---- the replies ------------------------------------------------------------------------------

// A failure after the procedure ran: rolled back, its error entry, its code.
int32_t replyFailure(Call& call, const char* message, int line) {
    // Takes no code of its own: it returns lRC as it stands after the rollback and the log entry,
    // so the failure must be stored there before this is called.
    call.rollback(line);
    ZORLogError(call.connection(), call.session(), kFn, line, message, call.rc());
    return call.rc()->lRC;
}

// Fills the cleared request array from the front in the order of the report. request[k] and
// invalid[k] describe the same reported view, which need not be the view the caller passed at
// position k. `count` must not exceed the size of either array.
int32_t parseInvalidReport(Call& call, _ZORPARMLOB_STRUCT* reply, _ZORGETITEMSTRUCT* request, int16_t count,
                           _ZORINVALIDITEMTYPE_STRUCT* invalid) {
    for (int16_t k = 0; k < count; ++k) {
        _ZORGETITEMSTRUCT& v = request[k];
        if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_REQ_ITEM_TYPE_VIEW_ID, v.lItemTypeViewID),
                                                pd::i32(ZOR_ELEM_COMP_TYPE_ID, v.lComponentTypeID),
                                                pd::i32(ZOR_ELEM_COMP_VIEW_ID, v.lComponentViewID),
                                                pd::i16(ZOR_ELEM_NUM_OF_IDS, v.sNumOfIDs),
                                                pd::i16(ZOR_ELEM_NUM_OF_INVALID_IDS, invalid[k].sNumOfInvalidItemID)}))
            return call.rc()->lRC = code;
        if (v.sNumOfIDs < 0 || v.sNumOfIDs > ZOR_GETITEM_MAX_IDS)
            return beyondLimits(call, "NumOfIDs    ", v.sNumOfIDs, __LINE__);
        const int16_t items = invalid[k].sNumOfInvalidItemID;
        // This count drives the loop that writes into v.Item, so it is checked first. The refused
        // items fill the first slots, and the slots after them stay zero.
        if (items < 0 || items > ZOR_GETITEM_MAX_IDS)
            return beyondLimits(call, "NumOfInvalid ", items, __LINE__);
        for (int16_t i = 0; i < items; ++i) {
            _ZORITEMINPUTSTRUCT& item = v.Item[i];
            int32_t userLength = 0;
            // The length of the user ID precedes the record as an element of its own and has to be
            // read first, because it sets the room given to the text below.
            if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_VALUE_LENGTH, userLength)}))
                return call.rc()->lRC = code;
            // The length comes from the reply and is forced into the range 0 to 32 before the
            // terminator is added: 8 gives 9 bytes, 200 gives 33, -5 gives 1.
            const int32_t userRoom = std::clamp(userLength, 0, kMaxUserID) + 1;
            if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_STRUCT_ID, item.lStruct),
                                                    pd::i16(ZOR_ELEM_ERROR_FLAG, item.sErrFlag),
                                                    pd::i16(ZOR_ELEM_VERSION_ID, item.sVersionID),
                                                    pd::text(ZOR_ELEM_ITEM_ID, item.pszItemID),
                                                    pd::text(ZOR_ELEM_COMPONENT_ID, item.pszCompID),
                                                    pd::chars(ZOR_ELEM_USER_ID, item.pszChkUserID, userRoom),
                                                    pd::i16(ZOR_ELEM_CHECKOUT, item.bCheckout),
                                                    pd::i16(ZOR_ELEM_TOKEN_OPTION, item.bRWTokenOption)}))
                return call.rc()->lRC = code;
        }
    }
    return 0;
}

void traceToken(Call& call, const _ZORITEMSECURITYTOKEN_STRUCT& t) {
    const _ZOR_REPLICA_STRUCT* best = t.pBestReplica;
    // With the new layout these values sit in the replica record. With the old one pBestReplica is
    // null and the token holds them itself.
    const int16_t rmCode = best ? best->sRMCode : t.sRMCode;
    const int16_t collCode = best ? best->sSMSCollCode : t.sSMSCollCode;
    const int16_t resourceFlag = best ? best->sResourceFlag : t.sResourceFlag;
    call.trace("Replica info", {tp::text("ItemID      ", t.szItemID), tp::text("CompID      ", t.szCompID),
                                tp::num("VersionID   ", t.sVersionID), tp::num("RMCode      ", rmCode),
                                tp::num("CollCode    ", collCode), tp::num("ResourceFlag", resourceFlag)});
    call.trace("Replica info .. contd",
               {tp::num("RMFlags     ", t.sRMFlags), tp::num("InitRMFlags ", t.sInitialRMFlags),
                tp::num("BestRMFlags ", t.sBestRMFlags), tp::text("Created     ", best ? best->szObjectCreated : ""),
                tp::text("Updated     ", best ? best->szObjectUpdated : "")});
}

// The tokens of one view into a block of its own attached to the caller's record at once.
int32_t parseTokens(Call& call, _ZORPARMLOB_STRUCT* reply, bool newLayout, _ZORITEMTYPESECTOKEN_STRUCT& rec) {
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_NUM_OF_SEC_TOKENS, rec.sNumOfSecToken)}))
        return call.rc()->lRC = code;
    const int16_t n = rec.sNumOfSecToken;
    if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Output number of token", {tp::num("NumOfToken  ", n)});
    // A zero or negative count means a view without tokens, not an error. The function succeeds
    // and leaves pItemSecurityToken unwritten.
    if (n <= 0) return 0;
    // The bytes still unread limit what a count can honestly announce, so a false count is refused
    // before memory is allocated for it. In the old layout, 10 tokens need at least 10 * 64 = 640
    // bytes. The comparison with the offset avoids an unsigned wraparound.
    const size_t left = reply->lBlobLength > reply->lBlobOffset ? reply->lBlobLength - reply->lBlobOffset : 0;
    if (static_cast<size_t>(n) * (newLayout ? kTokenBytesNew : kTokenBytesOld) > left)
        return beyondLimits(call, "NumOfToken  ", n, __LINE__);

    const size_t tokenBytes = static_cast<size_t>(n) * sizeof(_ZORITEMSECURITYTOKEN_STRUCT);
    constexpr size_t align = alignof(_ZOR_REPLICA_STRUCT);
    // Rounds the end of the token array up to the alignment of the replica records. With 1500
    // token bytes and an alignment of 8, (1500 + 7) / 8 * 8 gives 1504.
    const size_t replicaAt = (tokenBytes + align - 1) / align * align;
    const size_t size = newLayout ? replicaAt + static_cast<size_t>(n) * sizeof(_ZOR_REPLICA_STRUCT) : tokenBytes;
    // Tokens and replicas share one allocation, so a single free of pItemSecurityToken releases
    // both, and pBestReplica must never be freed on its own. In the old layout no replica area
    // exists and the zeroed pBestReplica stays null.
    void* block = std::calloc(1, size);
    if (!block) return call.rc()->lRC = ZOR_RC_NO_MEMORY;
    auto* tokens = static_cast<_ZORITEMSECURITYTOKEN_STRUCT*>(block);
    auto* replicas = reinterpret_cast<_ZOR_REPLICA_STRUCT*>(static_cast<char*>(block) + replicaAt);
    // Attached before the tokens are parsed, so if parsing fails the block stays reachable through
    // the caller's record, partly filled.
    rec.pItemSecurityToken = tokens;

    for (int16_t i = 0; i < n; ++i) {
        _ZORITEMSECURITYTOKEN_STRUCT& t = tokens[i];
        if (int32_t code = ZORParmParse(reply, {pd::text(ZOR_ELEM_ITEM_ID, t.szItemID),
                                                pd::text(ZOR_ELEM_COMPONENT_ID, t.szCompID),
                                                pd::i16(ZOR_ELEM_VERSION_ID, t.sVersionID),
                                                pd::text(ZOR_ELEM_OBJECT_TOKEN, t.szSecurityToken, nullptr, true)}))
            return call.rc()->lRC = code;
        int32_t code = 0;
        if (newLayout) {
            _ZOR_REPLICA_STRUCT& r = replicas[i];
            t.pBestReplica = &r;
            // ZOR_ELEM_RM_FLAGS occurs twice in a token and only the position tells the two apart:
            // the first holds the initial flags, the last those of the best replica.
            code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_RM_FLAGS, t.sInitialRMFlags),
                                        pd::i16(ZOR_ELEM_REPLICA_RM_CODE, r.sRMCode),
                                        pd::i16(ZOR_ELEM_REPLICA_COLL_CODE, r.sSMSCollCode),
                                        pd::i16(ZOR_ELEM_RESOURCE_FLAG, r.sResourceFlag),
                                        pd::dbl(ZOR_ELEM_RESOURCE_LENGTH, r.dResourceLength),
                                        pd::text(ZOR_ELEM_OBJECT_CREATED, r.szObjectCreated),
                                        pd::text(ZOR_ELEM_OBJECT_UPDATED_TS, r.szObjectUpdated),
                                        pd::i16(ZOR_ELEM_RM_FLAGS, t.sBestRMFlags)});
        } else {
            code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_RESOURCE_FLAG, t.sResourceFlag),
                                        pd::i16(ZOR_ELEM_RM_FLAGS, t.sRMFlags),
                                        pd::i16(ZOR_ELEM_REPLICA_RM_CODE, t.sRMCode),
                                        pd::i16(ZOR_ELEM_REPLICA_COLL_CODE, t.sSMSCollCode)});
        }
        if (code) return call.rc()->lRC = code;
        if (call.traceOn(ZOR_TRACE_FLOW)) traceToken(call, t);
    }
    return 0;
}

// The component views of one item-type view whose result sets the call reads, in list order.
// At level 3 a view with projections reads only the projected views: the server sends no result
// set for the others.
int32_t parseLevelList(Call& call, _ZORPARMLOB_STRUCT* reply, int16_t level, const std::vector<int32_t>& projected,
                       int32_t& itemTypeView, std::vector<int32_t>& tables) {
    tables.clear();
    auto fail = [&](int32_t code) { return call.rc()->lRC = code; };
    if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_REQ_ITEM_TYPE_VIEW_ID, itemTypeView)})) return fail(code);
    auto readViews = [&](int16_t n, bool filter) -> int32_t {
        for (int16_t i = 0; i < n; ++i) {
            int32_t view = 0;
            if (int32_t code = ZORParmParse(reply, {pd::i32(ZOR_ELEM_COMP_VIEW_ID, view)})) return fail(code);
            // The view ID has already been consumed when it is skipped, which keeps the stream
            // position right. With projections on views 10 and 30, the levels {10, 20} and {30}
            // give the list 10, 30.
            if (filter && std::find(projected.begin(), projected.end(), view) == projected.end()) continue;
            // The limit counts the views kept so far over all levels of this item-type view.
            // Filtered views do not count.
            if (tables.size() >= ZOR_GETITEM_MAX_TABLES)
                return beyondLimits(call, "Tables      ", static_cast<int32_t>(tables.size()) + 1, __LINE__);
            tables.push_back(view);
        }
        return 0;
    };
    int16_t n = 0;
    // Levels other than 3 carry one flat list, and `projected` plays no part there. Level 3 puts a
    // number of levels first and then one counted list for each of them.
    if (level != 3) {
        if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_NUM_OF_PROJECTIONS, n)})) return fail(code);
        if (n < 0 || n > ZOR_GETITEM_MAX_LIST_VIEWS) return beyondLimits(call, "NumOfViews  ", n, __LINE__);
        return readViews(n, false);
    }
    int16_t levels = 0;
    if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_NUM_OF_LEVELS, levels)})) return fail(code);
    if (levels < 0 || levels > ZOR_GETITEM_MAX_LEVELS) return beyondLimits(call, "NumOfLevels ", levels, __LINE__);
    for (int16_t l = 0; l < levels; ++l) {
        if (int32_t code = ZORParmParse(reply, {pd::i16(ZOR_ELEM_NUM_OF_PROJECTIONS, n)})) return fail(code);
        if (n < 0 || n > ZOR_GETITEM_MAX_LEVEL_VIEWS) return beyondLimits(call, "NumOfViews  ", n, __LINE__);
        // An empty projection list switches the filter off, otherwise it would reject every view.
        if (int32_t code = readViews(n, !projected.empty())) return code;
    }
    return 0;
}

// ---- the call ---------------------------------------------------------------------------------

int32_t getItem(Call& call, _ZOR_GET_ITEM_INSTRUCT* in, _ZORITEMTYPESECTOKEN_STRUCT* tokens, short* psNumOfStructs,
                short* psLevel) {
    _ZORRC_STRUCT* rc = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    // The three were probed with the handles.
    if (call.argumentBad(0)) return argumentFailure(call, "Invalid pointer to ZORGETITEMSTRUCT");
    if (call.argumentBad(1)) return argumentFailure(call, "Invalid pointer to NumOfItemType");
    if (call.argumentBad(2)) return argumentFailure(call, "Invalid pointer to sLevel");
    // Level and count are copied once, and all later checks, loops and bindings use the copies. A
    // change in the caller's variables during the call therefore has no effect.
    const int16_t level = *psLevel;
    const int16_t n = *psNumOfStructs;
    if (level < 1 || level > 4) return argumentFailure(call, "Invalid input for sLevel which must be  1, 2, 3 or 4");
    if (n <= 0) return argumentFailure(call, "Invalid input for sNumOfITView which must>0");
    if (n > ZOR_GETITEM_MAX_VIEWS) return argumentFailure(call, "Invalid input for sNumOfITView which must<=10");
    _ZORGETITEMSTRUCT* request = in->pGetItem;
    // The requests with the tokens, then the projection lists of every request, each level in one
    // kernel call ahead of the checks.
    ProbeAhead ahead;
    // The lambda parameter `level` is the probe's own level and hides the numeric level of the
    // request inside the lambda.
    ahead.walk([&](const ProbeAhead::Level& level) {
        level.records(request, n, [](const ProbeAhead::Level& l, const _ZORGETITEMSTRUCT& v) {
            l.records(v.ProjectionList, v.sNumOfProjections);
        });
        level.records(tokens, n);
    });
    if (!recordsReadable(request, n, sizeof(_ZORGETITEMSTRUCT)))
        return argumentFailure(call, "Invalid pointer to pGetItem");
    // The token array is not among the pointers handed to Call: its extent depends on the number
    // of views, so it can be tested only now.
    if (!recordsReadable(tokens, n, sizeof(_ZORITEMTYPESECTOKEN_STRUCT)))
        return argumentFailure(call, "Invalid pointer to ItmTpSecTok_struct");
    if (int32_t code = checkViews(call, request, n)) return code;
    ahead.finish();
    const bool newLayout = !oldLayout(in);

    if (call.traceOn(ZOR_TRACE_FLOW)) {
        call.trace("Input parameters", {tp::num("NumOfITView ", n), tp::num("Level       ", level),
                                        tp::text("APIVersion  ", in->szAPIVersion, true,
                                                 static_cast<int32_t>(sizeof in->szAPIVersion))});
        if (newLayout)
            call.trace("Item Input", {tp::num("UserRMCode  ", in->sUserRMCode),
                                      tp::num("UserCollCode", in->sUserSMSCollCode)});
    }

    StreamHolder requestStream(conn, rc), tokenStream(conn, rc);
    if (requestStream.start(kStreamSize) != 0 || tokenStream.start(kStreamSize) != 0)
        return rc->lRC = ZOR_RC_NO_MEMORY;
    _ZORPARMLOB_STRUCT& requestPs = requestStream.ps();
    _ZORPARMLOB_STRUCT& tokenPs = tokenStream.ps();
    if (newLayout) {
        // In the new layout these three elements stand ahead of all views. An old-layout request
        // starts directly with the first view.
        if (int32_t code = ZORParmBuild(&requestPs,
                                        {pe::field(ZOR_ELEM_API_VERSION, in->szAPIVersion),
                                         pe::i16(ZOR_ELEM_RM_CODE, in->sUserRMCode),
                                         pe::i16(ZOR_ELEM_COLLECTION_CODE, in->sUserSMSCollCode)})) {
            call.trace("ZOR datastream build error");
            return rc->lRC = code;
        }
    }
    std::vector<std::vector<int32_t>> projected(static_cast<size_t>(n));
    for (int16_t k = 0; k < n; ++k) {
        const _ZORGETITEMSTRUCT& v = request[k];
        // Keeps the projected view IDs by position, because parseLevelList needs them after the
        // request array has been zeroed.
        for (int16_t p = 0; p < v.sNumOfProjections; ++p) projected[k].push_back(v.ProjectionList[p].lComponentViewID);
        if (int32_t code = buildView(&requestPs, v)) {
            rc->lRC = code;
            ZORLogError(conn, call.session(), kFn, __LINE__, "Data stream build error", rc);
            return code;
        }
    }

    int16_t invalidViews = 0;
    const int16_t tranFlag = 0;
    char tranID[27] = {};
    // The order of the binds is the order of the procedure's parameters. No bind is tested
    // separately: lRC is examined once after the last one. The bound variables are locals of this
    // function and must outlive execute().
    call.bindCommon();
    call.stream(requestPs, true);
    call.in(n);
    call.in(level);
    call.outStream(tokenPs);
    call.out(invalidViews);
    call.in(tranFlag);
    call.outText(tranID, kItemIDWidth, sizeof tranID, true, SQL_CHAR);
    if (rc->lRC != 0) return rc->lRC;
    if (call.execute("Call stored procedure") != 0) return call.exit();

    // From here on the caller's records change and every failure rolls back.
    Results results;
    // The number comes from the server and sizes the loop over the request array, which has only n
    // records, so it must be within 0 to n.
    if (invalidViews < 0 || invalidViews > n) {
        beyondLimits(call, "InvalidViews", invalidViews, __LINE__);
        return replyFailure(call, kParseError, __LINE__);
    }
    if (invalidViews > 0) {
        results.invalid = static_cast<_ZORINVALIDITEMTYPE_STRUCT*>(
            std::calloc(static_cast<size_t>(invalidViews), sizeof(_ZORINVALIDITEMTYPE_STRUCT)));
        if (!results.invalid) {
            rc->lRC = ZOR_RC_NO_MEMORY;
            call.rollback();
            return rc->lRC;
        }
    }
    // Wipes the caller's input, including the ProjectionList pointers, so a caller that allocated
    // those lists must have kept the pointers elsewhere. If no view is reported as invalid, the
    // array goes back all zero.
    std::memset(request, 0, static_cast<size_t>(n) * sizeof(_ZORGETITEMSTRUCT));
    if (invalidViews > 0) {
        _ZORPARMLOB_STRUCT report{};
        if (int32_t code = call.streamReply(requestPs, report)) {
            rc->lRC = code;
            return replyFailure(call, kParseError, __LINE__);
        }
        if (parseInvalidReport(call, &report, request, invalidViews, results.invalid) != 0)
            return replyFailure(call, kParseError, __LINE__);
    }

    _ZORPARMLOB_STRUCT reply{};
    if (int32_t code = call.streamReply(tokenPs, reply)) {
        rc->lRC = code;
        return replyFailure(call, kParseError, __LINE__);
    }
    if (newLayout) {
        int16_t rmFlags = 0;
        if (int32_t code = ZORParmParse(&reply, {pd::i16(ZOR_ELEM_RM_FLAGS, rmFlags)})) {
            rc->lRC = code;
            return replyFailure(call, kParseError, __LINE__);
        }
        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Output of getItem", {tp::num("RMFlags     ", rmFlags)});
    }
    // The reply is read strictly forward: the tokens of all n views come first, then the view
    // lists of all n views. That is why this loop and the one over the lists cannot be merged.
    for (int16_t k = 0; k < n; ++k)
        if (parseTokens(call, &reply, newLayout, tokens[k]) != 0) return replyFailure(call, kParseError, __LINE__);

    results.views = static_cast<_ZORITEMTYPEOUTPUT*>(std::calloc(static_cast<size_t>(n), sizeof(_ZORITEMTYPEOUTPUT)));
    if (!results.views) {
        rc->lRC = ZOR_RC_NO_MEMORY;
        call.rollback();
        return rc->lRC;
    }
    // Set only after the array exists and is zeroed, so `results` can release it from here on at
    // any stage.
    results.numViews = n;
    std::vector<std::vector<int32_t>> lists(static_cast<size_t>(n));
    for (int16_t k = 0; k < n; ++k) {
        // The request array is cleared: its projections were remembered before.
        if (parseLevelList(call, &reply, level, projected[k], results.views[k].lItemTypeViewID, lists[k]) != 0)
            return replyFailure(call, level == 3 ? kLevel3ParseError : kParseError, __LINE__);
    }

    // Result sets carry no view ID here; they are matched purely by order. The lists {10, 30}, {}
    // and {20} assign the first two sets to view 0 and the third to view 2, while view 1 consumes
    // none. One set skipped or read twice would shift all that follow.
    for (int16_t k = 0; k < n; ++k) {
        _ZORITEMTYPEOUTPUT& view = results.views[k];
        if (lists[k].empty()) continue;
        view.pCompntTableOutput = static_cast<_ZORCOMPNTTABLEOUTPUT*>(
            std::calloc(lists[k].size(), sizeof(_ZORCOMPNTTABLEOUTPUT)));
        if (!view.pCompntTableOutput) {
            rc->lRC = ZOR_RC_NO_MEMORY;
            call.rollback();
            return rc->lRC;
        }
        for (int32_t compView : lists[k]) {
            // sNumOfCompTables is both the next free slot and the number of finished tables. It
            // grows only after the read succeeded, which is the count freeTables expects.
            _ZORCOMPNTTABLEOUTPUT& table = view.pCompntTableOutput[view.sNumOfCompTables];
            table.lCompViewID = compView;
            table.pItemOutput = fetch_table(call, &table.sNumOfItemRows);
            // fetch_table returns null for an empty result set too, so only lRC shows a failure.
            if (rc->lRC != 0) return replyFailure(call, "fetch_table() error", __LINE__);
            ++view.sNumOfCompTables;
            const SQLRETURN next = SQLMoreResults(call.statement());
            // SQL_NO_DATA is the normal answer after the last listed result set and is no failure.
            if (!cliOk(next) && next != SQL_NO_DATA) {
                call.sqlFailure("SQLMoreResults", SqlFailure::Step, next, __LINE__);
                return replyFailure(call, "fetch_table() error", __LINE__);
            }
        }
    }

    requestStream.release();
    tokenStream.release();
    call.closeCursor();
    // A failed commit hands nothing back.
    if (call.commit() != 0) return call.exit();
    rc->lParam1 = n;
    rc->pParam1 = results.views;
    rc->lParam2 = invalidViews;
    rc->pParam2 = results.invalid;
    // Gives up ownership. Otherwise the destructor would free the arrays just placed in pRC.
    results.views = nullptr;
    results.invalid = nullptr;
    call.timing();
    return 0;
}

}  // namespace

}  // namespace zor

extern "C" ZOR_API int32_t ZORGetItem(void* hConnection, void* hSession, _ZOR_GET_ITEM_INSTRUCT* pGetItemIn,
                                      _ZORITEMTYPESECTOKEN_STRUCT* ItmTpSecTok_struct, short* psNumOfStructs,
                                      short* psLevel, _ZORRC_STRUCT* pRC) {
    using namespace zor;
    // Two nested handlers keep std::bad_alloc from crossing the C interface. The outer one covers
    // building the Call and preparing the statement, the inner one covers the work that may need a
    // rollback.
    try {
        Call call(kFn, hConnection, hSession, pRC, {pGetItemIn, psNumOfStructs, psLevel});
        if (call.check()) return call.check();
        const SQLRETURN prep = call.prepare("ZORGETITEM", 18);
        if (!sqlOk(prep)) return prep;
        try {
            return getItem(call, pGetItemIn, ItmTpSecTok_struct, psNumOfStructs, psLevel);
        } catch (const std::bad_alloc&) {
            // getItem has been unwound by now, so its results and streams are already released,
            // while `call` still exists and can roll back. Both result pointers are cleared so
            // that none of them refers to released memory.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            pRC->pParam1 = pRC->pParam2 = nullptr;
            call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
