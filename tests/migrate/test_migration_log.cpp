// The migration log: time stamps, lines, the library's own opening of "migration.log".
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "migrate_fixture.h"
#include "secrets.h"

namespace {

namespace fs = std::filesystem;

std::time_t g_now = 0;
std::time_t fixedNow() { return g_now; }

TEST(LogTimestamp, EnglishNamesZeroPaddedDayNoYear) {
    zortest::ScopedTimeZone tz("XXX-2");
    const std::pair<std::time_t, const char*> cases[] = {
        {1073113507, "Sat Jan 03 09:05:07"},  // 07:05:07 UTC
        {1451599199, "Thu Dec 31 23:59:59"},  // 21:59:59 UTC
        {0, "Thu Jan 01 02:00:00"},
    };
    zormig::seams::setClock(fixedNow);
    for (const auto& [t, want] : cases) {
        g_now = t;
        const char* stamp = zormig::LogTimestamp();
        EXPECT_STREQ(stamp, want);
        EXPECT_EQ(std::strlen(stamp), 19u);
    }
    zormig::seams::setClock(nullptr);
}

using LogTest = zortest::MigrationTest;

TEST_F(LogTest, LinesAreAppendedAndReadableAtOnce) {
    const std::string path = cwd.file("migration.log");
    zortest::writeFile(path, "an earlier run\n");
    ASSERT_TRUE(zormig::reopenLog(path.c_str()));
    zormig::logLine("%s: DefineLangsToQV8 Entered\n");
    EXPECT_EQ(logText(), "an earlier run\nSat Jan 03 09:05:07: DefineLangsToQV8 Entered\n");
    zormig::logLine("%s: Calling ZORDefineDomainPrivSet: DomainId: %d PrivSetCode: %d\n", 1000, int32_t(-1));
    EXPECT_EQ(logText(),
              "an earlier run\nSat Jan 03 09:05:07: DefineLangsToQV8 Entered\n"
              "Sat Jan 03 09:05:07: Calling ZORDefineDomainPrivSet: DomainId: 1000 PrivSetCode: -1\n");
}

TEST_F(LogTest, ALogThatCannotBeOpenedDropsItsLinesWithOneNotice) {
    const std::string path = cwd.file("migration.log");
    fs::remove(path);
    fs::create_directory(path);
    zortest::CapturedOutput err(STDERR_FILENO);
    EXPECT_FALSE(zormig::reopenLog(path.c_str()));
    for (int k = 0; k < 3; ++k) zormig::logLine("%s: line %d\n", k);
    const std::string notice = err.text();
    EXPECT_EQ(notice, "zormigrate: cannot open " + path + " for appending (Is a directory); log lines are dropped\n");
    EXPECT_TRUE(fs::is_directory(path));
}

// ---------------------------------------------------------------------------------------------
// The shared library opens "migration.log" of the current directory when it is loaded. Each test
// loads a copy of its own (a fresh load, whatever the process loaded before), and keeps it loaded:
// the log stays open until the process ends.

class LoadedLibraryTest : public ::testing::Test {
protected:
    zortest::TempCwd cwd;
    void* lib = nullptr;

    void load() {
        const std::string copy = cwd.file("libzormigrate-copy.so");
        fs::copy_file(ZOR_MIGRATE_LIBRARY, copy);
        lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    // The library's InitializeBackEnd works (and gives its block back to the process's heap).
    void initializeWorks() {
        auto init = reinterpret_cast<int32_t (*)(ControlBlock**)>(dlsym(lib, "InitializeBackEnd"));
        ASSERT_NE(init, nullptr);
        ControlBlock* cb = nullptr;
        EXPECT_EQ(init(&cb), 0);
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(cb->OldSideLocal, 1);
        zormig::ReleaseBackEnd(cb);  // the same layout; the copy never registered it with us
    }
};

// The file descriptor the process holds open on `path`, or -1.
int openDescriptorOn(const std::string& path) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == path) return std::stoi(e.path().filename().string());
    }
    return -1;
}

TEST_F(LoadedLibraryTest, LoadingOpensMigrationLogForAppending) {
    const std::string path = cwd.file("migration.log");
    zortest::writeFile(path, "an earlier run\n");
    zortest::CapturedOutput err(STDERR_FILENO);
    load();
    EXPECT_EQ(err.text(), "");
    const int fd = openDescriptorOn(path);
    ASSERT_GE(fd, 0) << "the library holds no descriptor on " << path;
    const int flags = fcntl(fd, F_GETFL);
    EXPECT_TRUE(flags & O_APPEND);
    EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "programs the steps start must not inherit the log";
    EXPECT_EQ(zortest::readFile(path), "an earlier run\n");
    initializeWorks();
}

TEST_F(LoadedLibraryTest, ADirectoryNamedMigrationLogMakesLoggingANoOp) {
    const std::string path = cwd.file("migration.log");
    fs::create_directory(path);
    zortest::CapturedOutput err(STDERR_FILENO);
    load();
    EXPECT_EQ(err.text(),
              "zormigrate: cannot open migration.log for appending (Is a directory); log lines are dropped\n");
    EXPECT_EQ(openDescriptorOn(path), -1);
    initializeWorks();
}

}  // namespace
