// Privilege groups: defined with their privilege codes, listed by themselves, and listed with
// their privileges' names. Groups 1 to 999 are the system's: their codes are neither added nor
// deleted, nor are they deleted themselves; their names and descriptions may change.
#include <cstddef>

#include "admin/privcollections.h"

using namespace zor;

namespace {

using Group = _ZORPRIVGP_STRUCT;

// This is the key of kGroupList, read from each row on its own. The cast is unchecked, so it fits
// only rows laid out as Group.
int32_t groupCode(const void* row) { return static_cast<const Group*>(row)->lPrivGpCode; }

// ---- ZORListPrivilegeGroup --------------------------------------------------------------------------

std::string dumpGroup(const void* row, const RowReader*) {
    const auto* g = static_cast<const Group*>(row);
    // The precision pads codes with zeros, so 7 prints as 0007. The widths 20 and 80 pad short
    // texts but do not cut longer ones.
    return format("Privilege Gp: %.4d   Name %-20s   Description %-80s", g->lPrivGpCode, g->szPrivGpName,
                  g->szPrivGpDesc);
}

// Code and name must be present in each row, while a NULL description reads as an empty text. No
// column fills sNumPrivCodes or pZORPrivCodes, so a listed group does not tell its privileges;
// ZORListPrivilegeInGroup does.
constexpr ColumnSpec kGroupColumns[] = {
    col::i32(1, offsetof(Group, lPrivGpCode), OnNull::Refused),
    col::text(2, offsetof(Group, szPrivGpName), sizeof(Group::szPrivGpName), 0, OnNull::Refused),
    col::text(3, offsetof(Group, szPrivGpDesc), sizeof(Group::szPrivGpDesc)),
};
const ListShape kGroups{kGroupColumns, dumpGroup, {.code = ZOR_RC_NO_PRIV_GROUPS, .end = End::Finish}};

// The marker count covers more than the two markers ZORListPrivilegeGroup hands over, so it has to
// grow with them: the set list passes three and states 12.
const ListSpec kGroupList{
    .function = "ZORListPrivilegeGroup",
    .procedure = "ZORLISTPRIVGROUP",
    .markers = 11,
    .type = ZOR_STRUCTID_PRIV_GROUP,
    .stamp = 0,  // the rows carry no structure id
    .rowSize = sizeof(Group),
    .key = groupCode,
    .statement = Statement::Own,
    .callText = "Call ZORlistPrivilege_Group SP",
    .titles = {{"Privilege Groups...", ZOR_TRACE_DATA}},
    .timingOnHit = true,
};

// ---- the privileges of a group ----------------------------------------------------------------------

const ListSpec kPrivilegesInGroup =
    inCollectionList("ZORListPrivilegeInGroup", "ZORLISTPRIVINGROUP", ZOR_STRUCTID_PRIV_GROUP_PRIVS,
                     "Calling ZORlist_PrivInGroup SP...", "Privilege codes in group", sizeof(Group),
                     aimAtPrivileges<Group>);

// The offsets let the shared calls work on a Group through a plain pointer. recordSize must equal
// the header size given to kPrivilegesInGroup, because buildBlock puts the entries at recordSize
// while aimAtPrivileges points to sizeof(Group). A systemMessage that is not null is what switches
// on the check for system codes.
const CollectionTraits kGroupTraits{
    .recordSize = sizeof(Group),
    .codeField = offsetof(Group, lPrivGpCode),
    .nameField = offsetof(Group, szPrivGpName),
    .descField = offsetof(Group, szPrivGpDesc),
    .countField = offsetof(Group, sNumPrivCodes),
    .codesField = offsetof(Group, pZORPrivCodes),
    .defineFunction = "ZORDefinePrivilegeGroup",
    .defineProcedure = "ZORDEFINEPRIVGROUP",
    .recordMessage = "Invalid pointer to PrivGroup Struct",
    .codeMessage = "Invalid pointer to privilege Group",
    .nameMessage = "Invalid pointer/length to PrivGroup Name",
    .descMessage = "Invalid pointer/length to PrivGroup Description",
    .systemMessage = "System-defined privilege group!! PrivGroup cannot be deleted and PrivDefCodes cannot be added "
                     "or deleted",
    .defineFlow = "Call ZORdefine_PrivGroup SP",
    .codeLabel = "lPrivGpCode     ",
    .nameLabel = "szPrivGpName    ",
    .descLabel = "szPrivGpDesc    ",
    .privilegeLabel = "PrivDefCode  ",
    .inList = &kPrivilegesInGroup,
    .inShape = &kPrivilegeCodes,
    .inCodeLabel = "plPrivGp        ",
    .inCodeMessage = "Invalid pointer to privilege group code",
    .inNegativeMessage = "-1 not supported for listing all privilege groups",
    .kindWord = "Group",
};

}  // namespace

// With lPrivGpCode 5, an add or a delete is refused as system-defined, but an update goes through
// and changes only name and description, since its privilege codes are not put in the stream.
// After an add the new code stands in both the record and lParam1.
extern "C" ZOR_API int32_t ZORDefinePrivilegeGroup(void* hConnection, void* hSession, const short* psAction,
                                                   const char* pszLanguageCode, _ZORPRIVGP_STRUCT* pPrivGpStruct,
                                                   _ZORRC_STRUCT* pRC) {
    return defineCollection(kGroupTraits, hConnection, hSession, psAction, pszLanguageCode, pPrivGpStruct, pRC);
}

extern "C" ZOR_API int32_t ZORListPrivilegeGroup(void* hConnection, void* hSession, int32_t* plPrivGp,
                                                 const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kGroupList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_FLOW,
                {tp::numAt("plPrivGp        ", plPrivGp), tp::text("pszLanguageCode ", pszLanguageCode)});
        // The pointer check comes first because the later rewrite works on *plPrivGp, which is why
        // the parameter is not const. The language is checked before the rewrite, so a refused
        // language leaves the caller's code as it was; ZORListPrivilegeSet has the opposite order.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plPrivGp, .message = "Invalid pointer to privilege group",
             .end = End::Exit},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
            {.kind = CheckKind::Rewrite, .arg = plPrivGp},
        };
        if (r.refused(checks)) return r.result();
        // Copied only after the checks, so it holds the rewritten code, which serves both as
        // marker and as key of the answer.
        int32_t code = *plPrivGp;
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &code},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(r.language()), .size = 3},
        };
        return r.answer(kGroups, markers, code, {});
    });
}

// A code below 0 is refused here, so -1 does not list all groups. For group 7 with 3 privileges
// the block is one Group with code 7 and count 3, then 3 entries; the name and description in that
// Group stay empty.
extern "C" ZOR_API int32_t ZORListPrivilegeInGroup(void* hConnection, void* hSession, const int32_t* plPrivGp,
                                                   const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return listPrivilegesIn(kGroupTraits, hConnection, hSession, plPrivGp, pszLanguageCode, pRC);
}
