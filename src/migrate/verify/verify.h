// Verifying the old and new databases, and the zorclient connection and session on the new
// library server that the definition steps work on.
//
//   VerifyQV7Auth(cb)      (exported) connect to the old library server, bind ZORPMIQV and
//                          ZORPMIC7 into it, create the mapping and work tables, read the default
//                          language; disconnected afterwards
//   VerifyQV8Auth(cb)      (exported) connect to the new database through the workflow library,
//                          bind ZORPMIQV and the workflow library's package, read the system flag,
//                          disconnect; then LogonToNewServer and CheckAdminUser
//   LogonToNewServer(cb)   a zorclient connection and session on the new library server in
//                          ApiConnection and ApiSession; every definition step calls it before it
//                          defines anything. The connection and session it replaces are logged off
//                          and disconnected first.
//   CheckAdminUser(cb)     the new administrator is a user of the new library server
//   EndNewServerSession(cb)  logs off and disconnects what ApiSession and ApiConnection hold
//
// Each returns 0 or the ErrorCode it set (zormigrate.h), the error fields filled as its failure
// says. Before anything connects, the administrator ids and the new schema must be ordinary
// identifiers (a letter, then letters, digits, "_", "$", "#", "@", terminated within the field):
// else the step's connect code, with a message naming the field. No failure leaves the process's
// database connection open: it is rolled back, then ended.
#pragma once

#include <cstdint>

#include "zormigrate.h"

namespace zormig {

// The new database's side of VerifyQV8Auth, for the steps that work there through the workflow
// library: the ids checked, ConnectDBXAN, ZORPMIQV bound, the schema as authorization id, the
// workflow library's package bound. 0 connected; else 22004 or 22031 reported, nothing left open.
int32_t ConnectNewServerWorkflow(ControlBlock& cb);

int32_t LogonToNewServer(ControlBlock& cb);
int32_t CheckAdminUser(ControlBlock& cb);
void EndNewServerSession(ControlBlock& cb);

}  // namespace zormig
