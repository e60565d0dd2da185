// ZORStoreObject: a new object sent to a resource manager (order "STORE"), recorded in the
// connection's object transactions under the name the resource manager gave it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <strings.h>

#include "objects/objchecks.h"
#include "objects/objfile.h"
#include "objects/objrequest.h"
#include "objects/objtrx.h"
#include "objects/rmreply.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

// The caller's arguments as raw pointers, unchecked when the struct is filled. ZORStoreObject
// fills it by position, so the order of the fields must stay that of its initializer: many
// neighbours share a type, and a swap would still compile.
struct StoreArgs {
    const char* language;
    const char* putOrPost;
    const char* lsHost;
    const char* database;
    const char* schema;
    const char* token;
    const char* itemId;
    short* version;
    const char* contentType;
    const char* createTS;
    int32_t* retention;
    const char* fileName;
    const char* filePath;
    int32_t* objectLength;
    const char* object;
    const char* objectFileName;
    const char* objectFilePath;
    short* collection;
    short* rm;
    short* replicaCount;
    _ZORRM_LIST_STRUCT* replicas;
    unsigned char* checkin;
    short* thirdParty;
    short* syncAsync;
    const char* thirdHost;
    const char* thirdUser;
    const char* thirdPassword;
    const char* thirdProtocol;
    short* thirdPort;
    int32_t* bitRate;
    short* accessMode;
    int32_t* duration;
    const char* assetGroup;
    const char* fileList;
    // Left out of the initializer, so it starts at 0. badObject sets it, and it stays 0 when the
    // object comes from a file.
    size_t textLength = 0;  // of an object in memory, once its check passed
};

// The cast relies on store() having given the check state a StoreArgs as its context; the check
// functions of this request reach the other arguments this way.
const StoreArgs& args(const CheckState& st) { return *static_cast<const StoreArgs*>(st.context()); }

// Runs before the arguments are checked, so a pointer may still be null or bad here. The checkin
// byte is the one number read in this function itself, and only after CheckPointer accepts its
// address; otherwise 0 is traced.
void traceInput(Call& call, const StoreArgs& a) {
    // The security token and the third-party password are not written; the object by its presence.
    const int16_t checkin = a.checkin != nullptr && CheckPointer(a.checkin, 1) == 0 ? *a.checkin : 0;
    // Passes on the address and the width in bytes, not the value, so that no unchecked number is
    // dereferenced here.
    auto number = [](const char* label, const void* p, int32_t width) {
        return tp::raw(label, p, kTraceNumber, width, 1);
    };
    // The widths are one above the limits of the checks, such as 27 against 26 for the ItemId.
    // Names and lists that may be absent are traced as empty text when null.
    call.trace("Input", {
        tp::text(rm::padded<16>("LanguageCode    "), a.language, true, 5),
        tp::text(rm::padded<16>("HTTPPutOrPost   "), a.putOrPost, true, 6),
        tp::text(rm::padded<16>("LSHostName      "), a.lsHost, true, 129),
        tp::text(rm::padded<16>("LibDBName       "), a.database, true, 129),
        tp::text(rm::padded<16>("SchemaName      "), a.schema, true, 129),
        tp::text(rm::padded<16>("ItemId          "), a.itemId, true, 27),
        number(rm::padded<16>("VersionID       "), a.version, 2),
        tp::text(rm::padded<16>("ContentType     "), a.contentType, true, 255),
        tp::text(rm::padded<16>("CreateTS        "), a.createTS, true, 27),
        number(rm::padded<16>("Retention       "), a.retention, 4),
        tp::text(rm::padded<16>("FileName        "), a.fileName ? a.fileName : "", true, 129),
        tp::text(rm::padded<16>("FilePath        "), a.filePath ? a.filePath : "", true, 257),
        number(rm::padded<16>("ObjectLen       "), a.objectLength, 4),
        tp::text(rm::padded<16>("Object          "), a.object ? "in memory" : ""),
        tp::text(rm::padded<16>("ObjFileName     "), a.objectFileName ? a.objectFileName : "", true, 129),
        tp::text(rm::padded<16>("ObjFilePath     "), a.objectFilePath ? a.objectFilePath : "", true, 257),
        number(rm::padded<16>("PriCollCode     "), a.collection, 2),
        number(rm::padded<16>("PriRMCode       "), a.rm, 2),
        number(rm::padded<16>("NumReplicaRMs   "), a.replicaCount, 2),
        tp::num(rm::padded<16>("CheckIn         "), checkin),
        number(rm::padded<16>("3rdPartyStore   "), a.thirdParty, 2),
        number(rm::padded<16>("SynchAsynch     "), a.syncAsync, 2),
        tp::text(rm::padded<16>("3rdHostName     "), a.thirdHost, true, 129),
        tp::text(rm::padded<16>("3rdUserId       "), a.thirdUser, true, 33),
        tp::text(rm::padded<16>("3rdProtocol     "), a.thirdProtocol, true, 33),
        number(rm::padded<16>("3rdPort         "), a.thirdPort, 2),
        number(rm::padded<16>("3rdBitRate      "), a.bitRate, 4),
        number(rm::padded<16>("AccessMode      "), a.accessMode, 2),
        number(rm::padded<16>("Duration        "), a.duration, 4),
        tp::text(rm::padded<16>("AssetGroup      "), a.assetGroup ? a.assetGroup : "", true, 6),
        tp::text(rm::padded<16>("FileList        "), a.fileList ? a.fileList : "", true, 1001),
    });
    rm::traceReplicas(call, "Input", rm::padded<13>("RMCode       "), rm::padded<13>("CollCode     "), a.replicaCount,
                      a.replicas);
}

// True refuses the argument. Case does not matter: "put" compares equal and passes, "POST" is
// refused.
bool notPut(const CheckState&, const void* arg) { return strcasecmp(static_cast<const char*>(arg), "PUT") != 0; }
// The object comes either from memory or from a file. This test and the next are opposites, so
// exactly one of the two groups of checks applies to a call.
bool objectGiven(const CheckState& st) { return args(st).object != nullptr; }
bool objectAbsent(const CheckState& st) { return args(st).object == nullptr; }
// Reads through the pointer, so it may only guard rows that come after the pointer check of the
// same argument.
bool thirdParty(const CheckState& st) { return *args(st).thirdParty != 0; }

// The object in memory: readable, and a text of at most *plObjLen characters (its length is kept).
bool badObject(const CheckState& st, const void* arg) {
    // Casts the context itself instead of using args(), because the length found is written back
    // into the arguments. It also reads *plObjLen, whose pointer must have been checked by then.
    auto& a = *static_cast<StoreArgs*>(st.context());
    return rm::objectTextRefused(arg, *a.objectLength, a.textLength);
}

// The checks up to the replica array, in the order they run.
Refusal checkArguments(CheckState& st, const StoreArgs& a) {
    using K = CheckKind;
    // A row that checks the pointer alone; a value behind it needs a row of its own.
    auto pointer = [](const void* arg, const char* message) {
        return Check{.kind = K::Pointer, .arg = arg, .message = message, .end = End::Exit};
    };
    rm::CheckList<30> checks;
    // The order matters where one row relies on another: the pointer to ObjectLen comes before the
    // Object row, which reads the length, and the pointer to the replica count before the check of
    // the count. The list stops there because the replica array can only be checked once its count
    // is known to be good.
    checks << rm::leadingChecks({a.language, a.putOrPost, a.lsHost, a.database, a.schema, a.token}, notPut)
           << rm::requestTextCheck(a.itemId, "Invalid pointer/length to ItemID", 26)
           << pointer(a.version, "Invalid pointer to VersionID")
           << rm::requestTextCheck(a.contentType, "Invalid pointer/length to ContentType", 254)
           << rm::requestTextCheck(a.createTS, "Invalid pointer/length to CreateTS", 26)
           << pointer(a.retention, "Invalid pointer to Retention")
           << rm::requestTextCheck(a.fileName, "Invalid pointer/length to FileName", 128, true, true)
           << rm::requestTextCheck(a.filePath, "Invalid pointer/length to FilePath", 256, true, true)
           << pointer(a.objectLength, "Invalid pointer to ObjectLen")
           << Check{.kind = K::Test, .arg = a.object, .message = "Invalid pointer/length to Object", .test = badObject,
                    .applies = objectGiven}
           << Check{.kind = K::Text, .arg = a.objectFileName, .message = "Invalid pointer/length to ObjFileName",
                    .limit = 128, .applies = objectAbsent}
           << Check{.kind = K::Text, .arg = a.objectFilePath, .message = "Invalid pointer/length to ObjPathName",
                    .limit = 256, .applies = objectAbsent}
           << rm::codeChecks(a.collection, "Invalid pointer to PriCollCode", "Invalid PriCollCode", End::Exit)
           << rm::codeChecks(a.rm, "Invalid pointer to PriRMCode", "Invalid PriRMCode", End::Exit)
           << pointer(a.replicaCount, "Invalid pointer to psNumReplicaRMs")
           << Check{.kind = K::Count, .arg = a.replicaCount, .message = "Invalid psNumReplicaRMs", .end = End::Exit,
                    .width = 2};
    return runChecks(st, checks.rows());
}

// The checks after the replica array; the third-party arguments only when *ps3rdPartyStore is not 0.
Refusal checkTail(CheckState& st, const StoreArgs& a) {
    using K = CheckKind;
    rm::CheckList<20> checks;
    // The pointer and range rows of 3rdPartyStore come before the rows that use thirdParty, which
    // reads the value. With 0 those later rows are skipped; with 1 they run. Checkin has its
    // pointer checked here too, before store() reads the byte for the record.
    checks << Check{.kind = K::Pointer, .arg = a.checkin, .message = "Invalid pointer to Checkin", .end = End::Exit}
           << Check{.kind = K::Pointer, .arg = a.thirdParty, .message = "Invalid pointer to 3rdPartyStore",
                    .end = End::Exit}
           << Check{.kind = K::Range, .arg = a.thirdParty, .message = "Invalid 3rdPartyStore", .end = End::Exit,
                    .min = 0, .limit = 2, .width = 2}
           << rm::thirdPartyChecks({a.syncAsync, a.thirdHost, a.thirdUser, a.thirdPassword, a.thirdProtocol,
                                    a.thirdPort, a.bitRate, a.accessMode, a.duration},
                                   thirdParty)
           << Check{.kind = K::Text, .arg = a.assetGroup, .message = "Invalid pointer/length to AssetGroup",
                    .limit = 5, .nullOk = true, .applies = thirdParty}
           << Check{.kind = K::Text, .arg = a.fileList, .message = "Invalid pointer/length to FileList",
                    .limit = 1000, .nullOk = true, .applies = thirdParty};
    return runChecks(st, checks.rows());
}

// Checks the arguments, looks up the target, loads the object, takes a record, sends the request
// and reads the reply, in that order. Everything that can fail locally comes before the exchange,
// so such a failure leaves nothing on the resource manager. The record is appended only at the
// end, so a return before that adds no entry.
int32_t store(Call& call, StoreArgs& a) {
    _ZORCONNECTSTRUCT* conn = call.connection();
    _ZOR_STRUCT_SESSION* session = call.session();
    // Traced ahead of the checks, so that a refused call shows its input too.
    if (call.traceOn(ZOR_TRACE_DATA)) traceInput(call, a);

    // Takes the arguments as non-const context, since badObject stores the text length in them.
    CheckState st(call, &a);
    // A Refusal tests true when a check failed, and carries the way the call has to end.
    if (const Refusal r = checkArguments(st, a)) return call.end(r.end);
    // Sits between the two lists because it needs the checked count. It also fixes which fault is
    // reported: with a bad replica array and a bad Checkin pointer, the array is refused first.
    if (rm::replicasRefused(call, a.replicas, *a.replicaCount)) return call.exit();
    if (const Refusal r = checkTail(st, a)) return call.end(r.end);

    // Made after the checks because it takes the language from their state.
    rm::ObjectRequest request(call, st.language());
    rm::Placement primary;
    // Turns the two codes into the resource manager and collection entries; the path, the host
    // line and the collection name below are all taken from primary.
    if (request.lookUp(*a.rm, *a.collection, primary) != 0) return call.exit();
    std::string replicaList;
    // In the CommaLed form the first entry has its comma as well, so two replicas read
    // ",first,second".
    if (request.replicas(a.replicas, *a.replicaCount, rm::ReplicaForm::CommaLed, replicaList) != 0)
        return call.exit();

    rm::ObjectBytes object;
    // Done before a record is taken, so an unreadable file ends the call without one. The result
    // is returned as it stands, whereas the codes of takeRecord, exchange and tags go through
    // request.fail().
    if (const int32_t r = rm::loadObject(request, a.object, a.textLength, a.objectFilePath, a.objectFileName,
                                         a.objectLength, object))
        return r;

    // The record is taken before anything is sent: a list that cannot take it stops the request
    // before the resource manager stores the object.
    int32_t code = 0;
    _ZOROBJTRXSTRUCT* record = request.takeRecord(code);
    if (record == nullptr) return request.fail(code);

    const std::string path = rm::requestPath(*primary.rm, a.filePath, a.fileName, rm::PathForm::Extended);
    // The method is the fixed word, whatever case the caller used, since notPut lets no other word
    // through.
    rm::RequestText text("PUT", path, "STORE", a.lsHost, a.database, a.schema, a.token);
    // The keys go out in the order of these calls. The replica list is one value here, so a CR, LF
    // or '&' inside any of its entries is noted under the name "RCLIST".
    text.key("&ITEM-ID=", a.itemId)
        .key("&VERSION=", *a.version)
        .key("&COLLECTION=", rm::fieldText(primary.collection->szSmsCollName))
        .key("&RCLIST=", replicaList)
        .key("&TXID=", rm::fieldText(conn->szTranID))
        .key("&CREATE-DATE=", a.createTS)
        .key("&USER=", rm::fieldText(session->szUserID))
        .key("&RETENTION=", *a.retention);
    // headers() takes a span, so the single host needs a variable to point at.
    const rm::HostLine host = rm::hostLine(primary);
    // The length is the size of the loaded object, the same number that goes to exchange() with
    // the body, so the header and the bytes sent agree. It is not read again from *plObjLen.
    text.headers({&host, 1}, rm::Charset::Full).content(static_cast<int64_t>(object.size), a.contentType);

    // The body is passed by address and not copied into the text, so the object has to stay alive
    // until this returns.
    if (const int32_t r = request.exchange(primary, text, {object.data, object.size})) return request.fail(r);
    // Only the bytes are released; object.size is still read for the record below.
    object.owned.reset();  // sent: the file's bytes are not needed any more
    // The exchange may succeed and the reply still carry an error. A non-zero result ends the call
    // before the record is filled.
    if (const int32_t r = request.codes()) return r;

    // newVersion is the fixed 1; the caller's *psVersion goes into the request only. A new object
    // has no separate time of change, so changedTS takes the creation time.
    rm::fillRecord(*record, {.action = kObjTrxStore,
                             .itemId = a.itemId,
                             .newVersion = 1,
                             .collection = *a.collection,
                             .rm = *a.rm,
                             .length = static_cast<int32_t>(object.size),
                             .changedTS = a.createTS,
                             .checkin = *a.checkin});
    // The resource manager names the object; a reply without a name stores nothing we can record.
    const rm::ReplyTag tags[] = {rm::ReplyTag::ObjectName};
    // Fills the object name into the record, which finish() then reads from there.
    if (const int32_t r = request.tags(*record, tags)) return request.fail(r);
    // Comes after the last step that can refuse the reply, so an entry in the list has the name
    // the resource manager gave.
    appendObjectTrx(conn);
    return request.finish(rm::kEventStore, a.itemId, record->szObjectName);
}

}  // namespace

// Wraps store() for C callers: the handles are checked first, then the arguments are gathered into
// one struct, and the outcome is returned and kept in pRC.
extern "C" ZOR_API int32_t ZORStoreObject(
    void* hConnection, void* hSession, const char* pszLanguageCode, const char* pszPutOrPost,
    const char* pszLSHostName, const char* pszLibDBName, const char* pszLSSchema, const char* pszSecToken,
    const char* pszItemId, short* psVersion, const char* pszContentType, const char* pszCreateTS,
    int32_t* plRetention, const char* pszFileName, const char* pszFilePath, int32_t* plObjLen,
    const char* pszObject, const char* pszObjFileName, const char* pszObjFilePath, short* psPriCollCode,
    short* psPriRMCode, short* psNumReplicaRMs, _ZORRM_LIST_STRUCT* pReplicaRMList, unsigned char* pbCheckin,
    short* ps3rdPartyStore, short* psSyncAsync, const char* psz3rdHostName, const char* psz3rdUserId,
    const char* psz3rdPW, const char* psz3rdProtocol, short* ps3rdPort, int32_t* pl3rdBitRate, short* psAccessMode,
    int32_t* plDuration, const char* pszAssetGroup, const char* pszFileList, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        Call call("ZORStoreObject", hConnection, hSession, pRC);
        // A non-zero result ends the call before any of the other arguments is looked at.
        if (call.check()) return call.check();
        // Filled by position: exchanging psPriCollCode and psPriRMCode, both short*, would compile
        // and send the object to the wrong place.
        StoreArgs a{pszLanguageCode, pszPutOrPost,    pszLSHostName,  pszLibDBName,   pszLSSchema,   pszSecToken,
                    pszItemId,       psVersion,       pszContentType, pszCreateTS,    plRetention,   pszFileName,
                    pszFilePath,     plObjLen,        pszObject,      pszObjFileName, pszObjFilePath, psPriCollCode,
                    psPriRMCode,     psNumReplicaRMs, pReplicaRMList, pbCheckin,      ps3rdPartyStore, psSyncAsync,
                    psz3rdHostName,  psz3rdUserId,    psz3rdPW,       psz3rdProtocol, ps3rdPort,     pl3rdBitRate,
                    psAccessMode,    plDuration,      pszAssetGroup,  pszFileList};
        // Caught inside the lambda while call still exists, so that running out of memory, as when
        // the request text or replica list grows, also ends through call.exit().
        try {
            return store(call, a);
        } catch (const std::bad_alloc&) {
            // Set before call.exit(), which is given no code of its own.
            pRC->lRC = ZOR_RC_NO_MEMORY;
            return call.exit();
        }
    });
}
