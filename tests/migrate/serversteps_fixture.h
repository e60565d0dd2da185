// Fixture of the server-side steps (object server, resource manager, new library server): the
// statement-package test's directory, log and ini files, a console scripted by the test, and
// load files written with the codec.
//
//   TEST_F(ServerStepTest, ...) {
//       PgDatabase os(env, "OSDB");
//       os.loadDdlAsOwner(supportFile("objserver.sql"));
//       answers = {"/mnt/a"};                      // what the operator types, word by word
//       writeRows("OSDBOBJS.DEL", [](del::Writer& w) { w.row(...); });
//       ... run a step on *cb ...
//       EXPECT_EQ(printed, "Enter the mount point ...\n");
//   }
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "migrate/del.h"
#include "migrate/runtime/console.h"
#include "sql_fixture.h"

namespace zortest {

class ServerStepTest : public SqlTest, public zormig::Console {
protected:
    Block cb = newBlock();
    std::string printed;               // what the steps wrote to the console
    std::deque<std::string> answers;   // the operator's words, in order
    std::deque<std::string> secrets;   // the operator's passwords, in order
    ScopedEnv bindDir{"ZOR_BINDDIR", ZOR_TEST_BINARY_DIR};  // the build's bind files
    ScopedEnv runner{"ZOR_XANCMD", ZOR_XANCMD_PATH};

    void SetUp() override {
        SqlTest::SetUp();
        zormig::seams::setConsole(this);
    }
    void TearDown() override {
        zormig::seams::setConsole(nullptr);
        SqlTest::TearDown();
    }

    void write(std::string_view text) override { printed += text; }
    zormig::Answer readWord(char* word, size_t size) override { return take(answers, word, size); }
    zormig::Answer readSecret(std::string_view prompt, char* secret, size_t size) override {
        printed += prompt;
        return take(secrets, secret, size);
    }

    static std::string supportFile(const std::string& name) {
        return std::string(ZOR_SOURCE_DIR) + "/tests/support/" + name;
    }
    // A load file of the test's directory, its rows written by `rows`.
    void writeRows(const std::string& name, const std::function<void(zormig::del::Writer&)>& rows) {
        zormig::del::Writer w;
        ASSERT_EQ(w.open(cwd.file(name), zormig::del::Mode::Truncate), 0);
        rows(w);
        ASSERT_TRUE(w.close());
    }
    // The block's old side (object server) or new side (resource manager, library server).
    void oldSide(const PgDatabase& db) {
        set(cb->QV7DBName, db.dsn());
        set(cb->QV7AdminID, db.owner());
        set(cb->QV7AdminPW, db.ownerPassword());
    }
    void newSide(const PgDatabase& db, const std::string& schema = "") {
        set(cb->QV8DBName, db.dsn());
        set(cb->QV8AdminID, db.owner());
        set(cb->QV8AdminPW, db.ownerPassword());
        set(cb->QV8SchemaID, schema.empty() ? db.owner() : schema);
    }
    template <size_t N>
    static void set(char (&field)[N], const std::string& value) {
        ASSERT_LT(value.size(), N);
        std::memcpy(field, value.c_str(), value.size() + 1);
    }
    static std::string count(PgDatabase& db, const std::string& table) {
        return db.query("SELECT count(*) FROM " + db.qualified(table))[0][0].bytes();
    }

private:
    static zormig::Answer take(std::deque<std::string>& from, char* out, size_t size) {
        if (from.empty()) return zormig::Answer::End;
        const std::string a = from.front();
        from.pop_front();
        if (a.size() >= size) return zormig::Answer::TooLong;
        std::memcpy(out, a.c_str(), a.size() + 1);
        return zormig::Answer::Ok;
    }
};

}  // namespace zortest
