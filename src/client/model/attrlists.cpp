// Listing attributes and composite attributes: one procedure, ZORGETATTRTYPE, asked for one of
// the two by the id marker it fills. Both lists answer from the per-database cache when the
// connection caches, and hand out one block of rows registered with the session.
#include <cstddef>
#include <cstring>
#include <new>

#include "runtime/admin.h"
#include "runtime/columns.h"
#include "runtime/listcache.h"

using namespace zor;

namespace {

// The capacity follows from the struct's declaration, so enlarging lAttributes raises the limit in
// readComposites too. sSequence is filled with the same index and must be at least as long.
constexpr size_t kMaxMembers = sizeof(_ZORCOMPOSITEATTR_STRUCT::lAttributes) / sizeof(int32_t);

using Attr = _ZORATTRIBUTE_STRUCT;
using Composite = _ZORCOMPOSITEATTR_STRUCT;

// Columns bound without indicators, as the procedure never returns NULL: a NULL fails the fetch.
constexpr OnNull kNoNull = OnNull::Refused;

// Each entry ties a result column number to a field, so the numbers must follow the procedure's
// select list. szLanguageCode is no column; readAttributes fills it in for each row.
const ColumnSpec kAttrColumns[] = {
    col::i32(1, offsetof(Attr, lAttributeID), kNoNull),
    col::i16(2, offsetof(Attr, sAttrSQLType), kNoNull),
    col::i32(3, offsetof(Attr, lAttrLength), kNoNull),
    col::i32(4, offsetof(Attr, lAttrScale), kNoNull),
    col::i32(5, offsetof(Attr, lAttrFlags), kNoNull),
    col::text(6, offsetof(Attr, szAttrName), sizeof(Attr::szAttrName), 0, kNoNull),
    col::text(7, offsetof(Attr, szAttrDesc), sizeof(Attr::szAttrDesc), 0, kNoNull),
};

// The member fields are absent because they come from the second result set. readComposites counts
// sNumAttributes up from what the row holds, so a new row must start with 0 there.
const ColumnSpec kCompositeColumns[] = {
    col::i32(1, offsetof(Composite, lCompositeAttrID), kNoNull),
    col::text(2, offsetof(Composite, szCompositeName), sizeof(Composite::szCompositeName), 0, kNoNull),
    col::text(3, offsetof(Composite, szCompositeDesc), sizeof(Composite::szCompositeDesc), 0, kNoNull),
};

// The member rows: composite id, attribute id, sequence; matched as they come, kept nowhere.
const ColumnSpec kMemberColumns[] = {col::traceI32(1, kNoNull), col::traceI32(2, kNoNull), col::traceI16(3, kNoNull)};

// The key functions receive an untyped row and cast it, so each may only be paired with a ListCall
// of its own struct.
int32_t attrKey(const void* row) { return static_cast<const Attr*>(row)->lAttributeID; }
int32_t compositeKey(const void* row) { return static_cast<const Composite*>(row)->lCompositeAttrID; }

// Struct id, row size and key function have to describe the same type as the RowSchema that is
// passed to runList next to them.
constexpr ListCall kAttrList{ZOR_STRUCTID_ATTRIBUTE, sizeof(Attr), attrKey, "Search cache"};
constexpr ListCall kCompositeList{ZOR_STRUCTID_COMPOSITE_ATTR, sizeof(Composite), compositeKey, "Search cache"};

// Copies at most three characters and writes no terminator: "ENU" fills bytes 0 to 2 and leaves
// byte 3 as it was. The field must therefore be zero-filled beforehand.
void setLanguage(char (&field)[4], const char* language) {
    std::memcpy(field, language, strnlen(language, sizeof field - 1));
}

// A failure after the execute: rolled back, nothing kept, the call ending as `end` says.
int32_t failAfterExecute(Call& call, ListRows& out, End end) {
    // lRC must already hold the error when this is called. fetchList takes a 0 from a reader as
    // success and would go on to commit.
    call.rollback();
    out.failureEnd = end;
    return call.rc()->lRC;
}

// The attribute rows of the set.
int32_t readAttributes(Call& call, RowReader& rows, const char* language, ListRows& out) {
    if (rows.bind() != 0) return failAfterExecute(call, out, End::AtOnce);
    const bool data = call.traceOn(ZOR_TRACE_DATA);
    if (data) call.trace("Attributes");
    // readAll runs the lambda once per row, after the bound columns are in place; it adds the
    // language and traces. The trace setting was read once beforehand, so it is not asked for
    // again on each row.
    const RowReader::Fetched f = rows.readAll([&](void* row) {
        auto* a = static_cast<Attr*>(row);
        setLanguage(a->szLanguageCode, language);
        if (data)
            call.trace("<CONTINUE>",
                       {tp::label(format("Attr %.4d Type %.3d Length %.4d Scale %.4d Flags %.4d Name %-20s   "
                                         "Description %-40s",
                                         a->lAttributeID, a->sAttrSQLType, a->lAttrLength, a->lAttrScale, a->lAttrFlags,
                                         a->szAttrName, a->szAttrDesc)
                                      .c_str())});
    });
    // Only reaching the end of the set counts as success; a list that broke off half way is rolled
    // back and not handed out.
    return f == RowReader::Fetched::End ? 0 : failAfterExecute(call, out, End::AtOnce);
}

// The composites of the first set, then their members from the second, in the order of the first.
int32_t readComposites(Call& call, RowReader& rows, const char* language, ListRows& out) {
    if (rows.bind() != 0) return failAfterExecute(call, out, End::AtOnce);
    const bool data = call.traceOn(ZOR_TRACE_DATA);
    if (data) call.trace("Composite Attributes");
    const RowReader::Fetched f = rows.readAll([&](void* row) {
        auto* c = static_cast<Composite*>(row);
        setLanguage(c->szLanguageCode, language);
        if (data)
            call.trace("<CONTINUE>", {tp::label(format("Composite %.4d   Name %-20s   Description %-40s",
                                                       c->lCompositeAttrID, c->szCompositeName, c->szCompositeDesc)
                                                    .c_str())});
    });
    if (f != RowReader::Fetched::End) return failAfterExecute(call, out, End::AtOnce);

    // The members arrive as a second result set of the same execution, so the first set must have
    // been read to its end. A missing second set is an error even when there are no composites;
    // that case is reported here and then leaves through the test below.
    const SQLRETURN more = call.moreResults();
    if (more == SQL_NO_DATA) {
        call.trace("SQLMoreResults - No data");
        call.sqlFailure(call.labels().moreResults, SqlFailure::Step, SQL_NO_DATA, __LINE__);
    }
    if (more != SQL_SUCCESS) return failAfterExecute(call, out, End::AtOnce);

    // A row size of 0 means no member row is stored: the values are taken with number() while the
    // row is current and written into the composites still held by rows.
    RowReader members(call, {kMemberColumns, 0});
    if (members.bind() != 0) return failAfterExecute(call, out, End::AtOnce);
    if (data) call.trace("Attributes within Composites");
    // Both sets are walked as a merge, which needs the members in the order of the composites.
    // With composites 10, 20, 30 and members of 10, 10, 30 the cursor stays at 0 twice, then
    // passes 20, which has no members, and stops at 2. A later member of 20 would no longer be
    // found.
    size_t cursor = 0;  // moves forward only
    const RowReader::Fetched m = members.readAll([&](void*) {
        const auto compositeID = static_cast<int32_t>(members.number(1));
        const auto attributeID = static_cast<int32_t>(members.number(2));
        const auto sequence = static_cast<int16_t>(members.number(3));
        if (data)
            call.trace("<CONTINUE>", {tp::label(format("Composite %4d  Sequence %4d  Attr %4d", compositeID, sequence,
                                                       attributeID)
                                                    .c_str())});
        while (cursor < rows.count() && static_cast<Composite*>(rows.row(cursor))->lCompositeAttrID != compositeID)
            ++cursor;
        // A member the row cannot hold is one the array has no place for.
        auto* c = cursor < rows.count() ? static_cast<Composite*>(rows.row(cursor)) : nullptr;
        // Two cases end here with the same trace text: no composite with this id from the cursor
        // on, or an array that is already full. lRC is set by hand because no SQL call failed.
        if (c == nullptr || static_cast<size_t>(c->sNumAttributes) >= kMaxMembers) {
            call.trace("Error", {tp::num("Composite ", compositeID, false), tp::label(" not found in array ")});
            call.rc()->lRC = ZOR_RC_SQL_ERROR;
            return false;
        }
        // sNumAttributes is the next free index as well as the count, so it is raised only after
        // both parallel arrays are filled.
        c->lAttributes[c->sNumAttributes] = attributeID;
        c->sSequence[c->sNumAttributes] = sequence;
        ++c->sNumAttributes;
        return true;
    });
    return m == RowReader::Fetched::End ? 0 : failAfterExecute(call, out, End::AtOnce);
}

using SetReader = int32_t (*)(Call&, RowReader&, const char*, ListRows&);

// One request of ZORGETATTRTYPE: the language, the attribute id and the composite id.
int32_t fetchList(Call& call, const RowSchema& schema, SetReader read, const char* language, int32_t attrID,
                  int32_t compositeID, ListRows& out) {
    // Zero-filled because setLanguage adds no terminator; the readers later copy the language from
    // here into every row.
    char lang[4] = {};
    setLanguage(lang, language);
    const MarkerSpec markers[] = {
        {.kind = MarkerKind::Char, .value = lang, .size = 3},
        {.kind = MarkerKind::Integer, .value = &attrID},
        {.kind = MarkerKind::Integer, .value = &compositeID},
    };
    if (bindMarkers(call, markers)) {
        out.failureEnd = End::AtOnce;
        return call.rc()->lRC;
    }
    if (call.execute("Call stored procedure") != 0) return call.rc()->lRC;  // rolled back; exit entry
    try {
        RowReader rows(call, schema);
        // The rows are read before the commit, because ending a transaction can close an open
        // cursor and because a read error can still be rolled back. The reader has by then done
        // its own rollback and set failureEnd.
        if (read(call, rows, lang, out) != 0) return call.rc()->lRC;
        // A failed commit hands and caches nothing.
        if (call.commit() != 0) return call.rc()->lRC;
        if (rows.handOut(out) != 0) out.failureEnd = End::AtOnce;
        return call.rc()->lRC;
    } catch (const std::bad_alloc&) {
        // The rows could not grow: the transaction goes back, the rows with the reader.
        call.rc()->lRC = ZOR_RC_NO_MEMORY;
        return failAfterExecute(call, out, End::AtOnce);
    }
}

// The shared body of both list calls: it checks the arguments and leaves it to cachedList whether
// fetchList has to run. The caller must pass a ListCall, schema and reader that belong to the same
// row type.
int32_t runList(const char* function, const ListCall& list, const RowSchema& schema, SetReader read,
                const char* idLabel, bool composite, void* hConnection, void* hSession, const int32_t* plID,
                const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call(function, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // 12 is the three markers of fetchList plus the nine common ones.
        if (call.prepareCall("ZORGETATTRTYPE", 12) != 0) return pRC->lRC;
        CheckState st(call);
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plID, .message = "Invalid pointer to attribute ID"},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);
        // Read only after the pointer check; from here on the copy is used, not the caller's
        // memory.
        const int32_t id = *plID;
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::num(idLabel, id), tp::text("Language        ", st.language())});
        // The flag decides which marker gets the id: 42 goes out as attribute 42 and composite 0
        // for ZORListAttr, and as attribute 0 and composite 42 for ZORListCompositeAttr. The
        // lambda refers to locals of this call, so it must not be kept beyond it.
        return cachedList(call, list, id, st.language(), {}, [&](ListRows& out) {
            return fetchList(call, schema, read, st.language(), composite ? 0 : id, composite ? id : 0, out);
        });
    });
}

}  // namespace

extern "C" ZOR_API int32_t ZORListAttr(void* hConnection, void* hSession, const int32_t* plAttrID,
                                       const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    static const RowSchema kSchema{kAttrColumns, sizeof(Attr), ZOR_STRUCTID_ATTRIBUTE};
    return runList("ZORListAttr", kAttrList, kSchema, readAttributes, "AttributeID     ", false, hConnection,
                   hSession, plAttrID, pszLanguageCode, pRC);
}

extern "C" ZOR_API int32_t ZORListCompositeAttr(void* hConnection, void* hSession, const int32_t* plCompositeID,
                                                const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    static const RowSchema kSchema{kCompositeColumns, sizeof(Composite), ZOR_STRUCTID_COMPOSITE_ATTR};
    return runList("ZORListCompositeAttr", kCompositeList, kSchema, readComposites, "Composite Attr  ", true,
                   hConnection, hSession, plCompositeID, pszLanguageCode, pRC);
}
