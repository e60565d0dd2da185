// The define calls of the storage side (resource managers, access types, collections, replica
// rules): one flow on the call skeleton. A call describes its procedure, its argument checks, its
// request stream (if it has one), its own markers and its results; the flow runs them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/stream.h"
#include "zorclient.h"

namespace zor {

// What a failed argument check does to the call.
enum class Effect {
    GoesOn,  // the next check runs; after the last one the call ends with 7123 and its exit entry
    Ends,    // the call returns 7123 at once, without the exit entry
};

// The argument checks of one call. A failed check writes its message as an entry whatever the
// trace level and sets 7123; every check helper answers true when the check passed.
class ArgChecks {
public:
    // `probed` are the pointer arguments the call probed with its handles (Call::argumentBad); the
    // checks answer for them without probing again.
    ArgChecks(Call& call, std::span<const void* const> probed);

    bool fail(const char* message, Effect effect);
    // A pointer whose first byte can be read.
    bool readable(const void* p, const char* message, Effect effect);
    // A text of at most `limit` characters (not empty unless emptyOk); the message is
    // "Invalid pointer/length to " followed by `label`.
    bool text(const char* p, size_t limit, const char* label, Effect effect, bool emptyOk = true);

    // Takes the outcome of a table of checks run by runChecks (which wrote its message and code):
    // a refusal that ends at once ends the checks, one with the exit entry lets the call end so.
    void take(const Refusal& refusal);

    bool ended() const { return ended_; }
    bool failed() const { return failed_; }

    // NULL or unreadable (from the probed group when it holds p).
    bool bad(const void* p) const;

    static constexpr size_t kProbed = 12;

private:
    Call& call_;
    bool ended_ = false;
    bool failed_ = false;
    const void* probed_[kProbed] = {};
    bool probedBad_[kProbed] = {};
    size_t probedCount_ = 0;
};

struct DefineSpec {
    const char* function;
    const char* procedure;
    int markers;
    const char* flowText;  // ZOR_TRACE_FLOW entry before the execution
    bool requestStream;    // a request stream is started right after the prepare
};

// The parts of a define call that are its own, run by runDefine in this order.
class DefineSteps {
public:
    virtual ~DefineSteps() = default;
    // The pointers the checks test, in the order they test them (at most ArgChecks::kProbed): probed
    // with the handles. Returns how many it wrote.
    virtual size_t arguments(const void** out) const = 0;
    // Argument checks, with the input traces around them.
    virtual void check(Call& call, ArgChecks& checks) = 0;
    // Runs once every check passed (the password preparation of the resource-manager calls); may
    // still refuse an argument.
    virtual void prepare(Call&, ArgChecks&) {}
    // Appends the request stream's elements; returns 0 or the builder's code.
    virtual int32_t build(Call&, _ZORPARMLOB_STRUCT&) { return 0; }
    // Binds the call's own markers from 10 on (the request stream, when there is one, is `ps`).
    virtual void bind(Call& call, _ZORPARMLOB_STRUCT* ps) = 0;
    // After the commit: the results in the block and the caller's variables, the output trace.
    virtual void results(Call& call) = 0;
};

// Runs a define call; returns what the exported call returns.
int32_t runDefine(const DefineSpec& spec, DefineSteps& steps, void* hConnection, void* hSession,
                  _ZORRC_STRUCT* pRC);

// Writes an "Output" entry (ZOR_TRACE_DATA) holding `text` formatted with a new code.
void traceNewCode(Call& call, const char* format, int32_t code, bool lineFeed = true);

}  // namespace zor
