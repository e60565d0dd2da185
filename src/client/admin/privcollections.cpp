#include "admin/privcollections.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

using namespace zor;

namespace {

constexpr int32_t kLastSystemCode = 999;
constexpr const char* kCountMessage = "Invalid pointer to number of privilege codes";

// The address of a field of a record that may be NULL or unreadable (never dereferenced here).
template <class T = void>
const T* fieldAt(const void* record, size_t offset) {
    return reinterpret_cast<const T*>(reinterpret_cast<uintptr_t>(record) + offset);
}

// A record and the traits that say where its fields lie, for the checks that read them.
struct RecordView {
    const CollectionTraits* traits;
    const void* record;
    int16_t count() const { return *fieldAt<int16_t>(record, traits->countField); }
    const _ZORPRIVCODE* const* codes() const { return fieldAt<const _ZORPRIVCODE*>(record, traits->codesField); }
};

// A privilege entry whose code cannot be read, among the first count (the pointer to the entries
// itself included): a NULL array with a count above 0 is one.
bool privilegesUnreadable(const CheckState&, const void* arg) {
    const auto* view = static_cast<const RecordView*>(arg);
    const int16_t count = view->count();
    if (count <= 0) return false;
    if (CheckPointer(view->codes(), sizeof(void*)) != 0) return true;
    const _ZORPRIVCODE* codes = *view->codes();
    return firstUnreadable(static_cast<size_t>(count), [&](size_t i) -> const void* {
               return fieldAt(codes, i * sizeof(_ZORPRIVCODE) + offsetof(_ZORPRIVCODE, lPrivCode));
           }) != static_cast<size_t>(count);
}

bool systemDefined(const CheckState&, const void* code) {
    const int32_t v = *static_cast<const int32_t*>(code);
    return v >= 1 && v <= kLastSystemCode;
}

// One "Input" entry per privilege code of the record (as far as the record can be read).
void tracePrivileges(const Call& call, const CollectionTraits& t, const void* record) {
    const RecordView view{&t, record};
    const PointerProbe fields{fieldAt(record, t.countField), view.codes()};
    if (fields.firstBad() != 2) return;
    const int16_t count = view.count();
    if (count <= 0) return;
    const _ZORPRIVCODE* codes = *view.codes();
    auto codeAt = [&](size_t i) {
        return fieldAt<int32_t>(codes, i * sizeof(_ZORPRIVCODE) + offsetof(_ZORPRIVCODE, lPrivCode));
    };
    // The codes that can be read are probed in one group; from the first that cannot, the trace
    // writer looks at each itself.
    const size_t readable = firstUnreadable(static_cast<size_t>(count), codeAt);
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        if (i < readable)
            call.trace("Input", {tp::num(t.privilegeLabel, *codeAt(i))});
        else
            call.trace("Input", {tp::numAt(t.privilegeLabel, codeAt(i))});
    }
}

// The privilege list that names the codes of a collection: fetched with the caller's handles,
// released with ZORFree when the call ends, whatever its outcome.
class PrivilegeNames {
public:
    PrivilegeNames(void* hConnection, void* hSession) : hConnection_(hConnection), hSession_(hSession) {}
    PrivilegeNames(const PrivilegeNames&) = delete;
    PrivilegeNames& operator=(const PrivilegeNames&) = delete;
    ~PrivilegeNames() {
        if (rc_.pParam1 == nullptr) return;
        _ZORRC_STRUCT freed{};
        ZORFree(hConnection_, hSession_, rc_.pParam1, &freed);
    }

    // Every privilege of every domain in `language`; a failure ends the calling list with its code.
    Refusal fetch(const char* language) {
        int32_t domain = 0, code = -1;
        if (const int32_t ret = ZORListPrivilege(hConnection_, hSession_, &domain, &code, language, &rc_))
            return {ret, End::AtOnce};
        const auto* list = static_cast<const _ZORPRIVCODE*>(rc_.pParam1);
        const int32_t n = list != nullptr && rc_.lParam1 > 0 ? rc_.lParam1 : 0;
        try {
            byCode_.reserve(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) byCode_.emplace_back(list[i].lPrivCode, &list[i]);
        } catch (const std::bad_alloc&) {
            return {ZOR_RC_NO_MEMORY, End::AtOnce};
        }
        // The first entry of a code is its name, as a search from the list's start finds it.
        std::stable_sort(byCode_.begin(), byCode_.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        return {};
    }

    // The list's first entry for `code`, or null.
    const _ZORPRIVCODE* find(int32_t code) const {
        const auto at = std::lower_bound(byCode_.begin(), byCode_.end(), code,
                                         [](const Entry& e, int32_t c) { return e.first < c; });
        return at != byCode_.end() && at->first == code ? at->second : nullptr;
    }

private:
    using Entry = std::pair<int32_t, const _ZORPRIVCODE*>;
    void* hConnection_;
    void* hSession_;
    _ZORRC_STRUCT rc_{};
    std::vector<Entry> byCode_;
};

// The block of a collection's privileges: the record (its code and the count; the engine aims its
// pointer at the records behind it), then the records. Replaces the rows it is made of.
Refusal buildBlock(const CollectionTraits& t, int32_t code, ListRows& rows) {
    const size_t records = static_cast<size_t>(rows.count) * sizeof(_ZORPRIVCODE);
    auto* block = static_cast<char*>(std::calloc(1, t.recordSize + records));
    if (block == nullptr) return {ZOR_RC_NO_MEMORY, End::AtOnce};
    const auto count = static_cast<int16_t>(rows.count);
    std::memcpy(block + t.codeField, &code, sizeof code);
    std::memcpy(block + t.countField, &count, sizeof count);
    if (records > 0) std::memcpy(block + t.recordSize, rows.rows, records);
    std::free(rows.rows);
    rows.rows = block;
    return {};
}

}  // namespace

namespace zor {

int32_t privilegeCodeOf(const void* row) { return static_cast<const _ZORPRIVCODE*>(row)->lPrivCode; }

ListSpec inCollectionList(const char* function, const char* procedure, short type, const char* callText,
                          const char* title, size_t headerSize, void (*reaim)(void* block)) {
    return {
        .function = function,
        .procedure = procedure,
        .markers = 10,
        .type = type,
        .stamp = 0,
        .rowSize = sizeof(_ZORPRIVCODE),
        .key = privilegeCodeOf,
        .statement = Statement::Own,
        .callText = callText,
        .titles = {{title, ZOR_TRACE_DATA}},
        .dumpAt = DumpAt::AsRead,
        .prepareLate = true,
        .timingOnHit = true,
        .wholeByRequest = true,
        .headerSize = headerSize,
        .reaim = reaim,
        .maxRows = INT16_MAX,
    };
}

int32_t defineCollection(const CollectionTraits& t, void* hConnection, void* hSession, const short* psAction,
                         const char* pszLanguageCode, void* record, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&]() -> int32_t {
        Call call(t.defineFunction, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        if (call.prepareCall(t.defineProcedure, 17) != 0) return pRC->lRC;
        StreamHolder stream(call.connection(), pRC, StreamHolder::Release::ParmFree);
        if (stream.start() != 0) return pRC->lRC = ZOR_RC_NO_MEMORY;

        // The trace writer looks at each address itself: nothing of the record is read here.
        const bool data = call.traceOn(ZOR_TRACE_DATA);
        if (data)
            call.trace("Input", {tp::numAt("psAction        ", psAction),
                                 tp::text("pszLanguageCode ", pszLanguageCode),
                                 tp::numAt(t.codeLabel, fieldAt<int32_t>(record, t.codeField)),
                                 tp::text(t.nameLabel, fieldAt<char>(record, t.nameField), true, 33),
                                 tp::text(t.descLabel, fieldAt<char>(record, t.descField), true, 255),
                                 tp::numAt("sNumPrivCodes   ", fieldAt<int16_t>(record, t.countField))});

        CheckState st(call);
        const Check first[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to action", .end = End::Exit},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid action!", .end = End::Exit,
             .allowed = kDefineActions},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Pointer, .arg = record, .message = t.recordMessage, .end = End::Exit},
        };
        if (const Refusal r = runChecks(st, first)) return call.end(r.end);
        if (data) tracePrivileges(call, t, record);

        const RecordView view{&t, record};
        const void* code = fieldAt(record, t.codeField);
        const void* count = fieldAt(record, t.countField);
        const Check rest[] = {
            {.kind = CheckKind::Pointer, .arg = code, .message = t.codeMessage, .end = End::Exit},
            {.kind = CheckKind::Text, .arg = fieldAt(record, t.nameField), .message = t.nameMessage,
             .actions = kActionAdd | kActionUpdate, .limit = 32},
            {.kind = CheckKind::Text, .arg = fieldAt(record, t.descField), .message = t.descMessage,
             .actions = kActionAdd | kActionUpdate, .limit = 254},
            {.kind = CheckKind::Pointer, .arg = count, .message = kCountMessage, .end = End::Exit,
             .actions = kActionAdd | kActionDelete},
            // No count below 0 is sent as a number of codes.
            {.kind = CheckKind::Count, .arg = count, .message = kCountMessage, .end = End::Exit,
             .actions = kActionAdd | kActionDelete, .width = 2},
            {.kind = CheckKind::Test, .arg = &view, .message = "Invalid pointer to PrivDefCode", .end = End::Exit,
             .actions = kActionAdd | kActionDelete, .test = privilegesUnreadable},
            {.kind = CheckKind::Test, .arg = code, .message = t.systemMessage, .end = End::Exit,
             .actions = kActionAdd | kActionDelete, .test = systemDefined},
        };
        const size_t rows = t.systemMessage != nullptr ? std::size(rest) : std::size(rest) - 1;
        if (const Refusal r = runChecks(st, std::span(rest, rows))) return call.end(r.end);

        int16_t action = st.action();
        if (action != ACTION_UPDATE) {
            if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("Begin Item Level ZORParmBuild()...");
            static constexpr FieldSpec kCode[] = {
                {ZOR_ELEM_PRIV_CODE, PARM_TYPE_LONG, offsetof(_ZORPRIVCODE, lPrivCode), 4}};
            const int16_t n = view.count();
            if (n > 0 && appendRecords(stream.get(), kCode, *view.codes(), n, sizeof(_ZORPRIVCODE)).code != 0) {
                if (call.traceOn(ZOR_TRACE_FLOW)) call.trace("ZORParmBuild Error.");
                return pRC->lRC = ZOR_RC_STREAM_BUILD_ERROR;
            }
        }

        char language[4];
        std::memcpy(language, st.language(), sizeof language);
        // The code the procedure writes back reaches the record once the work is committed.
        int32_t newCode = *static_cast<const int32_t*>(code);
        auto field = [&](size_t offset) { return const_cast<void*>(fieldAt(record, offset)); };
        // Name, description (on delete) and count (on update) are sent as the record holds them,
        // though no check of the action read them: a field that cannot be read is refused.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Char, .value = language, .size = 3},
            {.kind = MarkerKind::Integer, .value = &newCode, .io = Io::InOut},
            {.kind = MarkerKind::Char, .value = field(t.nameField), .size = 32, .probe = true,
             .message = t.nameMessage},
            {.kind = MarkerKind::Char, .value = field(t.descField), .size = 254, .probe = true,
             .message = t.descMessage},
            {.kind = MarkerKind::SmallInt, .value = field(t.countField), .probe = true, .message = kCountMessage},
            {.kind = MarkerKind::Stream, .value = stream.get()},
        };
        if (bindMarkers(call, markers, action)) return pRC->lRC;
        if (executeAndCommit(call, t.defineFlow) != 0) return pRC->lRC;
        std::memcpy(field(t.codeField), &newCode, sizeof newCode);
        if (action == ACTION_ADD) pRC->lParam1 = newCode;
        return call.finish();
    });
}

int32_t listPrivilegesIn(const CollectionTraits& t, void* hConnection, void* hSession, const int32_t* plCode,
                         const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(*t.inList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt(t.inCodeLabel, plCode), tp::text("pszLanguageCode ", pszLanguageCode)});
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plCode, .message = t.inCodeMessage, .end = End::Exit},
            {.kind = CheckKind::Range, .arg = plCode, .message = t.inNegativeMessage, .end = End::Exit,
             .min = 0, .limit = INT32_MAX},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();

        int32_t code = *plCode;
        PrivilegeNames names(hConnection, hSession);
        Call& call = r.call();
        const MarkerSpec markers[] = {{.kind = MarkerKind::Integer, .value = &code}};
        ListHooks hooks;
        hooks.beforeFetch = [&] { return names.fetch(r.language()); };
        // Each code with its name and description; a code the list does not know keeps empty texts.
        hooks.eachRow = [&](void* row) {
            auto* p = static_cast<_ZORPRIVCODE*>(row);
            if (const _ZORPRIVCODE* known = names.find(p->lPrivCode)) {
                std::memcpy(p->szPrivCodeName, known->szPrivCodeName, sizeof p->szPrivCodeName);
                std::memcpy(p->szPrivCodeDesc, known->szPrivCodeDesc, sizeof p->szPrivCodeDesc);
                p->szPrivCodeName[sizeof p->szPrivCodeName - 1] = '\0';
                p->szPrivCodeDesc[sizeof p->szPrivCodeDesc - 1] = '\0';
            }
            if (!call.traceOn(ZOR_TRACE_DATA)) return;
            traceOrLose([&] {
                const std::string text =
                    format("Privilege %s: %.4d  Privilege Code: %.4d  Name: %-20s   Description: %-80s", t.kindWord,
                           code, p->lPrivCode, p->szPrivCodeName, p->szPrivCodeDesc);
                call.trace("<CONTINUE>", {tp::label(text.c_str())});
            });
        };
        hooks.afterRows = [&](ListRows& rows) { return buildBlock(t, code, rows); };
        return r.answer(*t.inShape, markers, code, {}, hooks);
    });
}

}  // namespace zor
