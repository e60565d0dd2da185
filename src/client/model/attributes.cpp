// Defining attributes and composite attributes (attribute groups). Ids below 1000 are the system's
// own: none is deleted, and none is updated in "ENU".
#include <cstring>

#include "model/predefined.h"
#include "runtime/admin.h"

using namespace zor;

// Adds, updates or deletes one attribute according to *psAction. The steps run in a fixed order:
// prepare, trace, check, bind, execute and commit. A failing step returns before the next one
// starts, so nothing reaches the database until all checks have passed. plAttributeID is input and
// output: an add reads the new id back from it, so it must point to writable memory for that
// action.
extern "C" ZOR_API int32_t ZORDefineAttribute(void* hConnection, void* hSession, const short* psAction,
                                              int32_t* plAttributeID, const char* pszLanguageCode,
                                              const char* pszAttrName, const char* pszAttrDesc,
                                              const short* psAttrSQLType, const int32_t* plAttrLength,
                                              const int32_t* plAttrScale, const int32_t* plAttrUserFlags,
                                              _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineAttribute", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // 18 is the nine entries of markers[] below plus the nine common markers that precede
        // them. Adding or removing an entry means changing this number as well.
        if (call.prepareCall("ZORDEFINEATTRIBUTE", 18) != 0) return pRC->lRC;

        // The input is traced before the checks, so the pointers themselves are handed to
        // tp::numAt and tp::text. Nothing may be dereferenced here yet.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("input", {tp::numAt("psAction       ", psAction), tp::text("pszLanguage    ", pszLanguageCode),
                                 tp::numAt("plAttributeID  ", plAttributeID), tp::text("pszAttrName    ", pszAttrName),
                                 tp::text("pszAttrDesc    ", pszAttrDesc), tp::numAt("psAttrSQLType  ", psAttrSQLType),
                                 tp::numAt("plAttrLength   ", plAttrLength), tp::numAt("plAttrScale    ", plAttrScale),
                                 tp::numAt("plFlags        ", plAttrUserFlags)});

        CheckState st(call);
        // The psAction pointer is listed ahead of the Action entry that needs its value. The
        // .actions masks narrow a check to the actions that use the argument: name and description
        // for add and update; type, length, scale and flags for add alone. The two text limits, 15
        // and 254, equal the sizes of the matching markers and must change together with them.
        // Update and delete test the id with different functions, because an update also depends
        // on the language.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action",
             .code = ZOR_RC_INVALID_ACTION},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .code = ZOR_RC_INVALID_ACTION,
             .allowed = kDefineActions},
            {.kind = CheckKind::Text, .arg = pszAttrName, .message = "Invalid pointer/length to Attribute Name",
             .actions = kActionAdd | kActionUpdate, .limit = 15},
            {.kind = CheckKind::Text, .arg = pszAttrDesc, .message = "Invalid pointer/length to Attribute Description",
             .actions = kActionAdd | kActionUpdate, .limit = 254},
            {.kind = CheckKind::Pointer, .arg = plAttributeID, .message = "Invalid pointer to attribute ID"},
            {.kind = CheckKind::Pointer, .arg = psAttrSQLType, .message = "Invalid pointer to attribute SQL type",
             .actions = kActionAdd},
            {.kind = CheckKind::Pointer, .arg = plAttrLength, .message = "Invalid pointer to attribute length",
             .actions = kActionAdd},
            {.kind = CheckKind::Pointer, .arg = plAttrScale, .message = "Invalid pointer to attribute scale",
             .actions = kActionAdd},
            {.kind = CheckKind::Pointer, .arg = plAttrUserFlags, .message = "Invalid pointer to attribute user flag",
             .actions = kActionAdd},
            {.kind = CheckKind::Test, .arg = plAttributeID, .message = "Invalid attribute ID", .actions = kActionUpdate,
             .test = predefinedView},
            {.kind = CheckKind::Test, .arg = plAttributeID, .message = "Invalid Attribute ID", .end = End::Exit,
             .actions = kActionDelete, .test = predefinedID},
        };
        // The refusing entry decides through its .end how the call ends; here only the delete test
        // asks for End::Exit.
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        // Every argument goes as the caller gave it; a pointer the action's checks skipped goes as
        // NULL when it is NULL, and ends the call when it cannot be read.
        char language[4];
        // A fixed four bytes are copied, three characters and the terminator, so st.language()
        // must supply all four. The marker points at this local array, which therefore has to stay
        // in scope until the execution is over.
        std::memcpy(language, st.language(), sizeof language);
        // MarkerSpec takes a non-const pointer, so the cast only satisfies the type. The markers
        // that use it are not declared Io::InOut; plAttributeID is the one that is, and it needs
        // no cast.
        auto arg = [](const void* p) { return const_cast<void*>(p); };
        // The order of the entries is the order of the procedure's parameters. Entries with .probe
        // are those whose checks were skipped for some actions: on a delete, for example,
        // pszAttrName was not checked above, so it is probed while binding and carries its own
        // message.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = arg(psAction)},
            {.kind = MarkerKind::Integer, .value = plAttributeID, .io = Io::InOut},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Char, .value = arg(pszAttrName), .size = 15, .probe = true,
             .message = "Invalid pointer/length to Attribute Name"},
            {.kind = MarkerKind::Char, .value = arg(pszAttrDesc), .size = 254, .probe = true,
             .message = "Invalid pointer/length to Attribute Description"},
            {.kind = MarkerKind::SmallInt, .value = arg(psAttrSQLType), .probe = true,
             .message = "Invalid pointer to attribute SQL type"},
            {.kind = MarkerKind::Integer, .value = arg(plAttrLength), .probe = true,
             .message = "Invalid pointer to attribute length"},
            {.kind = MarkerKind::Integer, .value = arg(plAttrScale), .probe = true,
             .message = "Invalid pointer to attribute scale"},
            {.kind = MarkerKind::Integer, .value = arg(plAttrUserFlags), .probe = true,
             .message = "Invalid pointer to attribute user flag"},
        };
        // The action goes along because the handling of a marker can depend on it.
        if (bindMarkers(call, markers, st.action())) return call.exit();
        if (executeAndCommit(call, "Call ZORdefine_Attribute SP") != 0) return pRC->lRC;

        // Only an add has a new id to report. It is copied to lParam1 after the commit succeeded,
        // so a failed call never announces an id that was not stored.
        if (st.action() == ACTION_ADD) {
            pRC->lParam1 = *plAttributeID;
            pRC->pParam1 = nullptr;
            if (call.traceOn(ZOR_TRACE_DATA))
                call.trace("Output", {tp::num("psAction       ", *psAction), tp::num("plAttributeID  ", *plAttributeID)});
        }
        return call.finish();
    });
}

// Defines a composite attribute from a list of attribute ids, which travels as a data stream
// instead of as single markers. *psNumOfAttr is not purely input: a delete overwrites the caller's
// count with 0.
extern "C" ZOR_API int32_t ZORDefineCompositeAttr(void* hConnection, void* hSession, const short* psAction,
                                                  const char* pszLanguageCode, const char* pszCompositeAttrName,
                                                  const char* pszCompositeAttrDesc, int32_t* plCompositeAttrID,
                                                  short* psNumOfAttr, const int32_t* plAttributeIDList,
                                                  _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineCompositeAttr", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // 17 is made up of the nine common markers, six plain entries of markers[] and the stream
        // entry, which takes two markers, one for the CLOB and one for the BLOB.
        if (call.prepareCall("ZORDEFATTRGROUP", 17) != 0) return pRC->lRC;

        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::numAt("sAction               ", psAction),
                                 tp::text("pszLanguageCode       ", pszLanguageCode),
                                 tp::text("pszCompositeAttrName  ", pszCompositeAttrName),
                                 tp::text("pszCompositeAttrDesc  ", pszCompositeAttrDesc),
                                 tp::numAt("plCompositeAttrID     ", plCompositeAttrID),
                                 tp::numAt("psNumOfAttrs          ", psNumOfAttr)});
            // The checks have not run yet, so the count is probed before the loop reads it. A zero
            // or negative count traces no ids, and a NULL list passes nullptr on instead of an
            // offset from NULL.
            if (CheckPointer(psNumOfAttr, sizeof(short)) == 0) {
                for (short i = 0; i < *psNumOfAttr; ++i)
                    call.trace("Input", {tp::numAt("AttributeID   ", plAttributeIDList ? plAttributeIDList + i : nullptr)});
            }
        }

        // The results are preset before the checks, so a refused call does not show values from an
        // earlier one. Further down only lParam1 is overwritten, and only after an add.
        pRC->lParam1 = -1;
        pRC->lParam2 = -1;
        pRC->pParam1 = nullptr;
        pRC->pParam2 = nullptr;

        CheckState st(call);
        // The pointer to the count comes before the Count entry that reads through it as a 2-byte
        // value. The Count entry is limited to add and update, since a delete replaces the count
        // with 0 anyway.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "ERROR: NULL pointer"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Error: Invalid Action",
             .code = ZOR_RC_INVALID_ACTION, .end = End::Exit, .allowed = kDefineActions},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Text, .arg = pszCompositeAttrName, .message = "Invalid pointer/length to Composite Attr Name",
             .limit = 32},
            {.kind = CheckKind::Text, .arg = pszCompositeAttrDesc, .message = "Invalid pointer/length to Composite Attr Desc",
             .limit = 254},
            {.kind = CheckKind::Pointer, .arg = plCompositeAttrID, .message = "ERROR: NULL pointer"},
            {.kind = CheckKind::Pointer, .arg = psNumOfAttr, .message = "ERROR: NULL pointer"},
            {.kind = CheckKind::Count, .arg = psNumOfAttr, .message = "ERROR: Invalid number of attributes",
             .actions = kActionAdd | kActionUpdate, .width = 2},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        StreamHolder stream(call.connection(), pRC);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        // A delete sends no member ids: the count marker carries the 0 written here and no records
        // are appended to the stream.
        if (st.action() == ACTION_DELETE) {
            *psNumOfAttr = 0;
        } else {
            // One element 16 per member id, in list order; a list that cannot be read for its
            // count is the missing list.
            static constexpr FieldSpec kMember[] = {{ZOR_ELEM_ATTRIBUTE_ID, PARM_TYPE_LONG, 0, 4}};
            const int32_t count = *psNumOfAttr;
            // The whole list has to be readable before any id is encoded: for a count of 3 that is
            // 3 * 4 = 12 bytes. An unreadable list gets a code of its own and shares the failure
            // path below with encoding errors.
            const bool readable = recordsWhole(plAttributeIDList, count, sizeof(int32_t));
            const int32_t code = readable ? appendRecords(stream.get(), kMember, plAttributeIDList, count,
                                                          sizeof(int32_t)).code
                                          : ZOR_RC_STREAM_VALUE_PTR_NULL;
            // Nothing has been executed at this point, so there is no transaction work to roll
            // back.
            if (code != 0) {
                call.trace("ERROR: datastream build error");
                return pRC->lRC = code;
            }
        }

        char language[4];
        std::memcpy(language, st.language(), sizeof language);
        // For a delete, .nullFor sends the name and description as NULL whatever the caller
        // passed. The id is bound in both directions, which is how an add gets its new id into
        // *plCompositeAttrID.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psAction)},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::VarChar, .value = const_cast<char*>(pszCompositeAttrName), .size = 32,
             .nullFor = kActionDelete},
            {.kind = MarkerKind::VarChar, .value = const_cast<char*>(pszCompositeAttrDesc), .size = 254,
             .nullFor = kActionDelete},
            {.kind = MarkerKind::Integer, .value = plCompositeAttrID, .io = Io::InOut},
            {.kind = MarkerKind::SmallInt, .value = psNumOfAttr},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, st.action())) return pRC->lRC;
        if (executeAndCommit(call, "Call Stored Procedure") != 0) return pRC->lRC;
        // Read only after the commit, when the id the procedure wrote back is final.
        if (st.action() == ACTION_ADD) pRC->lParam1 = *plCompositeAttrID;
        return call.finish();
    });
}
