// The database directory: which data source a database name reaches.
#include <gtest/gtest.h>

#include <string>

#include "migrate/sql/dbdirectory.h"
#include "tempdir.h"

namespace {

using zormig::sql::kSqlDirectoryUnusable;
using zormig::sql::resolveDatabase;
using zormig::sql::Sqlca;

// The data source of `name`, or "unusable: <message>".
std::string resolve(const std::string& name) {
    Sqlca ca;
    std::string ds = "untouched";
    const int32_t code = resolveDatabase(ca, name, ds);
    if (code == kSqlDirectoryUnusable) return std::string("unusable: ") + ca.message;
    if (code != 0) return "code " + std::to_string(code);
    return ds;
}

TEST(DatabaseDirectory, NamesReachTheirDataSources) {
    zortest::TempCwd cwd;
    const std::string path = cwd.file("dbdir");
    zortest::writeFile(path,
                       "# the new library server\n"
                       "NEWLS=QV8DB\n"
                       "\n"
                       "  oldls =  QV7DB \r\n"
                       "NewLs=SHADOWED\n"
                       "long=" + std::string(140, 'D') + "\n");
    zortest::ScopedEnv env(zormig::sql::kDatabaseDirectoryVariable, path);
    struct Case {
        const char* name;
        std::string dataSource;
    };
    const Case cases[] = {
        {"NEWLS", "QV8DB"},
        {"newls", "QV8DB"},  // names without regard to case; the first entry holds
        {"OLDLS", "QV7DB"},  // blanks and the line's "\r" do not count
        {"OTHER", "OTHER"},  // not listed: its own data source
        {"QV8DB", "QV8DB"},
        {"LONG", std::string(140, 'D')},  // Connect refuses what its variable cannot hold
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.name), c.dataSource) << c.name;

    env.set("");
    EXPECT_EQ(resolve("NEWLS"), "NEWLS");  // no directory
}

TEST(DatabaseDirectory, AnUnusableDirectoryConnectsNowhere) {
    zortest::TempCwd cwd;
    const std::string path = cwd.file("dbdir");
    zortest::ScopedEnv env(zormig::sql::kDatabaseDirectoryVariable, path);
    EXPECT_EQ(resolve("NEWLS"), "unusable: database directory " + path + " cannot be read: No such file or directory");

    struct Case {
        const char* content;
        int line;
    };
    const Case cases[] = {
        {"NEWLS=QV8DB\nNEWLS QV8DB\n", 2},
        {"NEWLS=\n", 1},
        {"\n# c\n=QV8DB\n", 3},
    };
    for (const Case& c : cases) {
        zortest::writeFile(path, c.content);
        EXPECT_EQ(resolve("OTHER"), "unusable: database directory " + path + ": line " + std::to_string(c.line) +
                                        " is not NAME=DATASOURCE")
            << c.content;
    }
}

}  // namespace
