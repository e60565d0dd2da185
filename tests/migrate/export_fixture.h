// Fixture of the user-data export tests: an old database of the reference schema with the
// migration's tables, a control block on it (the new administrator O'NEIL), the export root in the
// test's directory with its data directory made, and the checks that a failed export leaves no
// file and no server connection open.
//
//   TEST_F(ExportTest, ...) {
//       ... old rows (qv7.into), zortest::makeAttributeTables(qv7) ...
//       zormig::seams::setKeyState(1);
//       EXPECT_EQ(ExportSomething(*cb), 0);
//       EXPECT_EQ(readFile(dataFile("ZORSTLINKS001001.DEL")), "...");
//   }
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "migrate/sql/zorpmiqv.h"
#include "olddb_fixture.h"

namespace zortest {

// The open descriptors of this process.
inline int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The lines of a file, sorted (files written by the export utility from a join have no order).
inline std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Index classes 5 ("Invoices") and 6 ("Letters", names in ENU) as the system-definition kinds leave
// them for the export. Class 5: attributes 12 (VARCHAR(20)) and 7 (INTEGER), in that order, and
// the multi-value attribute 21 (VARCHAR(10), MVT0000500021); class 6: attribute 13 (CHAR(8)). The
// mapping rows: item types 2005 and 2006, root components 3005 and 3007 (the new server numbers
// each root component's parts component one above it: 3006 and 3008), child component 3009 of
// MVT0000500021, attributes 12, 7, 21 and 13 as 112, 107, 121 and 113, the access-control list 3
// as 13. The attribute tables are makeAttributeTables' (it makes those of every class).
inline void addMappedClasses(PgDatabase& db) {
    db.into("kovindexclass", {"indxclascode", "accesslistcode", "objservcode", "smscollcode", "maxversions"})
        .add({5, 3, 3, 4, 1})
        .add({6, 3, 3, 4, 1});
    db.into("kovkeywords", {"keywordclass", "keywordcode", "langcode", "keywordname"})
        .add({2, 5, "ENU", "Invoices"})
        .add({2, 6, "ENU", "Letters"});
    db.into("kovattrs", {"attributeid", "attributetype", "attrlength", "attrscale", "userflags"})
        .add({12, 449, 20, 0, 0})
        .add({7, 497, 4, 0, 0})
        .add({21, 448, 10, 0, 0})
        .add({13, 453, 8, 0, 0});
    db.into("kovclassattrs", {"indxclascode", "attributeid", "sequencenum", "attrflags"})
        .add({5, 12, 1, 0})
        .add({5, 7, 2, 0})
        .add({5, 21, 3, 0})
        .add({6, 13, 1, 0});
    db.into("kovmvtables", {"mvttablename", "indxclascode", "attributeid"}).add({"MVT0000500021", 5, 21});
    db.into("qv2zoracls", {"qvaclcode", "zoraclcode"}).add({3, 13});
    db.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({5, 2005}).add({6, 2006});
    db.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({5, 3005}).add({6, 3007});
    db.into("qv2zorchildcomps", {"mvttablename", "zorchildcompid"}).add({"MVT0000500021", 3009});
    db.into("qv2zorattrs", {"qvattrid", "zorattrid"}).add({12, 112}).add({7, 107}).add({21, 121}).add({13, 113});
}

class ExportTest : public OldDatabaseTest {
protected:
    Block cb = newBlock();
    std::string dataDir;

    void SetUp() override {
        OldDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        setOldLibraryServer(*cb, qv7);
        std::snprintf(cb->QV8AdminID, sizeof cb->QV8AdminID, "%s", "O'NEIL");
        std::snprintf(cb->ExportPath, sizeof cb->ExportPath, "%s", cwd.path().c_str());
        dataDir = cwd.file(qv7.dsn());
        ASSERT_EQ(mkdir(dataDir.c_str(), 0777), 0);
        // The process connection of the fixture ends (once the server has seen it go): the steps
        // open their own.
        sessions_ = sessions() - 1;
        zormig::Disconnect();
        descriptors_ = openDescriptors();
        awaitSessions();
        ASSERT_EQ(sessions(), sessions_);
    }

    std::string dataFile(const std::string& name) const { return dataDir + "/" + name; }

    // Sessions of the cluster in the old database.
    int sessions() {
        return std::stoi(qv7.query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()")
                             .at(0)
                             .at(0)
                             .bytes());
    }
    // Nothing that a step opened is still open: descriptors, and (once the server has seen the
    // disconnect) sessions.
    void expectNothingLeftOpen(const std::string& what) {
        EXPECT_EQ(openDescriptors(), descriptors_) << what;
        EXPECT_EQ(awaitSessions(), sessions_) << what;
    }

private:
    // The sessions once they are as many as expected, or after 2 s.
    int awaitSessions() {
        int now = sessions();
        for (int k = 0; k < 200 && now != sessions_; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = sessions();
        }
        return now;
    }
    int descriptors_ = 0;
    int sessions_ = 0;
};

}  // namespace zortest
