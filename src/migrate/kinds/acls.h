// Kinds 6 and 9 of the system-definition migration: access-control lists and their entries.
//
//   ACLs     every old ACL without a QV2ZORACLS row is made with ZORDefineACL (an empty
//            description sent as " ", the name without its trailing blanks) and assigned to the
//            administrative domains 1000, 2 and 1 with ZORDefineDomainACL (AddACLToDomain); the
//            pair of old and new code goes into QV2ZORACLS. An ACL is a resumable unit, as a
//            privilege set is (privsets.h). The reported total is the ACLs fetched.
//   entries  every old entry without a QV2ZORACLUSERS row is set with ZORSetACL in the new list
//            (privilege set 1 sent as 12, the user name without its trailing blanks); the pair of
//            old ACL code and old user id goes into QV2ZORACLUSERS. An entry the client refuses
//            outright (7123: the system's own ids, such as "ZORADMIN", or an id it cannot take) is
//            passed over with a warning entry and left unmapped; any other refusal ends the kind.
//            The entries count towards the total of an earlier kind (-1).
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetACLs(ControlBlock* cb, int32_t* n, int32_t* total, ACLRecord** array);
int32_t DefineACLsToQV8(ControlBlock* cb, int32_t n, ACLRecord* array);
int32_t RecordACLs(ControlBlock* cb, int32_t n, ACLRecord* array);

int32_t GetACLUsers(ControlBlock* cb, int32_t* n, int32_t* total, ACLUserRecord** array);
int32_t DefineACLUsersToQV8(ControlBlock* cb, int32_t n, ACLUserRecord* array);
int32_t RecordACLUsers(ControlBlock* cb, int32_t n, ACLUserRecord* array);

}  // namespace zormig
