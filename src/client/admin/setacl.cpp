// ZORSetACL: adds, updates or deletes one entry of an access-control list (a user or group id with
// the privilege set it holds there). The entries the system defines itself are refused before the
// server is asked: the administrator's in every list, the public user's in list 3, whatever the case
// of its letters. The comparison is made on an upper-cased copy; the server gets the id as written.
#include "admin/setacl.h"

#include <cstring>

#include "runtime/listengine.h"

using namespace zor;

namespace {

constexpr size_t kUserIDLength = 32;
constexpr int32_t kPublicList = 3;
constexpr int16_t kAdd = 1, kUpdate = 2, kDelete = 3;

// The ids of the system's own entries, as upper-cased.
constexpr const char* kAdministrator = "ZORADMIN";
constexpr const char* kPublicUser = "ZORPUBLC";

// The upper-cased working copy of a user id of at most 32 characters.
struct UpperID {
    char text[kUserIDLength + 1] = {};
    explicit UpperID(const char* id) {
        std::memcpy(text, id, strnlen(id, kUserIDLength));
        allUppercase(text);
    }
    bool is(const char* upper) const { return std::strcmp(text, upper) == 0; }
};

// What the reserved-entry checks look at.
struct Entry {
    const UpperID* id;
    const int32_t* aclCode;  // checked readable by then
};

bool isAdministrator(const CheckState&, const void* arg) {
    return static_cast<const Entry*>(arg)->id->is(kAdministrator);
}

bool isPublicEntry(const CheckState&, const void* arg) {
    const auto* e = static_cast<const Entry*>(arg);
    return *e->aclCode == kPublicList && e->id->is(kPublicUser);
}

// A failed binding writes the exit entry (nothing was executed, nothing is rolled back).
const ListSpec kSetACL{
    .function = "ZORSetACL",
    .procedure = "ZORSETACL",
    .markers = 14,
    .type = 0,
    .stamp = 0,
    .rowSize = 0,
    .callText = "Call SP ZORset_ACL",
    .ends = {.bind = End::Exit},
};

}  // namespace

namespace zor {

void allUppercase(char* a_string) {
    const size_t n = std::strlen(a_string);
    for (size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(a_string[i]);
        if (byte >= 'a' && byte <= 'z') a_string[i] = static_cast<char>(byte - 'a' + 'A');
    }
}

}  // namespace zor

extern "C" ZOR_API int32_t ZORSetACL(void* hConnection, void* hSession, const short* psAction,
                                     const int32_t* plACLCode, const char* pszUserID, const short* psUserKind,
                                     const int32_t* plPrivSetCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kSetACL, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("psAction        ", psAction), tp::numAt("plACLCode       ", plACLCode),
                                 tp::text("pszUserID       ", pszUserID), tp::numAt("psUserKind      ", psUserKind),
                                 tp::numAt("plPrivSetCode   ", plPrivSetCode)});
        const Check arguments[] = {
            {.kind = CheckKind::Pointer, .arg = psAction, .message = "Invalid pointer to psAction"},
            {.kind = CheckKind::Action, .arg = psAction, .message = "Invalid value to psAction",
             .allowed = actionSet(kAdd, kUpdate, kDelete)},
            {.kind = CheckKind::Text, .arg = pszUserID, .message = "Invalid pointer/length to User ID",
             .limit = static_cast<int32_t>(kUserIDLength), .emptyOk = false},
            {.kind = CheckKind::Pointer, .arg = plACLCode, .message = "Invalid pointer to ACL Code"},
        };
        if (r.refused(arguments)) return r.result();
        const UpperID upper(pszUserID);
        const Entry entry{&upper, plACLCode};
        const uint32_t addOrUpdate = actionSet(kAdd, kUpdate);
        const Check checks[] = {
            {.kind = CheckKind::Test, .arg = &entry, .message = "Invalid User ID - System Pre-defined",
             .test = isAdministrator},
            {.kind = CheckKind::Test, .arg = &entry, .message = "Invalid (UserID, ACLCode) - System Pre-defined",
             .test = isPublicEntry},
            {.kind = CheckKind::Pointer, .arg = psUserKind, .message = "Invalid pointer to psUserKind",
             .actions = addOrUpdate},
            {.kind = CheckKind::Range, .arg = psUserKind, .message = "Invalid value to psUserKind",
             .actions = addOrUpdate, .min = 0, .limit = 2, .width = 2},
            {.kind = CheckKind::Pointer, .arg = plPrivSetCode, .message = "Invalid pointer to Privilege Set Code",
             .actions = addOrUpdate},
        };
        if (r.refused(checks)) return r.result();

        int16_t action = *psAction;
        int32_t aclCode = *plACLCode;
        // Delete sends neither the kind nor the privilege set (NULL), and reads neither.
        int16_t kind = action == kDelete ? 0 : *psUserKind;
        int32_t privSet = action == kDelete ? 0 : *plPrivSetCode;
        const uint32_t onDelete = actionSet(kDelete);
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &action},
            {.kind = MarkerKind::Integer, .value = &aclCode},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(pszUserID), .size = kUserIDLength},
            {.kind = MarkerKind::SmallInt, .value = &kind, .nullFor = onDelete},
            {.kind = MarkerKind::Integer, .value = &privSet, .nullFor = onDelete},
        };
        return r.perform(markers);
    });
}
