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
