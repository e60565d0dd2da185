// The scanner of resource-manager replies on arbitrary bytes: whatever the bytes, it reads none past
// the reply, writes no field past its end, never takes a reply without a return code for success,
// and finds a retrieval's content only inside the reply.
//
// Input: byte 0 sets the sizes of the two class buffers (bits 0-3 and 4-7, 1 to 16 bytes); the
// rest is the reply, held in a heap block of exactly its size, as are the class buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "objects/rmreply.h"
#include "zorclient.h"

using namespace zor;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The scanner's diagnostics go to standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t mgtSize = (data[0] & 0xf) + 1u, stgSize = (data[0] >> 4) + 1u;
    const size_t n = size - 1;
    std::unique_ptr<char[]> reply(new char[n ? n : 1]);
    std::memcpy(reply.get(), data + 1, n);
    _HTTPDATASTRUCT http{};
    http.pszHTTPRecvDataStream = reply.get();
    http.lHTTPRecvDataStreamLength = static_cast<int32_t>(n);

    constexpr int32_t kUntouched = 0x5a5a5a5a;
    _ZORRC_STRUCT rc{};
    rc.lRC = rc.lReason = kUntouched;
    const int32_t code = rm::getRCandReasonCodes(&http, &rc);
    const rm::ReplyCodes codes = rm::scanCodes(rm::replyText(http));
    if (!codes.hasCode) {
        require(code == ZOR_RC_RM_REPLY_ERROR && rc.lRC == kUntouched && rc.lReason == kUntouched);
    } else {
        require(code == codes.code && rc.lRC == codes.code);
        require(rc.lReason == (codes.hasReason ? codes.reason : kUntouched));
        // A code needs a blank before the first zero byte.
        require(std::memchr(reply.get(), ' ', n) != nullptr);
    }

    _ZOROBJTRXSTRUCT record{};
    if (rm::getObjName(&http, &record) == 0) require(std::strlen(record.szObjectName) < sizeof record.szObjectName);
    if (rm::getObjCreateTS(&http, &record) == 0) require(std::strlen(record.szChangedTS) < sizeof record.szChangedTS);
    if (rm::getObjSize(&http, &record) == 0) require(record.lObjLen >= 0);

    // The content of a retrieval lies inside the reply and is never longer than was asked for.
    const size_t most = static_cast<size_t>(data[0]) * 4;
    rm::ReplyContent content;
    if (rm::scanContent(reply.get(), n, most, content))
        require(content.offset <= n && content.length <= n - content.offset && content.length <= most);

    std::unique_ptr<char[]> mgt(new char[mgtSize]), stg(new char[stgSize]);
    mgt[0] = stg[0] = '\0';
    if (rm::getMgtClass(&http, mgt.get(), mgtSize) == 0) require(std::strlen(mgt.get()) < mgtSize);
    if (rm::getStgClass(&http, stg.get(), stgSize) == 0) require(std::strlen(stg.get()) < stgSize);
    return 0;
}
