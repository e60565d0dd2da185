// Extended-object classes: a class bound to a composite attribute, with its factories. The define
// call sends the factories as a stream for every action; the list hands out a row per class and
// factory, registered with the session only.
#include <cstddef>
#include <cstring>

#include "runtime/admin.h"
#include "runtime/listengine.h"

using namespace zor;

namespace {

using Factory = _ZORQUBFACTORY_STRUCT;
using ClassRow = _ZORQUBOBJECT;

// The distinction decides what is checked: an add with -1 needs a composite attribute and a class
// name, while an add with 12 goes straight to the factories.
constexpr int32_t kNewClass = -1;  // an add with this id makes a class; another id adds factories

// Three elements per factory, in this order. The name is described with the full size of its
// array, so a change of the field's length carries over to the stream by itself.
const FieldSpec kFactoryRecord[] = {
    {ZOR_ELEM_FACTORY_SYSTEM_TYPE, PARM_TYPE_SHORT, offsetof(Factory, SystemType), 2},
    {ZOR_ELEM_FACTORY_COMPILE_OPTION, PARM_TYPE_SHORT, offsetof(Factory, CompileOption), 2},
    {ZOR_ELEM_FACTORY_NAME, PARM_TYPE_CHAR, offsetof(Factory, CPPQUBFactory), sizeof(Factory::CPPQUBFactory)},
};

// Covers the same three fields as the stream record above. A field added there needs a row here as
// well, or it would be sent without having been checked.
const FieldCheck kFactoryChecks[] = {
    {offsetof(Factory, SystemType), 2, false, "Invalid pointer to SystemType"},
    {offsetof(Factory, CompileOption), 2, false, "Invalid pointer to CompileOption"},
    {offsetof(Factory, CPPQUBFactory), sizeof(Factory::CPPQUBFactory), true, "Invalid length to CPPQUBFactory"},
};

// The class's own arguments, as an add of a new class checks them.
Refusal checkClass(CheckState& st, const int32_t* compositeID, const char* name, const char* desc, const char* java,
                   bool compositeMayBeNull) {
    // Only the name is required to have content. The description and the Java name may be NULL and
    // are then sent as SQL NULL; the composite's pointer may be NULL if the caller of this
    // function says so, as an update does.
    const Check checks[] = {
        {.kind = CheckKind::Pointer, .arg = compositeID, .message = "Invalid pointer to CompositeAttrID",
         .nullOk = compositeMayBeNull},
        {.kind = CheckKind::Text, .arg = name, .message = "Invalid pointer/length to QUBClassName", .limit = 254,
         .emptyOk = false},
        {.kind = CheckKind::Text, .arg = desc, .message = "Invalid length to QUBClassDesc", .limit = 254,
         .nullOk = true},
        {.kind = CheckKind::Text, .arg = java, .message = "Invalid length to JavaQUBClassName", .limit = 254,
         .nullOk = true},
    };
    // The refusal is handed back and not acted upon, so that the define call can keep the first
    // one it meets and leave at a single place.
    return runChecks(st, checks);
}

}  // namespace

// Defines a class and its factories in one procedure call. The checks come in two stages: the
// table covers what each action needs, and the branches after it add what an add or an update
// needs. The factories are then written to the stream, the markers are bound and the procedure
// runs. The class id is input and output.
extern "C" ZOR_API int32_t ZORDefineQUBObject(void* hConnection, void* hSession, const short* psAction,
                                              int32_t* plQUBClassID, const int32_t* plCompositeAttrID,
                                              const char* pszQUBClassName, const char* pszQUBClassDesc,
                                              const char* pszJavaQUBClassName, const int32_t* plNumOfQUBFactory,
                                              const _ZORQUBFACTORY_STRUCT* pQUBFactoryStruct, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineQUBObject", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINEQUBOBJECT", 18) != 0) return pRC->lRC;
        StreamHolder stream(call.connection(), pRC);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;

        // Traced ahead of the checks, through pointers. The factories are not part of this entry;
        // they are traced one at a time while the stream is built.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("Action           ", psAction),
                                 tp::numAt("QUBClassID       ", plQUBClassID),
                                 tp::numAt("CompositeAttrID  ", plCompositeAttrID),
                                 tp::text("QUBClass Name    ", pszQUBClassName),
                                 tp::text("QUBClass Desc    ", pszQUBClassDesc),
                                 tp::text("JavaQUBClassName ", pszJavaQUBClassName),
                                 tp::numAt("NumOfQUBFactory  ", plNumOfQUBFactory)});

        CheckState st(call);
        // The action's pointer is checked before its value, and the count before the array,
        // because the Records row multiplies the count by the size of a factory. The class's texts
        // and composite are missing here on purpose of the action: they are checked further down,
        // depending on the action and the id.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit},
            {.kind = CheckKind::Pointer, .arg = plQUBClassID, .message = "Invalid pointer to QUB ClassID",
             .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .end = End::Exit,
             .allowed = kDefineActions},
            {.kind = CheckKind::Pointer, .arg = plNumOfQUBFactory, .message = "Invalid pointer to NumOfQUBFactory",
             .end = End::Exit},
            {.kind = CheckKind::Count, .arg = plNumOfQUBFactory,
             .message = "The value for NumOfQUBFactory shouldn't be less than 0", .end = End::Exit},
            // Every factory the count names is read (also on delete): the whole array is checked.
            {.kind = CheckKind::Records, .arg = pQUBFactoryStruct, .message = "Invalid pointer to QUBFactoryStruct",
             .end = End::Exit, .count = plNumOfQUBFactory, .recordSize = sizeof(Factory)},
        };
        // Once this has passed, the action, the id, the count and the factory array can be read
        // without another test.
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        const int32_t count = *plNumOfQUBFactory;
        const int16_t action = st.action();
        // Checks the fields within the factories, where the table has checked the memory they lie
        // in. A count of 0 leaves nothing to check.
        auto factories = [&] {
            return checkRecords(call, kFactoryChecks, pQUBFactoryStruct, count, sizeof(Factory)).refusal;
        };
        // Starts out empty, and a delete enters neither branch, so it goes on with its class
        // arguments unchecked. The markers make up for this by probing those pointers.
        Refusal r;
        if (action == ACTION_ADD) {
            if (*plQUBClassID == kNewClass)
                r = checkClass(st, plCompositeAttrID, pszQUBClassName, pszQUBClassDesc, pszJavaQUBClassName, false);
            // The factories are looked at only if the class has passed, so that the first refusal
            // is the one reported. An update works the other way round and starts with the
            // factories.
            if (!r) r = factories();
        } else if (action == ACTION_UPDATE) {
            // The class's texts are checked only when the update names a composite other than -1
            // and a class name.
            r = factories();
            // This row has to run before the composite is compared with -1 below, since that
            // comparison reads it. NULL is accepted and means that the texts are not checked.
            const Check composite[] = {{.kind = CheckKind::Pointer, .arg = plCompositeAttrID,
                                        .message = "Invalid pointer to CompositeAttrID", .nullOk = true}};
            if (!r) r = runChecks(st, composite);
            // A name that cannot be read counts as given. It then reaches the full check, which
            // refuses it; treating it as absent would let the bad pointer through to the markers.
            // The readability test stands before the first character is read.
            auto named = [&] {
                return pszQUBClassName != nullptr &&
                       (CheckPointer(pszQUBClassName, 1) != 0 || pszQUBClassName[0] != '\0');
            };
            // With composite 1200 and the name "Photo" the class is checked in full. With
            // composite -1, or with an empty name, the description and the Java name go unchecked
            // at this point even if they are too long.
            if (!r && plCompositeAttrID != nullptr && *plCompositeAttrID != -1 && named())
                r = checkClass(st, plCompositeAttrID, pszQUBClassName, pszQUBClassDesc, pszJavaQUBClassName, true);
        }
        // The one exit for both branches, taken before anything has been written to the stream.
        if (r) return call.end(r.end);

        if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Begom ZORParmBuild()");
        const bool data = call.traceOn(ZOR_TRACE_DATA);
        // The loop runs for a delete too, so the factories a caller passes are sent with each
        // action. A count of 0 sends a stream without factories.
        for (int32_t i = 0; i < count; ++i) {
            const Factory& f = pQUBFactoryStruct[i];
            // Factories are appended one by one so that each can be traced after it has gone in.
            // The builder's own code is returned here, where the index call replaces it by a
            // general one, and the failing factory's index is not reported.
            if (const int32_t code = appendRecords(stream.get(), kFactoryRecord, &f, 1, sizeof f).code) {
                pRC->lRC = code;
                if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORDataBuild Error.");
                return pRC->lRC;
            }
            if (data)
                call.trace("Input", {tp::num("SystemType       ", f.SystemType),
                                     tp::num("CompileOption    ", f.CompileOption),
                                     tp::text("CPPQUBFactory    ", f.CPPQUBFactory, true, sizeof f.CPPQUBFactory)});
        }

        // A NULL argument goes as SQL NULL (the class name also when empty); on delete nothing was
        // checked, so a pointer that cannot be read ends the call before anything is bound.
        auto arg = [](const void* p) { return const_cast<void*>(p); };
        // No row depends on the action, so an update or a delete sends the same eight arguments as
        // an add. The count and the stream have to agree, as both come from the same variable. The
        // id is bound to the caller's variable, which the server may overwrite for any action.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = arg(psAction)},
            {.kind = MarkerKind::Integer, .value = plQUBClassID, .io = Io::InOut},
            {.kind = MarkerKind::Integer, .value = arg(plCompositeAttrID), .probe = true,
             .message = "Invalid pointer to CompositeAttrID"},
            {.kind = MarkerKind::Char, .value = arg(pszQUBClassName), .size = 254, .probe = true,
             .message = "Invalid pointer/length to QUBClassName", .emptyIsNull = true},
            {.kind = MarkerKind::Char, .value = arg(pszQUBClassDesc), .size = 254, .probe = true,
             .message = "Invalid length to QUBClassDesc"},
            {.kind = MarkerKind::Char, .value = arg(pszJavaQUBClassName), .size = 254, .probe = true,
             .message = "Invalid length to JavaQUBClassName"},
            {.kind = MarkerKind::Integer, .value = arg(plNumOfQUBFactory)},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, action)) return pRC->lRC;
        if (executeAndCommit(call, "Call ZORdefine_QUBObject SP") != 0) return pRC->lRC;

        // The id is reported for an add with an existing class as well as for a new one: with -1
        // on input it is the value the server wrote back. pParam1 is cleared so that no earlier
        // pointer stays beside it.
        if (action == ACTION_ADD) {
            pRC->lParam1 = *plQUBClassID;
            pRC->pParam1 = nullptr;
            if (data) call.trace("Output", {tp::num("psAction       ", *psAction), tp::num("plQUBClassID;  ", *plQUBClassID)});
        }
        stream.release();  // before the last entries
        return call.finish();
    });
}

// ---- the list ---------------------------------------------------------------------------------

namespace {

// Columns 1 to 6 come without indicators (a NULL fails the fetch); the factory's columns are NULL
// for a class without factories.
const ColumnSpec kClassColumns[] = {
    col::i32(1, offsetof(ClassRow, lQUBClassID), OnNull::Refused),
    col::i32(2, offsetof(ClassRow, lCompositeAttrID), OnNull::Refused),
    col::text(3, offsetof(ClassRow, szCompositeAttrName), sizeof(ClassRow::szCompositeAttrName), 255, OnNull::Refused),
    col::text(4, offsetof(ClassRow, szQUBClassName), sizeof(ClassRow::szQUBClassName), 0, OnNull::Refused),
    col::text(5, offsetof(ClassRow, szQUBClassDesc), sizeof(ClassRow::szQUBClassDesc), 0, OnNull::Refused),
    col::text(6, offsetof(ClassRow, szJavaQUBClassName), sizeof(ClassRow::szJavaQUBClassName), 0, OnNull::Refused),
    col::i16(7, offsetof(ClassRow, sSystemType), OnNull::MinusOne),
    col::i16(8, offsetof(ClassRow, sCompileOption), OnNull::MinusOne),
    col::text(9, offsetof(ClassRow, szCPPQUBFactory), sizeof(ClassRow::szCPPQUBFactory), 0, OnNull::Stars),
};

// One line of trace for a row, written as the row is read. A class without factories shows -1 for
// both numbers and the stars that stand for a NULL name. The Java name is not part of the line,
// and the reader argument is not used.
std::string dumpClass(const void* row, const RowReader*) {
    const auto* c = static_cast<const ClassRow*>(row);
    return format("QUBClassID %d  CompositeAttrID %d  CompositeAttrName %s QUBClassName %sQUBClassDesc %s SystemType "
                  "%d CompileOption %d CPPQUBFactory %s",
                  c->lQUBClassID, c->lCompositeAttrID, c->szCompositeAttrName, c->szQUBClassName, c->szQUBClassDesc,
                  c->sSystemType, c->sCompileOption, c->szCPPQUBFactory);
}

// No class: 7123 after the commit, with the exit entry.
const ListShape kClasses{kClassColumns, dumpClass,
                         {.code = ZOR_RC_INVALID_PARAMETER, .message = "Invalid QUBClassID", .end = End::Finish}};

// Registered with the session under an empty language; the per-database cache never holds
// classes.
const ListSpec kClassList{
    .function = "ZORListQUBObject",
    .procedure = "ZORLISTQUBOBJECT",
    .markers = 11,
    .type = ZOR_STRUCTID_OBJECT_CLASS,
    .stamp = ZOR_STRUCTID_OBJECT_CLASS,
    .rowSize = sizeof(ClassRow),
    .registerLanguage = false,
    .statement = Statement::Own,
    .callText = "Call SP ZORPLSLX",
    .titles = {{" List QUBObject", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};

}  // namespace

// Lists one class or all of them. A class with three factories gives three rows that repeat the
// class's columns, and a class without factories gives one row. The request object takes the call
// from the checks to the finished block, and the tables above describe the columns, the empty
// answer and the registration.
extern "C" ZOR_API int32_t ZORListQUBObject(void* hConnection, void* hSession, int32_t* plQUBClassID,
                                            const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kClassList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("QUBClassID     ", plQUBClassID),
                                 tp::text("LangaugeCode     ", pszLanguageCode)});
        // The pointer is checked first because the row after it reads the id. The language row has
        // to be in the table even though the result is registered without a language: the second
        // marker takes the checked code from the request.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plQUBClassID, .message = "Invalid pointer to QUBClassID"},
            // A negative id asks for every class.
            {.kind = CheckKind::Rewrite, .arg = plQUBClassID},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        // Copied after the checks, so that it holds the value they have left. The marker refers to
        // this local variable, which has to exist until the answer has been fetched; the caller's
        // variable is not bound.
        int32_t id = *plQUBClassID;
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &id},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(r.language()), .size = 3},
        };
        // The same id goes to the marker and to the answer. An id without a class is not an empty
        // list but ends in 7123, unlike the index list, which hands out an empty block.
        return r.answer(kClasses, markers, id, {});
    });
}
