// ZORReplaceObject: new content for an object a resource manager holds (order "REPLACE"),
// recorded in the connection's object transactions under the caller's name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "objects/objchecks.h"
#include "objects/objfile.h"
#include "objects/objrequest.h"
#include "objects/objtrx.h"
#include "objects/rmreply.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

// Holds the caller's pointers just as they were passed. They may be dereferenced without a probe
// only after checkArguments() has accepted them. The entry point fills the struct by position, and
// many neighbours share a type, so reordering fields here without reordering the initialiser would
// compile and silently swap arguments.
struct ReplaceArgs {
    const char* language;
    const char* putOrPost;
    short* rm;
    const char* lsHost;
    const char* database;
    const char* schema;
    const char* token;
    const char* itemId;
    short* version;
    short* collection;
    const char* objectName;
    const char* contentType;
    const char* fileName;
    const char* filePath;
    int32_t* objectLength;
    const char* object;
    const char* objectFileName;
    const char* objectFilePath;
    short* replicaCount;
    _ZORRM_LIST_STRUCT* replicas;
    unsigned char* checkin;
    size_t textLength = 0;  // of an object in memory, once its check passed
};

// The cast relies on replace() passing its ReplaceArgs as the CheckState context. It gives the
// plain functions used in the check table access to the other arguments, and it is not const
// because badObject() stores a length.
ReplaceArgs& args(const CheckState& st) { return *static_cast<ReplaceArgs*>(st.context()); }

template <size_t N>
consteval const char* l17(const char (&label)[N]) {
    return rm::padded<17>(label);
}

// Runs before any argument is checked, so nothing here may assume a usable pointer. The check-in
// flag is passed on as a value, not an address, and so is probed here; an unreadable one is shown
// as 0.
void traceInput(Call& call, const ReplaceArgs& a) {
    // The security token is not written; the object by its presence only.
    const int16_t checkin = a.checkin != nullptr && CheckPointer(a.checkin, 1) == 0 ? *a.checkin : 0;
    // The two object file arguments may legitimately be null when the object is in memory, so a
    // null is traced as an empty text.
    call.trace("Input", {
        tp::text(l17("pszPutOrPost     "), a.putOrPost, true, 6),
        tp::text(l17("pszLSHostName    "), a.lsHost, true, 129),
        tp::text(l17("pszLibDBName     "), a.database, true, 129),
        tp::text(l17("pszSchema        "), a.schema, true, 129),
        tp::text(l17("pszItemId        "), a.itemId, true, 27),
        tp::numAt(l17("psVersion        "), a.version),
        tp::text(l17("pszObjectName    "), a.objectName, true, 129),
        tp::numAt(l17("psCollCode       "), a.collection),
        tp::text(l17("pszContentType   "), a.contentType, true, 255),
        tp::numAt(l17("plObjLen         "), a.objectLength),
        tp::text(l17("pszFileName      "), a.fileName, true, 129),
        tp::text(l17("pszFilePath      "), a.filePath, true, 257),
        tp::text(l17("pszObjFileName   "), a.objectFileName ? a.objectFileName : "", true, 129),
        tp::text(l17("pszObjFilePath   "), a.objectFilePath ? a.objectFilePath : "", true, 257),
        tp::numAt(l17("psNumRMs         "), a.replicaCount),
        tp::num(l17("CheckIn          "), checkin),
    });
    rm::traceReplicas(call, "Input Replicas", rm::padded<16>("ReplicaRMCode   "), rm::padded<16>("ReplicaCollCode "),
                      a.replicaCount, a.replicas);
}


// The object comes from the file when the caller's text is absent or empty. A text that cannot be
// read counts as given: its own check refuses it.
bool fromFile(const CheckState& st) {
    // The order is null test, probe, then read of the first byte. A null pointer or "" selects the
    // file and "abc" selects memory. Content that begins with a zero byte also selects the file,
    // so such an object can only be sent from a file.
    const char* object = args(st).object;
    return object == nullptr || (CheckPointer(object, 1) == 0 && object[0] == '\0');
}
bool fromMemory(const CheckState& st) { return !fromFile(st); }

// The object in memory: readable, and a text of at most *plObjLen characters (its length is kept).
bool badObject(const CheckState& st, const void* arg) {
    // Reads *plObjLen, so the pointer check for plObjLen has to stand before this one in the
    // table. It also leaves the measured length in textLength, which loadObject() later uses as
    // the object's size.
    ReplaceArgs& a = args(st);
    return rm::objectTextRefused(arg, *a.objectLength, a.textLength);
}

// Every check ends the call at once, without its exit entry.
Refusal checkArguments(CheckState& st, const ReplaceArgs& a) {
    using K = CheckKind;
    // A text that goes into the request: readable, not empty (unless emptyOk), at most `limit`.
    auto text = [](const char* arg, const char* message, int32_t limit, bool emptyOk = false) {
        return rm::requestTextCheck(arg, message, limit, emptyOk);
    };
    auto pointer = [](const void* arg, const char* message) {
        return Check{.kind = K::Pointer, .arg = arg, .message = message};
    };
    rm::CheckList<30> checks;
    // The order of the rows matters: a pointer's own check precedes the row that reads through it,
    // as with psNumRMs before its count and plObjLen before pszObject. The object file name and
    // path are required only when fromFile() holds, and pszObject is tested only otherwise.
    // pszFileName and pszFilePath may be empty, in which case requestPath() uses the access data
    // alone.
    checks << rm::exactPutChecks({a.language, a.putOrPost, a.lsHost, a.database, a.schema, a.token})
           << text(a.token, "Invalid pointer/length to pszSecToken", 256)
           << text(a.itemId, "Invalid pointer/length to pszItemID", 26)
           << text(a.objectName, "Invalid pointer/length to pszObjectName", 128)
           << text(a.contentType, "Invalid pointer/length to pszContentType", 254)
           << text(a.fileName, "Invalid pointer/length to pszFileName", 128, true)
           << text(a.filePath, "Invalid pointer/length to pszFilePath", 256, true)
           << Check{.kind = K::Text, .arg = a.objectFileName, .message = "Invalid pointer/length to ObjFileName",
                    .limit = 128, .emptyOk = false, .applies = fromFile}
           << Check{.kind = K::Text, .arg = a.objectFilePath, .message = "Invalid pointer/length to ObjPathName",
                    .limit = 256, .emptyOk = false, .applies = fromFile}
           << rm::codeChecks(a.collection, "Invalid pointer for psCollCode", "Invalid CollCode", End::AtOnce)
           << pointer(a.version, "Invalid pointer for psVersion")
           << pointer(a.replicaCount, "Invalid pointer for psNumRMs")
           << Check{.kind = K::Count, .arg = a.replicaCount, .message = "Invalid psNumRMs", .width = 2}
           << pointer(a.objectLength, "Invalid pointer for plObjLen")
           << Check{.kind = K::Test, .arg = a.object, .message = "Invalid pointer/length to pszObject",
                    .test = badObject, .applies = fromMemory}
           << rm::codeChecks(a.rm, "Invalid pointer to PriRMCode", "Invalid PriRMCode", End::AtOnce)
           << pointer(a.checkin, "Invalid pointer to Checkin");
    return runChecks(st, checks.rows());
}

// Works in a fixed order: check, look up, load the object, reserve a record, send, read the codes,
// fill the record, count it. Everything that can fail locally on the arguments, the file or the
// transaction list comes before the exchange, because afterwards the resource manager may already
// have replaced the content.
int32_t replace(Call& call, ReplaceArgs& a) {
    const _ZORRC_STRUCT* rc = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    // Traced ahead of the checks so that a refused call still shows what it was given.
    if (call.traceOn(ZOR_TRACE_DATA)) traceInput(call, a);

    // The state is needed beyond the checks: it supplies the language for the lookups and the
    // context for fromFile() below.
    CheckState st(call, &a);
    if (const Refusal r = checkArguments(st, a)) return call.end(r.end);
    // The replicas are read for their lookups: they are checked like every array that is read.
    if (rm::replicasRefused(call, a.replicas, *a.replicaCount)) return rc->lRC;

    // From here on each return path, and an exception too, releases the lookup rows and the reply
    // through this object's destructor. The rows behind primary live only as long as it keeps
    // them.
    rm::ObjectRequest request(call, st.language());
    rm::Placement primary;
    if (request.lookUp(*a.rm, *a.collection, primary) != 0) return call.exit();
    if (call.traceOn(ZOR_TRACE_DATA)) call.trace("Collecting data for replicas");
    std::string replicaList;
    // With a count of 0 no lookup is made and the list stays empty.
    if (request.replicas(a.replicas, *a.replicaCount, rm::ReplicaForm::CommaJoined, replicaList) != 0)
        return call.exit();

    rm::ObjectBytes object;
    // The caller's *plObjLen is overwritten with the real size: if it was 100 and textLength is
    // 40, 40 bytes are sent and it becomes 40. A failure code is returned unchanged because
    // loadObject() has already set the block and written the exit entry where one is due.
    if (const int32_t r = rm::loadObject(request, fromFile(st) ? nullptr : a.object, a.textLength, a.objectFilePath,
                                         a.objectFileName, a.objectLength, object))
        return r;

    // The record is taken before anything is sent: a list that cannot take it stops the request
    // before the resource manager replaces the object.
    int32_t code = 0;
    // The pointer leads into the connection's array, which may move when it grows, so no other
    // record may be requested before this one is counted.
    _ZOROBJTRXSTRUCT* record = request.takeRecord(code);
    if (record == nullptr) return request.fail(code);

    const std::string path = rm::requestPath(*primary.rm, a.filePath, a.fileName, rm::PathForm::Slashed);
    rm::RequestText text("PUT", path, "REPLACE", a.lsHost, a.database, a.schema, a.token);
    text.key("&OBJNAME=", a.objectName)
        .key("&ITEM-ID=", a.itemId)
        .key("&VERSION=", *a.version)
        .key("&COLLECTION=", rm::fieldText(primary.collection->szSmsCollName))
        .key("&RCLIST=", replicaList)
        .key("&TXID=", rm::fieldText(conn->szTranID))
        .key("&USER=", rm::fieldText(call.session()->szUserID));
    const rm::HostLine host = rm::hostLine(primary);
    // The body: the name's line, the object, a line end; its length is announced as it is sent.
    const size_t nameLine = std::strlen("&OBJNAME=") + std::strlen(a.objectName) + rm::kLineEnd.size();
    const int64_t bodyLength = static_cast<int64_t>(nameLine + object.size + rm::kLineEnd.size());
    text.headers({&host, 1}, rm::Charset::Full, /*lfBeforeVersion=*/true)
        .content(bodyLength, a.contentType)
        .bodyLine("&OBJNAME=", a.objectName);

    // The object is handed over by address, and the tail supplies the line end already included in
    // bodyLength.
    if (const int32_t r = request.exchange(primary, text, {object.data, object.size},
                                           {rm::kLineEnd.data(), rm::kLineEnd.size()}))
        return request.fail(r);
    // Only the buffer goes: object.size is still needed for the record, but object.data must not
    // be read after this. For the caller's text nothing is owned, and the reset does nothing.
    object.owned.reset();  // sent: the file's bytes are not needed any more
    // Returned directly and not through fail(): the reply's code and reason are already in the
    // block, and the reserved record stays uncounted.
    if (const int32_t r = request.codes()) return r;

    // Name and length come from the arguments and the sent object, not from the reply. The change
    // timestamp is left out, so its field stays cleared until the CreateDate tag fills it.
    // Designated initialisers have to follow the order of the fields in RecordValues.
    rm::fillRecord(*record, {.action = kObjTrxReplace,
                             .itemId = a.itemId,
                             .newVersion = *a.version,
                             .objectName = a.objectName,
                             .collection = *a.collection,
                             .rm = *a.rm,
                             .length = static_cast<int32_t>(object.size),
                             .checkin = *a.checkin});
    const rm::ReplyTag tags[] = {rm::ReplyTag::CreateDate};
    if (const int32_t r = request.tags(*record, tags)) return request.fail(r);
    // Comes last so that the list never counts a record whose timestamp is missing; on a failed
    // tag the slot is simply reused.
    appendObjectTrx(conn);
    return request.finish(rm::kEventReplace, a.itemId, a.objectName);
}

}  // namespace

extern "C" ZOR_API int32_t ZORReplaceObject(void* hConnection, void* hSession, const char* pszLanguageCode,
                                            const char* pszPutOrPost, short* psPriRMCode, const char* pszLSHostName,
                                            const char* pszLibDBName, const char* pszSchema, const char* pszSecToken,
                                            const char* pszItemId, short* psVersion, short* psCollCode,
                                            const char* pszObjectName, const char* pszContentType,
                                            const char* pszFileName, const char* pszFilePath, int32_t* plObjLen,
                                            const char* pszObject, const char* pszObjFileName,
                                            const char* pszObjFilePath, short* psNumRMs,
                                            _ZORRM_LIST_STRUCT* pReplicaRMList, unsigned char* pbCheckin,
                                            _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call("ZORReplaceObject", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        // Positional: the sequence must be the one declared in ReplaceArgs.
        ReplaceArgs a{pszLanguageCode, pszPutOrPost,  psPriRMCode,    pszLSHostName,  pszLibDBName,
                      pszSchema,       pszSecToken,   pszItemId,      psVersion,      psCollCode,
                      pszObjectName,   pszContentType, pszFileName,   pszFilePath,    plObjLen,
                      pszObject,       pszObjFileName, pszObjFilePath, psNumRMs,      pReplicaRMList,
                      pbCheckin};
        // Strings and vectors report exhausted memory by throwing, unlike the malloc calls, whose
        // failures come back as codes. Catching it here, while call still exists, lets the exit
        // entry be written; by then unwinding has already released the request's rows and buffers.
        try {
            return replace(call, a);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            return call.exit();
        }
    });
}
