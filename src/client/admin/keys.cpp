// The library server's encryption keys: reading them (the procedure's run is what the caller gets;
// the keys themselves never leave the call) and the key-management action.
#include "admin/keys.h"

#include <string.h>

#include "runtime/admin.h"

using namespace zor;

namespace {

KeyWipeObserver wipeObserver = nullptr;

// Where the keys arrive: zero-filled before the call, wiped on every way out of it.
struct KeyBuffers {
    unsigned char bytes[kKeyBuffersSize] = {};
    KeyBuffers() = default;
    KeyBuffers(const KeyBuffers&) = delete;
    KeyBuffers& operator=(const KeyBuffers&) = delete;
    ~KeyBuffers() {
        if (wipeObserver) wipeObserver(bytes, sizeof bytes, false);
        explicit_bzero(bytes, sizeof bytes);
        if (wipeObserver) wipeObserver(bytes, sizeof bytes, true);
    }
    unsigned char* key(int i) { return bytes + static_cast<size_t>(i) * kKeyBufferSize; }
};

}  // namespace

namespace zor {
void setKeyWipeObserver(KeyWipeObserver observer) { wipeObserver = observer; }
}  // namespace zor

extern "C" ZOR_API int32_t ZORGetKey(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORGetKey", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        KeyBuffers keys;
        if (call.prepareCall("ZORGETKEY", 12) != 0) return pRC->lRC;
        // Each key with a length indicator of its own; nothing received is traced.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Binary, .value = keys.key(0), .io = Io::Out, .size = 65},
            {.kind = MarkerKind::Binary, .value = keys.key(1), .io = Io::Out, .size = 9},
            {.kind = MarkerKind::Binary, .value = keys.key(2), .io = Io::Out, .size = 65},
        };
        if (bindMarkers(call, markers)) return call.exit();
        if (executeAndCommit(call, "Call ZORget_Key  SP") != 0) return pRC->lRC;
        return call.finish();
    });
}

extern "C" ZOR_API int32_t ZORKeyMgmt(void* hConnection, void* hSession, const short* psAction, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORKeyMgmt", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORKEYMGMT", 10) != 0) return pRC->lRC;
        CheckState st(call);
        // Any action value goes to the server, which decides what it means.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);
        const MarkerSpec markers[] = {{.kind = MarkerKind::SmallInt, .value = const_cast<short*>(psAction)}};
        if (bindMarkers(call, markers)) return call.exit();
        if (executeAndCommit(call, "Call ZORkey_Mgmt SP") != 0) return pRC->lRC;
        return call.finish();
    });
}
