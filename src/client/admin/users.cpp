// Users and user groups: ZORDefineUser sends a user's definition (its password coded, never traced)
// and ZORDefineGroup a group's, with its members in a data stream on add and delete.
//
// The administrator ("ZORADMIN") is checked less than other users: on add nothing beyond the action
// and the id, on update only the password, the expiration and the directory information. A password
// change (action 4) with a user name sends the codes unchecked too. Whatever a relaxed action sends
// without checking it is still tested before it is read: a NULL pointer goes as NULL, an unreadable
// one, or a text longer than its marker, is refused with the argument's own message.
#include <cstring>

#include "runtime/admin.h"
#include "runtime/base64.h"

using namespace zor;

namespace {

constexpr const char* kAdministrator = "ZORADMIN";
constexpr int16_t kPasswordChange = 4;
constexpr uint32_t kUserActions = kDefineActions | actionSet(kPasswordChange);

// ---- ZORDefineUser ----------------------------------------------------------------------------------

// What the applies functions of the user checks read: the id and the name, once their rows passed.
struct UserArgs {
    const char* userID;
    const char* userName;
};

const UserArgs& argsOf(const CheckState& st) { return *static_cast<const UserArgs*>(st.context()); }
bool isAdministrator(const CheckState& st) { return std::strcmp(argsOf(st).userID, kAdministrator) == 0; }
bool addOrUpdate(const CheckState& st) { return st.action() == ACTION_ADD || st.action() == ACTION_UPDATE; }

// A user name is given when it is neither empty nor begins with a blank.
bool nameGiven(const char* name) { return name != nullptr && name[0] != '\0' && name[0] != ' '; }

// Every argument of add and update checked: another user than the administrator.
bool everyArgument(const CheckState& st) { return addOrUpdate(st) && !isAdministrator(st); }
// The password, expiration and directory information checked: add and update, but the
// administrator's add.
bool secrets(const CheckState& st) {
    return everyArgument(st) || (st.action() == ACTION_UPDATE && isAdministrator(st));
}
bool secretsRelaxed(const CheckState& st) { return !secrets(st); }
// The administrator's add sends a password it does not check.
bool administratorAdd(const CheckState& st) { return st.action() == ACTION_ADD && isAdministrator(st); }
bool administratorName(const CheckState& st) { return addOrUpdate(st) && isAdministrator(st); }
// The codes sent without their checks: the administrator's add and update, a password change with
// a user name.
bool codesRelaxed(const CheckState& st) {
    return administratorName(st) || (st.action() == kPasswordChange && nameGiven(argsOf(st).userName));
}

bool beginsWithBlank(const CheckState&, const void* text) {
    return text != nullptr && static_cast<const char*>(text)[0] == ' ';
}

// The rows of one code pointer: checked (flow-only message), or relaxed (NULL passes).
constexpr Check codeChecked(const void* arg, const char* message) {
    return {.kind = CheckKind::Pointer, .arg = arg, .message = message, .traceBit = ZOR_TRACE_FLOW,
            .applies = everyArgument};
}
constexpr Check codeRelaxed(const void* arg, const char* message) {
    return {.kind = CheckKind::Pointer, .arg = arg, .message = message, .nullOk = true, .traceBit = ZOR_TRACE_FLOW,
            .applies = codesRelaxed};
}
// The rows of a text the secret checks cover: checked, or relaxed (NULL passes).
constexpr Check secretChecked(const void* arg, const char* message, int32_t limit) {
    return {.kind = CheckKind::Text, .arg = arg, .message = message, .limit = limit, .applies = secrets};
}
constexpr Check secretRelaxed(const void* arg, const char* message, int32_t limit) {
    return {.kind = CheckKind::Text, .arg = arg, .message = message, .limit = limit, .nullOk = true,
            .applies = secretsRelaxed};
}

constexpr const char* kPasswordMessage = "Invalid pointer/length to Password";
constexpr const char* kNameMessage = "Invalid pointer/length to User Name";

// ---- ZORDefineGroup ---------------------------------------------------------------------------------

// A member: a user id zero-terminated within its 33 bytes.
constexpr size_t kMemberSize = 33;
using Member = char[kMemberSize];
constexpr const char* kMemberMessage = "Invalid pointer to User ID";
constexpr const char* kCountMessage = "Invalid pointer to count of users";

// The members a count names, once the count and every byte of them passed their rows.
struct Members {
    const Member* ids;
    const int32_t* count;
};

bool memberUnterminated(const CheckState&, const void* arg) {
    const auto* m = static_cast<const Members*>(arg);
    for (int32_t i = 0; i < *m->count; ++i)
        if (strnlen(m->ids[i], kMemberSize) == kMemberSize) return true;
    return false;
}

}  // namespace

extern "C" ZOR_API int32_t ZORDefineUser(void* hConnection, void* hSession, const short* psAction,
                                         const char* pszUserID, const char* pszUserName, const int32_t* plDomainID,
                                         const int32_t* plUserPrivSetCode, const int32_t* plGrantPrivSetCode,
                                         const int32_t* plDfltItemACLCode, const short* psRMCode,
                                         const short* psSmsCollection, const char* pszPassword,
                                         const char* pszPwdExpiration, const char* pszLDAPInfo, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineUser", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINEUSER", 21) != 0) return pRC->lRC;
        // Everything but the password.
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::numAt("psAction           ", psAction),
                                 tp::text("pszUserID          ", pszUserID),
                                 tp::text("pszUserName        ", pszUserName),
                                 tp::numAt("plDomainID         ", plDomainID),
                                 tp::numAt("plUserPrivSetCode  ", plUserPrivSetCode),
                                 tp::numAt("plGrantPrivSetCode ", plGrantPrivSetCode),
                                 tp::numAt("plDfltItemACLCode  ", plDfltItemACLCode),
                                 tp::numAt("psRMCode           ", psRMCode),
                                 tp::numAt("psSmsCollection    ", psSmsCollection),
                                 tp::text("pszPwdExpiration   ", pszPwdExpiration),
                                 tp::text("pszLDAPInfo        ", pszLDAPInfo)});

        const UserArgs args{pszUserID, pszUserName};
        CheckState st(call, const_cast<UserArgs*>(&args));
        const uint32_t secretActions = kActionAdd | kActionUpdate | actionSet(kPasswordChange);
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action",
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .allowed = kUserActions,
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Text, .arg = pszUserID, .message = "Invalid pointer/length to User ID", .limit = 32,
             .emptyOk = false},
            // The password: checked on add and update (empty allowed) and on a change (required); the
            // administrator's add only reads it to code it; a delete only whether one is given.
            secretChecked(pszPassword, kPasswordMessage, 32),
            {.kind = CheckKind::Text, .arg = pszPassword, .message = kPasswordMessage,
             .actions = actionSet(kPasswordChange), .limit = 32, .emptyOk = false},
            {.kind = CheckKind::Text, .arg = pszPassword, .message = kPasswordMessage, .limit = 32, .nullOk = true,
             .applies = administratorAdd},
            {.kind = CheckKind::Pointer, .arg = pszPassword, .message = kPasswordMessage, .actions = kActionDelete,
             .nullOk = true},
            // A password beginning with a blank could not be coded: none would be set.
            {.kind = CheckKind::Test, .arg = pszPassword, .message = kPasswordMessage, .actions = secretActions,
             .test = beginsWithBlank},
            secretChecked(pszPwdExpiration, "Invalid pointer/length to PwdExpiration", 10),
            secretRelaxed(pszPwdExpiration, "Invalid pointer/length to PwdExpiration", 10),
            secretChecked(pszLDAPInfo, "Invalid pointer/length to LDAPInfo", 1024),
            secretRelaxed(pszLDAPInfo, "Invalid pointer/length to LDAPInfo", 1024),
            {.kind = CheckKind::Text, .arg = pszUserName, .message = kNameMessage, .limit = 128, .emptyOk = false,
             .applies = everyArgument},
            {.kind = CheckKind::Text, .arg = pszUserName, .message = kNameMessage, .limit = 128, .nullOk = true,
             .applies = administratorName},
            {.kind = CheckKind::Text, .arg = pszUserName, .message = kNameMessage,
             .actions = actionSet(kPasswordChange), .limit = 128},
            codeChecked(plDfltItemACLCode, "Invalid pointer to DfltItemACLCode"),
            codeRelaxed(plDfltItemACLCode, "Invalid pointer to DfltItemACLCode"),
            codeChecked(plDomainID, "Invalid pointer to DomainID"),
            codeRelaxed(plDomainID, "Invalid pointer to DomainID"),
            codeChecked(psRMCode, "Invalid pointer to RMCode"),
            codeRelaxed(psRMCode, "Invalid pointer to RMCode"),
            codeChecked(psSmsCollection, "Invalid pointer to SmsCollection"),
            codeRelaxed(psSmsCollection, "Invalid pointer to SmsCollection"),
            // The privilege sets are never required: NULL sends NULL.
            {.kind = CheckKind::Pointer, .arg = plUserPrivSetCode, .message = "Invalid pointer to UserPrivSetCode",
             .nullOk = true, .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Pointer, .arg = plGrantPrivSetCode, .message = "Invalid pointer to GrantPrivSetCode",
             .nullOk = true, .traceBit = ZOR_TRACE_FLOW},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        int16_t action = st.action();
        // A given password is coded, except on delete (48 zero bytes: none); none is sent as NULL.
        CodedPassword password;
        const bool passwordGiven = pszPassword != nullptr && pszPassword[0] != '\0';
        if (passwordGiven && action != ACTION_DELETE) password.code(pszPassword, std::strlen(pszPassword));
        // Delete sends the id alone; a change without a user name neither the name nor the codes.
        const uint32_t unnamed =
            kActionDelete | (action == kPasswordChange && !nameGiven(pszUserName) ? actionSet(kPasswordChange) : 0);
        auto in = [](const void* p) { return const_cast<void*>(p); };
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Char, .value = in(pszUserID), .size = 32},
            {.kind = MarkerKind::Char, .value = in(pszUserName), .size = 128, .nullFor = unnamed},
            {.kind = MarkerKind::Integer, .value = in(plDomainID), .nullFor = unnamed},
            {.kind = MarkerKind::Integer, .value = in(plUserPrivSetCode)},
            {.kind = MarkerKind::Integer, .value = in(plGrantPrivSetCode)},
            {.kind = MarkerKind::Integer, .value = in(plDfltItemACLCode), .nullFor = unnamed},
            {.kind = MarkerKind::SmallInt, .value = in(psRMCode), .nullFor = unnamed},
            {.kind = MarkerKind::SmallInt, .value = in(psSmsCollection), .nullFor = unnamed},
            {.kind = MarkerKind::Binary, .value = passwordGiven ? password.bytes : nullptr,
             .size = CodedPassword::kSent},
            {.kind = MarkerKind::Char, .value = in(pszPwdExpiration), .size = 10, .emptyIsNull = true},
            {.kind = MarkerKind::Char, .value = in(pszLDAPInfo), .size = 1024, .emptyIsNull = true},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, "Call SP ZORdefine_User") != 0) return pRC->lRC;
        return call.finish();
    });
}

extern "C" ZOR_API int32_t ZORDefineGroup(void* hConnection, void* hSession, const short* psAction,
                                          const char* pszGroupUserID, const char* pszGroupName,
                                          const int32_t* plDomainID, const int32_t* plCount,
                                          const char achUserID[][33], _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call("ZORDefineGroup", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall("ZORDEFINEGROUP", 16) != 0) return pRC->lRC;
        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;
        const bool data = call.traceOn(ZOR_TRACE_DATA);
        if (data)
            call.trace("Input", {tp::numAt("psAction        ", psAction), tp::text("pszGroupUserID  ", pszGroupUserID),
                                 tp::text("pszGroupName    ", pszGroupName), tp::numAt("plDomainID      ", plDomainID),
                                 tp::numAt("plCount         ", plCount)});

        CheckState st(call);
        const Members members{achUserID, plCount};
        const uint32_t withMembers = kActionAdd | kActionDelete;
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action",
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action", .allowed = kDefineActions,
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Text, .arg = pszGroupUserID, .message = "Invalid pointer/length to Group ID",
             .limit = 32, .emptyOk = false},
            {.kind = CheckKind::Text, .arg = pszGroupName, .message = "Invalid pointer/length to Group Name",
             .actions = kActionAdd | kActionUpdate, .limit = 128, .emptyOk = false},
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to DomainID",
             .actions = kActionAdd, .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Pointer, .arg = plCount, .message = kCountMessage, .actions = withMembers,
             .traceBit = ZOR_TRACE_FLOW},
            // No count below 0 is sent as a number of members.
            {.kind = CheckKind::Count, .arg = plCount, .message = kCountMessage, .actions = withMembers,
             .traceBit = ZOR_TRACE_FLOW},
            // The array whatever the count, then every byte of the members it names, then each member
            // terminated within its entry.
            {.kind = CheckKind::Pointer, .arg = achUserID, .message = kMemberMessage, .actions = withMembers,
             .traceBit = ZOR_TRACE_FLOW},
            {.kind = CheckKind::Records, .arg = achUserID, .message = kMemberMessage, .actions = withMembers,
             .traceBit = ZOR_TRACE_FLOW, .count = plCount, .recordSize = kMemberSize},
            {.kind = CheckKind::Test, .arg = &members, .message = kMemberMessage, .actions = withMembers,
             .traceBit = ZOR_TRACE_FLOW, .test = memberUnterminated},
        };
        if (const Refusal r = runChecks(st, checks)) return call.end(r.end);

        int16_t action = st.action();
        int32_t count = action == ACTION_UPDATE ? 0 : *plCount;
        for (int32_t i = 0; i < count; ++i) {
            const char* id = achUserID[i];
            const auto length = static_cast<int32_t>(strnlen(id, kMemberSize));
            if (const int32_t code = ZORParmStore(stream.get(), ZOR_ELEM_USER_ID, PARM_TYPE_CHAR, length, id)) {
                if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORDataBuild Error.");
                return pRC->lRC = code;
            }
            if (data) call.trace("Input", {tp::text("achUserID       ", id)});
        }
        int32_t domain = action == ACTION_ADD ? *plDomainID : 0;
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszGroupUserID), .size = 32},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszGroupName), .size = 128,
             .nullFor = kActionDelete},
            {.kind = MarkerKind::Integer, .value = &domain, .nullFor = kActionUpdate | kActionDelete},
            {.kind = MarkerKind::Integer, .value = &count, .nullFor = kActionUpdate},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, action)) return call.exit();
        if (executeAndCommit(call, "Call SP Define_Group") != 0) return pRC->lRC;
        return call.finish();
    });
}
