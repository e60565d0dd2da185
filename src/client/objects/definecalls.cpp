// The five define calls of the storage side: ZORDefineRM, ZORDefineRMs, ZORDefineRMType,
// ZORDefineCollection and ZORDefineReplicaRules, each a set of steps of the shared define flow.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>

#include "items/itemstream.h"
#include "objects/arguments.h"
#include "objects/definitions.h"
#include "runtime/base64.h"

using namespace zor;

namespace {

// Turns five define calls into step objects for one shared flow. Each exported function builds its
// steps object from the caller's pointers and passes it with a constant DefineSpec to runDefine.
// The steps share state through members: check copies the action out of the caller's memory,
// prepare codes a password, build fills the stream for the two calls that have one, bind registers
// the parameters, and results hands codes back. They depend on each other in that order, since
// bind and build use values that check or prepare stored, and results reads variables that bind
// registered as outputs.
constexpr int16_t kKeywordClassRMType = 15;  // the national-language keyword class of access types

// Decides which actions get their text fields checked and, for resource managers, their password
// coded. Delete and query give false.
bool addOrUpdate(int16_t action) { return action == ACTION_ADD || action == ACTION_UPDATE; }

// ---- resource managers -----------------------------------------------------------------------

// A text field of a resource-manager record checked on add and update.
struct FieldRule {
    // A byte offset instead of a member pointer lets one rule table drive both the list of probed
    // addresses and the text checks, for either record type.
    size_t offset;
    size_t limit;
    const char* label;
};

// Taking the offset from the member keeps the tables right when the struct is rearranged.
#define ZOR_FIELD(Record, field, limit, label) \
    FieldRule { offsetof(Record, field), limit, label }

// ZORDefineRM: the name is a CHAR(32) marker, the password at most 32 characters before trimming.
constexpr FieldRule kRMFields[] = {
    ZOR_FIELD(_ZORRESOURCEMGR_STRUCT, szRMName, 32, "Resource Mgr Name"),
    ZOR_FIELD(_ZORRESOURCEMGR_STRUCT, szINetAddr, 128, "INetAddr"),
    ZOR_FIELD(_ZORRESOURCEMGR_STRUCT, szRMAccessData, 128, "RM Access Data"),
    ZOR_FIELD(_ZORRESOURCEMGR_STRUCT, szRMUserID, 32, "RM UserID"),
    ZOR_FIELD(_ZORRESOURCEMGR_STRUCT, szRMPassword, 32, "RM Password"),
};

// ZORDefineRMs: its stream carries 128-character texts and release texts; the password is limited
// by what its coded form can hold, once trimmed (see the password preparation).
constexpr FieldRule kRMsFields[] = {
    ZOR_FIELD(_ZOR_RM_STRUCT, szAPIVersion, 128, "API Version"),
    ZOR_FIELD(_ZOR_RM_STRUCT, szRMName, 128, "Resource Mgr Name"),
    ZOR_FIELD(_ZOR_RM_STRUCT, szINetAddr, 128, "INetAddr"),
    ZOR_FIELD(_ZOR_RM_STRUCT, szRMAccessData, 128, "RM Access Data"),
    ZOR_FIELD(_ZOR_RM_STRUCT, szRMUserID, 32, "RM UserID"),
    ZOR_FIELD(_ZOR_RM_STRUCT, szCurrentVersion, 128, "RM Current Version"),
};

#undef ZOR_FIELD

// Removes the trailing blanks of the caller's password in place (leading and inner blanks stay)
// and codes what is left; an empty or all-blank password leaves `coded` empty. False when the
// trimmed password is too long for its coded form (the field is left trimmed).
template <size_t N>
bool preparePassword(char (&field)[N], CodedPassword& coded) {
    // strnlen stops at N, so a field filled to its end without a terminator is not read beyond.
    // For "ab c" followed by two blanks n starts at 6, both blanks become zeros and n ends at 4.
    // In an all-blank field the test n > 0 comes first and stops the loop before index -1.
    size_t n = strnlen(field, N);
    while (n > 0 && field[n - 1] == ' ') field[--n] = '\0';
    // The length goes along because a completely filled field has no terminator to find.
    return coded.code(field, n);
}

// What ZORDefineRM and ZORDefineRMs share: the action, the record, their checks and the password.
template <class Record>
class ResourceManagerSteps : public DefineSteps {
public:
    // Only stores the pointers; none may be dereferenced before checkRecord has looked at them.
    // The span does not own its rules, so the table must outlive the object, as the two constant
    // tables do.
    ResourceManagerSteps(short* psAction, Record* pRM, std::span<const FieldRule> fields)
        : psAction_(psAction), pRM_(pRM), fields_(fields) {}

    // Changes the caller's record, since the trimming is done in place. For a delete or query, or
    // an unreadable record, nothing is touched and password_ stays as constructed.
    void prepare(Call&, ArgChecks& checks) override {
        if (writes() && !preparePassword(pRM_->szRMPassword, password_))
            checks.fail("Invalid pointer/length to RM Password", Effect::Ends);
    }

protected:
    // Checks 1 to 3, the call's own checks (`between`), then the field checks of add and update.
    // The arguments, the call's own pointers (`more`), then the record's fields.
    size_t recordArguments(const void** out, std::initializer_list<const void*> more) const {
        // out must have room for two fixed pointers, the extra ones and one address per rule: 2 +
        // 0 + 5 = 7 for ZORDefineRM and 2 + 2 + 6 = 10 for ZORDefineRMs.
        size_t n = 0;
        out[n++] = psAction_;
        out[n++] = pRM_;
        for (const void* p : more) out[n++] = p;
        // Adding an offset to a null record would give small addresses that are no longer null, so
        // the fields are listed only when there is a record.
        if (pRM_ != nullptr)
            for (const FieldRule& f : fields_) out[n++] = reinterpret_cast<const char*>(pRM_) + f.offset;
        return n;
    }

    // The callable runs after the shared checks and before the field checks, so a derived class
    // can put its own pointers in the middle of the order. Both read flags must be set by then,
    // because the callable of ZORDefineRMs asks adding().
    template <class Between>
    void checkRecord(ArgChecks& checks, Between between) {
        // The record is checked even when the action pointer is bad. The flags remember each
        // result, and later code asks them before it dereferences anything.
        actionRead_ = checks.readable(psAction_, "Invalid pointer to action", Effect::GoesOn);
        recordRead_ = checks.readable(pRM_, "Invalid pointer to Resource Manager Structure", Effect::GoesOn);
        if (actionRead_) {
            action_ = *psAction_;
            // The range test relies on the action codes lying in one run from ACTION_ADD to
            // ACTION_QUERY.
            if (action_ < ACTION_ADD || action_ > ACTION_QUERY) checks.fail("Invalid action", Effect::GoesOn);
        }
        between();
        if (!writes()) return;
        for (const FieldRule& f : fields_) {
            const char* text = reinterpret_cast<const char*>(pRM_) + f.offset;
            // Ends at the first field that fails, so at most one field is reported, the earliest
            // in table order.
            if (!checks.text(text, f.limit, f.label, Effect::Ends)) return;
        }
    }
    // The ZOR_TRACE_DATA entry of the record (never its password), `more` pairs after its fields.
    void traceInput(Call& call, const char* heading, const int16_t& code, std::initializer_list<TracePair> more) const {
        // Dereferences the record without a test; both callers come here only when no check has
        // failed.
        const Record& r = *pRM_;
        TracePair pairs[16] = {tp::num("Action         ", action_),
                               tp::num("RMCode         ", code),
                               tp::num("RMPlatform     ", r.sRMPlatform),
                               tp::text("RMName         ", r.szRMName, true, sizeof r.szRMName),
                               tp::text("INetAddr       ", r.szINetAddr, true, sizeof r.szINetAddr),
                               tp::num("Port           ", r.lPort),
                               tp::num("RMFlags        ", r.sRMFlags),
                               tp::num("TokenDuration  ", r.lTokenDuration),
                               tp::num("DomainID       ", r.lDomainID),
                               tp::num("RMAccessType   ", r.lRMAccessType),
                               tp::text("RMAccessData   ", r.szRMAccessData, true, sizeof r.szRMAccessData),
                               tp::text("RMUserID       ", r.szRMUserID, true, sizeof r.szRMUserID)};
        // Must equal the number of pairs listed above. ZORDefineRMs adds three, which makes 15 of
        // the 16 places; a pair beyond the sixteenth would be dropped, not written past the array.
        size_t n = 12;
        for (const TracePair& p : more)
            if (n < std::size(pairs)) pairs[n++] = p;
        ZORTrace(call.connection(), call.function(), __LINE__, heading, std::span<const TracePair>(pairs, n));
    }
    // The action alone is not enough: with a valid add the record may still be unreadable, and the
    // field checks and the password preparation go straight to its members.
    bool writes() const { return actionRead_ && recordRead_ && addOrUpdate(action_); }
    // Leaves recordRead_ out, because ZORDefineRMs uses it to decide about its separate code
    // variable, which does not depend on the record.
    bool adding() const { return actionRead_ && action_ == ACTION_ADD; }

    short* psAction_;
    Record* pRM_;
    std::span<const FieldRule> fields_;
    // A copy taken during the checks; later steps use it and do not go back to the caller's
    // variable.
    int16_t action_ = 0;
    bool actionRead_ = false;
    bool recordRead_ = false;
    // Filled by prepare, then read by bind in ZORDefineRM and by build in ZORDefineRMs.
    CodedPassword password_;
};

// Sends the record as thirteen single parameters and needs no stream, so it has no build step and
// ignores the stream pointer in bind.
class DefineRMSteps : public ResourceManagerSteps<_ZORRESOURCEMGR_STRUCT> {
public:
    using ResourceManagerSteps::ResourceManagerSteps;

    size_t arguments(const void** out) const override { return recordArguments(out, {}); }

    void check(Call& call, ArgChecks& checks) override {
        checkRecord(checks, [] {});
        // The order of the conditions matters: sRMCode is read through pRM_, which is known to be
        // readable only when no check failed.
        if (!checks.failed() && call.traceOn(ZOR_TRACE_DATA)) traceInput(call, "Input", pRM_->sRMCode, {});
    }

    void bind(Call& call, _ZORPARMLOB_STRUCT*) override {
        _ZORRESOURCEMGR_STRUCT& r = *pRM_;
        call.in(action_);
        // On an add the code is an output into newCode_, and the record keeps its old sRMCode
        // until results runs. Other actions send sRMCode as input in the same position.
        if (adding())
            call.out(newCode_);
        else
            call.in(r.sRMCode);
        call.in(r.sRMPlatform);
        call.inText(r.szRMName, 32, sizeof r.szRMName);
        call.inText(r.szINetAddr, 128, sizeof r.szINetAddr);
        call.in(r.lPort);
        call.in(r.sRMFlags);
        call.in(r.lTokenDuration);
        call.in(r.lDomainID);
        call.in(r.lRMAccessType);
        call.inText(r.szRMAccessData, 128, sizeof r.szRMAccessData);
        call.inText(r.szRMUserID, 32, sizeof r.szRMUserID);
        // Sends CodedPassword::kSent bytes whatever the length of the password, while the stream
        // of ZORDefineRMs carries just password_.length bytes.
        call.inBinary(password_.bytes, CodedPassword::kSent);
    }

    void results(Call& call) override {
        _ZORRC_STRUCT* rc = call.rc();
        // Without an add no code is generated, so the caller gets the code it passed in and
        // pParam1 is not set.
        if (!adding()) {
            rc->lParam1 = pRM_->sRMCode;
            return;
        }
        pRM_->sRMCode = newCode_;
        rc->lParam1 = newCode_;
        // Points at the caller's own record, not at a new allocation, so there is nothing extra to
        // free.
        rc->pParam1 = pRM_;
        traceNewCode(call, "New RMCode:  %d", newCode_);
    }

private:
    // Registered by bind as the output of an add and read by results, so the object must stay
    // alive across the execution.
    int16_t newCode_ = 0;
};

// Sends the code as an in/out parameter and everything else as a stream. The code and the size
// limit lie outside the record, so both pointers are added to the probe list and checked through
// the callable given to checkRecord.
class DefineRMsSteps : public ResourceManagerSteps<_ZOR_RM_STRUCT> {
public:
    DefineRMsSteps(short* psAction, short* psRMCode, double* pdLimit, _ZOR_RM_STRUCT* pRM)
        : ResourceManagerSteps(psAction, pRM, kRMsFields), psRMCode_(psRMCode), pdLimit_(pdLimit) {}

    size_t arguments(const void** out) const override { return recordArguments(out, {psRMCode_, pdLimit_}); }

    void check(Call& call, ArgChecks& checks) override {
        checkRecord(checks, [&] {
            // The result is kept because storing -1 needs a readable pointer as well as an add. On
            // other actions the caller's code stays as it is and is sent as given.
            const bool code = checks.readable(psRMCode_, "Invalid pointer to Resource Manager Code", Effect::GoesOn);
            checks.readable(pdLimit_, "Invalid pointer to Cache Object Size Limit", Effect::GoesOn);
            // On add the procedure receives -1 and answers the new code in the same variable.
            if (code && adding()) *psRMCode_ = -1;
        });
        if (checks.failed() || !call.traceOn(ZOR_TRACE_DATA)) return;
        const _ZOR_RM_STRUCT& r = *pRM_;
        char limit[32];
        // Seventeen significant digits are enough to tell any two doubles apart. The longest
        // outputs, such as -2.2250738585072014e-308, take 24 characters, so 32 bytes hold them
        // with the terminator.
        std::snprintf(limit, sizeof limit, "%.17g", *pdLimit_);
        traceInput(call, "Input to Define Resource Manager", *psRMCode_,
                   {tp::text("APIVersion     ", r.szAPIVersion, true, sizeof r.szAPIVersion),
                    tp::text("CurrentVersion ", r.szCurrentVersion, true, sizeof r.szCurrentVersion),
                    tp::text("CacheObjSizeLimit ", limit)});
    }

    int32_t build(Call&, _ZORPARMLOB_STRUCT& ps) override {
        const _ZOR_RM_STRUCT& r = *pRM_;
        // Fifteen elements in a fixed order. ZOR_ELEM_API_VERSION occurs twice, first with
        // szAPIVersion and near the end with szCurrentVersion, so only the position tells the two
        // apart. The resource manager code is not among them, because bind sends it as a parameter
        // of its own.
        return ZORParmBuild(&ps, {fixedText(ZOR_ELEM_API_VERSION, r.szAPIVersion, 128),
                                  pe::i16(ZOR_ELEM_ACTION, action_),
                                  pe::i16(ZOR_ELEM_PLATFORM, r.sRMPlatform),
                                  fixedText(ZOR_ELEM_RM_NAME, r.szRMName, 128),
                                  fixedText(ZOR_ELEM_INET_ADDR, r.szINetAddr, 128),
                                  pe::i32(ZOR_ELEM_PORT, r.lPort),
                                  pe::i16(ZOR_ELEM_RM_FLAGS, r.sRMFlags),
                                  pe::i32(ZOR_ELEM_DURATION, r.lTokenDuration),
                                  pe::i32(ZOR_ELEM_DOMAIN_ID, r.lDomainID),
                                  pe::i32(ZOR_ELEM_ACCESS_TYPE, r.lRMAccessType),
                                  fixedText(ZOR_ELEM_ACCESS_DATA, r.szRMAccessData, 128),
                                  fixedText(ZOR_ELEM_USER_ID, r.szRMUserID, 32),
                                  pe::bin(ZOR_ELEM_PASSWORD, password_.bytes, password_.length),
                                  fixedText(ZOR_ELEM_API_VERSION, r.szCurrentVersion, 128),
                                  pe::dbl(ZOR_ELEM_RESOURCE_LENGTH, *pdLimit_)});
    }

    void bind(Call& call, _ZORPARMLOB_STRUCT* ps) override {
        // The copy is what gets bound, so the answer lands in code_ and reaches the caller's
        // variable only in results. On an add it starts as the -1 that check stored.
        code_ = *psRMCode_;
        call.inOut(code_);
        call.stream(*ps, false);
    }

    void results(Call& call) override {
        _ZORRC_STRUCT* rc = call.rc();
        *psRMCode_ = code_;
        // Set for every action, since the in/out code holds either the new code or the one the
        // call ended with.
        rc->lParam1 = code_;
        if (!adding()) return;
        rc->pParam1 = pRM_;
        traceNewCode(call, "New RMCode:  %d", code_);
    }

private:
    short* psRMCode_;
    double* pdLimit_;
    int16_t code_ = 0;
};

// ---- access types --------------------------------------------------------------------------------

class DefineRMTypeSteps : public DefineSteps {
public:
    // Keeps five raw pointers that may be bad, so every use before the checks are through has to
    // ask checks.bad first.
    DefineRMTypeSteps(short* psAction, int32_t* plCode, const char* name, const char* desc, const char* language)
        : psAction_(psAction), plCode_(plCode), name_(name), desc_(desc), language_(language) {}

    size_t arguments(const void** out) const override {
        return writeArguments(out, psAction_, plCode_, name_, desc_, language_);
    }

    // What is demanded depends on the action. Add and update need a name and a description and
    // fall back to the session's language; a delete needs neither and may leave the language out.
    // The code pointer is required for all three.
    void check(Call& call, ArgChecks& checks) override {
        // Traced ahead of the checks so that refused input can be seen too; traceInput shows 0 or
        // an empty text for what it cannot read.
        traceInput(call, checks, "Input data - before validation");
        const bool actionRead = checks.readable(psAction_, "Invalid pointer to action", Effect::GoesOn);
        if (!actionRead) return;
        action_ = *psAction_;
        // The upper bound is ACTION_DELETE, so a query is refused here, unlike in the resource
        // manager calls.
        if (action_ < ACTION_ADD || action_ > ACTION_DELETE) {
            checks.fail("Invalid action", Effect::GoesOn);
            return;
        }
        if (addOrUpdate(action_)) {
            // The pointer test must come first, as the second condition reads through it. An
            // unreadable language is no error here: it takes the same path as an empty one.
            if (!checks.bad(language_) && language_[0] != '\0') {
                // A bound of 4 reads at most four bytes and still tells three characters from
                // more: "ENU" gives 3 and passes, "EN" gives 2 and "ENUS" gives 4, and both are
                // refused.
                if (strnlen(language_, 4) != 3) {
                    checks.fail("Invalid length to language code", Effect::Ends);
                    return;
                }
                std::memcpy(languageSent_, language_, 3);
            } else {
                // The session's text is copied up to three characters; if it is shorter, the rest
                // of languageSent_ stays zero.
                const char* own = call.session()->szLanguage;
                std::memcpy(languageSent_, own, strnlen(own, 3));
            }
            if (!checks.text(name_, 32, "Access Type  Name", Effect::Ends)) return;
            if (!checks.text(desc_, 254, "Access Type  Desc", Effect::Ends)) return;
        } else if (!checks.bad(language_)) {
            // On a delete the language is cut, not refused: "ENUS" is sent as "ENU". An empty
            // string counts as given and goes out as an empty text, while an unreadable pointer
            // leads to NULL in bind.
            std::memcpy(languageSent_, language_, strnlen(language_, 3));
            languageGiven_ = true;
        }
        // Read on update and delete, written on add.
        checks.readable(plCode_, "Invalid pointer to Resource Manager Access Type code", Effect::GoesOn);
        if (!checks.failed()) traceInput(call, checks, "Input data OK");
    }

    void bind(Call& call, _ZORPARMLOB_STRUCT*) override {
        call.in(action_);
        call.in(kKeywordClassRMType);
        // An add has no code to send yet, so newCode_ takes the generated one; update and delete
        // name the access type by the caller's code.
        if (action_ == ACTION_ADD)
            call.inNullOut(newCode_);
        else
            call.in(*plCode_);
        if (action_ == ACTION_DELETE) {
            // Every language of the access type goes; the name and description are not sent.
            if (languageGiven_)
                call.inText(languageSent_, 3, sizeof languageSent_);
            else
                call.inNull(SQL_C_CHAR, SQL_CHAR, 3);
            // Typed NULLs hold the places of name and description, so six parameters are bound
            // whatever the action.
            call.inNull(SQL_C_CHAR, SQL_CHAR, 32);
            call.inNull(SQL_C_CHAR, SQL_CHAR, 254);
            return;
        }
        call.inText(languageSent_, 3, sizeof languageSent_);
        // 33 and 255 are the limits plus one for the terminator. They are written out because
        // sizeof on these pointers would give the size of a pointer, not of a buffer.
        call.inText(name_, 32, 33);
        call.inText(desc_, 254, 255);
    }

    void results(Call& call) override {
        // An update or delete leaves the caller's code and lParam1 untouched by this step.
        if (action_ != ACTION_ADD) return;
        *plCode_ = newCode_;
        call.rc()->lParam1 = newCode_;
        traceNewCode(call, "New RM Access Type Code: %d  ", newCode_);
    }

private:
    void traceInput(Call& call, const ArgChecks& checks, const char* heading) const {
        if (!call.traceOn(ZOR_TRACE_DATA)) return;
        // Every pointer is asked for before it is read, because this also runs when nothing has
        // been validated yet.
        const int16_t action = checks.bad(psAction_) ? 0 : *psAction_;
        const int32_t code = checks.bad(plCode_) ? 0 : *plCode_;
        auto text = [&](const char* p) { return checks.bad(p) ? "" : p; };
        call.trace(heading, {tp::num("Action       ", action), tp::num("AccessType   ", code),
                             tp::text("Name         ", text(name_)), tp::text("Description  ", text(desc_)),
                             tp::text("LanguageCode ", text(language_), true, 5)});
    }

    short* psAction_;
    int32_t* plCode_;
    const char* name_;
    const char* desc_;
    const char* language_;
    int16_t action_ = 0;
    int32_t newCode_ = 0;
    // Starts as four zeros, and at most three bytes are ever copied in, so the last one remains as
    // the terminator.
    char languageSent_[4] = {};
    bool languageGiven_ = false;
};

// ---- collections ---------------------------------------------------------------------------------

class DefineCollectionSteps : public DefineSteps {
public:
    DefineCollectionSteps(short* psAction, short* psRMCode, short* psCollCode, short* psPrefetch, int32_t* plDomain,
                          const char* name)
        : psAction_(psAction), psRMCode_(psRMCode), psCollCode_(psCollCode), psPrefetch_(psPrefetch),
          plDomain_(plDomain), name_(name) {}

    size_t arguments(const void**) const override { return 0; }  // the check table probes

    void check(Call& call, ArgChecks& checks) override {
        traceInput(call);
        // Rows with this set apply to an add alone. A delete may pass null for prefetch, domain
        // and name, and bind sends NULLs in their place.
        constexpr uint32_t add = actionSet(ACTION_ADD);
        // The Pointer row for the action precedes the row that reads its value. bind treats
        // whatever is not an add as a delete, so a further allowed action would also need a branch
        // there.
        const Check rows[] = {
            {.kind = CheckKind::Pointer, .arg = psAction_, .message = "Invalid pointer to action"},
            {.kind = CheckKind::Action, .arg = psAction_, .message = "Invalid action",
             .allowed = actionSet(ACTION_ADD, ACTION_DELETE)},
            {.kind = CheckKind::Pointer, .arg = psRMCode_, .message = "Invalid pointer to RMCode"},
            {.kind = CheckKind::Pointer, .arg = psCollCode_, .message = "Invalid pointer to SmsCollCode"},
            {.kind = CheckKind::Pointer, .arg = psPrefetch_, .message = "Invalid pointer to PrefetchInd",
             .actions = add},
            {.kind = CheckKind::Pointer, .arg = plDomain_, .message = "Invalid pointer to DomainID", .actions = add},
            {.kind = CheckKind::Text, .arg = name_, .message = "Invalid pointer/length to SmsCollName", .actions = add,
             .limit = 44, .emptyOk = false},
        };
        CheckState st(call);
        // Passes the refusal of the table on to the checker, where the shared flow looks for it.
        checks.take(runChecks(st, rows));
        // Taken from the check state and not from *psAction_, which may be unreadable when the
        // checks have failed.
        action_ = st.action();
    }

    void bind(Call& call, _ZORPARMLOB_STRUCT*) override {
        call.in(action_);
        call.in(*psRMCode_);
        if (action_ == ACTION_ADD) {
            // The new code goes into newCode_ first; the caller's variable is written in results.
            call.out(newCode_);
            call.in(*psPrefetch_);
            call.in(*plDomain_);
            call.inText(name_, 44, 45);
            return;
        }
        // Delete names the collection by its codes alone.
        call.in(*psCollCode_);
        // NULLs stand in for prefetch, domain and name, so both branches bind six parameters in
        // the same order.
        call.inNull(SQL_C_SSHORT, SQL_SMALLINT);
        call.inNull(SQL_C_SLONG, SQL_INTEGER);
        call.inNull(SQL_C_CHAR, SQL_CHAR, 44);
    }

    void results(Call& call) override {
        if (action_ != ACTION_ADD) return;
        *psCollCode_ = newCode_;
        call.rc()->lParam1 = newCode_;
        // The text ends with its own newline, so no further line feed is asked for.
        traceNewCode(call, "SmsCollCode %d generated\n", newCode_, /*lineFeed=*/false);
    }

private:
    void traceInput(Call& call) const {
        if (!call.traceOn(ZOR_TRACE_DATA)) return;
        // This runs before the checks, so the pointers are probed here on their own. The indexes
        // below are positions in this list: 4 is the domain, 5 the name. Changing the order means
        // changing them too.
        const PointerProbe probe{psAction_, psRMCode_, psCollCode_, psPrefetch_, plDomain_, name_};
        auto shortOf = [&](size_t i, const short* p) -> int16_t { return probe.bad(i) ? 0 : *p; };
        const int32_t domain = probe.bad(4) ? 0 : *plDomain_;
        call.trace("Input", {tp::num("Action       ", shortOf(0, psAction_)),
                             tp::num("RMCode       ", shortOf(1, psRMCode_)),
                             tp::num("SmsCollCode  ", shortOf(2, psCollCode_)),
                             tp::num("PrefetchInd  ", shortOf(3, psPrefetch_)), tp::num("DomainID     ", domain),
                             tp::text("SmsCollName  ", probe.bad(5) ? "" : name_)});
    }

    short* psAction_;
    short* psRMCode_;
    short* psCollCode_;
    short* psPrefetch_;
    int32_t* plDomain_;
    const char* name_;
    int16_t action_ = 0;
    int16_t newCode_ = 0;
};

// ---- replica rules -------------------------------------------------------------------------------

class DefineReplicaRulesSteps : public DefineSteps {
public:
    DefineReplicaRulesSteps(short* psAction, short* psSourceRM, short* psSourceColl, short* psCount,
                            _ZORREPLDEFS_STRUCT* rules)
        : psAction_(psAction), psSourceRM_(psSourceRM), psSourceColl_(psSourceColl), psCount_(psCount),
          rules_(rules) {}

    size_t arguments(const void**) const override { return 0; }  // the check table probes

    void check(Call& call, ArgChecks& checks) override {
        traceInput(call);
        constexpr const char* kNull = "ERROR: NULL pointer";
        constexpr const char* kCount = "Invalid pointer/value to Num of Repl.Rules";
        // The Test row must stay last: rulesUnreadable reads *psCount_, which the two count rows
        // have to accept first. It is static, so it gets the object through .arg.
        const Check rows[] = {
            {.kind = CheckKind::Pointer, .arg = psAction_, .message = kNull},
            {.kind = CheckKind::Action, .arg = psAction_, .message = "Invalid value to psAction",
             .allowed = actionSet(ACTION_ADD, ACTION_UPDATE)},
            {.kind = CheckKind::Pointer, .arg = psSourceRM_, .message = kNull},
            {.kind = CheckKind::Pointer, .arg = psSourceColl_, .message = kNull},
            {.kind = CheckKind::Pointer, .arg = psCount_, .message = kCount},
            {.kind = CheckKind::Count, .arg = psCount_, .message = kCount, .width = 2},
            {.kind = CheckKind::Test, .arg = this, .message = kNull, .test = rulesUnreadable},
        };
        CheckState st(call);
        checks.take(runChecks(st, rows));
        action_ = st.action();
        // After a failed check count_ keeps its 0, and the loop in build has nothing to walk.
        if (!checks.failed()) count_ = *psCount_;
    }

    // Appends two elements per rule, the target resource manager code and then the target
    // collection code, so 3 rules give six elements and 0 rules leave ps as it came. The first
    // nonzero code stops the loop and is returned.
    int32_t build(Call& call, _ZORPARMLOB_STRUCT& ps) override {
        for (int16_t i = 0; i < count_; ++i) {
            const _ZORREPLDEFS_STRUCT& r = rules_[i];
            if (call.traceOn(ZOR_TRACE_DATA))
                call.trace("Input", {tp::num("TargetRMCode       ", r.sTargetRMCode),
                                     tp::num("TargetSmsCollCode  ", r.sTargetSmsCollCode)});
            if (int32_t code = ZORParmBuild(&ps, {pe::i16(ZOR_ELEM_REPLICA_RM_CODE, r.sTargetRMCode),
                                                  pe::i16(ZOR_ELEM_REPLICA_COLL_CODE, r.sTargetSmsCollCode)}))
                return code;
        }
        return 0;
    }

    // The source is sent as parameters and the targets as a stream, with count_ giving the number
    // of pairs in it.
    void bind(Call& call, _ZORPARMLOB_STRUCT* ps) override {
        call.in(action_);
        call.in(*psSourceRM_);
        call.in(*psSourceColl_);
        call.in(count_);
        call.stream(*ps, false);
    }

    // No code is generated for a rule set, so there is nothing to copy back.
    void results(Call&) override {}

private:
    // Each rule's target fields are read; the source and priority fields are not.
    static bool rulesUnreadable(const CheckState&, const void* arg) {
        const auto* self = static_cast<const DefineReplicaRulesSteps*>(arg);
        const int16_t count = *self->psCount_;
        // Without rules the array is never read, so a null pointer is accepted here.
        if (count == 0) return false;
        if (self->rules_ == nullptr) return true;
        // Both fields of every rule (of the first for a negative count), in one group.
        const char* base = reinterpret_cast<const char*>(self->rules_);
        // Taking 1 for a negative count keeps the cast from turning -1 into a huge unsigned
        // number.
        const size_t rules = count > 0 ? static_cast<size_t>(count) : 1;
        // The index runs over fields, two per rule: i / 2 picks the rule and i % 2 the field. With
        // a count of 3 there are six probes, and i = 5 is the collection code of rules_[2]. A
        // result below 2 * rules is the position of an unreadable field; one equal to it means
        // that none was found.
        return firstUnreadable(2 * rules, [&](size_t i) -> const void* {
                   const size_t field = i % 2 == 0 ? offsetof(_ZORREPLDEFS_STRUCT, sTargetRMCode)
                                                   : offsetof(_ZORREPLDEFS_STRUCT, sTargetSmsCollCode);
                   return base + (i / 2) * sizeof *self->rules_ + field;
               }) < 2 * rules;
    }

    void traceInput(Call& call) const {
        if (!call.traceOn(ZOR_TRACE_DATA)) return;
        // The rule array is left out, since its entries are traced one by one in build, after the
        // checks.
        const PointerProbe probe{psAction_, psSourceRM_, psSourceColl_, psCount_};
        auto shortOf = [&](size_t i, const short* p) -> int16_t { return probe.bad(i) ? 0 : *p; };
        call.trace("Input", {tp::num("Action             ", shortOf(0, psAction_)),
                             tp::num("SourceRMCode       ", shortOf(1, psSourceRM_)),
                             tp::num("SourceSmsCollCode  ", shortOf(2, psSourceColl_)),
                             tp::num("NumOfRules         ", shortOf(3, psCount_))});
    }

    short* psAction_;
    short* psSourceRM_;
    short* psSourceColl_;
    short* psCount_;
    _ZORREPLDEFS_STRUCT* rules_;
    int16_t action_ = 0;
    int16_t count_ = 0;
};

}  // namespace

extern "C" ZOR_API int32_t ZORDefineRM(void* hConnection, void* hSession, short* psAction,
                                       _ZORRESOURCEMGR_STRUCT* pRM, _ZORRC_STRUCT* pRC) {
    static constexpr DefineSpec kSpec{"ZORDefineRM", "ZORDEFINERM", 22, "Call ZORdefine_RM SP", false};
    // The steps object lives on this stack frame and holds the caller's pointers, so it serves a
    // single call and must not be kept beyond runDefine.
    DefineRMSteps steps(psAction, pRM, kRMFields);
    return runDefine(kSpec, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORDefineRMs(void* hConnection, void* hSession, short* psAction, short* psRMCode,
                                        double* pdCacheObjSizeLimit, _ZOR_RM_STRUCT* pRM, _ZORRC_STRUCT* pRC) {
    // The last value is true for the two calls whose steps override build and bind a stream, and
    // false for the other three.
    static constexpr DefineSpec kSpec{"ZORDefineRMs", "ZORDEFINERMS", 12, "Call ZORdefine_RMs SP", true};
    DefineRMsSteps steps(psAction, psRMCode, pdCacheObjSizeLimit, pRM);
    return runDefine(kSpec, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORDefineRMType(void* hConnection, void* hSession, short* psAction,
                                           int32_t* plRMAccessType, const char* pszRMAccessTypeName,
                                           const char* pszRMAccessTypeDesc, const char* pszLanguageCode,
                                           _ZORRC_STRUCT* pRC) {
    // Access types go through the general keyword procedure; what marks them is the class
    // kKeywordClassRMType, bound as the second parameter.
    static constexpr DefineSpec kSpec{"ZORDefineRMType", "ZORDEFINENLSKEYWRD", 15, "Call ZORdefineNLSKeywrd SP",
                                      false};
    DefineRMTypeSteps steps(psAction, plRMAccessType, pszRMAccessTypeName, pszRMAccessTypeDesc, pszLanguageCode);
    return runDefine(kSpec, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORDefineCollection(void* hConnection, void* hSession, short* psAction, short* psRMCode,
                                               short* psSmsCollCode, short* psPrefetchInd, int32_t* plDomainID,
                                               const char* pszSmsCollName, _ZORRC_STRUCT* pRC) {
    static constexpr DefineSpec kSpec{"ZORDefineCollection", "ZORDEFINECOLL", 15, "Call SP ZORdefine_Coll", false};
    DefineCollectionSteps steps(psAction, psRMCode, psSmsCollCode, psPrefetchInd, plDomainID, pszSmsCollName);
    return runDefine(kSpec, steps, hConnection, hSession, pRC);
}

// pReplRules must hold *psNumOfRules entries, of which just the two target fields need values. The
// array is read and not changed.
extern "C" ZOR_API int32_t ZORDefineReplicaRules(void* hConnection, void* hSession, short* psAction,
                                                 short* psSourceRMCode, short* psSourceSmsCollCode,
                                                 short* psNumOfRules, _ZORREPLDEFS_STRUCT* pReplRules,
                                                 _ZORRC_STRUCT* pRC) {
    static constexpr DefineSpec kSpec{"ZORDefineReplicaRules", "ZORDEFINEREPLRULES", 15,
                                      "Call SP ZORDEFINEREPLICARULES", true};
    DefineReplicaRulesSteps steps(psAction, psSourceRMCode, psSourceSmsCollCode, psNumOfRules, pReplRules);
    return runDefine(kSpec, steps, hConnection, hSession, pRC);
}
