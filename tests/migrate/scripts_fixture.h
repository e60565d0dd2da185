// Fixture of the post-load scripts (text-index references, object time stamps): the databases they
// read and write, rows of the kinds they find, and a runner that keeps every script it is handed.
//
//   TEST_F(TextPartTest, ...) {
//       addTextPart("OBJ1", "AB_1");        // the object server's object and mapping row
//       textPartRows("AB_1");               // the library server's parts component row and part item
//       answerAll();                        // QV8DB, QV8ADMIN and its password at the console
//       EXPECT_EQ(FetchTextParts(cb.get()), 0);
//       EXPECT_EQ(ScriptRuns::scripts[0], "xan connect to QV8DB user QV8ADMIN\n...");
//   }
//   TEST_F(TimeUpdateTest, ...) {
//       partRows("ZORUT00301001", "'ITEM' || g", 3, "1", "now()", "now()");   // library server
//       objects("'ITEM' || g", 3, 1);                                        // resource manager
//       secrets = {rm.ownerPassword()};
//       EXPECT_EQ(GenerateUpdateObjectFile(cb.get()), 0);
//   }
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "migrate/load/runscript.h"
#include "serversteps_fixture.h"

namespace zortest {

// The runner the steps are given: each script's text and password as it was run; xancmd runs it
// unless `status` says what the run answers.
struct ScriptRuns {
    static inline std::vector<std::string> scripts, passwords;
    static inline int status = 0;
    static inline bool realRunner = true;

    static int run(const char* script, const char* password) {
        scripts.push_back(readFile(script));
        passwords.push_back(password ? password : "(none)");
        return realRunner ? zormig::runXancmd(script, password) : status;
    }
    static void reset() {
        scripts.clear();
        passwords.clear();
        status = 0;
        realRunner = true;
    }
};

// A text as the inside of a literal of the test's own SQL.
inline std::string q(const std::string& text) {
    std::string s;
    for (char c : text) s += c == '\'' ? std::string("''") : std::string(1, c);
    return s;
}

class ScriptStepTest : public ServerStepTest {
protected:
    PgDatabase ls{env, "QV8DB"};

    void SetUp() override {
        ServerStepTest::SetUp();
        ls.loadDdlAsOwner(supportFile("newlibserver.sql"));
        ls.loadDdlAsOwner(ZOR_WORKFLOW_DDL);
        ScriptRuns::reset();
        zormig::seams::setScriptRunner(ScriptRuns::run);
    }
    void TearDown() override {
        zormig::seams::setScriptRunner(nullptr);
        ServerStepTest::TearDown();
    }

    // A part row of the library server's table (a part item type's component table, or
    // ZORSTREPLICAS), `n` rows numbered g = 1..n where the texts may use g.
    void partRows(const std::string& table, const std::string& itemId, int n, const std::string& version,
                  const std::string& created, const std::string& changed, int rmCode = 1, int collCode = 1) {
        const std::string rows = " FROM generate_series(1, " + std::to_string(n) + ") g";
        const std::string codes = std::to_string(rmCode) + ", " + std::to_string(collCode);
        if (table == "ZORSTREPLICAS") {
            ls.exec("INSERT INTO \"QV8ADMIN\".zorstreplicas SELECT " + itemId + ", " + version + ", " + codes + ", 0, 1, " +
                    created + ", " + changed + ", 0" + rows);
            return;
        }
        std::string lower = table;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string head = "INSERT INTO " + ls.qualified(lower) +
                                 " (COMPKEY, PARENTSEQUENCEID, ITEMID, VERSIONID, PARTLENGTH, AFFILIATION, SEQUENCEID,"
                                 " CREATEDTS, CREATEDBY, LASTCHANGEDTS, LASTCHANGEDBY, RMCODE, SMSCOLLCODE, OBJECTVERSION,"
                                 " MIMETYPEID, LASTACCESSEDTS, PARTFLAGS, PARTKIND, OBJECTNAME, OBJECTCREATEDTS";
        const std::string values = " SELECT g, 'S', " + itemId + ", " + version + ", 0, 0, 'S', " + created + ", 'U', " +
                                   changed + ", 'U', " + codes + ", 1, 0, now(), 0, 0, 'O', now()";
        if (table == "ZORUT00301001")
            ls.exec(head + ", TEXTINDEXED, RUKFLAG)" + values + ", 1, 0" + rows);
        else
            ls.exec(head + ")" + values + rows);
    }
};

// The text parts' world: an object server prepared (its connection open) with a collection, and
// the library server's parts component table of component 1001.
class TextPartTest : public ScriptStepTest {
protected:
    PgDatabase os{env, "OSDB"};

    void SetUp() override {
        ScriptStepTest::SetUp();
        os.loadDdlAsOwner(supportFile("objserver.sql"));
        oldSide(os);
        set(cb->QV8SchemaID, PgDatabase::tableSpace());
        ASSERT_EQ(PrepareOSDB(cb.get()), 0) << cb->ErrorMessage;  // its connection stays open
        os.exec("INSERT INTO \"OSADMIN\".base_collections VALUES (1, 'COLL.ONE', 1, 1)");
        ls.execAsOwner("CREATE TABLE ZORUT01001001 (LIKE ZORPARTSCOMPONENT)");
    }

    // A text part of the object server: its object, its mapping row (component 1000, version 2).
    void addTextPart(const std::string& object, const std::string& item, const std::string& file = "A0000001.TIF",
                     const std::string& access = "rm'access", const std::string& address = "127.0.0.1") {
        os.exec("INSERT INTO \"OSADMIN\".base_objects VALUES ('" + q(object) + "', 1, 1, 1, 0, 0, 1, '/p', 'A', 4096, "
                "'2020-01-01', '2020-01-01', '2020-01-01', '2020-01-01', '" + q(file) + "')");
        os.exec("INSERT INTO \"OSADMIN\".qv2zorparts VALUES ('" + q(object) + "', '" + q(item) +
                "', 'text/plain', 1, 1000, 2, now(), now(), 'QV8ADMIN', '" + q(address) + "', '" + q(access) +
                "', 'QV8DB', 7500)");
    }
    // The library server's rows of a text part: its parts component row and its part item.
    void textPartRows(const std::string& item) {
        ls.exec("INSERT INTO \"QV8ADMIN\".zorut01001001 VALUES (1, 'S', 'ROOT', 1, 'ROOT', 'S', 'ROOT', 0, NULL, 1, '" +
                q(item) + "', 301, 'S', 301, 2, '" + q(item) + "')");
        partRows("ZORUT00301001", "'" + q(item) + "'", 1, "2", "now()", "now()");
    }
    std::vector<zorls::Row> marked() {
        return ls.query("SELECT trim(rtargetitemid), rukflag, rukref FROM \"QV8ADMIN\".zorut01001001 ORDER BY trim(rtargetitemid) COLLATE \"C\"");
    }
    void answerAll() {
        answers = {"QV8DB", "QV8ADMIN"};
        secrets = {ls.ownerPassword()};
    }
};

// The time stamps' world: a resource manager with a collection that the library knows.
class TimeUpdateTest : public ScriptStepTest {
protected:
    PgDatabase rm{env, "RMDB"};

    void SetUp() override {
        ScriptStepTest::SetUp();
        rm.loadDdlAsOwner(supportFile("resmgr.sql"));
        newSide(ls);
        set(cb->QV7DBName, rm.dsn());
        set(cb->QV7AdminID, rm.owner());
        ls.exec("INSERT INTO \"QV8ADMIN\".zorwfcollections VALUES ('RMDB', 1, 1, 'COLL.ONE'), ('OTHERRM', 2, 1, 'X')");
        rm.exec("INSERT INTO \"RMADMIN\".rmcollections VALUES (7, 'COLL.ONE', 1, 1)");
    }
    // Objects of the resource manager, item ids from `item` (an SQL text of g = 1..n), version `version`.
    void objects(const std::string& item, int n, int version) {
        rm.exec("INSERT INTO \"RMADMIN\".rmobjects SELECT 1, " + item + ", " + std::to_string(version) +
                ", 7, 1, 1, 0, 0, 1, 1, '/p', 'A', 10, '2000-01-01', '2000-01-01', '2000-01-01', '2000-01-01', "
                "'2000-01-01', '2000-01-01', 'P', 'V', 'O', '', 'f', 'text/plain' FROM generate_series(1, " +
                std::to_string(n) + ") g");
    }
    std::vector<zorls::Row> stamps(const std::string& where) {
        return rm.query("SELECT count(*), min(obj_createdate)::text, min(obj_updatedate)::text, "
                        "count(*) FILTER (WHERE obj_referenceddate > '2000-01-01') FROM \"RMADMIN\".rmobjects WHERE " +
                        where);
    }
};

}  // namespace zortest
