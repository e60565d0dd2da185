#include "objects/objrequest.h"

#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects/rmreply.h"

namespace zor::rm {

namespace {

// The event code the block's pParam1 points at after the event writer: storage of the thread that
// outlives the request, set anew by every request.
thread_local int32_t eventCode = 0;

}  // namespace

ObjectRequest::ObjectRequest(Call& call, const char* language) : call_(call) {
    std::memcpy(language_, language, strnlen(language, 3));
}

ObjectRequest::~ObjectRequest() {
    std::free(http_.pszHTTPRecvDataStream);
    release();
}

const void* ObjectRequest::take(bool resourceManager) {
    _ZORRC_STRUCT* rc = call_.rc();
    void* rows = rc->pParam1;
    const int32_t count = rc->lParam1;
    rc->pParam1 = nullptr;
    rc->lParam1 = 0;
    if (rows == nullptr) return nullptr;
    (resourceManager ? rmRows_ : collectionRows_).push_back(rows);
    // The resource-manager rows carry a password in clear text: it is wiped once the request is done.
    if (resourceManager) rmCounts_.push_back(count);
    return count > 0 ? rows : nullptr;
}

void ObjectRequest::release() {
    _ZORCONNECTSTRUCT* c = call_.connection();
    _ZOR_STRUCT_SESSION* s = call_.session();
    for (size_t i = 0; i < rmRows_.size(); ++i) {
        auto* rows = static_cast<_ZORRESOURCEMGR_STRUCT*>(rmRows_[i]);
        for (int32_t k = 0; k < rmCounts_[i]; ++k) explicit_bzero(rows[k].szRMPassword, sizeof rows[k].szRMPassword);
        ZORCacheFree(c, s, &s->ZORCacheControl, 0, 0, rows);
    }
    for (void* rows : collectionRows_) ZORCacheFree(c, s, &s->ZORCacheControl, 0, 0, rows);
    rmRows_.clear();
    rmCounts_.clear();
    collectionRows_.clear();
}

int32_t ObjectRequest::lookUp(int16_t rm, int16_t collection, Placement& out) {
    _ZORCONNECTSTRUCT* c = call_.connection();
    _ZOR_STRUCT_SESSION* s = call_.session();
    _ZORRC_STRUCT* rc = call_.rc();
    int32_t domain = -1;
    short code = rm;
    if (const int32_t r = ZORListResourceMgr(c, s, &domain, &code, language_, rc); r != 0) return r;
    out.rm = static_cast<const _ZORRESOURCEMGR_STRUCT*>(take(true));
    domain = -1;
    code = rm;
    short coll = collection;
    if (const int32_t r = ZORListCollection(c, s, &domain, &code, &coll, rc); r != 0) return r;
    out.collection = static_cast<const _ZORCOLLECTION_STRUCT*>(take(false));
    // A list answers with rows or with a code; a list without either is no answer.
    if (out.rm == nullptr || out.collection == nullptr) return rc->lRC = ZOR_RC_INVALID_PARAMETER;
    return 0;
}

int32_t ObjectRequest::replicas(const _ZORRM_LIST_STRUCT* list, int16_t count, ReplicaForm form, std::string& out) {
    for (int16_t i = 0; i < count; ++i) {
        Placement p;
        if (const int32_t r = lookUp(list[i].sRMCode, list[i].sCollCode, p); r != 0) return r;
        appendReplica(out, form, *p.rm, *p.collection);
    }
    return 0;
}

int32_t ObjectRequest::exchange(const Placement& to, const RequestText& text, Piece body, Piece tail,
                                int32_t replySize, bool traceReceiving) {
    if (const char* bad = text.unsafe()) {
        call_.trace(format("Invalid character in the request value %s", bad).c_str());
        return ZOR_RC_INVALID_PARAMETER;
    }
    const _ZORRESOURCEMGR_STRUCT& rm = *to.rm;
    if (rm.lPort < 1 || rm.lPort > 65535) {
        if (call_.traceOn(ZOR_TRACE_FLOW)) call_.trace(format("Invalid port %d of the resource manager", rm.lPort).c_str());
        return ZOR_RC_RM_CONNECT_FAILED;
    }
    const std::string host(rm.szINetAddr, strnlen(rm.szINetAddr, sizeof rm.szINetAddr));

    const std::string& head = text.text();
    http_.pszHTTPSendDataStream = const_cast<char*>(head.data());
    http_.lHTTPSendDataStreamLength = static_cast<int32_t>(head.size());
    http_.pBody = body.data;
    http_.lBodyLength = body.size;
    http_.pszBodyTail = tail.data;
    http_.lBodyTailLength = tail.size;
    std::printf("The strlen is  %ld\n", static_cast<long>(head.size() + body.size + tail.size));

    if (startup() != 0 || IsoSockInitSockets() != 1) {
        std::printf("\nIsoSockInitSockets() failed.");
        return ZOR_RC_SOCKET_STARTUP_FAILED;
    }
    Socket socket;
    if (IsoSockClientConnect(host.c_str(), static_cast<uint16_t>(rm.lPort), socket, kConnectRetries) != 0)
        return ZOR_RC_RM_CONNECT_FAILED;
    if (call_.traceOn(ZOR_TRACE_FLOW)) call_.trace("Sending object to Resource Manager");
    const Piece pieces[] = {{head.data(), head.size()}, body, tail};
    if (IsoSockSendData(socket, pieces) != 0) return ZOR_RC_RM_SEND_FAILED;

    http_.pszHTTPRecvDataStream = static_cast<char*>(std::malloc(static_cast<size_t>(replySize)));
    if (http_.pszHTTPRecvDataStream == nullptr) return ZOR_RC_NO_MEMORY;
    http_.lHTTPRecvDataStreamLength = replySize;
    if (traceReceiving && call_.traceOn(ZOR_TRACE_FLOW)) call_.trace("Receiving reply from Resource Manager");
    const int16_t received =
        IsoSockRecv(socket, http_.pszHTTPRecvDataStream, static_cast<size_t>(replySize), kReplyWaitMs);
    IsoSockClose(socket);
    return received == 0 ? 0 : ZOR_RC_RM_REPLY_ERROR;
}

int32_t ObjectRequest::codes() { return getRCandReasonCodes(&http_, call_.rc()); }

int32_t ObjectRequest::fail(int32_t code) {
    if (transportCode(code)) return code;
    call_.rc()->lRC = code;
    return call_.exit();
}

int32_t ObjectRequest::finish(int32_t event, const char* itemId, const char* objectName, bool nameThird) {
    _ZOR_STRUCT_SESSION* s = call_.session();
    eventCode = event;
    const char* third = nameThird ? objectName : "";
    const char* fourth = nameThird ? "" : objectName;
    ZORWriteEvent(call_.connection(), s, &eventCode, itemId, s->szUserID, "", third, fourth, "", call_.rc());
    std::free(http_.pszHTTPRecvDataStream);
    http_.pszHTTPRecvDataStream = nullptr;
    release();
    call_.setTimingLabel(" ");
    return call_.finish();
}

}  // namespace zor::rm
