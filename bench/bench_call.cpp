// One stored-procedure call: ZORWriteEvent with tracing off, against a bare prepare, bind, execute
// and commit of the same CALL through the driver manager and the same driver.
//
// Each iteration times one ZORWriteEvent and, right after it, the bare sequence on a statement of
// its own. The counter x_bare is the ratio of the two sums, measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "libserver.h"
#include "runtime/call.h"
#include "zorclient.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Bare {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    int32_t codes[4] = {};
    int16_t level = 0;
    int32_t reserved = 0, code = 42;
    char info[255] = "user information", token[33] = "0123456789ABCDEF0123456789ABCDEF";
    char item[27] = "ITEM0001", text[5][255] = {"one", "two", "three", "four", "five"};
    SQLLEN ind[16] = {};

    void run(SQLHDBC dbc) {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        static SQLCHAR sql[] = "CALL \"ZORWRITEEVENT\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        if (SQLPrepare(stmt, sql, SQL_NTS) != SQL_SUCCESS) std::abort();
        SQLUSMALLINT m = 1;
        auto bind = [&](SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT t, SQLULEN size, void* v, SQLLEN len, bool withInd) {
            SQLLEN* i = withInd ? &ind[m - 1] : nullptr;
            if (SQLBindParameter(stmt, m++, io, c, t, size, 0, v, len, i) != SQL_SUCCESS) std::abort();
        };
        for (int32_t& c : codes) bind(SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, &c, 0, true);
        bind(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, &level, 0, false);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &reserved, 0, false);
        ind[6] = static_cast<SQLLEN>(std::strlen(info));
        bind(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, info, sizeof info, true);
        ind[7] = 32;
        bind(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 32, token, sizeof token, true);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &reserved, 0, false);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &code, 0, false);
        ind[10] = static_cast<SQLLEN>(std::strlen(item));
        bind(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 26, item, sizeof item, true);
        for (int i = 0; i < 5; ++i) {
            ind[11 + i] = static_cast<SQLLEN>(std::strlen(text[i]));
            bind(SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 254, text[i], sizeof text[i], true);
        }
        if (SQLExecute(stmt) != SQL_SUCCESS || codes[0] != 0) std::abort();
        if (SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT) != SQL_SUCCESS) std::abort();
    }
    void close() {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
    }
};

void BM_WriteEvent(benchmark::State& state) {
    zorls::OdbcEnv env;
    zorls::Server& server = zorls::Server::instance();
    server.options().quiet = true;
    _ZORRC_STRUCT rc{};
    if (ZORConnect("ZORTEST", "u", "p", nullptr, 0, &rc) != 0) std::abort();
    auto* conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
    _ZOR_STRUCT_SESSION session{};
    session.lStructID = ZOR_STRUCTID_SESSION;
    std::strcpy(session.szUserInfo, "user information");
    std::strcpy(session.szUserToken, "0123456789ABCDEF0123456789ABCDEF");
    Bare bare;
    double ours = 0, baseline = 0;
    int64_t n = 0;
    for (auto _ : state) {
        int32_t code = 42;
        auto t0 = Clock::now();
        if (ZORWriteEvent(conn, &session, &code, "ITEM0001", "one", "two", "three", "four", "five", &rc) != 0)
            std::abort();
        auto t1 = Clock::now();
        bare.run(static_cast<SQLHDBC>(conn->hdbc));
        auto t2 = Clock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        baseline += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
        if (++n % 512 == 0) {  // keep the server's log and tables small
            state.PauseTiming();
            server.reset();
            server.options().quiet = true;
            state.ResumeTiming();
        }
    }
    state.counters["x_bare"] = baseline > 0 ? ours / baseline : 0;
    bare.close();
    if (ZORDisconnect(conn, &rc) != 0) std::abort();
}
BENCHMARK(BM_WriteEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
