// Stored-procedure calls against the same requests made bare, through the same driver manager and
// the quiet test driver:
//   BM_WriteEvent   ZORWriteEvent, tracing off, against a prepare, 16 binds, execute and commit of
//                   its CALL;
//   BM_CreateItem   ZORCreateItem of one item with 1,000 text attributes against the same data
//                   stream built with the stream writer, bound, executed, its reply read, committed.
// Both sides free and allocate their statement every round, as the call does.
//
// Each iteration times the call and, right after it, the bare round. Counters: x_bare, the ratio of
// the two sums; bare_us, the bare round's own time per call; probes, the probing system calls per
// call. Before timing, both sides run once with the server's log on, and the benchmark stops unless
// the server received the same values from both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "items/itemcalls.h"
#include "itemserver.h"
#include "libserver.h"
#include "runtime/call.h"
#include "runtime/checks.h"
#include "zorclient.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace st = zorls::stream;

// Aborts rather than returns, so no benchmark goes on to report times for a call that failed.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_call: %s\n", what);
    std::abort();
}

// A bare statement: allocated anew each round, markers bound in order.
class Bare {
public:
    ~Bare() { close(); }
    // Frees the statement of the round before, then allocates and prepares a new one, so both the
    // free and the allocation fall inside the timed round. The last round's statement stays open
    // until close() or the destructor.
    void open(SQLHDBC dbc, const char* sql) {
        close();
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_) != SQL_SUCCESS) fail("SQLAllocHandle");
        if (SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS) != SQL_SUCCESS)
            fail("SQLPrepare");
        marker_ = 1;
    }
    // The marker number comes from the order of the calls, so binds must follow the order of the
    // question marks in the SQL. ODBC keeps the addresses v and ind and reads them only at
    // execution, so both must outlive execute(); that is why the callers bind members or buffers
    // that live through the round.
    void bind(SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT t, SQLULEN size, void* v, SQLLEN len, SQLLEN* ind) {
        if (SQLBindParameter(stmt_, marker_++, io, c, t, size, 0, v, len, ind) != SQL_SUCCESS) fail("SQLBindParameter");
    }
    // Sends an explicit byte length instead of SQL_NTS. strnlen stops at size, so a text that
    // fills its column needs no terminator: "ITEM0001" in a CHAR(26) gives an indicator of 8.
    void text(SQLSMALLINT io, SQLSMALLINT t, SQLULEN size, char* v, SQLLEN len, SQLLEN* ind) {
        *ind = static_cast<SQLLEN>(strnlen(v, size));
        bind(io, SQL_C_CHAR, t, size, v, len, ind);
    }
    // Markers 1 to 9.
    void common(const _ZORCONNECTSTRUCT* conn, const _ZOR_STRUCT_SESSION& session) {
        // The session's values are copied into members because bind() needs writable addresses
        // that stay valid until the statement is executed.
        level_ = conn->sTraceServerLevel;
        std::memcpy(info_, session.szUserInfo, sizeof info_);
        std::memcpy(token_, session.szUserToken, sizeof token_);
        // Four output codes take markers 1 to 4; execute() checks the first of them.
        for (int i = 0; i < 4; ++i) {
            ind_[i] = 0;
            bind(SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, &codes_[i], 0, &ind_[i]);
        }
        bind(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, &level_, 0, nullptr);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &reserved_, 0, nullptr);
        text(SQL_PARAM_INPUT, SQL_VARCHAR, 254, info_, sizeof info_, &ind_[6]);
        text(SQL_PARAM_INPUT, SQL_CHAR, 32, token_, sizeof token_, &ind_[7]);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &reserved_, 0, nullptr);
    }
    // Anything but plain SQL_SUCCESS stops the program, SQL_SUCCESS_WITH_INFO included. codes_[0]
    // is filled through marker 1, so common() must have been called on this statement first.
    void execute() {
        if (SQLExecute(stmt_) != SQL_SUCCESS || codes_[0] != 0) fail("SQLExecute");
    }
    // The handle is cleared after the free, so closing twice, or closing before any open(), does
    // nothing.
    void close() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }

private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT marker_ = 1;
    int32_t codes_[4] = {};
    int16_t level_ = 0;
    int32_t reserved_ = 0;
    char info_[255] = {}, token_[33] = {};
    // Indexed by marker number less one: 0 to 3 for the output codes, 6 and 7 for the two texts.
    // The fixed-size inputs pass a null indicator, which ODBC takes as a value that is not NULL.
    SQLLEN ind_[9] = {};
};

// A connection and a session to the quiet server.
struct Connected {
    // Declared first, so it is set up before the constructor connects and goes away only after the
    // destructor has disconnected.
    zorls::OdbcEnv env;
    zorls::Server& server = zorls::Server::instance();
    _ZORCONNECTSTRUCT* conn = nullptr;
    _ZOR_STRUCT_SESSION session{};

    Connected() {
        _ZORRC_STRUCT rc{};
        if (ZORConnect("ZORTEST", "u", "p", nullptr, 0, &rc) != 0) fail("ZORConnect");
        // ZORConnect hands the connection back through pParam1; the destructor gives it up again
        // with ZORDisconnect.
        conn = static_cast<_ZORCONNECTSTRUCT*>(rc.pParam1);
        session.lStructID = ZOR_STRUCTID_SESSION;
        std::strcpy(session.szUserInfo, "user information");
        std::strcpy(session.szUserToken, "0123456789ABCDEF0123456789ABCDEF");
    }
    ~Connected() {
        _ZORRC_STRUCT rc{};
        ZORDisconnect(conn, &rc);
    }
    SQLHDBC dbc() const { return static_cast<SQLHDBC>(conn->hdbc); }
    void commit() const {
        if (SQLEndTran(SQL_HANDLE_DBC, dbc(), SQL_COMMIT) != SQL_SUCCESS) fail("SQLEndTran");
    }
    // Quiet and stream validation are set as opposites, so timed rounds do not pay for the
    // server's checks. Switch it on only after expectSameRequests(), which needs the logged
    // executions.
    void quiet(bool on) {
        server.options().quiet = on;
        server.options().validateStreams = !on;
    }
    // The inputs of the last two executions the server logged are the same.
    void expectSameRequests() const {
        // Compares only the last two Execute events, so one call and one bare round must have run
        // just before, each with a single execution and with the log on.
        const auto executes = server.log().of(zorls::Event::Kind::Execute);
        if (executes.size() < 2) fail("no two executions logged");
        const auto& a = executes[executes.size() - 2].inputs;
        const auto& b = executes.back().inputs;
        if (a != b) fail("the bare round sends another request than the call");
    }
};

// Runs `ours` and `bare` alternately; reports the ratio of their sums, the bare round's time and
// the probing system calls of `ours`.
template <class Ours, class BareRound>
void paired(benchmark::State& state, Ours ours, BareRound bare, int resetEvery, zorls::Server& server) {
    double oursTotal = 0, bareTotal = 0;
    uint64_t probes = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const uint64_t p0 = zor::probeCalls();
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        // The difference is taken around ours() alone, so probing during the bare round or a reset
        // is not counted.
        probes += zor::probeCalls() - p0;
        bare();
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        oursTotal += a;
        bareTotal += std::chrono::duration<double>(t2 - t1).count();
        // The benchmarks are registered with UseManualTime, so the time reported is that of ours()
        // only; the bare round shows up just in the counters.
        state.SetIterationTime(a);
        // With resetEvery 0 the test ends before n is incremented and the server is never reset.
        // With 4096 the reset comes after rounds 4096, 8192 and so on, and the two options are set
        // anew so that the following rounds run under the same conditions.
        if (resetEvery > 0 && ++n % resetEvery == 0) {  // keep the server's tables small
            state.PauseTiming();
            server.reset();
            server.options().quiet = true;
            server.options().validateStreams = false;
            state.ResumeTiming();
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    // A ratio of sums, not a mean of ratios: 3 s for ours against 2 s bare gives 1.5. The guards
    // here and below keep a run without measured time from dividing by zero.
    state.counters["x_bare"] = bareTotal > 0 ? oursTotal / bareTotal : 0;
    // Seconds to microseconds per round: 0.5 s over 10,000 iterations gives 50.
    state.counters["bare_us"] = iterations > 0 ? bareTotal * 1e6 / iterations : 0;
    state.counters["probes"] = iterations > 0 ? static_cast<double>(probes) / iterations : 0;
}

// ---- ZORWriteEvent -----------------------------------------------------------------------------

struct BareEvent : Bare {
    // These values must equal the arguments BM_WriteEvent passes to ZORWriteEvent, or
    // expectSameRequests() stops the program. Change both together.
    int32_t code = 42;
    char item[27] = "ITEM0001", texts[5][255] = {"one", "two", "three", "four", "five"};
    SQLLEN ind[7] = {};

    // common() binds markers 1 to 9; the code, the item and the five texts make up markers 10 to
    // 16.
    void run(const Connected& c) {
        open(c.dbc(), "CALL \"ZORWRITEEVENT\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        common(c.conn, c.session);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &code, 0, nullptr);
        text(SQL_PARAM_INPUT, SQL_CHAR, 26, item, sizeof item, &ind[0]);
        for (int i = 0; i < 5; ++i) text(SQL_PARAM_INPUT, SQL_CHAR, 254, texts[i], sizeof texts[i], &ind[1 + i]);
        execute();
        c.commit();
    }
};

void BM_WriteEvent(benchmark::State& state) {
    Connected c;
    BareEvent bare;
    _ZORRC_STRUCT rc{};
    auto ours = [&] {
        int32_t code = 42;
        if (ZORWriteEvent(c.conn, &c.session, &code, "ITEM0001", "one", "two", "three", "four", "five", &rc) != 0)
            fail("ZORWriteEvent");
    };
    // The order matters: one call and one bare round with the log still on, then the comparison,
    // and only then quiet mode and the timing.
    ours();
    bare.run(c);
    c.expectSameRequests();
    c.quiet(true);
    paired(state, ours, [&] { bare.run(c); }, 4096, c.server);
    // Frees the last statement while the connection is still open. The declaration order gives the
    // same guarantee, since bare is destroyed before c.
    bare.close();
}

// ---- ZORCreateItem -----------------------------------------------------------------------------

constexpr int kAttributes = 1000;
// "VALUE" and five digits make exactly 10 characters; the arrays add one byte for the terminator.
constexpr int32_t kValueLength = 10;

// One item: 1,000 VARCHAR attributes, no auto-link, a root component without attributes or
// children.
struct Item {
    // The members point into one another: attrs to values, and record to attrs, type and root. A
    // copied or moved Item would still point into the old object, so it is built in place and
    // passed by reference.
    char values[kAttributes][kValueLength + 1];
    _ZORATTRIBUTEVALUE_STRUCT attrs[kAttributes];
    _ZORCOMPTYPEINFOSTRUCT type{0, 3001, 0, "MODULE01", 1};
    _ZORCOMPONENTSTRUCT root{0, ACTION_ADD, "", "", 0, nullptr, 0, nullptr};
    _ZORCREATEITEMSTRUCT record{};

    Item() {
        for (int i = 0; i < kAttributes; ++i) {
            // Attribute 42 gets the value "VALUE00042" and the id 142; the ids run from 100 to
            // 1099.
            std::snprintf(values[i], sizeof values[i], "VALUE%05d", i);
            attrs[i] = {0, 100 + i, 0, kValueLength, ATTRTYPE_VARCHAR, {}};
            attrs[i].AttributeValue.pszValue = values[i];
        }
        record = {0, 1, 3001, 0, kAttributes, attrs, 0, nullptr, &type, &root};
    }
};

// The reply of the procedure: one item id record and its root component's id.
st::Encoded createReply() {
    // The elements must stand in the order in which BareCreate::run parses them. The zero under 76
    // says that no URLs follow, so the component record comes next, and the zero under 68 ends it
    // without child ids.
    return st::Writer()
        .i32(96, 1).text(53, "ITEM0001").i16(54, 0).i16(88, 1).i16(27, 2).text(92, "TOKEN").i16(76, 0)
        .i32(96, 1014).text(33, "CMP000000000000001").i16(68, 0)
        .finish();
}

// Adds markers 10 to 16 to the nine common ones: library, count, character stream, binary stream,
// failing index, transaction option and transaction id. The two streams are thus markers 12 and
// 13.
struct BareCreate : Bare {
    int32_t library = 1;
    int16_t count = 1, failing = -1, tran = 0;
    char tranID[27] = {};
    SQLLEN ind[4] = {};

    void run(const Connected& c, const Item& item) {
        using namespace zor;
        open(c.dbc(), "CALL \"ZORCREATEITEM\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // The stream, element by element as the item's encoding has it.
        _ZORPARMLOB_STRUCT ps;
        if (ZORParmInitForBuildTr(&ps, nullptr) != 0) fail("stream");
        const _ZORCREATEITEMSTRUCT& r = item.record;
        const int32_t itemID = ZOR_STRUCTID_CREATE_ITEM, attrID = ZOR_STRUCTID_ATTRIBUTE,
                      typeID = ZOR_STRUCTID_COMP_TYPE_INFO, componentID = ZOR_STRUCTID_COMPONENT;
        // The return codes of all the build calls are OR-ed together, so the single test after the
        // last one catches a failure in any of them. The order of the elements is part of the
        // request that is compared with the call's.
        int32_t code = ZORParmBuild(&ps, {pe::i32(96, itemID), pe::i32(93, r.lSemanticType), pe::i32(55, r.lItemTypeID),
                                          pe::i16(23, r.bCheckOut), pe::i16(69, r.sNumOfSystemAttrs)});
        for (const _ZORATTRIBUTEVALUE_STRUCT& a : item.attrs)
            code |= ZORParmBuild(&ps, {pe::i32(96, attrID), pe::i32(16, a.lAttributeID), pe::i32(36, a.lCompositeAttrID),
                                       pe::i32(18, a.lAttributeLength), pe::i16(19, a.sAttributeType),
                                       pe::chars(20, a.AttributeValue.pszValue, a.lAttributeLength)});
        const _ZORCOMPTYPEINFOSTRUCT& t = item.type;
        const _ZORCOMPONENTSTRUCT& k = item.root;
        code |= ZORParmBuild(&ps, {pe::i16(62, r.sLinkOption), pe::i32(96, typeID), pe::i32(37, t.lCompTypeID),
                                   pe::i32(78, t.lParentCompTypeID), pe::chars(12, t.szAccessModName, static_cast<int32_t>(strnlen(t.szAccessModName, 8))),
                                   pe::i16(13, t.sAccessModStatus), pe::i32(96, componentID), pe::i16(15, k.sAction),
                                   pe::chars(33, "", 0), pe::chars(77, "", 0), pe::i16(69, k.sNumOfAttrs),
                                   pe::i16(68, k.sNumOfChildTypes)});
        if (code != 0) fail("stream");
        ZORParmPrepareToSend(&ps);

        common(c.conn, c.session);
        bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &library, 0, nullptr);
        bind(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, &count, 0, nullptr);
        // For each stream the indicator goes in as the bytes written so far, while the bind passes
        // the whole buffer length as capacity. As the markers are input and output, the same
        // indicator holds the length of the reply after execution.
        ind[0] = ps.lClobOffset;
        ind[1] = ps.lBlobOffset;
        bind(SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, kSqlClob, ps.lClobLength, ps.pClob, ps.lClobLength, &ind[0]);
        bind(SQL_PARAM_INPUT_OUTPUT, SQL_C_BINARY, kSqlBlob, ps.lBlobLength, ps.pBlob, ps.lBlobLength, &ind[1]);
        ind[2] = 0;
        bind(SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, &failing, 0, &ind[2]);
        bind(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, &tran, 0, nullptr);
        // Copied afresh each round, because the marker is also an output: the driver may overwrite
        // the buffer, and the next round must not send what came back.
        std::memcpy(tranID, c.conn->szTranID, sizeof tranID);
        text(SQL_PARAM_INPUT_OUTPUT, SQL_CHAR, 26, tranID, sizeof tranID, &ind[3]);
        execute();

        // The reply, read as the call reads it.
        _ZORPARMLOB_STRUCT reply;
        _ZORITEMIDSTRUCT id{};
        _ZORCOMPONENTIDSTRUCT component{};
        // The reply is parsed in place from the buffers that carried the request, with the lengths
        // the driver left in the indicators. So ps may be freed only after the parse.
        ZORParmInitForParseAPITr(&reply, nullptr, ps.pClob, static_cast<uint32_t>(ind[0]), ps.pBlob,
                                 static_cast<uint32_t>(ind[1]));
        if (ZORParmParse(&reply, {pd::i32(96, id.lStructID), pd::text(53, id.szItemID), pd::i16(54, id.sItemReqNum),
                                  pd::i16(88, id.sRMCode), pd::i16(27, id.sCollCode),
                                  pd::text(92, id.szSecurityToken, nullptr, true), pd::i16(76, id.sNumOfURLs),
                                  pd::i32(96, component.lStructID), pd::text(33, component.szComponentID),
                                  pd::i16(68, component.sNumOfChildTypeIDs)}) != 0)
            fail("reply");
        ZORParmFree(&ps);
        c.commit();
    }
};

void BM_CreateItem(benchmark::State& state) {
    Connected c;
    const st::Encoded reply = createReply();
    auto install = [&] {
        c.server.define(zorls::writeProcedure("ZORCREATEITEM"));
        // Marker 12 is the character stream of the CALL, where the reply is placed. The handler
        // holds the reply by reference, so it is encoded once and not in each round.
        c.server.onCall("ZORCREATEITEM", [&reply](zorls::Call& call) { call.setStream(12, reply); });
    };
    install();
    auto item = std::make_unique<Item>();
    BareCreate bare;
    _ZORRC_STRUCT rc{};
    auto ours = [&] {
        // The call gets 0 here while the bare round binds 1; the comparison of the logged inputs
        // below stops the program unless both reach the server as the same value.
        int32_t library = 0;
        short count = 1;
        if (ZORCreateItem(c.conn, &c.session, &library, &count, &item->record, &rc) != 0) fail("ZORCreateItem");
        // The call returns its item id list through pParam1 and the caller owns it. Freeing it in
        // the timed part keeps memory level over the rounds and counts the release as part of the
        // call's cost.
        zor::freeItemIDList(static_cast<_ZORITEMIDSTRUCT*>(rc.pParam1), 1);
    };
    ours();
    bare.run(c, *item);
    c.expectSameRequests();
    c.quiet(true);
    // The 0 turns the periodic server reset off, so the procedure and handler installed above are
    // left alone throughout the run.
    paired(state, ours, [&] { bare.run(c, *item); }, 0, c.server);
    bare.close();
}

}  // namespace

// UseManualTime makes the library take the times given to SetIterationTime in paired(); without it
// the bare round would be counted in the reported time too.
BENCHMARK(BM_WriteEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateItem)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
