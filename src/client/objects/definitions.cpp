#include "objects/definitions.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "items/itemstream.h"

namespace zor {

bool ArgChecks::fail(const char* message, Effect effect) {
    call_.trace(message);
    call_.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
    failed_ = true;
    if (effect == Effect::Ends) ended_ = true;
    return false;
}

bool ArgChecks::readable(const void* p, const char* message, Effect effect) {
    if (!CheckPointer(p, 1)) return true;
    return fail(message, effect);
}

bool ArgChecks::text(const char* p, size_t limit, const char* label, Effect effect, bool emptyOk) {
    if (!CheckPointer(p, 1)) {
        const size_t n = strnlen(p, limit + 1);
        if (n <= limit && (emptyOk || n > 0)) return true;
    }
    char message[96];
    std::snprintf(message, sizeof message, "Invalid pointer/length to %s", label);
    return fail(message, effect);
}

void traceNewCode(Call& call, const char* format, int32_t code, bool lineFeed) {
    if (!call.traceOn(ZOR_TRACE_DATA)) return;
    char text[96];
    std::snprintf(text, sizeof text, format, code);
    call.trace("Output", {tp::label(text, lineFeed)});
}

namespace {

// The request stream, released on every way out once it was started.
struct RequestStream {
    _ZORCONNECTSTRUCT* conn;
    _ZORRC_STRUCT* rc;
    _ZORPARMLOB_STRUCT ps{};
    bool live = false;
    RequestStream(_ZORCONNECTSTRUCT* c, _ZORRC_STRUCT* r) : conn(c), rc(r) {}
    RequestStream(const RequestStream&) = delete;
    RequestStream& operator=(const RequestStream&) = delete;
    ~RequestStream() {
        if (live) freeMemory(conn, &ps, rc);
    }
};

int32_t flow(const DefineSpec& spec, DefineSteps& steps, Call& call, bool& transactionOpen) {
    _ZORRC_STRUCT* rc = call.rc();
    RequestStream stream(call.connection(), rc);
    if (spec.requestStream) {
        stream.live = true;
        if (int32_t code = ZORParmInitForBuildTr(&stream.ps, call.connection())) {
            rc->lRC = code;
            return call.exit();
        }
    }

    ArgChecks checks(call);
    steps.check(call, checks);
    if (checks.ended()) return rc->lRC;
    if (checks.failed()) return call.exit();
    steps.prepare(call, checks);
    if (checks.ended()) return rc->lRC;

    if (spec.requestStream) {
        if (int32_t code = steps.build(call, stream.ps)) {
            rc->lRC = code;
            ZORLogError(call.connection(), call.session(), spec.function, __LINE__, "Data stream build error", rc);
            return code;
        }
    }

    call.bindCommon();
    steps.bind(call, spec.requestStream ? &stream.ps : nullptr);
    if (rc->lRC != 0) return call.exit();

    transactionOpen = true;
    // A failed execution is rolled back like the procedure's own failure.
    if (call.execute(spec.flowText) != 0) {
        transactionOpen = false;
        return call.exit();
    }
    transactionOpen = false;
    // A definition whose commit failed did not happen: nothing is handed back.
    if (call.commit() != 0) return call.exit();
    steps.results(call);
    return call.finish();
}

}  // namespace

int32_t runDefine(const DefineSpec& spec, DefineSteps& steps, void* hConnection, void* hSession,
                  _ZORRC_STRUCT* pRC) {
    try {
        Call call(spec.function, hConnection, hSession, pRC);
        if (call.check()) return call.check();
        SQLRETURN prep = call.prepare(spec.procedure, spec.markers);
        if (!sqlOk(prep)) return prep;
        bool transactionOpen = false;
        try {
            return flow(spec, steps, call, transactionOpen);
        } catch (const std::bad_alloc&) {
            pRC->lRC = ZOR_RC_NO_MEMORY;
            if (transactionOpen) call.rollback();
            return pRC->lRC;
        }
    } catch (const std::bad_alloc&) {
        pRC->lRC = ZOR_RC_NO_MEMORY;
        return pRC->lRC;
    }
}

}  // namespace zor
