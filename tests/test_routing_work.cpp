// Work lists and work: ZORGetWorkList, ZORGetWork and ZORGetItemRouting. The rows and what becomes
// of them, the limits, the transactions, the checks and the failures; and a work package's whole
// life through the seven routing calls.
#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <functional>

#include "routing_fixture.h"
#include "runtime/columns.h"

namespace {

using namespace routingtest;
using W = _ZORWORKLISTRESULTSTRUCT;

// Runs the three calls against a simulated server and checks what comes back in three places: the
// records in rc, the server's log of fetches, commits and rollbacks, and the trace text. A test
// seeds tables or scripts a procedure's answer, calls through the short wrappers of WorkTest, and
// then frees the block in rc.pParam1 itself with std::free. Tests built on a table of cases mostly
// reset the server before each case, so counts in the log start again from zero. The work list
// leaves its transaction open for the next call, while the other two calls end theirs by a commit
// or a rollback.
constexpr const char* kList = "WL-INTAKE";

// Fixture for the tests here. The wrappers hand the calls the addresses of their own arguments or
// of the test's variables, with defaults that suit kList, so a test names only what it is about.
// Tests of null pointers have to call the API directly, because the wrappers never pass a null
// flag, type or count.
class WorkTest : public RoutingTest {
protected:
    // Puts the model back after the base class has reset, so a case that resets in the middle of a
    // test still finds kList and its node. Packages are not seeded here; a test that needs some
    // calls seedPackages after the reset.
    void resetServer() override {
        RoutingTest::resetServer();
        seedModel();
    }
    // `n` packages standing at INTAKE, WP-1 first.
    void seedPackages(int n) {
        // Builds the whole table and sets it in one go. Package i gets texts ending in its number,
        // so n = 2 gives WP-1 and WP-2, and a record can be traced back to its row.
        std::vector<zorls::Row> rows;
        for (int i = 1; i <= n; ++i) rows.push_back(packageRow(i, "INTAKE"));
        server.setTable("WORKPACKAGES", rows);
    }
    // Leaves kList as the single work list, with maxRows as the count the server reports for it.
    // The tests use a positive count, zero for no count, and a negative one for nothing to take.
    void limitList(int32_t maxRows) {
        server.setTable("WORKLISTS", {{kList, "INTAKE-LIST", "INTAKE", maxRows}});
    }
    // `count` is both checked and written by the call, so the tests preset it to a telling value.
    // The rows come back in rc.pParam1 with their number in rc.lParam1, and the caller frees them.
    int32_t workList(_ZORRC_STRUCT& rc, int32_t& count, short flag = 0, const char* user = "",
                     const char* itemId = kList, const char* name = "") {
        return ZORGetWorkList(conn, &session, itemId, name, user, &flag, &count, &rc);
    }
    // `type` decides how `id` is read: 0 names a package, 1 a work list by item id, and the other
    // values used here a work list by name. The record in rc.pParam1 belongs to the caller.
    int32_t getWork(_ZORRC_STRUCT& rc, short type, const char* id, const char* node = "", const char* language = "",
                    short checkOut = 0, const char* user = "") {
        return ZORGetWork(conn, &session, &type, id, node, user, &checkOut, language, &rc);
    }
    int32_t routing(_ZORRC_STRUCT& rc, const char* item) { return ZORGetItemRouting(conn, &session, item, &rc); }

    // Scripts `procedure` to answer with these result sets.
    void answer(const std::string& procedure, std::vector<zorls::ResultSet> sets) {
        // The result sets are captured by value because the handler runs later, when the procedure
        // is called, and by then the argument of this method is gone.
        server.onCall(procedure, [sets](zorls::Call& c) {
            for (const zorls::ResultSet& rs : sets) c.addResultSet(rs);
        });
    }
    // Cuts a package row to the width of a result set. The work list expects 22 columns, the last
    // two being the descriptions, and ZORGetWork expects 20. Tests ask for 20 or 19 to make the
    // binding of a missing column fail.
    static zorls::Row resultRow(int n, size_t columns) {
        zorls::Row r = packageRow(n, "INTAKE");
        r.resize(columns);
        return r;
    }
};

// The record of packageRow(n) as the calls return it.
void expectPackage(const W& r, int n, bool withDescriptions) {
    // Nearly every text field has a prefix of its own and the two type ids differ by 1000, so a
    // value that lands in the wrong field is noticed. For n = 2 the record must hold WP-2, WN-2,
    // 1002 and 2002.
    const std::string k = std::to_string(n);
    EXPECT_EQ(r.lStruct, ZOR_STRUCTID_WORKLIST_RESULT);
    EXPECT_EQ(r.szCompID, "WP-" + k);
    EXPECT_EQ(r.szItemID, "WN-" + k);
    EXPECT_EQ(r.sVersionID, 0);
    EXPECT_EQ(r.lPriority, 5);
    EXPECT_EQ(r.szProcessItemID, "PI-" + k);
    EXPECT_EQ(r.szProcessLastChg, "PL-" + k);
    EXPECT_EQ(r.szLastAccessUserID, "LU-" + k);
    EXPECT_EQ(r.szLastAccessTime, "LT-" + k);
    EXPECT_EQ(r.sNotifyFlag, 1);
    EXPECT_EQ(r.szNotifyTime, "NT-" + k);
    EXPECT_EQ(r.sSuspendFlag, 0);
    EXPECT_STREQ(r.szResumeTime, "**") << "NULL";
    EXPECT_EQ(r.szAssignedUserID, "AU-" + k);
    EXPECT_EQ(r.szTargetItemID, "TI-" + k);
    EXPECT_EQ(r.lTargetItemTypeID, 1000 + n);
    EXPECT_EQ(r.szTargetCompID, "TC-" + k);
    EXPECT_EQ(r.lTargetCompTypeID, 2000 + n);
    EXPECT_EQ(r.sItemVersionID, 3);
    EXPECT_EQ(r.szProcessName, "PROC-" + k);
    EXPECT_EQ(r.szWorkNodeName, std::string("INTAKE"));
    // The descriptions are filled by the work list alone. For ZORGetWork and ZORGetItemRouting the
    // two fields must be empty strings, not leftovers of the allocation.
    EXPECT_EQ(r.szProcessDesc, withDescriptions ? "PD-" + k : "");
    EXPECT_EQ(r.szWorkNodeDesc, withDescriptions ? "ND-" + k : "");
}

// ---- work lists -------------------------------------------------------------------------------------

TEST_F(WorkTest, CountingModeFetchesNothing) {
    seedPackages(4);
    _ZORRC_STRUCT rc{};
    // A value the server would not report, so that the 4 below can only have been written by the
    // call.
    int32_t count = -5;
    ASSERT_EQ(workList(rc, count, 1), 0) << log();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(rc.lParam1, 4);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(fetches(), 0);
    // Parameter 13 carries the count flag. With it set, the number of packages arrives without a
    // result row being read, which is why both `count` and lParam1 hold 4 while no fetch is
    // logged.
    EXPECT_EQ(input("ZORGETWORKLIST", 13), zorls::Value(1));
    EXPECT_FALSE(transactionEnded());
}

TEST_F(WorkTest, EveryRowIsTakenIntoOneExactBlock) {
    // Zero rows must give a null pointer instead of an empty block. For the others the call
    // fetches once more than there are rows, so 16 rows take 17 fetches, the last of which reports
    // the end.
    for (int n : {0, 1, 15, 16}) {
        SCOPED_TRACE(std::to_string(n) + " rows");
        resetServer();
        seedPackages(n);
        _ZORRC_STRUCT rc{};
        int32_t count = 0;
        ASSERT_EQ(workList(rc, count), 0) << log();
        EXPECT_EQ(rc.lParam1, n);
        EXPECT_EQ(count, 1000000) << "no count from the server: the most rows, written back";
        EXPECT_EQ(fetches(), n + 1) << "to the end of the rows";
        if (n == 0) {
            EXPECT_EQ(rc.pParam1, nullptr);
            continue;
        }
        auto* rows = static_cast<W*>(rc.pParam1);
        ASSERT_NE(rows, nullptr);
        // The allocator may round a request up, so the usable size can't be compared for equality.
        // It is enough that one more record would not fit: with 15 rows the block must be smaller
        // than 16 records.
        EXPECT_LT(malloc_usable_size(rows), (static_cast<size_t>(n) + 1) * sizeof(W)) << "no room for more rows";
        for (int i = 0; i < n; ++i) expectPackage(rows[i], i + 1, true);
        _ZORRC_STRUCT frc{};
        // The answer 1 means ZORFree did not take the block as one of its own. It must also leave
        // it untouched, or the std::free that follows would release it a second time.
        EXPECT_EQ(ZORFree(conn, &session, rows, &frc), 1) << "a plain allocation";
        std::free(rows);
        EXPECT_FALSE(transactionEnded());
    }
}

TEST_F(WorkTest, TheServersCountLimitsTheRows) {
    // `maxRows` is what the server reports, `taken` the rows handed back, `fetched` the fetches
    // made and `countAfter` the value written back. With 7 of 10 the call stops after the seventh
    // fetch and never looks for the end. With 0 it reads 3 rows and needs a fourth fetch to find
    // the end. With -1 it makes no fetch at all.
    struct Case {
        int32_t maxRows;
        int packages;
        int32_t taken, fetched, countAfter;
    } cases[] = {
        {7, 10, 7, 7, 7},        // the rest stays unread
        {0, 3, 3, 4, 1000000},   // no count: up to a million
        {-1, 3, 0, 0, -1},       // nothing to take
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.maxRows) + " with " + std::to_string(c.packages) + " rows");
        resetServer();
        seedPackages(c.packages);
        limitList(c.maxRows);
        _ZORRC_STRUCT rc{};
        // Differs from every expected countAfter, so a count that is not written back fails the
        // test.
        int32_t count = 12345;
        ASSERT_EQ(workList(rc, count), 0) << log();
        EXPECT_EQ(rc.lParam1, c.taken);
        EXPECT_EQ(fetches(), c.fetched);
        EXPECT_EQ(count, c.countAfter);
        if (c.taken > 0) {
            // Looks at the last row taken, WP-7 in the first case, which shows that the rows come
            // from the start of the list and in order.
            EXPECT_EQ(static_cast<W*>(rc.pParam1)[c.taken - 1].szCompID, "WP-" + std::to_string(c.taken));
        }
        std::free(rc.pParam1);
    }
}

TEST_F(WorkTest, NullTimesReadAsStarsAndANullPriorityFailsTheFetch) {
    // Three rows with one change each, by column index. The third row is held back from the first
    // answer, because its null priority would fail the call and hide the two null times.
    std::vector<zorls::Row> rows = {resultRow(1, 22), resultRow(2, 22), resultRow(3, 22)};
    rows[0][8] = zorls::Value::null();  // notify time
    rows[1][10] = "RT-2";               // resume time
    rows[2][2] = zorls::Value::null();  // priority
    answer("ZORGETWORKLIST", {{rt::workPackageColumns(22), {rows[0], rows[1]}}});
    _ZORRC_STRUCT rc{};
    int32_t count = 0;
    ASSERT_EQ(workList(rc, count), 0) << log();
    auto* r = static_cast<W*>(rc.pParam1);
    ASSERT_EQ(rc.lParam1, 2);
    EXPECT_STREQ(r[0].szNotifyTime, "**");
    EXPECT_STREQ(r[0].szResumeTime, "**");
    EXPECT_STREQ(r[1].szNotifyTime, "NT-2");
    EXPECT_STREQ(r[1].szResumeTime, "RT-2");
    std::free(r);

    resetServer();
    answer("ZORGETWORKLIST", {{rt::workPackageColumns(22), rows}});
    // rc still holds the pointer freed above. Without clearing it, the check for a null pointer
    // below would not start from a known state.
    rc = {};
    EXPECT_EQ(workList(rc, count), ZOR_RC_SQL_ERROR);
    // The first two rows were good and had already been taken when the third failed. The caller
    // still gets neither a number nor a block, so a partial list is never mistaken for a whole
    // one.
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(rc.pParam1, nullptr) << "the rows taken are released";
    EXPECT_TRUE(traced("sql statement: <SQLFetch>")) << log();
    EXPECT_FALSE(errorExit()) << "a failed fetch ends the call at once";
    EXPECT_FALSE(transactionEnded());
}

TEST_F(WorkTest, TextsAreCopiedBoundedAndACutTextIsARow) {
    // One row made by hand so that single columns and texts can be replaced before it is scripted.
    std::vector<zorls::ResultSet> sets = {{rt::workPackageColumns(22), {resultRow(1, 22)}}};
    sets[0].columns[0] = zorls::Column::chr("COMPID", 40);  // wider than the record's field
    // The record's field holds 18 characters and a terminator, so 40 characters must be cut to 18.
    // ODBC reports a cut text as success with information, not as plain success, and the call has
    // to count such a fetch as a row.
    sets[0].rows[0][0] = std::string(40, 'c');
    // 254 characters fit the description field exactly and must come back uncut, which tests the
    // other side of the same limit.
    sets[0].rows[0][21] = std::string(254, 'd');
    answer("ZORGETWORKLIST", sets);
    _ZORRC_STRUCT rc{};
    int32_t count = 0;
    ASSERT_EQ(workList(rc, count), 0) << log();
    ASSERT_EQ(rc.lParam1, 1);
    auto* r = static_cast<W*>(rc.pParam1);
    EXPECT_EQ(std::string(r->szCompID), std::string(18, 'c'));
    EXPECT_EQ(std::string(r->szWorkNodeDesc), std::string(254, 'd'));
    EXPECT_EQ(std::string(r->szItemID), "WN-1") << "the next field is untouched";
    std::free(r);
}

TEST_F(WorkTest, TheWorkListNeverEndsItsTransaction) {
    seedPackages(2);
    // `script` prepares the failure and `rc` is the code expected from the work list. Whatever the
    // outcome, the transaction has to stay open, since the work list leaves the ending to the
    // connection's next call.
    struct Case {
        const char* what;
        std::function<void()> script;
        short flag;
        int32_t rc;
    } cases[] = {
        {"rows", [] {}, 0, 0},
        {"counting", [] {}, 1, 0},
        {"the procedure's code", [this] { server.setTable("WORKLISTS", {}); }, 0, rt::kUnknownWorkList},
        {"a failed execution", [this] { server.inject(Fault(Step::Execute, SQL_ERROR, "HY000", -1)); }, 0,
         ZOR_RC_SQL_ERROR},
        {"a failed fetch", [this] { server.inject(Fault(Step::Fetch, SQL_ERROR, "HY000", -2).at(2)); }, 0,
         ZOR_RC_SQL_ERROR},
        {"columns that cannot be bound",
         [this] { answer("ZORGETWORKLIST", {{rt::workPackageColumns(20), {resultRow(1, 20)}}}); }, 0,
         ZOR_RC_SQL_ERROR},
        {"no memory for the second row", [] { zor::failRowAllocationsAfter(1); }, 0, ZOR_RC_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        seedPackages(2);
        // Runs after the reset and the seeding, which would otherwise undo what it sets. The case
        // of the unknown work list, for example, empties a table that the reset has just filled.
        c.script();
        _ZORRC_STRUCT rc{};
        int32_t count = 0;
        EXPECT_EQ(workList(rc, count, c.flag), c.rc) << log();
        // Lifts the allocation limit again before the routing call below, which needs memory for a
        // record of its own.
        zor::failRowAllocationsAfter(-1);
        if (c.rc != 0) {
            EXPECT_EQ(rc.pParam1, nullptr);
        }
        EXPECT_FALSE(transactionEnded());
        EXPECT_TRUE(server.lastConnection().transactionOpen);
        // The rows must be freed here, because the routing call reuses rc and puts its own record
        // into pParam1. After a failure the pointer is null and free does nothing.
        std::free(rc.pParam1);
        // The connection's next call ends it.
        ASSERT_EQ(routing(rc, "TI-1"), 0) << log();
        // One commit in the whole log shows both halves of the rule: the work list made none, and
        // the commit of the routing call closed the transaction that was left open.
        EXPECT_EQ(server.log().commits(), 1);
        EXPECT_FALSE(server.lastConnection().transactionOpen);
        std::free(rc.pParam1);
    }
}

TEST_F(WorkTest, AColumnBindThatFailsFillsTheBlockInTheBindForm) {
    // Two columns fewer than the 22 the work list binds, so the execution succeeds and the failure
    // comes from the binding, before a row is read.
    answer("ZORGETWORKLIST", {{rt::workPackageColumns(20), {resultRow(1, 20)}}});
    _ZORRC_STRUCT rc{};
    int32_t count = 0;
    EXPECT_EQ(workList(rc, count), ZOR_RC_SQL_ERROR);
    // For a failed bind, lReason carries the ODBC return code itself and lExtRC stays zero. The
    // failure also leaves no exit entry in the trace, so the trace of the SQL step is what tells a
    // reader where it stopped.
    EXPECT_EQ(rc.lReason, SQL_ERROR) << "the bind's code";
    EXPECT_EQ(rc.lExtRC, 0);
    EXPECT_TRUE(traced("sql statement: <SQLBindCol>")) << log();
    EXPECT_FALSE(errorExit());
    EXPECT_EQ(fetches(), 0);
}

TEST_F(WorkTest, TheWorkListChecksItsArguments) {
    // Its pointer is not null but its memory can't be read. The call has to answer with the
    // parameter error instead of crashing when it measures the text.
    NoAccessPage page;
    // One character more than the longest item id of 26 and the longest name of 32. The strings
    // must live as long as the cases, which keep bare pointers into them.
    const std::string s27(27, 'i'), s33(33, 'n');
    struct Case {
        const char* what;
        const char* itemId;
        const char* name;
        const char* user;
        bool flag, count;
        const char* message;
        // Whether the refusal also writes an exit entry. A null flag or count does, while a bad
        // text argument leaves only its message, and the trace must keep this difference.
        bool exitEntry;
    } cases[] = {
        {"an item id of 27", s27.c_str(), "", "", true, true, "Invalid pointer/length to WorkListItemID", false},
        {"no name", kList, nullptr, "", true, true, "Invalid pointer/length to WorkListName", false},
        {"a name of 33", kList, s33.c_str(), "", true, true, "Invalid pointer/length to WorkListName", false},
        {"no flag", kList, "", "", false, true, "Invalid pointer to CountFlag", true},
        {"no count", kList, "", "", true, false, "Invalid pointer to Count", true},
        {"an assigned user of 33", kList, "", s33.c_str(), true, true,
         "Invalid pointer/length to AssignedUserID", false},
        {"an unreadable assigned user", kList, "", page.as<char>(), true, true,
         "Invalid pointer/length to AssignedUserID", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        short flag = 0;
        int32_t count = 0;
        _ZORRC_STRUCT rc{};
        // Called directly, since the case may need a null pointer for the flag or the count.
        EXPECT_EQ(ZORGetWorkList(conn, &session, c.itemId, c.name, c.user, c.flag ? &flag : nullptr,
                                 c.count ? &count : nullptr, &rc),
                  ZOR_RC_INVALID_PARAMETER);
        EXPECT_TRUE(traced(std::string(c.message) + "\n")) << log();
        EXPECT_EQ(errorExit(), c.exitEntry) << log();
        // The check comes before any statement, so a refused call must not reach the server.
        EXPECT_FALSE(executed());
    }
}

TEST_F(WorkTest, EachRowIsTracedOnOneLine) {
    seedPackages(1);
    // The parameters and the result rows are traced at this level. It is set after the seeding,
    // just ahead of the call under test.
    level(ZOR_TRACE_DATA);
    _ZORRC_STRUCT rc{};
    int32_t count = 0;
    ASSERT_EQ(workList(rc, count, 0, "AU-1"), 0) << log();
    std::free(rc.pParam1);
    // The whole text is compared, so a field added to the trace or a changed blank shows up here.
    // Thread, process, time and line stand as fixed words because they differ from run to run. An
    // empty text, such as the list name, is traced without its angle brackets.
    EXPECT_EQ(trace(),
              "ZORGetWorkList          LINE tid=T pid=P TIME Input\n"
              "   WorkListItemID <WL-INTAKE>\n"
              "   WorkListName   \n"
              "   CountFlag      0\n"
              "   Assigned User  <AU-1>\n"
              "ZORGetWorkList          LINE tid=T pid=P TIME GetWorkList Results\n"
              "   CompID <WP-1> ItemID <WN-1> Priority 5 ProcessItemID <PI-1> ProcessLastChg <PL-1> LastAccessUserID "
              "<LU-1> LastAccessTime <LT-1> NotifyFlag 1 NotifyTime <NT-1> SuspendFlag 0 ResumeTime <**> TargetItemID "
              "<TI-1> TargetItemTypeID 1001 TargetCompID <TC-1> TargetCompTypeID 2001 ItemVersionID 3 ProcessName "
              "<PROC-1> WorkNodeName <INTAKE> WPVersionID 7 ProcessDesc <PD-1> WorkNodeDesc <ND-1>\n");
}

// ---- work ------------------------------------------------------------------------------------------

TEST_F(WorkTest, TheTypeSaysWhatTheIdStringNames) {
    seedPackages(2);
    // `idSize` is the size under which the id is bound: 18 for a package, 26 for a list's item id
    // and 32 for a list's name. The types 5 and -1 both read the id as a name, so the name is not
    // tied to one value.
    struct Case {
        short type;
        const char* id;
        SQLULEN idSize;
        bool nodeSent;
    } cases[] = {
        {0, "WP-2", 18, true}, {1, kList, 26, false}, {5, "INTAKE-LIST", 32, false}, {-1, "INTAKE-LIST", 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        resetServer();
        seedPackages(2);
        _ZORRC_STRUCT rc{};
        // The same work node is passed for each type. It only matters together with a package, so
        // for the lists the server must receive NULL although the caller gave a node.
        ASSERT_EQ(getWork(rc, c.type, c.id, "WN-2"), 0) << log();
        const std::vector<zorls::Binding> b = bindings("ZORGETWORK");
        EXPECT_EQ(b.at(10).columnSize, c.idSize);
        // The buffer is one byte larger than the column to leave room for the terminator, so a
        // package id of 18 is bound with 19 bytes.
        EXPECT_EQ(b.at(10).bufferLength, static_cast<SQLLEN>(c.idSize + 1));
        EXPECT_EQ(input("ZORGETWORK", 12), c.nodeSent ? zorls::Value("WN-2") : zorls::Value::null());
        auto* r = static_cast<W*>(rc.pParam1);
        ASSERT_NE(r, nullptr);
        // By package id the second package is found, as asked. By list the first one comes back,
        // because both stand at the node and WP-1 is ahead.
        expectPackage(*r, c.type == 0 ? 2 : 1, false);
        EXPECT_EQ(rc.lParam1, 0);
        EXPECT_EQ(rc.lParam2, 0);
        EXPECT_EQ(rc.pParam2, nullptr);
        EXPECT_EQ(server.log().commits(), 1);
        _ZORRC_STRUCT frc{};
        EXPECT_EQ(ZORFree(conn, &session, r, &frc), 1);
        std::free(r);
    }
}

TEST_F(WorkTest, GetWorkChecksItsArguments) {
    // Each is one character over its limit: 18 for a package id, 26 for an item id and 32 for a
    // name or a user.
    const std::string s19(19, 'w'), s27(27, 'i'), s33(33, 'n');
    // Each case spoils one argument. The list cases also pass a null work node and still get the
    // message of another argument, so the node is checked only when the type names a package. The
    // type itself is needed to tell which check the id gets.
    struct Case {
        const char* what;
        bool typePtr;
        short type;
        const char* id;
        const char* node;
        bool flagPtr;
        const char* language;
        const char* user;
        const char* message;
        bool exitEntry;
    } cases[] = {
        {"no type", false, 0, "WP-1", "WN-1", true, "", "", "Invalid pointer to Type", true},
        {"a package id of 19", true, 0, s19.c_str(), "WN-1", true, "", "", "Invalid pointer/length to WPCompID", false},
        {"a work node of 27", true, 0, "WP-1", s27.c_str(), true, "", "",
         "Invalid pointer/length to CurrentWNItemID", false},
        {"a list item id of 27", true, 1, s27.c_str(), nullptr, true, "", "",
         "Invalid pointer/length to WorkListItemID", false},
        {"a list name of 33", true, 5, s33.c_str(), nullptr, true, "", "",
         "Invalid pointer/length to WorkListName", false},
        {"no check-out flag", true, 1, kList, nullptr, false, "", "", "Invalid pointer to CheckOutFlag", true},
        {"a language of two", true, 1, kList, nullptr, true, "FR", "", "Invalid length to language code", false},
        {"an assigned user of 33", true, 1, kList, nullptr, true, "", s33.c_str(),
         "Invalid pointer/length to AssignedUserID", false},
        {"no assigned user", true, 1, kList, nullptr, true, "", nullptr,
         "Invalid pointer/length to AssignedUserID", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Local copies, because the call takes pointers it may write through and the cases are
        // const.
        short type = c.type, flag = 0;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORGetWork(conn, &session, c.typePtr ? &type : nullptr, c.id, c.node, c.user,
                             c.flagPtr ? &flag : nullptr, c.language, &rc),
                  ZOR_RC_INVALID_PARAMETER);
        EXPECT_TRUE(traced(std::string(c.message) + "\n")) << log();
        EXPECT_EQ(errorExit(), c.exitEntry) << log();
        EXPECT_FALSE(executed());
    }
}

TEST_F(WorkTest, AMissingOrEmptyLanguageIsTheSessions) {
    seedPackages(1);
    // Null and the empty text both fall back to the language of the session, ENU, while DEU is
    // sent as given. The loop needs no reset: nothing is checked out, so the same package is found
    // again each time.
    for (const char* language : {static_cast<const char*>(nullptr), "", "DEU"}) {
        SCOPED_TRACE(language ? language : "NULL");
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(getWork(rc, 1, kList, nullptr, language), 0) << log();
        EXPECT_EQ(input("ZORGETWORK", 15), zorls::Value(language && *language ? language : "ENU"));
        std::free(rc.pParam1);
    }
}

TEST_F(WorkTest, NoWorkIsCommittedWithItsErrorLine) {
    _ZORRC_STRUCT rc{};
    // The list exists but no package stands at its node. The caller gets a code of its own, 7503,
    // and the trace an exit entry, yet the transaction is committed, since finding nothing is no
    // failure of the server.
    EXPECT_EQ(getWork(rc, 1, kList), ZOR_RC_NO_WORK);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(rc.pParam2, nullptr);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(server.log().rollbacks(), 0);
    EXPECT_TRUE(errorExit()) << log();
    EXPECT_TRUE(traced("lRC=7503 ")) << log();
}

TEST_F(WorkTest, GetWorkTracesTheContainerDataAndHandsBackOnlyThePackage) {
    seedPackages(1);
    server.setTable("CONTAINERDATA", {{"WP-1", "AMOUNT", "1200"}, {"WP-1", "RISK", "low"}});
    // The resume list comes back as a result set between the package and its container data. The
    // call has to step over it to reach the container data, and nothing of it may show in the
    // trace.
    server.setTable("RESUMELISTS", {{"WP-1", 1, 501, 2}});
    level(ZOR_TRACE_DATA);
    _ZORRC_STRUCT rc{};
    // The last argument asks for check-out. That is why the trace below shows the user u and the
    // server's time as last access, where the seeded row had LU-1 and LT-1.
    ASSERT_EQ(getWork(rc, 1, kList, nullptr, "", 1), 0) << log();
    std::free(rc.pParam1);
    const std::string t = trace();
    const std::string results = "ZORGetWork              LINE tid=T pid=P TIME GetWork Results\n";
    ASSERT_NE(t.find(results), std::string::npos) << t;
    // Compares from the results header to the very end, so the traced input is left out but
    // anything written after the container data would fail the test.
    EXPECT_EQ(t.substr(t.find(results)),
              results +
                  "   CompID           <WP-1>\n"
                  "   ItemID           <WN-1>\n"
                  "   Priority         5\n"
                  "   ProcessItemID    <PI-1>\n"
                  "   ProcessLastChg   <PL-1>\n"
                  "   LastAccessUserID <u>\n"
                  "   LastAccessTime   <2024-05-01-12.00.00.000001>\n"
                  "   NotifyFlag       1\n"
                  "   NotifyTime       <NT-1>\n"
                  "   SuspendFlag      0\n"
                  "   ResumeTime       <**>\n"
                  "   TargetItemID     <TI-1>\n"
                  "   TargetItemTypeID 1001\n"
                  "   TargetCompID     <TC-1>\n"
                  "   TargetCompTypeID 2001\n"
                  "   ItemVersionID    3\n"
                  "   ProcessName      <PROC-1>\n"
                  "   WorkNodeName     <INTAKE>\n"
                  "   WPVersionID      7\n"
                  "ZORGetWork              LINE tid=T pid=P TIME ContainerData Results\n"
                  "   Container Data Name<AMOUNT>\n"
                  "   Container Data Val<1200>\n"
                  "   Container Data Name<RISK>\n"
                  "   Container Data Val<low>\n");
    EXPECT_EQ(server.table("WORKPACKAGES").at(0).at(rt::kWpCheckedOutBy), zorls::Value("u")) << "checked out";
}

TEST_F(WorkTest, GetWorkFailuresAfterTheExecution) {
    const zorls::ResultSet work{rt::workPackageColumns(20), {resultRow(1, 20)}};
    // An empty set in the place of the resume list, so that the container set of the second case
    // is the third one, where the call expects it.
    const zorls::ResultSet resume{{zorls::Column::integer("STRUCTID")}, {}};
    // `record` says whether a package is handed back, the two flags which end of the transaction
    // is logged, and `step` the SQL step named in the trace, null where no step failed. A failure
    // before the package is complete rolls back. One in the container data, which is only traced,
    // still commits and returns the package. A failed commit logs the attempt but returns nothing.
    struct Case {
        const char* what;
        std::vector<zorls::ResultSet> sets;
        std::function<void()> fault;
        int32_t rc;
        bool record, committed, rolledBack;
        const char* step;
    } cases[] = {
        {"a failed fetch", {work}, [this] { server.inject(Fault(Step::Fetch, SQL_ERROR, "HY000", -3)); },
         ZOR_RC_SQL_ERROR, false, false, true, "SQLFetch"},
        {"a container set that cannot be bound",
         {work, resume, {{zorls::Column::blob("NAME", 8)}, {{zorls::Value::binary("xx")}}}}, [] {}, ZOR_RC_SQL_ERROR,
         true, true, false, "SQLBindCol"},
        {"work columns that cannot be bound", {{rt::workPackageColumns(19), {resultRow(1, 19)}}}, [] {},
         ZOR_RC_SQL_ERROR, false, false, true, "SQLBindCol"},
        {"a failed commit", {work}, [this] { server.inject(Fault(Step::Commit, SQL_ERROR, "HY000", -4)); },
         ZOR_RC_SQL_ERROR, false, true, false, "SQLEndTran COMMIT"},
        {"the procedure's code", {}, [this] { server.onCall("ZORGETWORK", [](zorls::Call& c) { c.setCodes(7555); }); },
         7555, false, false, true, nullptr},
        {"no memory for the record", {work}, [] { zor::failRowAllocationsAfter(0); }, ZOR_RC_NO_MEMORY, false, false,
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        answer("ZORGETWORK", c.sets);
        // Has to follow `answer`: the case with the procedure's code installs a handler for the
        // same procedure, and the later one must win.
        c.fault();
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(getWork(rc, 1, kList), c.rc) << log();
        zor::failRowAllocationsAfter(-1);
        EXPECT_EQ(rc.pParam1 != nullptr, c.record);
        if (c.record) expectPackage(*static_cast<W*>(rc.pParam1), 1, false);
        std::free(rc.pParam1);
        EXPECT_EQ(server.log().commits(), c.committed ? 1 : 0);
        EXPECT_EQ(server.log().rollbacks(), c.rolledBack ? 1 : 0);
        if (c.step) {
            EXPECT_TRUE(traced(std::string("sql statement: <") + c.step + ">")) << log();
        }
        // Even on a failing path the call ends its own transaction, unlike the work list, so
        // nothing is left for the next call on the connection.
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
}

TEST_F(WorkTest, TheRoutingStateOfAnItem) {
    seedPackages(2);
    _ZORRC_STRUCT rc{};
    // The routing state is looked up by the target item, TI-2, not by the package or the work
    // node.
    ASSERT_EQ(routing(rc, "TI-2"), 0) << log();
    ASSERT_NE(rc.pParam1, nullptr);
    expectPackage(*static_cast<W*>(rc.pParam1), 2, false);
    std::free(rc.pParam1);
    EXPECT_EQ(server.log().commits(), 1);

    resetServer();
    rc = {};
    // An item that is not in any process gives the same code as an empty work list, and it too is
    // committed with an exit entry.
    EXPECT_EQ(routing(rc, "NOT-ROUTED"), ZOR_RC_NO_WORK);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_TRUE(errorExit());

    for (bool row : {true, false}) {
        SCOPED_TRACE(row ? "a failed close after a row" : "a failed close without a row");
        resetServer();
        seedPackages(1);
        // The cursor is closed before the commit, so a failed close leads to a rollback, and a
        // record that was already read has to be released.
        server.inject(Fault(Step::CloseCursor, SQL_ERROR, "HY000", -5));
        rc = {};
        EXPECT_EQ(routing(rc, row ? "TI-1" : "NONE"), ZOR_RC_SQL_ERROR);
        // lReason keeps the code the call had reached before the close failed: 0 when a row was
        // read and the no-work code when there was none. The caller can so tell the two apart
        // although the return code is the same.
        EXPECT_EQ(rc.lReason, row ? 0 : ZOR_RC_NO_WORK);
        EXPECT_EQ(rc.pParam1, nullptr) << "the record is released";
        EXPECT_TRUE(traced("sql statement: <SQL Close Cursor>")) << log();
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().commits(), 0);
        EXPECT_TRUE(errorExit());
    }

    resetServer();
    seedPackages(1);
    // The row has been read and the cursor closed by the time this fault strikes. The record must
    // still be withheld, because the transaction's outcome is an error.
    server.inject(Fault(Step::Commit, SQL_ERROR, "HY000", -6));
    rc = {};
    EXPECT_EQ(routing(rc, "TI-1"), ZOR_RC_SQL_ERROR);
    EXPECT_EQ(rc.pParam1, nullptr) << "a failed commit hands nothing back";

    const std::string s27(27, 'i');
    resetServer();
    rc = {};
    EXPECT_EQ(routing(rc, s27.c_str()), ZOR_RC_INVALID_PARAMETER);
    EXPECT_TRUE(traced("Invalid pointer/length to Item ID\n"));
    EXPECT_FALSE(errorExit());
    EXPECT_FALSE(executed());
}

// ---- a work package's life -----------------------------------------------------------------------------

TEST_F(WorkTest, AWorkPackageFromItsStartToItsEnd) {
    _ZORRC_STRUCT rc{};
    int32_t itemType = 501, compType = 601, priority = 4;
    // Room for a package id of 18 and a work node id of 26 characters, each with its terminator.
    // ZORStartProcess fills them, and the later calls depend on these values.
    char wp[19] = {}, wn[27] = {};
    _ZORCONTAINERDATA_STRUCT data[] = {entry("AMOUNT", "1200")};
    short count = 1;
    ASSERT_EQ(ZORStartProcess(conn, &session, "LOAN-ITEM", &itemType, "LOAN-COMP", &compType, "LOAN", &priority, "BOB",
                              wp, wn, data, &count, &rc),
              0)
        << log();

    // Finds the new package by its target item and confirms that the ids written to wp and wn are
    // the ones the server stored.
    ASSERT_EQ(routing(rc, "LOAN-ITEM"), 0) << log();
    auto* state = static_cast<W*>(rc.pParam1);
    EXPECT_STREQ(state->szCompID, wp);
    EXPECT_STREQ(state->szItemID, wn);
    EXPECT_STREQ(state->szWorkNodeName, "INTAKE");
    EXPECT_STREQ(state->szProcessName, "LOAN");
    EXPECT_EQ(state->szProcessItemID, rt::processItemId(1));
    EXPECT_STREQ(state->szAssignedUserID, "BOB");
    EXPECT_EQ(state->lTargetItemTypeID, 501);
    EXPECT_STREQ(state->szTargetCompID, "LOAN-COMP");
    std::free(state);

    char next[27] = {};
    // The array is reused for the next call. Routing adds RISK to the package and leaves AMOUNT in
    // place, which the container trace further down confirms with both names.
    data[0] = entry("RISK", "low");
    // Moves the package from INTAKE to REVIEW and assigns it to CAROL. `next` receives the id of
    // the new work node, and from here on it stands in for wn in the calls.
    ASSERT_EQ(ZORItemRoute(conn, &session, wp, wn, "Approve", "CAROL", next, data, &count, &rc), 0) << log();

    int32_t listed = 0;
    short flag = 0;
    // An empty item id lets the list be found by its name. This call leaves its transaction open,
    // which the last check of the test relies on.
    ASSERT_EQ(ZORGetWorkList(conn, &session, "", "REVIEW-LIST", "", &flag, &listed, &rc), 0) << log();
    ASSERT_EQ(rc.lParam1, 1);
    auto* list = static_cast<W*>(rc.pParam1);
    EXPECT_STREQ(list->szItemID, next);
    EXPECT_STREQ(list->szAssignedUserID, "CAROL");
    EXPECT_EQ(list->szWorkNodeDesc, rt::nodeDescription("REVIEW"));
    EXPECT_STREQ(list->szProcessDesc, "Loan applications");
    std::free(list);

    const _ZORRESUMELISTSTRUCT resume[] = {{1, 701, 2}, {2, 702, 1}};
    // The next two calls pass no container data, so the count has to be zero as well.
    count = 0;
    ASSERT_EQ(ZORUpdateWorkPkg(conn, &session, rt::kSuspend, wp, next, 60, 0, "", 2, resume, nullptr, &count, &rc), 0)
        << log();
    // Asked for by its own id and node, the package is still withheld while it is suspended.
    EXPECT_EQ(getWork(rc, 0, wp, next), ZOR_RC_NO_WORK) << "a suspended package is no work";
    ASSERT_EQ(ZORUpdateWorkPkg(conn, &session, rt::kResume, wp, next, 0, 0, "", 0, nullptr, nullptr, &count, &rc), 0)
        << log();
    level(ZOR_TRACE_DATA);
    // After the resume the package is found again through its list, with the suspend flag at 0 and
    // the resume time back to the stars of a null. It is checked out here, and the process can
    // still be ended afterwards.
    ASSERT_EQ(getWork(rc, 5, "REVIEW-LIST", nullptr, "", 1), 0) << log();
    auto* work = static_cast<W*>(rc.pParam1);
    EXPECT_STREQ(work->szCompID, wp);
    EXPECT_EQ(work->sSuspendFlag, 0);
    EXPECT_STREQ(work->szResumeTime, "**");
    std::free(work);
    EXPECT_TRUE(traced("   Container Data Name<AMOUNT>\n   Container Data Val<1200>\n"
                       "   Container Data Name<RISK>\n   Container Data Val<low>\n"))
        << log();
    level(0);

    // Ends the process by package and current work node. The item itself is then no longer routed,
    // so the lookup that succeeded at the start now finds no work.
    ASSERT_EQ(ZOREndProcess(conn, &session, wp, next, &rc), 0) << log();
    EXPECT_EQ(routing(rc, "LOAN-ITEM"), ZOR_RC_NO_WORK);
    EXPECT_EQ(rc.pParam1, nullptr);
    // Expects exactly one entry in the list of unended calls. Its text names the call that
    // followed the work list, so a new call placed between the two would change it.
    EXPECT_EQ(server.log().unendedCalls(), "call of ZORGETWORKLIST on connection " +
                                               std::to_string(server.lastConnection().id) +
                                               " not ended before the call of ZORUPDATEWORKPKG")
        << "the work list alone leaves its transaction to the next call";
}

}  // namespace
