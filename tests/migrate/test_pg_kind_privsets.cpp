// Kind 3, privilege sets: the old bitmap translated into new privilege codes, each set made on the
// definition server, assigned to the domains 1000, 2 and 1, recorded, and resumed after a refused
// assignment without a second set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kinds_fixture.h"
#include "migrate/kinds/privsets.h"
#include "migrate/runtime/alloc.h"
#include "migrate/sql/connection.h"

namespace {

using namespace zormig;
using zorls::Row;
using zorls::Value;
using zortest::DefinitionKindTest;
using zortest::logLines;

// The path of the source whose string literals the expected messages point into; at() passes it on
// with a piece of that source's text.
const std::string kSource = "src/migrate/kinds/privsets.cpp";

// Gives the tail of an expected message from a piece of source text, so that the tests need not
// spell out a position. The callers start the piece with the opening quote, which ties it to the
// start of a string literal.
std::string at(std::string_view text) { return zortest::reportedAt(kSource, text); }

// Both ends are included: range(905, 908) gives 905, 906, 907, 908. A last below first gives an
// empty list.
std::vector<int32_t> range(int32_t first, int32_t last) {
    std::vector<int32_t> v;
    for (int32_t c = first; c <= last; ++c) v.push_back(c);
    return v;
}
// Keeps the order of the parts and any repeated code. The expected lists rely on both, because
// they are compared entry by entry with what mapPrivBits returns.
std::vector<int32_t> join(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A bitmap with the given old privilege bits set.
struct Bitmap {
    // Zeroed before the constructor runs, since the constructor only adds bits.
    unsigned char bytes[kPrivBitmapBytes] = {};
    // Not explicit, so that the case table can write a bitmap as {8, 91}; an empty {} also comes
    // here and leaves the bitmap zero.
    Bitmap(std::initializer_list<int> bits) {
        // Bits are counted from the low end of each byte: 91 is byte 11, value 8, and 110 is byte
        // 13, value 0x40. There is no range check, so a bit must lie below 8 * kPrivBitmapBytes.
        for (int b : bits) bytes[b / 8] = static_cast<unsigned char>(bytes[b / 8] | (1u << (b % 8)));
    }
};

// Returns the first count codes of the list and checks that the entries after them, up to the
// given number, are zero. The number must not exceed what mapPrivBits allocated; the callers pass
// the row count of their table.
std::vector<int32_t> mapped(std::span<const PrivilegeBitRow> table, const Bitmap& bitmap, size_t entries) {
    // If the call left this at -1, the cast to size_t below would exceed every k, and all entries
    // would be taken as codes. A forgotten count thus shows as a wrong list and not as an empty
    // one.
    short count = -1;
    std::unique_ptr<_ZORPRIVCODE, decltype(&std::free)> list(mapPrivBits(table, bitmap.bytes, &count), &std::free);
    EXPECT_NE(list, nullptr);
    // EXPECT_NE does not stop the function, so a null list has to be turned away before the loop
    // reads it.
    if (!list) return {};
    std::vector<int32_t> codes;
    for (size_t k = 0; k < entries; ++k) {
        if (k < static_cast<size_t>(count)) {
            codes.push_back(list.get()[k].lPrivCode);
        } else {
            // Compares the whole entry, not just its code, with a zeroed one.
            _ZORPRIVCODE zero{};
            EXPECT_EQ(std::memcmp(&list.get()[k], &zero, sizeof zero), 0) << "entry " << k << " is not zero";
        }
    }
    return codes;
}

// Runs the real table first and then a small one made for the limits of a row. A row counts once
// however many of its bits are set, and the codes come out in table order, not in bit order.
TEST(MapPrivBits, TheTableGrantsEachRowsCodeOnceAtItsFirstBitSetInTableOrder) {
    // The same 96 is passed to mapped() below: a row grants at most one code, so there is an entry
    // for each row.
    EXPECT_EQ(PrivilegeBitMap.size(), 96u);
    const std::vector<int32_t> bit8 = join({{2, 120, 130, 138, 200, 201, 205, 210, 212, 222, 223, 225, 229},
                                            range(600, 618), {900}, range(905, 908)});
    // One 223 more than for bit 8 alone: two rows carry that code, and bit 91 brings in the
    // second. Once holds for a row, not for a code.
    const std::vector<int32_t> bits8and91 =
        join({{2, 120, 130, 138, 200, 201, 205, 210, 212, 222, 223, 223, 225, 229}, range(600, 618), {900},
              range(905, 908)});
    const struct {
        const char* name;
        Bitmap bitmap;
        std::vector<int32_t> codes;
    } cases[] = {
        {"bit 8 alone (byte 1, value 1)", {8}, bit8},
        {"bits 8 and 91: 223 at both of its rows", {8, 91}, bits8and91},
        {"bit 16 (byte 2, value 1)", {16}, {1}},
        {"bit 17 (byte 2, value 2) grants nothing", {17}, {}},
        {"bits 110 and 111 (the byte's two high bits)", {110, 111}, {125, 126, 128, 716, 800, 802}},
        {"all zero", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapped(PrivilegeBitMap, c.bitmap, 96), c.codes);
    }

    // A row is tested up to its fourteenth number, or up to its first 0.
    const PrivilegeBitRow rows[] = {
        {500, {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 20}},
        {501, {3, 0, 20}},
        {502, {21}},
    };
    // Bit 20 reaches row 500 through its last number; row 501 stops at its 0 and row 502 wants 21.
    EXPECT_EQ(mapped(rows, Bitmap{20}, 3), (std::vector<int32_t>{500}));
    // Bit 3 serves rows 500 and 501, and bit 21 serves row 502, so all three codes come in table
    // order.
    EXPECT_EQ(mapped(rows, Bitmap{3, 21}, 3), (std::vector<int32_t>{500, 501, 502}));
}

class PrivSetsTest : public DefinitionKindTest {
protected:
    // Runs fetch, define and record of the kind through the fixture; the tests read the result of
    // each step from what it returns.
    auto privSets() { return runKind<PrivilegeSetRecord>(GetPrivSets, DefinePrivsToQV8, RecordPrivSets); }
};

// Calls the define step alone on a record made by hand, so the name's blanks and the two bitmap
// bytes are known exactly.
TEST_F(PrivSetsTest, ASetIsMadeOfItsMappedCodesUnderItsTrimmedNameAndAssignedToTheThreeDomains) {
    PrivilegeSetRecord r{};
    r.lOldCode = 7;
    copyField(r.szName, "CLERK   ");
    copyField(r.szDesc, "desk clerks");
    r.abPrivBitmap[2] = 1;      // bit 16
    r.abPrivBitmap[13] = 0x40;  // bit 110
    ASSERT_EQ(DefinePrivsToQV8(cb.get(), 1, &r), 0) << cb->ErrorMessage;
    EXPECT_EQ(r.lNewCode, 1000);
    EXPECT_EQ(r.bDefined, 1);
    EXPECT_STREQ(r.szName, "CLERK   ");  // the record keeps its name
    // The log has a line for each granted code, six of them for bit 110, and shows the name with
    // its blanks. Those lines precede the call that makes the set, and the assignments follow it.
    EXPECT_EQ(logText(),
              logLines({"DefinePrivsToQV8 Entered", "QV7 Privbit 16 is set. Adding QV8 PrivCode: 1",
                     "QV7 Privbit 110 is set. Adding QV8 PrivCode: 125",
                     "QV7 Privbit 110 is set. Adding QV8 PrivCode: 126",
                     "QV7 Privbit 110 is set. Adding QV8 PrivCode: 128",
                     "QV7 Privbit 110 is set. Adding QV8 PrivCode: 716",
                     "QV7 Privbit 110 is set. Adding QV8 PrivCode: 800",
                     "QV7 Privbit 110 is set. Adding QV8 PrivCode: 802",
                     "Calling ZORDefinePrivilegeSet. PrivSet Name: CLERK   ", "ZORDefinePrivilegeSet return Code: 0",
                     "AddPrivToDomain Entered", "Calling ZORDefineDomainPrivSet: DomainId: 1000 PrivSetCode: 1000",
                     "ZORDefineDomainPrivSet Return Code: 0",
                     "Calling ZORDefineDomainPrivSet: DomainId: 2 PrivSetCode: 1000",
                     "ZORDefineDomainPrivSet Return Code: 0",
                     "Calling ZORDefineDomainPrivSet: DomainId: 1 PrivSetCode: 1000",
                     "ZORDefineDomainPrivSet Return Code: 0", "AddPrivToDomain Exited", "DefinePrivsToQV8 Exited"}));
    // The stored name has lost the three blanks that the record and the log still show.
    EXPECT_EQ(server.table("PRIVSETS"), (std::vector<Row>{{1000, "ENU", "CLERK", "desk clerks"}}));
    EXPECT_EQ(server.table("PRIVSETCODES"),
              (std::vector<Row>{{1000, 1}, {1000, 125}, {1000, 126}, {1000, 128}, {1000, 716}, {1000, 800}, {1000, 802}}));
    // The rows are (domain, set). In the first the two numbers merely happen to be equal; 2 and 1
    // in the others are domains.
    EXPECT_EQ(server.table("DOMAINPRIVSETS"), (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}}));
    // One set is one item, although it took three assignments.
    EXPECT_EQ(itemsReported(), 1u);
}

TEST_F(PrivSetsTest, ARefusedAssignmentLeavesTheSetPendingAndTheRerunAssignsOnlyTheDomainsOwed) {
    // The length 3 is needed because the bytes start with zeros: without it the string would end
    // at the first one. Byte 2 with value 1 is bit 16, so CLERK gets code 1, while READER's zero
    // bitmap grants nothing.
    old.privSets({{7, "CLERK", "desk clerks", Value::binary(std::string("\0\0\x01", 3))},
                  {8, "READER", "read only", Value::binary(std::string(50, '\0'))}});
    // Lets the first assignment, domain 1000, pass and refuses the second, domain 2.
    server.inject(zorls::Fault(zorls::Step::Execute, SQL_ERROR, "08S01", -30081).on("ZORDEFDOMPRIVSET").skipping(1));
    auto first = privSets();
    ASSERT_EQ(first.fetch, 0) << cb->ErrorMessage;
    EXPECT_EQ(first.n, 2);
    EXPECT_EQ(first.total, 2);
    EXPECT_EQ(first.define, ZOR_MIGERR_DEFINE_PRIV_SET);
    // The record step still runs after the failed define and succeeds; it has no finished set to
    // map.
    EXPECT_EQ(first.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(cb->ErrorCode, ZOR_MIGERR_DEFINE_PRIV_SET);
    EXPECT_STREQ(cb->ErrorInserts, "22033,7015,-1,CLERK");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error in ZORDefineDomainPrivSet() PrivSetID: 1000, DomainID: 2API Return Code: 7015, External Return "
              "Code: -1 " + at("\"Error in ZORDefineDomainPrivSet()") + "\n");
    EXPECT_EQ(callsOf("ZORDEFDOMPRIVSET"), 2u);  // domain 1 untried
    EXPECT_EQ(server.table("DOMAINPRIVSETS"), (std::vector<Row>{{1000, 1000}}));
    // Without a mapping row the set is fetched again by the next run.
    EXPECT_EQ(rowsOf("qv2zorprivs"), std::vector<Row>{});
    EXPECT_EQ(rowsOf("kovpendingdefs", "1, 2, 3").size(), 2u);  // the set and its first assignment
    // The routine is left at the refused call, so its closing entry is missing from the log.
    EXPECT_NE(logText().find("AddPrivToDomain Entered"), std::string::npos);
    EXPECT_EQ(logText().find("AddPrivToDomain Exited"), std::string::npos);
    EXPECT_EQ(itemsReported(), 0u);

    progress().clear();
    // The log is appended to, so its length is kept here to cut out the rerun's part below.
    const size_t logged = logText().size();
    auto second = privSets();
    ASSERT_EQ(second.fetch, 0) << cb->ErrorMessage;
    ASSERT_EQ(second.n, 2);
    EXPECT_EQ(second.define, 0) << cb->ErrorMessage;
    EXPECT_EQ(second.record, 0) << cb->ErrorMessage;
    EXPECT_EQ(callsOf("ZORDEFINEPRIVSET"), 2u);  // the second set only
    // The first row is left from the first run. The rerun adds domains 2 and 1 for set 1000, then
    // the three domains for set 1001.
    EXPECT_EQ(server.table("DOMAINPRIVSETS"),
              (std::vector<Row>{{1000, 1000}, {2, 1000}, {1, 1000}, {1000, 1001}, {2, 1001}, {1, 1001}}));
    EXPECT_EQ(rowsOf("qv2zorprivs"), (std::vector<Row>{{"7", "1000"}, {"8", "1001"}}));
    EXPECT_EQ(rowsOf("kovpendingdefs"), std::vector<Row>{});
    EXPECT_EQ(itemsReported(), 2u);
    const std::string log = logText().substr(logged);
    // Compares just the beginning of the rerun's log: the assignment to domain 2 follows at once,
    // with no lines for privilege bits or for making the set.
    EXPECT_EQ(log.substr(0, logLines({"DefinePrivsToQV8 Entered", "AddPrivToDomain Entered",
                                   "Calling ZORDefineDomainPrivSet: DomainId: 2 PrivSetCode: 1000"})
                                .size()),
              logLines({"DefinePrivsToQV8 Entered", "AddPrivToDomain Entered",
                     "Calling ZORDefineDomainPrivSet: DomainId: 2 PrivSetCode: 1000"}));
    EXPECT_NE(log.find("Calling ZORDefinePrivilegeSet. PrivSet Name: READER\n"), std::string::npos);
    EXPECT_EQ(log.find("PrivSet Name: CLERK"), std::string::npos);

    // The server lists one set of that name, in three domains.
    const int32_t allDomains = -1;
    int32_t allSets = -1;
    _ZORRC_STRUCT rc{};
    // The list has an entry for each set and domain, so a set in three domains is found three
    // times. A second set named CLERK would lengthen clerkDomains.
    ASSERT_EQ(ZORListPrivilegeSet(cb->ApiConnection, cb->ApiSession, &allDomains, &allSets, "ENU", &rc), 0);
    const auto* sets = static_cast<const _ZORPRIVSET_STRUCT*>(rc.pParam1);
    std::vector<int32_t> clerkDomains;
    for (int32_t k = 0; k < rc.lParam1; ++k)
        if (std::string(sets[k].szPrivSetName) == "CLERK") clerkDomains.push_back(sets[k].lDomainID);
    EXPECT_EQ(clerkDomains, (std::vector<int32_t>{1000, 2, 1}));
    _ZORRC_STRUCT freed{};
    // The list came from the API and goes back through ZORFree, not std::free; sets must not be
    // read after this.
    ZORFree(cb->ApiConnection, cb->ApiSession, rc.pParam1, &freed);
}

TEST_F(PrivSetsTest, TheFetchCountsCollectionsAndRulesAndTheMappingRowsReportTheirFailures) {
    old.privSets({{7, "CLERK", "desk clerks", Value::binary(std::string("\0\0\x01", 3))}});
    old.objectServers({{1, "OSONE", "first"}});
    old.collections({{1, 1, "SYSTEM"}, {1, 4, "INVOICES"}});
    old.serverPairs({{1, 1}});
    auto run = privSets();
    // The total is larger than the one record fetched, so n and not total gives the length of the
    // array.
    EXPECT_EQ(run.total, 3);
    EXPECT_EQ(run.n, 1);

    // A set whose mapping row exists already: the insert fails and names both codes.
    restart();
    prepare();
    old.privSets({{9, "AUDIT", "auditors", Value::binary(std::string(1, '\0'))}});
    PrivilegeSetRecord* array = nullptr;
    int32_t n = 0, total = 0;
    // The steps are called one by one here because the mapping row has to be put in between define
    // and record.
    ASSERT_EQ(GetPrivSets(cb.get(), &n, &total, &array), 0) << cb->ErrorMessage;
    std::unique_ptr<PrivilegeSetRecord, decltype(&std::free)> owned(array, &std::free);
    ASSERT_EQ(DefinePrivsToQV8(cb.get(), n, array), 0) << cb->ErrorMessage;
    // Old code 9 already has a row, with new code 5, when the insert of 9 and 1000 comes. The
    // insert ends with -803, the Db2 code for a duplicate key.
    old.privSetMappings({{9, 5}});
    EXPECT_EQ(RecordPrivSets(cb.get(), n, array), ZOR_MIGERR_RECORD_MAPPING);
    EXPECT_STREQ(cb->ErrorInserts, "22040,-803,QV2ZORPRIVS,9,1000");
    EXPECT_EQ(std::string(cb->ErrorMessage),
              "Error Adding defined privset to mapping table. QV7 PrivsetCode: 9, QV8 Privset Code: 1000, SqlCode: -803 " +
                  at("\"Error Adding defined privset") + "\n");
}

// The codes are gathered before the server is called, so a failed allocation must leave the server
// without a call and the record not defined.
TEST_F(PrivSetsTest, ACodeListThatCannotBeAllocatedEndsTheStepBeforeTheCall) {
    PrivilegeSetRecord r{};
    r.lOldCode = 7;
    copyField(r.szName, "CLERK");
    seams::failAllocation();
    EXPECT_EQ(DefinePrivsToQV8(cb.get(), 1, &r), ZOR_MIGERR_NO_MEMORY);
    // Cleared at once, so that the failure meets the define step alone.
    seams::clearAllocationFaults();
    EXPECT_STREQ(cb->ErrorInserts, "22000");
    // rfind with position 0 tests for a beginning, so whatever follows "ZORPMISD " is left open.
    EXPECT_EQ(std::string(cb->ErrorMessage).rfind("Error Allocating memory (ZORPMISD ", 0), 0u) << cb->ErrorMessage;
    EXPECT_EQ(callsOf("ZORDEFINEPRIVSET"), 0u);
    EXPECT_EQ(r.bDefined, 0);
}

}  // namespace
