// ZORStoreObject: a new object sent to a resource manager (order "STORE"), recorded in the
// connection's object transactions under the name the resource manager gave it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "objects/objrequest.h"
#include "objects/objtrx.h"
#include "objects/rmreply.h"
#include "runtime/admin.h"

using namespace zor;

namespace {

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
    size_t textLength = 0;  // of an object in memory, once its check passed
};

const StoreArgs& args(const CheckState& st) { return *static_cast<const StoreArgs*>(st.context()); }

// A label of the input entry: 16 characters.
template <size_t N>
consteval const char* label16(const char (&s)[N]) {
    if (N != 17) throw "an input label has 16 characters";
    return s;
}
template <size_t N>
consteval const char* label13(const char (&s)[N]) {
    if (N != 14) throw "a replica label has 13 characters";
    return s;
}

void traceInput(Call& call, const StoreArgs& a) {
    // The security token and the third-party password are not written; the object by its presence.
    const int16_t checkin = a.checkin != nullptr && CheckPointer(a.checkin, 1) == 0 ? *a.checkin : 0;
    auto number = [](const char* label, const void* p, int32_t width) {
        return tp::raw(label, p, kTraceNumber, width, 1);
    };
    call.trace("Input", {
        tp::text(label16("LanguageCode    "), a.language, true, 5),
        tp::text(label16("HTTPPutOrPost   "), a.putOrPost, true, 6),
        tp::text(label16("LSHostName      "), a.lsHost, true, 129),
        tp::text(label16("LibDBName       "), a.database, true, 129),
        tp::text(label16("SchemaName      "), a.schema, true, 129),
        tp::text(label16("ItemId          "), a.itemId, true, 27),
        number(label16("VersionID       "), a.version, 2),
        tp::text(label16("ContentType     "), a.contentType, true, 255),
        tp::text(label16("CreateTS        "), a.createTS, true, 27),
        number(label16("Retention       "), a.retention, 4),
        tp::text(label16("FileName        "), a.fileName ? a.fileName : "", true, 129),
        tp::text(label16("FilePath        "), a.filePath ? a.filePath : "", true, 257),
        number(label16("ObjectLen       "), a.objectLength, 4),
        tp::text(label16("Object          "), a.object ? "in memory" : ""),
        tp::text(label16("ObjFileName     "), a.objectFileName ? a.objectFileName : "", true, 129),
        tp::text(label16("ObjFilePath     "), a.objectFilePath ? a.objectFilePath : "", true, 257),
        number(label16("PriCollCode     "), a.collection, 2),
        number(label16("PriRMCode       "), a.rm, 2),
        number(label16("NumReplicaRMs   "), a.replicaCount, 2),
        tp::num(label16("CheckIn         "), checkin),
        number(label16("3rdPartyStore   "), a.thirdParty, 2),
        number(label16("SynchAsynch     "), a.syncAsync, 2),
        tp::text(label16("3rdHostName     "), a.thirdHost, true, 129),
        tp::text(label16("3rdUserId       "), a.thirdUser, true, 33),
        tp::text(label16("3rdProtocol     "), a.thirdProtocol, true, 33),
        number(label16("3rdPort         "), a.thirdPort, 2),
        number(label16("3rdBitRate      "), a.bitRate, 4),
        number(label16("AccessMode      "), a.accessMode, 2),
        number(label16("Duration        "), a.duration, 4),
        tp::text(label16("AssetGroup      "), a.assetGroup ? a.assetGroup : "", true, 6),
        tp::text(label16("FileList        "), a.fileList ? a.fileList : "", true, 1001),
    });
    if (a.replicaCount == nullptr || CheckPointer(a.replicaCount, sizeof *a.replicaCount) != 0) return;
    for (int16_t i = 0; i < *a.replicaCount; ++i) {
        const _ZORRM_LIST_STRUCT* r = a.replicas + i;
        call.trace("Input", {number(label13("RMCode       "), &r->sRMCode, 2),
                             number(label13("CollCode     "), &r->sCollCode, 2)});
    }
}

bool notPut(const CheckState&, const void* arg) { return strcasecmp(static_cast<const char*>(arg), "PUT") != 0; }
bool objectGiven(const CheckState& st) { return args(st).object != nullptr; }
bool objectAbsent(const CheckState& st) { return args(st).object == nullptr; }
bool thirdParty(const CheckState& st) { return *args(st).thirdParty != 0; }

// The object in memory: readable, and a text of at most *plObjLen characters (its length is kept).
bool badObject(const CheckState& st, const void* arg) {
    auto& a = *static_cast<StoreArgs*>(st.context());
    const int32_t limit = *a.objectLength;
    if (limit < 0 || CheckPointer(arg, 1) != 0) return true;
    a.textLength = strnlen(static_cast<const char*>(arg), static_cast<size_t>(limit) + 1);
    return a.textLength > static_cast<size_t>(limit);
}

constexpr const char* kBadLength = "Invalid pointer/length to ";

// The checks up to the replica array, in the order they run.
Refusal checkArguments(CheckState& st, const StoreArgs& a) {
    using K = CheckKind;
    const Check checks[] = {
        {.kind = K::Language, .arg = a.language},
        {.kind = K::Text, .arg = a.putOrPost, .message = "Invalid pointer/length to PutOrPost", .limit = 5},
        {.kind = K::Test, .arg = a.putOrPost, .message = "Invalid input to pszPutOrPost", .end = End::Exit,
         .test = notPut},
        {.kind = K::Text, .arg = a.lsHost, .message = "Invalid pointer/length to LSHostName", .limit = 128,
         .requestText = true},
        {.kind = K::Text, .arg = a.database, .message = "Invalid pointer/length to DBName", .limit = 128,
         .requestText = true},
        {.kind = K::Text, .arg = a.schema, .message = "Invalid pointer/length to SchemaName", .limit = 128,
         .requestText = true},
        {.kind = K::Text, .arg = a.token, .message = "Invalid pointer/length to SecToken", .limit = 256,
         .requestText = true},
        {.kind = K::Text, .arg = a.itemId, .message = "Invalid pointer/length to ItemID", .limit = 26,
         .requestText = true},
        {.kind = K::Pointer, .arg = a.version, .message = "Invalid pointer to VersionID", .end = End::Exit},
        {.kind = K::Text, .arg = a.contentType, .message = "Invalid pointer/length to ContentType", .limit = 254,
         .requestText = true},
        {.kind = K::Text, .arg = a.createTS, .message = "Invalid pointer/length to CreateTS", .limit = 26,
         .requestText = true},
        {.kind = K::Pointer, .arg = a.retention, .message = "Invalid pointer to Retention", .end = End::Exit},
        {.kind = K::Text, .arg = a.fileName, .message = "Invalid pointer/length to FileName", .limit = 128,
         .nullOk = true, .requestText = true},
        {.kind = K::Text, .arg = a.filePath, .message = "Invalid pointer/length to FilePath", .limit = 256,
         .nullOk = true, .requestText = true},
        {.kind = K::Pointer, .arg = a.objectLength, .message = "Invalid pointer to ObjectLen", .end = End::Exit},
        {.kind = K::Test, .arg = a.object, .message = "Invalid pointer/length to Object", .test = badObject,
         .applies = objectGiven},
        {.kind = K::Text, .arg = a.objectFileName, .message = "Invalid pointer/length to ObjFileName", .limit = 128,
         .applies = objectAbsent},
        {.kind = K::Text, .arg = a.objectFilePath, .message = "Invalid pointer/length to ObjPathName", .limit = 256,
         .applies = objectAbsent},
        // A negative code would ask the lookups for every resource manager or collection.
        {.kind = K::Pointer, .arg = a.collection, .message = "Invalid pointer to PriCollCode", .end = End::Exit},
        {.kind = K::Range, .arg = a.collection, .message = "Invalid PriCollCode", .end = End::Exit, .min = 0,
         .limit = std::numeric_limits<int16_t>::max(), .width = 2},
        {.kind = K::Pointer, .arg = a.rm, .message = "Invalid pointer to PriRMCode", .end = End::Exit},
        {.kind = K::Range, .arg = a.rm, .message = "Invalid PriRMCode", .end = End::Exit, .min = 0,
         .limit = std::numeric_limits<int16_t>::max(), .width = 2},
        {.kind = K::Pointer, .arg = a.replicaCount, .message = "Invalid pointer to psNumReplicaRMs",
         .end = End::Exit},
        {.kind = K::Count, .arg = a.replicaCount, .message = "Invalid psNumReplicaRMs", .end = End::Exit,
         .width = 2},
    };
    return runChecks(st, checks);
}

// Each replica's two codes: readable (probed in one group), then not negative.
bool checkReplicas(Call& call, const StoreArgs& a) {
    const size_t count = static_cast<size_t>(*a.replicaCount);
    const uintptr_t base = reinterpret_cast<uintptr_t>(a.replicas);
    auto field = [base](size_t i) -> const void* {
        const size_t offset = i % 2 == 0 ? offsetof(_ZORRM_LIST_STRUCT, sRMCode) : offsetof(_ZORRM_LIST_STRUCT, sCollCode);
        return base == 0 ? nullptr : reinterpret_cast<const void*>(base + i / 2 * sizeof(_ZORRM_LIST_STRUCT) + offset);
    };
    const size_t bad = firstUnreadable(2 * count, field);
    for (size_t i = 0; i < count; ++i) {
        const char* message = nullptr;
        if (bad == 2 * i) message = "Invalid pointer to RMCode";
        else if (bad == 2 * i + 1) message = "Invalid pointer to CollCode";
        else if (a.replicas[i].sRMCode < 0) message = "Invalid RMCode";
        else if (a.replicas[i].sCollCode < 0) message = "Invalid CollCode";
        if (message == nullptr) continue;
        call.trace(message);
        call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
        return false;
    }
    return true;
}

// The checks after the replica array; the third-party arguments only when *ps3rdPartyStore is not 0.
Refusal checkTail(CheckState& st, const StoreArgs& a) {
    using K = CheckKind;
    const Check checks[] = {
        {.kind = K::Pointer, .arg = a.checkin, .message = "Invalid pointer to Checkin", .end = End::Exit},
        {.kind = K::Pointer, .arg = a.thirdParty, .message = "Invalid pointer to 3rdPartyStore", .end = End::Exit},
        {.kind = K::Range, .arg = a.thirdParty, .message = "Invalid 3rdPartyStore", .end = End::Exit, .min = 0,
         .limit = 2, .width = 2},
        {.kind = K::Pointer, .arg = a.syncAsync, .message = "Invalid pointer to SynchAsynch", .end = End::Exit,
         .applies = thirdParty},
        {.kind = K::Range, .arg = a.syncAsync, .message = "Invalid SyncAsync", .end = End::Exit, .min = 1,
         .limit = 2, .width = 2, .applies = thirdParty},
        {.kind = K::Text, .arg = a.thirdHost, .message = "Invalid pointer/length to 3rdHostName", .limit = 128,
         .applies = thirdParty},
        {.kind = K::Text, .arg = a.thirdUser, .message = "Invalid pointer/length to 3rdUserId", .limit = 32,
         .applies = thirdParty},
        {.kind = K::Text, .arg = a.thirdPassword, .message = "Invalid pointer/length to 3rdPassword", .limit = 32,
         .applies = thirdParty},
        {.kind = K::Text, .arg = a.thirdProtocol, .message = "Invalid pointer/length to 3rdProtocol", .limit = 32,
         .applies = thirdParty},
        {.kind = K::Pointer, .arg = a.thirdPort, .message = "Invalid pointer to 3rdHostPort", .end = End::Exit,
         .applies = thirdParty},
        {.kind = K::Pointer, .arg = a.bitRate, .message = "Invalid pointer to 3rdBitRate", .end = End::Exit,
         .applies = thirdParty},
        {.kind = K::Pointer, .arg = a.accessMode, .message = "Invalid pointer to AccessMode", .end = End::Exit,
         .applies = thirdParty},
        {.kind = K::Range, .arg = a.accessMode, .message = "Invalid AccessMode", .end = End::Exit, .min = 0,
         .limit = 2, .width = 2, .applies = thirdParty},
        {.kind = K::Pointer, .arg = a.duration, .message = "Invalid pointer to Duration", .end = End::Exit,
         .applies = thirdParty},
        {.kind = K::Text, .arg = a.assetGroup, .message = "Invalid pointer/length to AssetGroup", .limit = 5,
         .nullOk = true, .applies = thirdParty},
        {.kind = K::Text, .arg = a.fileList, .message = "Invalid pointer/length to FileList", .limit = 1000,
         .nullOk = true, .applies = thirdParty},
    };
    return runChecks(st, checks);
}

// The object's bytes: the caller's text, or a file read whole into a buffer of the call's own.
struct Object {
    const char* data = nullptr;
    size_t size = 0;
    std::unique_ptr<char, decltype(&std::free)> owned{nullptr, &std::free};
};

// A file descriptor closed when it goes.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The file's path: the directory and the name joined with '/' (none added when the directory
// ends with one; an empty directory is the current one).
std::string objectPath(const char* directory, const char* name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

// Reads the object file: 0, ZOR_RC_OBJECT_FILE_ERROR (traced) or ZOR_RC_NO_MEMORY.
int32_t readObjectFile(Call& call, const StoreArgs& a, Object& object) {
    const Fd file{::open(objectPath(a.objectFilePath, a.objectFileName).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        call.trace("Error opening Object File");
        return ZOR_RC_OBJECT_FILE_ERROR;
    }
    // A length is a long: a bigger file is no object.
    constexpr size_t kMost = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMost) {
        call.trace("Error reading Object File");
        return ZOR_RC_OBJECT_FILE_ERROR;
    }
    // Room for one byte more than the file holds, so that its end is seen without growing.
    size_t capacity = info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096;
    object.owned.reset(static_cast<char*>(std::malloc(capacity)));
    if (!object.owned) return ZOR_RC_NO_MEMORY;
    size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file grew while it was read.
            if (capacity > kMost) {
                call.trace("Error reading Object File");
                return ZOR_RC_OBJECT_FILE_ERROR;
            }
            const size_t grown = std::min(capacity * 2, kMost + 1);
            char* more = static_cast<char*>(std::realloc(object.owned.get(), grown));
            if (more == nullptr) return ZOR_RC_NO_MEMORY;
            object.owned.release();
            object.owned.reset(more);
            capacity = grown;
        }
        const ssize_t n = ::read(file.fd, object.owned.get() + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            call.trace("Error reading Object File");
            return ZOR_RC_OBJECT_FILE_ERROR;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    if (size > kMost) {
        call.trace("Error reading Object File");
        return ZOR_RC_OBJECT_FILE_ERROR;
    }
    object.data = object.owned.get();
    object.size = size;
    return 0;
}

std::string_view field(const char* text, size_t size) { return {text, strnlen(text, size)}; }

int32_t store(Call& call, StoreArgs& a) {
    _ZORRC_STRUCT* rc = call.rc();
    _ZORCONNECTSTRUCT* conn = call.connection();
    _ZOR_STRUCT_SESSION* session = call.session();
    if (call.traceOn(ZOR_TRACE_DATA)) traceInput(call, a);

    CheckState st(call, &a);
    if (const Refusal r = checkArguments(st, a)) return call.end(r.end);
    if (!checkReplicas(call, a)) return call.exit();
    if (const Refusal r = checkTail(st, a)) return call.end(r.end);

    rm::ObjectRequest request(call, st.language());
    rm::Placement primary;
    if (request.lookUp(*a.rm, *a.collection, primary) != 0) return call.exit();
    std::string replicaList;
    if (request.replicas(a.replicas, *a.replicaCount, rm::ReplicaForm::CommaLed, replicaList) != 0)
        return call.exit();

    Object object;
    if (a.object != nullptr) {
        object.data = a.object;
        object.size = a.textLength;
    } else if (const int32_t r = readObjectFile(call, a, object); r != 0) {
        // A file that cannot be read is no object: the call ends without its exit entry.
        if (r == ZOR_RC_OBJECT_FILE_ERROR) return rc->lRC = r;
        return request.fail(r);
    }
    // The length sent and recorded is the object's: the bytes of the file, or the text.
    *a.objectLength = static_cast<int32_t>(object.size);

    // The record is taken before anything is sent: a list that cannot take it stops the request
    // before the resource manager stores the object.
    int32_t code = 0;
    _ZOROBJTRXSTRUCT* record = nextObjectTrx(conn, code);
    if (record == nullptr) {
        if (code == ZOR_RC_INVALID_PARAMETER) call.trace("Object transaction list is full");
        return request.fail(code);
    }

    std::string path(field(primary.rm->szRMAccessData, sizeof primary.rm->szRMAccessData));
    if (a.filePath != nullptr && a.fileName != nullptr && a.filePath[0] != '\0' && a.fileName[0] != '\0') {
        path += '/';
        path += a.filePath;
        path += '/';
        path += a.fileName;
    }
    rm::RequestText text("PUT", path, "STORE", a.lsHost, a.database, a.schema, a.token);
    text.key("&ITEM-ID=", a.itemId)
        .key("&VERSION=", *a.version)
        .key("&COLLECTION=", field(primary.collection->szSmsCollName, sizeof primary.collection->szSmsCollName))
        .key("&RCLIST=", replicaList)
        .key("&TXID=", field(conn->szTranID, sizeof conn->szTranID))
        .key("&CREATE-DATE=", a.createTS)
        .key("&USER=", field(session->szUserID, sizeof session->szUserID))
        .key("&RETENTION=", *a.retention);
    const std::string host(field(primary.rm->szINetAddr, sizeof primary.rm->szINetAddr));
    const rm::HostLine hostLine{host.c_str(), static_cast<uint16_t>(primary.rm->lPort)};
    text.headers({&hostLine, 1}, rm::Charset::Full).content(static_cast<int64_t>(object.size), a.contentType);

    if (const int32_t r = request.exchange(primary, text, {object.data, object.size})) return request.fail(r);
    object.owned.reset();  // sent: the file's bytes are not needed any more
    if (const int32_t r = request.codes()) return r;

    record->sAction = kObjTrxStore;
    std::memcpy(record->szItemID, a.itemId, strnlen(a.itemId, sizeof record->szItemID - 1));
    record->sBaseVersionID = 0;
    record->sNewVersionID = 1;
    record->sCollCode = *a.collection;
    record->sPrefetchCollCode = -1;
    record->sRMCode = *a.rm;
    record->lObjLen = static_cast<int32_t>(object.size);
    std::memcpy(record->szChangedTS, a.createTS, strnlen(a.createTS, sizeof record->szChangedTS - 1));
    record->bCheckin = *a.checkin;
    // The resource manager names the object; a reply without a name stores nothing we can record.
    if (rm::getObjName(&request.http(), record) != 0 || record->szObjectName[0] == '\0')
        return request.fail(ZOR_RC_RM_REPLY_ERROR);
    appendObjectTrx(conn);
    return request.finish(rm::kEventStore, a.itemId, record->szObjectName);
}

}  // namespace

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
        if (call.check()) return call.check();
        StoreArgs a{pszLanguageCode, pszPutOrPost,    pszLSHostName,  pszLibDBName,   pszLSSchema,   pszSecToken,
                    pszItemId,       psVersion,       pszContentType, pszCreateTS,    plRetention,   pszFileName,
                    pszFilePath,     plObjLen,        pszObject,      pszObjFileName, pszObjFilePath, psPriCollCode,
                    psPriRMCode,     psNumReplicaRMs, pReplicaRMList, pbCheckin,      ps3rdPartyStore, psSyncAsync,
                    psz3rdHostName,  psz3rdUserId,    psz3rdPW,       psz3rdProtocol, ps3rdPort,     pl3rdBitRate,
                    psAccessMode,    plDuration,      pszAssetGroup,  pszFileList};
        try {
            return store(call, a);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            return call.exit();
        }
    });
}
