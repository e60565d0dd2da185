// The workflow library's stand-in: what it is, how tests script it, how later calls join it.
//
// libzorworkflow.so plays the workflow library for the migration (which links it) and exports
// exactly the calls of zorworkflow.h (exports.map; the test zorworkflow_exports checks it). Its
// work is real: it runs on the process's one database connection, the connection of the
// migration's packages, because both link the migration's runtime (libzormigrate_rt.so), and its
// statements are the sections of its own package ZORPMIC8 (zorpmic8.h), over its own tables in the
// new database (schema.sql), bound from its own bind file "zorpmic8.bnd", which the build writes
// beside the migration's bind files (zor_wfbindgen). Its state for the tests lives here, in the
// control library libzorworkflow_control.so, which the stand-in and the tests both link:
//
//   zorwf::reset();                                    // no faults, no calls seen
//   zorwf::failCall("BindDBXAN", 1, -9008);            // its first call answers -9008, does nothing
//   ... run a migration step ...
//   EXPECT_EQ(zorwf::callNames(), (std::vector<std::string>{"ConnectDBXAN", "BindDBXAN"}));
//   EXPECT_EQ(zorwf::calls()[0].args, (std::vector<std::string>{"NEWLS", "QV8ADMIN"}));
//
// Tests load schema.sql into the new database (ZOR_WORKFLOW_DDL names it) before a step binds.
//
// Adding a call of the workflow library (the calls of work baskets, workflows, names, time
// stamps):
//   1. its declaration in zorworkflow.h with ZORWF_API, and its name in exports.map;
//   2. its statements as sections of ZORPMIC8 (zorpmic8.h: the next numbers, added to kSections),
//      their tables in schema.sql (the bind checks every section against them, so a test that
//      binds ZORPMIC8 fails when a table is missing);
//   3. its body in workflow.cpp, opening with a Seen record:
//
//        ZORWF_API int32_t CheckQV8NOINDEX(void) {
//            Seen call("CheckQV8NOINDEX", {});
//            if (call.forced()) return call.result();
//            int32_t count = 0;
//            const int32_t rc = c8().run(kCountNoIndex, {}, {count});
//            return call.done(rc == 0 ? count : rc);
//        }
//
//      The arguments recorded are the call's texts and numbers as the caller gave them (never a
//      password); failCall() then works for it at once, by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorwf {

struct CallSeen {
    std::string name;               // "ConnectDBXAN"
    std::vector<std::string> args;  // the arguments as texts, in order (no password)
    bool forced = false;            // answered by a fault, nothing done
    int32_t result = 0;             // what the call returned
};

// Back to the start: no faults, no calls seen.
void reset();
// The `ordinal`-th call (1-based, counted since the reset) of `name` returns `rc` without doing
// anything. Several faults may be armed; each fires once.
void failCall(const std::string& name, int ordinal, int32_t rc);
// The calls since the reset, in order.
const std::vector<CallSeen>& calls();
std::vector<std::string> callNames();

// For the stand-in: records the call; the fault's code when one is armed for it.
std::optional<int32_t> enter(std::string name, std::vector<std::string> args);
// For the stand-in: the result of the call entered last.
void leave(int32_t result);

}  // namespace zorwf
