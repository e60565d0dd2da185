// Fixtures of the migration tests.
//
//   TEST_F(MigrationTest, ...) {
//       zortest::Block cb = zortest::newBlock();       // InitializeBackEnd; released at the end
//       ... run a step on *cb ...
//       EXPECT_EQ(logText(), "...");                   // migration.log in the test's own directory
//   }
//
// MigrationTest gives every test a fresh current directory with the log reopened at
// "migration.log" in it, and a fixed clock (Sat Jan 03 09:05:07 in TZ XXX-2) so that whole log
// files compare exactly. Database tests add zortest::PgDatabase (pgdatabase.h) members.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "migrate/runtime/alloc.h"
#include "migrate/runtime/backend.h"
#include "migrate/runtime/log.h"
#include "tempdir.h"
#include "zormigrate.h"

namespace zortest {

struct BlockRelease {
    void operator()(ControlBlock* cb) const { zormig::ReleaseBackEnd(cb); }
};
using Block = std::unique_ptr<ControlBlock, BlockRelease>;

inline Block newBlock() {
    ControlBlock* cb = nullptr;
    EXPECT_EQ(InitializeBackEnd(&cb), 0);
    return Block(cb);
}

// The time zone for the length of a test (tzset applied both ways).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) : env_(std::make_unique<ScopedEnv>("TZ", tz)) { tzset(); }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }

private:
    std::unique_ptr<ScopedEnv> env_;
};

inline constexpr std::time_t kFixedTime = 1073113507;  // Sat Jan 03 09:05:07 in TZ XXX-2
inline constexpr const char* kFixedStamp = "Sat Jan 03 09:05:07";

// A printf-formatted text (at most 1,023 characters), for rendering records in expectations.
inline std::string str(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string str(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Line `line` (1-based) of the source file `path` (relative to the source tree), "" past the end.
inline std::string sourceLine(const std::string& path, int line) {
    std::ifstream in(std::string(ZOR_SOURCE_DIR) + "/" + path);
    std::string text;
    for (int k = 0; k < line && std::getline(in, text); ++k) {
    }
    return in ? text : "";
}

// The number of the first line of the source file `path` that holds `text`, 0 when none does: the
// line a message names is that of its text.
inline int lineOf(const std::string& path, std::string_view text) {
    std::ifstream in(std::string(ZOR_SOURCE_DIR) + "/" + path);
    std::string line;
    for (int k = 1; std::getline(in, line); ++k)
        if (line.find(text) != std::string::npos) return k;
    return 0;
}

class MigrationTest : public ::testing::Test {
protected:
    TempCwd cwd;
    ScopedTimeZone tz{"XXX-2"};

    void SetUp() override {
        zormig::seams::setClock([] { return kFixedTime; });
        ASSERT_TRUE(zormig::reopenLog(cwd.file("migration.log").c_str()));
    }
    void TearDown() override {
        zormig::closeLog();
        zormig::seams::setClock(nullptr);
        zormig::seams::clearAllocationFaults();
    }
    std::string logText() const { return readFile(cwd.file("migration.log")); }
};

}  // namespace zortest
