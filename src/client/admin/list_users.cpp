// The user and group lists: ZORListUser (users by domain, id and name, or the users logged on),
// ZORListGroup, ZORListGrpForUser and ZORListUsersInGrp. None keeps rows in the per-database
// cache: every call asks the server (the groups of a user were searched there by a character id
// that no cache keeps, so no search could ever find them).
#include <cstddef>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using UserInfo = _ZORUSERINFO_STRUCT;

// ---- ZORListUser ----------------------------------------------------------------------------------

std::string dumpUser(const void* row, const RowReader* reader) {
    // The struct has no field for the password's expiry, so column 9 can be had only through the
    // reader; without a reader it prints as an empty text. The precision in %-32.32s cuts an id or
    // name to 32 characters, in the trace line only.
    const auto* u = static_cast<const UserInfo*>(row);
    return format("UserID %-32.32s  UserName %-32.32s  DomainID %d  UserPrivSetCode %d  GrantPrivSetCode %d  "
                  "DfltItemACLCode %d  RMCode %d  SMSCollectionCode %d  PWExpire %s\n",
                  u->szUserID, u->szUserName, u->lUserDomainID, u->lUserPrivSetCode, u->lGrantPrivSetCode,
                  u->lDfltItemACLCode, u->sRMCode, u->sSMSCollectionCode, reader ? reader->text(9) : "");
}

// Prints just the five fields that kLoggedOnColumns fills. The privilege and ACL codes that
// dumpUser shows have no column in that result.
std::string dumpLoggedOn(const void* row, const RowReader*) {
    const auto* u = static_cast<const UserInfo*>(row);
    return format("UserID %-32.32s  UserName %-32.32s  LoggedOn %d  DomainID %d  LastAccess %d  \n", u->szUserID,
                  u->szUserName, u->sLoggedOn, u->lUserDomainID, u->lLastAccess);
}

// Column 9 (the password's expiry) is only traced; column 10, a password hash, is never bound.
constexpr ColumnSpec kUserColumns[] = {
    col::text(1, offsetof(UserInfo, szUserID), sizeof(UserInfo::szUserID), 0, OnNull::Refused),
    col::text(2, offsetof(UserInfo, szUserName), sizeof(UserInfo::szUserName), 0, OnNull::Refused),
    col::i32(3, offsetof(UserInfo, lUserDomainID), OnNull::Refused),
    col::i32(4, offsetof(UserInfo, lUserPrivSetCode), OnNull::Refused),
    col::i32(5, offsetof(UserInfo, lGrantPrivSetCode), OnNull::Refused),
    col::i32(6, offsetof(UserInfo, lDfltItemACLCode), OnNull::Refused),
    col::i16(7, offsetof(UserInfo, sRMCode), OnNull::Refused),
    col::i16(8, offsetof(UserInfo, sSMSCollectionCode), OnNull::Refused),
    col::traceText(9, 13),
    col::unbound(10),
    col::text(11, offsetof(UserInfo, szLDAPInfo), sizeof(UserInfo::szLDAPInfo)),
};
// Fills the same struct from a different result. Columns 1 to 3 agree with kUserColumns, but
// column 4 is a 16-bit logged-on flag here and a 32-bit privilege set code there, so the shape has
// to follow the indicator that was sent.
constexpr ColumnSpec kLoggedOnColumns[] = {
    col::text(1, offsetof(UserInfo, szUserID), sizeof(UserInfo::szUserID), 0, OnNull::Refused),
    col::text(2, offsetof(UserInfo, szUserName), sizeof(UserInfo::szUserName), 0, OnNull::Refused),
    col::i32(3, offsetof(UserInfo, lUserDomainID), OnNull::Refused),
    col::i16(4, offsetof(UserInfo, sLoggedOn), OnNull::Refused),
    col::i32(5, offsetof(UserInfo, lLastAccess), OnNull::Refused),
};
// A search that finds no user is answered as an invalid parameter. The logged-on list below sets a
// message but no code, because nobody being logged on says nothing about the arguments.
const ListShape kUsers{kUserColumns, dumpUser,
                       {.code = ZOR_RC_INVALID_PARAMETER, .message = "Invalid UserID or UserName - no return"}};
const ListShape kLoggedOn{kLoggedOnColumns, dumpLoggedOn, {.message = "There is no active users at this time"}};

// Both queries of ZORListUser share this one spec; only the shape differs between them. There is
// no key and no whole-list flag, in contrast to the privilege list. The count 13 goes with the
// four markers of the call and must grow with them.
const ListSpec kUserList{
    .function = "ZORListUser",
    .procedure = "ZORLISTUSER",
    .markers = 13,
    .type = ZOR_STRUCTID_USERINFO,
    .stamp = ZOR_STRUCTID_USERINFO,
    .rowSize = sizeof(UserInfo),
    .registerLanguage = false,
    .callText = "Call SP ZORlist_User",
    .titles = {{"List User", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};

// ---- the group lists ------------------------------------------------------------------------------

std::string dumpGroup(const void* row, const RowReader*) {
    const auto* g = static_cast<const _ZORGROUP_STRUCT*>(row);
    return format("DomainID %d GroupID %s GroupName %s", g->lDomainID, g->szGroupID, g->szGroupName);
}

// Reads the same struct as dumpGroup and prints the same fields, with the group id ahead of the
// domain.
std::string dumpGroupOfUser(const void* row, const RowReader*) {
    const auto* g = static_cast<const _ZORGROUP_STRUCT*>(row);
    return format("GroupID %s DomainID %d GroupName %s", g->szGroupID, g->lDomainID, g->szGroupName);
}

std::string dumpMember(const void* row, const RowReader*) {
    const auto* u = static_cast<const _ZORUSER_STRUCT*>(row);
    return format("UserID %s DomainID %d UserName %s", u->szUserID, u->lDomainID, u->szUserName);
}

// Shared by kGroups and kGroupsOfUser, so both procedures must return id, domain and name in this
// order. A change made for one list changes the other too.
constexpr ColumnSpec kGroupColumns[] = {
    col::text(1, offsetof(_ZORGROUP_STRUCT, szGroupID), sizeof(_ZORGROUP_STRUCT::szGroupID), 0, OnNull::Refused),
    col::i32(2, offsetof(_ZORGROUP_STRUCT, lDomainID), OnNull::Refused),
    col::text(3, offsetof(_ZORGROUP_STRUCT, szGroupName), sizeof(_ZORGROUP_STRUCT::szGroupName), 0, OnNull::Refused),
};
// The positions match kGroupColumns, but the offsets belong to _ZORUSER_STRUCT, so the two tables
// cannot stand in for each other.
constexpr ColumnSpec kMemberColumns[] = {
    col::text(1, offsetof(_ZORUSER_STRUCT, szUserID), sizeof(_ZORUSER_STRUCT::szUserID), 0, OnNull::Refused),
    col::i32(2, offsetof(_ZORUSER_STRUCT, lDomainID), OnNull::Refused),
    col::text(3, offsetof(_ZORUSER_STRUCT, szUserName), sizeof(_ZORUSER_STRUCT::szUserName), 0, OnNull::Refused),
};
// An empty group search is answered as an invalid parameter, like an empty user search.
const ListShape kGroups{kGroupColumns, dumpGroup,
                        {.code = ZOR_RC_INVALID_PARAMETER, .message = "Invalid GroupID or GroupName"}};
// This shape and kMembers name no answer for an empty list, so the defaults of that member apply:
// a user without groups or a group without users does not get the parameter error of kGroups.
const ListShape kGroupsOfUser{kGroupColumns, dumpGroupOfUser};
const ListShape kMembers{kMemberColumns, dumpMember};

// Three markers are supplied by ZORListGroup, hence 12.
const ListSpec kGroupList{
    .function = "ZORListGroup",
    .procedure = "ZORLISTGROUP",
    .markers = 12,
    .type = ZOR_STRUCTID_GROUP,
    .stamp = ZOR_STRUCTID_GROUP,
    .rowSize = sizeof(_ZORGROUP_STRUCT),
    .registerLanguage = false,
    .callText = "Call SP ZORlist_group",
    .titles = {{"List Groups", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};
// Rows have the same type as in kGroupList, but the call supplies a single marker, the user id,
// hence 10.
const ListSpec kGroupsOfUserList{
    .function = "ZORListGrpForUser",
    .procedure = "ZORLISTGRPFORUSER",
    .markers = 10,
    .type = ZOR_STRUCTID_GROUP,
    .stamp = ZOR_STRUCTID_GROUP,
    .rowSize = sizeof(_ZORGROUP_STRUCT),
    .registerLanguage = false,
    .callText = "Calling SP ZORlist_GrpForUser",
    .titles = {{"List Group For User", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};
// The type, stamp and row size must name the struct that the offsets in kMemberColumns refer to,
// here the user struct and not the group struct.
const ListSpec kMemberList{
    .function = "ZORListUsersInGrp",
    .procedure = "ZORLISTUSERSINGRP",
    .markers = 10,
    .type = ZOR_STRUCTID_USER,
    .stamp = ZOR_STRUCTID_USER,
    .rowSize = sizeof(_ZORUSER_STRUCT),
    .registerLanguage = false,
    .callText = "Calling SP ZORlist_UsersInGrp",
    .titles = {{"List Users in group", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};

// An id or name that is sent as NULL when empty (or, where no check read it, when it cannot be
// read); the text as it stands otherwise.
const char* textOrNull(const char* text, bool unreadable) {
    // The flag has to be tested first: the || stops there, so text[0] is not read when the caller
    // found the pointer bad. An empty text gives nullptr, while "ABC" gives the same pointer back
    // without a copy, so the caller's buffer must stay valid until the request is answered.
    return unreadable || text[0] == '\0' ? nullptr : text;
}

MarkerSpec charMarker(const char* text, SQLULEN size) {
    // The cast only fits the non-const value member; the marker keeps its default direction. The
    // size is the longest text allowed, not the length of this one, and must agree with the limit
    // in the matching check.
    return {.kind = MarkerKind::Char, .value = const_cast<char*>(text), .size = size};
}

// The lists of one id: 1 to 32 characters, always sent as text.
int32_t listForId(const ListSpec& spec, const ListShape& shape, const char* message, void* hConnection,
                  void* hSession, const char* id, const char* label, _ZORRC_STRUCT* pRC) {
    // Spec and shape must be passed as a matching pair, since one gives the size of a row and the
    // other the offsets written into it. The steps keep the order of the other lists: ended,
    // trace, checks, markers, answer.
    return guarded(pRC, [&] {
        ListRequest r(spec, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::text(label, id)});
        const Check checks[] = {
            {.kind = CheckKind::Text, .arg = id, .message = message, .limit = 32, .emptyOk = false},
        };
        if (r.refused(checks)) return r.result();
        // The check above refuses an empty id, so textOrNull is not needed here and the id cannot
        // turn into NULL.
        const MarkerSpec markers[] = {charMarker(id, 32)};
        return r.answer(shape, markers, 0, {});
    });
}

}  // namespace

// Runs one of two queries through the same procedure. The checks come in two rounds, because
// whether the texts matter depends on *psLogOnInd, which can be read only after the first round
// has passed its pointer.
extern "C" ZOR_API int32_t ZORListUser(void* hConnection, void* hSession, int32_t* plDomainID,
                                       const short* psLogOnInd, const char* pszUserID, const char* pszUserName,
                                       _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kUserList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("plDomainID    ", plDomainID), tp::numAt("psLogOnInd    ", psLogOnInd),
                                 tp::text("pszUserID     ", pszUserID), tp::text("pszUserName   ", pszUserName)});
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to DomainID"},
            {.kind = CheckKind::Rewrite, .arg = plDomainID},
            {.kind = CheckKind::Pointer, .arg = psLogOnInd, .message = "Invalid pointer to LogOnInd"},
        };
        if (r.refused(checks)) return r.result();
        // Just the value 1 asks for the users logged on; 0, 2 or -1 all mean the ordinary search.
        const bool loggedOn = *psLogOnInd == 1;
        const Check texts[] = {
            {.kind = CheckKind::Text, .arg = pszUserID, .message = "Invalid pointer/length to UserID", .limit = 32},
            {.kind = CheckKind::Text, .arg = pszUserName, .message = "Invalid pointer/length to UserName",
             .limit = 128},
        };
        // For the logged-on list the && skips the second round, so an overlong or unreadable id
        // does not refuse the call. In a search both texts have passed here, which is why the
        // probe below is given kNotProbed for them.
        if (!loggedOn && r.refused(texts)) return r.result();
        // The users logged on: the texts were not checked, one that cannot be read is never read.
        const PointerProbe probe{loggedOn ? pszUserID : kNotProbed, loggedOn ? pszUserName : kNotProbed};
        // Taken after the checks, so the marker carries what the Rewrite check leaves in
        // *plDomainID.
        int32_t domain = *plDomainID;
        // Sent as the caller gave it, not reduced to 0 or 1: a 2 reaches the procedure as 2, with
        // the rows read by kUsers.
        int16_t indicator = *psLogOnInd;
        // The index given to probe.bad() is the position in the probe's list: 0 for the id, 1 for
        // the name.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &domain},
            {.kind = MarkerKind::SmallInt, .value = &indicator},
            charMarker(textOrNull(pszUserID, probe.bad(0)), 32),
            charMarker(textOrNull(pszUserName, probe.bad(1)), 128),
        };
        return r.answer(loggedOn ? kLoggedOn : kUsers, markers, 0, {});
    });
}

// Searches groups by id, name and domain. An empty id or name is accepted and goes as NULL, while
// one that fails its text check refuses the call before any marker is built.
extern "C" ZOR_API int32_t ZORListGroup(void* hConnection, void* hSession, const char* pszGroupID,
                                        const char* pszGroupName, const int32_t* plDomainID, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kGroupList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_FLOW, {tp::numAt("Domain ID  ", plDomainID), tp::text("Group ID   ", pszGroupID),
                                 tp::text("Group Name ", pszGroupName)});
        const Check checks[] = {
            {.kind = CheckKind::Text, .arg = pszGroupID, .message = "Invalid pointer/length to GroupID", .limit = 32},
            {.kind = CheckKind::Text, .arg = pszGroupName, .message = "Invalid pointer/length to GroupName",
             .limit = 128},
            {.kind = CheckKind::Pointer, .arg = plDomainID, .message = "Invalid pointer to DomainID"},
        };
        if (r.refused(checks)) return r.result();
        int32_t domain = *plDomainID;  // sent as it stands, negative or not
        // Both texts have passed their checks, so textOrNull is told they are readable and only
        // looks for an empty one.
        const MarkerSpec markers[] = {
            charMarker(textOrNull(pszGroupID, false), 32),
            charMarker(textOrNull(pszGroupName, false), 128),
            {.kind = MarkerKind::Integer, .value = &domain},
        };
        return r.answer(kGroups, markers, 0, {});
    });
}

// The groups one user belongs to. The spec and the shape both describe group rows, although the id
// sent is a user's.
extern "C" ZOR_API int32_t ZORListGrpForUser(void* hConnection, void* hSession, const char* pszUserID,
                                             _ZORRC_STRUCT* pRC) {
    return listForId(kGroupsOfUserList, kGroupsOfUser, "Invalid pointer/length to User ID", hConnection, hSession,
                     pszUserID, "UserID        ", pRC);
}

// The reverse question: the id sent is a group's and the rows are users, so the spec and shape are
// the member pair.
extern "C" ZOR_API int32_t ZORListUsersInGrp(void* hConnection, void* hSession, const char* pszGroupID,
                                             _ZORRC_STRUCT* pRC) {
    return listForId(kMemberList, kMembers, "Invalid pointer/length to Group ID", hConnection, hSession, pszGroupID,
                     "GroupID        ", pRC);
}
