// The MIME-type list: its id and language checks, the language in use in every row, long and NULL
// texts, the list without rows, a text column that cannot be bound, the trace, and the per-database
// cache keyed by id and language.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lists_fixture.h"

namespace {

using namespace listtest;

using MimeTypes = Listed<_ZORMIMETYPESTRUCT>;

// Covers a list that, unlike the event list, is answered from a per-database cache where it can
// be. Tests read through list() and identify rows by their names, which differ by type and by
// language.
class MimeTypeListTest : public ListTest {
protected:
    // Members with initialisers are built before the seed() override can run, which uses both in
    // the row of type 5.
    const std::string long254 = std::string(254, 'm'), long512 = std::string(512, 's');

    // Type 1 exists in two languages, 5 and 7 in English alone, so a French request for all types
    // finds one row. Value() stands for an SQL NULL, as in the application and its flags of type
    // 5.
    void seed() override {
        server.setTable("MIMETYPES", {{1, 0, "text/plain", "editor", "-r", ".txt", "ENU", "Text", "Plain text"},
                                      {1, 0, "text/plain", "editor", "-r", ".txt", "FRA", "Texte", "Texte brut"},
                                      {5, 16, long254, Value(), Value(), long512, "ENU", "Long", "Long texts"},
                                      {7, 2, "image/png", "viewer", Value(), ".png", "ENU", "Image", "PNG image"}});
    }

    // The id is a copy, so a test that must see whether the call changes it makes the call
    // directly.
    MimeTypes list(int32_t id, const char* language = "ENU") const {
        MimeTypes l;
        l.ret = ZORListMimeType(admin.conn, admin.session, &id, language, &l.rc);
        return l;
    }
    static std::vector<std::string> names(const MimeTypes& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.count(); ++i) out.push_back(l[i].szMimeTypeName);
        return out;
    }
};

// An id of -1 asks for all types, while -2 is refused. A NULL or empty language is replaced by ENU
// before the call, so ENU is both sent and found in the rows; a language of two letters is refused
// without an exit entry, unlike a bad id.
TEST_F(MimeTypeListTest, IdAndLanguageChecksAndTheLanguageInUse) {
    NoAccessPage page;
    struct Case {
        const char* what;
        bool idPtr;
        int32_t id;
        const char* language;
        int32_t rc;
        std::string trace;  // at level 0, exactly
        // Empty where the arguments are refused, as nothing may reach the server then.
        std::vector<Value> sent;
        std::vector<std::string> names;
        const char* rowLanguage;
    } cases[] = {
        {"id -2", true, -2, "ENU", 7123,
         entry("ZORListMimeType", "MimeTypeId has Invalid value") +
             exitEntry("ZORListMimeType", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"),
         {}, {}, ""},
        {"unreadable id", false, 0, "ENU", 7123,
         entry("ZORListMimeType", "Invalid pointer to MimeType Id") +
             exitEntry("ZORListMimeType", 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER"),
         {}, {}, ""},
        {"two letters", true, -1, "EN", 7123, entry("ZORListMimeType", "Invalid length to language code"), {}, {}, ""},
        {"NULL language", true, -1, nullptr, 0, "", {-1, "ENU"}, {"Text", "Long", "Image"}, "ENU"},
        {"empty language", true, -1, "", 0, "", {-1, "ENU"}, {"Text", "Long", "Image"}, "ENU"},
        {"French", true, 1, "FRA", 0, "", {1, "FRA"}, {"Texte"}, "FRA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // A local the call can reach, compared afterwards with the case's id to show that even a
        // refused -2 stays as it was.
        int32_t id = c.id;
        MimeTypes l;
        l.ret = ZORListMimeType(admin.conn, admin.session, c.idPtr ? &id : page.as<int32_t>(), c.language, &l.rc);
        EXPECT_EQ(l.ret, c.rc);
        EXPECT_EQ(id, c.id) << "never rewritten";
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(sent("ZORLISTMIMETYPE"), c.sent);
        EXPECT_EQ(names(l), c.names);
        for (int i = 0; i < l.count(); ++i) {
            EXPECT_EQ(l[i].lStruct, ZOR_STRUCTID_MIME_TYPE);
            EXPECT_STREQ(l[i].szLanguageCode, c.rowLanguage);
        }
        // Refused cases have no rows to give back.
        if (l.rows()) release(l.rows());
    }
}

// Type 5 carries texts of 254 and 512 characters, which must come back uncut, and two NULL
// columns, which must come back as empty strings.
TEST_F(MimeTypeListTest, LongTextsWholeAndNullTextsEmpty) {
    MimeTypes l = list(5);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count(), 1);
    EXPECT_EQ(l[0].lMimeTypeID, 5);
    EXPECT_EQ(l[0].lMimeTypeFlag, 16);
    // Compared as std::string, so a missing last character shows as a difference in length.
    EXPECT_EQ(std::string(l[0].szMimeType), long254);
    EXPECT_EQ(std::string(l[0].szSuffixes), long512);
    EXPECT_STREQ(l[0].szApplName, "");
    EXPECT_STREQ(l[0].szApplFlags, "");
    EXPECT_STREQ(l[0].szMimeTypeDesc, "Long texts");
    release(l.rows());
}

// The cache is searched before the procedure is called, and the order of the entries shows it.
// Numbers have at least four digits, so type 7 prints as 0007 and flag 2 as 0002, and the NULL
// application flags print as 30 characters of padding.
TEST_F(MimeTypeListTest, TraceOfEveryStep) {
    restart();
    level(0x1F);
    MimeTypes l = list(7);
    ASSERT_EQ(l.ret, 0);
    EXPECT_EQ(trace(), entry("ZORListMimeType", "Entry") + entry("ZORListMimeType", "Input") +
                           "   MimeTypeId        7\n   Language Code    <ENU>\n" +
                           entry("ZORListMimeType", "Search cache") + entry("ZORListMimeType", "Call stored procedure") +
                           entry("ZORListMimeType", "List Mime Types") +
                           entry("ZORListMimeType", "Fetching from cursor") + entry("ZORListMimeType", "COUNT") +
                           "   Count        1\n" + "   MimeTypeId: 0007  MimeTypeFlag: 0002  MimeType " +
                           pad("image/png", 30) + "  ApplName " + pad("viewer", 30) + "   ApplFlags " + pad("", 30) +
                           "  Suffixes " + pad(".png", 30) + " LanguageCode: ENU  MimeTypeName: " + pad("Image", 30) +
                           "  MimeTypeDesc: " + pad("PNG image", 40) + "\n" + entry("ZORListMimeType", "MS msec ") +
                           entry("ZORListMimeType", "Exit rc=0"));
    release(l.rows());
}

// An id that is not in the table gives 7015 and not a code of its own, as the event list has. The
// transaction is committed first, the missing row is reported after that, and a rollback follows.
TEST_F(MimeTypeListTest, NoRowIsAnSqlErrorAfterTheCommitAndThenRolledBack) {
    restart();
    const int registered = sessionEntries(admin);
    MimeTypes l = list(99);
    EXPECT_EQ(l.ret, 7015);
    EXPECT_EQ(l.rc.lRC, 7015);
    EXPECT_EQ(l.rc.lReason, 0);
    EXPECT_EQ(l.rc.lExtRC, 0) << "the commit's code";
    EXPECT_EQ(l.rc.lExtReason, 0) << "no diagnostic pending";
    EXPECT_EQ(l.rc.pParam1, nullptr);
    EXPECT_EQ(l.rc.lParam1, 0);
    // The error entry has a sentence in the place of the SQL step, and its codes are zero because
    // no SQL call failed.
    EXPECT_EQ(trace(), entry("ZORListMimeType", "SQL Error") +
                           "   sql statement: <No rows found in table>\n   sql RC:        0\n   sqlcode:       0\n"
                           "   sqlstate:      \n   sql message:   \n" +
                           exitEntry("ZORListMimeType", 7015, 0, 0, 0, "ZOR_RC_SQL_ERROR"));
    // Collects commits and rollbacks in the order they came; two counters would not show which was
    // first.
    std::vector<zorls::Event::Kind> ends;
    for (const zorls::Event& e : server.log().events())
        if (e.kind == zorls::Event::Kind::Commit || e.kind == zorls::Event::Kind::Rollback) ends.push_back(e.kind);
    EXPECT_EQ(ends, (std::vector<zorls::Event::Kind>{zorls::Event::Kind::Commit, zorls::Event::Kind::Rollback}));
    EXPECT_EQ(sessionEntries(admin), registered);
    // The empty result is not cached, so it cannot answer a later request.
    EXPECT_EQ(databaseEntries(), 0);
}

// The binding itself fails here, before any row is read: the call is rolled back without a commit,
// and the error is traced without an exit entry.
TEST_F(MimeTypeListTest, AColumnOfTheTypeThatCannotBeBoundIsAnSqlError) {
    restart();
    zorls::Reply two;
    // Only id and flag are offered, so the third column, the type's text, is the first that cannot
    // be bound.
    two.resultSets = {{{zorls::Column::integer("ID"), zorls::Column::integer("FLAG")}, {{1, 0}}}};
    server.onCall("ZORLISTMIMETYPE", zorls::reply(two));
    MimeTypes l = list(-1);
    EXPECT_EQ(l.ret, 7015);
    // The SQL code lands in the reason here and the external code stays 0, the other way round
    // from a failed fetch in the event list.
    EXPECT_EQ(l.rc.lReason, SQL_ERROR);
    EXPECT_EQ(l.rc.lExtRC, 0);
    EXPECT_EQ(l.rc.lExtReason, -99999);
    // The failed attempt at column 3 is logged too, and no further column is tried after it.
    EXPECT_EQ(boundColumns(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_NE(trace().find("   sql statement: <SQLBindCol>\n"), std::string::npos) << trace();
    EXPECT_EQ(trace().find("Exit"), std::string::npos) << "no exit entry";
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_EQ(l.rc.pParam1, nullptr);
}

// A cached list of all types can answer for one of them, but one cached type cannot answer for
// all: -1 then 5 needs one call, 5 then -1 needs two. A list in one language does not serve
// another.
TEST_F(MimeTypeListTest, TheDatabaseCacheIsKeyedByIdAndLanguage) {
    struct Case {
        const char* what;
        int32_t firstId;
        const char* firstLanguage;
        int32_t secondId;
        const char* secondLanguage;
        // The total after the second list, which the third must leave unchanged.
        int calls;
        std::vector<std::string> second;
    } cases[] = {
        {"all, then one", -1, "ENU", 5, "ENU", 1, {"Long"}},
        {"one, then all", 5, "ENU", -1, "ENU", 2, {"Text", "Long", "Image"}},
        {"English, then French", -1, "ENU", -1, "FRA", 2, {"Texte"}},
        {"all twice", -1, "ENU", -1, "ENU", 1, {"Text", "Long", "Image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        MimeTypes first = list(c.firstId, c.firstLanguage);
        ASSERT_EQ(first.ret, 0);
        // Released before the second request, so an answer without a call cannot depend on the
        // caller's copy.
        release(first.rows());
        MimeTypes second = list(c.secondId, c.secondLanguage);
        ASSERT_EQ(second.ret, 0);
        EXPECT_EQ(calls("ZORLISTMIMETYPE"), c.calls);
        EXPECT_EQ(names(second), c.second);
        for (int i = 0; i < second.count(); ++i) EXPECT_STREQ(second[i].szLanguageCode, c.secondLanguage);
        // A copy from the cache released leaves the cache answering.
        release(second.rows());
        // Repeats the second request after its rows were released: the same names must come back
        // and the number of calls must not grow.
        MimeTypes third = list(c.secondId, c.secondLanguage);
        EXPECT_EQ(names(third), c.second);
        EXPECT_EQ(calls("ZORLISTMIMETYPE"), c.calls);
        release(third.rows());
    }
}

}  // namespace
