// Logon and logoff: the session and the user information with its privileges, the passwords
// coded for the logon procedure, and the end of a session with everything registered with it.
#include <string.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/base64.h"
#include "runtime/cache.h"
#include "runtime/call.h"

using namespace zor;

namespace {

// Logs a user on through the procedure ZORLOGON and off through ZORLOGOFF, both driven by a Call
// object over ODBC. ZORLogon checks its arguments, allocates the session, the user information and
// the privilege array in a LogonResult, binds them to the procedure's parameters, executes it and
// reads one or two result sets. After the commit the three blocks are registered in the cache
// inside the session, and the caller receives the user information in pRC->pParam1. Until that
// hand-over the LogonResult owns the blocks, so an early return releases them. ZORLogoff calls its
// procedure first and gives up the local memory only when that call succeeded.
constexpr SQLULEN kCodedPasswordLength = CodedPassword::kSent;
// The privilege array starts with 15 records and grows by 5 at a time, so a user with 17
// privileges costs one reallocation, to 20.
constexpr int kInitialPrivileges = 15;
constexpr int kPrivilegeGrowth = 5;
constexpr int32_t kLogonRegistrations = 3;  // user information, session, privileges
// The cache steps of a logon: the connection passed its check; the session, its cache and its
// language are blocks of the logon's own.
constexpr CacheProbes kOwnBlocks{true, true, true, true};

// The records a logon builds; released unless handed over.
struct LogonResult {
    _ZORUSERINFO_STRUCT* info = nullptr;
    _ZOR_STRUCT_SESSION* session = nullptr;
    _ZORPRIVCODE* privileges = nullptr;
    // Number of records allocated, not number filled. It is set once the first allocation is known
    // to have succeeded, and fetchPrivileges compares its row count with it to decide when to
    // grow.
    int capacity = 0;
    ~LogonResult() {
        std::free(privileges);
        // The cache control lies inside the session block, so it has to be released before that
        // block is wiped and freed. The test for null is needed because the address of a member is
        // taken through the pointer.
        if (session) releaseCache(&session->ZORCacheControl);  // the room reserved in it
        // explicit_bzero rather than memset: a plain memset just before free may be dropped as a
        // dead store.
        if (session) explicit_bzero(session, sizeof *session);
        std::free(session);
        std::free(info);
    }
    // Clears the three pointers so that the destructor finds nothing to release. To be called once
    // the blocks have been registered in the session cache; called earlier, a later failure would
    // leak them.
    void handOver() {
        info = nullptr;
        session = nullptr;
        privileges = nullptr;
    }
};

// Outputs of the procedure that are only traced.
struct SystemFlags {
    // The procedure's output parameters are bound to these fields, so the object has to live in
    // ZORLogon until the execution is over.
    int16_t systemFlag = 0;
    int32_t maxResultSize = 0;
    int16_t platform = 0;
};

// The second result set: the library server's parameters, only traced.
struct SystemParameters {
    // The fields follow the column order of the result set. Character arrays have one byte more
    // than the longest text, for the terminator ODBC writes: LanguageCode[4] holds three
    // characters, RUKUserID[33] holds 32.
    int32_t LibServerID;
    char LanguageCode[4];
    int16_t SysSegmentID;
    int32_t SysSegmentThreshold;
    int16_t ACLBindingLevel;
    int32_t LibraryACLCode;
    int16_t PubAccessEnabled, DfltACLChoice, SMSChoice, STTraceLevel;
    int32_t MaxUsers;
    int16_t MaxUserAction;
    int32_t CurrentUsers;
    int16_t MaxLogonRetry, PasswordDuration, SysAdminEventFlag, DatabaseType;
    int32_t MaxTxDuration;
    int16_t TrustedLogon;
    int32_t DocRoutingUpdate;
    int16_t DocRoutingFreq;
    char RUKUserID[33];
    char DatabaseName[129];
    char DBSchemaName[129];
    char TraceFileName[129];
    int16_t Timeout;
};

// Binds the 26 columns to the fields of p and stops at the first binding that fails, returning its
// lRC. ODBC keeps the addresses and writes through them at every fetch, so p and ind must outlive
// the reading of the result set.
int32_t bindSystemParameters(Call& call, SystemParameters& p, SQLLEN (&ind)[26]) {
    struct Column {
        SQLSMALLINT cType;
        void* target;
        // Buffer size in bytes for character columns; 0 for the numeric ones, whose size ODBC
        // takes from the C type.
        SQLLEN size;
    };
    // The position in this table is the column number: entry 0 (LibServerID) is bound to column 1,
    // entry 25 (Timeout) to column 26. A new column changes the 26 here, in the loop and in the
    // indicator arrays alike.
    const Column columns[26] = {
        {SQL_C_SLONG, &p.LibServerID, 0},          {SQL_C_CHAR, p.LanguageCode, sizeof p.LanguageCode},
        {SQL_C_SSHORT, &p.SysSegmentID, 0},        {SQL_C_SLONG, &p.SysSegmentThreshold, 0},
        {SQL_C_SSHORT, &p.ACLBindingLevel, 0},     {SQL_C_SLONG, &p.LibraryACLCode, 0},
        {SQL_C_SSHORT, &p.PubAccessEnabled, 0},    {SQL_C_SSHORT, &p.DfltACLChoice, 0},
        {SQL_C_SSHORT, &p.SMSChoice, 0},           {SQL_C_SSHORT, &p.STTraceLevel, 0},
        {SQL_C_SLONG, &p.MaxUsers, 0},             {SQL_C_SSHORT, &p.MaxUserAction, 0},
        {SQL_C_SLONG, &p.CurrentUsers, 0},         {SQL_C_SSHORT, &p.MaxLogonRetry, 0},
        {SQL_C_SSHORT, &p.PasswordDuration, 0},    {SQL_C_SSHORT, &p.SysAdminEventFlag, 0},
        {SQL_C_SSHORT, &p.DatabaseType, 0},        {SQL_C_SLONG, &p.MaxTxDuration, 0},
        {SQL_C_SSHORT, &p.TrustedLogon, 0},        {SQL_C_SLONG, &p.DocRoutingUpdate, 0},
        {SQL_C_SSHORT, &p.DocRoutingFreq, 0},      {SQL_C_CHAR, p.RUKUserID, sizeof p.RUKUserID},
        {SQL_C_CHAR, p.DatabaseName, sizeof p.DatabaseName}, {SQL_C_CHAR, p.DBSchemaName, sizeof p.DBSchemaName},
        {SQL_C_CHAR, p.TraceFileName, sizeof p.TraceFileName}, {SQL_C_SSHORT, &p.Timeout, 0},
    };
    for (SQLUSMALLINT i = 0; i < 26; ++i) {
        const Column& c = columns[i];
        // ODBC counts result columns from 1, hence i + 1.
        if (call.bindCol(static_cast<SQLUSMALLINT>(i + 1), c.cType, c.target, c.size, &ind[i]) != 0)
            return call.rc()->lRC;
    }
    return 0;
}

void traceLoggedOn(Call& call, const _ZORUSERINFO_STRUCT* ui, const _ZOR_STRUCT_SESSION* s, const SystemFlags& f,
                   const SystemParameters& p) {
    // With data tracing on, two full entries are written; otherwise a nonzero server trace level
    // still yields one short entry with the user ID and the user info. LanguageCode, RUKUserID and
    // TraceFileName are fetched but not written.
    if (call.traceOn(ZOR_TRACE_DATA)) {
        call.trace("User Info Logged on",
                   {tp::text("UserID          ", ui->szUserID), tp::text("UserInfo        ", s->szUserInfo),
                    tp::text("UserName        ", ui->szUserName), tp::num("Domain          ", ui->lUserDomainID),
                    tp::text("UserPrivSet     ", ui->szUserPrivSet, false),
                    tp::num(" code ", ui->lUserPrivSetCode), tp::text("GrantPrivSet    ", ui->szGrantPrivSet, false),
                    tp::num(" code ", ui->lGrantPrivSetCode), tp::text("DfltItemACL     ", ui->szDfltItemACL, false),
                    tp::num(" code ", ui->lDfltItemACLCode), tp::num("RM              ", ui->sRMCode, false),
                    tp::text(" name ", ui->szRMName), tp::num("Collection      ", ui->sSMSCollectionCode, false),
                    tp::text(" name ", ui->szSMSCollectionName), tp::text("Language        ", ui->szLanguage)});
        call.trace("System Parameters",
                   {tp::num("LibServerID         ", p.LibServerID), tp::num("SysSegmentID        ", p.SysSegmentID),
                    tp::num("SysSegmentThreshold ", p.SysSegmentThreshold),
                    tp::num("ACLBindingLevel     ", p.ACLBindingLevel),
                    tp::num("LibraryACLCode      ", p.LibraryACLCode),
                    tp::num("PubAccessEnabled    ", p.PubAccessEnabled),
                    tp::num("DfltACLChoice       ", p.DfltACLChoice), tp::num("SMSChoice           ", p.SMSChoice),
                    tp::num("STTraceLevel        ", p.STTraceLevel), tp::num("MaxUsers            ", p.MaxUsers),
                    tp::num("MaxUserAction       ", p.MaxUserAction), tp::num("CurrentUsers        ", p.CurrentUsers),
                    tp::num("MaxLogonRetry       ", p.MaxLogonRetry),
                    tp::num("PasswordDuration    ", p.PasswordDuration),
                    tp::num("SysAdminEventFlag   ", p.SysAdminEventFlag),
                    tp::num("DatabaseType        ", p.DatabaseType), tp::num("MaxTxDuration       ", p.MaxTxDuration),
                    tp::num("TrustedLogon        ", p.TrustedLogon),
                    tp::num("DocRoutingUpdate    ", p.DocRoutingUpdate),
                    tp::num("DocRoutingFreq      ", p.DocRoutingFreq), tp::num("SystemFlag          ", f.systemFlag),
                    tp::num("MaxResultSetSize    ", f.maxResultSize), tp::num("Platform            ", f.platform),
                    tp::text("DatabaseName        ", p.DatabaseName), tp::text("DBSchemaName        ", p.DBSchemaName),
                    tp::num("Timeout             ", p.Timeout)});
    } else if (call.connection()->sTraceServerLevel != 0) {
        call.trace("Logged on", {tp::text("UserID   ", ui->szUserID), tp::text("UserInfo ", s->szUserInfo)});
    }
}

// Written after the commit: the logon stands whether or not its text can be built.
void tracePrivileges(Call& call, const _ZORUSERINFO_STRUCT* ui) {
    traceOrLose([&] {
        std::string lines;
        // One line per privilege, its code padded with zeros to five digits (12 becomes 00012) and
        // its name padded to 32 columns. With no privileges the entry is still written, with an
        // empty text.
        for (int i = 0; i < ui->sNumPrivCodes; ++i) {
            const _ZORPRIVCODE& p = ui->pZORPrivCode[i];
            lines += format("%.5d %-32s %s  \n   ", p.lPrivCode, p.szPrivCodeName, p.szPrivCodeDesc);
        }
        call.trace("Privileges", {tp::text("", lines.c_str())});
    });
}

// The bound columns of one privilege row.
struct PrivilegeRow {
    // One set of buffers serves all rows: each fetch overwrites them and fetchPrivileges copies
    // them into the array. The indicators tell a NULL column from a value.
    int32_t code = 0;
    char name[33] = {};
    char desc[255] = {};
    SQLLEN ind[3] = {};
};

// How reading a result set ended.
enum class ReadResult { Done, BindFailed, FetchFailed };

// Fetches the privileges into the user information (lRC 7015, or 7000 when the array cannot grow).
ReadResult fetchPrivileges(Call& call, LogonResult& r, PrivilegeRow& row) {
    // The row belongs to the caller because ODBC holds these addresses beyond the return of this
    // function. The second result set later binds its own columns over the same numbers.
    if (call.bindCol(1, SQL_C_SLONG, &row.code, 0, &row.ind[0]) != 0 ||
        call.bindCol(2, SQL_C_CHAR, row.name, sizeof row.name, &row.ind[1]) != 0 ||
        call.bindCol(3, SQL_C_CHAR, row.desc, sizeof row.desc, &row.ind[2]) != 0)
        return ReadResult::BindFailed;
    int count = 0;
    for (;;) {
        // Clears what the previous row left, so that a shorter or NULL text cannot be followed by
        // remains of a longer one.
        std::memset(row.name, 0, sizeof row.name);
        std::memset(row.desc, 0, sizeof row.desc);
        SQLRETURN f = call.fetch();
        // The regular end. With no rows at all the count is 0 and the user information still
        // receives the empty initial array.
        if (f == SQL_NO_DATA) break;
        // Any result other than SQL_SUCCESS ends the reading, SQL_SUCCESS_WITH_INFO included.
        if (f != SQL_SUCCESS) return ReadResult::FetchFailed;
        // The count ends up in a short. The test comes after the fetch, so exactly 32,767 rows
        // pass and one more is refused.
        if (count == SHRT_MAX) {  // more than the count can hold
            call.rc()->lRC = ZOR_RC_NO_MEMORY;
            return ReadResult::FetchFailed;
        }
        // True for the first time at the 16th row, when 15 records are filled: the capacity goes
        // to 20, then 25 and so on.
        if (count == r.capacity) {
            int grown = r.capacity + kPrivilegeGrowth;
            // The result is held in p until it is known to be good: when realloc fails the old
            // array stays valid, and r still points to it and frees it.
            auto* p = static_cast<_ZORPRIVCODE*>(std::realloc(r.privileges, grown * sizeof(_ZORPRIVCODE)));
            if (!p) {
                call.rc()->lRC = ZOR_RC_NO_MEMORY;
                return ReadResult::FetchFailed;
            }
            // realloc leaves the added records undefined. They must be zero, since the texts below
            // are copied without a terminator and a NULL column leaves its field as it is.
            std::memset(p + r.capacity, 0, kPrivilegeGrowth * sizeof(_ZORPRIVCODE));
            r.privileges = p;
            r.capacity = grown;
        }
        _ZORPRIVCODE& rec = r.privileges[count++];
        // For a NULL ODBC does not write the buffer, so row.code could still hold the previous
        // row's code; 0 is stored instead.
        rec.lPrivCode = row.ind[0] == SQL_NULL_DATA ? 0 : row.code;
        if (row.ind[1] != SQL_NULL_DATA) std::memcpy(rec.szPrivCodeName, row.name, strnlen(row.name, sizeof row.name - 1));
        if (row.ind[2] != SQL_NULL_DATA) std::memcpy(rec.szPrivCodeDesc, row.desc, strnlen(row.desc, sizeof row.desc - 1));
    }
    r.info->sNumPrivCodes = static_cast<short>(count);
    // Set after the loop, because a reallocation may move the array. The pointer does not own it;
    // until handOver() the array is freed through r.privileges.
    r.info->pZORPrivCode = r.privileges;
    return ReadResult::Done;
}

// The second result set, when the procedure returns one: fetched to its end, the last row counts.
ReadResult fetchSystemParameters(Call& call, SystemParameters& p, SQLLEN (&ind)[26]) {
    // Every row lands in the same p, so after SQL_NO_DATA it holds the last one, or its earlier
    // contents when there was no row.
    if (bindSystemParameters(call, p, ind) != 0) return ReadResult::BindFailed;
    for (;;) {
        SQLRETURN f = call.fetch();
        if (f == SQL_NO_DATA) return ReadResult::Done;
        if (f != SQL_SUCCESS) return ReadResult::FetchFailed;
    }
}

}  // namespace

// On success pRC->pParam1 holds the user information, whose hSession is the new session; both stay
// valid until ZORLogoff. The order is fixed: check, allocate and reserve cache room, execute, read
// the results, commit, register. A return before handOver() releases all that was allocated.
extern "C" ZOR_API int32_t ZORLogon(void* hConnection, const char* pszUserID, const char* pszPassword,
                                    const char* pszNewPassword, const char* pszApplication,
                                    const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    try {
        // The arguments in the order they are checked.
        Call call("ZORLogon", hConnection, nullptr, pRC,
                  {pszLanguageCode, pszUserID, pszPassword, pszNewPassword, pszApplication},
                  kCheckConnection | kCheckRC);
        // Has to come before any use of pRC, which the code below writes without further tests. No
        // session handle is passed, as the session does not exist yet.
        if (call.check()) return call.check();
        // 29 is the number of parameters bound below: ZORLOGOFF is prepared with 9 and binds just
        // the common ones, and the 20 bindings after bindCommon() make 29. A parameter added there
        // has to be counted here.
        SQLRETURN prep = call.prepare("ZORLOGON", 29);
        if (!sqlOk(prep)) return prep;

        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input parameters",
                       {tp::text("Userid      ", call.argumentBad(1) ? "" : pszUserID),
                        tp::text("Language    ", call.argumentBad(0) ? "" : pszLanguageCode),
                        tp::text("Application ", call.argumentBad(4) ? "" : pszApplication)});

        if (badText(call.argumentBad(0), pszLanguageCode, 3)) {
            call.trace("Invalid length to language code");
            pRC->lRC = ZOR_RC_INVALID_PARAMETER;
            return call.exit();
        }
        // The order matches the argument list given to Call, where the language has index 0:
        // args[0], the user ID, is looked up as argument 1 and args[3], the application, as
        // argument 4. Reordering one list means reordering the other.
        const struct {
            const char* text;
            size_t limit;
            const char* message;
        } args[] = {{pszUserID, 32, "Invalid pointer/length to User ID"},
                    {pszPassword, 32, "Invalid pointer/length to Password"},
                    {pszNewPassword, 32, "Invalid pointer/length to New Password"},
                    {pszApplication, 32670, "Invalid pointer/length to Application"}};
        for (size_t i = 0; i < 4; ++i) {
            const auto& a = args[i];
            if (!badText(call.argumentBad(1 + i), a.text, a.limit)) continue;
            call.trace(a.message);
            return pRC->lRC = ZOR_RC_INVALID_PARAMETER;
        }

        CodedPassword password(pszPassword), newPassword(pszNewPassword);
        LogonResult r;
        // calloc matters here: texts are copied into these blocks without their terminators, and
        // LogonResult releases the cache control inside the session even when no room could be
        // reserved in it.
        r.session = static_cast<_ZOR_STRUCT_SESSION*>(std::calloc(1, sizeof(_ZOR_STRUCT_SESSION)));
        r.info = static_cast<_ZORUSERINFO_STRUCT*>(std::calloc(1, sizeof(_ZORUSERINFO_STRUCT)));
        r.privileges = static_cast<_ZORPRIVCODE*>(std::calloc(kInitialPrivileges, sizeof(_ZORPRIVCODE)));
        // The session cache gets room for the three registrations now: once the server has made
        // the session, registering it can no longer fail.
        if (!r.session || !r.info || !r.privileges ||
            !cacheReserve(call.connection(), &r.session->ZORCacheControl, kLogonRegistrations, &kOwnBlocks)) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            return call.exit();
        }
        r.capacity = kInitialPrivileges;
        _ZORUSERINFO_STRUCT* ui = r.info;
        _ZOR_STRUCT_SESSION* s = r.session;
        s->lStructID = ZOR_STRUCTID_SESSION;
        s->lStructSize = sizeof(_ZOR_STRUCT_SESSION);
        ui->hSession = s;
        // At most three bytes, as checked above; the zeroed rest of the field ends the text. The
        // copy in the user information is the one bound to the procedure.
        std::memcpy(s->szLanguage, pszLanguageCode, std::strlen(pszLanguageCode));
        std::memcpy(ui->szLanguage, pszLanguageCode, std::strlen(pszLanguageCode));
        std::memcpy(ui->szApplication, pszApplication, std::strlen(pszApplication));
        std::memcpy(ui->szUserID, pszUserID, std::strlen(pszUserID));

        SystemFlags flags;
        // The session is passed explicitly because this Call was created without one. The bindings
        // that follow are positional, so their order has to stay that of the procedure's
        // parameters.
        call.bindCommon(s, /*sessionInOut=*/true);
        // The language and the user ID, passed with true, already hold the caller's values; the
        // texts passed with false are still empty before the call.
        call.outText(ui->szLanguage, 3, sizeof ui->szLanguage, true, SQL_CHAR);
        call.outText(ui->szUserID, 32, sizeof ui->szUserID, true, SQL_VARCHAR);
        call.inBinary(password.bytes, kCodedPasswordLength);
        call.inBinary(newPassword.bytes, kCodedPasswordLength);
        call.inText(ui->szApplication, 32670, sizeof ui->szApplication, SQL_VARCHAR);
        call.outText(ui->szUserName, 128, sizeof ui->szUserName, false, SQL_VARCHAR);
        call.out(ui->lUserPrivSetCode);
        call.out(ui->lGrantPrivSetCode);
        call.out(ui->lDfltItemACLCode);
        call.out(ui->sRMCode);
        call.out(ui->sSMSCollectionCode);
        call.outText(ui->szUserPrivSet, 32, sizeof ui->szUserPrivSet, false, SQL_VARCHAR);
        call.outText(ui->szGrantPrivSet, 32, sizeof ui->szGrantPrivSet, false, SQL_VARCHAR);
        call.outText(ui->szDfltItemACL, 32, sizeof ui->szDfltItemACL, false, SQL_VARCHAR);
        call.outText(ui->szRMName, 128, sizeof ui->szRMName, false, SQL_VARCHAR);
        call.outText(ui->szSMSCollectionName, 44, sizeof ui->szSMSCollectionName, false, SQL_VARCHAR);
        call.out(flags.systemFlag);
        call.out(flags.maxResultSize);
        call.out(flags.platform);
        call.out(ui->lUserDomainID);
        // One test covers all the bindings above: a failed one leaves its code in lRC.
        if (pRC->lRC != 0) return pRC->lRC;

        // The logon's work is committed even when the procedure refuses the user.
        if (call.execute(nullptr, /*rollbackOnFailure=*/false, __LINE__) != 0) {
            if (pRC->lRC == ZOR_RC_PRIVILEGE_ERROR && pRC->lReason == 1)
                call.trace("Privilege Error",
                           {tp::label("Connected userID is not authorized to log on with a different ID")});
            call.commit();
            return call.exit();
        }
        // The coded passwords are not needed once the procedure has run, so they are wiped before
        // the results are read.
        password.wipe();
        newPassword.wipe();

        // The procedure may have replaced the language and the user ID, so the session takes them
        // back from the user information. Each field is cleared first and filled up to its size
        // less one, which keeps it terminated.
        std::memset(s->szLanguage, 0, sizeof s->szLanguage);
        std::memcpy(s->szLanguage, ui->szLanguage, strnlen(ui->szLanguage, sizeof s->szLanguage - 1));
        std::memset(s->szUserID, 0, sizeof s->szUserID);
        std::memcpy(s->szUserID, ui->szUserID, strnlen(ui->szUserID, sizeof s->szUserID - 1));

        // A failure reading the results ends the transaction with a rollback; a binding that fails
        // returns at once, a fetch that fails with the error line.
        PrivilegeRow row;
        switch (fetchPrivileges(call, r, row)) {
            case ReadResult::Done: break;
            case ReadResult::BindFailed: call.rollback(); return pRC->lRC;
            case ReadResult::FetchFailed: call.rollback(); return call.exit();
        }

        // Zeroed, because the second result set is optional: without it the trace shows zeros and
        // empty texts.
        SystemParameters params{};
        SQLLEN paramInd[26] = {};
        SQLRETURN more = call.moreResults();
        if (more == SQL_SUCCESS) {
            switch (fetchSystemParameters(call, params, paramInd)) {
                case ReadResult::Done: break;
                case ReadResult::BindFailed: call.rollback(); return pRC->lRC;
                case ReadResult::FetchFailed:  // the logon's work stands: committed
                    call.commit();
                    return call.exit();
            }
        } else if (more != SQL_NO_DATA) {
            call.rollback();
            return call.exit();
        }

        // A logon whose commit failed did not happen on the server: nothing is handed back.
        if (call.commit() != 0) return call.exit();
        traceLoggedOn(call, ui, s, flags, params);
        call.closeCursor();
        if (call.traceOn(ZOR_TRACE_DATA)) tracePrivileges(call, ui);

        // These three calls are what kLogonRegistrations counts. A fourth registration would need
        // the constant raised, or it would have no room reserved for it.
        _ZOR_CACHE_CONTROL* cache = &s->ZORCacheControl;
        _ZORCONNECTSTRUCT* c = call.connection();
        const char* language = s->szLanguage;
        cacheAdd(c, s, cache, 0, ZOR_STRUCTID_USERINFO, sizeof *ui, ui, nullptr, 0, language, "", nullptr, &kOwnBlocks);
        cacheAdd(c, s, cache, 0, ZOR_STRUCTID_SESSION, sizeof *s, s, ui, 0, language, "", nullptr, &kOwnBlocks);
        // The size covers the records filled, not those allocated: 17 privileges in an array of 20
        // are registered as 17 records.
        cacheAdd(c, s, cache, 0, ZOR_STRUCTID_PRIVCODE, static_cast<int32_t>(ui->sNumPrivCodes * sizeof(_ZORPRIVCODE)),
                 r.privileges, ui, 0, language, "", nullptr, &kOwnBlocks);
        pRC->pParam1 = ui;
        // From here the session cache answers for the three blocks. Without this call the
        // destructor would free memory the caller has just been given.
        r.handOver();
        return call.finish();
    } catch (const std::bad_alloc&) {
        // The exception is turned into a return code because callers of a C interface cannot catch
        // it. Unwinding has already destroyed the LogonResult.
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

extern "C" ZOR_API int32_t ZORLogoff(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    try {
        Call call("ZORLogoff", hConnection, hSession, pRC);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare("ZORLOGOFF", 9);
        if (!sqlOk(prep)) return prep;
        call.bindCommon();
        if (pRC->lRC != 0) return call.exit();
        // A failure returns before any local memory is touched, so the session handle stays
        // usable.
        if (call.execute("Call Logoff SP") != 0) return call.exit();
        call.commit();

        _ZOR_STRUCT_SESSION* s = call.session();
        // Ends the user information and privileges that ZORLogon registered, so the pointer once
        // returned in pParam1 is invalid afterwards. The session block itself is still used below
        // and freed separately.
        releaseSessionCache(call.connection(), s);
        s->lStructID = 0;
        // Called while the session memory still exists, since the Call was created with that
        // handle; the result is kept because the wipe and the free come after it.
        int32_t rc = call.finish();
        explicit_bzero(s, sizeof *s);
        std::free(s);
        return rc;
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}
