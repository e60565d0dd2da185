/*
 * Carries access-control lists and their entries from the old system to the new one, in the three
 * steps fetch, define and record. Both kinds are described by constant tables that the shared
 * pattern code runs; the lists use it for all three steps, while the entries have a define loop of
 * their own. A list is made first, which gives its new code, and the following calls assign that
 * code to the domains. The entries need the new code of their list in the record, so the lists
 * have to be defined before them. Errors and the last return code are left in the control block.
 */
#include "migrate/kinds/acls.h"

#include "migrate/kinds/domains.h"
#include "migrate/kinds/pattern.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmic7.h"

namespace zormig {

namespace {

using kinds::DefineCall;
using kinds::Kind;
using kinds::SubStep;
using kinds::Total;

// The number under which the resumable units of the lists are kept.
constexpr int32_t kACLKind = 6;
constexpr int32_t kPublicPrivSet = 1;    // the old set of an entry that the new system holds as 12
constexpr int32_t kPublicPrivSetNew = 12;

// ---------------------------------------------------------------------------------------------
// Kind 6: ACLs.

int32_t defineACL(ControlBlock& cb, ACLRecord& r, SubStep& step, _ZORRC_STRUCT& rc) {
    if (r.szDesc[0] == '\0') copyField(r.szDesc, " ");  // ZORDefineACL takes 1 to 254 characters
    // The trimmed name stays in the record, so the log, the call and any later error message show
    // the same text.
    TrimTrailingBlanks(r.szName);
    logLine("%s: Calling ZORDEfineACL. ACL Name: %s\n", r.szName);
    const int32_t result =
        ZORDefineACL(cb.ApiConnection, cb.ApiSession, &kinds::kAdd, cb.LangCode, &r.lNewCode, r.szName, r.szDesc, &rc);
    // Id and name go into the sub-step whatever the result; the returned code tells whether they
    // count.
    step.id = r.lNewCode;
    step.name = r.szName;
    return result;
}

// Takes the record as const and only builds the failure: its inserts carry both return codes and
// the name, and the message repeats them in words.
int32_t aclRefused(ControlBlock& cb, const ACLRecord& r, const _ZORRC_STRUCT& rc) {
    return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ACL, rc.lRC)
        .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, r.szName)
        .message("Error in ZORDefineACL() ACLName: %s API Return Code: %ld, External Return Code: %ld (%s %d)\n",
                 r.szName, rc.lRC, rc.lExtRC);
}

// AddACLToDomain: the list assigned to each administrative domain in turn.
struct AssignACL {
    // The members are static because domainCall takes the type as a template argument and builds a
    // table row from it, once for each of the domain indexes 0 to 2.
    static void logCalling(const ControlBlock&, const ACLRecord& r, int32_t domain) {
        logLine("%s: Calling ZORDefineDomainACL: %d %d\n", domain, r.lNewCode);
    }
    static int32_t call(ControlBlock& cb, ACLRecord& r, const int32_t* domain, _ZORRC_STRUCT& rc) {
        // The function takes a list of codes; here it is a list of one, the code that defineACL
        // stored in the record.
        return ZORDefineDomainACL(cb.ApiConnection, cb.ApiSession, &kinds::kAdd, domain, &kinds::kOneCode,
                                  &r.lNewCode, &rc);
    }
    static constexpr LogFormat<int32_t> kOutcome{"%s: ZORDefineDomainACL return code: %ld\n"};
    static int32_t refused(ControlBlock& cb, const ACLRecord& r, int32_t domain, const _ZORRC_STRUCT& rc) {
        // The same error code as for a failed ZORDefineACL. Only the message text, which names the
        // function and the domain, tells the two apart.
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ACL, rc.lRC)
            .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, r.szName)
            .message("Error in ZORDefineDomainACL() ACL Code: %d, DomainID: %dAPI Return Code: %ld, External Return "
                     "Code: %ld (%s %d)\n",
                     r.lNewCode, domain, rc.lRC, rc.lExtRC);
    }
};

// The order matters: the first call produces lNewCode and the other three pass it on. The first
// has no logCalling because defineACL writes that entry itself, after it has trimmed the name.
constexpr DefineCall<ACLRecord> kACLCalls[] = {
    {.logCalling = nullptr, .call = defineACL, .outcome = "%s: Return from ZORDefineACL: %ld\n", .refused = aclRefused},
    kinds::domainCall<ACLRecord, AssignACL, 0>(),
    kinds::domainCall<ACLRecord, AssignACL, 1>(),
    kinds::domainCall<ACLRecord, AssignACL, 2>(),
};

constexpr kinds::Routine kAddACLToDomain{1, "%s: AddACLToDomain Entered\n", "%s: AddACLToDomain Exited\n"};
constexpr kinds::Units<ACLRecord> kACLUnits = kinds::domainUnits<ACLRecord>(kACLKind);

constexpr Kind<ACLRecord> kACLs{
    .fetch = {.count = {CountOldACLs, ZOR_MIGERR_READ_ACLS, "Error getting count of ACLs. DB SQL Code: %ld (%s %d)"},
              .total = Total::Fetched,
              .cursor = ACLCursor,
              .readCode = ZOR_MIGERR_READ_ACLS,
              .openText = "Error opening cursor for ACL query. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching ACLs. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineACLsToQV8 Entered\n",
               .exited = "%s: DefineACLsToQV8 Exited\n",
               .calls = kACLCalls,
               .routine = &kAddACLToDomain},
    .record = {.insert = [](const ACLRecord& r) { return InsertACLMapping(r.lOldCode, r.lNewCode); },
               .refused = [](ControlBlock& cb, const ACLRecord& r, int32_t code) -> int32_t {
                   // The insert into the mapping table failed, although the list now exists in the
                   // new system; both codes are given so that the pair can be identified.
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d,%d", code, "QV2ZORACLS", r.lOldCode, r.lNewCode)
                       .message("Error Adding defined ACL to mapping table. QV7 ACL Code: %d, QV8 ACL Code: %d, "
                                "SqlCode: %ld (%s %d)\n",
                                r.lOldCode, r.lNewCode, code);
               }},
    .units = &kACLUnits,
};

// ---------------------------------------------------------------------------------------------
// Kind 9: the entries. The define step passes over the entries the client refuses, so it is the
// pattern's steps in an order of its own.

constexpr Kind<ACLUserRecord> kACLUsers{
    .fetch = {.count = {CountOldACLUsers, ZOR_MIGERR_READ_ACL_USERS,
                        "Error getting count of ACL/Users. DB SQL Code: %ld (%s %d)"},
              .total = Total::Folded,
              .cursor = ACLUserCursor,
              .readCode = ZOR_MIGERR_READ_ACL_USERS,
              .openText = "Error opeinig ACL/User cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching ACL/Users. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineACLUsersToQV8 Entered\n", .exited = "%s: DefineACLUsersToQV8 Exit\n"},
    .record = {.insert = [](const ACLUserRecord& r) { return InsertACLUserMapping(r.lOldACLCode, r.lOldUserID); },
               .refused = [](ControlBlock& cb, const ACLUserRecord& r, int32_t code) -> int32_t {
                   // An entry is known by its old list code and old user id together, so both
                   // appear here. There is no new id to record for it.
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d,%d", code, "QV2ZORACLUSERS", r.lOldACLCode, r.lOldUserID)
                       .message("Error Adding defined ACL User to mapping table. QV7 ACL Code: %d, QV7 UserID: %d "
                                "SqlCode: %ld (%s %d)\n",
                                r.lOldACLCode, r.lOldUserID, code);
               }},
};

// Sets the entries one by one and ends in one of two ways: through endDefine after the last entry,
// or at the first refusal that is not an invalid parameter.
int32_t defineEntries(ControlBlock& cb, int32_t n, ACLUserRecord* array) {
    const kinds::DefineTable<ACLUserRecord>& d = kACLUsers.define;
    if (int32_t rc = kinds::beginDefine(cb, d.entered)) return rc;
    int32_t passedOver = 0;
    // A null array or n of 0 sets nothing, and the step still ends through endDefine.
    for (int32_t i = 0; array && i < n; ++i) {
        ACLUserRecord& r = array[i];
        // An entry with set 1 is sent with 12, and one with set 5 keeps 5. The change is made in
        // the record, so going over it again leaves 12 alone.
        if (r.lPrivSetCode == kPublicPrivSet) r.lPrivSetCode = kPublicPrivSetNew;
        TrimTrailingBlanks(r.szUserName);
        logLine("%s: Calling ZORSetACL. ACLCode: %ld, UserName: %s\n", r.lNewACLCode, r.szUserName);
        // Fresh for each entry, so that an error does not show the extended code of an earlier
        // one.
        _ZORRC_STRUCT rc{};
        const int32_t result = ZORSetACL(cb.ApiConnection, cb.ApiSession, &kinds::kAdd, &r.lNewACLCode, r.szUserName,
                                         &r.sUserKind, &r.lPrivSetCode, &rc);
        // Stored after each call, successful or not, so the block holds the result of the latest
        // one.
        cb.ExtErrorCode = result;
        logLine("%s: ZORSetACL return code: %ld\n", result);
        // Only entries that the server took are marked as defined; those passed over or failed
        // keep their mark unset.
        if (result == 0) {
            kinds::markDefined(cb, r.bDefined);
            continue;
        }
        if (result == ZOR_RC_INVALID_PARAMETER) {
            // Refused before it reached the server: no later run could set it either.
            logLine("%s: ***Warning*** ZORSetACL refused the entry of %s in ACL %ld: the entry is not migrated\n",
                    r.szUserName, r.lNewACLCode);
            // Counted for the closing warning; the loop goes on, so one such entry does not stop
            // those behind it.
            ++passedOver;
            continue;
        }
        const int32_t code = fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ACL, result)
                                 .inserts("%d,%d,%d,%d", result, rc.lExtRC, r.lNewACLCode)
                                 .message("Error in ZORSetACL() ACL Code: %d, UserName: %s API Return Code: %ld, "
                                          "External Return Code: %ld (%s %d)\n",
                                          r.lNewACLCode, r.szUserName, result, rc.lExtRC);
        // The failure is already complete in code, so the commit cannot change what is returned.
        // Entries set before this one keep their marks.
        kinds::CommitWork();
        return code;
    }
    if (passedOver > 0) logLine("%s: ***Warning*** %d ACL entries refused by ZORSetACL and not migrated\n", passedOver);
    // Entries passed over do not make the step fail: with 10 entries and 2 refused this way, 8 are
    // defined and the step ends normally.
    return kinds::endDefine(cb, d.exited);
}

}  // namespace

int32_t GetACLs(ControlBlock* cb, int32_t* n, int32_t* total, ACLRecord** array) {
    return kinds::fetchStep(kACLs, cb, n, total, array);
}
int32_t DefineACLsToQV8(ControlBlock* cb, int32_t n, ACLRecord* array) {
    return kinds::defineStep(kACLs, ZOR_MIGERR_DEFINE_ACL, cb, n, array);
}
int32_t RecordACLs(ControlBlock* cb, int32_t n, ACLRecord* array) { return kinds::recordStep(kACLs, cb, n, array); }

int32_t GetACLUsers(ControlBlock* cb, int32_t* n, int32_t* total, ACLUserRecord** array) {
    return kinds::fetchStep(kACLUsers, cb, n, total, array);
}
int32_t DefineACLUsersToQV8(ControlBlock* cb, int32_t n, ACLUserRecord* array) {
    // Wrapped by ownDefineStep because the table of this kind has no calls for defineStep to run.
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_ACL, cb, [&](ControlBlock& b) { return defineEntries(b, n, array); });
}
int32_t RecordACLUsers(ControlBlock* cb, int32_t n, ACLUserRecord* array) {
    return kinds::recordStep(kACLUsers, cb, n, array);
}

}  // namespace zormig
