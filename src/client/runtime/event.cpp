/*
 * Writes one event, made of a code, an item id and five texts, by calling the stored procedure
 * ZORWRITEEVENT. A Call object carries the work through its stages: handle check, prepare,
 * argument checks, input trace, binding, execute, commit and finish. Arguments are checked before
 * the trace and the binds, since both read through the pointers.
 */
#include <cstring>
#include <new>

#include "runtime/call.h"

using namespace zor;

extern "C" ZOR_API int32_t ZORWriteEvent(void* hConnection, void* hSession, int32_t* plEventCode,
                                         const char* pszItemID, const char* pszEventData1,
                                         const char* pszEventData2, const char* pszEventData3,
                                         const char* pszEventData4, const char* pszEventData5,
                                         _ZORRC_STRUCT* pRC) {
    try {
        // The arguments in the order they are checked: the event code, the item id, the five texts.
        const char* texts[5] = {pszEventData1, pszEventData2, pszEventData3, pszEventData4, pszEventData5};
        // The order of this list fixes the indexes given to argumentBad: 0 is the event code, 1
        // the item id, 2 to 6 the texts.
        Call call("ZORWriteEvent", hConnection, hSession, pRC,
                  {plEventCode, pszItemID, texts[0], texts[1], texts[2], texts[3], texts[4]});
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORWRITEEVENT", 16);
        if (!sqlOk(prep)) return prep;

        // Noted and traced here but rejected only after the texts, so a bad text is reported ahead
        // of a bad event code.
        const bool badEventCode = call.argumentBad(0);
        if (badEventCode && call.traceOn(ZOR_TRACE_FLOW)) call.trace("Invalid pointer to event code");
        if (badText(call.argumentBad(1), pszItemID, 26)) {
            call.trace("Invalid pointer/length to ItemID");
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        for (int i = 0; i < 5; ++i) {
            // For i = 2 this tests argument 4, and the trace names EventData3.
            if (!badText(call.argumentBad(2 + static_cast<size_t>(i)), texts[i], 254)) continue;
            call.trace(format("Invalid pointer/length to EventData%d", i + 1).c_str());
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }
        if (badEventCode) {
            pRC->lRC = ZOR_RC_INVALID_PARAMETER;
            return call.exit();
        }

        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::num("EventCode      ", *plEventCode), tp::text("ItemID         ", pszItemID),
                                 tp::text("EventData1     ", texts[0]), tp::text("EventData2     ", texts[1]),
                                 tp::text("EventData3     ", texts[2]), tp::text("EventData4     ", texts[3]),
                                 tp::text("EventData5     ", texts[4])});

        call.bindCommon();
        call.in(*plEventCode);
        // The limits 26 and 254 repeat those checked above and must change together with them; the
        // last number is one more in both cases.
        call.inText(pszItemID, 26, 27);
        for (const char* t : texts) call.inText(t, 254, 255);
        // One test after all the binds: a bind that failed shows in lRC, and the procedure is then
        // not executed.
        if (pRC->lRC != 0) return call.exit();

        if (call.execute("Call writeEvent SP") != 0) return call.exit();
        // A failed commit hands nothing back.
        if (call.commit() == 0) {
            pRC->lParam1 = 1;
            // Points to the caller's own variable, not to new memory, so there is nothing to free.
            pRC->pParam1 = plEventCode;
        }
        return call.finish();
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
