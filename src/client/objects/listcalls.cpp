// The four list calls of the storage side: ZORListResourceMgr, ZORListRMType, ZORListCollection
// and ZORListReplicaRules, each a column table and a set of steps of the shared list flow.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "objects/arguments.h"
#include "objects/lists.h"
#include "runtime/base64.h"

using namespace zor;

namespace {

// Goes out as the first of the three markers ListRMTypeSteps::bind adds, so the keyword procedure
// is asked for this one class.
constexpr int16_t kKeywordClassRMType = 15;

// A negative code or id asks for all and is written back as -1.
template <class T>
T wholeListAsMinusOne(T* p) {
    // The normalised value goes through the pointer, so the caller's own variable changes: -7
    // becomes -1, while 0 and above stay. The pointer is read at once, so callers must have tested
    // it with argumentBad first.
    if (*p < 0) *p = -1;
    return *p;
}

void traceLine(Call& call, const char* line) { call.trace("<CONTINUE>", {tp::label(line)}); }

// ---- resource managers -----------------------------------------------------------------------

using RM = _ZORRESOURCEMGR_STRUCT;
// Used both for the unbound entry in the table and for the binding in bindColumns, so the two
// cannot name different columns.
constexpr SQLUSMALLINT kPasswordColumn = 12;
constexpr size_t kPasswordColumnSize = 48;

// Each entry ties a result column number to a field offset of the record, so the numbers must
// follow the procedure's result set. Two fields have no binding here and are filled by
// ListResourceMgrSteps::complete: szRMPassword and szLanguageCode.
constexpr ColumnSpec kRMColumns[] = {
    col::i16(1, offsetof(RM, sRMCode)),
    col::i16(2, offsetof(RM, sRMPlatform)),
    col::i32(3, offsetof(RM, lPort)),
    col::text(4, offsetof(RM, szUserID), sizeof RM::szUserID, 33),
    col::text(5, offsetof(RM, szLastChanged), sizeof RM::szLastChanged, 27),
    col::i16(6, offsetof(RM, sRMFlags)),
    col::text(7, offsetof(RM, szRMName), sizeof RM::szRMName, 129),
    col::text(8, offsetof(RM, szINetAddr), sizeof RM::szINetAddr, 129),
    col::i32(9, offsetof(RM, lTokenDuration)),
    col::i32(10, offsetof(RM, lDomainID)),
    col::text(11, offsetof(RM, szRMUserID), sizeof RM::szRMUserID, 33),
    col::unbound(kPasswordColumn),  // bound by the call: decoded into szRMPassword
    col::i32(13, offsetof(RM, lRMAccessType)),
    col::text(14, offsetof(RM, szRMAccessTypeName), sizeof RM::szRMAccessTypeName, 33),
    col::text(15, offsetof(RM, szRMAccessTypeDesc), sizeof RM::szRMAccessTypeDesc, 255),
    col::text(16, offsetof(RM, szRMAccessData), sizeof RM::szRMAccessData, 129),
    col::text(17, offsetof(RM, szCurrentVersion), sizeof RM::szCurrentVersion, 129),
    col::f64(18, offsetof(RM, dCacheObjSizeLimit)),
};

// Gives the list-cache description in kSpec the code of a record it only knows as void*; the row
// must be an RM record.
int32_t rmCode(const void* row) { return static_cast<const RM*>(row)->sRMCode; }

// The password column holds the Base64 text padded with zeros; a first byte of zero or a blank is
// no password. The decoded password is kept whole (48 Base64 characters hold at most 36 bytes); a
// text that is not Base64 leaves the field empty.
void decodePassword(const unsigned char* coded, SQLLEN length, char (&password)[49]) {
    // The length is tested before the bytes are looked at: a NULL column reports SQL_NULL_DATA
    // (-1) and need not write the buffer. Returning here leaves the password field as it was.
    if (length <= 0 || coded[0] == '\0' || coded[0] == ' ') return;
    // One byte longer than the column and zeroed, so that a text filling all 48 bytes still ends
    // in a zero.
    unsigned char text[kPasswordColumnSize + 1] = {};
    // ODBC reports the full length of the data even when it cut it to fit the buffer, so the
    // length is capped at what coded can hold.
    std::memcpy(text, coded, std::min(static_cast<size_t>(length), kPasswordColumnSize));
    // As large as the password field, with the decoder told one byte less (48 of 49), so the copy
    // of n bytes below cannot overrun the field.
    unsigned char plain[sizeof password] = {};
    const int n = PBase64decode(text, plain, sizeof plain - 1);
    if (n > 0) std::memcpy(password, plain, static_cast<size_t>(n));
    // Both copies are on the stack and die here; a plain memset of them could be optimised away,
    // explicit_bzero is not.
    explicit_bzero(text, sizeof text);
    explicit_bzero(plain, sizeof plain);
}

// Steps of the resource manager list, the one list here whose rows need work after the fetch. The
// requested code becomes the cache id and the domain its filter, while the password column passes
// through a buffer of this object and is decoded row by row.
class ListResourceMgrSteps : public ListSteps {
public:
    // Only stores the pointers. Nothing is read through them until check has the results of the
    // probing.
    ListResourceMgrSteps(int32_t* plDomain, short* psCode, const char* language)
        : plDomain_(plDomain), psCode_(psCode), given_(language) {}

    // The order written here sets the indexes check uses with argumentBad: 0 is the code, 1 the
    // domain, 2 the language. It differs from the order of the exported parameters, so a change
    // here must be made in check too.
    size_t arguments(const void** out) const override { return writeArguments(out, psCode_, plDomain_, given_); }

    bool check(Call& call) override {
        // Traced before the checks, so a refused call still shows its input. A bad pointer is not
        // read: its number appears as 0 and its text as empty.
        if (call.traceOn(ZOR_TRACE_DATA)) {
            const int32_t domain = call.argumentBad(1) ? 0 : *plDomain_;
            const int16_t code = call.argumentBad(0) ? 0 : *psCode_;
            call.trace("Input", {tp::num("DomainID     ", domain), tp::num("RMCode       ", code),
                                 tp::text("LanguageCode ", call.argumentBad(2) ? "" : given_, true, 5)});
        }
        // Each argument is tested and normalised before the next is looked at. With a code of -5
        // and a bad domain pointer the call is refused, but the caller's code already reads -1.
        if (call.argumentBad(0)) return refuseArgument(call, "Invalid pointer to Resource Manager Code");
        code_ = wholeListAsMinusOne(psCode_);
        if (call.argumentBad(1)) return refuseArgument(call, "Invalid pointer to Domain ID");
        domain_ = wholeListAsMinusOne(plDomain_);
        if (!listLanguage(call, given_, call.argumentBad(2), language)) return false;
        // With hasFilter set, runList passes the domain to cachedList beside the code and
        // language. Otherwise code 5 in domain 2 and code 5 in domain 3 would be looked up with
        // the same values.
        id = code_;
        hasFilter = true;
        filter = domain_;
        return true;
    }

    void bind(Call& call) override {
        // The markers go domain, code, language, which is not the order of arguments(); they are
        // positional, so swapping two calls would swap the values.
        call.in(domain_);
        call.in(code_);
        call.inText(language, 3, sizeof language);
    }

    int32_t bindColumns(Call& call) override {
        // Every fetch writes to this same buffer and length, so a row must be completed before the
        // next is fetched. SQL_C_BINARY adds no terminator, which is why decodePassword works on a
        // copy of its own.
        return call.bindCol(kPasswordColumn, SQL_C_BINARY, coded_, kPasswordColumnSize, &codedLength_);
    }

    void complete(void* row) override {
        RM* rm = static_cast<RM*>(row);
        decodePassword(coded_, codedLength_, rm->szRMPassword);
        // Wiped after each row: a NULL password in the next row would otherwise leave the previous
        // coded text in the buffer.
        explicit_bzero(coded_, sizeof coded_);
        // The result set has no language column, so the record gets the language of the request,
        // as listLanguage settled it.
        std::memcpy(rm->szLanguageCode, language, sizeof rm->szLanguageCode);
    }

    void traceRow(Call& call, const void* row) override {
        const RM& r = *static_cast<const RM*>(row);
        // Large enough for the widest row: 448 characters of text, 51 for the six numbers and 10
        // blanks make 509. The password is not among the fields written.
        char line[640];
        std::snprintf(line, sizeof line, "%5d %5d %-32.32s %-32.128s %6d %5d %5d %-32.32s %5d %-32.128s %-32.128s",
                      r.sRMCode, r.sRMPlatform, r.szRMName, r.szINetAddr, r.lPort, r.sRMFlags, r.lDomainID,
                      r.szRMUserID, r.lRMAccessType, r.szRMAccessData, r.szCurrentVersion);
        traceLine(call, line);
    }

private:
    int32_t* plDomain_;
    short* psCode_;
    const char* given_;
    int32_t domain_ = -1;
    int16_t code_ = -1;
    // The driver writes to these two members during the fetch, so the steps object must stay in
    // place until runList returns.
    unsigned char coded_[kPasswordColumnSize] = {};
    SQLLEN codedLength_ = 0;
};

// ---- access types --------------------------------------------------------------------------------

using RMType = _ZORRMTYPEINFOSTRUCT;

// Here the language comes with each row, so these steps need no complete() of their own.
constexpr ColumnSpec kRMTypeColumns[] = {
    col::text(1, offsetof(RMType, szLanguageCode), sizeof RMType::szLanguageCode, 4),
    col::unbound(2),  // the keyword class
    col::i32(3, offsetof(RMType, lRMTypeCode)),
    col::text(4, offsetof(RMType, szRMTypeName), sizeof RMType::szRMTypeName, 33),
    col::text(5, offsetof(RMType, szRMTypeDesc), sizeof RMType::szRMTypeDesc, 255),
};

// The counterpart of rmCode for access types: the cache description reads a record's code through
// it, and the row must be an RMType record.
int32_t rmTypeCode(const void* row) { return static_cast<const RMType*>(row)->lRMTypeCode; }

// Steps of the access type list. The code lives in the inherited id alone, which serves both as
// cache key and as marker, and no filter is set.
class ListRMTypeSteps : public ListSteps {
public:
    ListRMTypeSteps(int32_t* plCode, const char* language) : plCode_(plCode), given_(language) {}

    size_t arguments(const void** out) const override { return writeArguments(out, plCode_, given_); }

    bool check(Call& call) override {
        if (call.traceOn(ZOR_TRACE_DATA)) {
            const int32_t code = call.argumentBad(0) ? 0 : *plCode_;
            call.trace("Input", {tp::num("AccessType   ", code),
                                 tp::text("LanguageCode ", call.argumentBad(1) ? "" : given_, true, 5)});
        }
        if (call.argumentBad(0)) return refuseArgument(call, "Invalid pointer to RM Access Type Code");
        // Runs only after the pointer passed, since it both reads and writes the caller's code; a
        // negative code makes id -1.
        id = wholeListAsMinusOne(plCode_);
        return listLanguage(call, given_, call.argumentBad(1), language);
    }

    void bind(Call& call) override {
        // Class first, then code, then language: the class has no exported argument, so the marker
        // positions are one ahead of the argument indexes.
        call.in(kKeywordClassRMType);
        call.in(id);
        call.inText(language, 3, sizeof language);
    }

    void traceRow(Call& call, const void* row) override {
        const RMType& r = *static_cast<const RMType*>(row);
        // The longest line is 303 characters: 11 for the code, 32, 3 and 254 for the texts, and 3
        // blanks.
        char line[320];
        std::snprintf(line, sizeof line, "%5d %-32.32s %-3.3s %.254s", r.lRMTypeCode, r.szRMTypeName, r.szLanguageCode,
                      r.szRMTypeDesc);
        traceLine(call, line);
    }

private:
    int32_t* plCode_;
    const char* given_;
};

// ---- collections ---------------------------------------------------------------------------------

using Coll = _ZORCOLLECTION_STRUCT;

constexpr ColumnSpec kCollectionColumns[] = {
    col::i16(1, offsetof(Coll, sRMCode)),
    col::i16(2, offsetof(Coll, sSmsCollCode)),
    col::text(3, offsetof(Coll, szUserID), sizeof Coll::szUserID, 33),
    col::text(4, offsetof(Coll, szCreated), sizeof Coll::szCreated, 27),
    col::i16(5, offsetof(Coll, sPrefetchInd)),
    col::i32(6, offsetof(Coll, lDomainID)),
    col::text(7, offsetof(Coll, szSmsCollName), sizeof Coll::szSmsCollName, 45),
};

// Steps of the collection list. Domain, resource manager and collection can each be left open on
// their own: 1, -3 and 4 are bound as 1, -1 and 4.
class ListCollectionSteps : public ListSteps {
public:
    ListCollectionSteps(int32_t* plDomain, short* psRM, short* psColl)
        : plDomain_(plDomain), psRM_(psRM), psColl_(psColl) {}

    size_t arguments(const void** out) const override { return writeArguments(out, plDomain_, psRM_, psColl_); }

    bool check(Call& call) override {
        if (call.traceOn(ZOR_TRACE_DATA)) {
            const int32_t domain = call.argumentBad(0) ? 0 : *plDomain_;
            const int16_t rm = call.argumentBad(1) ? 0 : *psRM_;
            const int16_t coll = call.argumentBad(2) ? 0 : *psColl_;
            call.trace("Input", {tp::num("DomainID     ", domain), tp::num("RMCode       ", rm),
                                 tp::num("SmsCollCode  ", coll)});
        }
        // The tests and the write-backs alternate, so a bad resource manager pointer ends the call
        // with the domain already normalised and the collection code untouched.
        if (call.argumentBad(0)) return refuseArgument(call, "Invalid pointer to DomainID");
        domain_ = wholeListAsMinusOne(plDomain_);
        if (call.argumentBad(1)) return refuseArgument(call, "Invalid pointer to RM code");
        rm_ = wholeListAsMinusOne(psRM_);
        if (call.argumentBad(2)) return refuseArgument(call, "Invalid pointer to collection code");
        coll_ = wholeListAsMinusOne(psColl_);
        id = coll_;
        return true;
    }

    void bind(Call& call) override {
        // Same order as arguments() here, domain, resource manager, collection; the positions must
        // match the procedure's parameters.
        call.in(domain_);
        call.in(rm_);
        call.in(coll_);
    }

    void traceRow(Call& call, const void* row) override {
        const Coll& r = *static_cast<const Coll*>(row);
        // At most 137 characters are needed: 102 of text, 29 for the four numbers and 6 blanks.
        char line[200];
        std::snprintf(line, sizeof line, "%5d %5d %-44.44s %5d %5d %-32.32s %.26s", r.sRMCode, r.sSmsCollCode,
                      r.szSmsCollName, r.sPrefetchInd, r.lDomainID, r.szUserID, r.szCreated);
        traceLine(call, line);
    }

private:
    int32_t* plDomain_;
    short* psRM_;
    short* psColl_;
    int32_t domain_ = -1;
    int16_t rm_ = -1;
    int16_t coll_ = -1;
};

// ---- replica rules -------------------------------------------------------------------------------

using Rule = _ZORREPLDEFS_STRUCT;

// All five columns are 16-bit numbers copied straight into the record, so bindColumns and complete
// keep their defaults.
constexpr ColumnSpec kRuleColumns[] = {
    col::i16(1, offsetof(Rule, sSourceRMCode)),  col::i16(2, offsetof(Rule, sSourceSmsCollCode)),
    col::i16(3, offsetof(Rule, sTargetRMCode)),  col::i16(4, offsetof(Rule, sTargetSmsCollCode)),
    col::i16(5, offsetof(Rule, sPriority)),
};

// Steps of the replica rule list. Unlike the other three it passes the codes on as given, with no
// normalising to -1 and nothing written back to the caller, and it leaves id at the inherited -1.
class ListReplicaRulesSteps : public ListSteps {
public:
    ListReplicaRulesSteps(short* psRM, short* psColl) : psRM_(psRM), psColl_(psColl) {}

    size_t arguments(const void** out) const override { return writeArguments(out, psRM_, psColl_); }

    bool check(Call& call) override {
        // Both pointers are tested before either is read, and the input trace comes last, so a
        // refused call logs its refusal message but no input entry.
        if (call.argumentBad(0)) return refuseArgument(call, "Invalid pointer to SourceRMCode");
        if (call.argumentBad(1)) return refuseArgument(call, "Invalid pointer to SourceSmsCollCode");
        rm_ = *psRM_;
        coll_ = *psColl_;
        if (call.traceOn(ZOR_TRACE_DATA))
            call.trace("Input", {tp::num("SourceRMCode       ", rm_), tp::num("SourceSmsCollCode  ", coll_)});
        return true;
    }

    void bind(Call& call) override {
        call.in(rm_);
        call.in(coll_);
    }

    void traceRow(Call& call, const void* row) override {
        const Rule& r = *static_cast<const Rule*>(row);
        // Five 16-bit numbers take at most 6 characters each, with 4 blanks 34 in all.
        char line[64];
        std::snprintf(line, sizeof line, "%5d %5d %5d %5d %5d", r.sSourceRMCode, r.sSourceSmsCollCode, r.sTargetRMCode,
                      r.sTargetSmsCollCode, r.sPriority);
        traceLine(call, line);
    }

private:
    short* psRM_;
    short* psColl_;
    int16_t rm_ = 0;
    int16_t coll_ = 0;
};

}  // namespace

extern "C" ZOR_API int32_t ZORListResourceMgr(void* hConnection, void* hSession, int32_t* plDomainID, short* psRMCode,
                                              const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    // The marker count covers the common markers too: the call's own start at 10, so three of them
    // (domain, code, language) make 12. Adding a marker in bind means raising this number. The
    // spec is constant and shared by all calls; what belongs to one request lives in steps.
    static const ListSpec kSpec{"ZORListResourceMgr",
                                "ZORLISTRESOURCEMGR",
                                12,
                                {ZOR_STRUCTID_RESOURCE_MGR, sizeof(RM), rmCode, "Search cache for Resource Manager"},
                                kRMColumns,
                                /*secret=*/true,
                                "Call SP ZORlist_ResourceMgr",
                                nullptr,
                                "No return - Invalid RM Code",
                                false,
                                false};
    ListResourceMgrSteps steps(plDomainID, psRMCode, pszLanguageCode);
    return runList(kSpec, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORListRMType(void* hConnection, void* hSession, int32_t* plRMTypeCode,
                                         const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    // The final true is closeChecked: for this list a failed close of the cursor rolls back and
    // returns the error, where the other three ignore the result of the close.
    static const ListSpec kSpec{"ZORListRMType",
                                "ZORLISTNLSKEYWRD",
                                12,
                                {ZOR_STRUCTID_RM_TYPE, sizeof(RMType), rmTypeCode, "Search cache"},
                                kRMTypeColumns,
                                false,
                                "Call SP ZORlist_NLSKeywrd",
                                nullptr,
                                "Invalid RM Type Code",
                                false,
                                true};
    ListRMTypeSteps steps(plRMTypeCode, pszLanguageCode);
    return runList(kSpec, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORListCollection(void* hConnection, void* hSession, int32_t* plDomainID, short* psRMCode,
                                             short* psSmsCollCode, _ZORRC_STRUCT* pRC) {
    // The true near the end is noRowAlways, so an empty collection list writes its entry at any
    // trace level. No function to read a code from a record is given.
    static const ListSpec kSpec{"ZORListCollection",
                                "ZORLISTCOLL",
                                12,
                                {ZOR_STRUCTID_COLLECTION, sizeof(Coll), nullptr, nullptr, /*perDatabase=*/false},
                                kCollectionColumns,
                                false,
                                "Calling SP ZORlist_Coll",
                                "List Collections",
                                "Invalid RM code or collection code",
                                true,
                                false};
    ListCollectionSteps steps(plDomainID, psRMCode, psSmsCollCode);
    return runList(kSpec, steps, hConnection, hSession, pRC);
}

extern "C" ZOR_API int32_t ZORListReplicaRules(void* hConnection, void* hSession, short* psSourceRMCode,
                                               short* psSourceSmsCollCode, _ZORRC_STRUCT* pRC) {
    // Only two markers of its own, source resource manager and source collection, hence 11 and not
    // 12.
    static const ListSpec kSpec{"ZORListReplicaRules",
                                "ZORLISTREPLRULES",
                                11,
                                {ZOR_STRUCTID_REPL_DEFS, sizeof(Rule), nullptr, nullptr, /*perDatabase=*/false,
                                 /*registered=*/false},
                                kRuleColumns,
                                false,
                                "Call stored procedure",
                                "List Replica Rules",
                                "No return - Invalid RM Code",
                                false,
                                false};
    ListReplicaRulesSteps steps(psSourceRMCode, psSourceSmsCollCode);
    return runList(kSpec, steps, hConnection, hSession, pRC);
}
