#include "runtime/checks.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor {

namespace {

// Reads one byte at p through the kernel, which reports an unmapped or unreadable address as
// EFAULT instead of faulting. Where the call is refused, only the NULL test is left.
bool firstByteReadable(const void* p) {
    char byte;
    iovec local{&byte, 1};
    iovec remote{const_cast<void*>(p), 1};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == 1) return true;
    return errno != EFAULT;
}

}  // namespace

int CheckPointer(const void* p, int size) {
    if (p == nullptr) return 1;
    if (size <= 0) return 0;
    return firstByteReadable(p) ? 0 : 1;
}

int32_t verifyHandles(const void* connection, const void* session, _ZORRC_STRUCT* rc, unsigned checks,
                      bool clear) {
    if (checks & kCheckConnection) {
        if (CheckPointer(connection, sizeof(_ZORCONNECTSTRUCT))) return ZOR_RC_INVALID_CONNECTION_PTR;
        if (static_cast<const _ZORCONNECTSTRUCT*>(connection)->lStructID != ZOR_STRUCTID_CONNECTION)
            return ZOR_RC_INVALID_CONNECTION_ID;
    }
    if (checks & kCheckSession) {
        if (CheckPointer(session, sizeof(_ZOR_STRUCT_SESSION))) return ZOR_RC_INVALID_SESSION_PTR;
        if (static_cast<const _ZOR_STRUCT_SESSION*>(session)->lStructID != ZOR_STRUCTID_SESSION)
            return ZOR_RC_INVALID_SESSION_ID;
    }
    if (checks & kCheckRC) {
        if (CheckPointer(rc, sizeof(_ZORRC_STRUCT))) return ZOR_RC_INVALID_RC_STRUCT;
        if (clear) std::memset(rc, 0, sizeof(*rc));
    }
    return ZOR_RC_OK;
}

}  // namespace zor
