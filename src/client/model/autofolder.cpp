// Auto-foldering rules: each links a source item and component type to a target (folder) item
// and component type through an attribute; the rules go as one stream of eight elements each.
#include <cstddef>
#include <cstdint>

#include "runtime/admin.h"

using namespace zor;

namespace {

using Rule = _ZORDEFINEAUTOFOLDERING_STRUCT;

constexpr const char* kRulesMessage = "Invalid pointer to auto link structure";
constexpr const char* kCountMessage = "Invalid pointer to number of links";

// The order is part of the format. The item type and component type elements occur twice with
// identical ids, so only their position tells the source pair, which comes first, from the target
// pair. Sizes must match the fields: seven longs of 4 bytes and one short of 2.
const FieldSpec kRuleRecord[] = {
    {ZOR_ELEM_ITEM_TYPE_ID, PARM_TYPE_LONG, offsetof(Rule, lSourceItemTypeID), 4},
    {ZOR_ELEM_COMP_TYPE_ID, PARM_TYPE_LONG, offsetof(Rule, lSourceCompTypeID), 4},
    {ZOR_ELEM_ITEM_TYPE_ID, PARM_TYPE_LONG, offsetof(Rule, lTargetItemTypeID), 4},
    {ZOR_ELEM_COMP_TYPE_ID, PARM_TYPE_LONG, offsetof(Rule, lTargetCompTypeID), 4},
    {ZOR_ELEM_AUTOFLDR_LINK_TYPE, PARM_TYPE_LONG, offsetof(Rule, lLinkType), 4},
    {ZOR_ELEM_ATTRIBUTE_ID, PARM_TYPE_LONG, offsetof(Rule, lAttributeID), 4},
    {ZOR_ELEM_COMPOSITE_ATTR_ID, PARM_TYPE_LONG, offsetof(Rule, lCompositeAttrID), 4},
    {ZOR_ELEM_AUTOFLDR_SEQUENCE_NUM, PARM_TYPE_SHORT, offsetof(Rule, sSequenceNum), 2},
};

// The eight fields after lStruct in the input entry of a rule.
const TracedField kTracedFields[] = {
    {"SourceItemTypeID ", offsetof(Rule, lSourceItemTypeID), 4},
    {"SourceCompTypeID ", offsetof(Rule, lSourceCompTypeID), 4},
    {"TargetItemTypeID ", offsetof(Rule, lTargetItemTypeID), 4},
    {"TargetCompTypeID ", offsetof(Rule, lTargetCompTypeID), 4},
    {"LinkType         ", offsetof(Rule, lLinkType), 4},
    {"AttributeID      ", offsetof(Rule, lAttributeID), 4},
    {"CompositeAttrID  ", offsetof(Rule, lCompositeAttrID), 4},
    {"SequenceNum      ", offsetof(Rule, sSequenceNum), 2},
};

}  // namespace

// Sends a set of rules with one action for all of them. After the checks the code does not branch
// on the action, so a delete also needs a count and readable rules.
extern "C" ZOR_API int32_t ZORDefineAutoFldr(void* hConnection, void* hSession, const short* psAction,
                                             const short* psNumOfLinks,
                                             const _ZORDEFINEAUTOFOLDERING_STRUCT* pAutoFolderingInfo,
                                             _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineAutoFldr", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // 13 is the nine common markers, the action, the count and the two markers of the stream.
        if (call.prepareCall("ZORDEFINEAUTOFLDR", 13) != 0) return pRC->lRC;

        if (call.traceOn(ZOR_TRACE_DATA)) {
            call.trace("Input", {tp::numAt("sAction          ", psAction), tp::numAt("psNumOfLinks     ", psNumOfLinks)});
            // Tracing precedes the checks, so the count is probed before the loop depends on it.
            // The rules pointer is passed on with an index and not dereferenced here.
            if (CheckPointer(psNumOfLinks, sizeof(short)) == 0)
                for (int32_t i = 0; i < *psNumOfLinks; ++i)
                    traceRecord(call, "Input", pAutoFolderingInfo, i, sizeof(Rule), kTracedFields);
        }

        CheckState st(call);
        // The Records entry covers the whole array, not just its start: with a count of 3 it spans
        // 3 * sizeof(Rule) bytes. It reads the count through psNumOfLinks, so it has to stay
        // behind both checks of that argument.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit,
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Action, .arg = psAction, .code = ZOR_RC_INVALID_ACTION, .end = End::Exit,
             .allowed = kDefineActions},
            // The count says how many rules are read: it is checked before anything reads it.
            {.kind = CheckKind::Pointer, .arg = psNumOfLinks, .message = kCountMessage, .end = End::Exit},
            {.kind = CheckKind::Count, .arg = psNumOfLinks, .message = "Invalid number of links", .end = End::Exit,
             .width = 2},
            {.kind = CheckKind::Pointer, .arg = pAutoFolderingInfo, .message = kRulesMessage, .end = End::Exit},
            {.kind = CheckKind::Records, .arg = pAutoFolderingInfo, .message = kRulesMessage, .end = End::Exit,
             .width = 2, .count = psNumOfLinks, .recordSize = sizeof(Rule)},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        // Encodes all rules into one stream, eight elements per rule, so 3 rules give 24 elements.
        // A failure here comes before anything was executed.
        if (const int32_t code =
                appendRecords(stream.get(), kRuleRecord, pAutoFolderingInfo, *psNumOfLinks, sizeof(Rule)).code) {
            return call.streamBuildFailed(code);
        }

        // The casts only fit the non-const value field; neither the action nor the count is
        // declared as output.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psAction)},
            {.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psNumOfLinks)},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, st.action())) return pRC->lRC;
        if (executeAndCommit(call, "Call ZORdefine_AutoFoldering") != 0) return pRC->lRC;
        // The stream is bound as a marker and must live until the execution is done, so it is
        // given back only now. The earlier returns leave it to the holder.
        stream.release();
        return call.finish();
    });
}
