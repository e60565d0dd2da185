/*
 * Carries users, groups and group memberships from the old system into the new one and enters them
 * in mapping tables. Fetching and recording go through the shared kinds:: helpers with the tables
 * kUsers and kMemberships, while defining has a loop of its own for each kind. Both loops make one
 * API call per record on the connection and session in the control block, accept what exists
 * already, and on a serious refusal commit the earlier work and stop. User records carry
 * passwords, so the user loop also wipes those it will no longer need.
 */
#include "migrate/kinds/users.h"

#include <cstring>
#include <strings.h>

#include "migrate/kinds/pattern.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/verify/verify.h"

namespace zormig {

namespace {

// The API takes its numbers by address, so they need named objects and cannot be passed as
// literals.
constexpr short kAdd = 1;
constexpr int32_t kGroupDomain = 2;
constexpr int32_t kDefaultItemACL = 3;
// One byte of the entry is kept for the terminator.
constexpr size_t kMaxUserID = 32;  // what a member entry of 33 bytes holds

// ---------------------------------------------------------------------------------------------
// Kind 7: users and groups.

// A call the new system refused (rc.lRC its result): 22068 with the name, the work before it
// committed.
int32_t refused(ControlBlock& cb, const char* name, const _ZORRC_STRUCT& rc,
                MessageFormat<const char*, int32_t, int32_t> text) {
    // The result is kept in a variable because the commit still has to follow. Users, groups or
    // members defined before the refused one stay in the new system; nothing is rolled back.
    const int32_t failed = fail(cb, kTagSD, ZOR_MIGERR_DEFINE_USER_GROUP, rc.lRC)
                               .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, name)
                               .message(text, name, rc.lRC, rc.lExtRC);
    kinds::CommitWork();
    return failed;
}

constexpr kinds::Count kCountUsers{CountOldUsers, ZOR_MIGERR_READ_USERS,
                                   "Error getting count of users. DB SQL Code: %ld (%s %d)"};

// The mapping row ties the old numeric id to the name. The name is the record's own field, which
// defineUsers trims in place.
int32_t userRecorded(const UserRecord& r) { return InsertUserMapping(r.lOldUserID, r.szName); }
int32_t userNotRecorded(ControlBlock& cb, const UserRecord& r, int32_t code) {
    return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
        .inserts("%d,%d,%s,%s", code, "QV2ZORUSERS", r.szName)
        .message("Error Adding defined user to mapping table. User Name: %s, SqlCode: %ld (%s %d)\n", r.szName, code);
}

constexpr kinds::Kind<UserRecord> kUsers{
    .fetch = {.count = kCountUsers,
              .total = kinds::Total::Fetched,
              .cursor = UserCursor,
              .readCode = ZOR_MIGERR_READ_USERS,
              .openText = "Error opening user cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching user info. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineUsersToQV8 Entered\n", .exited = "%s: DefineUsersToQV8 Exited\n"},
    .record = {.insert = userRecorded, .refused = userNotRecorded},
};

// The user's or group's call; the old password leaves the record as soon as the call is made.
int32_t defineUserOrGroup(ControlBlock& cb, UserRecord& r, _ZORRC_STRUCT& rc) {
    // Kind 0 is a user; any other value is defined as a group.
    if (r.lKind == 0) {
        // Overwrites the value read from the old system, so each migrated user gets the same
        // default item ACL.
        r.lDfltItemACLCode = kDefaultItemACL;
        // Only the domain is mapped; the privilege set code itself goes to the API unchanged.
        const int32_t domain = MapUserPrivSetCode(&cb, r.lPrivSetCode);
        logLine("%s: Calling ZORDefineUser. UserName: %s\n", r.szName);
        const int32_t result =
            ZORDefineUser(cb.ApiConnection, cb.ApiSession, &kAdd, r.szName, r.szName, &domain, &r.lPrivSetCode,
                          &r.lPrivSetCode, &r.lDfltItemACLCode, &r.sRMCode, &r.sCollCode, r.szPassword,
                          r.szPwdExpiration, "", &rc);
        // Runs before the result is looked at, so a refused user's password is wiped too. Unlike a
        // plain memset, explicit_bzero is not removed by the compiler as a dead store.
        explicit_bzero(r.szPassword, sizeof r.szPassword);
        if (result != 0) logLine("%s: ZORDefineUser returned: %ld UserName: %s\n", result, r.szName);
        return result;
    }
    const int32_t none = 0;
    // C++ has no arrays of length zero, so one zeroed entry is passed together with a member count
    // of 0.
    const char noMembers[1][33] = {};
    logLine("%s: Calling ZORDefineGroup. GroupName: %s\n", r.szName);
    const int32_t result =
        ZORDefineGroup(cb.ApiConnection, cb.ApiSession, &kAdd, r.szName, r.szName, &kGroupDomain, &none, noMembers, &rc);
    if (result != 0) logLine("%s: ZORDefineGroup returned: %ld GroupName: %s\n", result, r.szName);
    return result;
}

// Calls the API once per record and sorts the result: defined, already there, refused for its
// parameters, or a failure that ends the step. Only the first two mark the record as defined.
int32_t defineUsers(ControlBlock& cb, int32_t n, UserRecord* array) {
    const kinds::DefineTable<UserRecord>& d = kUsers.define;
    logLine(d.entered);
    // The wizard's choice would be looked up on the old library server, and the step holds no
    // connection to it; nothing would take the result either.
    logLine("%s: ***Warning*** The privilege set %d chosen for the migrated users is not applied: each user keeps "
            "its own\n",
            cb.PrivCode);
    if (int32_t rc = LogonToNewServer(cb)) {
        // No user will be defined without a logon, so the passwords of all records are wiped
        // before returning.
        for (int32_t i = 0; array && i < n; ++i) explicit_bzero(array[i].szPassword, sizeof array[i].szPassword);
        return rc;
    }
    for (int32_t i = 0; array && i < n; ++i) {
        UserRecord& r = array[i];
        // Trims the record itself, so the API call, the log and later readers of the record see
        // the same name.
        TrimTrailingBlanks(r.szName);
        _ZORRC_STRUCT rc{};
        const int32_t result = defineUserOrGroup(cb, r, rc);
        // The call's own result is copied into the structure because refused reports rc.lRC.
        rc.lRC = result;
        cb.ExtErrorCode = result;
        if (result == 0) {
            kinds::markDefined(cb, r.bDefined);
        } else if (kinds::foundExisting(rc)) {
            logLine("%s: ***Warning*** %s exists in the new system and is taken as it is\n", r.szName);
            kinds::markDefined(cb, r.bDefined);
        } else if (result == ZOR_RC_INVALID_PARAMETER) {
            // The record stays unmarked and the loop goes on, so one bad name or password does not
            // stop the migration of the others.
            logLine("%s: ***Warning*** %s is refused by the new system (its name or password) and is not "
                    "migrated\n",
                    r.szName);
        } else {
            // The step ends here, so passwords that were still waiting for their call are wiped.
            // If record 2 of 5 (counted from 0) fails, records 3 and 4 are cleared; those up to 2
            // have had their call.
            for (int32_t k = i + 1; k < n; ++k) explicit_bzero(array[k].szPassword, sizeof array[k].szPassword);
            return refused(cb, r.szName, rc,
                           "Error in ZORDefineUser/Group() User/Group Name: %sAPI Return Code: %ld, External Return "
                           "Code: %ld (%s %d)\n");
        }
    }
    return kinds::endDefine(cb, d.exited);
}

// ---------------------------------------------------------------------------------------------
// Kind 8: group memberships.

constexpr kinds::Count kCountACLUsers[] = {{CountOldACLUsers, ZOR_MIGERR_READ_ACL_USERS,
                                            "Error getting count of acl/users. DB SQL Code: %ld (%s %d)"}};

// A membership is identified by the pair of names, the group first and then the user.
int32_t memberRecorded(const GroupMemberRecord& r) { return InsertGroupMapping(r.szGroupName, r.szUserName); }
int32_t memberNotRecorded(ControlBlock& cb, const GroupMemberRecord& r, int32_t code) {
    return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
        .inserts("%d,%d,%s,%s,%s", code, "QV2ZORGROUPS", r.szGroupName, r.szUserName)
        .message("Error Adding defined user/group to mapping table. Group Name: %s, User Name: %s, SqlCode: %ld (%s "
                 "%d)\n",
                 r.szGroupName, r.szUserName, code);
}

// Here two counts are made, one of the groups and one of the ACL users, and the total is of the
// Counted kind, while the users' table takes Fetched.
constexpr kinds::Kind<GroupMemberRecord> kMemberships{
    .fetch = {.count = {CountOldGroups, ZOR_MIGERR_READ_GROUPS, "Error getting count of groups. DB SQL Code: %ld (%s %d)"},
              .alsoCounted = kCountACLUsers,
              .total = kinds::Total::Counted,
              .cursor = GroupCursor,
              .readCode = ZOR_MIGERR_READ_GROUPS,
              .openText = "Error opening Group cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching group cursor. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineUsersInGroupToQV8 Entered\n", .exited = "%s: DefineUsersInGroupToQV8 Exited\n"},
    .record = {.insert = memberRecorded, .refused = memberNotRecorded},
};

// Adds one member per call, so a group with three members is named in three calls, and each
// membership is marked or refused by itself.
int32_t defineMemberships(ControlBlock& cb, int32_t n, GroupMemberRecord* array) {
    const kinds::DefineTable<GroupMemberRecord>& d = kMemberships.define;
    if (int32_t rc = kinds::beginDefine(cb, d.entered)) return rc;
    for (int32_t i = 0; array && i < n; ++i) {
        GroupMemberRecord& r = array[i];
        TrimTrailingBlanks(r.szUserName);
        TrimTrailingBlanks(r.szGroupName);
        // Checked before the copy below: cutting a longer name to 32 characters could name a
        // different user. The skipped record stays unmarked.
        if (strnlen(r.szUserName, sizeof r.szUserName) > kMaxUserID) {
            logLine("%s: ***Warning*** The member %s of group %s is longer than a user id and is not migrated\n",
                    r.szUserName, r.szGroupName);
            continue;
        }
        // The zeroed entry supplies the terminator, since the copy takes only the characters. A
        // name of 32 leaves the 33rd byte as the end.
        char members[1][33] = {};
        std::memcpy(members[0], r.szUserName, strnlen(r.szUserName, kMaxUserID));
        const int32_t one = 1;
        logLine("%s: Calling ZORDefineGroup. Group: %s user: %s\n", r.szGroupName, r.szUserName);
        _ZORRC_STRUCT rc{};
        const int32_t result = ZORDefineGroup(cb.ApiConnection, cb.ApiSession, &kAdd, r.szGroupName, r.szGroupName,
                                              &kGroupDomain, &one, members, &rc);
        rc.lRC = result;
        cb.ExtErrorCode = result;
        if (result != 0)
            logLine("%s: ZORDefineGroup Returned: %ld Group: %s User: %s\n", result, r.szGroupName, r.szUserName);
        // An existing membership is what the step wanted, so it falls through to the mark below.
        // Any other refusal ends the step, an invalid parameter included, which defineUsers would
        // skip.
        if (result != 0 && kinds::foundExisting(rc)) {
            logLine("%s: ***Warning*** %s is a member of group %s in the new system already\n", r.szUserName,
                    r.szGroupName);
        } else if (result != 0) {
            return refused(cb, r.szGroupName, rc,
                           "Error in ZORDefineGroup() GroupName: %s API Return Code: %ld, External Return Code: %ld (%s "
                           "%d)\n");
        }
        kinds::markDefined(cb, r.bDefined);
    }
    return kinds::endDefine(cb, d.exited);
}

}  // namespace

// Gives the user's domain: privilege set 1 maps to domain 1, every other code to 1000, so 2 and 0
// both give 1000. The control block is not used.
int32_t MapUserPrivSetCode(ControlBlock*, int32_t privSetCode) { return privSetCode == 1 ? 1 : 1000; }

int32_t GetUsers(ControlBlock* cb, int32_t* n, int32_t* total, UserRecord** array) {
    return kinds::fetchStep(kUsers, cb, n, total, array);
}
// The lambda holds references to this function's parameters and must not outlive the call.
int32_t DefineUsersToQV8(ControlBlock* cb, int32_t n, UserRecord* array) {
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_USER_GROUP, cb,
                                [&](ControlBlock& c) { return defineUsers(c, n, array); });
}
int32_t RecordUsers(ControlBlock* cb, int32_t n, UserRecord* array) { return kinds::recordStep(kUsers, cb, n, array); }

int32_t GetGroups(ControlBlock* cb, int32_t* n, int32_t* total, GroupMemberRecord** array) {
    return kinds::fetchStep(kMemberships, cb, n, total, array);
}
// Shares the failure code ZOR_MIGERR_DEFINE_USER_GROUP with the user step, so that code alone does
// not tell the two apart.
int32_t DefineUsersInGroupToQV8(ControlBlock* cb, int32_t n, GroupMemberRecord* array) {
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_USER_GROUP, cb,
                                [&](ControlBlock& c) { return defineMemberships(c, n, array); });
}
int32_t RecordGroups(ControlBlock* cb, int32_t n, GroupMemberRecord* array) {
    return kinds::recordStep(kMemberships, cb, n, array);
}

}  // namespace zormig
