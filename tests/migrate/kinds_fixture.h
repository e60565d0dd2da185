// The world of the definition-kind tests: the test world of newserver_fixture.h with the old
// library server prepared as its verification leaves it (the reference schema, then the mapping
// and work tables, committed), the block's language set, the progress reports collected, and a
// small old system that each kind adds its rows to.
//
//   TEST_F(DefinitionKindTest, ...) {
//       old.languages({{"DEU", "Deutsch"}});
//       auto run = runKind(GetLanguages, DefineLangsToQV8, RecordLanguages);
//       EXPECT_EQ(run.define, 0) << cb->ErrorMessage;
//       EXPECT_EQ(mapped("qv2zorlangs"), (std::vector<Row>{{"DEU"}}));
//   }
//
// runKind calls the three steps as the driver does (the record step also after a failed define
// step) and keeps what they answered; the array is released with the run.
#pragma once

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "migrate/mapping/mappingtables.h"
#include "migrate/sql/connection.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"
#include "migrate/sysdef/driver.h"
#include "newserver_fixture.h"
#include "zorworkflow.h"

namespace zortest {

// The old system's definitions, kind by kind (columns of the reference schema).
class OldSystem {
public:
    explicit OldSystem(PgDatabase& db) : db_(db) {}
    // (LANGCODE, LANGNAME)
    void languages(const std::vector<zorls::Row>& rows) { add("kovlangs", {"langcode", "langname"}, rows); }
    // (CONTENTCLASS, CLASSNAME, CLASSDESC or NULL, MIMETYPE or NULL)
    void contentClasses(const std::vector<zorls::Row>& rows) {
        add("kovcontentclass", {"contentclass", "classname", "classdesc", "mimetype"}, rows);
    }
    // (ACCESSLISTCODE, ACLNAME, ACLDESC)
    void acls(const std::vector<zorls::Row>& rows) { add("kovaclnames", {"accesslistcode", "aclname", "acldesc"}, rows); }
    // (PRIVSETCODE, PRIVSETNAME, PRIVSETDESC, PRIVBITMAP as Value::binary)
    void privSets(const std::vector<zorls::Row>& rows) {
        add("kovprivsets", {"privsetcode", "privsetname", "privsetdesc", "privbitmap"}, rows);
    }
    // (OBJSERVCODE, OBJSERVNAME, OBJSERVTEXT)
    void objectServers(const std::vector<zorls::Row>& rows) {
        add("kovobjservers", {"objservcode", "objservname", "objservtext"}, rows);
    }
    // (OBJSERVCODE, SMSCOLLCODE, COLLNAME)
    void collections(const std::vector<zorls::Row>& rows) {
        add("kovcollname", {"objservcode", "smscollcode", "collname"}, rows);
    }
    // (OBJSERVCODE, SMSCOLLCODE, SEQUENCENUM, TARGETOBJSERVCODE, TARGETSMSCOLLCODE)
    void replicaRules(const std::vector<zorls::Row>& rows) {
        add("kovreplicate", {"objservcode", "smscollcode", "sequencenum", "targetobjservcode", "targetsmscollcode"},
            rows);
    }
    // (USERID, USERNAME, USERKIND, PASSWORD, PRIVSETCODE, OBJSERVCODE, SMSCOLLCODE)
    void patrons(const std::vector<zorls::Row>& rows) {
        add("kovpatrons", {"userid", "username", "userkind", "password", "privsetcode", "objservcode", "smscollcode"},
            rows);
    }
    // (GROUPUSERID, PATRONUSERID)
    void memberships(const std::vector<zorls::Row>& rows) { add("kovpatrongroup", {"groupuserid", "patronuserid"}, rows); }
    // (ACCESSLISTCODE, USERID, PRIVSETCODE)
    void aclEntries(const std::vector<zorls::Row>& rows) {
        add("kovaccesslist", {"accesslistcode", "userid", "privsetcode"}, rows);
    }
    // Mapping rows that earlier kinds (or the wizard's object-server pairs) write: (QVOSCODE,
    // ZORRMCODE), (QVPRIVCODE, ZORPRIVCODE), (QVUSERID, ZORUSERID).
    void serverPairs(const std::vector<zorls::Row>& rows) { add("qv2zorrms", {"qvoscode", "zorrmcode"}, rows); }
    void privSetMappings(const std::vector<zorls::Row>& rows) {
        add("qv2zorprivs", {"qvprivcode", "zorprivcode"}, rows);
    }
    void userMappings(const std::vector<zorls::Row>& rows) { add("qv2zorusers", {"qvuserid", "zoruserid"}, rows); }
    // (ITEMID, WBNAME, ACCESSLISTCODE, CREATED, CHANGED, NODEVALUE, SPAREVALUE, LISTVALUE)
    void workbaskets(const std::vector<zorls::Row>& rows) {
        add("kovworkbaskets",
            {"itemid", "wbname", "accesslistcode", "created", "changed", "nodevalue", "sparevalue", "listvalue"}, rows);
    }
    // (ITEMID, WFNAME, ACCESSLISTCODE, CREATED, CHANGED)
    void workflows(const std::vector<zorls::Row>& rows) {
        add("kovworkflows", {"itemid", "wfname", "accesslistcode", "created", "changed"}, rows);
    }
    // (WFITEMID, STEPNUM, WBITEMID)
    void workflowSteps(const std::vector<zorls::Row>& rows) { add("kovwfsteps", {"wfitemid", "stepnum", "wbitemid"}, rows); }
    // A view of an index class under its name (a keyword of class 3 in ENU) with ACL 2, and its
    // attributes (SEQUENCENUM, ATTRIBUTEID, ATTRFLAGS).
    void view(int id, int indexClass, const std::string& name, const std::vector<std::array<int, 3>>& attrs) {
        add("kovviews", {"viewid", "indxclascode", "accesslistcode"}, {{id, indexClass, 2}});
        add("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"}, {{3, id, "ENU", name}});
        std::vector<zorls::Row> rows;
        for (const auto& a : attrs) rows.push_back({id, a[0], a[1], a[2]});
        add("kovviewattrs", {"viewid", "sequencenum", "attributeid", "attrflags"}, rows);
    }
    // The password expiration of the old system.
    void expiration(const std::string& date) { add("kovsyssettings", {"settingskey", "pwdexpiration"}, {{1, date}}); }
    // (KEYWORDCLASS, KEYWORDCODE, LANGCODE, KEYWORDNAME): the names of attributes (class 1), index
    // classes (2) and views (3) per language.
    void keywords(const std::vector<zorls::Row>& rows) {
        add("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"}, rows);
    }
    // (INDXCLASCODE, ACCESSLISTCODE, OBJSERVCODE, SMSCOLLCODE, MAXVERSIONS)
    void indexClasses(const std::vector<zorls::Row>& rows) {
        add("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"}, rows);
    }
    // (INDXCLASCODE, STORAGENUM, OBJSERVCODE, SMSCOLLCODE)
    void classStorage(const std::vector<zorls::Row>& rows) {
        add("kovclassstorage", {"indxclascode", "storagenum", "objservcode", "smscollcode"}, rows);
    }
    // The workflow of a class by its item id, and the workflow's name.
    void classWorkflow(int cls, const std::string& workflowItemID, const std::string& name) {
        add("kovclassworkflow", {"indxclascode", "workflowkey"}, {{cls, workflowItemID}});
        add("kovwfnames", {"wfitemid", "wfname"}, {{workflowItemID, name}});
    }
    // Mapping rows that earlier kinds write: a table of the old library server and its columns.
    void mapped(const std::string& table, const std::vector<std::string>& columns, const std::vector<zorls::Row>& rows) {
        add(table, columns, rows);
    }

private:
    void add(const std::string& table, const std::vector<std::string>& columns, const std::vector<zorls::Row>& rows) {
        PgDatabase::Rows into = db_.into(table, columns);
        for (const zorls::Row& r : rows) into.add(r);
    }
    PgDatabase& db_;
};

// A log of the fixed time stamp, one line per text.
inline std::string logLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += std::string(kFixedStamp) + ": " + l + "\n";
    return s;
}
// The tag and line of the report whose text begins with `text` in a kind's source file.
inline std::string reportedAt(const std::string& source, std::string_view text) {
    return "(ZORPMISD " + std::to_string(lineOf(source, text)) + ")";
}

// Definition-server rows of the tables the define procedures write (libserver's itemtypes.cpp and
// components.cpp), in English, every setting 0: an item type, and a component type of one.
inline zorls::Row definedItemType(int64_t id, const std::string& name) {
    zorls::Row row{id, "ENU", name, ""};
    row.resize(20, zorls::Value(0));  // CLASS to EVENTFLAG
    row.insert(row.end(), {"", 0, "ZORADMIN"});  // PROCESSNAME, PRIORITY, USERID
    return row;
}
inline zorls::Row definedCompType(int64_t id, int64_t itemType, const std::string& name, int64_t parent = 0) {
    return {id, "ENU", name, "", itemType, parent, 0, 1, 0, 0, "ZORADMIN"};
}

// A refusal of the server that leaves the session as it is (the client answers 7015, lExtRC -1).
inline zorls::Fault refused(const std::string& procedure, int skip) {
    return zorls::Fault(zorls::Step::Execute, SQL_ERROR, "42501", -551).on(procedure).skipping(skip);
}

// A read fault of a fetch step: the call-th call of a statement's operation answers -911.
struct ReadFault {
    const char* statement;
    zormig::sql::Op op;
    int call;
    const char* inserts;
    const char* text;  // the message's beginning
};

// What the three steps of a kind answered.
template <class R>
struct KindRun {
    int32_t fetch = -1, define = -1, record = -1;
    int32_t n = -1, total = -2;
    int32_t defineExt = 0;  // ExtErrorCode after the define step
    std::unique_ptr<R, decltype(&std::free)> array{nullptr, &std::free};
};

class DefinitionKindTest : public NewServerTest {
protected:
    PgDatabase& qv7 = oldServer();
    OldSystem old{qv7};

    void SetUp() override {
        NewServerTest::SetUp();
        prepare();
        progress().clear();
    }

    // The block of a fresh start (after restart()) with its language and the progress callback; the
    // mapping and work tables made.
    void prepare() {
        put(cb->LangCode, "ENU");
        cb->SysDefMigrationUpdateCallback = [](ControlBlock*, int32_t a, int32_t b, int32_t c) -> int32_t {
            progress().push_back({a, b, c});
            return 0;
        };
        ASSERT_EQ(zormig::Connect(cb->QV7DBName, cb->QV7AdminID, cb->QV7AdminPW), 0);
        char table[zormig::kMappingTableNameSize] = "";
        ASSERT_EQ(zormig::CreateMappingTables(table), 0) << table;
        zormig::Disconnect();
    }

    // The package's query language, and the workflow library as the verification of the new
    // database leaves it: it knows where the new library server is (its name checks go there).
    void prepareNameChecks() {
        zormig::SetQueryLanguage("ENU");
        ASSERT_EQ(ConnectDBXAN("NEWLS", "QV8ADMIN", newServer.adminPassword.c_str()), 0);
        ASSERT_EQ(BindDBXAN("zorpmic8.bnd", "QV8ADMIN", "qv8bind.err"), 0);
        zormig::Disconnect();
    }

    static std::vector<std::array<int32_t, 3>>& progress() {
        static std::vector<std::array<int32_t, 3>> seen;
        return seen;
    }
    // The items the define steps reported.
    static size_t itemsReported() {
        size_t n = 0;
        for (const auto& p : progress()) n += p == std::array<int32_t, 3>{2, 1, 0};
        return n;
    }

    template <class R, class Fetch, class Define, class Record>
    KindRun<R> runKind(Fetch fetch, Define define, Record record) {
        KindRun<R> run;
        R* array = nullptr;
        run.fetch = fetch(cb.get(), &run.n, &run.total, &array);
        run.array.reset(array);
        if (run.fetch != 0) return run;
        run.define = define(cb.get(), run.n, array);
        run.defineExt = cb->ExtErrorCode;
        run.record = record(cb.get(), run.n, array);
        return run;
    }

    // The executions of a procedure on the definition server so far.
    size_t callsOf(const std::string& procedure) {
        size_t n = 0;
        for (const std::string& c : server.log().calls()) n += c == procedure;
        return n;
    }

    // Each fault fails the fetch with `code`, its inserts and message, and leaves nothing connected;
    // what the fetch handed out goes back as the driver releases it.
    template <class R>
    void expectReadFailures(int32_t (*fetch)(ControlBlock*, int32_t*, int32_t*, R**), int32_t code,
                            std::initializer_list<ReadFault> faults) {
        for (const ReadFault& f : faults) {
            zormig::sql::seams::failStatement(f.statement, f.call, -911, f.op);
            R* array = nullptr;
            int32_t n = -1, total = 0;
            EXPECT_EQ(fetch(cb.get(), &n, &total, &array), code) << f.statement;
            zormig::releaseRecords<R>(array, n);
            EXPECT_STREQ(cb->ErrorInserts, f.inserts) << f.statement;
            EXPECT_EQ(std::string(cb->ErrorMessage).rfind(f.text, 0), 0u) << cb->ErrorMessage;
            EXPECT_FALSE(zormig::sql::Connection::process().connected());
            zormig::sql::seams::clearStatementFaults();
        }
    }

    // A table of the old library server as another connection sees it (what is committed).
    std::vector<zorls::Row> rowsOf(const std::string& table, const std::string& order = "1") {
        return qv7.query("SELECT * FROM \"QV7ADMIN\"." + table + " ORDER BY " + order);
    }
};

}  // namespace zortest
