// Links, check-outs and work positions on a small old database: the files byte for byte, the
// order of the shared files after the three work-position exports, the numbering, the log, and the
// failures with nothing left open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "export_fixture.h"
#include "migrate/export/key.h"
#include "migrate/export/workpos.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/package.h"

namespace {

using namespace zormig;
using zorls::Value;
using zortest::readFile;
using zortest::writeFile;

// Handed to zortest::lineOf, which looks up the line of a message in the source, so the expected
// texts follow the code when it moves. Two cases below look in items.cpp instead, where the
// messages for a failed open are reported.
constexpr const char* kSource = "src/migrate/export/workpos.cpp";
// Stamped log lines are compared with this exact text, so the tests hold only while the logged
// time stands still.
constexpr const char* kStamp = "Sat Jan 03 09:05:07: ";

// Three items of the mapped class 5: two wait in work baskets, one is in a workflow, one is
// suspended.
class WorkPositionTest : public zortest::ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only. Without this check
        // the inserts below would run on a fixture that is half prepared.
        if (HasFatalFailure()) return;
        auto items = qv7.into("kovitems", {"itemid", "indxclascode", "accesslistcode", "semtype", "created", "changed"});
        for (const char* id : {"ITEM000000000001", "ITEM000000000002", "ITEM000000000003"})
            items.add({id, 5, 3, 1, "2001-01-01 01:01:01", "2001-01-01 01:01:01"});
        // The mapping of class 5 supplies the 2005 and 3005 that stand beside the item id in every
        // expected row.
        qv7.into("qv2zorclasses", {"qvindexclassid", "zoritemtypeid"}).add({5, 2005});
        qv7.into("qv2zorrootcomps", {"qvindexclassid", "zorrootcompid"}).add({5, 3005});
        // A null wfitemid sends a row to the work-basket export, a filled one to the workflow
        // export. Item 2 is inserted before item 1 although kWB0 is item 1, so the expected order
        // cannot be mere insertion order.
        auto wip = qv7.into("kovwipitems", {"itemid", "wbitemid", "wfitemid", "priority", "entered"});
        wip.add({"ITEM000000000002", "WB00000000000002", Value(), 6, "2005-06-06 06:06:06"});
        wip.add({"ITEM000000000001", "WB00000000000001", Value(), 5, "2005-05-05 05:05:05.000005"});
        // Shares its basket with item 1 but carries a workflow id, so it has to appear in kWF0 and
        // not among the basket rows.
        wip.add({"ITEM000000000003", "WB00000000000001", "WF00000000000001", 7, "2005-07-07 07:07:07"});
        // The numbers 11 to 14 differ so that a swapped column would show: only the priority, 11,
        // reaches kSUSP0. Item 2 also waits in a basket and therefore gets two positions, kWB1 and
        // kSUSP0.
        qv7.into("kovsuspitems", {"itemid", "wbitemid", "wfitemid", "priority", "suspendreason", "suspenduserid",
                                  "resumeaction", "suspended", "resumetime"})
            .add({"ITEM000000000002", "WB00000000000003", "WF00000000000002", 11, 12, 13, 14,
                  "2006-01-01 01:01:01.000001", "2006-02-02 02:02:02.000002"});
        // The exports must add to this file and keep this row in front.
        writeFile(dataFile("ZORSTRI001001.DEL"), "\"PART\",1\n");  // what the parts step wrote
        // Must be gone after the first export, which starts the file afresh.
        writeFile(dataFile("ZORUT00204001.DEL"), "stale\n");       // an earlier run's
    }
};

// The generated id WB0000000000000000 has two digits more than the basket id WB00000000000001,
// which is the only visible difference between them. Without a workflow the process name is the
// basket id plus WPROC. The fraction .000005 survives, and the apostrophe in O'NEIL is written
// undoubled.
const std::string kWB0 =
    "96953204,\"WB0000000000000000\",\"WB00000000000001WNODE\",1,\"WB00000000000001\",\"WB0000000000000000\","
    "\"WB00000000000001\",5,\"WB00000000000001WPROC\",\"2005-05-05-05.05.05.000005\",\"O'NEIL\","
    "\"2005-05-05-05.05.05.000005\",0,,0,,\"O'NEIL\",\"ITEM000000000001\",2005,\"ITEM000000000001\",3005,1,"
    "\"WB0000000000000000\"\n";
// The second basket row takes the next number, and an entry time given without a fraction is
// filled up to .000000.
const std::string kWB1 =
    "177129195,\"WB0000000000000001\",\"WB00000000000002WNODE\",1,\"WB00000000000002\",\"WB0000000000000001\","
    "\"WB00000000000002\",6,\"WB00000000000002WPROC\",\"2005-06-06-06.06.06.000000\",\"O'NEIL\","
    "\"2005-06-06-06.06.06.000000\",0,,0,,\"O'NEIL\",\"ITEM000000000002\",2005,\"ITEM000000000002\",3005,1,"
    "\"WB0000000000000001\"\n";
// Numbering starts again at 0 under the WF prefix, and the item's own workflow id stands where the
// basket rows have the WPROC name.
const std::string kWF0 =
    "174723977,\"WF0000000000000000\",\"WB00000000000001WNODE\",1,\"WB00000000000001\",\"WF0000000000000000\","
    "\"WB00000000000001\",7,\"WF00000000000001\",\"2005-07-07-07.07.07.000000\",\"O'NEIL\","
    "\"2005-07-07-07.07.07.000000\",0,,0,,\"O'NEIL\",\"ITEM000000000003\",2005,\"ITEM000000000003\",3005,1,"
    "\"WF0000000000000000\"\n";
// Two prefixes are used here: SUSP with 14 digits and SU with 16, both 18 characters long. Where
// the other rows have 0 and an empty field, this one has 1 and the resume time.
const std::string kSUSP0 =
    "170711190,\"SUSP00000000000000\",\"WB00000000000003WNODE\",1,\"WB00000000000003\",\"SU0000000000000000\","
    "\"WB00000000000003\",11,\"WF00000000000002\",\"2006-01-01-01.01.01.000001\",\"O'NEIL\","
    "\"2006-01-01-01.01.01.000001\",0,,1,\"2006-02-02-02.02.02.000002\",\"O'NEIL\",\"ITEM000000000002\",2005,"
    "\"ITEM000000000002\",3005,1,\"SUSP00000000000000\"\n";
// One row for each position, in the order the positions are written. Its last id repeats the
// position's first one, so the suspended item is referred to by the SUSP form, not the SU form.
const std::string kReferences =
    "\"WB00000000000001WNODE\",201,\"WB00000000000001\",202,1,\"ITEM000000000001\",2005,\"ITEM000000000001\",3005,1,"
    "\"WB0000000000000000\",0\n"
    "\"WB00000000000002WNODE\",201,\"WB00000000000002\",202,1,\"ITEM000000000002\",2005,\"ITEM000000000002\",3005,1,"
    "\"WB0000000000000001\",0\n"
    "\"WB00000000000001WNODE\",201,\"WB00000000000001\",202,1,\"ITEM000000000003\",2005,\"ITEM000000000003\",3005,1,"
    "\"WF0000000000000000\",0\n"
    "\"WB00000000000003WNODE\",201,\"WB00000000000003\",202,1,\"ITEM000000000002\",2005,\"ITEM000000000002\",3005,1,"
    "\"SUSP00000000000000\",0\n";

TEST_F(WorkPositionTest, TheThreeExportsFillTheSharedFilesInOrder) {
    // The expected rows begin with fixed numbers such as 96953204, so the key state is set before
    // the first export.
    seams::setKeyState(1);
    // One call does both the basket and the workflow export, as the log below shows; the suspended
    // items need a call of their own.
    EXPECT_EQ(ExportWipItems(*cb), 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ExtErrorCode, 0);
    EXPECT_EQ(ExportSuspendedItems(*cb), 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ExtErrorCode, 0);
    // The stale line has gone while the basket rows are still there, so the first export replaces
    // the file and the later two append to it.
    EXPECT_EQ(readFile(dataFile("ZORUT00204001.DEL")), kWB0 + kWB1 + kWF0 + kSUSP0);
    EXPECT_EQ(readFile(dataFile("ZORSTRI001001.DEL")), "\"PART\",1\n" + kReferences);
    const std::string s = kStamp;
    // The lines with the counts carry no stamp of their own.
    EXPECT_EQ(logText(), s + "Starting export WB items\n" + s + "Done with export WB items\nWB Items exported: 2\n" + s +
                             "Starting export of WF items\n" + s + "Done with export of WF items\nWF items exported: 1\n" +
                             s + "Starting export of Suspsned items\n" + s +
                             "Done with export of Suspsned items\nSuspended items exported: 1\n");
    expectNothingLeftOpen("after the exports");
}

TEST_F(WorkPositionTest, NoItemInAWorkBasketGivesAnEmptyFileAndLeavesTheReferences) {
    // Leaves the workflow row in place, so the count of 0 also shows that the basket export does
    // not pick it up.
    qv7.execAsOwner("DELETE FROM KOVWIPITEMS WHERE WFITEMID IS NULL");
    EXPECT_EQ(ExportWBItems(*cb), 0);
    // Checked apart from the content, so the test does not depend on what readFile gives for a
    // missing file.
    EXPECT_TRUE(zortest::fileExists(dataFile("ZORUT00204001.DEL")));
    EXPECT_EQ(readFile(dataFile("ZORUT00204001.DEL")), "");
    EXPECT_EQ(readFile(dataFile("ZORSTRI001001.DEL")), "\"PART\",1\n");
    EXPECT_EQ(logText(), std::string(kStamp) + "Starting export WB items\n" + kStamp +
                             "Done with export WB items\nWB Items exported: 0\n");
}

TEST_F(WorkPositionTest, FailuresEndTheExportWithTheirCode) {
    // The lambdas in the table hold these paths by reference, so both must outlive the loop.
    const std::string nodes = dataFile("ZORUT00204001.DEL"), refs = dataFile("ZORSTRI001001.DEL");
    // Write errors from workpos.cpp have a comma after the program name; the open errors from
    // items.cpp have none and are spelled out in full.
    const std::string where = " (ZORPMIUD, ";
    struct Case {
        const char* name;
        std::function<void(ControlBlock&)> arrange;
        int32_t (*run)(ControlBlock&);
        int32_t code;
        std::string message;  // "" when the export sets none
        std::string logTail;  // the last log line
    };
    // A link to /dev/full opens normally but refuses the data, which is why the count is still
    // logged before the write error comes back. The old file is unlinked first because symlink
    // does not replace an existing path. A directory under the file's name makes the open itself
    // fail.
    const Case cases[] = {
        {"workflow export on a full device", [&](ControlBlock&) { unlink(nodes.c_str()); symlink("/dev/full", nodes.c_str()); },
         ExportWFItems, ZOR_MIGERR_WRITE_FILE,
         "Error writing to ZORUT00204001.DEL" + where + std::to_string(zortest::lineOf(kSource, "Error writing to ZORUT")) +
             ")\n",
         "WF items exported: 1\n"},
        {"suspended export, reference file on a full device",
         [&](ControlBlock&) { unlink(refs.c_str()); symlink("/dev/full", refs.c_str()); }, ExportSuspendedItems,
         ZOR_MIGERR_WRITE_FILE,
         "Error writing to ZORSTRI001001.DEL" + where + std::to_string(zortest::lineOf(kSource, "Error writing to ZORSTRI")) +
             ")\n",
         "Suspended items exported: 1\n"},
        {"reference file cannot be opened", [&](ControlBlock&) { unlink(refs.c_str()); mkdir(refs.c_str(), 0777); },
         ExportWBItems, ZOR_MIGERR_CREATE_DIR,
         "Error opening file: " + refs + " (ZORPMIUD " +
             std::to_string(zortest::lineOf("src/migrate/export/items.cpp", "\"Error opening file: %s")) + ")\n",
         ""},
        {"database name that is no plain name",
         [](ControlBlock& b) { std::snprintf(b.QV7DBName, sizeof b.QV7DBName, "QV7DB/.."); }, ExportWBItems,
         ZOR_MIGERR_CREATE_DIR,
         "Error opening file: " + cwd.file("QV7DB/../ZORUT00204001.DEL") + " (ZORPMIUD " +
             std::to_string(zortest::lineOf("src/migrate/export/items.cpp", "\"Error opening file: %s")) + ")\n",
         ""},
        {"workflow connect",
         [](ControlBlock& b) { std::snprintf(b.QV7AdminPW, sizeof b.QV7AdminPW, "not-the-password-4711"); },
         ExportWFItems, ZOR_MIGERR_CONNECT_OLD_DB,
         "Error connecting database. DB Name: QV7DB, UserId: QV7ADMIN, Return Code: -9000\n",
         std::string(kStamp) + "Starting export of WF items\n"},
        {"workflow cursor open", [](ControlBlock&) { sql::seams::failStatement("WFItemCursor", 1, -9000, sql::Op::Open); },
         ExportWFItems, -9000, "", std::string(kStamp) + "Starting export of WF items\n"},
        {"suspended fetch",
         [](ControlBlock&) { sql::seams::failStatement("SuspendedItemCursor", 1, -9000, sql::Op::Fetch); },
         ExportSuspendedItems, -9000, "", std::string(kStamp) + "FetchWFSusItems error rc: -9000\n"},
    };
    for (const Case& c : cases) {
        // Each case works on a copy, since arranging may spoil the password or database name and
        // the run leaves its error fields behind.
        zortest::Block b = zortest::newBlock();
        *b = *cb;
        c.arrange(*b);
        // The log grows over all cases, so only what this case adds is looked at.
        const size_t logBefore = logText().size();
        EXPECT_EQ(c.run(*b), c.code) << c.name;
        // A failed connect is the exception: the extended code holds the SQL server error, while
        // the migration code goes to ErrorCode and the inserts.
        EXPECT_EQ(b->ExtErrorCode, c.code == ZOR_MIGERR_CONNECT_OLD_DB ? sql::kSqlServerError : c.code) << c.name;
        EXPECT_EQ(std::string(b->ErrorMessage), c.message) << c.name;
        if (c.code == ZOR_MIGERR_CONNECT_OLD_DB) {
            EXPECT_EQ(b->ErrorCode, ZOR_MIGERR_CONNECT_OLD_DB);
            EXPECT_STREQ(b->ErrorInserts, "22001,QV7DB,QV7ADMIN,-9000");
        }
        const std::string log = logText().substr(logBefore);
        // The min keeps the start from wrapping below zero when the log is shorter than the tail:
        // 10 characters against 21 start at 0 and simply compare unequal. An empty tail matches
        // whatever was logged.
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), c.logTail.size())), c.logTail) << c.name;
        // A fault still armed would otherwise reach into the next case.
        sql::seams::clearStatementFaults();
        expectNothingLeftOpen(c.name);
        unlink(nodes.c_str());
        // Either rmdir or unlink applies, depending on whether the case left a directory, a link
        // or a file; the other one just fails. SetUp does not run between cases, so the reference
        // file is written anew.
        rmdir(refs.c_str());
        unlink(refs.c_str());
        writeFile(refs, "\"PART\",1\n");
    }
}

// Only the first link has kind 1 and is exported. The 2 in its output row is a literal in the
// SELECT, as the failure message below shows, and not the link's kind.
TEST_F(WorkPositionTest, LinksOfKindOneAndCheckOuts) {
    qv7.into("kovlinks", {"linkitemid", "childitemid", "parentitemid", "changed", "linkkind"})
        .add({"LINK000000000001", "ITEM000000000001", "FOLDER0000000001", "2007-01-01 01:01:01.5", 1})
        .add({"LINK000000000002", "ITEM000000000002", "FOLDER0000000001", "2007-01-01 01:01:01", 2});
    qv7.into("kovcheckedout", {"itemid", "username", "groupid", "created"})
        .add({"ITEM000000000001", "MILLER", "CLERKS", "2007-02-02 02:02:02"});
    EXPECT_EQ(ExportLinks(*cb), 0) << cb->ErrorMessage;
    EXPECT_EQ(readFile(dataFile("ZORSTLINKS001001.DEL")),
              "\"LINK000000000001\",\"ITEM000000000001\",\"FOLDER0000000001\",2,\"2007-01-01-01.01.01.500000\"\n");
    EXPECT_EQ(ExportCheckedOut(*cb), 0) << cb->ErrorMessage;
    // User and group are padded with blanks to 32 characters: 6 letters and 26 blanks each.
    EXPECT_EQ(readFile(dataFile("ZORSTCHECKEDOUT.DEL")), "\"ITEM000000000001\",\"MILLER" + std::string(26, ' ') +
                                                             "\",\"CLERKS" + std::string(26, ' ') +
                                                             "\",\"2007-02-02-02.02.02.000000\"\n");
    // The error files exist after a successful export too, so their presence alone does not mean
    // failure.
    EXPECT_TRUE(zortest::fileExists(dataFile("ZORSTLINKSEXP.ERR")));
    EXPECT_TRUE(zortest::fileExists(dataFile("ZORSTCHECKEDOUTEXP.ERR")));
    expectNothingLeftOpen("after links and check-outs");

    // The export utility's failure: 22087, with the SELECT in the message.
    qv7.execAsOwner("DROP TABLE KOVLINKS");
    // The same call that succeeded above now fails, because the table its SELECT reads has been
    // dropped.
    EXPECT_EQ(ExportLinks(*cb), ZOR_MIGERR_EXPORT);
    EXPECT_EQ(cb->ExtErrorCode, ZOR_MIGERR_EXPORT);
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error exporting data.  Export File Name: " + dataFile("ZORSTLINKS001001.DEL") +
                  ", Error File Name: " + dataFile("ZORSTLINKSEXP.ERR") +
                  " Export Select Statement: SELECT LINKITEMID, CHILDITEMID, PARENTITEMID, 2, CHANGED FROM KOVLINKS "
                  "WHERE LINKKIND =1 FOR FETCH ONLY Export Return Code: 22087 (ZORPMIUD " +
                  std::to_string(zortest::lineOf("src/migrate/export/items.cpp", "\"Error exporting data.")) + ")\n");
    expectNothingLeftOpen("after a failed export");
}

}  // namespace
