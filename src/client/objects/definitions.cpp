/*
 * Runs a define call from handle check to commit, with the parts that differ between calls
 * supplied by a DefineSteps object. runDefine probes the pointers and prepares the procedure, then
 * flow starts the stream, checks the arguments, builds, binds, executes and commits. ArgChecks
 * gathers the outcome of the checks in two flags, which flow reads to choose how to leave. The
 * return code block is shared by all these stages.
 */
#include "objects/definitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "runtime/admin.h"

namespace zor {

// Both flags are only ever set, so a later GoesOn failure cannot undo an earlier Ends. The
// constant false lets a check return this call directly.
bool ArgChecks::fail(const char* message, Effect effect) {
    call_.trace(message);
    call_.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
    failed_ = true;
    if (effect == Effect::Ends) ended_ = true;
    return false;
}

ArgChecks::ArgChecks(Call& call, std::span<const void* const> probed) : call_(call) {
    probedCount_ = std::min(probed.size(), kProbed);
    for (size_t i = 0; i < probedCount_; ++i) {
        probed_[i] = probed[i];
        // The index ties the two lists together: probed must keep the order in which the pointers
        // were given to the Call.
        probedBad_[i] = call.argumentBad(i);
    }
}

bool ArgChecks::bad(const void* p) const {
    for (size_t i = 0; i < probedCount_; ++i)
        if (probed_[i] == p) return probedBad_[i];
    return CheckPointer(p, 1) != 0;
}

void ArgChecks::take(const Refusal& refusal) {
    if (!refusal) return;
    failed_ = true;
    if (refusal.end == End::AtOnce) ended_ = true;
}

bool ArgChecks::readable(const void* p, const char* message, Effect effect) {
    if (!bad(p)) return true;
    return fail(message, effect);
}

bool ArgChecks::text(const char* p, size_t limit, const char* label, Effect effect, bool emptyOk) {
    if (!bad(p)) {
        // Looking one character past the limit tells a full text from one too long: with limit 8,
        // nine characters give n = 9 and fail, and nothing further is read.
        const size_t n = strnlen(p, limit + 1);
        if (n <= limit && (emptyOk || n > 0)) return true;
    }
    char message[96];
    std::snprintf(message, sizeof message, "Invalid pointer/length to %s", label);
    return fail(message, effect);
}

// The format must consume exactly one int32_t; the formatted text is cut at 95 characters.
void traceNewCode(Call& call, const char* format, int32_t code, bool lineFeed) {
    if (!call.traceOn(ZOR_TRACE_DATA)) return;
    char text[96];
    std::snprintf(text, sizeof text, format, code);
    call.trace("Output", {tp::label(text, lineFeed)});
}

namespace {

int32_t flow(const DefineSpec& spec, DefineSteps& steps, Call& call, std::span<const void* const> arguments) {
    _ZORRC_STRUCT* rc = call.rc();
    StreamHolder stream(call.connection(), rc);
    if (spec.requestStream) {
        if (int32_t code = stream.start()) {
            rc->lRC = code;
            return call.exit();
        }
    }

    ArgChecks checks(call, arguments);
    steps.check(call, checks);
    if (checks.ended()) return rc->lRC;
    if (checks.failed()) return call.exit();
    steps.prepare(call, checks);
    if (checks.ended()) return rc->lRC;

    if (spec.requestStream) {
        if (int32_t code = steps.build(call, stream.ps())) {
            rc->lRC = code;
            ZORLogError(call.connection(), call.session(), spec.function, __LINE__, "Data stream build error", rc);
            return code;
        }
    }

    call.bindCommon();
    steps.bind(call, spec.requestStream ? stream.get() : nullptr);
    // One test covers the common markers and the call's own, since binding errors show in lRC.
    if (rc->lRC != 0) return call.exit();

    // A failed execution is rolled back like the procedure's own failure; a definition whose commit
    // failed did not happen: nothing is handed back.
    if (executeAndCommit(call, spec.flowText) != 0) return rc->lRC;
    steps.results(call);
    return call.finish();
}

}  // namespace

int32_t runDefine(const DefineSpec& spec, DefineSteps& steps, void* hConnection, void* hSession,
                  _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        const void* arguments[ArgChecks::kProbed];
        const size_t n = steps.arguments(arguments);
        // Fills the unused slots, as the Call receives the whole array while flow sees only the
        // first n.
        std::fill(arguments + n, std::end(arguments), kNotProbed);
        Call call(spec.function, hConnection, hSession, pRC, arguments);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare(spec.procedure, spec.markers);
        if (!sqlOk(prep)) return static_cast<int32_t>(prep);
        return flow(spec, steps, call, {arguments, n});
    });
}

}  // namespace zor
