/*
 * Carries an object request through its shared steps: resource-manager and collection lookups, one
 * exchange over a socket, reading the reply into a transaction record, and the closing event and
 * release. Lookup rows arrive through the call's return block and are moved into lists the request
 * owns, so a Placement's pointers hold only until those lists are released. The reply buffer lives
 * in the request too, and the code and tag readers work on it after the exchange. Both are
 * released by the normal ending or, on an early return, by the destructor. Transport codes are
 * handed back without touching the block, while other failures are written to it and end with the
 * exit entry.
 */
#include "objects/objrequest.h"

#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects/objtrx.h"
#include "objects/rmreply.h"

namespace zor::rm {

namespace {

// The event code the block's pParam1 points at after the event writer: storage of the thread that
// outlives the request, set anew by every request.
thread_local int32_t eventCode = 0;

// Copies a text into a field, bounded by the field (which stays zero-terminated).
template <size_t N>
void copyField(char (&field)[N], const char* text) {
    // At most N - 1 bytes are copied and no terminator is written, so the field must have been
    // zeroed beforehand. A null text leaves the field as it is.
    if (text != nullptr) std::memcpy(field, text, strnlen(text, N - 1));
}

}  // namespace

// With access data "/icm", path "a/" and name "b", Slashed gives "/icm/a/b" and Extended gives
// "/icm/a//b", because only Slashed looks for a slash already there. Without a path and name the
// results are "/icm/" and "/icm".
std::string requestPath(const _ZORRESOURCEMGR_STRUCT& rm, const char* filePath, const char* fileName,
                        PathForm form) {
    std::string path(fieldText(rm.szRMAccessData));
    if (form == PathForm::Slashed) path += '/';
    // A path without a name, or a name without a path, counts as neither being given, so half a
    // location is never sent.
    const bool given = filePath != nullptr && fileName != nullptr && filePath[0] != '\0' && fileName[0] != '\0';
    if (!given) return path;
    if (form == PathForm::Extended) path += '/';
    path += filePath;
    if (form == PathForm::Extended || path.back() != '/') path += '/';
    path += fileName;
    return path;
}

// The record must come cleared from takeRecord(), since null texts are skipped rather than
// blanked. Call this before tags(): lObjLen is written here even when it is only the default 0,
// and would overwrite a size read from the reply.
void fillRecord(_ZOROBJTRXSTRUCT& r, const RecordValues& v) {
    r.sAction = v.action;
    copyField(r.szItemID, v.itemId);
    r.sBaseVersionID = 0;
    r.sNewVersionID = v.newVersion;
    copyField(r.szObjectName, v.objectName);
    r.sCollCode = v.collection;
    r.sPrefetchCollCode = v.prefetchCollection;
    r.sRMCode = v.rm;
    r.lObjLen = v.length;
    copyField(r.szChangedTS, v.changedTS);
    r.bCheckin = v.checkin;
}

// Both codes of each replica are numbered in one sequence: field 2i is the RMCode of replica i and
// 2i + 1 its CollCode. If field 3 is the first unreadable one, replica 1 is refused for its
// CollCode.
bool replicasRefused(Call& call, const _ZORRM_LIST_STRUCT* replicas, int16_t count) {
    // A zero or negative count leaves nothing to probe, so even a null array is accepted then.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(replicas);
    auto field = [base](size_t i) -> const void* {
        const size_t offset =
            i % 2 == 0 ? offsetof(_ZORRM_LIST_STRUCT, sRMCode) : offsetof(_ZORRM_LIST_STRUCT, sCollCode);
        // A null array yields null for every field instead of a small offset that would look like
        // an address.
        return base == 0 ? nullptr
                         : reinterpret_cast<const void*>(base + i / 2 * sizeof(_ZORRM_LIST_STRUCT) + offset);
    };
    const size_t bad = firstUnreadable(2 * n, field);
    // The order of the tests matters: the loop returns at the replica holding the unreadable field
    // before reading its codes. A negative code in an earlier replica is therefore reported first.
    for (size_t i = 0; i < n; ++i) {
        const char* message = nullptr;
        if (bad == 2 * i) message = "Invalid pointer to RMCode";
        else if (bad == 2 * i + 1) message = "Invalid pointer to CollCode";
        else if (replicas[i].sRMCode < 0) message = "Invalid RMCode";
        else if (replicas[i].sCollCode < 0) message = "Invalid CollCode";
        if (message == nullptr) continue;
        call.trace(message);
        call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
        return true;
    }
    return false;
}

// Usable before the arguments are checked: the count is probed here, and a negative one writes no
// entries.
void traceReplicas(Call& call, const char* entry, const char* rmLabel, const char* collectionLabel,
                   const short* count, const _ZORRM_LIST_STRUCT* replicas) {
    if (count == nullptr || CheckPointer(count, sizeof *count) != 0) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(replicas);
    for (int16_t i = 0; i < *count; ++i) {
        // The trace writer probes what it reads: an unreadable replica is noted, never read.
        const uintptr_t at = base + static_cast<size_t>(i) * sizeof(_ZORRM_LIST_STRUCT);
        const auto* rm = reinterpret_cast<const int16_t*>(base == 0 ? 0 : at + offsetof(_ZORRM_LIST_STRUCT, sRMCode));
        const auto* coll =
            reinterpret_cast<const int16_t*>(base == 0 ? 0 : at + offsetof(_ZORRM_LIST_STRUCT, sCollCode));
        call.trace(entry, {tp::numAt(rmLabel, rm), tp::numAt(collectionLabel, coll)});
    }
}

// At most three characters are copied into four zeroed bytes, so language_ stays terminated.
ObjectRequest::ObjectRequest(Call& call, const char* language) : call_(call) {
    std::memcpy(language_, language, strnlen(language, 3));
}

ObjectRequest::~ObjectRequest() {
    std::free(http_.pszHTTPRecvDataStream);
    release();
}

// Moves the rows out of the block into the request's lists, which then own them. The block's
// pointer and count are cleared so that the rows have one owner.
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
    // An empty array is still registered for release, but the caller sees null and treats it as no
    // answer.
    return count > 0 ? rows : nullptr;
}

void ObjectRequest::release() {
    _ZORCONNECTSTRUCT* c = call_.connection();
    _ZOR_STRUCT_SESSION* s = call_.session();
    for (size_t i = 0; i < rmRows_.size(); ++i) {
        auto* rows = static_cast<_ZORRESOURCEMGR_STRUCT*>(rmRows_[i]);
        // The wipe has to come before the rows are freed. explicit_bzero is used because a plain
        // memset just before a release may be optimised away.
        for (int32_t k = 0; k < rmCounts_[i]; ++k) explicit_bzero(rows[k].szRMPassword, sizeof rows[k].szRMPassword);
        ZORCacheFree(c, s, &s->ZORCacheControl, 0, 0, rows);
    }
    for (void* rows : collectionRows_) ZORCacheFree(c, s, &s->ZORCacheControl, 0, 0, rows);
    // Emptying the lists lets the destructor run release() again after finish() without freeing
    // anything twice.
    rmRows_.clear();
    rmCounts_.clear();
    collectionRows_.clear();
}

int32_t ObjectRequest::lookUp(int16_t rm, int16_t collection, Placement& out) {
    _ZORRC_STRUCT* rc = call_.rc();
    int32_t domain = -1;
    short code = rm;
    if (const int32_t r = ZORListResourceMgr(call_.connection(), call_.session(), &domain, &code, language_, rc); r != 0)
        return r;
    out.rm = static_cast<const _ZORRESOURCEMGR_STRUCT*>(take(true));
    // The collection is looked up before the missing resource-manager row is tested, so a code
    // from the collection lookup takes precedence.
    if (const int32_t r = lookUpCollection(rm, collection, out.collection); r != 0) return r;
    // A list answers with rows or with a code; a list without either is no answer.
    if (out.rm == nullptr) return rc->lRC = ZOR_RC_INVALID_PARAMETER;
    return 0;
}

int32_t ObjectRequest::lookUpCollection(int16_t rm, int16_t collection, const _ZORCOLLECTION_STRUCT*& out) {
    _ZORRC_STRUCT* rc = call_.rc();
    int32_t domain = -1;
    short code = rm;
    short coll = collection;
    if (const int32_t r = ZORListCollection(call_.connection(), call_.session(), &domain, &code, &coll, rc); r != 0)
        return r;
    out = static_cast<const _ZORCOLLECTION_STRUCT*>(take(false));
    if (out == nullptr) return rc->lRC = ZOR_RC_INVALID_PARAMETER;
    return 0;
}

// Stops at the first lookup that fails, when out may already hold earlier entries; use it only
// after a 0. Repeated replicas are looked up and appended again.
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
    // Checked before the port is narrowed to 16 bits for the connect, where 65537 would turn into
    // port 1.
    if (rm.lPort < 1 || rm.lPort > 65535) {
        if (call_.traceOn(ZOR_TRACE_FLOW)) call_.trace(format("Invalid port %d of the resource manager", rm.lPort).c_str());
        return ZOR_RC_RM_CONNECT_FAILED;
    }
    // The copy is bounded by the field and adds a terminator, so an address that fills the whole
    // field still works as a C string.
    const std::string host(rm.szINetAddr, strnlen(rm.szINetAddr, sizeof rm.szINetAddr));

    const std::string& head = text.text();
    // These send pointers are borrowed: the text, body and tail must stay alive until the exchange
    // returns. The request frees only the receive buffer.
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
    // The pieces go out in this order without being joined, which avoids copying a large object.
    const Piece pieces[] = {{head.data(), head.size()}, body, tail};
    if (IsoSockSendData(socket, pieces) != 0) return ZOR_RC_RM_SEND_FAILED;

    http_.pszHTTPRecvDataStream = static_cast<char*>(std::malloc(static_cast<size_t>(replySize)));
    if (http_.pszHTTPRecvDataStream == nullptr) return ZOR_RC_NO_MEMORY;
    http_.lHTTPRecvDataStreamLength = replySize;
    if (traceReceiving && call_.traceOn(ZOR_TRACE_FLOW)) call_.trace("Receiving reply from Resource Manager");
    // Despite its name, this is a status and not a byte count: 0 is success and anything else
    // becomes ZOR_RC_RM_REPLY_ERROR.
    const int16_t received =
        IsoSockRecv(socket, http_.pszHTTPRecvDataStream, static_cast<size_t>(replySize), kReplyWaitMs);
    IsoSockClose(socket);
    return received == 0 ? 0 : ZOR_RC_RM_REPLY_ERROR;
}

int32_t ObjectRequest::codes() { return getRCandReasonCodes(&http_, call_.rc()); }

// Taking a record does not count it. If the request fails before appendObjectTrx, the same slot is
// cleared and handed out again next time.
_ZOROBJTRXSTRUCT* ObjectRequest::takeRecord(int32_t& code) {
    _ZOROBJTRXSTRUCT* record = nextObjectTrx(call_.connection(), code);
    if (record == nullptr && code == ZOR_RC_INVALID_PARAMETER) call_.trace("Object transaction list is full");
    return record;
}

// Earlier tags may already be in the record when a later one is missing, which does no harm as
// long as the caller then leaves the record uncounted.
int32_t ObjectRequest::tags(_ZOROBJTRXSTRUCT& record, std::span<const ReplyTag> tags) const {
    for (const ReplyTag tag : tags) {
        bool found = false;
        switch (tag) {
            // There is no object to record without a name.
            case ReplyTag::ObjectName: found = getObjName(&http_, &record) == 0 && record.szObjectName[0] != '\0'; break;
            case ReplyTag::CreateDate: found = getObjCreateTS(&http_, &record) == 0; break;
            case ReplyTag::Size: found = getObjSize(&http_, &record) == 0; break;
        }
        if (!found) return ZOR_RC_RM_REPLY_ERROR;
    }
    return 0;
}

int32_t ObjectRequest::fail(int32_t code) {
    if (transportCode(code)) return code;
    call_.rc()->lRC = code;
    return call_.exit();
}

int32_t ObjectRequest::finish(int32_t event, const char* itemId, const char* objectName, bool nameThird,
                              const char* timingLabel) {
    _ZOR_STRUCT_SESSION* s = call_.session();
    eventCode = event;
    const char* third = nameThird ? objectName : "";
    const char* fourth = nameThird ? "" : objectName;
    ZORWriteEvent(call_.connection(), s, &eventCode, itemId, s->szUserID, "", third, fourth, "", call_.rc());
    std::free(http_.pszHTTPRecvDataStream);
    // Set to null because the destructor frees this pointer as well.
    http_.pszHTTPRecvDataStream = nullptr;
    release();
    call_.setTimingLabel(timingLabel);
    return call_.finish();
}

}  // namespace zor::rm
