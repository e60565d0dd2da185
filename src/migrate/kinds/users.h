// Kinds 7 and 8 of the system-definition migration: users and groups, and group memberships.
//
//   users        every old user entry without a QV2ZORUSERS row: a user (kind 0) is added with
//                ZORDefineUser (domain MapUserPrivSetCode, its privilege set as user and grant
//                set, default item ACL 3, its storage, its old password, which is wiped from the
//                record right after the call), a group (any other kind) with ZORDefineGroup in
//                domain 2 without members. The pair of old id and name goes into QV2ZORUSERS.
//   memberships  every old pair of group and member without a QV2ZORGROUPS row: the member is
//                added to the group with ZORDefineGroup (domain 2, one member of 33 bytes). The
//                pair goes into QV2ZORGROUPS. The reported total counts the ACL entries too.
//
// A definition the new system has already (7015 with lExtRC -803) counts as defined, is recorded
// and gets a warning entry. A user or group the client refuses (7123: a name over 32 characters,
// a password that begins with a blank), and a member name over 32 characters, is skipped with a
// warning entry and left unmapped. The privilege set chosen in the wizard (PrivCode) is not
// applied: every user keeps its own, and the define step says so in one entry.
//
// The step functions have the arguments of the kind table; each returns 0 or the ErrorCode it set.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetUsers(ControlBlock* cb, int32_t* n, int32_t* total, UserRecord** array);
int32_t DefineUsersToQV8(ControlBlock* cb, int32_t n, UserRecord* array);
int32_t RecordUsers(ControlBlock* cb, int32_t n, UserRecord* array);

int32_t GetGroups(ControlBlock* cb, int32_t* n, int32_t* total, GroupMemberRecord** array);
int32_t DefineUsersInGroupToQV8(ControlBlock* cb, int32_t n, GroupMemberRecord* array);
int32_t RecordGroups(ControlBlock* cb, int32_t n, GroupMemberRecord* array);

// The administrative domain of a new user: 1 for the privilege set 1, 1000 for any other.
int32_t MapUserPrivSetCode(ControlBlock* cb, int32_t privSetCode);

}  // namespace zormig
