// The library server's control parameters: ZORDefineCntrlParam sends them as markers of their own,
// ZORDefineCntrlParams as one data stream. Both forms run one flow of checks: the pointers and the
// action all tested, then the language and the texts (the first refusal ends the call), then the
// values all tested.
//
// The text-search password and the encryption key never leave the call but to the server: neither
// is traced (the stream shows their elements by length only), the caller's buffers are only read,
// and every copy of them (the password without its trailing blanks, its Base64 text, the key's
// 128-byte buffer, the stream's buffers) is zeroed before it is released.
#include <string.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "runtime/admin.h"
#include "runtime/base64.h"

using namespace zor;

namespace {

// The form decides the procedure prepared, which check rows apply, how many trace pairs are shown
// and whether the values travel as one stream or as separate markers.
enum class Form { Markers, Stream };

// One constant serves the text check, the trimming and the size of the plain copy in
// Secrets::take, so the three stay in step when the limit changes.
constexpr size_t kPasswordLength = 32;
// Sizes the key buffer and limits the text check. The marker form also sends exactly this many
// bytes, however short the key is.
constexpr size_t kKeyLength = 128;
constexpr size_t kTraceFileLength = 128;

// The arguments of either form (the stream form's own ones are NULL in the other).
struct ControlArgs {
    // Both entry points fill this struct by position, so the order of the fields is part of their
    // code. Many neighbours share a type: two const short* fields swapped here would still compile
    // and would send each value in the other's place.
    Form form;
    // Stream form only. Its text row applies only there, so the NULL of the marker form isn't
    // refused.
    const char* apiVersion;
    const short* action;
    const int32_t* libServerId;
    const char* name;
    const char* desc;
    const int32_t* segmentThreshold;
    const short* aclBindingLevel;
    const int32_t* libraryACLCode;
    const short* pubAccessEnabled;
    const short* dfltACLChoice;
    const short* smsChoice;
    // Only the pointer is checked: no row tests the value, which goes to the server as given.
    const short* traceLevel;
    const int32_t* maxUsers;
    const short* maxUserAction;
    const int32_t* currentUsers;
    const short* maxLogonRetry;
    const short* passwordDuration;
    const short* sysAdminEventFlag;
    const short* systemFlag;
    const char* rukUserID;
    const char* rukPassword;
    const char* traceFileName;
    const char* encryptionKey;
    const char* language;
    const int32_t* maxResultSetSize;
    const short* databaseType;
    const short* platform;
    const short* trustedLogon;
    // This field and the two after it belong to the stream form. Their pointer rows carry
    // streamForm, and nothing may dereference them in the marker form, where they are NULL.
    const short* rmStatusInterval;
    const short* rmStatusTimeout;
    const short* rukInterval;
};

// Valid only for a CheckState built in defineControlParams, which passes its ControlArgs as the
// context. The cast restores the const that was dropped there.
const ControlArgs& argsOf(const CheckState& st) { return *static_cast<const ControlArgs*>(st.context()); }
// Used as the applies condition of the rows whose argument exists in the stream form alone.
bool streamForm(const CheckState& st) { return argsOf(st).form == Form::Stream; }

// The password's characters once its trailing blanks are left out.
size_t passwordLength(const char* password) {
    // The bound keeps the scan within 32 characters. "abc" with two blanks after it counts 5 here
    // and 3 after the loop; a password of blanks only comes down to 0, as does an empty one.
    size_t n = strnlen(password, kPasswordLength);
    while (n > 0 && password[n - 1] == ' ') --n;
    return n;
}

// A password that still begins with a blank once its trailing blanks are left out.
bool leadingBlank(const CheckState&, const void* arg) {
    // The pointer is read without a test of its own, so this row must stay behind the password's
    // text row. A password of blanks only passes, because its trimmed length is 0; " ab" is
    // refused.
    const auto* password = static_cast<const char*>(arg);
    return passwordLength(password) > 0 && password[0] == ' ';
}

// Any of the values that must not be negative is.
bool anyNegative(const CheckState& st, const void*) {
    // Every pointer below is dereferenced, which is why the row stands after the pointer rows have
    // all passed. Zero is accepted. The eight values share one message, so the refusal doesn't
    // tell which of them was negative.
    const ControlArgs& a = argsOf(st);
    return *a.maxUsers < 0 || *a.maxLogonRetry < 0 || *a.passwordDuration < 0 || *a.segmentThreshold < 0 ||
           *a.currentUsers < 0 || *a.maxResultSetSize < 0 || *a.systemFlag < 0 || *a.databaseType < 0;
}

// Rows in the Collected group don't stop at a refusal, so several NULL pointers are found in one
// run. Passing applies limits a row to the calls for which it returns true.
constexpr Check pointerRow(const void* arg, const char* message, bool (*applies)(const CheckState&) = nullptr) {
    return {.kind = CheckKind::Pointer, .arg = arg, .message = message, .end = End::Exit, .group = Group::Collected,
            .applies = applies};
}
// Neither a group nor an end is set here, unlike in the other two helpers: these rows stop the run
// at the first refusal. With emptyOk false an empty text is refused as well, as for the server
// name and the key.
constexpr Check textRow(const void* arg, const char* message, int32_t limit, bool emptyOk = true,
                        bool (*applies)(const CheckState&) = nullptr) {
    return {.kind = CheckKind::Text, .arg = arg, .message = message, .limit = limit, .emptyOk = emptyOk,
            .applies = applies};
}
// The width of 2 matches the short behind arg; a 32-bit value would need another width. As min is
// 0, a negative value is refused here, and the fields given to this helper needn't appear in
// anyNegative.
constexpr Check valueRow(const short* arg, const char* message, int32_t highest) {
    return {.kind = CheckKind::Range, .arg = arg, .message = message, .end = End::Exit, .min = 0, .limit = highest,
            .width = 2, .group = Group::Collected};
}

// The copies of the secrets the call sends, zeroed when the call ends.
struct Secrets {
    // The marker or the stream element takes its bytes from here, so this object has to live until
    // the procedure has run.
    CodedPassword password;
    // The zero fill is relied on twice: it pads a short key for the marker form, and it ends the
    // key for the strnlen that gives the stream element its length. A key of 128 characters leaves
    // no zero, hence the bound on that strnlen.
    char key[kKeyLength] = {};  // the key, zero after it: the buffer the server receives

    // Has to be spelled out, since declaring the deleted copy constructor suppresses the implicit
    // default one.
    Secrets() = default;
    // Copying is barred so that a call holds the secrets in one object only, the one whose
    // addresses are bound.
    Secrets(const Secrets&) = delete;
    Secrets& operator=(const Secrets&) = delete;
    // Runs on every return after the object is built. A plain memset on an object about to die
    // could be dropped as a dead store; explicit_bzero is kept. The password isn't handled here
    // but by its own type.
    ~Secrets() { explicit_bzero(key, sizeof key); }

    // From texts that passed their checks (at most 32 and 128 characters).
    void take(const char* rukPassword, const char* encryptionKey) {
        // One byte more than the longest password, so that even 32 characters are followed by a
        // zero.
        char plain[kPasswordLength + 1] = {};
        // The trimmed length, not the caller's: trailing blanks are never coded or sent, and a
        // password of blanks only is handled like an empty one.
        const size_t n = passwordLength(rukPassword);
        std::memcpy(plain, rukPassword, n);
        password.code(plain, n);  // none for n == 0
        // The plain text is needed only for the coding, so it goes at once instead of staying on
        // the stack for the rest of the call.
        explicit_bzero(plain, sizeof plain);
        // No terminator is copied; the zeros already in the buffer serve. A key of 5 characters
        // leaves 123 zero bytes behind it. This depends on a fresh buffer: a second call with a
        // shorter key would leave the tail of the first.
        std::memcpy(key, encryptionKey, strnlen(encryptionKey, kKeyLength));
    }
};

// The scalar form sends no trace file for an empty name or one that begins with a blank.
const char* sentTraceFile(const char* name) { return name[0] == '\0' || name[0] == ' ' ? nullptr : name; }

// Runs before the checks, so any pointer may still be NULL. The pairs are therefore given the
// pointers themselves, and nothing is dereferenced in this function.
void traceInput(const Call& call, const ControlArgs& a) {
    // Everything but the password and the key, the action first.
    TracePair pairs[] = {
        tp::numAt("psAction             ", a.action),
        tp::numAt("plLibServerId        ", a.libServerId),
        tp::text("pszLibServerName     ", a.name),
        tp::text("pszLibServerDesc     ", a.desc),
        tp::numAt("plSysSegmentThreshld ", a.segmentThreshold),
        tp::numAt("psACLBindingLevel    ", a.aclBindingLevel),
        tp::numAt("plLibraryACLCode     ", a.libraryACLCode),
        tp::numAt("psPubAccessEnabled   ", a.pubAccessEnabled),
        tp::numAt("psDfltACLChoice      ", a.dfltACLChoice),
        tp::numAt("psSMSChoice          ", a.smsChoice),
        tp::numAt("psSTTraceLevel       ", a.traceLevel),
        tp::numAt("plMaxUsers           ", a.maxUsers),
        tp::numAt("psMaxUserAction      ", a.maxUserAction),
        tp::numAt("plCurrentUsers       ", a.currentUsers),
        tp::numAt("psMaxLogonRetry      ", a.maxLogonRetry),
        tp::numAt("psPasswordDuration   ", a.passwordDuration),
        tp::numAt("psSysAdminEventFlag  ", a.sysAdminEventFlag),
        tp::numAt("psSystemFlag         ", a.systemFlag),
        tp::text("pszRUKUserID         ", a.rukUserID),
        tp::text("pszTraceFileName     ", a.traceFileName),
        tp::text("pszLanguageCode      ", a.language),
        tp::numAt("plMaxResultSetSize   ", a.maxResultSetSize),
        tp::numAt("psDatabaseType       ", a.databaseType),
        tp::numAt("psPlatform           ", a.platform),
        tp::numAt("psTrustedLogon       ", a.trustedLogon),
        tp::numAt("RMStatusInterval     ", a.rmStatusInterval),
        tp::numAt("RMStatusTimeout      ", a.rmStatusTimeout),
        tp::numAt("RUKInterval          ", a.rukInterval),
    };
    // Counts the last entries of pairs, the two status values and RUKInterval. They must stay at
    // the end, and a further stream-only entry has to be added there and counted here.
    constexpr size_t kStreamOnly = 3;
    // With 28 entries the stream form shows all of them and the marker form the first 25.
    const size_t n = a.form == Form::Stream ? std::size(pairs) : std::size(pairs) - kStreamOnly;
    ZORTrace(call.connection(), call.function(), __LINE__, "Input", std::span<const TracePair>(pairs, n));
}

// Shared body of both entry points. It prepares the call, traces the input, runs the checks,
// copies the secrets and only then splits by form to bind, execute and commit. The struct and the
// caller's buffers must stay valid until it returns, because the checks and the markers hold
// pointers into them.
int32_t defineControlParams(const char* function, const ControlArgs& a, void* hConnection, void* hSession,
                            _ZORRC_STRUCT* pRC) {
    const bool stream = a.form == Form::Stream;
    Call call(function, hConnection, hSession, pRC);
    if (call.check()) return call.check();
    // Declared before the stream holder, and so destroyed after it, on every path out.
    Secrets secrets;
    // Wiped is chosen because the stream built below holds the coded password and the key. In the
    // marker form the holder is never started.
    StreamHolder ps(call.connection(), pRC, StreamHolder::Release::Wiped);
    if (call.prepareCall(stream ? "ZORDEFCNTRLPARMS" : "ZORDEFINECNTRLPARM", stream ? 11 : 36) != 0)
        return pRC->lRC;
    // Short-circuited in the marker form, which needs no stream. A failed start sets its return
    // code here, before the exit.
    if (stream && ps.start() != 0) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return call.exit();
    }
    // Placed ahead of the checks so that a refused call still shows what it was given.
    if (call.traceOn(ZOR_TRACE_DATA)) traceInput(call, a);

    // The context is a pointer to non-const, hence the cast; argsOf reads it back as const and no
    // check in this file writes through it.
    CheckState st(call, const_cast<ControlArgs*>(&a));
    // The order of the rows carries meaning: later rows dereference what earlier ones have tested.
    // Building the array is harmless with NULL arguments, since the rows store pointers and read
    // no values. With plMaxUsers and psSystemFlag both NULL, both rows are run, but the language
    // and the texts are not reached.
    const Check checks[] = {
        // The pointers and the action, all of them.
        pointerRow(a.action, "Invalid pointer to action code"),
        {.kind = CheckKind::Action, .arg = a.action, .message = "Invalid action code", .end = End::Exit,
         .allowed = kActionUpdate, .group = Group::Collected},
        pointerRow(a.libServerId, "Invalid pointer to LibraryServerId"),
        pointerRow(a.segmentThreshold, "Invalid pointer to SysSegmentThreshold"),
        pointerRow(a.aclBindingLevel, "Invalid pointer to ACLBindingLevel"),
        pointerRow(a.libraryACLCode, "Invalid pointer to LibraryACLCode"),
        pointerRow(a.pubAccessEnabled, "Invalid pointer to PubAccessEnabled"),
        pointerRow(a.dfltACLChoice, "Invalid pointer to DfltACLChoice"),
        pointerRow(a.smsChoice, "Invalid pointer to SMSChoice"),
        pointerRow(a.traceLevel, "Invalid pointer to TraceLevel"),
        pointerRow(a.maxUsers, "Invalid pointer to MaxUsers"),
        pointerRow(a.maxUserAction, "Invalid pointer to MaxTraceRetry"),
        pointerRow(a.currentUsers, "Invalid pointer to CurrentUsers"),
        pointerRow(a.maxLogonRetry, "Invalid pointer to MaxLogonRetry"),
        pointerRow(a.passwordDuration, "Invalid pointer to PasswordDuration"),
        pointerRow(a.sysAdminEventFlag, "Invalid pointer to SysAdminFlag"),
        pointerRow(a.systemFlag, "Invalid pointer to SystemFlag"),
        pointerRow(a.maxResultSetSize, "Invalid pointer to MaxResultSetSize"),
        pointerRow(a.databaseType, "Invalid pointer to DatabaseType"),
        pointerRow(a.trustedLogon, "Invalid pointer to TrustedLogon"),
        pointerRow(a.platform, "Invalid pointer to Platform"),
        pointerRow(a.rmStatusInterval, "Invalid pointer to RMStatusInterval", streamForm),
        pointerRow(a.rmStatusTimeout, "Invalid pointer to RMStatusTimeout", streamForm),
        pointerRow(a.rukInterval, "Invalid pointer to RUKInterval", streamForm),
        // The language, then the texts: the first refusal ends the call at once.
        {.kind = CheckKind::Language, .arg = a.language},
        textRow(a.name, "Invalid pointer/length to LibServerName", 32, false),
        textRow(a.desc, "Invalid pointer/length to LibServerDesc", 254),
        textRow(a.rukUserID, "Invalid pointer/length to RUKUserID", 32),
        textRow(a.rukPassword, "Invalid pointer/length to RUKPassword", kPasswordLength),
        {.kind = CheckKind::Test, .arg = a.rukPassword, .message = "Invalid pointer/length to RUKPassword",
         .test = leadingBlank},
        textRow(a.traceFileName, "Invalid pointer/length to TraceFileName", kTraceFileLength),
        textRow(a.encryptionKey, "Invalid pointer/length to Encryption Key", kKeyLength, false),
        textRow(a.apiVersion, "Invalid pointer/length to API Version", 128, false, streamForm),
        // The values, all of them.
        valueRow(a.aclBindingLevel, "Invalid value for ACLBindingLevel", 3),
        valueRow(a.dfltACLChoice, "Invalid value for DfltACLChoice", 2),
        valueRow(a.pubAccessEnabled, "Invalid value for PubAccessEnabled", 1),
        valueRow(a.smsChoice, "Invalid value for SMSChoice", 3),
        valueRow(a.maxUserAction, "Invalid value for MaxUserAction", 2),
        valueRow(a.sysAdminEventFlag, "Invalid value for SysAdminEventFlag", 1),
        {.kind = CheckKind::Test, .message = "Invalid negative input value", .end = End::Exit,
         .group = Group::Collected, .test = anyNegative},
        valueRow(a.trustedLogon, "Invalid value for TrustedLogon", 1),
    };
    // From here on the pointers may be dereferenced and the text lengths relied on. The refusal
    // itself says how the call is to end.
    if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

    // Must follow the checks: it reads both texts without testing them for NULL.
    secrets.take(a.rukPassword, a.encryptionKey);
    // What is sent comes from the check state, not from a.language. At most three characters are
    // copied into four zeroed bytes, so the result is terminated whatever its length.
    char language[4] = {};
    std::memcpy(language, st.language(), strnlen(st.language(), 3));

    if (stream) {
        // Gives an element the text's length without its terminator; an empty text yields an
        // element of length 0. The limits passed below repeat those of the text rows and must
        // change with them.
        const auto text = [](int16_t id, const char* s, size_t limit) {
            return pe::chars(id, s, static_cast<int32_t>(strnlen(s, limit)));
        };
        // Keep the order of the elements. Three ids occur twice: the action id also carries
        // maxUserAction, the user-count id carries maxUsers and then currentUsers, and the
        // interval id carries rmStatusInterval and then rukInterval, so the id alone can't tell
        // them apart. The key goes with its real length here, not padded to 128 bytes, and the
        // trace file name goes as given, without sentTraceFile.
        const int32_t built = ZORParmBuild(
            ps.get(),
            {text(ZOR_ELEM_API_VERSION, a.apiVersion, 128), pe::i16(ZOR_ELEM_ACTION, *a.action),
             pe::i32(ZOR_ELEM_LIB_SERVER_ID, *a.libServerId), text(ZOR_ELEM_LIB_SERVER_NAME, a.name, 32),
             text(ZOR_ELEM_LIB_SERVER_DESC, a.desc, 254), pe::i32(ZOR_ELEM_SYS_SEGMENT_THRESHOLD, *a.segmentThreshold),
             pe::i16(ZOR_ELEM_ACL_BINDING_LEVEL, *a.aclBindingLevel), pe::i32(ZOR_ELEM_ACL_CODE, *a.libraryACLCode),
             pe::i16(ZOR_ELEM_PUB_ACCESS_ENABLED, *a.pubAccessEnabled),
             pe::i16(ZOR_ELEM_DFLT_ACL_CHOICE, *a.dfltACLChoice), pe::i16(ZOR_ELEM_STORAGE_CHOICE, *a.smsChoice),
             pe::i16(ZOR_ELEM_SERVER_TRACE_LEVEL, *a.traceLevel), pe::i32(ZOR_ELEM_NUM_OF_USERS, *a.maxUsers),
             pe::i16(ZOR_ELEM_ACTION, *a.maxUserAction), pe::i32(ZOR_ELEM_NUM_OF_USERS, *a.currentUsers),
             pe::i16(ZOR_ELEM_MAX_LOGON_RETRY, *a.maxLogonRetry), pe::i16(ZOR_ELEM_DURATION, *a.passwordDuration),
             pe::i16(ZOR_ELEM_SYS_ADMIN_EVENT_FLAG, *a.sysAdminEventFlag),
             pe::i16(ZOR_ELEM_SYSTEM_FLAG, *a.systemFlag), text(ZOR_ELEM_USER_ID, a.rukUserID, 32),
             pe::bin(ZOR_ELEM_PASSWORD, secrets.password.bytes, secrets.password.length),
             text(ZOR_ELEM_TRACE_FILE_NAME, a.traceFileName, kTraceFileLength),
             pe::bin(ZOR_ELEM_ENCRYPTION_KEY, secrets.key, static_cast<int32_t>(strnlen(secrets.key, kKeyLength))),
             text(ZOR_ELEM_LANGUAGE_CODE, language, 3), pe::i32(ZOR_ELEM_MAX_RESULT_SET_SIZE, *a.maxResultSetSize),
             pe::i16(ZOR_ELEM_DATABASE_TYPE, *a.databaseType), pe::i16(ZOR_ELEM_PLATFORM, *a.platform),
             pe::i16(ZOR_ELEM_TRUSTED_LOGON, *a.trustedLogon), pe::i16(ZOR_ELEM_INTERVAL, *a.rmStatusInterval),
             pe::i16(ZOR_ELEM_STATUS_TIMEOUT, *a.rmStatusTimeout), pe::i16(ZOR_ELEM_INTERVAL, *a.rukInterval)});
        if (built != 0) return call.streamBuildFailed(built);
        // All the elements travel in this one marker.
        const MarkerSpec markers[] = {{.kind = MarkerKind::Stream, .value = ps.get()}};
        if (bindMarkers(call, markers)) return pRC->lRC;  // nothing executed, no exit entry
        if (executeAndCommit(call, "Call ZORdefine_CntrlParms SP") != 0) return pRC->lRC;
        // Not before the execution, as the marker points at the stream until then.
        ps.release();
        return call.finish();
    }

    // The caller's values are only read: bound as inputs.
    const auto v = [](const void* p) { return const_cast<void*>(p); };
    // The position in this array is the position of the procedure's parameter: 27 markers, without
    // the API version and the three intervals. The password marker has the fixed size kSent, where
    // the stream uses the actual length. A trace file name that is empty or starts with a blank is
    // bound as a null pointer.
    const MarkerSpec markers[] = {
        {.kind = MarkerKind::SmallInt, .value = v(a.action)},
        {.kind = MarkerKind::Integer, .value = v(a.libServerId)},
        {.kind = MarkerKind::VarChar, .value = v(a.name), .size = 32},
        {.kind = MarkerKind::VarChar, .value = v(a.desc), .size = 254},
        {.kind = MarkerKind::Integer, .value = v(a.segmentThreshold)},
        {.kind = MarkerKind::SmallInt, .value = v(a.aclBindingLevel)},
        {.kind = MarkerKind::Integer, .value = v(a.libraryACLCode)},
        {.kind = MarkerKind::SmallInt, .value = v(a.pubAccessEnabled)},
        {.kind = MarkerKind::SmallInt, .value = v(a.dfltACLChoice)},
        {.kind = MarkerKind::SmallInt, .value = v(a.smsChoice)},
        {.kind = MarkerKind::SmallInt, .value = v(a.traceLevel)},
        {.kind = MarkerKind::Integer, .value = v(a.maxUsers)},
        {.kind = MarkerKind::SmallInt, .value = v(a.maxUserAction)},
        {.kind = MarkerKind::Integer, .value = v(a.currentUsers)},
        {.kind = MarkerKind::SmallInt, .value = v(a.maxLogonRetry)},
        {.kind = MarkerKind::SmallInt, .value = v(a.passwordDuration)},
        {.kind = MarkerKind::SmallInt, .value = v(a.sysAdminEventFlag)},
        {.kind = MarkerKind::SmallInt, .value = v(a.systemFlag)},
        {.kind = MarkerKind::Char, .value = v(a.rukUserID), .size = 32},
        {.kind = MarkerKind::Binary, .value = secrets.password.bytes, .size = CodedPassword::kSent},
        {.kind = MarkerKind::VarChar, .value = v(sentTraceFile(a.traceFileName)), .size = kTraceFileLength},
        {.kind = MarkerKind::Binary, .value = secrets.key, .size = kKeyLength},
        {.kind = MarkerKind::Char, .value = language, .size = 3},
        {.kind = MarkerKind::Integer, .value = v(a.maxResultSetSize)},
        {.kind = MarkerKind::SmallInt, .value = v(a.databaseType)},
        {.kind = MarkerKind::SmallInt, .value = v(a.platform)},
        {.kind = MarkerKind::SmallInt, .value = v(a.trustedLogon)},
    };
    // Binding keeps addresses, so the secrets, the language buffer and the caller's values have to
    // outlive the execution below.
    if (bindMarkers(call, markers)) return call.exit();
    if (executeAndCommit(call, "Call DefineCntrlParm SP") != 0) return pRC->lRC;
    // Comes after the commit, so the entry appears only for an update that went through.
    if (call.traceOn(ZOR_TRACE_DATA))
        traceOrLose([&] {
            // The precision pads the id to four digits: 7 is shown as 0007, while 12345 is shown
            // whole.
            call.trace("Output", {tp::label(format("Updated LibServerID: %.4d  ", *a.libServerId).c_str())});
        });
    return call.finish();
}

}  // namespace

// Marker form of the call: it takes no API version and no intervals, and the struct gets NULL for
// those four.
extern "C" ZOR_API int32_t ZORDefineCntrlParam(
    void* hConnection, void* hSession, const short* psAction, const int32_t* plLibServerId,
    const char* pszLibServerName, const char* pszLibServerDesc, const int32_t* plSysSegmentThreshld,
    const short* psACLBindingLevel, const int32_t* plLibraryACLCode, const short* psPubAccessEnabled,
    const short* psDfltACLChoice, const short* psSMSChoice, const short* psSTTraceLevel, const int32_t* plMaxUsers,
    const short* psMaxUserAction, const int32_t* plCurrentUsers, const short* psMaxLogonRetry,
    const short* psPasswordDuration, const short* psSysAdminEventFlag, const short* psSystemFlag,
    const char* pszRUKUserID, const char* pszRUKPassword, const char* pszTraceFileName, const char* pszEncryptionKey,
    const char* pszLanguageCode, const int32_t* plMaxResultSetSize, const short* psDatabaseType,
    const short* psPlatform, const short* psTrustedLogon, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        // Listed in the field order of ControlArgs, with the API version second and the intervals
        // last. The struct lives in this lambda, long enough because defineControlParams finishes
        // its work before returning.
        const ControlArgs a{Form::Markers,      nullptr,           psAction,          plLibServerId,
                            pszLibServerName,   pszLibServerDesc,  plSysSegmentThreshld, psACLBindingLevel,
                            plLibraryACLCode,   psPubAccessEnabled, psDfltACLChoice,  psSMSChoice,
                            psSTTraceLevel,     plMaxUsers,        psMaxUserAction,   plCurrentUsers,
                            psMaxLogonRetry,    psPasswordDuration, psSysAdminEventFlag, psSystemFlag,
                            pszRUKUserID,       pszRUKPassword,    pszTraceFileName,  pszEncryptionKey,
                            pszLanguageCode,    plMaxResultSetSize, psDatabaseType,   psPlatform,
                            psTrustedLogon,     nullptr,           nullptr,           nullptr};
        return defineControlParams("ZORDefineCntrlParam", a, hConnection, hSession, pRC);
    });
}

// Stream form: the arguments of the marker form in the same order, with the API version ahead of
// the action and the three intervals after psTrustedLogon.
extern "C" ZOR_API int32_t ZORDefineCntrlParams(
    void* hConnection, void* hSession, const char* pszAPIVersion, const short* psAction, const int32_t* plLibServerId,
    const char* pszLibServerName, const char* pszLibServerDesc, const int32_t* plSysSegmentThreshld,
    const short* psACLBindingLevel, const int32_t* plLibraryACLCode, const short* psPubAccessEnabled,
    const short* psDfltACLChoice, const short* psSMSChoice, const short* psSTTraceLevel, const int32_t* plMaxUsers,
    const short* psMaxUserAction, const int32_t* plCurrentUsers, const short* psMaxLogonRetry,
    const short* psPasswordDuration, const short* psSysAdminEventFlag, const short* psSystemFlag,
    const char* pszRUKUserID, const char* pszRUKPassword, const char* pszTraceFileName, const char* pszEncryptionKey,
    const char* pszLanguageCode, const int32_t* plMaxResultSetSize, const short* psDatabaseType,
    const short* psPlatform, const short* psTrustedLogon, const short* RMStatusInterval, const short* RMStatusTimeout,
    const short* RUKInterval, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        // Form::Stream and the four extra pointers must go together: the form switches on the rows
        // that test these pointers and the elements that dereference them.
        const ControlArgs a{Form::Stream,       pszAPIVersion,     psAction,          plLibServerId,
                            pszLibServerName,   pszLibServerDesc,  plSysSegmentThreshld, psACLBindingLevel,
                            plLibraryACLCode,   psPubAccessEnabled, psDfltACLChoice,  psSMSChoice,
                            psSTTraceLevel,     plMaxUsers,        psMaxUserAction,   plCurrentUsers,
                            psMaxLogonRetry,    psPasswordDuration, psSysAdminEventFlag, psSystemFlag,
                            pszRUKUserID,       pszRUKPassword,    pszTraceFileName,  pszEncryptionKey,
                            pszLanguageCode,    plMaxResultSetSize, psDatabaseType,   psPlatform,
                            psTrustedLogon,     RMStatusInterval,  RMStatusTimeout,   RUKInterval};
        return defineControlParams("ZORDefineCntrlParams", a, hConnection, hSession, pRC);
    });
}
