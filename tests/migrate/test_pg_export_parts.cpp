// The parts step of the user-data export on a small old library server and the test library
// server: every file byte for byte (part item types 300 to 304, items, parts components,
// references, versions, replicas, the object servers' mapping files), the MIME-type list, the
// failures with nothing left open; and the whole export after the wizard's lists and estimate, its
// files loaded into the new library server's tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "kinds_fixture.h"
#include "migrate/export/driver.h"
#include "migrate/export/key.h"
#include "migrate/export/osmapping.h"
#include "migrate/dbutil.h"
#include "migrate/export/parts.h"
#include "migrate/sql/c7/views.h"
#include "migrate/sql/package.h"
#include "storage.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;
using zortest::put;
using zortest::readFile;
using zortest::writeFile;

// Checks the pure helpers on which all part files depend: a wrong type here sends a row to the
// wrong file, and a wrong id or name breaks the link between files.
TEST(PartTexts, ClassificationMaskAndDerivedTexts) {
    struct Case {
        int32_t affiliation, flags;  // flags as read, masked first
        bool version;
        int32_t type;
    };
    // Affiliation decides first: 8 gives 304, 64 gives 303 and 16 gives 300 whatever the flags.
    // Under 128 the flags decide: 0x4000 gives 301 and wins over 0x0100, which gives 302. For a
    // version 0x0100 gives 300 instead, while 0x4000 still gives 301.
    const Case cases[] = {
        {128, 0x4100, false, 301}, {128, 0x0140, false, 302}, {128, 0x0040, false, 300}, {128, 0x0008, false, 300},
        {16, 0x4100, false, 300},  {8, 0x4100, false, 304},   {64, 0, false, 303},       {128, 0x0100, true, 300},
        {128, 0x4000, true, 301},  {0, 0, false, 300},
    };
    for (const Case& c : cases) {
        // ClearPartFlags changes its argument in place, so it works on a copy and the case's own
        // flags remain for the failure text.
        int32_t flags = c.flags;
        ClearPartFlags(&flags);
        EXPECT_EQ(partItemType(c.affiliation, flags, c.version), c.type) << c.affiliation << " " << c.flags;
    }
    // Two bits go, 0x0040 and 0x0008: 0x7FFF less 0x0048 is 0x7FB7. That is why 0x0140 above
    // counts as 0x0100.
    int32_t flags = 0x7FFF;
    ClearPartFlags(&flags);
    EXPECT_EQ(flags, 0x7FB7);
    // All bits set shows that the upper half goes too; what remains fits 16 bits.
    flags = -1;
    ClearPartFlags(&flags);
    EXPECT_EQ(flags, 0xFFB7);

    // The item id is cut into two halves of eight, the part number is hexadecimal (26 is 1A) and
    // the version is counted from 0, so version 1 gives V0. With the last argument true the name
    // is filled with blanks to 44 characters, here 29 and 15.
    EXPECT_EQ(partObjectName("ABCDEFGH12345678", "BASE", 26, 1, true),
              "ABCDEFGH.12345678.BASE.P1A.V0" + std::string(15, ' '));
    EXPECT_EQ(partObjectName("ABCDEFGH12345678", "BASE", 26, 1, false), "ABCDEFGH.12345678.BASE.P1A.V0");
    // The old id, the new type number in two digits and the part number in eight hexadecimal
    // digits: 16 + 2 + 8 = 26 characters.
    EXPECT_EQ(partNewItemId("ABCDEFGH12345678", 3, 26), "ABCDEFGH12345678030000001A");
    // The row key is the six fractional digits of the creation time, so it is repeatable, unlike
    // the generated keys of the class files.
    EXPECT_EQ(partRowKey("2002-01-01-00.00.00.000123"), "000123");
    EXPECT_EQ(partSequence(0), "000000000000000000");
    EXPECT_EQ(partSequence(12), "000000000000000012");
}

// Together they make the width of 44. The name of part 26 is one character longer, P1A, so its
// lines carry fifteen blanks written out instead.
constexpr const char* kB16 = "                ";  // the padding of a 28-character object name

// The two classes of addMappedClasses (5: item type 2005, root component 3005, its parts component
// 3006; 6: 2006, 3007, 3008), five parts of all five types on two object servers, two versions,
// one replica; MIME type 120 listed, 999 not.
class PartsTest : public zortest::DefinitionKindTest {
protected:
    // The load files go to a directory below the export path that is named after the old database;
    // the mapping files go to one directory per object server.
    std::string dataDir;
    // These two pointers only look into the lists; once they are stored in the block, a test must
    // not free them.
    ObjectServerRecord* servers = nullptr;  // the block's lists (it releases them)
    _ZORRESOURCEMGR_STRUCT* rms = nullptr;

    void SetUp() override {
        DefinitionKindTest::SetUp();
        if (HasFatalFailure()) return;
        dataDir = cwd.file("OLDLS");
        ASSERT_EQ(mkdir(dataDir.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(cwd.file("OS1").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(cwd.file("OS2").c_str(), 0777), 0);
        servers = static_cast<ObjectServerRecord*>(std::calloc(2, sizeof *servers));
        rms = static_cast<_ZORRESOURCEMGR_STRUCT*>(std::calloc(2, sizeof *rms));
        // Checked before the block gets the pointers, since setUpBlock writes through them right
        // away.
        ASSERT_TRUE(servers && rms);
        cb->ObjectServerList = servers;
        cb->ResMgrList = rms;
        // Needs both lists in place, because it fills their entries. The failure test calls it
        // again to undo what a case changed.
        setUpBlock();
        // setTable takes the whole table, so the existing rows are read, extended by one and put
        // back.
        std::vector<Row> mime = server.table("MIMETYPES");
        mime.push_back({120, 0, "text/plain", Value(), Value(), Value(), "ENU", "Text", "Plain text"});
        server.setTable("MIMETYPES", mime);


        auto items = qv7.into("kovitems", {"itemid", "indxclascode", "accesslistcode", "semtype", "created", "changed"});
        items.add({"ITEM000000000001", 5, 3, 1, "2001-01-01 01:01:01", "2001-01-01 01:01:01"});
        items.add({"ITEM000000000002", 6, 3, 1, "2001-01-01 01:01:01", "2001-01-01 01:01:01"});
        zortest::addMappedClasses(qv7);
        // This 3 is the "03" in the new item ids of all parts.
        qv7.into("qv2zorreptypes", {"qvreptype", "zorrepid"}).add({"BASE", 3});
        qv7.into("qv2zorrms", {"qvoscode", "zorrmcode"}).add({3, 13}).add({4, 14});
        // Only the pair of server 3 and collection 4 is mapped. Parts on server 4 with collection
        // 5 have no entry, and their rows carry 0 for the collection.
        qv7.into("qv2zorcollections", {"qvoscode", "qvcollectioncode", "zorcollectioncode"}).add({3, 4, 14});
        // Content class 21 maps to a number that is not in the MIME table: the row still carries
        // 999, but the mapping file has an empty type name and the part is counted as unlisted.
        qv7.into("qv2zorccs", {"qvcclass", "zormimetypeid"}).add({20, 120}).add({21, 999});
        zortest::makePartAttrClass(qv7);
        // item, type, number, length, version, created, changed, server, collection, flags, content
        // class, affiliation
        auto part = [&](const char* table, const Row& r) {
            // The first eleven values match the first eleven columns. The twelfth, the
            // affiliation, is held back because the column partloc comes before it.
            Row values(r.begin(), r.begin() + 11);
            values.push_back("loc");
            values.push_back(r[11]);
            values.push_back(1);
            values.push_back("");
            qv7.into(table, {"itemid", "reptype", "partnum", "partlen", "versionnum", "created", "changed",
                             "objservcode", "smscollcode", "partflags", "contentclass", "partloc", "affiliations",
                             "partseqnumber", "partdescr"})
                .add(values);
        };
        // Affiliation 128 with 0x4100 makes this the part of type 301, and the fraction 000123
        // becomes its row key.
        part("kovparts", {"ITEM000000000001", "BASE", 1, 100, 2, "2002-01-01 00:00:00.000123", "2002-01-02 00:00:00",
                          3, 4, 0x4100, 20, 128});
        // 0x0140 loses 0x0040 to the mask and leaves 0x0100, type 302. Its content class is the
        // one without a listed MIME type.
        part("kovparts", {"ITEM000000000001", "BASE", 2, 200, 1, "2002-02-01 00:00:00.000002", "2002-02-02 00:00:00",
                          3, 4, 0x0140, 21, 128});
        // Number 26 tells decimal from hexadecimal: it is 26 in the component row and 1A in the id
        // and object name. Its flag 0x0008 is masked to 0.
        part("kovparts", {"ITEM000000000001", "BASE", 26, 300, 2, "2002-03-01 00:00:00.000003",
                          "2002-03-02 00:00:00", 4, 5, 0x0008, 20, 16});
        // Affiliation 8 gives type 304. This part and the next belong to the item of class 6, so
        // their component rows go to another file.
        part("kovparts", {"ITEM000000000002", "BASE", 1, 400, 3, "2002-04-01 00:00:00.000004", "2002-04-02 00:00:00",
                          3, 4, 0, 20, 8});
        part("kovparts", {"ITEM000000000002", "BASE", 2, 500, 1, "2002-05-01 00:00:00.000005", "2002-05-02 00:00:00",
                          4, 5, 0, 20, 64});
        // An older version of the first part: 0x0100 would make a part of type 302, but makes this
        // version type 300.
        part("kovpartsext", {"ITEM000000000001", "BASE", 1, 90, 1, "2001-12-01 00:00:00.000011",
                             "2001-12-02 00:00:00", 3, 4, 0x0100, 20, 128});
        // Version 2 of a part now at version 3. With 0x4000 it is of type 301, while its current
        // part is of type 304.
        part("kovpartsext", {"ITEM000000000002", "BASE", 1, 390, 2, "2001-11-01 00:00:00.000012",
                             "2001-11-02 00:00:00", 3, 4, 0x4000, 20, 128});
        // A copy of part 26, whose original is on server 4, kept on server 3. The row therefore
        // belongs in the replica file of OS1 while the original stands in the objects file of OS2.
        part("kovcopies", {"ITEM000000000001", "BASE", 26, 300, 2, "2003-01-01 00:00:00.000021",
                           "2003-01-02 00:00:00", 3, 4, 0x4048, 21, 16});
    }

    // The block's export fields, passwords and lists as the wizard fills them.
    void setUpBlock() {
        put(cb->QV7AdminPW, zortest::PgDatabase::password("QV7ADMIN"));
        put(cb->QV8AdminPW, newServer.adminPassword);
        // The working directory is the export root, so OLDLS, OS1 and OS2 lie directly below it.
        put(cb->ExportPath, cwd.path());
        // This number appears again near the end of the row of type 303.
        cb->CodePage = 1208;
        // A fresh record also clears the file pointer and the trimmed name of an earlier run. Any
        // mapping file has to be closed before this, or its handle would be lost.
        servers[0] = ObjectServerRecord{};
        servers[0].lCode = 3;
        // The export cuts the blanks off in the list itself; otherwise they would become part of
        // the directory and file names.
        put(servers[0].szName, "OS1" + std::string(23, ' '));  // fixed width, as the old column holds it
        servers[1] = ObjectServerRecord{};
        servers[1].lCode = 4;
        put(servers[1].szName, "OS2");
        cb->NumObjectServers = 2;
        // Address, access data and port of manager 13 end up in the mapping row of the text part.
        // Manager 14 has no address or access data, and no expected mapping row names it.
        rms[0].sRMCode = 13;
        rms[0].lPort = 7001;
        put(rms[0].szINetAddr, "rm1.example");
        put(rms[0].szRMAccessData, "ACCESS1");
        rms[1].sRMCode = 14;
        rms[1].lPort = 7002;
        cb->NumResMgrs = 2;
    }

    std::string dataFile(const std::string& name) const { return dataDir + "/" + name; }
    // Names beginning with a dot are left out, which covers the directory's own entries, and a
    // directory that cannot be opened gives an empty list. The names are sorted because readdir
    // promises no order.
    std::vector<std::string> dataFiles() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dataDir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PartsTest, EveryFileOfTheStepByteForByte) {
    // The two leftovers test different things: this file receives rows and must not keep the old
    // line, while the replica file of OS2 receives none and must still be emptied.
    writeFile(dataFile("ZORUT00300001.DEL"), "stale\n");
    writeFile(cwd.file("OS2/OS2REPLICAS.DEL"), "stale\n");  // left by an earlier export
    EXPECT_EQ(PrepareParts(*cb), 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ExtErrorCode, 0);

    // One file for each part type, one for each parts component (3006 and 3008), and common files
    // for items, versions, references and replicas.
    EXPECT_EQ(dataFiles(), (std::vector<std::string>{"ZORSTITEMSPARTS.DEL", "ZORSTITEMVER001001.DEL",
                                                     "ZORSTREPLICAS.DEL", "ZORSTRI001001.DEL", "ZORUT00300001.DEL",
                                                     "ZORUT00301001.DEL", "ZORUT00302001.DEL", "ZORUT00303001.DEL",
                                                     "ZORUT00304001.DEL", "ZORUT03006001.DEL", "ZORUT03008001.DEL"}));
    const std::string b16 = kB16;
    // Reading the first row: key 000123, sequence 0, the new id, version 2, length 100 and
    // affiliation 128. Later come manager 13 with collection 14, the flags 0x4100 as 16640, and
    // the object name ending in V1 because versions count from 0 there.
    EXPECT_EQ(readFile(dataFile("ZORUT00301001.DEL")),
              "000123,\"000000000000000000\",\"ITEM0000000000010300000001\",2,100,128,\"000000000000000000\","
              "\"2002-01-01-00.00.00.000123\",\"QV8ADMIN\",\"2002-01-02-00.00.00.000000\",\"QV8ADMIN\",13,14,2,120,"
              "\"2002-01-02-00.00.00.000000\",16640,0,\"ITEM0000.00000001.BASE.P1.V1" + b16 +
                  "\",1,\"\",\"2002-01-01-00.00.00.000123\",0,\"\",\"\"\n"
                  // the version of the fourth part: its own sequence (after the five parts) and key
                  "000012,\"000000000000000006\",\"ITEM0000000000020300000001\",2,390,128,\"000000000000000006\","
                  "\"2001-11-01-00.00.00.000012\",\"QV8ADMIN\",\"2001-11-02-00.00.00.000000\",\"QV8ADMIN\",13,14,2,"
                  "120,\"2001-11-02-00.00.00.000000\",16384,0,\"ITEM0000.00000002.BASE.P1.V1" + b16 +
                  "\",1,\"\",\"2001-11-01-00.00.00.000012\",0,\"\",\"\"\n");
    // No attribute row: zeros and empty texts.
    EXPECT_EQ(readFile(dataFile("ZORUT00302001.DEL")),
              "000002,\"000000000000000001\",\"ITEM0000000000010300000002\",1,200,128,\"000000000000000001\","
              "\"2002-02-01-00.00.00.000002\",\"QV8ADMIN\",\"2002-02-02-00.00.00.000000\",\"QV8ADMIN\",13,14,1,999,"
              "\"2002-02-02-00.00.00.000000\",256,4,\"ITEM0000.00000001.BASE.P2.V0" + b16 +
                  "\",\"2002-02-01-00.00.00.000002\",\"\",0,0,0,0,0,0,0,0,\"\",\"\",\"\",\"\",\"\"\n");
    // A part and a version share this file because the type alone chooses it. The part's
    // collection is 0, as server 4 and collection 5 have no mapping, and its masked flags are 0.
    EXPECT_EQ(readFile(dataFile("ZORUT00300001.DEL")),
              "000003,\"000000000000000002\",\"ITEM000000000001030000001A\",2,300,16,\"000000000000000002\","
              "\"2002-03-01-00.00.00.000003\",\"QV8ADMIN\",\"2002-03-02-00.00.00.000000\",\"QV8ADMIN\",14,0,2,120,"
              "\"2002-03-02-00.00.00.000000\",0,0,\"ITEM0000.00000001.BASE.P1A.V1               \","
              "\"2002-03-01-00.00.00.000003\"\n"
              // the version of the first part (128 with 0x0100: 300; its flags as read)
              "000011,\"000000000000000005\",\"ITEM0000000000010300000001\",1,90,128,\"000000000000000005\","
              "\"2001-12-01-00.00.00.000011\",\"QV8ADMIN\",\"2001-12-02-00.00.00.000000\",\"QV8ADMIN\",13,14,1,120,"
              "\"2001-12-02-00.00.00.000000\",256,0,\"ITEM0000.00000001.BASE.P1.V0" + b16 +
                  "\",\"2001-12-01-00.00.00.000011\"\n");
    // The type comes from affiliation 8, which stands in the sixth field; the flags are 0.
    EXPECT_EQ(readFile(dataFile("ZORUT00304001.DEL")),
              "000004,\"000000000000000003\",\"ITEM0000000000020300000001\",3,400,8,\"000000000000000003\","
              "\"2002-04-01-00.00.00.000004\",\"QV8ADMIN\",\"2002-04-02-00.00.00.000000\",\"QV8ADMIN\",13,14,3,120,"
              "\"2002-04-02-00.00.00.000000\",0,0,\"ITEM0000.00000002.BASE.P1.V2" + b16 +
                  "\",\"2002-04-01-00.00.00.000004\"\n");
    // The two neighbouring commas are an empty field that is not written as 0, and the code page
    // 1208 is followed by three more empty fields.
    EXPECT_EQ(readFile(dataFile("ZORUT00303001.DEL")),
              "000005,\"000000000000000004\",\"ITEM0000000000020300000002\",1,500,64,\"000000000000000004\","
              "\"2002-05-01-00.00.00.000005\",\"QV8ADMIN\",\"2002-05-02-00.00.00.000000\",\"QV8ADMIN\",14,0,1,120,"
              "\"2002-05-02-00.00.00.000000\",0,0,\"ITEM0000.00000002.BASE.P2.V0" + b16 +
                  "\",0,,\"2002-05-01-00.00.00.000005\",1208,,,\n");

    // All five parts in the order they were read, whatever their type, so the sequence runs from 0
    // to 4. The same sequence stands in each part's typed row and joins the two.
    EXPECT_EQ(readFile(dataFile("ZORSTITEMSPARTS.DEL")),
              "\"ITEM0000000000010300000001\",2,\"000000000000000000\",1,100,0,301,301,\"2002-01-02-00.00.00.000000\",0\n"
              "\"ITEM0000000000010300000002\",1,\"000000000000000001\",1,200,0,302,302,\"2002-02-02-00.00.00.000000\",0\n"
              "\"ITEM000000000001030000001A\",2,\"000000000000000002\",1,300,0,300,300,\"2002-03-02-00.00.00.000000\",0\n"
              "\"ITEM0000000000020300000001\",3,\"000000000000000003\",1,400,0,304,304,\"2002-04-02-00.00.00.000000\",0\n"
              "\"ITEM0000000000020300000002\",1,\"000000000000000004\",1,500,0,303,303,\"2002-05-02-00.00.00.000000\",0\n");
    // Versions have an items file of their own, but their sequence goes on after the parts with 5
    // and 6, so no number occurs twice among the typed rows.
    EXPECT_EQ(readFile(dataFile("ZORSTITEMVER001001.DEL")),
              "\"ITEM0000000000010300000001\",1,\"000000000000000005\",1,90,0,300,300,\"2001-12-02-00.00.00.000000\",0\n"
              "\"ITEM0000000000020300000001\",2,\"000000000000000006\",1,390,0,301,301,\"2001-11-02-00.00.00.000000\",0\n");
    // The file is named after the parts component of class 5. The part number is decimal here, so
    // the third row says 26 beside an id ending in 1A.
    EXPECT_EQ(readFile(dataFile("ZORUT03006001.DEL")),
              "000123,\"000000000000000000\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"000000000000000000\","
              "\"ITEM000000000001\",0,,1,\"ITEM0000000000010300000001\",301,\"000000000000000000\",301,2,"
              "\"ITEM0000000000010300000001\"\n"
              "000002,\"000000000000000001\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"000000000000000001\","
              "\"ITEM000000000001\",0,,2,\"ITEM0000000000010300000002\",302,\"000000000000000001\",302,1,"
              "\"ITEM0000000000010300000002\"\n"
              "000003,\"000000000000000002\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"000000000000000002\","
              "\"ITEM000000000001\",0,,26,\"ITEM000000000001030000001A\",300,\"000000000000000002\",300,2,"
              "\"ITEM000000000001030000001A\"\n");
    // The parts of the class 6 item, with sequences 3 and 4: the numbering does not start again
    // for a new component.
    EXPECT_EQ(readFile(dataFile("ZORUT03008001.DEL")),
              "000004,\"000000000000000003\",\"ITEM000000000002\",1,\"ITEM000000000002\",\"000000000000000003\","
              "\"ITEM000000000002\",0,,1,\"ITEM0000000000020300000001\",304,\"000000000000000003\",304,3,"
              "\"ITEM0000000000020300000001\"\n"
              "000005,\"000000000000000004\",\"ITEM000000000002\",1,\"ITEM000000000002\",\"000000000000000004\","
              "\"ITEM000000000002\",0,,2,\"ITEM0000000000020300000002\",303,\"000000000000000004\",303,1,"
              "\"ITEM0000000000020300000002\"\n");
    // One reference for each part, from its item to the part, with the class's item type and parts
    // component. The two versions and the replica add none.
    EXPECT_EQ(readFile(dataFile("ZORSTRI001001.DEL")),
              "\"ITEM000000000001\",2005,\"000000000000000000\",3006,1,\"ITEM0000000000010300000001\",301,"
              "\"000000000000000000\",301,2,\"ITEM0000000000010300000001\",0\n"
              "\"ITEM000000000001\",2005,\"000000000000000001\",3006,1,\"ITEM0000000000010300000002\",302,"
              "\"000000000000000001\",302,1,\"ITEM0000000000010300000002\",0\n"
              "\"ITEM000000000001\",2005,\"000000000000000002\",3006,1,\"ITEM000000000001030000001A\",300,"
              "\"000000000000000002\",300,2,\"ITEM000000000001030000001A\",0\n"
              "\"ITEM000000000002\",2006,\"000000000000000003\",3008,1,\"ITEM0000000000020300000001\",304,"
              "\"000000000000000003\",304,3,\"ITEM0000000000020300000001\",0\n"
              "\"ITEM000000000002\",2006,\"000000000000000004\",3008,1,\"ITEM0000000000020300000002\",303,"
              "\"000000000000000004\",303,1,\"ITEM0000000000020300000002\",0\n");
    // Version as delivered 2, stored 3; flags masked (0x4048 -> 0x4000).
    EXPECT_EQ(readFile(dataFile("ZORSTREPLICAS.DEL")),
              "\"ITEM000000000001030000001A\",3,13,14,16384,2,\"2003-01-01-00.00.00.000021\","
              "\"2003-01-02-00.00.00.000000\",0\n");

    // The mapping files: the text part with its resource manager, the others "X" four times.
    EXPECT_STREQ(servers[0].szName, "OS1");
    // A null pointer is how the list shows that the server's file was closed.
    EXPECT_EQ(servers[0].pPartsFile, nullptr);
    // Parts are sorted to files by the server that stores them, and old versions are left out. In
    // the first row the 1 and 3005 mark the text part and its root component; the second row's
    // empty type name comes from the unlisted 999.
    EXPECT_EQ(readFile(cwd.file("OS1/OS1OBJS.DEL")),
              "\"ITEM0000.00000001.BASE.P1.V1\",\"ITEM0000000000010300000001\",\"text/plain\",1,3005,2,"
              "\"2002-01-02-00.00.00.000000\",\"2002-01-01-00.00.00.000123\",\"QV8ADMIN\",\"rm1.example\","
              "\"ACCESS1\",\"NEWLS\",7001\n"
              "\"ITEM0000.00000001.BASE.P2.V0\",\"ITEM0000000000010300000002\",\"\",0,0,1,"
              "\"2002-02-02-00.00.00.000000\",\"2002-02-01-00.00.00.000002\",\"X\",\"X\",\"X\",\"X\",0\n"
              "\"ITEM0000.00000002.BASE.P1.V2\",\"ITEM0000000000020300000001\",\"text/plain\",0,0,3,"
              "\"2002-04-02-00.00.00.000000\",\"2002-04-01-00.00.00.000004\",\"X\",\"X\",\"X\",\"X\",0\n");
    // The name ends in V2 because it follows the stored version 3. The X fields stand although the
    // replica's flags include 0x4000.
    EXPECT_EQ(readFile(cwd.file("OS1/OS1REPLICAS.DEL")),
              "\"ITEM0000.00000001.BASE.P1A.V2\",\"ITEM000000000001030000001A\",\"\",0,0,3,"
              "\"2003-01-02-00.00.00.000000\",\"2003-01-01-00.00.00.000021\",\"X\",\"X\",\"X\",\"X\",0\n");
    // Part 26 of the first item and part 2 of the second, the two with server code 4.
    EXPECT_EQ(readFile(cwd.file("OS2/OS2OBJS.DEL")),
              "\"ITEM0000.00000001.BASE.P1A.V1\",\"ITEM000000000001030000001A\",\"text/plain\",0,0,2,"
              "\"2002-03-02-00.00.00.000000\",\"2002-03-01-00.00.00.000003\",\"X\",\"X\",\"X\",\"X\",0\n"
              "\"ITEM0000.00000002.BASE.P2.V0\",\"ITEM0000000000020300000002\",\"text/plain\",0,0,1,"
              "\"2002-05-02-00.00.00.000000\",\"2002-05-01-00.00.00.000005\",\"X\",\"X\",\"X\",\"X\",0\n");
    // No replica is stored on OS2: its file of the pair is there, empty, for the server's load.
    EXPECT_EQ(readFile(cwd.file("OS2/OS2REPLICAS.DEL")), "");

    // All MIME types, in the block's language.
    const zorls::Event* list = server.log().lastExecute("ZORLISTMIMETYPE");
    // The pointer is used right below, so a call that was never made has to end the test here.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->inputs.at(9).integer(), -1);
    EXPECT_EQ(list->inputs.at(10).bytes(), "ENU");

    const std::string log = logText();
    // The texts are matched letter for letter, including the spelling of the last one. The two
    // without a listed type are part 2 and the replica, both of content class 21.
    for (const char* line : {"PrepareParts Entered\n", "This step may take long time..... \n", ": 1 rows processed\n",
                             "Number of parts exported: 5\n", "CreateVersionItems \n", "CreateReplicaItems \n",
                             "Parts and replicas without a listed MIME type: 2\n", "Endig Export Function\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The step has five parts, so no progress line for ten may appear.
    EXPECT_EQ(log.find("10 rows processed"), std::string::npos);

    // A second run in the process opens every file afresh and writes the same.
    const std::string first = readFile(dataFile("ZORUT00301001.DEL")) + readFile(cwd.file("OS1/OS1OBJS.DEL"));
    // Counters or open files kept from the first run would show as shifted sequence numbers or
    // doubled rows.
    EXPECT_EQ(PrepareParts(*cb), 0) << cb->ErrorMessage;
    EXPECT_EQ(readFile(dataFile("ZORUT00301001.DEL")) + readFile(cwd.file("OS1/OS1OBJS.DEL")), first);
}

// Every file of the step loads into its table of the new library server, no row rejected.
TEST_F(PartsTest, EveryFileLoadsIntoItsTableOfTheNewLibraryServer) {
    ASSERT_EQ(PrepareParts(*cb), 0) << cb->ErrorMessage;
    qv8.loadDdlAsOwner(std::string(ZOR_SOURCE_DIR) + "/tests/support/newlibserver.sql");
    // The numbers in these two names come from the class mapping, so the tables are made here from
    // the general parts-component table instead of standing in the script.
    qv8.execScriptAsOwner("CREATE TABLE ZORUT03006001 (LIKE ZORPARTSCOMPONENT);"
                          "CREATE TABLE ZORUT03008001 (LIKE ZORPARTSCOMPONENT);");
    // LoadTable has no connection argument; it works on the connection opened here.
    ASSERT_EQ(Connect(cb->QV8DBName, cb->QV8AdminID, cb->QV8AdminPW), 0);
    struct Load {
        const char* file;
        const char* table;
        const char* rows;
    };
    // File and table names agree but for the parts' items, which go to the common items table. The
    // counts are texts because they are compared with the text of count(*).
    const Load loads[] = {
        {"ZORUT00300001.DEL", "ZORUT00300001", "2"},       {"ZORUT00301001.DEL", "ZORUT00301001", "2"},
        {"ZORUT00302001.DEL", "ZORUT00302001", "1"},       {"ZORUT00303001.DEL", "ZORUT00303001", "1"},
        {"ZORUT00304001.DEL", "ZORUT00304001", "1"},       {"ZORSTITEMSPARTS.DEL", "ZORSTITEMS001001", "5"},
        {"ZORSTITEMVER001001.DEL", "ZORSTITEMVER001001", "2"}, {"ZORSTREPLICAS.DEL", "ZORSTREPLICAS", "1"},
        {"ZORSTRI001001.DEL", "ZORSTRI001001", "5"},       {"ZORUT03006001.DEL", "ZORUT03006001", "3"},
        {"ZORUT03008001.DEL", "ZORUT03008001", "2"},
    };
    const std::string messages = cwd.file("LOAD.ERR");
    for (const Load& l : loads)
        EXPECT_EQ(LoadTable(dataFile(l.file).c_str(), messages.c_str(), l.table, 0), 0) << l.file << ": "
                                                                                          << readFile(messages);
    Commit();
    Disconnect();
    // LoadTable's result alone would not show a row that was left out, so the stored rows are
    // counted as well.
    for (const Load& l : loads)
        EXPECT_EQ(qv8.query(std::string("SELECT count(*) FROM \"QV8ADMIN\".") + l.table).at(0).at(0).bytes(), l.rows)
            << l.table;
    // The text part is found by its new item id in both tables the post-load script updates.
    EXPECT_EQ(qv8.query("SELECT objectname, rukflag FROM \"QV8ADMIN\".zorut00301001 WHERE itemid = "
                        "'ITEM0000000000010300000001'"),
              (std::vector<Row>{{"ITEM0000.00000001.BASE.P1.V1" + std::string(kB16), "0"}}));
    // The pattern has no wildcard, so it finds the one row whose target is this id. Its part
    // number 1 ties it to the text part.
    EXPECT_EQ(qv8.query("SELECT partnum::text FROM \"QV8ADMIN\".zorut03006001 WHERE rtargetitemid LIKE "
                        "'ITEM0000000000010300000001'"),
              (std::vector<Row>{{"1"}}));
}

// The whole export through the wizard's calls, on the parts above and the classes' items: class 5
// with a multi-value attribute and a third item, class 6 (which never gets the item-name column);
// links of both kinds, two check-outs, an item in a work basket, one in a workflow, one
// suspended. The object servers and resource managers come from the list calls (the new server
// knows 13 and 14, the pairs of the old servers 3 and 4).
class WholeExportTest : public PartsTest {
protected:
    void SetUp() override {
        PartsTest::SetUp();
        // If the base fixture failed, its databases may not be usable and the inserts below would
        // only hide the first error.
        if (HasFatalFailure()) return;
        qv7.into("kovitems", {"itemid", "indxclascode", "accesslistcode", "semtype", "created", "changed"})
            .add({"ITEM000000000003", 5, 3, 1, "2001-03-03 03:03:03", "2001-03-03 03:03:03"});
        // The third item has neither attributes nor a name, so its root row has to end in empty
        // fields.
        qv7.into("avt00005", {"itemid", "attribute00012", "attribute00007", "itemname"})
            .add({"ITEM000000000001", "a,\"b\"", 7, "Invoice \"one\""})
            .add({"ITEM000000000003", Value(), Value(), Value()});
        // The name "two" is stored on purpose: it must not appear in the class 6 root file
        // although item names are switched on.
        qv7.into("avt00006", {"itemid", "attribute00013", "itemname"}).add({"ITEM000000000002", "LETTER02", "two"});
        qv7.into("mvt0000500021", {"itemid", "attribute00021"})
            .add({"ITEM000000000001", "x"})
            .add({"ITEM000000000001", "y,z"});
        // One link of each kind; the one of kind 1 is exported and the other must stay out of the
        // links file.
        qv7.into("kovlinks", {"linkitemid", "childitemid", "parentitemid", "changed", "linkkind"})
            .add({"LINK000000000001", "ITEM000000000002", "ITEM000000000001", "2004-01-01 00:00:00", 1})
            .add({"LINK000000000002", "ITEM000000000003", "ITEM000000000001", "2004-01-02 00:00:00", 2});
        qv7.into("kovcheckedout", {"itemid", "username", "groupid", "created"})
            .add({"ITEM000000000001", "USER1", "GROUP1", "2004-02-02 00:00:00"})
            .add({"ITEM000000000002", "USER2", "GROUP2", "2004-02-03 00:00:00"});
        // The first item is in a basket without a workflow and the other has both, which decides
        // the marker at the end of its reference.
        qv7.into("kovwipitems", {"itemid", "wbitemid", "wfitemid", "priority", "entered"})
            .add({"ITEM000000000001", "WB00000000000001", Value(), 5, "2005-05-05 05:05:05"})
            .add({"ITEM000000000003", "WB00000000000001", "WF00000000000001", 7, "2005-07-07 07:07:07"});
        qv7.into("kovsuspitems", {"itemid", "wbitemid", "wfitemid", "priority", "suspendreason", "suspenduserid",
                                  "resumeaction", "suspended", "resumetime"})
            .add({"ITEM000000000002", "WB00000000000003", "WF00000000000002", 11, 12, 13, 14,
                  "2006-01-01 01:01:01", "2006-02-02 02:02:02"});
        old.objectServers({{3, "OS1", "first server"}, {4, "OS2", "second server"}});
        // Both managers start from the server's seeded one and differ in code, name, address, port
        // and access data. Manager 13 gets the same values as in setUpBlock, so the expected
        // mapping row stays the same.
        for (int16_t code : {13, 14}) {
            zorls::storage::ResourceManager rm = zorls::storage::seededResourceManager();
            rm.code = code;
            rm.name = "RM" + std::to_string(code);
            rm.domain = 2;
            rm.inetAddr = code == 13 ? "rm1.example" : "rm2.example";
            rm.port = code == 13 ? 7001 : 7002;
            rm.accessData = code == 13 ? "ACCESS1" : "ACCESS2";
            zorls::storage::putResourceManager(server, rm);
        }
        cb->MigItemNames = 1;
        // The callback is a plain function pointer, so the lambda can capture nothing and reaches
        // its store through the static reports().
        cb->UpdateCompleteCallback = [](ControlBlock*, int32_t step, int32_t cls, int32_t, int32_t state) -> int32_t {
            reports().push_back({step, cls, state});
            return 0;
        };
        // The store lives as long as the process and may still hold entries from another test.
        reports().clear();
    }
    void TearDown() override {
        // The step table is shared by the whole process, and the test below clears these flags.
        // Without the reset a later test would find the steps done and export nothing.
        for (UserDataStepEntry& e : UserDataSteps) e.bPending = 1;
        PartsTest::TearDown();
    }

    static std::vector<std::array<int32_t, 3>>& reports() {
        static std::vector<std::array<int32_t, 3>> seen;
        return seen;
    }
    // The files of the export root's directories (data directory first, then each server's).
    std::vector<std::string> exportFiles() const {
        // Sorted within each directory, not as a whole; the expected list has to be built in the
        // same way.
        std::vector<std::string> all;
        for (const char* dir : {"OLDLS", "OS1", "OS2"})
            if (DIR* d = opendir(cwd.file(dir).c_str())) {
                std::vector<std::string> names;
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') names.push_back(std::string(dir) + "/" + e->d_name);
                closedir(d);
                std::sort(names.begin(), names.end());
                all.insert(all.end(), names.begin(), names.end());
            }
        return all;
    }
    // Each file as "name:text", its lines without their generated keys (the first field) where the
    // export draws them, and sorted where the export utility wrote them from a join.
    std::vector<std::string> contentsButKeys() const {
        // Generated keys differ from run to run. The parts' keys come from timestamps and stay the
        // same, so their files are compared in full.
        const std::set<std::string> keyed = {"OLDLS/ZORUT03005001.DEL", "OLDLS/ZORUT03007001.DEL",
                                             "OLDLS/ZORUT03009001.DEL", "OLDLS/ZORUT00204001.DEL"};
        // The lines are sorted after the key is cut off; sorted with it, their order would change
        // with each run's keys.
        const std::set<std::string> unordered = {"OLDLS/ZORSTITEMS5.DEL",     "OLDLS/ZORSTITEMS6.DEL",
                                                 "OLDLS/ZORUT03005001.DEL",   "OLDLS/ZORUT03007001.DEL",
                                                 "OLDLS/ZORSTLINKS001001.DEL", "OLDLS/ZORSTCHECKEDOUT.DEL"};
        std::vector<std::string> all;
        for (const std::string& f : exportFiles()) {
            std::vector<std::string> lines;
            std::istringstream in(readFile(cwd.file(f)));
            for (std::string line; std::getline(in, line);)
                lines.push_back(keyed.count(f) ? line.substr(line.find(',')) : line);
            if (unordered.count(f)) std::sort(lines.begin(), lines.end());
            // The name in front makes a difference name its file.
            std::string text = f + ":";
            for (const std::string& l : lines) text += l + "\n";
            all.push_back(text);
        }
        return all;
    }
};

TEST_F(WholeExportTest, TheCatalogueLoadsIntoTheNewLibraryServerAndARunAfterItFindsItDone) {
    // The wizard's lists, then the estimate that lists the classes.
    int32_t n = 0;
    // These are the global functions the wizard calls. They fill the lists from both servers and
    // replace those that setUpBlock wrote by hand.
    ObjectServerRecord* serverList = nullptr;
    ASSERT_EQ(::GetObjectServerList(cb.get(), &n, &serverList, 0), 0) << cb->ErrorMessage;
    ASSERT_EQ(n, 2);
    _ZORRESOURCEMGR_STRUCT* rmList = nullptr;
    ASSERT_EQ(::GetResMgrList(cb.get(), &n, &rmList), 0) << cb->ErrorMessage;
    SetQueryLanguage(cb->LangCode);
    // The export takes its classes from the list this call builds, so it has to run before
    // PrepareUserData.
    ASSERT_EQ(::ComputeSize(cb.get()), 0) << cb->ErrorMessage;
    ASSERT_EQ(cb->NumIndexClasses, 2);
    EXPECT_EQ(cb->IndexClassList[0].lOldClassID, 5);
    EXPECT_EQ(cb->IndexClassList[1].lOldClassID, 6);

    seams::setKeyState(1);  // keys 16838 * 5758 (class 5), 10113 * 17515 and 31051 * 5627 (its values),
                            // 23010 * 7419 (class 6)
    ASSERT_EQ(::PrepareUserData(cb.get()), 0) << cb->ErrorMessage;
    // Each entry is step, class and state, and each unit of work reports state 1 and then 4. Step
    // 0 runs once per class and counts them by their place in the list, 1 and 2, not by their old
    // ids 5 and 6; the other five steps report class 0. Seven units give 14 reports.
    EXPECT_EQ(reports(), (std::vector<std::array<int32_t, 3>>{{0, 1, 1}, {0, 1, 4}, {0, 2, 1}, {0, 2, 4},
                                                              {1, 0, 1}, {1, 0, 4}, {2, 0, 1}, {2, 0, 4},
                                                              {3, 0, 1}, {3, 0, 4}, {4, 0, 1}, {4, 0, 4},
                                                              {5, 0, 1}, {5, 0, 4}}));
    std::vector<std::string> catalogue = {
        // load files
        "ZORSTITEMS5.DEL", "ZORSTITEMS6.DEL", "ZORSTITEMSPARTS.DEL", "ZORUT03005001.DEL", "ZORUT03007001.DEL",
        "ZORUT03009001.DEL", "ZORUT03006001.DEL", "ZORUT03008001.DEL", "ZORUT00300001.DEL", "ZORUT00301001.DEL",
        "ZORUT00302001.DEL", "ZORUT00303001.DEL", "ZORUT00304001.DEL", "ZORSTITEMVER001001.DEL",
        "ZORSTREPLICAS.DEL", "ZORSTRI001001.DEL", "ZORSTLINKS001001.DEL", "ZORSTCHECKEDOUT.DEL",
        "ZORUT00204001.DEL",
        // the export utility's messages
        "ZORSTITEMS5EXP.ERR", "ZORSTITEMS6EXP.ERR", "ZORUT03005001EXP.ERR", "ZORUT03007001EXP.ERR",
        "ZORSTLINKSEXP.ERR", "ZORSTCHECKEDOUTEXP.ERR",
        // what was finished
        "ZORSTITEMS5.DONE", "ZORSTITEMS6.DONE", "PARTS.DONE", "LINKS.DONE", "CHECKOUT.DONE", "WIPITEMS.DONE",
        "WIPSUSPITEMS.DONE"};
    for (std::string& f : catalogue) f = "OLDLS/" + f;
    // Sorted before the servers' files are added, because exportFiles lists the data directory
    // first.
    std::sort(catalogue.begin(), catalogue.end());
    for (const char* f : {"OS1/OS1OBJS.DEL", "OS1/OS1REPLICAS.DEL", "OS2/OS2OBJS.DEL", "OS2/OS2REPLICAS.DEL"})
        catalogue.push_back(f);
    EXPECT_EQ(exportFiles(), catalogue);

    // The classes' files: one key a class on its root rows, one a value on the child rows.
    EXPECT_EQ(zortest::sortedLines(readFile(dataFile("ZORSTITEMS5.DEL"))),
              (std::vector<std::string>{
                  "\"ITEM000000000001\",1,\"ITEM000000000001\",1,13,1,2005,3005,\"2001-01-01-01.01.01.000000\",0",
                  "\"ITEM000000000003\",1,\"ITEM000000000003\",1,13,1,2005,3005,\"2001-03-03-03.03.03.000000\",0"}));
    // The class has a single item, so the text can be compared without sorting.
    EXPECT_EQ(readFile(dataFile("ZORSTITEMS6.DEL")),
              "\"ITEM000000000002\",1,\"ITEM000000000002\",1,13,1,2006,3007,\"2001-01-01-01.01.01.000000\",0\n");
    // Both rows carry the one key drawn for class 5. The third item's empty attributes and name
    // leave three bare commas at the end.
    EXPECT_EQ(zortest::sortedLines(readFile(dataFile("ZORUT03005001.DEL"))),
              (std::vector<std::string>{
                  "96953204,\"ITEM000000000001\",\"ITEM000000000001\",1,13,1,20990101,\"ITEM000000000001\","
                  "\"2001-01-01-01.01.01.000000\",\"QV8ADMIN\",\"2001-01-01-01.01.01.000000\",\"QV8ADMIN \","
                  "\"a,\"\"b\"\"\",7,\"Invoice \"\"one\"\"\"",
                  "96953204,\"ITEM000000000003\",\"ITEM000000000003\",1,13,1,20990101,\"ITEM000000000003\","
                  "\"2001-03-03-03.03.03.000000\",\"QV8ADMIN\",\"2001-03-03-03.03.03.000000\",\"QV8ADMIN \",,,"}));
    // The key is the fourth draw, after one for the class 5 root and two for its values. The row
    // ends with its attribute; no name follows.
    EXPECT_EQ(readFile(dataFile("ZORUT03007001.DEL")),
              "170711190,\"ITEM000000000002\",\"ITEM000000000002\",1,13,1,20990101,\"ITEM000000000002\","
              "\"2001-01-01-01.01.01.000000\",\"QV8ADMIN\",\"2001-01-01-01.01.01.000000\",\"QV8ADMIN \","
              "\"LETTER02\"\n");
    // The value ids begin with the child component 3009 in five digits, followed by the counter.
    EXPECT_EQ(readFile(dataFile("ZORUT03009001.DEL")),
              "177129195,\"030090000000000\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"030090000000000\","
              "\"ITEM000000000001\",\"x\"\n"
              "174723977,\"030090000000001\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"030090000000001\","
              "\"ITEM000000000001\",\"y,z\"\n");
    // Links of the first kind only.
    EXPECT_EQ(readFile(dataFile("ZORSTLINKS001001.DEL")),
              "\"LINK000000000001\",\"ITEM000000000002\",\"ITEM000000000001\",2,\"2004-01-01-00.00.00.000000\"\n");
    // The work-position exports appended their references behind the parts'.
    const std::string references = readFile(dataFile("ZORSTRI001001.DEL"));
    // Five from the parts, two from the work items and one from the suspended item.
    EXPECT_EQ(std::count(references.begin(), references.end(), '\n'), 8);
    // The work items come before the suspended one. The last text tells them apart: WB for an item
    // in a basket alone, WF when a workflow is set and SUSP when suspended, each filled with zeros
    // to 18 characters. The first two share the basket, and so the same source id.
    EXPECT_TRUE(references.ends_with(
        "\"WB00000000000001WNODE\",201,\"WB00000000000001\",202,1,\"ITEM000000000001\",2005,\"ITEM000000000001\",3005,"
        "1,\"WB0000000000000000\",0\n"
        "\"WB00000000000001WNODE\",201,\"WB00000000000001\",202,1,\"ITEM000000000003\",2005,\"ITEM000000000003\",3005,"
        "1,\"WF0000000000000000\",0\n"
        "\"WB00000000000003WNODE\",201,\"WB00000000000003\",202,1,\"ITEM000000000002\",2006,\"ITEM000000000002\",3007,"
        "1,\"SUSP00000000000000\",0\n"))
        << references;
    // The text part's mapping row names the resource manager of the list.
    const std::string objects = readFile(cwd.file("OS1/OS1OBJS.DEL"));
    // Compares the first line with its newline. If there were no newline, npos + 1 would be 0 and
    // the empty text would fail the comparison.
    EXPECT_EQ(objects.substr(0, objects.find('\n') + 1),
              "\"ITEM0000.00000001.BASE.P1.V1\",\"ITEM0000000000010300000001\",\"text/plain\",1,3005,2,"
              "\"2002-01-02-00.00.00.000000\",\"2002-01-01-00.00.00.000123\",\"QV8ADMIN\",\"rm1.example\","
              "\"ACCESS1\",\"NEWLS\",7001\n");

    // Every load file into its table of the new library server, as its load takes them: the name
    // without ".DEL", every "ZORSTITEMS" file added to ZORSTITEMS001001, the others replacing.
    qv8.loadDdlAsOwner(std::string(ZOR_SOURCE_DIR) + "/tests/support/newlibserver.sql");
    // The root tables are the common columns plus the class's new attributes in file order.
    // ZORUT03007001 has no ITEMNAME column, to match rows that carry no name.
    qv8.execScriptAsOwner(
        "CREATE TABLE ZORUT03005001 (LIKE ZORROOTCOMPONENT, ATTR00112 VARCHAR(20), ATTR00107 INTEGER,"
        " ITEMNAME VARCHAR(121));"
        "CREATE TABLE ZORUT03006001 (LIKE ZORPARTSCOMPONENT);"
        "CREATE TABLE ZORUT03007001 (LIKE ZORROOTCOMPONENT, ATTR00113 CHAR(8));"
        "CREATE TABLE ZORUT03008001 (LIKE ZORPARTSCOMPONENT);"
        "CREATE TABLE ZORUT03009001 (LIKE ZORCHILDCOMPONENT, ATTR00121 VARCHAR(10));");
    ASSERT_EQ(Connect(cb->QV8DBName, cb->QV8AdminID, cb->QV8AdminPW), 0);
    std::map<std::string, long> rows;  // table: lines loaded into it
    const std::string messages = cwd.file("LOAD.ERR");
    // The order is alphabetical, which does no harm here: the three items files add to their table
    // whichever comes first.
    for (const std::string& f : dataFiles()) {
        if (!f.ends_with(".DEL")) continue;
        const bool items = f.starts_with("ZORSTITEMS");
        // ZORSTITEMVER001001 does not begin with ZORSTITEMS, so the versions keep a table of their
        // own.
        const std::string table = items ? "ZORSTITEMS001001" : f.substr(0, f.size() - 4);
        const std::string text = readFile(dataFile(f));
        // Added up rather than set, since three files go to the items table. A line is a row, as
        // no exported value contains a newline.
        rows[table] += std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(LoadTable(dataFile(f).c_str(), messages.c_str(), table.c_str(), items ? 0 : 1), 0)
            << f << ": " << readFile(messages);
    }
    // One commit after all files, before the counts are read through qv8.
    Commit();
    Disconnect();
    // There are 19 load files, and the three items files share a table: 19 - 2 = 17.
    EXPECT_EQ(rows.size(), 17u);
    for (const auto& [table, lines] : rows)
        EXPECT_EQ(qv8.query("SELECT count(*) FROM \"QV8ADMIN\"." + table).at(0).at(0).bytes(), std::to_string(lines))
            << table;
    EXPECT_EQ(rows["ZORSTITEMS001001"], 8);  // three items, five parts
    EXPECT_EQ(qv8.query("SELECT attr00112, attr00107::text, itemname FROM \"QV8ADMIN\".zorut03005001 WHERE itemid = "
                        "'ITEM000000000001'"),
              (std::vector<Row>{{"a,\"b\"", "7", "Invoice \"one\""}}));

    // The steps as the checks of the existing export find them, each file replaced by a text of
    // ours: a run writes nothing and reports nothing.
    for (UserDataStepEntry& e : UserDataSteps) e.bPending = e.pfnFileExists(dataDir.c_str(), 0) ? 0 : 1;
    for (const UserDataStepEntry& e : UserDataSteps) EXPECT_EQ(e.bPending, 0) << e.szName;
    // Has to be taken before the files are overwritten; the last run is compared with it.
    const std::vector<std::string> first = contentsButKeys();
    // A rerun that wrote the same text again would go unnoticed, so each file gets a text that no
    // export produces.
    for (const std::string& f : exportFiles()) writeFile(cwd.file(f), "kept\n");
    reports().clear();
    cb->ReexportAll = 0;
    EXPECT_EQ(::PrepareUserData(cb.get()), 0) << cb->ErrorMessage;
    // A skipped step reports nothing at all, not even its start.
    EXPECT_EQ(reports(), (std::vector<std::array<int32_t, 3>>{}));
    EXPECT_EQ(exportFiles(), catalogue);
    for (const std::string& f : exportFiles()) EXPECT_EQ(readFile(cwd.file(f)), "kept\n") << f;

    // Everything again: the same files but for the generated keys.
    cb->ReexportAll = 1;
    EXPECT_EQ(::PrepareUserData(cb.get()), 0) << cb->ErrorMessage;
    // The same seven units as in the first run, two reports each.
    EXPECT_EQ(reports().size(), 14u);
    EXPECT_EQ(exportFiles(), catalogue);
    EXPECT_EQ(contentsButKeys(), first);
    // The key state was not reset, so the generator went on and the first key is another one. The
    // nine characters are the old key's eight digits and the comma.
    EXPECT_NE(readFile(dataFile("ZORUT03005001.DEL")).substr(0, 9), "96953204,");
}

// Parts of one root component around a part of another: the component's file holds both rows in
// order; a file left from an earlier run is made anew only when its component is first met.
TEST_F(PartsTest, APartsComponentFileIsBegunOnceAndAppendedToWhenItsComponentComesBack) {
    // The file name is the root component plus one: 10 leads to 00011 and 20 to 00021.
    writeFile(dataFile("ZORUT00011001.DEL"), "stale\n");
    writeFile(dataFile("ZORUT00021001.DEL"), "stale\n");
    // Remembers which component files this run has begun, which lets the third row be appended
    // instead of starting the file anew.
    PartsFiles files;
    PartRowRecord p{};
    std::strcpy(p.szItemID, "ITEM000000000001");
    std::strcpy(p.szCreated, "2002-01-01-00.00.00.000001");
    p.lNewRepNum = 1;
    p.lPartItemType = p.lPartCompType = 300;
    p.lVersionNum = 1;
    // The component changes and comes back, which is the case where a plain open for writing would
    // lose the first row. The part number rises before the call and the counter after it, so the
    // rows are part 1 with sequence 0, then 2 with 1 and 3 with 2.
    for (int32_t root : {10, 20, 10}) {
        p.lNewRootCompID = root;
        ++p.lPartNum;
        EXPECT_EQ(WritePartsCompRows(*cb, files, p), 0) << cb->ErrorMessage;
        ++p.lPartsCounter;
    }
    // The files have to be closed before they are read, or buffered lines could be absent.
    EXPECT_EQ(files.closeAll(*cb), 0);
    // Builds the expected line of the n-th row, counted from 0. Its padding is fixed, so n + 1
    // must stay a single digit.
    auto row = [](int n) {
        const std::string seq = "00000000000000000" + std::to_string(n);
        const std::string id = "ITEM000000000001" "01" "0000000" + std::to_string(n + 1);
        return "000001,\"" + seq + "\",\"ITEM000000000001\",1,\"ITEM000000000001\",\"" + seq +
               "\",\"ITEM000000000001\",0,," + std::to_string(n + 1) + ",\"" + id + "\",300,\"" + seq +
               "\",300,1,\"" + id + "\"\n";
    };
    // Rows 0 and 2 in the order of the calls, with the leftover line gone.
    EXPECT_EQ(readFile(dataFile("ZORUT00011001.DEL")), row(0) + row(2));
    EXPECT_EQ(readFile(dataFile("ZORUT00021001.DEL")), row(1));
}

TEST_F(PartsTest, MappingRowsWithoutTheirServerOrResourceManagerFailNamingTheCode) {
    // Zeroed, so the type number, the root component and both times are empty; that explains the
    // 00 in the id and the empty fields in the expected row.
    PartRowRecord p{};
    std::strcpy(p.szItemID, "ABCDEFGH12345678");
    std::strcpy(p.szRepType, "BASE");
    p.lPartNum = 26;
    p.lVersionNum = 1;
    struct Case {
        int32_t server, flags, rm;
        int32_t code;
        const char* message;  // its beginning
    };
    // The server is looked up first, so 9 fails with a known manager. The second case has 0x4000
    // set, which makes it a text part whose manager is needed, and 15 is unknown. The third is
    // complete and writes its row.
    const Case cases[] = {
        {9, 0, 13, ZOR_MIGERR_WRITE_FILE,
         "Error writing the mapping row of ABCDEFGH12345678: object server 9 is not in the list (ZORPMIUD "},
        {3, 0x4000, 15, ZOR_MIGERR_WRITE_FILE,
         "Error writing the mapping row of ABCDEFGH12345678: resource manager 15 is not in the list (ZORPMIUD "},
        {3, 0x4000, 13, 0, ""},
    };
    for (const Case& c : cases) {
        // An empty expected text matches anything, so the old message is cleared to keep the cases
        // apart when one fails.
        cb->ErrorMessage[0] = '\0';
        p.lOSCode = c.server, p.lPartFlags = c.flags, p.lNewRMCode = c.rm;
        EXPECT_EQ(WriteObjsRow(*cb, p), c.code) << c.server << " " << c.rm;
        EXPECT_EQ(std::string(cb->ErrorMessage).rfind(c.message, 0), 0u) << cb->ErrorMessage;
    }
    EXPECT_EQ(closeMappingFiles(*cb), 0);
    EXPECT_EQ(servers[0].pPartsFile, nullptr);
    // One row stands there although two cases named server 3: the one without a manager failed
    // before anything of it was written.
    EXPECT_EQ(readFile(cwd.file("OS1/OS1OBJS.DEL")),
              "\"ABCDEFGH.12345678.BASE.P1A.V0\",\"ABCDEFGH12345678000000001A\",\"\",1,0,1,\"\",\"\",\"QV8ADMIN\","
              "\"rm1.example\",\"ACCESS1\",\"NEWLS\",7001\n");

    // A server's name that can name no directory.
    put(servers[1].szName, "..");
    p.lOSCode = 4;
    // Without the text flag no manager is looked up, so the name alone can be the cause of the
    // failure.
    p.lPartFlags = 0;
    EXPECT_EQ(WriteObjsRow(*cb, p), ZOR_MIGERR_CREATE_DIR);
    EXPECT_EQ(closeMappingFiles(*cb), 0);
}

// Failures: the step's code and message; no old-database connection, no file left open.
TEST_F(PartsTest, FailuresEndTheStepWithNothingLeftOpen) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // -1 is no real code: it stands for any result other than 0, where the value comes from
        // the server.
        int32_t code;
        std::string message;  // a part of it
        bool noFile;          // nothing written at all
    };
    const std::string attrRowMessage = "Error fetching the attribute row of part ITEM000000000001. DB SQL Code:-9000";
    // The first three cases fail before a file is begun; the others fail with rows already
    // written. Shortening the server list to one hides server 4, which is first needed by the
    // third part. The link to /dev/full opens normally and fails on writing. The two injected
    // faults hit the attribute row of a part and the cursor over the versions.
    const Case cases[] = {
        {"logon refused", [&] { put(cb->QV8AdminPW, "wrong"); }, -1, "", true},
        {"MIME-type list refused",
         [&] { server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on("ZORLISTMIMETYPE")); },
         -1, "Error in ZORListMimeType. API Return Code: ", true},
        {"old database refused", [&] { put(cb->QV7AdminPW, "wrong"); }, ZOR_MIGERR_CONNECT_OLD_DB,
         "Error connecting database. DB Name: OLDLS, UserId: QV7ADMIN, Return Code: ", true},
        {"a part file on a full device",
         [&] { ASSERT_EQ(symlink("/dev/full", dataFile("ZORUT00301001.DEL").c_str()), 0); }, ZOR_MIGERR_WRITE_FILE,
         "Error writing to file. File Name: " + dataFile("ZORUT00301001.DEL") + " (ZORPMIUD, ", false},
        {"an object server not in the list", [&] { cb->NumObjectServers = 1; }, ZOR_MIGERR_WRITE_FILE,
         "object server 4 is not in the list", false},
        {"the attribute-row statement fails",
         [&] { sql::seams::failSection("ZORPMIC7", 106, 1, -9000, sql::Op::Fetch); }, -9000, attrRowMessage, false},
        {"the version cursor fails", [&] { sql::seams::failSection("ZORPMIC7", 108, 1, -911, sql::Op::Fetch); }, -911,
         "Error fetching versions cursor. DB SQL Code:-911", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the passwords, the server count and the list entries that the previous case
        // changed.
        setUpBlock();
        c.arrange();
        // Counted after the case is arranged, so what the arranging opened is not charged to the
        // step.
        const int before = zortest::openDescriptors();
        const int32_t rc = PrepareParts(*cb);
        if (c.code == -1)
            EXPECT_NE(rc, 0);
        else
            EXPECT_EQ(rc, c.code);
        if (rc == ZOR_MIGERR_CONNECT_OLD_DB)
            EXPECT_LT(cb->ExtErrorCode, 0);  // the connect's own code
        else
            EXPECT_EQ(cb->ExtErrorCode, rc) << cb->ErrorMessage;
        EXPECT_NE(std::string(cb->ErrorMessage).find(c.message), std::string::npos) << cb->ErrorMessage;
        // This message also names the returned code, which is known only at run time, so its
        // beginning is put together from rc.
        if (c.code == -1 && std::strcmp(c.what, "MIME-type list refused") == 0) {
            EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error in ZORListMimeType. API Return Code: " +
                                                              std::to_string(rc) + ", External Return Code: ", 0),
                      0u)
                << cb->ErrorMessage;
        }
        if (c.noFile) {
            // Holds only because the loop ends by emptying the directory; a file left by the case
            // before would fail it.
            EXPECT_EQ(dataFiles(), std::vector<std::string>{});
        }
        // Counts all descriptors of the process, so a connection left open shows as well as a
        // file.
        EXPECT_EQ(zortest::openDescriptors(), before);
        EXPECT_EQ(servers[0].pPartsFile, nullptr);
        EXPECT_EQ(servers[1].pPartsFile, nullptr);
        // Removes the link to /dev/full along with the real files, so the next case does not write
        // through it.
        for (const std::string& f : dataFiles()) unlink(dataFile(f).c_str());
        // An armed statement fault would otherwise carry over to the next case or test.
        sql::seams::clearStatementFaults();
    }
}

}  // namespace
