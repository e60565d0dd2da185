// The administration engine on its own: check tables, marker tables, record schemas and the row
// reader, driven by two small calls of this file against procedures the test defines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "libserver.h"
#include "runtime/admin.h"
#include "runtime/call.h"
#include "runtime/columns.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace {

using itemtest::NoAccessPage;
using zor::Call;
using zor::Check;
using zor::CheckKind;
using zor::End;
using zor::MarkerKind;
using zor::MarkerSpec;
using zorls::Fault;
using zorls::Step;
using zorls::Value;

// One bit set for each action code, joined with | where a row serves several. The same sets say
// when a check applies, when a marker is an output and when it goes as NULL.
constexpr uint32_t kAdd = zor::actionSet(1);
constexpr uint32_t kUpdate = zor::actionSet(2);
constexpr uint32_t kDelete = zor::actionSet(3);

// ZORTestDefine: action 10, id 11 (output on add), language 12, name 13 (NULL on delete), a flag
// sent as INTEGER 14, a 4-byte key output 15, a note 16 that no check looks at.
struct DefineArgs {
    // Pointers throughout, so that a test can pass a null or an unreadable address for any of
    // them. The id is written as well as read: on add the procedure's output lands in the caller's
    // variable.
    int16_t* action;
    int32_t* id;
    const char* language;
    const char* name;
    int16_t* flag;
    const char* note;
};

// A complete administration call in small: prepare, run the check table, bind the marker table,
// execute and commit, finish. Each step returns early on failure, and a later step relies on the
// earlier ones, as the markers use the action and language that the checks have settled.
int32_t ZORTestDefine(void* hc, void* hs, const DefineArgs& a, _ZORRC_STRUCT* pRC, unsigned char* key = nullptr) {
    Call call("ZORTestDefine", hc, hs, pRC);
    if (call.check()) return call.check();
    // Nine common markers and seven of the call's own make 16. The count has to match the marker
    // table below.
    if (call.prepareCall("ZORTESTDEFINE", 16) != 0) return pRC->lRC;
    zor::CheckState st(call);
    // The rows run from top to bottom, and the order matters: the action's pointer is tested
    // before a row reads the action, and the id's pointer before its range. A row without a code
    // gives 7123, and one without an end stops at once without the exit entry. The two Collected
    // rows are both reported before the call ends, so a null id doesn't hide a null flag.
    const Check checks[] = {
        {.kind = CheckKind::Pointer, .arg = a.action, .message = "Invalid pointer to action", .code = 7102},
        {.kind = CheckKind::Language, .arg = a.language},
        {.kind = CheckKind::Action, .arg = a.action, .message = "Invalid action", .code = 7102, .end = End::Exit,
         .allowed = zor::actionSet(1, 2, 3)},
        {.kind = CheckKind::Text, .arg = a.name, .message = "Invalid pointer/length to Name",
         .actions = kAdd | kUpdate, .limit = 8, .emptyOk = false},
        {.kind = CheckKind::Pointer, .arg = a.id, .message = "Invalid pointer to ID", .end = End::Exit,
         .group = zor::Group::Collected},
        {.kind = CheckKind::Pointer, .arg = a.flag, .message = "Invalid pointer to flag", .end = End::Exit,
         .actions = kAdd, .group = zor::Group::Collected},
        {.kind = CheckKind::Range, .arg = a.id, .message = "Invalid ID", .actions = kUpdate | kDelete, .min = 1,
         .limit = 999, .traceBit = ZOR_TRACE_FLOW},
        {.kind = CheckKind::Count, .arg = a.flag, .message = "Invalid flag count", .actions = kAdd, .width = 2},
        {.kind = CheckKind::Test, .arg = a.id, .message = "No 7 in French", .end = End::Exit,
         .test = [](const zor::CheckState& s, const void* id) {
             // May read through the id because the pointer row above has already refused a null
             // one. The language compared is the one in use, so an id of 7 with an empty language
             // argument passes when the session speaks ENU.
             return *static_cast<const int32_t*>(id) == 7 && s.languageIs("FRA");
         }},
    };
    // A refusal carries the end of the row that caused it, which decides whether the exit entry is
    // written.
    if (const zor::Refusal r = runChecks(st, checks)) return call.end(r.end);

    // Stands in when the caller wants no key, so that the output marker has four bytes to write to
    // in either case.
    unsigned char own[4] = {};
    char language[4];
    // Four bytes take the three letters and the terminator. The source is the language in use,
    // which is the session's when the argument is null or empty.
    std::memcpy(language, st.language(), sizeof language);
    // The first row becomes marker 10, the last marker 16. The rows hold addresses, not values, so
    // the caller's variables and the two local arrays have to stay alive until the execution is
    // over. A probed row has its pointer tested before binding and brings the message for a
    // refusal, which covers arguments that the checks skipped for this action.
    const MarkerSpec markers[] = {
        {.kind = MarkerKind::SmallInt, .value = a.action},
        {.kind = MarkerKind::Integer, .value = a.id, .outFor = kAdd},
        {.kind = MarkerKind::Char, .value = language, .size = 3},
        {.kind = MarkerKind::VarChar, .value = const_cast<char*>(a.name), .size = 8, .nullFor = kDelete, .probe = true,
         .message = "Invalid pointer/length to Name"},
        {.kind = MarkerKind::SmallAsInteger, .value = a.flag, .probe = true, .message = "Invalid pointer to flag"},
        {.kind = MarkerKind::Binary, .value = key ? key : own, .io = zor::Io::Out, .size = 4},
        {.kind = MarkerKind::Char, .value = const_cast<char*>(a.note), .size = 10, .probe = true,
         .message = "Invalid pointer to note"},
    };
    // Covers both kinds of failure: a probe that refuses a pointer, with 7123, and a bind that the
    // server rejects, with 7015.
    if (const zor::BindFailure f = bindMarkers(call, markers, st.action())) {
        // The common markers end the call at once, the call's own with the exit entry.
        return call.end(f.marker < 10 ? End::AtOnce : End::Exit);
    }
    if (zor::executeAndCommit(call, "Call test SP") != 0) return pRC->lRC;
    // Only on add has the procedure written the id, and only after the execution is the new value
    // there to be read.
    if (st.action() == 1) pRC->lParam1 = *a.id;
    return call.finish();
}

// The direction of the id has to agree with the client's marker table, where it is an output for
// action 1 alone. Tests that use another action define the procedure again with false.
zorls::Procedure defineProcedure(bool idOut) {
    using namespace zorls::sig;
    zorls::Marker flag = integer("flag");
    flag.cType = SQL_C_SHORT;  // a 16-bit variable sent as INTEGER
    // The common markers are put in front, so the action listed first here is marker 10.
    return zorls::Procedure::withCommon(
        "ZORTESTDEFINE", {smallint("action"), integer("id", idOut ? zorls::Dir::Out : zorls::Dir::In), chr("language", 3),
                          varchar("name", 8), flag, binary("key", 4, zorls::Dir::Out), chr("note", 10)});
}

// Gives each test a connected session in ENU and a server that knows the small define procedure,
// and keeps the two questions asked most: what was traced and whether the procedure ran.
class EngineTest : public zortest::ConnectedTest {
protected:
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        // The fallback for calls that name no language, on which several expected values rest.
        std::strcpy(session.szLanguage, "ENU");
        server.define(defineProcedure(true));
        server.onCall("ZORTESTDEFINE", [](zorls::Call& c) {
            // The marker list counts from 0 and set() from 1, so markers[10] and 11 both mean the
            // id. It is written only where the definition makes it an output.
            if (c.procedure().markers[10].dir == zorls::Dir::Out) c.set(11, 1234);
            c.set(15, Value::binary("\x01\x02\x03\x04"));
        });
    }
    std::string trace() const { return zortest::normalizeTrace(log()); }
    // Null when the procedure was never executed, which the tests take as proof that a call was
    // refused in time.
    const zorls::Event* executed() const { return server.log().lastExecute("ZORTESTDEFINE"); }
};

// Each case breaks as little as possible to show one rule. With action 4 and language "EN"
// together, the language is reported, because its row comes first. A 9-character name is refused
// on add but ignored on delete.
TEST_F(EngineTest, ChecksRunInOrderAndEndAsTheirRowsSay) {
    const std::string nine(9, 'n');
    NoAccessPage page;
    struct Case {
        const char* what;
        int16_t action;
        // A false actionPtr passes an address in the unreadable page, the other two pass null, so
        // the pointer check meets both kinds.
        bool actionPtr, idPtr, flagPtr;
        int32_t id;
        const char* language;
        const char* name;
        int16_t flag;
        // The range row writes its message only under the flow trace. Id 1000 at level 0 is
        // therefore refused silently, and id 0 under flow with "Invalid ID"; both return 7123.
        unsigned level;
        int32_t rc;
        std::vector<std::string> messages;  // in the order written
        bool exitEntry;
    } cases[] = {
        {"no action", 1, false, true, true, 5, "ENU", "n", 0, 0, 7102, {"Invalid pointer to action"}, false},
        {"action 4", 4, true, true, true, 5, "ENU", "n", 0, 0, 7102, {"Invalid action"}, true},
        {"language first", 4, true, true, true, 5, "EN", "n", 0, 0, 7123, {"Invalid length to language code"}, false},
        {"name of 9", 1, true, true, true, 5, "ENU", nine.c_str(), 0, 0, 7123, {"Invalid pointer/length to Name"}, false},
        {"empty name", 2, true, true, true, 5, "ENU", "", 0, 0, 7123, {"Invalid pointer/length to Name"}, false},
        {"name not looked at on delete", 3, true, true, true, 5, "ENU", nine.c_str(), 0, 0, 0, {}, false},
        {"id and flag collected", 1, true, false, false, 5, "ENU", "n", 0, 0, 7123,
         {"Invalid pointer to ID", "Invalid pointer to flag"}, true},
        {"flag only on add", 2, true, true, false, 5, "ENU", "n", 0, 0, 0, {}, false},
        {"range silent without flow", 2, true, true, true, 1000, "ENU", "n", 0, 0, 7123, {}, false},
        {"range under flow", 2, true, true, true, 0, "ENU", "n", 0, ZOR_TRACE_FLOW, 7123, {"Invalid ID"}, false},
        {"negative count", 1, true, true, true, 5, "ENU", "n", -1, 0, 7123, {"Invalid flag count"}, false},
        {"test on the language in use", 2, true, true, true, 7, "FRA", "n", 0, 0, 7123, {"No 7 in French"}, true},
        {"session's language", 2, true, true, true, 7, "", "n", 0, 0, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        server.define(defineProcedure(c.action == 1));  // the id is an output on add only
        ZORTraceInit(conn, static_cast<short>(c.level), 0, 0, nullptr);
        // Copies, because the call takes writable pointers and an add overwrites the id.
        int16_t action = c.action, flag = c.flag;
        int32_t id = c.id;
        DefineArgs a{c.actionPtr ? &action : page.as<int16_t>(), c.idPtr ? &id : nullptr, c.language, c.name,
                     c.flagPtr ? &flag : nullptr, "note"};
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORTestDefine(conn, &session, a, &rc), c.rc);
        EXPECT_EQ(rc.lRC, c.rc);
        // Ties the two results together: the procedure runs exactly when the call returns 0.
        EXPECT_EQ(executed() != nullptr, c.rc == 0);
        const std::string t = trace();
        size_t at = 0;
        for (const std::string& m : c.messages) {
            const std::string line = " TIME " + m + "\n";
            // The search resumes behind the message found before, so the messages must appear in
            // the listed order and not just somewhere. After a miss the position stays, so that
            // the remaining messages are still looked for.
            const size_t found = t.find(line, at);
            EXPECT_NE(found, std::string::npos) << m << "\n" << t;
            at = found == std::string::npos ? at : found + line.size();
        }
        // The exit entry is recognised by its line of codes. All the others are 0, since a refusal
        // by the checks involves no SQL error.
        const std::string exitLine = zor::format("   lRC=%d  lReason=0  lExtRC=0  lExtReason=0", c.rc);
        EXPECT_EQ(c.rc != 0 && t.find(exitLine) != std::string::npos, c.exitEntry) << t;
        // At level 0 the word itself must be missing too, not only the line of codes.
        if (c.rc != 0 && !c.exitEntry && c.level == 0) {
            EXPECT_EQ(t.find("Exit"), std::string::npos) << t;
        }
    }
}

TEST_F(EngineTest, MarkersByActionAndTheirTypes) {
    // 300 needs more than one byte, so a flag cut to its low byte would arrive as 44.
    int16_t action = 1, flag = 300;
    int32_t id = 55;
    // Filled with 9s, so the comparison after the call shows that the output was really written.
    unsigned char key[4] = {9, 9, 9, 9};
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORTestDefine(conn, &session, {&action, &id, nullptr, "name", &flag, "note"}, &rc, key), 0);
    EXPECT_EQ(id, 1234) << "an output on add";
    EXPECT_EQ(rc.lParam1, 1234);
    EXPECT_EQ(std::memcmp(key, "\x01\x02\x03\x04", 4), 0);
    const zorls::Event* e = executed();
    ASSERT_NE(e, nullptr);
    // Skips the nine common inputs. The outputs, here the id and the key, appear as NULL among the
    // inputs, and the null language argument has become the session's ENU.
    EXPECT_EQ(std::vector<Value>(e->inputs.begin() + 9, e->inputs.end()),
              (std::vector<Value>{Value(1), Value(), Value("ENU"), Value("name"), Value(300), Value(), Value("note")}));
    // Every marker with an indicator of its own: marker k's binding is the k-th, in order.
    const std::vector<zorls::Binding> b = server.log().bindings(e->statement);
    ASSERT_EQ(b.size(), 16u);
    for (size_t k = 0; k < b.size(); ++k) EXPECT_EQ(b[k].marker, k + 1);
    // Index 13 is marker 14, the flag: read as a 16-bit variable, sent as INTEGER. Index 14 is the
    // key, the fixed 4-byte output.
    EXPECT_EQ(b[13].cType, SQL_C_SSHORT);
    EXPECT_EQ(b[13].sqlType, SQL_INTEGER);
    EXPECT_EQ(b[14].ioType, SQL_PARAM_OUTPUT);
    EXPECT_EQ(b[14].sqlType, SQL_BINARY);
    EXPECT_EQ(b[14].columnSize, 4u);
    EXPECT_TRUE(b[14].hasIndicator);

    // Delete: the name goes as NULL whatever it holds, the id is an input; the pointers no check
    // of the action tested go as NULL when null.
    server.define(defineProcedure(false));
    action = 3;
    id = 77;
    ASSERT_EQ(ZORTestDefine(conn, &session, {&action, &id, "FRA", "name", nullptr, nullptr}, &rc), 0);
    // The log is asked again, as the earlier event belongs to the add.
    e = executed();
    EXPECT_EQ(std::vector<Value>(e->inputs.begin() + 9, e->inputs.end()),
              (std::vector<Value>{Value(3), Value(77), Value("FRA"), Value(), Value(), Value(), Value()}));
    // As an input the id must come back untouched, unlike the 1234 of the add.
    EXPECT_EQ(id, 77);

    // A negative 16-bit value arrives in the INTEGER marker with its sign.
    action = 2;
    flag = -3;
    ASSERT_EQ(ZORTestDefine(conn, &session, {&action, &id, "ENU", "name", &flag, "note"}, &rc), 0);
    // A conversion that lost the sign would give 65533 here.
    EXPECT_EQ(executed()->inputs[13], Value(-3));
}

TEST_F(EngineTest, UnreadablePointerThatNoCheckTestedIsRefusedBeforeBinding) {
    server.define(defineProcedure(false));
    NoAccessPage page;
    // Delete asks for neither a name nor a flag, so both can be null and the unreadable note is
    // the only fault left to find.
    int16_t action = 3;
    int32_t id = 5;
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORTestDefine(conn, &session, {&action, &id, "ENU", nullptr, nullptr, page.as<char>()}, &rc), 7123);
    // All the probes run before the first bind. A bad pointer at marker 16 therefore leaves not
    // even the common markers bound.
    EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty()) << "nothing bound";
    EXPECT_EQ(executed(), nullptr);
    const std::string t = trace();
    EXPECT_NE(t.find(" TIME Invalid pointer to note\n"), std::string::npos) << t;
    EXPECT_NE(t.find("lRC=7123"), std::string::npos) << "marker 16 ends with the exit entry";
}

TEST_F(EngineTest, FailedBindNamesItsMarkerAndExecutesNothing) {
    struct Case {
        int marker;
        // The boundary lies between 9 and 10: a common marker ends the call without the exit
        // entry, one of the call's own with it.
        bool exitEntry;
    } cases[] = {{3, false}, {9, false}, {10, true}, {15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        resetServer();
        server.inject(Fault(Step::Bind, SQL_ERROR, "HY003", -99).at(c.marker));
        int16_t action = 1, flag = 0;
        int32_t id = 5;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORTestDefine(conn, &session, {&action, &id, "ENU", "n", &flag, "x"}, &rc), 7015);
        // For a bind the SQL return goes to the reason and the native error to the extended
        // reason. A failed prepare reports its SQL return in the extended code instead.
        EXPECT_EQ(rc.lReason, SQL_ERROR);
        EXPECT_EQ(rc.lExtRC, 0);
        EXPECT_EQ(rc.lExtReason, -99);
        // The failing marker is the last one bound, so binding stops there and doesn't try the
        // rest.
        EXPECT_EQ(server.log().of(zorls::Event::Kind::Bind).back().binding.marker, c.marker);
        EXPECT_EQ(server.log().of(zorls::Event::Kind::Execute).size(), 0u);
        EXPECT_EQ(trace().find("lRC=7015") != std::string::npos, c.exitEntry);
        EXPECT_EQ(server.liveHandles().stmt, 1) << "the call's own statement is gone, the connection's stays";
    }
}

TEST_F(EngineTest, PrepareFailureReturns7015WithoutExitEntry) {
    // Remembered to show that the call works on a statement of its own and leaves the connection's
    // in place.
    void* const hstmt = conn->hstmt;
    server.inject(Fault(Step::Prepare, SQL_ERROR, "42601", -104).on("ZORTESTDEFINE"));
    int16_t action = 1, flag = 0;
    int32_t id = 5;
    _ZORRC_STRUCT rc;
    // Filled with a pattern, so the zeros and the null pointer checked below must have been
    // written by the call.
    std::memset(&rc, 0x5A, sizeof rc);
    EXPECT_EQ(ZORTestDefine(conn, &session, {&action, &id, "ENU", "n", &flag, "x"}, &rc), 7015);
    EXPECT_EQ(rc.lRC, 7015);
    EXPECT_EQ(rc.lReason, 0);
    EXPECT_EQ(rc.lExtRC, SQL_ERROR);
    EXPECT_EQ(rc.lExtReason, -104);
    EXPECT_EQ(rc.pParam1, nullptr);
    EXPECT_EQ(conn->hstmt, hstmt);
    const std::string t = trace();
    EXPECT_NE(t.find("sql statement: <SQL Prepare>"), std::string::npos) << t;
    // The SQL error is traced but no exit entry follows, as the call returns straight from its
    // prepare step.
    EXPECT_EQ(t.find("lRC=7015"), std::string::npos) << t;
    EXPECT_EQ(server.liveHandles().stmt, 1);
}

// ---- record schemas ---------------------------------------------------------------------------

struct Rec {
    int32_t lId;
    char szName[6];
    int16_t sKind;
    double dWeight;
};

TEST_F(EngineTest, RecordSchemaFieldsInOrderTextsBoundedByTheirField) {
    // Each row gives the element id, the type, the offset in the record and the field's size. The
    // elements follow the order of these rows, record after record.
    const zor::FieldSpec schema[] = {
        {96, zor::PARM_TYPE_LONG, offsetof(Rec, lId), 4},
        {12, zor::PARM_TYPE_CHAR, offsetof(Rec, szName), sizeof(Rec::szName)},
        {13, zor::PARM_TYPE_SHORT, offsetof(Rec, sKind), 2},
        {14, zor::PARM_TYPE_DOUBLE, offsetof(Rec, dWeight), 8},
    };
    Rec recs[2] = {{1, "ab", -2, 0.5}, {-1, {}, 7, 2}};
    // Copies six of the eight letters, which fills the field without a terminator. The builder has
    // to stop at the field's size; reading on would take in the bytes of sKind.
    std::memcpy(recs[1].szName, "ABCDEFGH", sizeof recs[1].szName);  // no terminator in the field
    zor::_ZORPARMLOB_STRUCT ps{};
    ASSERT_EQ(zor::ZORParmInitForBuildTr(&ps, conn), 0);
    const zor::Appended a = zor::appendRecords(&ps, schema, recs, 2, sizeof(Rec));
    EXPECT_EQ(a.code, 0);
    // -1 means that no record failed, since 0 is already the index of the first one.
    EXPECT_EQ(a.index, -1);
    // Comes before the buffers are read, as it completes the stream. The lengths are then passed
    // explicitly, because the data may contain zero bytes.
    zor::ZORParmPrepareToSend(&ps);
    const zorls::stream::Decoded d = zorls::stream::decode(std::string(ps.pClob, ps.lClobOffset),
                                                           std::string(ps.pBlob, ps.lBlobOffset));
    EXPECT_EQ(itemtest::show(d.elements),
              (std::vector<std::string>{"96 LONG 4 1", "12 CHAR 2 \"ab\"", "13 SHORT 2 -2",
                                        "14 DOUBLE 8 5.00000000000000000000000000000000e-01", "96 LONG 4 -1",
                                        "12 CHAR 6 \"ABCDEF\"", "13 SHORT 2 7",
                                        "14 DOUBLE 8 2.00000000000000000000000000000000e+00"}));
    zor::ZORParmFree(&ps);

    // The builder's code comes back with the index of the failing record.
    const zor::FieldSpec bad[] = {{96, zor::PARM_TYPE_LONG, 0, 4}, {0, zor::PARM_TYPE_LONG, 0, 4}};
    // The structure was freed above and has to be set up again before it is used a second time.
    ASSERT_EQ(zor::ZORParmInitForBuildTr(&ps, conn), 0);
    const zor::Appended f = zor::appendRecords(&ps, bad, recs, 2, sizeof(Rec));
    EXPECT_EQ(f.code, ZOR_RC_STREAM_ELEMENT_ID_ZERO);
    // The first field of record 0 is good and its second has the id 0, so the failure belongs to
    // record 0 and the second record is never reached.
    EXPECT_EQ(f.index, 0);
    zor::ZORParmFree(&ps);
}

TEST_F(EngineTest, WholeRecordsReadableUpToTheLastByte) {
    NoAccessPage page;
    const size_t kPage = NoAccessPage::kPage;
    // The last four readable bytes, right before the unreadable page. One 4-byte record fits, and
    // a second would begin on the forbidden side.
    const int32_t* last = page.lastReadable<int32_t>();
    EXPECT_TRUE(zor::recordsWhole(last, 1, 4));
    EXPECT_FALSE(zor::recordsWhole(last, 2, 4)) << "the second record lies in the unreadable page";
    // Three bytes of this record can be read and the fourth can't, so testing only the first byte
    // would accept it.
    EXPECT_FALSE(zor::recordsWhole(page.base + kPage - 3, 1, 4)) << "a record whose last byte cannot be read";
    // The records fill the page exactly; with 4096 bytes that is 512 records of 8. Moved on by 8
    // bytes, the same number ends one record too far.
    EXPECT_TRUE(zor::recordsWhole(page.base, static_cast<int32_t>(kPage / 8), 8));
    EXPECT_FALSE(zor::recordsWhole(page.base + 8, static_cast<int32_t>(kPage / 8), 8));
    // With no records there is nothing to read, so even a null address is accepted.
    EXPECT_TRUE(zor::recordsWhole(nullptr, 0, 4));
    EXPECT_FALSE(zor::recordsWhole(nullptr, 1, 4));
}

// ---- the row reader ---------------------------------------------------------------------------

struct RowRec {
    // No column fills this field. The reader stamps it with the number given in its options, 4242
    // in these tests.
    int32_t lStruct;
    int32_t lCode;
    int32_t lWidened;  // a 16-bit column
    char szName[9];
    char szTag[4];     // NULL: "**"
    int32_t lCount;    // NULL: -1
    int32_t lMust;     // NULL refused
    int64_t llBig;
    double dValue;
    char szLong[9];    // fetched into 41 bytes
};

// Each row ties a column number to a field and says what a NULL becomes. Column 7 has no field and
// is kept for the trace, column 8 isn't bound at all. Column 3 is fetched straight at the size of
// its field, while column 11 goes through 41 bytes first and is cut to 9 afterwards.
const zor::ColumnSpec kRowColumns[] = {
    zor::col::i32(1, offsetof(RowRec, lCode)),
    zor::col::i16to32(2, offsetof(RowRec, lWidened)),
    zor::col::text(3, offsetof(RowRec, szName), sizeof(RowRec::szName)),
    zor::col::text(4, offsetof(RowRec, szTag), sizeof(RowRec::szTag), 0, zor::OnNull::Stars),
    zor::col::i32(5, offsetof(RowRec, lCount), zor::OnNull::MinusOne),
    zor::col::i32(6, offsetof(RowRec, lMust), zor::OnNull::Refused),
    zor::col::traceText(7, 11),
    zor::col::unbound(8),
    zor::col::i64(9, offsetof(RowRec, llBig)),
    zor::col::f64(10, offsetof(RowRec, dValue)),
    zor::col::text(11, offsetof(RowRec, szLong), sizeof(RowRec::szLong), 41),
};

// Reads the rows of ZORTESTROWS; `seen` collects the trace-only column of each row.
int32_t ZORTestRows(void* hc, void* hs, size_t cap, zor::ListRows& out, std::vector<std::string>& seen,
                    _ZORRC_STRUCT* pRC) {
    // Runs a listing from prepare to hand-out. Rows gather inside the reader and reach the caller
    // only after the commit, so a failure on the way leaves `out` empty.
    Call call("ZORTestRows", hc, hs, pRC);
    if (call.check()) return call.check();
    if (call.prepareCall("ZORTESTROWS", 9) != 0) return pRC->lRC;
    // The empty table still binds the nine common markers, which are all this procedure has.
    if (bindMarkers(call, {})) return call.exit();
    if (call.execute("Call rows SP") != 0) return call.exit();
    // The options are the columns, the size of a record, the stamp and the cap. A cap of 0 sets no
    // limit, as the two-row test shows.
    zor::RowReader reader(call, {kRowColumns, sizeof(RowRec), 4242, cap});
    if (reader.bind() != 0) return call.exit();
    for (;;) {
        const zor::RowReader::Fetched f = reader.next();
        if (f == zor::RowReader::Fetched::End) break;
        // Going over the cap is no SQL failure and sets no code, so the caller has to choose one
        // here. Without it the call would commit and hand out a shortened list.
        if (f == zor::RowReader::Fetched::OverCap) {
            pRC->lRC = ZOR_RC_SQL_ERROR;
            break;
        }
        if (f != zor::RowReader::Fetched::Row) break;  // lRC tells why
        // Kept as a string of its own for each row; a NULL gives an empty one.
        seen.push_back(reader.text(7));
    }
    // Every failure of the loop comes together here, so the rollback stands in one place and
    // before the exit entry.
    if (pRC->lRC != 0) {
        call.rollback();
        return call.exit();
    }
    call.commit();
    // Passes the block of rows to the caller, who releases it with free().
    reader.handOut(out);
    return call.finish();
}

class RowReaderTest : public EngineTest {
protected:
    void resetServer() override {
        EngineTest::resetServer();
        server.define(zorls::Procedure::withCommon("ZORTESTROWS", {}));
        // The rows are read when the procedure is called, not when it is defined, so a test may
        // fill them at any time before the call.
        server.onCall("ZORTESTROWS", [this](zorls::Call& c) {
            using zorls::Column;
            c.addResultSet({{Column::integer("CODE"), Column::smallint("SMALL"), Column::varchar("NAME", 40),
                             Column::chr("TAG", 3), Column::integer("COUNT"), Column::integer("MUST"),
                             Column::varchar("NOTE", 40), Column::varchar("SECRET", 40), Column::bigint("BIG"),
                             Column::dbl("VALUE"), Column::varchar("LONG", 40)},
                            rows});
        });
    }
    std::vector<zorls::Row> rows;
};

TEST_F(RowReaderTest, RowsZeroedStampedAndFilledBounded) {
    // The values sit at the edges: 2 to the 40th needs 64 bits, 32767 and -2 go through the
    // widening from 16 bits, and the second name has 12 characters for a field that holds 8. The
    // NULLs meet each of the replacements.
    rows = {
        {1, -2, "12345678", "ABC", 3, 4, "trace one", "s3cr3t", int64_t{1} << 40, 2.5, "0123456789"},
        {-1, 32767, "123456789012", Value(), Value(), 5, Value(), "s3cr3t", -7, -0.25, ""},
    };
    zor::ListRows out;
    std::vector<std::string> seen;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORTestRows(conn, &session, 0, out, seen, &rc), 0);
    ASSERT_EQ(out.count, 2);
    const auto* r = static_cast<const RowRec*>(out.rows);
    RowRec want[2];
    std::memset(want, 0, sizeof want);
    // "0123456789" is cut to its first 8 characters. In the second row the NULL tag becomes "**"
    // and the NULL count -1.
    want[0] = {4242, 1, -2, "12345678", "ABC", 3, 4, int64_t{1} << 40, 2.5, "01234567"};
    want[1] = {4242, -1, 32767, "12345678", "**", -1, 5, -7, -0.25, ""};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].lStruct, want[i].lStruct);
        EXPECT_EQ(r[i].lCode, want[i].lCode);
        EXPECT_EQ(r[i].lWidened, want[i].lWidened);
        EXPECT_STREQ(r[i].szName, want[i].szName) << "9 bytes: 8 characters and the terminator";
        EXPECT_STREQ(r[i].szTag, want[i].szTag);
        EXPECT_EQ(r[i].lCount, want[i].lCount);
        EXPECT_EQ(r[i].lMust, want[i].lMust);
        EXPECT_EQ(r[i].llBig, want[i].llBig);
        EXPECT_EQ(r[i].dValue, want[i].dValue);
        EXPECT_STREQ(r[i].szLong, want[i].szLong) << "fetched whole, cut to its field";
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"trace one", ""})) << "the trace-only column, fetched into 11 bytes";
    std::free(out.rows);

    // Column 8 is never bound; the cut name (01004) was a row.
    for (const zorls::Event& e : server.log().of(zorls::Event::Kind::BindCol)) EXPECT_NE(e.number, 8);
    // Ten of the eleven columns are bound, all but the eighth.
    EXPECT_EQ(server.log().of(zorls::Event::Kind::BindCol).size(), 10u);
    EXPECT_EQ(server.log().commits(), 1);
}

TEST_F(RowReaderTest, NullRefusedCapAndEmpty) {
    // Two rows with a cap of 2 are fine; the same two with a cap of 1 fail, and not even the first
    // row is handed out. The refused NULL ends in the same way, with 7015 and nothing for the
    // caller.
    struct Case {
        const char* what;
        std::vector<zorls::Row> rows;
        size_t cap;
        int32_t rc;
        int32_t count;
    } cases[] = {
        {"no rows", {}, 0, 0, 0},
        {"NULL where refused", {{1, 2, "a", "b", 3, Value(), "n", "s", 4, 1.0, "l"}}, 0, 7015, 0},
        {"at the cap", {{1, 2, "a", "b", 3, 4, "n", "s", 4, 1.0, "l"}, {1, 2, "a", "b", 3, 4, "n", "s", 4, 1.0, "l"}}, 2, 0, 2},
        {"over the cap", {{1, 2, "a", "b", 3, 4, "n", "s", 4, 1.0, "l"}, {1, 2, "a", "b", 3, 4, "n", "s", 4, 1.0, "l"}}, 1,
         7015, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        rows = c.rows;
        zor::ListRows out;
        std::vector<std::string> seen;
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(ZORTestRows(conn, &session, c.cap, out, seen, &rc), c.rc);
        EXPECT_EQ(out.count, c.count);
        // An empty result is a null pointer and not an empty block. free() accepts null, so the
        // line below needs no condition.
        EXPECT_EQ(out.rows == nullptr, c.count == 0);
        std::free(out.rows);
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
}

// ---- the call's own steps -----------------------------------------------------------------------

TEST_F(EngineTest, StepLabelsTimingLabelAndTheCheckedClose) {
    static const zor::StepLabels kLabels{.execute = "SQL Execute", .closeCursor = "SQL Close Cursor"};
    server.define(zorls::Procedure::withCommon("ZORTESTROWS", {}));
    server.onCall("ZORTESTROWS", [](zorls::Call& c) { c.addResultSet({{zorls::Column::integer("A")}, {{1}}}); });
    // Reads the one row to its end and closes the cursor once or twice. The second close is tried
    // only after the first has succeeded, so its error can't be mistaken for one of the first.
    auto run = [&](bool closeTwice) {
        _ZORRC_STRUCT rc{};
        Call call("ZORTestLabels", conn, &session, &rc);
        call.setLabels(kLabels);
        call.setTimingLabel("ZORTestLabels done");
        EXPECT_EQ(call.prepareCall("ZORTESTROWS", 9), 0);
        EXPECT_FALSE(bindMarkers(call, {}));
        if (call.execute(nullptr) != 0) return call.exit();
        int32_t a = 0;
        SQLLEN ind = 0;
        call.bindCol(1, SQL_C_SLONG, &a, 0, &ind);
        // The rows themselves don't matter. Fetching ends at the first result other than
        // SQL_SUCCESS, here the end of the data.
        while (call.fetchRow() == SQL_SUCCESS) {
        }
        if (call.closeCursorChecked() != 0 || (closeTwice && call.closeCursorChecked() != 0)) {
            call.rollback();
            return call.exit();
        }
        call.commit();
        return call.finish();
    };
    ZORTraceInit(conn, ZOR_TRACE_TIMING, 0, 0, nullptr);
    EXPECT_EQ(run(false), 0);
    EXPECT_NE(trace().find(" msec ZORTestLabels done\n"), std::string::npos) << trace();

    // Each search below must find the text of its own run and not a line left from the run before.
    clearLog();
    EXPECT_EQ(run(true), 7015) << "a second close finds no cursor";
    EXPECT_NE(trace().find("sql statement: <SQL Close Cursor>"), std::string::npos) << trace();
    EXPECT_NE(trace().find("sqlstate:      <24000>"), std::string::npos) << trace();

    clearLog();
    // Aimed at no procedure by name, so it meets the next execution. The trace then shows the
    // label set for the execute step.
    server.inject(Fault(Step::Execute, SQL_ERROR, "42884", -440));
    EXPECT_EQ(run(false), 7015);
    EXPECT_NE(trace().find("sql statement: <SQL Execute>"), std::string::npos) << trace();
    EXPECT_EQ(server.log().unendedCalls(), "");
}

}  // namespace
