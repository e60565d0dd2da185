/*
 * Creates and releases the control block that the steps share. Creation allocates a zeroed block,
 * registers its two password fields so that formatted output masks them, and sets the local-side
 * flags from the environment. Release undoes this in an order that matters: session, secrets,
 * lists, then the block itself.
 */
#include "backend.h"

#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "format.h"
#include "migrate/verify/verify.h"
#include "report.h"

namespace zormig {

namespace {

// ZOR_LOCALDB: which side's database is local (first character only).
void setLocalSides(ControlBlock& cb) {
    cb.OldSideLocal = 1;
    cb.NewSideLocal = 1;
    const char* v = std::getenv("ZOR_LOCALDB");
    if (!v) return;
    switch (v[0]) {
    case '0': cb.OldSideLocal = 0; cb.NewSideLocal = 0; break;
    case '1': cb.OldSideLocal = 0; cb.NewSideLocal = 1; break;
    case '2': cb.OldSideLocal = 1; cb.NewSideLocal = 0; break;
    default: break;  // "3", anything else, the empty text: both local
    }
}

// No block to carry the error: the reason goes to standard output.
int32_t noBlock(int line) {
    printTo(stdout, "InitializeBackEnd() Error: Memeory Allocation Failed. %s %d\n", kTagUT.text, line);
    return ZOR_MIGERR_NO_MEMORY;
}

int32_t initializeBackEnd(ControlBlock** out) {
    // Without an output pointer nothing is allocated; in the later failures the caller's pointer
    // has already been set to null.
    if (!out) return ZOR_MIGERR_NO_MEMORY;  // nowhere to put a block
    *out = nullptr;
    auto* cb = allocRecords<ControlBlock>(1);
    if (!cb) return noBlock(__LINE__);
    try {
        registerSecret(cb->QV7AdminPW, sizeof cb->QV7AdminPW);
        registerSecret(cb->QV8AdminPW, sizeof cb->QV8AdminPW);
    } catch (...) {
        // If the second registration threw, the first is still listed and must go before its
        // memory does; if the first threw, nothing matches and the call changes nothing.
        unregisterSecret(cb->QV7AdminPW);
        std::free(cb);
        return noBlock(__LINE__);
    }
    *out = cb;
    setLocalSides(*cb);
    return 0;
}

}  // namespace

void wipeSecrets(ControlBlock& cb) {
    // A plain memset just before free may be optimized away; explicit_bzero is not.
    explicit_bzero(cb.QV7AdminPW, sizeof cb.QV7AdminPW);
    explicit_bzero(cb.QV8AdminPW, sizeof cb.QV8AdminPW);
}

void ReleaseBackEnd(ControlBlock* cb) {
    if (!cb) return;
    // Takes the block itself, so it must run before the block is wiped and freed.
    EndNewServerSession(*cb);
    wipeSecrets(*cb);
    // Secrets are known by address. An entry that outlived the block would mask unrelated text
    // later allocated at the same place.
    unregisterSecret(cb->QV7AdminPW);
    unregisterSecret(cb->QV8AdminPW);
    std::free(cb->IndexClassList);
    std::free(cb->ObjectServerList);
    std::free(cb->ResMgrList);
    std::free(cb);
}

}  // namespace zormig

extern "C" ZORMIG_API int32_t InitializeBackEnd(ControlBlock** ppControlBlock) {
    return zormig::guardStep(nullptr, ZOR_MIGERR_NO_MEMORY,
                             [&] { return zormig::initializeBackEnd(ppControlBlock); });
}
