// The language and keyword lists: the keyword checks, rewrites and the language the server is left
// to choose, long texts whole, the empty lists, the traces (the language list's under a name of its
// own), and keywords defined by ZORDefineRMType read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

using namespace listtest;

using Languages = Listed<_ZORLANGUAGE_STRUCT>;
using Keywords = Listed<_ZORKEYWORD_STRUCT>;

// Long enough to show a name cut short; used both as a language name and as a keyword name.
const std::string kName32(32, 'n');
const std::string kDesc254(254, 'd');

// Seeds languages and keywords for two separate lists. Keywords are narrowed by class, code and
// language, so the seed has one keyword in two languages and two classes with a single row.
class NLSListTest : public ListTest {
protected:
    // Title and Titre share class 1 and code 1000, so a request without a language finds both, and
    // one with a language finds one of them.
    void seed() override {
        server.setTable("LANGUAGES", {{"ENU", "English"}, {"FRA", "French"}, {"XXL", kName32}});
        // (class, code, language, name, description); class 15 holds the access types.
        server.setTable("NLSKEYWORDS", {{15, 1, "ENU", "HTTP", "HTTP resource manager"},
                                        {1, 1000, "ENU", "Title", "The title"},
                                        {1, 1000, "FRA", "Titre", "Le titre"},
                                        {2, 1001, "ENU", kName32, kDesc254}});
    }

    Languages languages() const {
        Languages l;
        l.ret = ZORListNLSLanguage(admin.conn, admin.session, &l.rc);
        return l;
    }
    // Class and code are copies here, so the rewriting of negative values stays hidden from
    // callers of this helper; the argument test calls the list directly to see it.
    Keywords keywords(short keywordClass, int32_t code, const char* language) const {
        Keywords l;
        l.ret = ZORListNLSKeywrd(admin.conn, admin.session, &keywordClass, &code, language, &l.rc);
        return l;
    }
    static std::vector<std::string> names(const Keywords& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].szKeywordName);
        return out;
    }
};

// The arguments are handled in the order class, code, language, and each rewrite comes before the
// next check. An unreadable code therefore finds class -2 already turned into -1, a two-letter
// language finds both rewritten, and an unreadable class leaves code -3 alone.
TEST_F(NLSListTest, KeywordArgumentsAreRewrittenCheckedOrLeftToTheServer) {
    NoAccessPage page;
    struct Case {
        const char* what;
        // False passes the unreadable page; the local is then never handed over and keeps its
        // value.
        bool classPtr, codePtr;
        short keywordClass;
        int32_t code;
        const char* language;  // nullptr: NULL
        // Overrides the language field. An unreadable language is not refused but sent as NULL,
        // just like a NULL or empty one, and the keyword then comes back in both languages.
        bool pageLanguage;
        int32_t rc;
        std::string trace;  // at level 0, exactly
        // The caller's own variables after the call: -7 and -3 both become -1, while 0 stays 0.
        short classAfter;
        int32_t codeAfter;
        // Empty if the call was refused beforehand. The pair 0 and 0 does reach the server and the
        // 7123 comes after that, so its values are listed here although the call fails.
        std::vector<Value> sent;  // markers 10 to 12
        std::vector<std::string> names;
    } cases[] = {
        {"negatives become -1", true, true, -7, -3, "ENU", false, 0, "", -1, -1, {-1, -1, "ENU"},
         {"HTTP", "Title", kName32}},
        {"0 and 0 as they are", true, true, 0, 0, "ENU", false, 7123,
         entry("ZORListNLSKeywrd", "Invalid KeywordClass or KeywordCode or LanguageCode") +
             exitEntry("ZORListNLSKeywrd", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"),
         0, 0, {0, 0, "ENU"}, {}},
        {"French", true, true, 1, 1000, "FRA", false, 0, "", 1, 1000, {1, 1000, "FRA"}, {"Titre"}},
        {"NULL language", true, true, 1, 1000, nullptr, false, 0, "", 1, 1000, {1, 1000, Value()}, {"Title", "Titre"}},
        {"empty language", true, true, 1, -1, "", false, 0, "", 1, -1, {1, -1, Value()}, {"Title", "Titre"}},
        {"unreadable language", true, true, 1, 1000, nullptr, true, 0, "", 1, 1000, {1, 1000, Value()},
         {"Title", "Titre"}},
        {"two letters, after the rewrites", true, true, -7, -3, "FR", false, 7123,
         entry("ZORListNLSKeywrd", "Invalid length to language code"), -1, -1, {}, {}},
        {"unreadable class", false, true, 1, -3, "ENU", false, 7123,
         entry("ZORListNLSKeywrd", "Invalid pointer to Keyword Class"), 1, -3, {}, {}},
        {"unreadable code", true, false, -2, 0, "ENU", false, 7123,
         entry("ZORListNLSKeywrd", "Invalid pointer to Keyword code"), -1, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Fresh copies for each case, because the call writes to them through the pointers.
        short keywordClass = c.keywordClass;
        int32_t code = c.code;
        Keywords l;
        l.ret = ZORListNLSKeywrd(admin.conn, admin.session, c.classPtr ? &keywordClass : page.as<short>(),
                                 c.codePtr ? &code : page.as<int32_t>(), c.pageLanguage ? page.as<char>() : c.language,
                                 &l.rc);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(l.rc.lRC, c.rc);
        EXPECT_EQ(keywordClass, c.classAfter);
        EXPECT_EQ(code, c.codeAfter);
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(sent("ZORLISTNLSKEYWRD"), c.sent);
        EXPECT_EQ(names(l), c.names);
        for (int i = 0; i < l.count(); ++i) EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_KEYWORD);
        // The refused cases hand back no rows.
        if (l.rows()) release(l.rows());
    }
}

// The lengths matter here: a name of 32 and a description of 254 characters must arrive uncut, as
// must a language name of 32.
TEST_F(NLSListTest, RowsCarryEveryColumnAndLongTextsWhole) {
    // Class 2 with code 1001 selects exactly the row with the long texts.
    const Keywords k = keywords(2, 1001, "ENU");
    ASSERT_EQ(k.ret, 0);
    ASSERT_EQ(k.count(), 1);
    EXPECT_EQ(k[0].sKeywordClass, 2);
    EXPECT_EQ(k[0].lKeywordCode, 1001);
    EXPECT_STREQ(k[0].szLanguageCode, "ENU");
    EXPECT_EQ(std::string(k[0].szKeywordName), kName32);
    EXPECT_EQ(std::string(k[0].szKeywordDesc), kDesc254);
    release(k.rows());

    const Languages l = languages();
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 3);
    EXPECT_EQ(l[0].lStruct, ZOR_STRUCTID_LANGUAGE);
    EXPECT_STREQ(l[0].szLanguageCode, "ENU");
    EXPECT_STREQ(l[1].szLanguageName, "French");
    EXPECT_EQ(std::string(l[2].szLanguageName), kName32);
    EXPECT_EQ(sent("ZORLISTNLSLANG"), std::vector<Value>{}) << "the common markers only";
    release(l.rows());
}

// An empty language table is a success with a NULL pointer and a count of 0, not an error. The
// call is still committed, and nothing is registered with the session.
TEST_F(NLSListTest, AServerWithoutLanguagesAnswersAnEmptyResult) {
    restart();
    // Replaces the seeded languages, so it has to come after the seeding and before the call.
    server.setTable("LANGUAGES", {});
    const int registered = sessionEntries(admin);
    const Languages l = languages();
    EXPECT_EQ(l.ret, 0);
    EXPECT_EQ(l.rc.lRC, 0);
    EXPECT_EQ(l.rc.pParam1, nullptr);
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(sessionEntries(admin), registered);
    EXPECT_EQ(server.log().commits(), 1);
    EXPECT_EQ(trace(), "");
}

// Both traces are compared whole, so entries, their order and the spacing are all fixed. The
// language list has no input entry, as it takes no arguments of its own, and puts a blank line
// after each row.
TEST_F(NLSListTest, TracesOfEveryStep) {
    restart();
    level(0x1F);
    const Languages l = languages();
    ASSERT_EQ(l.ret, 0);
    // Every entry of the language list carries the name "ZORNLSLanguage".
    EXPECT_EQ(trace(), entry("ZORNLSLanguage", "Entry") + entry("ZORNLSLanguage", "Call SP ZORlist_NLSLang") +
                           entry("ZORNLSLanguage", "List Languages") +
                           "   LanguageCode ENU LanguageName English\n\n"
                           "   LanguageCode FRA LanguageName French\n\n"
                           "   LanguageCode XXL LanguageName " + kName32 + "\n\n" +
                           entry("ZORNLSLanguage", "MS msec ") + entry("ZORNLSLanguage", "Exit rc=0"));
    release(l.rows());

    // Drops the language list's entries so that the comparison below starts with the keyword
    // list's own; the trace level is not set again.
    clearLog();
    const Keywords k = keywords(1, 1000, "ENU");
    ASSERT_EQ(k.ret, 0);
    // There is no space between the code and the next label, so 1000 runs straight into
    // KeywrdName.
    EXPECT_EQ(trace(), entry("ZORListNLSKeywrd", "Entry") + entry("ZORListNLSKeywrd", "Input") +
                           "   KeywordClass      1\n   KeywordCode       1000\n   LanguageCode      <ENU>\n" +
                           entry("ZORListNLSKeywrd", "Calling SP ZORlist_NLSKeywrd") +
                           entry("ZORListNLSKeywrd", "List NLS keywords") +
                           "   KeywrdClass 1 LanguageCode ENU KeywrdCode 1000KeywrdName Title KeywrdDesc The title\n" +
                           entry("ZORListNLSKeywrd", "MS msec ") + entry("ZORListNLSKeywrd", "Exit rc=0"));
    release(k.rows());
}

// A type defined through one call must be visible through the other: the keyword list of class 15
// shows FTP after the seeded HTTP.
TEST_F(NLSListTest, AccessTypesDefinedAreKeywordsOfClass15) {
    short action = 1;
    // Passed by address, so the check further down compares the keyword's code with whatever this
    // holds after the call, not with the 0 given here.
    int32_t code = 0;
    _ZORRC_STRUCT rc{};
    ASSERT_EQ(ZORDefineRMType(admin.conn, admin.session, &action, &code, "FTP", "File transfer", "ENU", &rc), 0);
    // With -1 the code does not narrow the list, so the seeded type and the new one both come
    // back.
    const Keywords k = keywords(15, -1, "ENU");
    ASSERT_EQ(k.ret, 0);
    EXPECT_EQ(names(k), (std::vector<std::string>{"HTTP", "FTP"}));
    // Ends the test before row 1 is read if the new keyword is missing.
    ASSERT_EQ(k.count(), 2);
    EXPECT_EQ(k[1].sKeywordClass, 15);
    EXPECT_EQ(k[1].lKeywordCode, code);
    EXPECT_STREQ(k[1].szKeywordDesc, "File transfer");
    release(k.rows());
}

}  // namespace
