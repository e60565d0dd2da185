// Extended-object classes: the checks of the define call by action and class id, the factory
// stream as the server reads it, and the list with its rows.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/stream.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::entry;
using admintest::Fault;
using admintest::ptr;
using admintest::Step;
using admintest::User;
using admintest::Value;
using itemtest::NoAccessPage;
using Factory = _ZORQUBFACTORY_STRUCT;
using ClassRow = _ZORQUBOBJECT;
using Strings = std::vector<std::string>;

// The name is copied with its terminator into a field of 255 bytes, so 254 characters is the
// longest this helper can take. Tests that need the field filled to its last byte start from an
// empty name and overwrite it with memset. The rest of the record is zeroed first, so whole
// records can be compared with memcmp.
Factory factory(int16_t systemType, int16_t compileOption, const char* name) {
    Factory f{};
    f.lStruct = 99;
    f.SystemType = systemType;
    f.CompileOption = compileOption;
    std::strcpy(f.CPPQUBFactory, name);
    return f;
}

// The defaults make a valid add of a new class, so a test names just the arguments it changes. An
// empty optional is passed as a null pointer, which is how the "no action" or "no count" cases
// arise. Designated initializers must follow the order of declaration, so moving a field breaks
// the calls that name it. The text and factory pointers are borrowed and must outlive the call.
struct ClassArgs {
    std::optional<int16_t> action = ACTION_ADD;
    std::optional<int32_t> id = -1;
    std::optional<int32_t> composite = 1000;
    const char* name = "Viewer";
    const char* desc = "Shows pages";
    const char* java = "com.example.Viewer";
    std::optional<int32_t> count = 0;
    const Factory* factories = nullptr;
};

// What a define call leaves behind: its return value, the return block it filled and the class id
// after the call, which for a new class is the one the server assigned.
struct Defined {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
};

// The arguments are taken by value because the call writes through the pointers it gets: the new
// class id lands in this copy, is read back below, and the caller's case table stays as it was.
// With no id at all the result shows 0.
Defined defineClass(void* conn, void* session, ClassArgs a) {
    Defined d{};
    d.ret = ZORDefineQUBObject(conn, session, ptr(a.action), ptr(a.id), ptr(a.composite), a.name, a.desc, a.java,
                               ptr(a.count), a.factories, &d.rc);
    d.id = a.id.value_or(0);
    return d;
}

// A row as text: id|composite|composite name|name|description|Java name|system type|option|factory.
std::string show(const ClassRow& r) {
    // Empty text leaves two bars side by side. Class 8 ends in "Eight|||-1|-1|**": no description,
    // no Java name, then the values the list gives for a class without a factory.
    return zor::format("%d|%d|%s|%s|%s|%s|%d|%d|%s", r.lQUBClassID, r.lCompositeAttrID, r.szCompositeAttrName,
                       r.szQUBClassName, r.szQUBClassDesc, r.szJavaQUBClassName, r.sSystemType, r.sCompileOption,
                       r.szCPPQUBFactory);
}

// Fixture for the define tests, and the base of the list tests. It reloads the three tables on
// each reset, so a test that loops over cases can reset between them and find classes 7 and 8 as
// they were.
class QubTest : public admintest::AdminTest {
protected:
    // The rows are chosen for their differences. Composite 1000 has a name in two languages, so a
    // list shows which one was used; 1001 has a name longer than the list returns. Class 7 has its
    // texts and one factory; class 8 has NULL texts and none.
    void resetServer() override {
        AdminTest::resetServer();
        server.setTable("COMPOSITES", {{1000, "ENU", "Sizes", ""},
                                       {1000, "FRA", "Tailles", ""},
                                       {1001, "ENU", std::string(40, 'L'), ""}});
        server.setTable("QUBCLASSES", {{7, 1000, "Seven", "Class seven", "com.example.Seven"},
                                       {8, 1001, "Eight", Value(), Value()}});
        // The last three values come back in a list as system type 1, option 2 and the factory
        // name.
        server.setTable("QUBFACTORIES", {{7, 1, 1, 2, "seven.factory"}});
    }
    std::string trace() const { return zortest::normalizeTrace(log()); }
    // Decodes the stream the server received in the latest define. A factory gives three elements
    // in a fixed order, 123 for the system type, 124 for the compile option and 125 for the name,
    // each shown as id, type, length and value: "125 CHAR 13" is followed by the 13 characters of
    // "first.factory".
    Strings factoriesSent() const {
        const zorls::Event* e = server.log().lastExecute("ZORDEFINEQUBOBJECT");
        // A text of its own keeps a call that never ran apart from one that sent no factories,
        // which gives an empty list.
        if (e == nullptr) return {"not executed"};
        return itemtest::show(zorls::stream::decode(e->inputs[16].bytes(), e->inputs[17].bytes()).elements);
    }
};

TEST_F(QubTest, DefineChecksByActionAndClassID) {
    // Supplies the symbol that the exit entry is expected to print beside code 7123.
    zortest::writeFile(cwd.file("ZORPERR.H"), "#define ZOR_RC_INVALID_PARAMETER 7123\n");
    // Provides memory that ends at an inaccessible page. With a count of 2 and one readable
    // record, the check has to notice that the second record cannot be read, and must do so
    // without crashing.
    NoAccessPage page;
    const std::string long255(255, 'x'), long300(300, 'x');
    Factory open = factory(1, 1, "");
    std::memset(open.CPPQUBFactory, 'f', sizeof open.CPPQUBFactory);  // 255 characters, no terminator
    // The longest name that passes, one below the refused length of 255. The temporary string
    // lives until its characters have been copied into the record.
    const Factory f254[1] = {factory(1, 2, std::string(254, 'f').c_str())};
    const Factory two[2] = {factory(1, 2, "a"), factory(3, 4, "b")};
    // One define call and its expected outcome. The table also fixes how far checking goes: an add
    // with id -1 checks the class texts, an add to an existing id skips them, an update checks
    // them when the composite is neither null nor -1, and a delete skips them along with the
    // factory names.
    struct Case {
        // Shown when a case fails. One label is also compared in the loop to pick a special call,
        // so it has to be changed in both places.
        const char* what;
        ClassArgs args;
        const char* message;  // nullptr: sent
        // Whether the refusal also logs an Exit entry with the four codes. That holds for the
        // checks of action, class id, count and factory pointer, but not for those of the
        // composite, the class texts and the factory names. It is not looked at when the call is
        // sent.
        bool exitEntry;
    } cases[] = {
        {"no action", {.action = std::nullopt}, "Invalid pointer to action", true},
        {"no class id", {.id = std::nullopt}, "Invalid pointer to QUB ClassID", true},
        {"action 4", {.action = 4}, "Invalid action", true},
        {"no count", {.count = std::nullopt}, "Invalid pointer to NumOfQUBFactory", true},
        {"count -1", {.count = -1}, "The value for NumOfQUBFactory shouldn't be less than 0", true},
        {"count 2 without factories", {.count = 2}, "Invalid pointer to QUBFactoryStruct", true},
        {"delete, count 2, one readable", {.action = 3, .id = 7, .count = 2, .factories = page.lastReadable<Factory>()},
         "Invalid pointer to QUBFactoryStruct", true},
        {"add -1 without composite", {.composite = std::nullopt}, "Invalid pointer to CompositeAttrID", false},
        {"add -1, empty name", {.name = ""}, "Invalid pointer/length to QUBClassName", false},
        {"add -1, no name", {.name = nullptr}, "Invalid pointer/length to QUBClassName", false},
        {"add -1, name of 255", {.name = long255.c_str()}, "Invalid pointer/length to QUBClassName", false},
        {"add -1, description of 255", {.desc = long255.c_str()}, "Invalid length to QUBClassDesc", false},
        {"add -1, Java name of 255", {.java = long255.c_str()}, "Invalid length to JavaQUBClassName", false},
        {"add -1, no description nor Java name", {.desc = nullptr, .java = nullptr}, nullptr, false},
        {"add -1, a factory of 254", {.count = 1, .factories = f254}, nullptr, false},
        {"add -1, a factory of 255", {.count = 1, .factories = &open}, "Invalid length to CPPQUBFactory", false},
        {"add 7: only the factories", {.id = 7, .composite = std::nullopt, .name = "", .count = 2, .factories = two},
         nullptr, false},
        {"add 7, a factory of 255", {.id = 7, .count = 1, .factories = &open}, "Invalid length to CPPQUBFactory",
         false},
        {"update, no composite: only the factories",
         {.action = 2, .id = 7, .composite = std::nullopt, .name = long300.c_str()}, nullptr, false},
        {"update, composite -1: no class check", {.action = 2, .id = 7, .composite = -1, .name = long300.c_str()},
         nullptr, false},
        {"update, composite 1000: the class checked",
         {.action = 2, .id = 7, .name = long300.c_str()}, "Invalid pointer/length to QUBClassName", false},
        {"update, composite 1000, empty name", {.action = 2, .id = 7, .name = "", .desc = long300.c_str()}, nullptr,
         false},
        {"update, unreadable composite", {.action = 2, .id = 7}, "Invalid pointer to CompositeAttrID", false},
        {"update, a factory of 255", {.action = 2, .id = 7, .count = 1, .factories = &open},
         "Invalid length to CPPQUBFactory", false},
        {"delete: nothing of the class checked",
         {.action = 3, .id = 7, .composite = std::nullopt, .name = long300.c_str(), .count = 1, .factories = &open},
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server and log per case, so that the one expected call and the absence of binds
        // refer to this case alone.
        resetServer();
        ClassArgs args = c.args;
        Defined d{};
        // ClassArgs holds a composite value or nothing, so it cannot carry an address that is not
        // null yet unreadable. This case therefore makes the call directly with a pointer into the
        // inaccessible page.
        if (std::string(c.what) == "update, unreadable composite") {
            int16_t action = 2;
            int32_t id = 7, count = 0;
            d.ret = ZORDefineQUBObject(conn, &session, &action, &id, page.as<int32_t>(), "n", nullptr, nullptr, &count,
                                       nullptr, &d.rc);
        } else {
            d = defineClass(conn, &session, args);
        }
        const std::string t = trace();
        if (c.message == nullptr) {
            EXPECT_EQ(d.ret, 0) << t;
            EXPECT_EQ(calls(), Strings{"ZORDEFINEQUBOBJECT"});
            continue;
        }
        EXPECT_EQ(d.ret, 7123);
        EXPECT_EQ(codesOf(d.rc), (Codes{7123, 0, 0, 0}));
        // The refusal must come before any parameter is bound, not merely before the execute.
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty()) << "nothing sent";
        std::string want = entry("ZORDefineQUBObject", c.message);
        if (c.exitEntry)
            want += entry("ZORDefineQUBObject", "Exit") +
                    "   lRC=7123  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_INVALID_PARAMETER>\n";
        // The whole trace is compared, so a second message or an unexpected Exit entry fails the
        // case too.
        EXPECT_EQ(t, want);
    }
}

// The steps share one server without a reset, so table sizes and the rollback count add up over
// the calls made so far.
TEST_F(QubTest, WhatEachActionSends) {
    // Add of a new class: the id back, the two factories in order, the caller's records unchanged.
    Factory f[2] = {factory(1, 2, "first.factory"), factory(-3, 0, "")};
    Factory before[2];
    // A byte copy of both records, lStruct and the unused tail of the names included, to prove
    // that building the stream does not write into the caller's array.
    std::memcpy(before, f, sizeof f);
    Defined d = defineClass(conn, &session, {.count = 2, .factories = f});
    ASSERT_EQ(d.ret, 0) << trace();
    EXPECT_EQ(d.id, 1000);
    // For an add, the id comes back twice: through the id argument and in lParam1.
    EXPECT_EQ(d.rc.lParam1, 1000);
    EXPECT_EQ(d.rc.pParam1, nullptr);
    EXPECT_EQ(std::memcmp(f, before, sizeof f), 0);
    std::vector<Value> in = inputs("ZORDEFINEQUBOBJECT");
    ASSERT_EQ(in.size(), 9u);
    // The first seven inputs are action, class id, composite, name, description, Java name and
    // factory count. The id goes out as -1, and the server replaces it. The factories travel as a
    // stream and are checked separately below.
    EXPECT_EQ(std::vector<Value>(in.begin(), in.begin() + 7),
              (std::vector<Value>{1, -1, 1000, "Viewer", "Shows pages", "com.example.Viewer", 2}));
    EXPECT_EQ(factoriesSent(), (Strings{"123 SHORT 2 1", "124 SHORT 2 2", "125 CHAR 13 \"first.factory\"",
                                        "123 SHORT 2 -3", "124 SHORT 2 0", "125 CHAR 0 \"\""}));

    // Add to class 7 with an empty name: sent as NULL, as are the NULL composite, description and
    // Java name; lParam1 is the id.
    d = defineClass(conn, &session, {.id = 7, .composite = std::nullopt, .name = "", .desc = nullptr, .java = nullptr,
                                     .count = 1, .factories = f});
    ASSERT_EQ(d.ret, 0) << trace();
    EXPECT_EQ(d.rc.lParam1, 7);
    in = inputs("ZORDEFINEQUBOBJECT");
    EXPECT_EQ(std::vector<Value>(in.begin(), in.begin() + 7), (std::vector<Value>{1, 7, Value(), Value(), Value(), Value(), 1}));
    // One row from the reset, two from the first add and one from this add make four.
    EXPECT_EQ(server.table("QUBFACTORIES").size(), 4u);

    // Update without a composite: sent NULL, lParam1 stays 0; an empty description goes empty.
    d = defineClass(conn, &session, {.action = 2, .id = 7, .composite = std::nullopt, .name = "Siebe", .desc = ""});
    ASSERT_EQ(d.ret, 0) << trace();
    EXPECT_EQ(d.rc.lParam1, 0);
    in = inputs("ZORDEFINEQUBOBJECT");
    EXPECT_EQ(std::vector<Value>(in.begin(), in.begin() + 7),
              (std::vector<Value>{2, 7, Value(), "Siebe", "", "com.example.Viewer", 0}));
    EXPECT_EQ(factoriesSent(), Strings{});

    // Delete with two factories: both sent, a full-width name as its 255 bytes.
    Factory open[2] = {factory(5, 6, "x"), factory(7, 8, "")};
    // The name has no terminator, so its length must be bounded by the field: exactly 255 bytes
    // may go out. A delete lets it through, where an add or update would refuse it.
    std::memset(open[1].CPPQUBFactory, 'f', sizeof open[1].CPPQUBFactory);
    d = defineClass(conn, &session, {.action = 3, .id = 7, .composite = std::nullopt, .name = nullptr,
                                     .desc = nullptr, .java = nullptr, .count = 2, .factories = open});
    ASSERT_EQ(d.ret, 0) << trace();
    EXPECT_EQ(factoriesSent(), (Strings{"123 SHORT 2 5", "124 SHORT 2 6", "125 CHAR 1 \"x\"", "123 SHORT 2 7",
                                        "124 SHORT 2 8", "125 CHAR 255 \"" + std::string(255, 'f') + "\""}));
    // The two classes of the reset plus the added one make three, and deleting class 7 leaves two.
    EXPECT_EQ(server.table("QUBCLASSES").size(), 2u);
    EXPECT_EQ(server.streamErrors(), Strings{});

    // The server's refusal rolls back and hands nothing back.
    d = defineClass(conn, &session, {.composite = 4711});
    EXPECT_EQ(d.ret, zorls::kUnknownDefinition);
    EXPECT_EQ(d.rc.lParam1, 0);
    // The earlier calls all succeeded, so this is the one rollback of the whole test.
    EXPECT_EQ(server.log().rollbacks(), 1);
}

TEST_F(QubTest, DefineTrace) {
    ZORTraceInit(conn, ZOR_TRACE_FLOW | ZOR_TRACE_DATA, 0, 0, nullptr);
    // Drops whatever was logged so far, so the comparison below starts with the define call's own
    // Entry line.
    clearLog();
    const Factory f[1] = {factory(1, 2, "first.factory")};
    // The null Java name is allowed, and the trace has to cope with it: it is the sixth value of
    // the Input entry, hence "value 6" in the expected text, and the call still succeeds.
    const Defined d = defineClass(conn, &session, {.java = nullptr, .count = 1, .factories = f});
    ASSERT_EQ(d.ret, 0);
    const char* fn = "ZORDefineQUBObject";
    // Compared character for character, spelling and spacing included. The class id reads -1 under
    // Input and 1000 under Output because the server has filled it in by then.
    EXPECT_EQ(trace(), entry(fn, "Entry") + entry(fn, "Input") +
                           "   Action           1\n"
                           "   QUBClassID       -1\n"
                           "   CompositeAttrID  1000\n"
                           "   QUBClass Name    <Viewer>\n"
                           "   QUBClass Desc    <Shows pages>\n"
                           "   JavaQUBClassName ZORTrace value 6 has invalid pointer\n\n"
                           "   NumOfQUBFactory  1\n" +
                           entry(fn, "Begom ZORParmBuild()") + entry(fn, "Input") +
                           "   SystemType       1\n"
                           "   CompileOption    2\n"
                           "   CPPQUBFactory    <first.factory>\n" +
                           entry(fn, "Call ZORdefine_QUBObject SP") + entry(fn, "Output") +
                           "   psAction       1\n"
                           "   plQUBClassID;  1000\n" +
                           entry("freeMemory()", "Entry") + entry("freeMemory()", "Exit") + entry(fn, "Exit rc=0"));
}

TEST_F(QubTest, AFactoryStreamThatCannotBeBuiltSendsNothing) {
    // With flow tracing on, a completed define logs its Exit, so the absence of that entry below
    // shows that the call returned early.
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    const Factory f[1] = {factory(1, 2, "first.factory")};
    const char* fn = "ZORDefineQUBObject";
    // Two ways for the stream to fail, told apart by the trace: the first pair ends the call
    // without the ZORDataBuild entry, the second with it. Both return the same code and never
    // reach the server.
    struct Case {
        uint32_t bufferSize;
        int allocations;
        bool buildMessage;
    } cases[] = {{0, 0, false}, {16, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allocations);
        resetServer();
        zor::streamAllocationSeam(c.bufferSize, c.allocations);
        const Defined d = defineClass(conn, &session, {.count = 1, .factories = f});
        // The seam is a setting outside the call and stays in force until it is put back, so it is
        // restored straight away, before later streams are built.
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(d.ret, ZOR_RC_NO_MEMORY);
        EXPECT_TRUE(calls().empty());
        const std::string t = trace();
        EXPECT_EQ(t.find(entry(fn, "ZORDataBuild Error.")) != std::string::npos, c.buildMessage) << t;
        EXPECT_EQ(t.find(entry(fn, "Exit")), std::string::npos) << "at once: " << t;
    }
}

// ---- the list ---------------------------------------------------------------------------------

struct Listed {
    int32_t ret;
    _ZORRC_STRUCT rc;
    int32_t id;
    // Has to be called before the rows are released, since it reads them in place. lParam1 is the
    // number of rows; after a failure it is 0, so the null pointer is not touched. Each row must
    // also carry its structure id.
    Strings rows() const {
        Strings out;
        const auto* r = static_cast<const ClassRow*>(rc.pParam1);
        for (int32_t i = 0; i < rc.lParam1; ++i) {
            EXPECT_EQ(r[i].lStruct, ZOR_STRUCTID_OBJECT_CLASS);
            out.push_back(show(r[i]));
        }
        return out;
    }
};

// Lists run as a user with a session of its own, because the returned rows are registered there
// and released through it.
class QubListTest : public QubTest {
protected:
    User user;
    void SetUp() override {
        QubTest::SetUp();
        user = User::open("admin", 1);  // caching on
        // Opening the user talks to the server too. Resetting afterwards lets the tests count
        // calls and commits from zero.
        resetServer();
    }
    void TearDown() override {
        // The reverse of SetUp: the user is closed while the base fixture is still up.
        user.close();
        QubTest::TearDown();
    }
    // The id is passed by address from the result itself, because the call rewrites a negative id.
    // The language may be null or empty; a text of two characters is refused.
    Listed list(int32_t id, const char* language = "ENU") {
        Listed l{};
        l.id = id;
        l.ret = ZORListQUBObject(user.conn, user.session, &l.id, language, &l.rc);
        return l;
    }
    int listCalls() const {
        int n = 0;
        for (const std::string& c : calls()) n += c == "ZORLISTQUBOBJECT";
        return n;
    }
};

TEST_F(QubListTest, RowsPerClassAndFactory) {
    // -5 asks for every class and leaves -1; class 8 has no factory; its composite's 40-character
    // name is cut to 32.
    Listed l = list(-5);
    ASSERT_EQ(l.ret, 0) << trace();
    EXPECT_EQ(l.id, -1);
    // The server sees the rewritten id, not the -5 that the caller passed.
    EXPECT_EQ(inputs("ZORLISTQUBOBJECT"), (std::vector<Value>{-1, "ENU"}));
    EXPECT_EQ(l.rows(), (Strings{"7|1000|Sizes|Seven|Class seven|com.example.Seven|1|2|seven.factory",
                                 "8|1001|" + std::string(32, 'L') + "|Eight|||-1|-1|**"}));
    EXPECT_EQ(admintest::release(user, l.rc.pParam1), 0) << "registered with the session";

    // The same again: every request reaches the server, the per-database cache holds nothing.
    l = list(7, "FRA");
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(l.rows(), Strings{"7|1000|Tailles|Seven|Class seven|com.example.Seven|1|2|seven.factory"});
    EXPECT_EQ(admintest::release(user, l.rc.pParam1), 0);
    l = list(7, "FRA");
    // The list of all classes and the two identical requests for class 7 make three.
    EXPECT_EQ(listCalls(), 3);
    EXPECT_EQ(admintest::release(user, l.rc.pParam1), 0);
    // Releasing the same address again must be answered with 1, which shows that the first release
    // took it off the session's list.
    EXPECT_EQ(admintest::release(user, l.rc.pParam1), 1) << "freed once";

    // No class 9: 7123 after the commit, with its message and the exit entry.
    clearLog();
    l = list(9, nullptr);
    EXPECT_EQ(l.ret, 7123);
    EXPECT_EQ(codesOf(l.rc), (Codes{7123, 0, 0, 0}));
    EXPECT_EQ(l.rc.lParam1, 0);
    EXPECT_EQ(l.rc.pParam1, nullptr);
    // The four list calls of this test, the one without a result included: finding no class still
    // ends in a commit, not a rollback.
    EXPECT_EQ(server.log().commits(), 4);
    const std::string t = trace();
    // The first line alone is compared exactly, so the message has to come before anything else;
    // the Exit entry may follow anywhere after it.
    EXPECT_EQ(t.substr(0, t.find('\n') + 1), entry("ZORListQUBObject", "Invalid QUBClassID"));
    EXPECT_NE(t.find(entry("ZORListQUBObject", "Exit")), std::string::npos) << t;
}

TEST_F(QubListTest, DefineThenListManyFactories) {
    std::vector<Factory> f;
    // Type, option and name all derive from the index, so a lost, repeated or swapped row shows
    // up. The last one is 20, -20 and "f20".
    for (int i = 0; i < 21; ++i) f.push_back(factory(static_cast<int16_t>(i), static_cast<int16_t>(-i), ("f" + std::to_string(i)).c_str()));
    int16_t action = ACTION_ADD;
    int32_t id = -1, composite = 1000, count = 21;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORDefineQUBObject(user.conn, user.session, &action, &id, &composite, "Many", "", "", &count, f.data(), &rc), 0);
    // The define has replaced the -1 in id with the new class's id, and that is what is listed.
    const Listed l = list(id);
    ASSERT_EQ(l.ret, 0);
    Strings want;
    // The first 1000 is the class id the server assigned, the second the composite; they are equal
    // by coincidence. The rows must come back in the order in which the factories were defined.
    for (int i = 0; i < 21; ++i) want.push_back(zor::format("1000|1000|Sizes|Many|||%d|%d|f%d", i, -i, i));
    EXPECT_EQ(l.rc.lParam1, 21);
    EXPECT_EQ(l.rows(), want);
    EXPECT_EQ(admintest::release(user, l.rc.pParam1), 0);
}

TEST_F(QubListTest, ChecksAndFailures) {
    // A language of two characters: refused at once, the caller's -7 already -1.
    Listed l = list(-7, "EN");
    EXPECT_EQ(l.ret, 7123);
    EXPECT_EQ(l.id, -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(trace(), entry("ZORListQUBObject", "Invalid length to language code"));
    clearLog();
    _ZORRC_STRUCT rc{};
    EXPECT_EQ(ZORListQUBObject(user.conn, user.session, nullptr, "ENU", &rc), 7123);
    EXPECT_EQ(trace(), entry("ZORListQUBObject", "Invalid pointer to QUBClassID"));

    // A fetch that fails: rolled back, nothing handed back or registered, no exit entry.
    struct Case {
        const char* what;
        Fault fault;
        Codes block;
        int commits, rollbacks;
        bool exitEntry;
    } cases[] = {
        {"fetch of row 2", Fault(Step::Fetch, SQL_ERROR, "HY000", -30081).at(2), {7015, 0, -1, -30081}, 0, 1, false},
        {"execute", Fault(Step::Execute, SQL_ERROR, "42884", -440), {7015, 0, -1, -440}, 0, 1, true},
        {"commit", Fault(Step::Commit, SQL_ERROR, "40001", -911), {7015, 0, -1, -911}, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetServer();
        server.inject(c.fault);
        // Taken after the reset and before the call. If the first free slot is the same
        // afterwards, the failed list has registered no memory with the session.
        const int32_t registered = user.session->ZORCacheControl.pZORCache[0].lFirstAvailable;
        // All classes are asked for because that gives two rows, one for class 7 and one for class
        // 8. The fault on the second fetch needs that second row.
        l = list(-1);
        EXPECT_EQ(l.ret, c.block.rc);
        EXPECT_EQ(codesOf(l.rc), c.block);
        EXPECT_EQ(l.rc.pParam1, nullptr);
        EXPECT_EQ(l.rc.lParam1, 0);
        // Shows that the injected fault was really reached, so the case cannot pass on some other
        // error.
        EXPECT_EQ(server.pendingFaults(), 0);
        EXPECT_EQ(server.log().commits(), c.commits);
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
        EXPECT_EQ(user.session->ZORCacheControl.pZORCache[0].lFirstAvailable, registered);
        EXPECT_EQ(trace().find(" TIME Exit\n") != std::string::npos, c.exitEntry) << trace();
    }
}

TEST_F(QubListTest, ListTrace) {
    // Data tracing without flow tracing: the input and the rows appear, but no Entry or Exit
    // lines.
    ZORTraceInit(user.conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    clearLog();
    // An empty language is accepted and appears as a blank value in the trace.
    const Listed l = list(7, "");
    ASSERT_EQ(l.ret, 0);
    const char* fn = "ZORListQUBObject";
    // An exact comparison again, down to the missing space between "Seven" and the next label. The
    // Java name is returned in the row but is not part of this entry.
    EXPECT_EQ(trace(), entry(fn, "Input") +
                           "   QUBClassID     7\n"
                           "   LangaugeCode     \n" +
                           entry(fn, " List QUBObject") +
                           "   QUBClassID 7  CompositeAttrID 1000  CompositeAttrName Sizes QUBClassName SevenQUBClassDesc "
                           "Class seven SystemType 1 CompileOption 2 CPPQUBFactory seven.factory\n");
    EXPECT_EQ(admintest::release(user, l.rc.pParam1), 0);
}

}  // namespace
