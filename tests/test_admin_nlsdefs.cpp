// Defining languages, keywords and MIME types: each call's checks with their messages, trace bits
// and ends, what goes to each marker by action (NULLs included), what comes back and when, the
// definitions listed back, and a definition cached for every connection to a database until the
// cache is flushed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

using namespace listtest;

using Languages = Listed<_ZORLANGUAGE_STRUCT>;
using Keywords = Listed<_ZORKEYWORD_STRUCT>;
using MimeTypes = Listed<_ZORMIMETYPESTRUCT>;

constexpr const char* kLanguageFn = "ZORDefineNLSLanguage";
constexpr const char* kKeywordFn = "ZORDefineNLSKeywrd";
constexpr const char* kMimeFn = "ZORDefineMimeType";

// Builds the exit entry of a refusal made before the server is involved, hence the three zero
// codes. The name follows the code: 7987 is an invalid action code, while the default 7123 is an
// invalid parameter.
std::string exitOf(const char* function, int32_t rc = 7123) {
    return exitEntry(function, rc, 0, 0, 0, rc == 7987 ? "ZOR_RC_INVALID_ACTION_CODE" : "ZOR_RC_INVALID_PARAMETER");
}

class ConfigDefineTest : public ListTest {
protected:
    // Later expectations rest on these rows: the keyword (5, 10) is the one that may not be
    // deleted, and the MIME type 1000 makes the next added one 1001.
    void seed() override {
        server.setTable("LANGUAGES", {{"ENU", "English"}, {"FRA", "French"}});
        server.setTable("NLSKEYWORDS", {{15, 1, "ENU", "HTTP", "HTTP resource manager"},
                                        {5, 10, "ENU", "System", "A keyword of the system's"}});
        server.setTable("MIMETYPES", {{1000, 0, "text/plain", "edit", "-r", ".txt", "ENU", "Text", "Plain text"}});
    }

    SQLSMALLINT boundAs(const std::string& procedure, int marker) const {
        // The namespace is spelled out because this member hides the free function of the same
        // name, and an unqualified call would not find it.
        return zortest::boundAs(server, procedure, marker);
    }

    // An empty optional becomes a null action pointer. The local copy gives the call an address to
    // read and lives until it returns.
    int32_t language(std::optional<int16_t> action, const char* code, const char* name, _ZORRC_STRUCT& rc) const {
        int16_t a = action.value_or(0);
        return ZORDefineNLSLanguage(admin.conn, admin.session, action ? &a : nullptr, code, name, &rc);
    }
    // Class and code stay pointers, since the call may write generated numbers through them and a
    // test may pass null for either.
    int32_t keyword(std::optional<int16_t> action, short* cls, int32_t* code, const char* language, const char* name,
                    const char* desc, _ZORRC_STRUCT& rc) const {
        int16_t a = action.value_or(0);
        return ZORDefineNLSKeywrd(admin.conn, admin.session, action ? &a : nullptr, cls, code, language, name, desc,
                                  &rc);
    }
    // A MIME type's texts; any may be NULL.
    struct Mime {
        // The defaults make a call that is accepted, so a case changes just the texts it is about.
        const char *type = "image/png", *applName = "viewer", *applFlags = "-v", *suffixes = ".png",
                   *language = "ENU", *name = "PNG", *desc = "Portable network graphics";
    };
    // The id and the flag are handed through as pointers for the same reason as a keyword's class
    // and code: the call may write to both, and null is a case to test.
    int32_t mime(std::optional<int16_t> action, int32_t* id, int32_t* flag, const Mime& m, _ZORRC_STRUCT& rc) const {
        int16_t a = action.value_or(0);
        return ZORDefineMimeType(admin.conn, admin.session, action ? &a : nullptr, id, flag, m.type, m.applName,
                                 m.applFlags, m.suffixes, m.language, m.name, m.desc, &rc);
    }
};

// ---- every call's checks ------------------------------------------------------------------------

TEST_F(ConfigDefineTest, ActionFourIsRefusedByEachCallInItsWay) {
    // The three calls differ. Languages report the bad action when flow tracing is on and stay
    // silent at level 0; keywords and MIME types report it even at level 0. Only the MIME type
    // call answers 7987 instead of 7123 and adds an exit entry.
    struct Case {
        const char* what;
        unsigned level;
        std::function<int32_t(_ZORRC_STRUCT&)> run;
        int32_t rc;
        std::string trace;
    };
    // The remaining arguments are acceptable ones, so that the action is the one thing left to
    // refuse.
    short cls = 1000;
    int32_t code = 1000, id = 1000, flag = 0;
    const Case cases[] = {
        {"language, level 0", 0, [&](_ZORRC_STRUCT& rc) { return language(4, "ENU", "English", rc); }, 7123, ""},
        {"language, flow", ZOR_TRACE_FLOW, [&](_ZORRC_STRUCT& rc) { return language(4, "ENU", "English", rc); }, 7123,
         entry(kLanguageFn, "Entry") + entry(kLanguageFn, "Invalid action")},
        {"keyword, level 0", 0, [&](_ZORRC_STRUCT& rc) { return keyword(4, &cls, &code, "ENU", "N", "D", rc); }, 7123,
         entry(kKeywordFn, "Invalid action")},
        {"MIME type, level 0", 0, [&](_ZORRC_STRUCT& rc) { return mime(4, &id, &flag, Mime{}, rc); }, 7987,
         entry(kMimeFn, "Invalid action") + exitOf(kMimeFn, 7987)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        level(c.level);
        _ZORRC_STRUCT rc{};
        EXPECT_EQ(c.run(rc), c.rc);
        EXPECT_EQ(rc.lRC, c.rc);
        // The whole trace is compared, so an additional entry fails the test just as a missing one
        // does.
        EXPECT_EQ(trace(), c.trace);
        EXPECT_TRUE(server.log().calls().empty());
    }
}

// ---- languages ----------------------------------------------------------------------------------

TEST_F(ConfigDefineTest, LanguageChecksAndMarkers) {
    // The limit is 32 characters: name32 is the longest name accepted and name33 is one too many.
    const std::string name33(33, 'n'), name32(32, 'n');
    struct Case {
        const char* what;
        std::optional<int16_t> action;
        unsigned level;
        // The delete case gives address 8 as its name, which would crash the test if it were read.
        const char *code, *name;
        // An empty text means refused without a message, as for a missing action at level 0.
        const char* message;      // nullptr: accepted
        // Value() stands for a marker sent as NULL, as the name is on a delete.
        std::vector<Value> sent;  // markers 10 to 12 when accepted
    } cases[] = {
        {"no action, level 0", std::nullopt, 0, "DEU", "Deutsch", "", {}},
        {"no action, flow", std::nullopt, ZOR_TRACE_FLOW, "DEU", "Deutsch", "Invalid pointer to action", {}},
        {"a two-letter code", 1, 0, "DE", "Deutsch", "Invalid length to language code", {}},
        {"an empty name on add", 1, 0, "DEU", "", "Invalid pointer/length to Language Name", {}},
        {"a 33-character name on update", 2, 0, "FRA", name33.c_str(), "Invalid pointer/length to Language Name", {}},
        {"no name on add", 1, 0, "DEU", nullptr, "Invalid pointer/length to Language Name", {}},
        {"add", 1, 0, "DEU", "Deutsch", nullptr, {1, "DEU", "Deutsch"}},
        {"a 32-character name", 2, 0, "FRA", name32.c_str(), nullptr, {2, "FRA", Value(name32)}},
        {"delete sends no name and never reads it", 3, 0, "FRA", reinterpret_cast<const char*>(8), nullptr,
         {3, "FRA", Value()}},
        {"no code: the session's", 2, 0, nullptr, "Anglais", nullptr, {2, "ENU", "Anglais"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        level(c.level);
        _ZORRC_STRUCT rc{};
        const int32_t ret = language(c.action, c.code, c.name, rc);
        if (c.message != nullptr) {
            EXPECT_EQ(ret, 7123);
            const std::string flowEntry = c.level & ZOR_TRACE_FLOW ? entry(kLanguageFn, "Entry") : "";
            // A refused call ends without an exit entry. A missing action under flow tracing gives
            // Entry and then the message, while "DE" at level 0 gives the message alone.
            EXPECT_EQ(trace(), *c.message ? flowEntry + entry(kLanguageFn, c.message) : flowEntry) << "at once";
            EXPECT_TRUE(server.log().calls().empty());
        } else {
            EXPECT_EQ(ret, 0) << trace();
            EXPECT_EQ(sent("ZORDEFINENLSLANG"), c.sent);
        }
    }
}

// Starts from ENU and FRA, adds DEU, renames FRA and deletes ENU, which leaves FRA and DEU in that
// order. The code is given as "deu" and comes back as "DEU".
TEST_F(ConfigDefineTest, LanguagesDefinedListBack) {
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(language(ACTION_ADD, "deu", "Deutsch", rc), 0) << trace();
    ASSERT_EQ(language(ACTION_UPDATE, "FRA", "Francais", rc), 0);
    ASSERT_EQ(language(ACTION_DELETE, "ENU", nullptr, rc), 0);
    Languages l;
    l.ret = ZORListNLSLanguage(admin.conn, admin.session, &l.rc);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(texts(l, &_ZORLANGUAGE_STRUCT::szLanguageCode), (std::vector<std::string>{"FRA", "DEU"}));
    EXPECT_EQ(texts(l, &_ZORLANGUAGE_STRUCT::szLanguageName), (std::vector<std::string>{"Francais", "Deutsch"}));
    // The texts were copied out above; the rows belong to the caller and are given back once
    // nothing reads them any more.
    release(l.rows());

    // The server's refusal, and a failed bind: rolled back or never executed, with the exit entry.
    EXPECT_EQ(language(ACTION_ADD, "DEU", "Again", rc), 7066);  // the server's "supported already"
    // The refused call did execute, so its transaction must have been ended; an empty text means
    // that no call was left open.
    EXPECT_EQ(server.log().unendedCalls(), "");
    // Marker 12 is the language's name, the last one bound, so the call fails after the markers
    // before it have succeeded.
    server.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -99).at(12));
    // Drops the entries of earlier calls, so the exit entry searched for below must come from this
    // one.
    clearLog();
    EXPECT_EQ(language(ACTION_ADD, "ITA", "Italiano", rc), 7015);
    EXPECT_NE(trace().find(exitEntry(kLanguageFn, 7015, -1, 0, -99, "ZOR_RC_SQL_ERROR")), std::string::npos)
        << trace();
    // Still FRA and DEU: neither the refused add nor the one with the failed bind left a row.
    EXPECT_EQ(server.table("LANGUAGES").size(), 2u);
}

// ---- keywords -----------------------------------------------------------------------------------

TEST_F(ConfigDefineTest, KeywordChecksAllEndAtOnce) {
    // Each text is one that the call refuses: 33 characters for a name, 255 for a description.
    const std::string name33(33, 'n'), desc255(255, 'd');
    // A delete is refused when class and code are both below 1000: (5, 10) and (999, 999) fail,
    // while (1000, 10) and (5, 1000) pass because one of the two reaches 1000.
    struct Case {
        const char* what;
        std::optional<int16_t> action;
        // An empty optional for the class or the code is passed as a null pointer, which is a
        // different case from a pointer to 0.
        std::optional<short> cls;
        std::optional<int32_t> code;
        const char *language, *name, *desc;
        const char* message;      // nullptr: accepted
        // In order: action, class, language, name and description. The accepted cases are deletes,
        // so name and description go out as NULL even when given, and an empty language is sent as
        // the session's ENU.
        std::vector<Value> sent;  // markers 10, 11, 13, 14, 15 when accepted
    } cases[] = {
        {"no action", std::nullopt, 1000, 1000, "ENU", "N", "D", "Invalid pointer to action", {}},
        {"no class", 1, std::nullopt, 0, "ENU", "N", "D", "Invalid pointer to KeywordClass", {}},
        {"no code", 1, 0, std::nullopt, "ENU", "N", "D", "Invalid pointer to KeywordCode", {}},
        {"a four-letter language", 1, 0, 0, "ENUS", "N", "D", "Invalid length to language code", {}},
        {"a 33-character name", 2, 1000, 1000, "ENU", name33.c_str(), "D", "Invalid pointer/length to Keyword Name",
         {}},
        {"an empty description", 1, 0, 0, "ENU", "N", "", "Invalid pointer/length to Keyword Desc", {}},
        {"a 255-character description", 2, 1000, 1000, "ENU", "N", desc255.c_str(),
         "Invalid pointer/length to Keyword Desc", {}},
        {"deleting the system's (5, 10)", 3, 5, 10, "ENU", nullptr, nullptr, "No Delete for sys-defined keyword", {}},
        {"deleting (999, 999)", 3, 999, 999, "ENU", nullptr, nullptr, "No Delete for sys-defined keyword", {}},
        {"deleting (1000, 10)", 3, 1000, 10, "ENU", nullptr, nullptr, nullptr, {3, 1000, "ENU", Value(), Value()}},
        {"deleting (5, 1000) with texts", 3, 5, 1000, "", "N", "D", nullptr, {3, 5, "ENU", Value(), Value()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        short cls = c.cls.value_or(0);
        int32_t code = c.code.value_or(0);
        // The empty handler stands in for the server's procedure, so an accepted delete succeeds
        // although no such keyword is among the seeded rows.
        server.onCall("ZORDEFINENLSKEYWRD", [](zorls::Call&) {});
        _ZORRC_STRUCT rc{};
        const int32_t ret = keyword(c.action, c.cls ? &cls : nullptr, c.code ? &code : nullptr, c.language, c.name,
                                    c.desc, rc);
        if (c.message != nullptr) {
            EXPECT_EQ(ret, 7123);
            EXPECT_EQ(trace(), entry(kKeywordFn, c.message));
            EXPECT_TRUE(server.log().calls().empty());
            continue;
        }
        EXPECT_EQ(ret, 0) << trace();
        const std::vector<Value> markers = sent("ZORDEFINENLSKEYWRD");
        ASSERT_EQ(markers.size(), 6u);
        // Index i holds marker 10 + i, so leaving out index 2 leaves out marker 12, the code,
        // which is compared by itself below.
        EXPECT_EQ((std::vector<Value>{markers[0], markers[1], markers[3], markers[4], markers[5]}), c.sent);
        EXPECT_EQ(markers[2], Value(c.code.value_or(0))) << "the code, an input";
        // A delete has to tell the server which code it means. On an add the same marker is bound
        // as an output, as the next test checks.
        EXPECT_EQ(boundAs("ZORDEFINENLSKEYWRD", 12), SQL_PARAM_INPUT);
    }
}

TEST_F(ConfigDefineTest, AnAddedKeywordComesBackAsItsCodeOrItsClass) {
    // Class 0 asks the server for a new class, and any other class asks for a new code within it.
    // In the first case the class is sent as NULL and read back through an input/output marker; in
    // the second it is a plain input of 5.
    struct Case {
        const char* what;
        short cls;
        std::map<int, Value> outputs;  // of markers 11 and 12
        SQLSMALLINT classBinding;
        Value classSent;
        short classAfter;
        // lParam1 repeats the number that was generated: the class 12 in the first case, the code
        // 1001 in the second.
        int32_t codeAfter, lParam1;
        const char* output;
    } cases[] = {
        {"a new class", 0, {{11, 12}, {12, 0}}, SQL_PARAM_INPUT_OUTPUT, Value(), 12, 0, 12,
         "KeywordClass 12 generated\n"},
        {"a code in a class", 5, {{12, 1001}}, SQL_PARAM_INPUT, 5, 5, 1001, 1001,
         "KeywordCode 1001 generated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The data bit brings the Output entry that is looked for further down.
        level(ZOR_TRACE_DATA);
        zorls::Reply reply;
        reply.outputs = c.outputs;
        // The canned reply fixes the generated numbers, so the expectations do not depend on which
        // keywords are in the table.
        server.onCall("ZORDEFINENLSKEYWRD", zorls::reply(reply));
        short cls = c.cls;
        // 77 is neither sent nor expected back. It must turn into 0 or 1001 after a good add and
        // must still be 77 after the failed commit.
        int32_t code = 77;
        _ZORRC_STRUCT rc{};
        ASSERT_EQ(keyword(ACTION_ADD, &cls, &code, "ENU", "Name", "Description", rc), 0) << trace();
        EXPECT_EQ(boundAs("ZORDEFINENLSKEYWRD", 11), c.classBinding);
        EXPECT_EQ(boundAs("ZORDEFINENLSKEYWRD", 12), SQL_PARAM_OUTPUT);
        // Element 1 is marker 11, the class.
        EXPECT_EQ(sent("ZORDEFINENLSKEYWRD").at(1), c.classSent);
        EXPECT_EQ(cls, c.classAfter);
        EXPECT_EQ(code, c.codeAfter);
        EXPECT_EQ(rc.lParam1, c.lParam1);
        EXPECT_NE(trace().find(entry(kKeywordFn, "Output") + "   " + c.output + "\n"), std::string::npos) << trace();

        // The same add whose commit fails hands nothing back.
        cls = c.cls;
        code = 77;
        rc = {};
        // The reply is still installed, so the server hands out the same numbers again; the failed
        // commit alone keeps them from the caller.
        server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
        EXPECT_EQ(keyword(ACTION_ADD, &cls, &code, "ENU", "Name", "Description", rc), 7015);
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(code, 77);
        EXPECT_EQ(rc.lParam1, 0);
    }
}

// Runs against the server's own procedure instead of a canned reply. The class generated by the
// first add stays in cls and is used by every call after it.
TEST_F(ConfigDefineTest, KeywordsDefinedListBack) {
    _ZORRC_STRUCT rc{};
    short cls = 0;
    int32_t code = 0;
    ASSERT_EQ(keyword(ACTION_ADD, &cls, &code, "ENU", "Colours", "The colour keywords", rc), 0) << trace();
    EXPECT_EQ(cls, 1000) << "a class of the user's";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rc.lParam1, 1000);
    // Cleared so that the 1000 expected next must have been written by the add.
    code = 0;
    ASSERT_EQ(keyword(ACTION_ADD, &cls, &code, "ENU", "Red", "The colour red", rc), 0);
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(rc.lParam1, 1000);
    // Updating in FRA a keyword that was added in ENU gives it a French name, which the French
    // list below shows.
    ASSERT_EQ(keyword(ACTION_UPDATE, &cls, &code, "FRA", "Rouge", "La couleur rouge", rc), 0);

    Keywords l;
    short wanted = 1000;
    // A code of -1 selects every code of the class. One row is still right, because the class
    // itself was named in ENU alone.
    int32_t any = -1;
    l.ret = ZORListNLSKeywrd(admin.conn, admin.session, &wanted, &any, "FRA", &l.rc);
    ASSERT_EQ(l.ret, 0) << trace();
    ASSERT_EQ(l.count(), 1);
    EXPECT_EQ(l[0].lKeywordCode, 1000);
    EXPECT_STREQ(l[0].szKeywordName, "Rouge");
    release(l.rows());

    ASSERT_EQ(keyword(ACTION_DELETE, &cls, &code, "ENU", nullptr, nullptr, rc), 0);
    // Columns 0 and 1 are the class and the code. The delete named ENU, yet the French row has to
    // be gone too, so the language is left out of the comparison.
    for (const Row& r : server.table("NLSKEYWORDS")) EXPECT_FALSE(r[0] == Value(1000) && r[1] == Value(1000));
}

// ---- MIME types ---------------------------------------------------------------------------------

TEST_F(ConfigDefineTest, MimeTypeChecksWithTheirEnds) {
    // Its address cannot be read. An add has to treat such an optional text as NULL, and a delete
    // must leave the texts untouched.
    NoAccessPage page;
    // Suffixes may have 512 characters, so suffixes512 is accepted and suffixes513 is refused. The
    // other two texts are too long for the type and the name.
    const std::string suffixes513(513, 's'), suffixes512(512, 's'), type255(255, 't'), name33(33, 'n');
    struct Case {
        const char* what;
        std::optional<int16_t> action;
        // False passes a null pointer in place of the id or the flag, whose values in the next
        // line then play no part.
        bool idPtr, flagPtr;
        int32_t id, flag;
        // Applied to a fresh Mime with acceptable texts, so a refusal can be put down to this one
        // change.
        std::function<void(Mime&)> change;
        std::vector<const char*> messages;  // none: accepted
        // Whether the refusal also writes an exit entry. Those over the action, the id and the
        // flag do; those over a text or the language code stop after their message.
        bool exit;
        // In order: type, application name, flags, suffixes, language, name and description.
        std::vector<Value> sent = {};       // markers 13 to 19 when accepted
    } cases[] = {
        {"no action", std::nullopt, true, true, 0, 0, [](Mime&) {}, {"Invalid pointer to Action"}, true},
        {"513 suffix characters", 1, true, true, 0, 0, [&](Mime& m) { m.suffixes = suffixes513.c_str(); },
         {"Invalid pointer/length to Mime Type"}, false},
        {"a 255-character type", 2, true, true, 5, 0, [&](Mime& m) { m.type = type255.c_str(); },
         {"Invalid pointer/length to MimeType"}, false},
        {"no name", 1, true, true, 0, 0, [](Mime& m) { m.name = nullptr; }, {"Invalid pointer/length to MimeType Name"},
         false},
        {"a 33-character name", 2, true, true, 5, 0, [&](Mime& m) { m.name = name33.c_str(); },
         {"Invalid pointer/length to MimeType Name"}, false},
        {"no description", 1, true, true, 0, 0, [](Mime& m) { m.desc = nullptr; },
         {"Invalid pointer/length to MimeType Description"}, false},
        {"a bad language", 1, true, true, 0, 0, [](Mime& m) { m.language = "EN"; }, {"Invalid length to language code"},
         false},
        {"flag -1 on add", 1, true, true, 0, -1, [](Mime&) {}, {"MimeTypeFlag has Invalid value"}, true},
        {"flag -1 on update", 2, true, true, 5, -1, [](Mime&) {}, {"MimeTypeFlag has Invalid value"}, true},
        {"no flag on delete", 3, true, false, 5, 0, [](Mime&) {}, {"Invalid pointer to MimeTypeFlag"}, true},
        {"no id on add", 1, false, true, 0, 0, [](Mime&) {}, {"Invalid pointer to MimeType Id"}, true},
        {"id 0 on update", 2, true, true, 0, 0, [](Mime&) {}, {"MimeTypeId has Invalid value"}, true},
        {"id -3 on delete", 3, true, true, -3, 0, [](Mime&) {}, {"MimeTypeId has Invalid value"}, true},
        {"add: id 0, optional texts NULL, empty, unreadable or the longest, an empty description", 1, true, true, 0, 0,
         [&](Mime& m) {
             // An empty, an unreadable and a null text each go out as NULL, while the empty
             // description is kept as an empty text. On an add a null description is refused but
             // an empty one is not.
             m.type = "", m.applName = page.as<char>(), m.applFlags = nullptr, m.suffixes = suffixes512.c_str(),
             m.desc = "";
         },
         {}, false, {Value(), Value(), Value(), Value(suffixes512), "ENU", "PNG", ""}},
        {"update: an empty name, the session's language", 2, true, true, 5, 7, [](Mime& m) {
             // On an update the empty name is sent as it is, and the null language is replaced by
             // the session's ENU.
             m.name = "", m.language = nullptr;
         },
         {}, false, {"image/png", "viewer", "-v", ".png", "ENU", "", "Portable network graphics"}},
        {"delete: flag -1, texts never read", 3, true, true, 5, -1,
         [&](Mime& m) {
             // Every text points at the unreadable page, so touching one would end the test. The
             // flag of -1 passes here although add and update refuse it, but its pointer is still
             // required because a delete writes the server's flag through it.
             m.type = m.applName = m.applFlags = m.suffixes = m.language = m.name = m.desc = page.as<char>();
         },
         {}, false, {Value(), Value(), Value(), Value(), Value(), Value(), Value()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // With an empty handler the accepted calls succeed whatever ids are in the table, such as
        // 5, which was not seeded.
        server.onCall("ZORDEFMIMETYPE", [](zorls::Call&) {});
        Mime m;
        c.change(m);
        int32_t id = c.id, flag = c.flag;
        _ZORRC_STRUCT rc{};
        const int32_t ret = mime(c.action, c.idPtr ? &id : nullptr, c.flagPtr ? &flag : nullptr, m, rc);
        if (!c.messages.empty()) {
            EXPECT_EQ(ret, 7123);
            std::string expected;
            for (const char* message : c.messages) expected += entry(kMimeFn, message);
            // Compared for equality, so a second message or an unexpected exit entry fails the
            // case.
            EXPECT_EQ(trace(), expected + (c.exit ? exitOf(kMimeFn) : ""));
            EXPECT_TRUE(server.log().calls().empty());
            continue;
        }
        EXPECT_EQ(ret, 0) << trace();
        const std::vector<Value> markers = sent("ZORDEFMIMETYPE");
        // Markers 10 to 19: the action, the id and the flag, followed by the seven texts that are
        // compared as one range below.
        ASSERT_EQ(markers.size(), 10u);
        EXPECT_EQ(markers[0], Value(*c.action));
        EXPECT_EQ(markers[1], Value(c.id));
        EXPECT_EQ(markers[2], Value(c.flag));
        EXPECT_EQ(std::vector<Value>(markers.begin() + 3, markers.end()), c.sent);
    }
}

TEST_F(ConfigDefineTest, MimeTypesComeBackWhenCommittedAndListBack) {
    level(ZOR_TRACE_DATA);
    int32_t id = 0, flag = 4;
    _ZORRC_STRUCT rc{};
    // Any non-null address will do; the null expected after the call shows that the call cleared
    // it.
    rc.pParam1 = &rc;
    ASSERT_EQ(mime(ACTION_ADD, &id, &flag, Mime{}, rc), 0) << trace();
    // The next number after the seeded 1000.
    EXPECT_EQ(id, 1001);
    EXPECT_EQ(flag, 4);
    EXPECT_EQ(rc.lParam1, 1001);
    EXPECT_EQ(rc.pParam1, nullptr);
    // Id and flag are bound both ways because the server may answer through either: an add returns
    // the id, a delete the flag.
    EXPECT_EQ(boundAs("ZORDEFMIMETYPE", 11), SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(boundAs("ZORDEFMIMETYPE", 12), SQL_PARAM_INPUT_OUTPUT);
    // The complete trace of a successful add: the input twice, before and after the checks, then
    // the measured lengths, then the new id. The lengths follow from the defaults, for instance 9
    // for "image/png" and 25 for the description.
    EXPECT_EQ(trace(),
              entry(kMimeFn, "Input") +
                  "   psAction        1\n   plMimeTypeID    0\n   plMimeTypeFlag  4\n   pszMimeType     <image/png>\n"
                  "   pszApplName     <viewer>\n   pszApplFlags    <-v>\n   pszSuffixes     <.png>\n"
                  "   pszLanguageCode <ENU>\n   pszMimeTypeName <PNG>\n"
                  "   pszMimeTypeDesc <Portable network graphics>\n" +
                  entry(kMimeFn, "Input: After Error Checks") +
                  "   psAction        1\n   plMimeTypeID    0\n   plMimeTypeFlag  4\n   pszMimeType     <image/png>\n"
                  "   pszApplName     <viewer>\n   pszApplFlags    <-v>\n   pszSuffixes     <.png>\n"
                  "   pszLanguageCode <ENU>\n   pszMimeTypeName <PNG>\n"
                  "   pszMimeTypeDesc <Portable network graphics>\n" +
                  entry(kMimeFn, "Input: After Error Checks") +
                  "   MimeType Length     9\n   ApplName Length     6\n   ApplFlags Length    2\n"
                  "   Suffixes Length     4\n   MimeTypeName Length 3\n   MimeTypeDesc Length 25\n"
                  "   MimeType State      0\n   ApplName State      0\n   ApplFlags State     0\n"
                  "   Suffixes State      0\n" +
                  entry(kMimeFn, "Output") + "   New MimeType: 1001  \n");

    // Updated in French, then listed in both languages.
    Mime fr;
    // Empty suffixes go out as NULL and overwrite the ".png" stored by the add; the list then
    // shows an empty text.
    fr.suffixes = "";
    fr.language = "FRA";
    fr.name = "Image PNG";
    flag = 6;
    ASSERT_EQ(mime(ACTION_UPDATE, &id, &flag, fr, rc), 0);
    EXPECT_EQ(rc.lParam1, 0) << "only an add hands its id back";
    // Flag and suffixes changed by the French update appear in both lists, so they belong to the
    // type as a whole. The name belongs to the language, and the English one is still "PNG".
    for (const char* language : {"ENU", "FRA"}) {
        SCOPED_TRACE(language);
        MimeTypes l;
        l.ret = ZORListMimeType(admin.conn, admin.session, &id, language, &l.rc);
        ASSERT_EQ(l.ret, 0) << trace();
        ASSERT_EQ(l.count(), 1);
        EXPECT_EQ(l[0].lMimeTypeID, 1001);
        EXPECT_EQ(l[0].lMimeTypeFlag, 6);
        EXPECT_STREQ(l[0].szMimeType, "image/png");
        EXPECT_STREQ(l[0].szSuffixes, "") << "sent as NULL";
        EXPECT_STREQ(l[0].szMimeTypeName, std::string(language) == "FRA" ? "Image PNG" : "PNG");
        release(l.rows());
    }

    // A failed commit: 7015, and neither the id nor the flag nor lParam1 handed back.
    id = 0;
    flag = 1;
    // Cleared first, so a zero in lParam1 after the call cannot be a remainder of an earlier one.
    rc = {};
    server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911));
    Mime other;
    other.name = "Other";
    EXPECT_EQ(mime(ACTION_ADD, &id, &flag, other, rc), 7015);
    EXPECT_EQ(rc.lRC, 7015);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(rc.lParam1, 0);
    EXPECT_EQ(server.log().unendedCalls(), "");

    // Deleted: the server's flag comes back.
    id = 1001;
    // Starts at 0, so the 6 expected below must have come from the server, where the update stored
    // it.
    flag = 0;
    ASSERT_EQ(mime(ACTION_DELETE, &id, &flag, Mime{}, rc), 0);
    EXPECT_EQ(flag, 6);
    // The seeded type is the one left: the delete removed 1001 in both languages, and the add
    // whose commit failed stored nothing.
    EXPECT_EQ(server.table("MIMETYPES").size(), 1u);
}

// ---- the per-database cache ---------------------------------------------------------------------

TEST_F(ConfigDefineTest, DefinitionsCachedForEveryConnectionUntilFlushed) {
    // A second connection beside the fixture's own. It is opened once and serves both kinds, so it
    // has to outlast each restart below.
    Session other = open("ADMIN");
    struct Kind {
        const char* what;
        const char* listProcedure;
        // Returns nothing because the ASSERT macros can be used only in functions returning void.
        // A failure therefore leaves the lambda but not the test.
        std::function<void(const char* name)> define;
        // The names the list of a session shows (its result released).
        std::function<std::vector<std::string>(const Session&)> list;
    } kinds[] = {
        {"privilege groups", "ZORLISTPRIVGROUP",
         [&](const char* name) {
             _ZORPRIVGP_STRUCT g{};
             // The copies are unchecked, which suits the short names "First" and "Second" used
             // below.
             std::strcpy(g.szPrivGpName, name);
             std::strcpy(g.szPrivGpDesc, "A group");
             g.sNumPrivCodes = 0;
             short action = ACTION_ADD;
             _ZORRC_STRUCT rc{};
             ASSERT_EQ(ZORDefinePrivilegeGroup(admin.conn, admin.session, &action, "ENU", &g, &rc), 0) << trace();
         },
         [&](const Session& s) {
             Listed<_ZORPRIVGP_STRUCT> l;
             // An id of -1 asks for every group.
             int32_t all = -1;
             l.ret = ZORListPrivilegeGroup(s.conn, s.session, &all, "ENU", &l.rc);
             std::vector<std::string> names = texts(l, &_ZORPRIVGP_STRUCT::szPrivGpName);
             // The names are copied before the rows are released, since the rows may not be read
             // afterwards. A failed list may have no rows to release.
             if (l.rows()) release(s, l.rows());
             return names;
         }},
        {"MIME types", "ZORLISTMIMETYPE",
         [&](const char* name) {
             Mime m;
             m.name = name;
             // Both are set anew on each call, so the second definition does not pass on the id
             // that the first one was given.
             int32_t id = 0, flag = 0;
             _ZORRC_STRUCT rc{};
             ASSERT_EQ(mime(ACTION_ADD, &id, &flag, m, rc), 0) << trace();
         },
         [&](const Session& s) {
             MimeTypes l;
             int32_t all = -1;
             l.ret = ZORListMimeType(s.conn, s.session, &all, "ENU", &l.rc);
             std::vector<std::string> names = texts(l, &_ZORMIMETYPESTRUCT::szMimeTypeName);
             if (l.rows()) release(s, l.rows());
             return names;
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        restart();
        k.define("First");
        // The list may begin with definitions that were there before, as the seeded MIME type is,
        // so the test looks at the last name rather than at the count.
        const std::vector<std::string> first = k.list(admin);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.back(), "First");
        EXPECT_EQ(k.list(other), first);
        EXPECT_EQ(calls(k.listProcedure), 1) << "the second connection is answered by the cache";

        k.define("Second");
        // Defining does not refresh the cache: the second connection still gets the list without
        // "Second", and anyone listing after a definition has to flush first.
        EXPECT_EQ(k.list(other), first) << "cached until flushed";
        _ZORRC_STRUCT rc{};
        // Flushed through one connection, it takes effect for both. The first list after it goes
        // to the server and fills the cache again, and the second is answered from there, which
        // makes two procedure calls in total.
        ZORCacheFlush(admin.conn, admin.session, &rc);
        std::vector<std::string> both = first;
        both.push_back("Second");
        EXPECT_EQ(k.list(other), both);
        EXPECT_EQ(k.list(admin), both);
        EXPECT_EQ(calls(k.listProcedure), 2);
    }
    close(other);
}

}  // namespace
