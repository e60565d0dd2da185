// Recompiling the access-control lists: the library server rebuilds what each user may do under
// each list from the lists' entries, the privilege sets and the group memberships.
#include "runtime/admin.h"

using namespace zor;

extern "C" ZOR_API int32_t ZORCompileACL(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORCompileACL", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORCOMPILEACL", 9) != 0) return pRC->lRC;
        if (bindMarkers(call, {})) return call.exit();
        if (executeAndCommit(call, "Call SP ZORcompile_ACL") != 0) return pRC->lRC;
        return call.finish();
    });
}
