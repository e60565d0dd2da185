// Indexes on components: what the define call checks and sends (a failing column named by its
// index and record), and the rows of the catalogue list as a plain allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/columns.h"
#include "runtime/stream.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::entry;
using admintest::Fault;
using admintest::ptr;
using admintest::Step;
using admintest::Value;
using itemtest::NoAccessPage;
using Column = ZORINDEXATTR_STRUCT;
using IndexRow = _ZORLISTINDEX_STRUCT;
using Rows = std::vector<zorls::Row>;
using Strings = std::vector<std::string>;
using Values = std::vector<Value>;

// The component-attribute id is the attribute id less 1000, so column(1002, 1) should reach the
// stream as items 111 = 1002, 112 = 2 and 113 = 1. This matches the third of the seeded
// attributes' ids too: 1003 gives 3.
Column column(int32_t attr, int16_t order) {
    Column c{};
    c.lAttrID = attr;
    c.lCompAttrID = attr - 1000;
    c.lAttrLength = 4711;  // never sent
    c.sIndexOrder = order;
    return c;
}

// One call's arguments, with defaults that make a valid add of a two-column index once `columns`
// is set. An empty optional stands for a missing argument, which the call sees as a null pointer.
// `columns` has to point at as many records as `count` says, unless the test wants the call to
// fail on them.
struct IndexArgs {
    std::optional<int16_t> action = ACTION_ADD;
    const char* name = "IX_BOOK";
    std::optional<int16_t> flags = 1;
    std::optional<int32_t> type = 1000;
    std::optional<int16_t> count = 2;
    const Column* columns = nullptr;
};

struct IndexResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
};

// The arguments come by value, so the pointers handed to the call point into this copy and end
// with this function. `columns` is passed on untouched, which lets a test compare pParam1 with the
// address of its own record. `rc` starts zeroed, so a 0 or null in it may also mean that the call
// wrote nothing.
IndexResult defineIndex(void* conn, void* session, IndexArgs a) {
    IndexResult r{};
    r.ret = ZORDefineIndexOnComp(conn, session, ptr(a.action), a.name, ptr(a.flags), ptr(a.type), ptr(a.count),
                                 a.columns, &r.rc);
    return r;
}

struct ListResult {
    int32_t ret;
    _ZORRC_STRUCT rc;
};

// The type goes as the address of the parameter, so this helper can't pass a null type;
// ListChecksTraceAndFailures calls ZORListIndexOnComp directly for that.
ListResult listIndexes(void* conn, void* session, int32_t type) {
    ListResult r{};
    r.ret = ZORListIndexOnComp(conn, session, &type, &r.rc);
    return r;
}

// A row as the list hands it out, from the values of a catalogue row.
IndexRow indexRow(int32_t type, const std::string& name, const std::string& schema, const char* unique,
                  int32_t count, const std::string& column, int32_t seq, const char* order) {
    IndexRow r{};
    // Each text cut to its field, the terminator kept.
    auto put = [](char* field, size_t width, const std::string& text) {
        // At most width - 1 bytes are copied and no terminator is written: the zero fill of `r`
        // supplies it. Without the fill the byte comparison in expectRows would also see garbage
        // behind short names.
        std::memcpy(field, text.data(), std::min(width - 1, text.size()));
    };
    r.lCompTypeID = type;
    put(r.szName, sizeof r.szName, name);
    put(r.szIndschema, sizeof r.szIndschema, schema);
    put(r.szUniquerule, sizeof r.szUniquerule, unique);
    r.lColcount = count;
    put(r.szColname, sizeof r.szColname, column);
    r.lColseq = seq;
    put(r.szColorder, sizeof r.szColorder, order);
    return r;
}

// The rows handed back, byte for byte (padding included: every row is zero-filled first).
void expectRows(const _ZORRC_STRUCT& rc, const std::vector<IndexRow>& want) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's next
    // steps still run. The size is checked before the loop because reading want.size() rows from a
    // shorter block would run past its end.
    ASSERT_EQ(rc.lParam1, static_cast<int32_t>(want.size()));
    ASSERT_NE(rc.pParam1, nullptr);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& got = static_cast<const IndexRow*>(rc.pParam1)[i];
        // The whole struct is compared, so a stray byte behind a terminator counts as a difference
        // just as a wrong name does.
        EXPECT_EQ(std::memcmp(&got, &want[i], sizeof got), 0)
            << got.lCompTypeID << " " << got.szName << " " << got.szIndschema << " " << got.szColname;
    }
}

class IndexTest : public admintest::AdminTest {
protected:
    // Runs the base reset first and then puts in the tables that the index calls work against.
    // Tests with several cases call it again between them, so that the calls, commits and
    // rollbacks they count belong to one case.
    void resetServer() override {
        AdminTest::resetServer();
        server.setTable("ATTRIBUTES", {{1001, "ENU", "Width", "", 496, 4, 0, 0},
                                       {1002, "ENU", "Height", "", 496, 4, 0, 0},
                                       {1003, "ENU", "Depth", "", 496, 4, 0, 0}});
        server.setTable("COMPTYPES", {{1000, "ENU", "Book", "", 1000, 0, 0, 1, 0, 0, "u"}});
        server.setTable("COMPATTRS", {{1000, 1001}, {1000, 1002}, {1000, 1003}});
    }
};

TEST_F(IndexTest, CreateListAndDrop) {
    const Column cols[2] = {column(1001, 0), column(1002, 1)};
    // The defaults fill in the rest: action add, name IX_BOOK, flag 1, type 1000, count 2.
    IndexResult r = defineIndex(conn, &session, {.columns = cols});
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(r.rc.pParam1, nullptr);
    const Values in = inputs("ZORDEFINDEXONCOMP");
    // Only the five plain inputs are compared here; the column stream that follows them is taken
    // apart in the next check.
    EXPECT_EQ(Values(in.begin(), in.begin() + 5), (Values{1, "IX_BOOK", 1, 1000, 2}));
    // Three items per column, in the order of the array: attribute id, component-attribute id,
    // sort order.
    EXPECT_EQ(streamOf("ZORDEFINDEXONCOMP", 15), (Strings{"111 LONG 4 1001", "112 LONG 4 1", "113 SHORT 2 0",
                                                          "111 LONG 4 1002", "112 LONG 4 2", "113 SHORT 2 1"}))
        << "no length is sent";

    // The catalogue's rows: one per column, the index's own fields repeated.
    ListResult listed = listIndexes(conn, &session, 1000);
    ASSERT_EQ(listed.ret, 0) << trace();
    // The values sent come back in catalogue form: flag 1 as "U", order 0 as "A" and order 1 as
    // "D". The sequence counts from 1, while the count of 2 stands in both rows.
    expectRows(listed.rc, {indexRow(1000, "IX_BOOK", "U", "U", 2, "WIDTH", 1, "A"),
                           indexRow(1000, "IX_BOOK", "U", "U", 2, "HEIGHT", 2, "D")});
    _ZORRC_STRUCT freed{};
    // ZORFree answers 1 for this block and leaves it alone, so the caller still owns it and
    // std::free must follow. Had ZORFree released it, the next line would free it twice.
    EXPECT_EQ(ZORFree(conn, &session, listed.rc.pParam1, &freed), 1) << "a plain allocation";
    std::free(listed.rc.pParam1);

    // The same name again: the database's duplicate key, rolled back.
    r = defineIndex(conn, &session, {.name = "ix_book", .flags = 0, .columns = cols});
    EXPECT_EQ(r.ret, 7015);
    EXPECT_EQ(codesOf(r.rc), (Codes{7015, 0, -803, 0}));
    EXPECT_EQ(server.log().rollbacks(), 1);

    // A drop with a count of 0: the count NULL, an empty stream, flag and type as they stand.
    r = defineIndex(conn, &session, {.action = ACTION_DELETE, .flags = 7, .type = 0, .count = 0});
    ASSERT_EQ(r.ret, 0) << trace();
    // The length 10 is given explicitly because the bytes contain zeros, at which a string built
    // from the bare literal would end. The one-byte string is built by count for the same reason.
    const std::vector<Value> emptyStream = {std::string(1, '\0'),
                                            Value::binary(std::string("\xFE\xFF\x01\x00\x00\x00\x0A\x00\x00\x00", 10))};
    // Flag 7 and type 0 go out unchanged, and Value() is the NULL sent in place of the count.
    EXPECT_EQ(inputs("ZORDEFINDEXONCOMP"), (Values{3, "IX_BOOK", 7, 0, Value(), emptyStream[0], emptyStream[1]}));
    listed = listIndexes(conn, &session, 1000);
    ASSERT_EQ(listed.ret, 0);
    EXPECT_EQ(listed.rc.lParam1, 0);
    std::free(listed.rc.pParam1);
    // A drop sends the columns its count names, orders unchecked.
    const Column odd[1] = {column(1003, 5)};
    // The call goes through to the procedure, which reports that no such index exists. The stream
    // below shows that order 5 was sent, although an add would refuse it.
    r = defineIndex(conn, &session, {.action = ACTION_DELETE, .name = "IX_GONE", .count = 1, .columns = odd});
    EXPECT_EQ(r.ret, zorls::kUnknownDefinition);
    EXPECT_EQ(streamOf("ZORDEFINDEXONCOMP", 15), (Strings{"111 LONG 4 1003", "112 LONG 4 3", "113 SHORT 2 5"}));
}

TEST_F(IndexTest, DefineChecks) {
    writePerr();
    NoAccessPage page;
    const Column cols[3] = {column(1001, 0), column(1002, 1), column(1003, 5)};
    const std::string name32(32, 'I'), name33(33, 'I');
    // `cut` is itself readable and `cut + 1` is not. A call with count 2 therefore gets through
    // index 0 and has to stop at index 1, naming `cut + 1` without reading it.
    const Column* cut = page.lastReadable<Column>();  // the second record is unreadable
    // Each case changes as little as possible from the valid defaults, so its message can come
    // from one check only. `exit` tells whether the exit entry follows the message in the trace;
    // for the two name errors it doesn't.
    struct Case {
        const char* what;
        IndexArgs args;
        int32_t rc;
        const char* message;      // nullptr: sent
        bool exit;
        // -1 is the table's own mark: the call then leaves lParam1 at 0, the same value as for a
        // failure at the first column.
        int32_t failedColumn;     // lParam1 (-1: none named)
        const void* record;       // pParam1
    } cases[] = {
        {"action 2", {.action = 2, .columns = cols}, 7123, "Invalid action", true, -1, nullptr},
        {"no action", {.action = std::nullopt, .columns = cols}, 7123, "Invalid pointer to action", true, -1, nullptr},
        {"flag 2", {.flags = 2, .columns = cols}, 7123, "Invalid index flag", true, -1, nullptr},
        {"the third column's order 5", {.count = 3, .columns = cols}, 7123, "Invalid index order", true, 2, &cols[2]},
        {"the second column unreadable", {.columns = cut}, 7123, "Invalid pointer to ZORINDEXATTR_STRUCT", true, 1,
         cut + 1},
        {"no columns for a count of 1", {.count = 1}, 7123, "Invalid pointer to ZORINDEXATTR_STRUCT", true, 0, nullptr},
        {"a name of 33", {.name = name33.c_str(), .columns = cols}, 7123, "Invalid pointer/length to Index Name", false,
         -1, nullptr},
        {"no name", {.name = nullptr, .columns = cols}, 7123, "Invalid pointer/length to Index Name", false, -1, nullptr},
        {"a name of 32", {.name = name32.c_str(), .columns = cols}, 0, nullptr, false, -1, nullptr},
        {"no type", {.type = std::nullopt, .columns = cols}, 7123, "Invalid pointer to component type ID", true, -1,
         nullptr},
        {"count -1", {.count = -1}, 7123, "Invalid number of attributes", true, -1, nullptr},
        {"a drop without its flag", {.action = 3, .flags = std::nullopt, .count = 0}, 7123,
         "Invalid pointer to index flag", true, -1, nullptr},
        {"a drop without its count", {.action = 3, .count = std::nullopt}, 7123,
         "Invalid pointer to number of attributes", true, -1, nullptr},
        {"a drop whose second column is unreadable", {.action = 3, .columns = cut}, 7123,
         "Invalid pointer to ZORINDEXATTR_STRUCT", true, 1, cut + 1},
        {"a drop with flag 2 and order 5", {.action = 3, .flags = 2, .count = 3, .columns = cols}, 0, nullptr, false,
         -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        // Gives the accepted drop an index to remove. The accepted add uses the name of 32
        // letters, so it doesn't clash with this row; a further add case that kept the default
        // name IX_BOOK would.
        if (c.rc == 0) server.setTable("INDEXES", {{1000, "IX_BOOK", "U", "U", 1, "WIDTH", 1, "A"}});
        const IndexResult r = defineIndex(conn, &session, c.args);
        if (c.rc == 0) {
            EXPECT_EQ(r.ret, 0) << trace();
            EXPECT_EQ(calls(), Strings{"ZORDEFINDEXONCOMP"});
            continue;
        }
        EXPECT_EQ(r.ret, c.rc);
        // A refused call must stop before the server sees anything: neither a procedure call nor a
        // bind.
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty());
        EXPECT_EQ(r.rc.lParam1, c.failedColumn < 0 ? 0 : c.failedColumn);
        EXPECT_EQ(r.rc.pParam1, c.record);
        EXPECT_EQ(trace(), entry("ZORDefineIndexOnComp", c.message) +
                               (c.exit ? exitEntry("ZORDefineIndexOnComp") : std::string()));
    }
}

TEST_F(IndexTest, AColumnThatCannotBeStreamedIsNamed) {
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    // Clears what was logged so far, so that the trace compared below starts with the call's own
    // "Entry".
    clearLog();
    const Column cols[2] = {column(1001, 0), column(1002, 1)};
    // The empty stream in CreateListAndDrop is 10 bytes long, so 10 + 34 = 44 fit into 46, while
    // the second column would need 78 and forces the reallocation that fails.
    zor::streamAllocationSeam(46, 2);  // the header and the first column (34 bytes) fit
    const IndexResult r = defineIndex(conn, &session, {.columns = cols});
    // The seam outlives the call, so it is put back before any check can end the test; left set,
    // it would reach into later tests.
    zor::streamAllocationSeam(0, -1);
    EXPECT_EQ(r.ret, 7004);
    // Index 1 and the address of the second record: the column being added when the stream
    // couldn't grow.
    EXPECT_EQ(r.rc.lParam1, 1);
    EXPECT_EQ(r.rc.pParam1, &cols[1]);
    EXPECT_TRUE(calls().empty());
    const char* f = "ZORDefineIndexOnComp";
    EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Begin Item Level ZORParmBuild()...") +
                           entry("ZORParmStore", "Parse/Build") + "   --> < Init -> Error reallocating blob; size: 32746>\n" +
                           entry(f, "ZORParmBuild() Error."));
}

TEST_F(IndexTest, ListRowsAndTheirBlock) {
    // Row i takes its values from i alone, apart from the count n. Row 1 of 16 is IX_1, "U", 16,
    // C1, sequence 2, "D". The expected rows below repeat the same formulas, so change both
    // together.
    auto seed = [&](int n) {
        Rows rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({1000, "IX_" + std::to_string(i), "ZORADMIN", i % 2 ? "U" : "D", n, "C" + std::to_string(i),
                            i + 1, i % 2 ? "D" : "A"});
        server.setTable("INDEXES", rows);
    };
    // No row, a block filled exactly, and one row more than its 15, for which the block has to
    // grow while the earlier rows keep their contents.
    for (int n : {0, 15, 16}) {
        SCOPED_TRACE(n);
        resetServer();
        seed(n);
        const ListResult r = listIndexes(conn, &session, 1000);
        ASSERT_EQ(r.ret, 0) << trace();
        ASSERT_NE(r.rc.pParam1, nullptr) << "a block also for no row";
        if (n == 0) {
            EXPECT_EQ(r.rc.lParam1, 0);
            // The caller's block holds 15 zero-filled rows.
            const std::vector<unsigned char> zeros(15 * sizeof(IndexRow), 0);
            EXPECT_EQ(std::memcmp(r.rc.pParam1, zeros.data(), zeros.size()), 0);
        } else {
            std::vector<IndexRow> want;
            for (int i = 0; i < n; ++i)
                want.push_back(indexRow(1000, "IX_" + std::to_string(i), "ZORADMIN", i % 2 ? "U" : "D", n,
                                        "C" + std::to_string(i), i + 1, i % 2 ? "D" : "A"));
            expectRows(r.rc, want);
        }
        _ZORRC_STRUCT freed{};
        EXPECT_EQ(ZORFree(conn, &session, r.rc.pParam1, &freed), 1);
        std::free(r.rc.pParam1);
        // One commit per pass, counted from the reset at its top; a listing without rows commits
        // as well.
        EXPECT_EQ(server.log().commits(), 1);
    }

    // Names as long as the catalogue holds them come whole: an 18-character column name, schema
    // and column names of 128.
    resetServer();
    const std::string column18 = "AN_18_CHARS_COLUMN", name128(128, 'L');
    server.setTable("INDEXES", {{1000, std::string(32, 'N'), std::string(128, 'S'), "U", 2, column18, 1, "A"},
                                {1000, std::string(32, 'N'), std::string(128, 'S'), "U", 2, name128, 2, "D"}});
    // -1 passes the check and is sent as it is; the rows of type 1000 come back for it.
    const ListResult r = listIndexes(conn, &session, -1);
    ASSERT_EQ(r.ret, 0) << trace();
    EXPECT_EQ(inputs("ZORLISTINDEXONCOMP"), (Values{-1}));
    expectRows(r.rc, {indexRow(1000, std::string(32, 'N'), std::string(128, 'S'), "U", 2, column18, 1, "A"),
                      indexRow(1000, std::string(32, 'N'), std::string(128, 'S'), "U", 2, name128, 2, "D")});
    std::free(r.rc.pParam1);
}

TEST_F(IndexTest, ListChecksTraceAndFailures) {
    writePerr();
    const char* f = "ZORListIndexOnComp";
    // Ids below -1 are refused through the exit; -1 and 0 run.
    for (int32_t id : {-2, INT32_MIN}) {
        SCOPED_TRACE(id);
        resetServer();
        const ListResult r = listIndexes(conn, &session, id);
        EXPECT_EQ(r.ret, 7123);
        EXPECT_EQ(r.rc.pParam1, nullptr);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(trace(), entry(f, "CompTypeID has invalid value") + exitEntry(f));
    }
    resetServer();
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORListIndexOnComp(conn, &session, nullptr, &rc), 7123);
    EXPECT_EQ(trace(), entry(f, "Invalid pointer to Component type ID") + exitEntry(f));

    // The call's own entries are data entries.
    for (int32_t id : {-1, 0}) {
        SCOPED_TRACE(id);
        resetServer();
        // With data entries alone, "Entry" and "Exit" are missing from the trace; the flow setting
        // further down shows just those two.
        ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
        clearLog();
        ListResult r = listIndexes(conn, &session, id);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(trace(), entry(f, "Input") + zor::format("   CompTypeID %d\n", id) +
                               entry(f, "Call ZORListIndexOnComp SP") + entry(f, "List IndexOnComp") +
                               entry(f, "Fetching from cursor"));
        // A block comes back even when the list is empty, so each of the two calls needs its own
        // free.
        std::free(r.rc.pParam1);
        ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
        clearLog();
        r = listIndexes(conn, &session, id);
        EXPECT_EQ(trace(), entry(f, "Entry") + entry(f, "Exit rc=0"));
        std::free(r.rc.pParam1);
    }

    // A NULL where no indicator is bound fails the fetch: rolled back, nothing handed back.
    resetServer();
    ZORTraceInit(conn, 0, 0, 0, nullptr);
    // The second row has NULL as its column name. The first row is good, so the checks below also
    // show that rows already fetched aren't handed back as a partial list.
    server.setTable("INDEXES", {{1000, "IX", "S", "U", 1, "C", 1, "A"}, {1000, "IX", "S", "U", 1, Value(), 2, "A"}});
    ListResult r = listIndexes(conn, &session, 1000);
    EXPECT_EQ(r.ret, 7015);
    EXPECT_EQ(r.rc.pParam1, nullptr);
    EXPECT_EQ(r.rc.lParam1, 0);
    EXPECT_EQ(server.log().rollbacks(), 1);
    // The block of rows cannot be had: 7000 at once, rolled back.
    resetServer();
    server.setTable("INDEXES", {{1000, "IX", "S", "U", 1, "C", 1, "A"}});
    // 0 makes the very first allocation of rows fail, and -1 switches the failure off again. As
    // with the stream seam, that happens right after the call and before the checks.
    zor::failRowAllocationsAfter(0);
    r = listIndexes(conn, &session, 1000);
    zor::failRowAllocationsAfter(-1);
    EXPECT_EQ(r.ret, 7000);
    EXPECT_EQ(r.rc.pParam1, nullptr);
    // An empty string means that no call was left without its commit or rollback, even on this
    // early way out.
    EXPECT_EQ(server.log().unendedCalls(), "");
}

}  // namespace
