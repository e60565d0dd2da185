// ZORRetrieveObject: the content of an object, or a range of it, from a resource manager (order
// "RETRIEVE"), copied into the caller's buffer. A request of one line; no record is appended.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "objects/objchecks.h"
#include "objects/objrequest.h"
#include "objects/rmreply.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

// Fetches an object's content over HTTP from the resource manager that holds it and copies it into
// memory the caller supplies. The entry point packs its arguments into one struct of unowned
// pointers, which the tracing, the checks and the request all read. Control runs in a fixed order:
// trace, check, look up the placement, build the request text, exchange it, test the returned
// codes, then locate and copy the content. The later steps dereference the caller's pointers
// directly, so they rely on the checks having passed. Each stage that fails returns at once,
// before the caller's buffer or length is written.
struct RetrieveArgs {
    const char* language;
    // Checked and traced like the other arguments, but the request verb is fixed as GET whatever
    // it says.
    const char* putOrPost;
    short* rm;
    const char* lsHost;
    const char* database;
    const char* schema;
    const char* token;
    const char* itemId;
    short* version;
    short* collection;
    int32_t* contentStart;
    // Zero stands for "no end given": the range then uses the content length in its place.
    int32_t* contentEnd;
    int32_t* contentLength;
    const char* objectName;
    char* object;
    // Works in both directions: the buffer's capacity on entry, the number of bytes copied on
    // success.
    int32_t* objectLength;
    const char* updateTS;
    short* thirdParty;
    rm::ThirdParty third;
    const char* fileName;
    const char* filePath;
};

// The context is an untyped pointer, so the cast holds only for a CheckState built over a
// RetrieveArgs, as retrieve() does. Check callbacks receive no other route to the arguments.
const RetrieveArgs& args(const CheckState& st) { return *static_cast<const RetrieveArgs*>(st.context()); }

// Taking the label as an array reference lets N be deduced, and consteval makes the padding happen
// while compiling, so a trace costs nothing for it at run time.
template <size_t N>
consteval const char* l17(const char (&label)[N]) {
    return rm::padded<17>(label);
}

// Runs before checkArguments, so numbers are passed on as pointers and not dereferenced here.
// Where this file sets a text's limit, the trace width is one more than it: 27 for the 26
// characters of an item id, 257 for the 256 of a file path.
void traceInput(Call& call, const RetrieveArgs& a) {
    // The security token and the third-party password are not written, nor the caller's buffer.
    call.trace("Input", {
        tp::text(l17("pszPutOrPost     "), a.putOrPost, true, 6),
        tp::text(l17("pszLSHostName    "), a.lsHost, true, 129),
        tp::text(l17("pszLibDBName     "), a.database, true, 129),
        tp::text(l17("pszSchema        "), a.schema, true, 129),
        tp::text(l17("pszItemId        "), a.itemId, true, 27),
        tp::numAt(l17("psVersion        "), a.version),
        tp::numAt(l17("psCollCode       "), a.collection),
        tp::numAt(l17("plContentStart   "), a.contentStart),
        tp::numAt(l17("plContentEnd     "), a.contentEnd),
        tp::numAt(l17("plContentLength  "), a.contentLength),
        tp::text(l17("pszObjectName    "), a.objectName, true, 129),
        tp::numAt(l17("plObjLen         "), a.objectLength),
        tp::text(l17("pszUpdateTS      "), a.updateTS, true, 27),
        tp::numAt("ps3rdPartyRetrieve ", a.thirdParty),  // longer than the labels' width
        tp::numAt(l17("psSyncAsync      "), a.third.syncAsync),
        tp::text(l17("psz3rdHostName   "), a.third.host, true, 129),
        tp::text(l17("psz3rdUserId     "), a.third.user, true, 33),
        tp::text(l17("psz3rdProtocol   "), a.third.protocol, true, 33),
        tp::numAt(l17("ps3rdPort        "), a.third.port),
        tp::numAt(l17("pl3rdBitRate     "), a.third.bitRate),
        tp::numAt(l17("psAccessMode     "), a.third.accessMode),
        tp::numAt(l17("plDuration       "), a.third.duration),
        tp::text(l17("pszFileName      "), a.fileName, true, 129),
        tp::text(l17("pszFilePath      "), a.filePath, true, 257),
    });
}

// Dereferences the flag without a test of its own, so its pointer and range rows must stay ahead
// of the third-party rows that take this function as their condition.
bool thirdParty(const CheckState& st) { return *args(st).thirdParty != 0; }

// The caller's buffer holds *plObjLen bytes, and must take all the content asked for.
bool badCapacity(const CheckState& st, const void*) {
    const RetrieveArgs& a = args(st);
    // Equality passes: a capacity of 5000 takes 5000 bytes of content, while 4096 is refused. Zero
    // capacity is accepted only when zero bytes are asked for.
    return *a.objectLength < 0 || *a.objectLength < *a.contentLength;
}

// The reply buffer holds the content asked for and 10000 bytes more: its size is a long.
constexpr int32_t kMostContent = std::numeric_limits<int32_t>::max() - rm::kReplySize;

// Row order matters. The pointer row for a number comes before any row that reads its value, and
// the content length is checked before badCapacity compares the capacity with it. Keep new rows in
// that order.
Refusal checkArguments(CheckState& st, const RetrieveArgs& a) {
    using K = CheckKind;
    // A text that goes into the request: readable, not empty (unless emptyOk), at most `limit`.
    auto text = [](const char* arg, const char* message, int32_t limit, bool emptyOk = false) {
        return rm::requestTextCheck(arg, message, limit, emptyOk);
    };
    // Tests the pointer alone and leaves the row's end at its default, unlike the third-party
    // flag's rows, which set End::Exit. A bound on the value needs a separate Range or Test row.
    auto pointer = [](const void* arg, const char* message) {
        return Check{.kind = K::Pointer, .arg = arg, .message = message};
    };
    rm::CheckList<40> checks;
    checks << rm::exactPutChecks({a.language, a.putOrPost, a.lsHost, a.database, a.schema, a.token})
           << text(a.itemId, "Invalid pointer/length to pszItemID", 26)
           << text(a.fileName, "Invalid pointer/length to pszFileName", 128, true)
           << text(a.filePath, "Invalid pointer/length to pszFilePath", 256, true)
           << text(a.token, "Invalid pointer/length to pszSecToken", 256)
           << text(a.updateTS, "Invalid pointer/length to UpdateTS", 26)
           << text(a.objectName, "Invalid pointer/length to pszObjectName", 128)
           << rm::codeChecks(a.collection, "Invalid pointer for psCollCode", "Invalid CollCode", End::AtOnce)
           << pointer(a.version, "Invalid pointer for psVersion")
           << pointer(a.contentStart, "Invalid pointer for plContentStart")
           << pointer(a.contentEnd, "Invalid pointer for plContentEnd")
           << pointer(a.contentLength, "Invalid pointer for plContentLength")
           << Check{.kind = K::Range, .arg = a.contentLength, .message = "Invalid value for plContentLength",
                    .min = 0, .limit = kMostContent}
           << pointer(a.objectLength, "Invalid pointer for plObjLen")
           << Check{.kind = K::Test, .arg = a.objectLength, .message = "Invalid value for plObjLen",
                    .test = badCapacity}
           // Every byte of the buffer that the content may fill can be read (none when it holds none).
           << Check{.kind = K::Records, .arg = a.object, .message = "Invalid pointer for pszObject", .count = a.objectLength,
                    .recordSize = 1}
           << rm::codeChecks(a.rm, "Invalid pointer to PriRMCode", "Invalid PriRMCode", End::AtOnce)
           << Check{.kind = K::Pointer, .arg = a.thirdParty, .message = "Invalid pointer to 3rdPartyRetrieve",
                    .end = End::Exit}
           << Check{.kind = K::Range, .arg = a.thirdParty, .message = "Invalid 3rdPartyRetrieve", .end = End::Exit,
                    .min = 0, .limit = 1, .width = 2}
           << rm::thirdPartyChecks(a.third, thirdParty);
    return runChecks(st, checks.rows());
}

int32_t retrieve(Call& call, RetrieveArgs& a) {
    if (call.traceOn(ZOR_TRACE_DATA)) traceInput(call, a);
    // Carries the address of the arguments as its context, which is what args() casts back; the
    // struct must outlive it.
    CheckState st(call, &a);
    if (const Refusal r = checkArguments(st, a)) return call.end(r.end);

    rm::ObjectRequest request(call, st.language());
    rm::Placement primary;
    // A result of zero is what makes primary usable: its resource manager and collection are both
    // dereferenced below. Any other result leaves before anything is sent.
    if (request.lookUp(*a.rm, *a.collection, primary) != 0) return call.exit();

    // Read once, so that the range, the length key, the reply size and the scan limit all work
    // from the same number.
    const int32_t length = *a.contentLength;
    const std::string path = rm::requestPath(*primary.rm, a.filePath, a.fileName, rm::PathForm::Slashed);
    // Builds "start/end". A start of 100 and an end of 199 give "100/199"; a start of 0, an end of
    // 0 and a length of 500 give "0/500".
    std::string range = std::to_string(*a.contentStart);
    range += '/';
    range += std::to_string(*a.contentEnd != 0 ? *a.contentEnd : length);
    // The caller's "PUT" is not sent: a retrieval reads.
    rm::RequestText text("GET", path, "RETRIEVE", a.lsHost, a.database, a.schema, a.token);
    text.key("&OBJNAME=", a.objectName)
        .key("&ITEM-ID=", a.itemId)
        .key("&VERSION=", *a.version)
        .key("&COLLECTION=", rm::fieldText(primary.collection->szSmsCollName))
        .key("&UPDATE-DATE=", a.updateTS)
        .key("&CONTENT-RANGE=", range)
        .key("&CONTENT-LENGTH=", length)
        .endLine();

    // The reply may be larger than the content, hence the added allowance: 500 bytes of content
    // make room for 10500. The upper limit in the checks keeps this 32-bit sum from overflowing,
    // since the largest accepted length brings it exactly to the maximum.
    if (const int32_t r = request.exchange(primary, text, {}, {}, length + rm::kReplySize, /*traceReceiving=*/false))
        return request.fail(r);
    // A completed exchange can still bring back a failure, so the codes are tested before the
    // reply is searched for content.
    if (const int32_t r = request.codes()) return r;

    // The content goes to the caller's buffer, never anywhere else; the checks made sure it fits.
    const _HTTPDATASTRUCT& http = request.http();
    rm::ReplyContent content;
    // Yields an offset and a length within the receive stream, not a copy, so the stream must stay
    // in place until the memcpy is done. The requested length goes in as the limit.
    if (!rm::scanContent(http.pszHTTPRecvDataStream, static_cast<size_t>(http.lHTTPRecvDataStreamLength),
                         static_cast<size_t>(length), content))
        return request.fail(ZOR_RC_RM_REPLY_ERROR);
    // The guard matters for empty content: the caller's buffer may then be null, and memcpy must
    // not be given a null pointer even for zero bytes.
    if (content.length > 0) std::memcpy(a.object, http.pszHTTPRecvDataStream + content.offset, content.length);
    *a.objectLength = static_cast<int32_t>(content.length);
    return request.finish(rm::kEventRetrieve, a.itemId, a.objectName, /*nameThird=*/true, /*timingLabel=*/"");
}

}  // namespace

extern "C" ZOR_API int32_t ZORRetrieveObject(
    void* hConnection, void* hSession, const char* pszLanguageCode, const char* pszPutOrPost, short* psPriRMCode,
    const char* pszLSHostName, const char* pszLibDBName, const char* pszSchema, const char* pszSecToken,
    const char* pszItemId, short* psVersion, short* psCollCode, int32_t* plContentStart, int32_t* plContentEnd,
    int32_t* plContentLength, const char* pszObjectName, char* pszObject, int32_t* plObjLen, const char* pszUpdateTS,
    short* ps3rdPartyRetrieve, short* psSyncAsync, const char* psz3rdHostName, const char* psz3rdUserId,
    const char* psz3rdPW, const char* psz3rdProtocol, short* ps3rdPort, int32_t* pl3rdBitRate, short* psAccessMode,
    int32_t* plDuration, const char* pszFileName, const char* pszFilePath, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call("ZORRetrieveObject", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // Filled by position, so this list must follow the field order of RetrieveArgs, with the
        // inner braces filling the third-party member. Neighbours often share a type, such as the
        // content start, end and length, so a swapped pair would still compile.
        RetrieveArgs a{pszLanguageCode, pszPutOrPost,   psPriRMCode,    pszLSHostName, pszLibDBName,
                       pszSchema,       pszSecToken,    pszItemId,      psVersion,     psCollCode,
                       plContentStart,  plContentEnd,   plContentLength, pszObjectName, pszObject,
                       plObjLen,        pszUpdateTS,    ps3rdPartyRetrieve,
                       {psSyncAsync, psz3rdHostName, psz3rdUserId, psz3rdPW, psz3rdProtocol, ps3rdPort, pl3rdBitRate,
                        psAccessMode, plDuration},
                       pszFileName,     pszFilePath};
        try {
            return retrieve(call, a);
        } catch (const std::bad_alloc&) {
            // Caught inside the lambda while the call object still exists, so the code can be set
            // first and the call then left through its own exit.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            return call.exit();
        }
    });
}
