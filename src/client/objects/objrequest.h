// The frame every object request runs: the lookups of its resource managers and collections, the
// exchange with the resource manager, the reply's codes and the common tail (event, release,
// timing and exit). A request supplies its checks, its request text, the tags it reads and its
// record:
//
//   Call call("ZORStoreObject", hConnection, hSession, pRC);      // handle checks, the entry trace
//   if (call.check()) return call.check();
//   ... the request's input entry and argument checks ...
//   rm::ObjectRequest req(call, language);
//   rm::Placement primary;
//   if (req.lookUp(rmCode, collCode, primary) != 0) return call.exit();
//   int32_t code = 0;
//   _ZOROBJTRXSTRUCT* record = req.takeRecord(code);             // before anything is sent
//   if (!record) return req.fail(code);
//   rm::RequestText text(...); ...
//   if (const int32_t r = req.exchange(primary, text, body)) return req.fail(r);
//   if (const int32_t r = req.codes()) return r;                  // the resource manager's code
//   rm::fillRecord(*record, {.action = ..., ...});                // what the arguments give
//   const rm::ReplyTag tags[] = {rm::ReplyTag::ObjectName};
//   if (const int32_t r = req.tags(*record, tags)) return req.fail(r);  // 8604: not counted
//   appendObjectTrx(call.connection());
//   return req.finish(rm::kEventStore, itemId, record->szObjectName);
//
// Nothing the request allocated outlives it: the request text, the reply and the rows of the
// lookups are released when the ObjectRequest goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/rmrequest.h"
#include "objects/transport.h"
#include "runtime/call.h"
#include "zorclient.h"

namespace zor::rm {

// Event codes of the object requests.
constexpr int32_t kEventRetrieve = 531;
constexpr int32_t kEventReplace = 532;
constexpr int32_t kEventChangeSMS = 533;
constexpr int32_t kEventStore = 534;
constexpr int32_t kEventPrefetch = 535;
constexpr int32_t kEventMove = 536;
constexpr int32_t kEventReplicate = 537;
constexpr int32_t kEventQuerySMS = 538;

// A resource manager and one of its collections, as the lookups found them.
struct Placement {
    const _ZORRESOURCEMGR_STRUCT* rm = nullptr;
    const _ZORCOLLECTION_STRUCT* collection = nullptr;
};

// True for the transport codes (8601 to 8604), which are only returned.
constexpr bool transportCode(int32_t code) {
    return code >= ZOR_RC_SOCKET_STARTUP_FAILED && code <= ZOR_RC_RM_REPLY_ERROR;
}

// A label of an input entry, padded with blanks to W characters (checked when compiled).
template <size_t W, size_t N>
consteval const char* padded(const char (&label)[N]) {
    if (N != W + 1) throw "an input label is padded to its width";
    return label;
}

// The text of a fixed-width field, bounded by the field whatever it holds.
inline std::string_view fieldText(const char* text, size_t size) { return {text, strnlen(text, size)}; }
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

// The "HOST:" line of a resource manager.
inline HostLine hostLine(const Placement& p) {
    return {fieldText(p.rm->szINetAddr), static_cast<uint16_t>(p.rm->lPort)};
}

// How the request's file path and name extend the resource manager's access data.
enum class PathForm {
    Extended,  // access data; "/" path "/" name after it when both are given
    Slashed,   // access data and "/"; path, "/" unless it ends with one, and name when both are given
};
// "Given" is neither NULL nor empty.
std::string requestPath(const _ZORRESOURCEMGR_STRUCT& rm, const char* filePath, const char* fileName, PathForm form);

// The fields of an object-transaction record that a request sets from its arguments; the others
// stay as the cleared record has them, or come from the reply (ObjectRequest::tags).
struct RecordValues {
    int16_t action;
    const char* itemId;
    int16_t newVersion;
    const char* objectName = nullptr;  // null: "<obj_objectname>" of the reply
    int16_t collection;
    int16_t prefetchCollection = -1;
    int16_t rm;
    int32_t length = 0;                // "<obj_size>" of the reply, when the request reads it
    const char* changedTS = nullptr;   // null: "<obj_createdate>" of the reply, or nothing
    unsigned char checkin = 0;
};
// Texts are copied bounded by their fields.
void fillRecord(_ZOROBJTRXSTRUCT& record, const RecordValues& values);

// The tags a request reads into its record, in the order it reads them.
enum class ReplyTag : uint8_t {
    ObjectName,  // "<obj_objectname>" into szObjectName (an empty name is none)
    CreateDate,  // "<obj_createdate>" into szChangedTS
    Size,        // "<obj_size>" into lObjLen
};

// The replica array: each replica's two codes readable (probed in one group), then not negative.
// A refusal writes its message, sets lRC 7123 and answers true.
bool replicasRefused(Call& call, const _ZORRM_LIST_STRUCT* replicas, int16_t count);

// One input entry `entry` per replica, with its two codes under the two labels (nothing when the
// count cannot be read).
void traceReplicas(Call& call, const char* entry, const char* rmLabel, const char* collectionLabel,
                   const short* count, const _ZORRM_LIST_STRUCT* replicas);

class ObjectRequest {
public:
    // `language`: the request's language code (three characters), for the resource-manager lookups.
    ObjectRequest(Call& call, const char* language);
    ~ObjectRequest();
    ObjectRequest(const ObjectRequest&) = delete;
    ObjectRequest& operator=(const ObjectRequest&) = delete;

    // Looks up resource manager `rm` (ZORListResourceMgr, domain -1, the request's language) and
    // its collection `collection` (ZORListCollection) into `out`. 0, or the lookup's code: the call
    // then ends with its exit entry.
    int32_t lookUp(int16_t rm, int16_t collection, Placement& out);
    // Looks up only collection `collection` of resource manager `rm` (ZORListCollection). 0 or the
    // lookup's code.
    int32_t lookUpCollection(int16_t rm, int16_t collection, const _ZORCOLLECTION_STRUCT*& out);
    // Looks up each replica's resource manager and collection, in array order, and appends its
    // entry to `list` in `form`. 0 or the lookup's code.
    int32_t replicas(const _ZORRM_LIST_STRUCT* list, int16_t count, ReplicaForm form, std::string& out);

    // The exchange with the resource manager of `to`: the text, then `body` and `tail` as they lie,
    // and `replySize` bytes of reply read back (the flow entries "Sending object to Resource
    // Manager" and, with traceReceiving, "Receiving reply from Resource Manager"). Returns 0, a
    // transport code, 7123 when a value would change the request text, or 7000.
    int32_t exchange(const Placement& to, const RequestText& text, Piece body = {}, Piece tail = {},
                     int32_t replySize = kReplySize, bool traceReceiving = true);
    Call& call() const { return call_; }
    // The exchange's buffers (the reply after exchange() returned 0).
    const _HTTPDATASTRUCT& http() const { return http_; }

    // The reply's return code and reason into the block: 0 when the request goes on; otherwise the
    // code the request returns at once, with no record, no event and no exit entry (the resource
    // manager's code, its reason in the block; ZOR_RC_RM_REPLY_ERROR for a reply without a code).
    int32_t codes();

    // The connection's next object-transaction record, cleared (nextObjectTrx), taken before the
    // request is sent; null with `code` when the list cannot take it (a full list is traced).
    _ZOROBJTRXSTRUCT* takeRecord(int32_t& code);

    // Reads `tags` of the reply, in order, into the record: 0, or ZOR_RC_RM_REPLY_ERROR at the
    // first that is missing (its line on standard output).
    int32_t tags(_ZOROBJTRXSTRUCT& record, std::span<const ReplyTag> tags) const;

    // Ends a request that failed: a transport code is only returned; any other code goes into the
    // block and the exit entry is written.
    int32_t fail(int32_t code);

    // The common tail: the event (the session's user id, "", "", the object name, ""; with
    // nameThird the name as the third event data and "" as the fourth), then the timing entry
    // (with `timingLabel` after the milliseconds) and the exit entry. Returns the event writer's
    // code.
    int32_t finish(int32_t event, const char* itemId, const char* objectName, bool nameThird = false,
                   const char* timingLabel = " ");

private:
    // Takes the row a list call handed back in the block: kept for release, the block cleared.
    const void* take(bool resourceManager);
    void release();

    Call& call_;
    char language_[4] = {};
    std::vector<void*> rmRows_, collectionRows_;  // the lookups' registrations
    std::vector<int32_t> rmCounts_;               // rows of each rmRows_ array
    _HTTPDATASTRUCT http_{};
};

}  // namespace zor::rm
