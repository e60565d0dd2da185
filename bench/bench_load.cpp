// The database tools against the bare ODBC loops that move the same rows, on a PostgreSQL cluster
// of the benchmark's own (started and stopped by the program, as the tests' fixture does):
//   BM_Export   ExportToFile of 2,000 rows of eight columns (integers, a decimal, a real, texts
//               with quotes and commas, a date, a time stamp) into a file, against a SELECT of the
//               same rows with every column bound to the same C type, fetched to the end;
//   BM_Load     LoadTable of that file into an empty table of the same shape, against one
//               prepared INSERT whose markers are bound to text buffers, the same values copied in
//               and executed row by row. Both rounds roll back after themselves.
// Each iteration times ours and, right after it, the bare round. Counters: x_bare, the ratio of
// the two sums; bare_ms, the bare round's time. The files live on a memory file system where there
// is one (/dev/shm): a file system that writes back a file rewritten in place when it is closed
// (ext4 does so after a truncation) would time its disk, not the tools.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libserver.h"
#include "migrate/dbutil.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmiqv.h"
#include "pgdatabase.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 2000;
constexpr int kColumns = 8;
constexpr const char* kShape =
    "(ID INTEGER, N SMALLINT, D DECIMAL(9,2), F DOUBLE PRECISION, C CHAR(16), V VARCHAR(60), DT DATE, TS TIMESTAMP)";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_load: %s\n", what.c_str());
    std::abort();
}

int spawnWait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct World {
    std::string dir;
    std::unique_ptr<zorls::OdbcEnv> env;
    std::unique_ptr<zortest::PgDatabase> db;
    std::vector<std::string> values;  // kRows x kColumns, as the bare INSERT binds them
};

World& world() {
    static World w;
    return w;
}

SQLHDBC dbc() { return zormig::sql::Connection::process().handle(); }

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &n);
    fail(std::string(what) + ": " + reinterpret_cast<char*>(state) + " " + reinterpret_cast<char*>(text));
}

template <class Ours, class Bare>
void paired(benchmark::State& state, Ours ours, Bare bare) {
    double oursTotal = 0, bareTotal = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        bare();
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        oursTotal += a;
        bareTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_bare"] = bareTotal > 0 ? oursTotal / bareTotal : 0;
    state.counters["bare_ms"] = iterations > 0 ? bareTotal * 1e3 / iterations : 0;
}

void bareSelect() {
    SQLHSTMT st = SQL_NULL_HSTMT;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc(), &st), SQL_HANDLE_DBC, dbc(), "allocate");
    check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT * FROM B")), SQL_NTS),
          SQL_HANDLE_STMT, st, "select");
    SQLBIGINT id = 0, n = 0;
    char d[16], c[65], v[241];
    double f = 0;
    SQL_DATE_STRUCT dt{};
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN ind[kColumns] = {};
    SQLBindCol(st, 1, SQL_C_SBIGINT, &id, 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_SBIGINT, &n, 0, &ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, d, sizeof d, &ind[2]);
    SQLBindCol(st, 4, SQL_C_DOUBLE, &f, 0, &ind[3]);
    SQLBindCol(st, 5, SQL_C_CHAR, c, sizeof c, &ind[4]);
    SQLBindCol(st, 6, SQL_C_CHAR, v, sizeof v, &ind[5]);
    SQLBindCol(st, 7, SQL_C_TYPE_DATE, &dt, 0, &ind[6]);
    SQLBindCol(st, 8, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind[7]);
    int rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, st, "fetch");
        benchmark::DoNotOptimize(id + n + f + ts.fraction + dt.day + c[0] + v[0] + d[0]);
        ++rows;
    }
    if (rows != kRows) fail("the bare SELECT fetched another number of rows");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

void BM_Export(benchmark::State& state) {
    const std::string file = world().dir + "/B.DEL", messages = world().dir + "/BEXP.ERR";
    paired(
        state,
        [&] {
            int32_t code = 0;
            if (zormig::ExportToFile("SELECT * FROM B", file.c_str(), messages.c_str(), 0, &code) != 0 || code != 0)
                fail("ExportToFile");
        },
        bareSelect);
}

void bareInsert() {
    static const SQLSMALLINT types[kColumns] = {SQL_INTEGER, SQL_SMALLINT, SQL_DECIMAL, SQL_DOUBLE,
                                                SQL_CHAR,    SQL_VARCHAR,  SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP};
    static const SQLULEN sizes[kColumns] = {10, 5, 9, 15, 16, 60, 10, 26};
    SQLHSTMT st = SQL_NULL_HSTMT;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc(), &st), SQL_HANDLE_DBC, dbc(), "allocate");
    check(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO B2 VALUES (?,?,?,?,?,?,?,?)")),
                     SQL_NTS),
          SQL_HANDLE_STMT, st, "prepare");
    char buffers[kColumns][256];
    SQLLEN ind[kColumns] = {};
    for (int k = 0; k < kColumns; ++k)
        SQLBindParameter(st, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR, types[k], sizes[k],
                         k == 2 ? 2 : 0, buffers[k], sizeof buffers[k], &ind[k]);
    const std::vector<std::string>& values = world().values;
    for (int r = 0; r < kRows; ++r) {
        for (int k = 0; k < kColumns; ++k) {
            const std::string& v = values[static_cast<size_t>(r * kColumns + k)];
            std::memcpy(buffers[k], v.data(), v.size() + 1);
            ind[k] = static_cast<SQLLEN>(v.size());
        }
        check(SQLExecute(st), SQL_HANDLE_STMT, st, "insert");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    zormig::Rollback();
}

void BM_Load(benchmark::State& state) {
    const std::string file = world().dir + "/B.DEL", messages = world().dir + "/BLOAD.ERR";
    int32_t code = 0;
    if (zormig::ExportToFile("SELECT * FROM B", file.c_str(), (world().dir + "/BEXP.ERR").c_str(), 0, &code) != 0)
        fail("ExportToFile");
    paired(
        state,
        [&] {
            if (zormig::LoadTable(file.c_str(), messages.c_str(), "B2", 0) != 0) fail("LoadTable");
            zormig::Rollback();
        },
        bareInsert);
}

void setUp() {
    char shm[] = "/dev/shm/zorbench-XXXXXX", tmp[] = "/tmp/zorbench-XXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) fail("mkdtemp");
    World& w = world();
    w.dir = dir;
    const std::string state = w.dir + "/cluster";
    setenv("ZOR_PG_STATE_DIR", state.c_str(), 1);
    if (spawnWait({ZOR_PG_TOOL, "start", state}) != 0) fail("the cluster did not start");
    w.env = std::make_unique<zorls::OdbcEnv>();
    w.db = std::make_unique<zortest::PgDatabase>(*w.env, "QV8DB");
    w.db->execAsOwner(std::string("CREATE TABLE B ") + kShape);
    w.db->execAsOwner(std::string("CREATE TABLE B2 ") + kShape);
    w.db->execAsOwner(
        "INSERT INTO B SELECT g, g % 30000, g * 1.25, g / 7.0, 'c' || g, 'text, \"quoted\" ' || g,"
        " DATE '2003-01-03' + g % 1000, TIMESTAMP '2003-01-03 09:05:07.000123' + g * INTERVAL '1 second'"
        " FROM generate_series(1, " + std::to_string(kRows) + ") g");
    for (const zorls::Row& row : w.db->query("SELECT ID, N, D, F, C, V, DT, TS FROM \"QV8ADMIN\".b"))
        for (const zorls::Value& v : row) w.values.push_back(v.bytes());
    if (w.values.size() != static_cast<size_t>(kRows * kColumns)) fail("the rows were not made");
    if (zormig::Connect("QV8DB", w.db->owner().c_str(), w.db->ownerPassword().c_str()) != 0) fail("Connect");
}

void tearDown() {
    World& w = world();
    zormig::Disconnect();
    w.db.reset();
    w.env.reset();
    spawnWait({ZOR_PG_TOOL, "stop", w.dir + "/cluster"});
    std::filesystem::remove_all(w.dir);
}

}  // namespace

BENCHMARK(BM_Export)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDown();
    return 0;
}
