/*
 * Fills the control block's error fields for an exception that guardStep caught.
 */
#include "report.h"

namespace zormig {

int32_t stepFault(ControlBlock* cb, Tag tag, int32_t code, int32_t line) noexcept {
    if (!cb) return code;
    // Passing the block's own ExtErrorCode back keeps the value stored there.
    Report r = fail(*cb, tag, code, cb->ExtErrorCode);
    r.inserts("%d");
    if (code == ZOR_MIGERR_NO_MEMORY)
        r.messageAt(line, "Memory Allocation Failed (%s %d)\n");
    else
        r.messageAt(line, "Unexpected failure (%s %d)\n");
    return code;
}

}  // namespace zormig
