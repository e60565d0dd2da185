// The user-data export driver: its directories, the existence checks with their completion
// markers, the skip rules of a rerun and the report of failed classes and steps. The class export
// and the five steps are scripted here: each writes its load files (the shared ones as the real
// steps share them) and fails on cue.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "migrate/export/driver.h"
#include "migrate/export/paths.h"
#include "migrate/records.h"
#include "migrate/runtime/alloc.h"
#include "migrate_fixture.h"

namespace {

using namespace zormig;
using zortest::fileExists;
using zortest::readFile;
using zortest::writeFile;

// What the scripted exports and the callback did, and the clock they advance.
struct Script {
    std::string dataDir;
    std::vector<std::string> calls;
    std::time_t now = zortest::kFixedTime;
    int32_t failClass = 0;  // the id of the class that fails after writing its items file
    int32_t failStep = 0;   // the step that fails after writing its files
};
Script g;

std::string dataFile(const char* name) { return g.dataDir + "/" + name; }
void writeNew(const char* name, const std::string& text) { writeFile(dataFile(name), text); }
void appendTo(const char* name, const std::string& text) { writeFile(dataFile(name), readFile(dataFile(name)) + text); }

int32_t exportClass(ControlBlock& cb, int32_t id) {
    g.calls.push_back("class " + std::to_string(id));
    writeFile(g.dataDir + "/ZORSTITEMS" + std::to_string(id) + ".DEL", "items " + std::to_string(id) + "\n");
    g.now += 2;
    if (id != g.failClass) return 0;
    std::snprintf(cb.ErrorMessage, sizeof cb.ErrorMessage, "class %d failed", id);
    return -5;
}

// The load files a step writes: (file, row, appended to what an earlier step wrote), as the real
// steps share "ZORSTRI001001.DEL" (1, 4, 5) and "ZORUT00204001.DEL" (4, 5).
struct Write {
    const char* file;
    const char* row;
    bool append;
};
const std::vector<Write> kStepWrites[] = {
    {{kItemsPartsFile, "part\n", false}, {kReferencesFile, "parts\n", false}},
    {{kLinksFile, "link\n", false}},
    {{kCheckedOutFile, "out\n", false}},
    {{kReferencesFile, "wip\n", true}, {kWorkNodeFile, "wb\n", false}},
    {{kReferencesFile, "susp\n", true}, {kWorkNodeFile, "susp\n", true}},
};

// Step s writes its files and takes s seconds; its outcome is what it leaves in ExtErrorCode.
template <int32_t S>
int32_t scriptedStep(ControlBlock& cb) {
    for (const Write& w : kStepWrites[S - 1]) {
        if (w.append)
            appendTo(w.file, w.row);
        else
            writeNew(w.file, w.row);
    }
    g.calls.push_back("step " + std::to_string(S));
    g.now += S;
    cb.ExtErrorCode = 0;
    if (S != g.failStep) return 0;
    std::snprintf(cb.ErrorMessage, sizeof cb.ErrorMessage, "step %d failed", S);
    cb.ExtErrorCode = -7;
    return -7;
}

int32_t progress(ControlBlock*, int32_t step, int32_t classNumber, int32_t seconds, int32_t state) {
    g.calls.push_back("cb " + std::to_string(step) + " " + std::to_string(classNumber) + " " +
                      std::to_string(seconds) + " " + std::to_string(state));
    return 0;
}

class ExportDriverTest : public zortest::MigrationTest {
protected:
    zortest::Block cb = zortest::newBlock();
    std::array<UserDataStepEntry, kUserDataStepCount> steps;
    std::string root;

    void SetUp() override {
        MigrationTest::SetUp();
        g = Script{};
        seams::setClock([] { return g.now; });
        root = cwd.file("export");
        std::strcpy(cb->ExportPath, root.c_str());
        std::strcpy(cb->QV7DBName, "QV7DB");
        g.dataDir = root + "/QV7DB";
        cb->UpdateCompleteCallback = progress;
        std::copy(std::begin(UserDataSteps), std::end(UserDataSteps), steps.begin());
        const StepExportFunc exports[] = {scriptedStep<1>, scriptedStep<2>, scriptedStep<3>, scriptedStep<4>,
                                          scriptedStep<5>};
        for (size_t k = 0; k < steps.size(); ++k) steps[k].pfnExport = exports[k];
        setClasses({11, 12});
    }

    void setClasses(std::vector<int32_t> ids) {
        std::free(cb->IndexClassList);
        cb->IndexClassList = allocRecords<IndexClassRecord>(ids.size());
        for (size_t k = 0; k < ids.size(); ++k) cb->IndexClassList[k].lOldClassID = ids[k];
        cb->NumIndexClasses = static_cast<int32_t>(ids.size());
    }
    void setServers(std::vector<const char*> names) {
        std::free(cb->ObjectServerList);
        cb->ObjectServerList = allocRecords<ObjectServerRecord>(names.size());
        for (size_t k = 0; k < names.size(); ++k) std::strcpy(cb->ObjectServerList[k].szName, names[k]);
        cb->NumObjectServers = static_cast<int32_t>(names.size());
    }
    // The flags as the wizard's check of an existing export leaves them: a step whose check finds
    // its file is not pending.
    void flagsAsChecked() {
        for (UserDataStepEntry& s : steps) s.bPending = !s.pfnFileExists(g.dataDir.c_str(), 0);
    }
    int32_t run() {
        g.calls.clear();
        return exportUserData(*cb, exportClass, steps);
    }
    std::string directoryMessage(const std::string& dir) {
        return "Error creating the export data directory: " + dir + " (ZORPMIUT " +
               std::to_string(zortest::lineOf("src/migrate/export/driver.cpp", "Error creating the export data")) +
               ")\n";
    }
};

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------------
// Directories.

TEST_F(ExportDriverTest, ExistingDirectoriesAreTakenAndServerNamesAreCutAtTheirFirstBlank) {
    setServers({"OS1   ", "OS2 B"});
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(g.dataDir.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "/OS1").c_str(), 0777), 0);
    EXPECT_EQ(run(), 0) << cb->ErrorMessage;
    EXPECT_TRUE(isDirectory(root + "/OS2"));
    EXPECT_FALSE(fileExists(root + "/OS2 B"));
    EXPECT_STREQ(cb->ObjectServerList[0].szName, "OS1");
    EXPECT_STREQ(cb->ObjectServerList[1].szName, "OS2");
    EXPECT_EQ(g.calls.size(), 2u * 3 + 5 * 3);  // every class and step ran
}

TEST_F(ExportDriverTest, ADirectoryThatCannotBeHadEndsTheRunBeforeAnyExport) {
    struct Case {
        const char* what;
        const char* database;
        const char* server;
        const char* fileInTheWay;  // below the export root ("" the root itself)
        const char* named;         // the directory the failure names, below the root
        int code;
    };
    const Case cases[] = {
        {"root is a file", "QV7DB", "OS1", "", "", EEXIST},
        {"data directory is a file", "QV7DB", "OS1", "/QV7DB", "/QV7DB", EEXIST},
        {"server directory is a file", "QV7DB", "OS1", "/OS1", "/OS1", EEXIST},
        {"database name with a slash", "a/b", "OS1", nullptr, "/a/b", EINVAL},
        {"database name ..", "..", "OS1", nullptr, "/..", EINVAL},
        {"database name .", ".", "OS1", nullptr, "/.", EINVAL},
        {"empty database name", "", "OS1", nullptr, "/", EINVAL},
        {"server name with a slash", "QV7DB", "../x", nullptr, "/../x", EINVAL},
        {"blank server name", "QV7DB", "  OS1", nullptr, "/", EINVAL},
        {"control character", "QV7\tDB", "OS1", nullptr, "/QV7\tDB", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zortest::TempCwd dir;
        root = dir.file("export");
        std::strcpy(cb->ExportPath, root.c_str());
        std::strcpy(cb->QV7DBName, c.database);
        g.dataDir = root + "/" + c.database;
        setServers({c.server});
        if (c.fileInTheWay) {
            if (*c.fileInTheWay) {
                ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
            }
            writeFile(root + c.fileInTheWay, "");
        }
        const std::string named = root + c.named;
        EXPECT_EQ(run(), ZOR_MIGERR_CREATE_DIR);
        EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_CREATE_DIR);
        EXPECT_EQ(cb->ExtErrorCode, c.code);
        EXPECT_EQ(std::string(cb->ErrorInserts), "22071," + std::to_string(c.code) + "," + named);
        EXPECT_EQ(std::string(cb->ErrorMessage), directoryMessage(named));
        EXPECT_TRUE(g.calls.empty());
        EXPECT_FALSE(fileExists(root + "/QV7DB/ZORSTITEMS11.DEL"));
    }
}

TEST_F(ExportDriverTest, APathOfMoreThan255CharactersIsRefusedBeforeAnyExport) {
    // The longest path of the run: the export message file of a class with the longest id in the
    // data directory, or a server's longer mapping file in its directory (when its name is long).
    // 255 characters pass, 256 do not.
    const std::string server = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    const std::string dataEnd = "/QV7DB/ZORSTITEMS-2147483648EXP.ERR";
    const std::string serverEnd = "/" + server + "/" + server + "REPLICAS.DEL";
    for (const std::string* end : {&dataEnd, &serverEnd}) {
        for (size_t length : {255u, 256u}) {
            SCOPED_TRACE(::testing::Message() << length << " characters to " << *end);
            zortest::TempCwd dir;
            root = dir.path() + "/";
            root += std::string(length - root.size() - end->size(), 'x');
            std::strcpy(cb->ExportPath, root.c_str());
            g.dataDir = root + "/QV7DB";
            setServers({end == &serverEnd ? server.c_str() : "OS1"});
            if (length == 255) {
                EXPECT_EQ(run(), 0) << cb->ErrorMessage;
                EXPECT_TRUE(fileExists(dataFile("ZORSTITEMS11.DEL")));
            } else {
                EXPECT_EQ(run(), ZOR_MIGERR_CREATE_DIR);
                EXPECT_EQ(cb->ExtErrorCode, ENAMETOOLONG);
                EXPECT_TRUE(g.calls.empty());
                EXPECT_FALSE(fileExists(dataFile("ZORSTITEMS11.DEL")));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Skip rules.

TEST_F(ExportDriverTest, AClassOrStepIsSkippedOnlyWhenItsFileAndMarkerExistOrItIsNotPending) {
    struct Case {
        bool reexportAll, file, marker, pending;
        bool classRuns, stepRuns;
    };
    const Case cases[] = {
        {false, false, false, true, true, true},    // nothing there yet
        {false, true, false, true, true, true},     // a failed run left the file, not the marker
        {false, false, true, true, true, true},     // a marker alone is no export
        {false, true, true, false, false, false},   // done
        {false, true, true, true, false, true},     // done, but the step was not checked
        {true, true, true, false, true, true},      // everything again
    };
    setClasses({11});
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(g.dataDir.c_str(), 0777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "reexport " << c.reexportAll << " file " << c.file << " marker "
                                          << c.marker << " pending " << c.pending);
        for (const char* name : {"ZORSTITEMS11.DEL", "ZORSTITEMS11.DONE", "ZORSTLINKS001001.DEL", "LINKS.DONE"})
            std::remove(dataFile(name).c_str());
        if (c.file) writeNew("ZORSTITEMS11.DEL", "old\n"), writeNew("ZORSTLINKS001001.DEL", "old\n");
        if (c.marker) writeNew("ZORSTITEMS11.DONE", ""), writeNew("LINKS.DONE", "");
        EXPECT_EQ(ItemsFileExists(g.dataDir.c_str(), 11), c.file && c.marker);
        EXPECT_EQ(LinksFileExists(g.dataDir.c_str(), 11), c.file && c.marker);
        cb->ReexportAll = c.reexportAll;
        for (UserDataStepEntry& s : steps) s.bPending = 0;
        steps[1].bPending = c.pending;
        EXPECT_EQ(run(), 0) << cb->ErrorMessage;
        auto ran = [&](const char* what) { return std::count(g.calls.begin(), g.calls.end(), what) == 1; };
        EXPECT_EQ(ran("class 11"), c.classRuns);
        EXPECT_EQ(ran("cb 0 1 0 1"), c.classRuns);  // a skipped class gets no callback
        EXPECT_EQ(ran("step 2"), c.stepRuns);
        EXPECT_EQ(ran("step 1"), c.reexportAll);
        // Whatever ran finished and left its marker.
        EXPECT_TRUE(ItemsFileExists(g.dataDir.c_str(), 11) || !c.classRuns);
        EXPECT_TRUE(LinksFileExists(g.dataDir.c_str(), 0) || !c.stepRuns);
    }
}

TEST_F(ExportDriverTest, StepsSharingAFileAreRerunTogetherAndEachSharedFileHoldsEveryRowOnce) {
    g.failStep = 5;
    EXPECT_EQ(run(), ZOR_MIGERR_PREPARE_USER_DATA);
    // Step 4 finished, step 5 failed after appending: neither shared file counts as exported.
    EXPECT_FALSE(PartsFileExists(g.dataDir.c_str(), 0));
    EXPECT_FALSE(WorkflowFileExists(g.dataDir.c_str(), 0));
    EXPECT_TRUE(LinksFileExists(g.dataDir.c_str(), 0));
    EXPECT_TRUE(CheckoutFileExists(g.dataDir.c_str(), 0));

    g.failStep = 0;
    flagsAsChecked();
    EXPECT_EQ(run(), 0) << cb->ErrorMessage;
    EXPECT_EQ(g.calls, (std::vector<std::string>{"cb 1 0 0 1", "step 1", "cb 1 0 1 4", "cb 4 0 0 1", "step 4",
                                                 "cb 4 0 4 4", "cb 5 0 0 1", "step 5", "cb 5 0 5 4"}));
    EXPECT_EQ(readFile(dataFile(kReferencesFile)), "parts\nwip\nsusp\n");
    EXPECT_EQ(readFile(dataFile(kWorkNodeFile)), "wb\nsusp\n");

    // One pending step of the three brings the other two along.
    for (UserDataStepEntry& s : steps) s.bPending = 0;
    steps[3].bPending = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(g.calls.size(), 9u);
    EXPECT_EQ(readFile(dataFile(kReferencesFile)), "parts\nwip\nsusp\n");

    // After the existing-export check found them all, the two work-position steps are skipped
    // together with the parts.
    flagsAsChecked();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(ExportDriverTest, ReexportAllExportsEverythingAgain) {
    EXPECT_EQ(run(), 0);
    flagsAsChecked();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(g.calls.empty());
    cb->ReexportAll = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(g.calls.size(), 2u * 3 + 5 * 3);
    EXPECT_EQ(readFile(dataFile(kReferencesFile)), "parts\nwip\nsusp\n");
    EXPECT_EQ(readFile(dataFile(kWorkNodeFile)), "wb\nsusp\n");
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST_F(ExportDriverTest, FailedClassesAndStepsAreReportedAndTheRunGoesOn) {
    g.failClass = 12;
    g.failStep = 3;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(), ZOR_MIGERR_PREPARE_USER_DATA);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error preparing index class: 12\nclass 12 failed\n"
              "Error preparing aux data component: 2\nstep 3 failed\n");
    EXPECT_EQ(g.calls, (std::vector<std::string>{
                           "cb 0 1 0 1", "class 11", "cb 0 1 2 4", "cb 0 2 0 1", "class 12", "cb 0 2 2 3",
                           "cb 1 0 0 1", "step 1",   "cb 1 0 1 4", "cb 2 0 0 1", "step 2",   "cb 2 0 2 4",
                           "cb 3 0 0 1", "step 3",   "cb 3 0 3 3", "cb 4 0 0 1", "step 4",   "cb 4 0 4 4",
                           "cb 5 0 0 1", "step 5",   "cb 5 0 5 4"}));
    // The fields describe the last failure, with the step's own message.
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_PREPARE_USER_DATA);
    EXPECT_EQ(cb->ExtErrorCode, -7);
    EXPECT_STREQ(cb->ErrorInserts, "22092,3,0,-7");
    EXPECT_STREQ(cb->ErrorMessage, "step 3 failed");

    // The next run exports what failed, though its items file is there.
    g.failClass = g.failStep = 0;
    flagsAsChecked();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(), 0) << cb->ErrorMessage;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g.calls, (std::vector<std::string>{"cb 0 2 0 1", "class 12", "cb 0 2 2 4", "cb 3 0 0 1", "step 3",
                                                 "cb 3 0 3 4"}));
    EXPECT_EQ(cb->ExtErrorCode, 0);

    // All done: no callback, 0.
    flagsAsChecked();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(g.calls.empty());
}

TEST_F(ExportDriverTest, AClassFailureAloneIsReportedWithItsNumberAndCode) {
    g.failClass = 11;
    setClasses({11});
    for (UserDataStepEntry& s : steps) s.bPending = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(), ZOR_MIGERR_PREPARE_USER_DATA);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error preparing index class: 11\nclass 11 failed\n");
    EXPECT_STREQ(cb->ErrorInserts, "22092,0,1,-5");
    EXPECT_EQ(cb->ExtErrorCode, -5);
    EXPECT_FALSE(ItemsFileExists(g.dataDir.c_str(), 11));
    EXPECT_TRUE(fileExists(dataFile("ZORSTITEMS11.DEL")));
}

TEST_F(ExportDriverTest, AStepWithoutItsExportFailsAndTheOthersRun) {
    steps[1].pfnExport = nullptr;
    setClasses({});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(), ZOR_MIGERR_PREPARE_USER_DATA);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "cb 2 0 0 3"), 1);
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "step 5"), 1);
    EXPECT_STREQ(cb->ErrorInserts, "22092,2,0,22092");
    EXPECT_FALSE(LinksFileExists(g.dataDir.c_str(), 0));
}

// ---------------------------------------------------------------------------------------------
// Names and paths.

TEST(ExportPaths, OnlyPathComponentsAreJoinedAndPathsEndAt255Characters) {
    struct Case {
        const char* name;
        int rc;
    };
    const Case cases[] = {
        {"QV7DB", 0},   {"OS 1", 0},     {"a.b", 0},   {"...", 0},    {"", EINVAL},
        {".", EINVAL},  {"..", EINVAL},  {"a/b", EINVAL}, {"/", EINVAL}, {"x\n", EINVAL},
        {"\x7f", EINVAL}, {"\xc3\xa4", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(joinPath(path, "/r", c.name), c.rc);
        EXPECT_EQ(path, std::string("/r/") + c.name);
    }
    std::string path;
    EXPECT_EQ(joinPath(path, std::string(250, 'd'), "abcd"), 0);
    EXPECT_EQ(path.size(), 255u);
    EXPECT_EQ(joinPath(path, std::string(250, 'd'), "abcde"), ENAMETOOLONG);
    EXPECT_EQ(itemsFileName(-3), "ZORSTITEMS-3.DEL");
    EXPECT_EQ(itemsMarkerName(42), "ZORSTITEMS42.DONE");
    EXPECT_EQ(stepMarkerName("WIPSUSPITEMS"), "WIPSUSPITEMS.DONE");
}

TEST(ExportPaths, CutAtBlankEndsTheTextAtItsFirstBlankWithinItsField) {
    char name[8] = "OS1  X";
    CutAtBlank(name);
    EXPECT_STREQ(name, "OS1");
    char full[4] = {'A', 'B', 'C', 'D'};  // no terminator: nothing read or written past the field
    CutAtBlank(full);
    EXPECT_EQ(std::string(full, 4), "ABCD");
    char lead[] = " A";
    CutAtBlank(lead, sizeof lead);
    EXPECT_STREQ(lead, "");
    CutAtBlank(nullptr, 8);
}

}  // namespace
