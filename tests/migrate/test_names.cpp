// New-system names: the cleaning rule, the suffixes of the step's name table, the bounded loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "migrate/kinds/names.h"

namespace {

using zormig::MakeNewItemTypeName;
using zormig::MakeNewName;
using zormig::NameRule;
using zormig::NameTable;

// One call on a buffer filled with garbage: everything behind the name must be zero.
std::string made(bool itemType, const char* old, int16_t suffix, NameTable& table) {
    char buf[16];
    std::memset(buf, 0x7F, sizeof buf);
    const bool ok = itemType ? MakeNewItemTypeName(old, buf, table, 4711, suffix)
                             : MakeNewName(old, buf, table, 4711, suffix);
    EXPECT_TRUE(ok) << old;
    const size_t len = strnlen(buf, sizeof buf);
    EXPECT_LT(len, sizeof buf);
    for (size_t i = len; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '\0') << old << " byte " << i;
    return buf;
}

struct Case {
    bool itemType;
    const char* old;
    int16_t suffix;
    const char* expected;
};

TEST(NewNames, CleanedAndCut) {
    const Case cases[] = {
        {false, "ABCDEFGHIJKLMNO", 0, "ABCDEFGHIJKLMNO"},   // 15 letters and digits kept
        {false, "ABCDEFGHIJ12345Z", 0, "ABCDEFGHIJ12345"},  // the 16th cut
        {false, "ABCDEFGHIJKLMNOPQRST", -1, "ABCDEFGHIJKLMNO"},
        {false, "   ", 0, "A__"},                            // blanks only
        {false, "                    ", 0, "A______________"},
        {false, "", 0, "A"},
        {false, nullptr, 0, "A"},
        {false, "1st-name.x", 0, "Ast_name_x"},  // the first character replaced, nothing inserted
        {false, "_a", 0, "Aa"},
        {false, "MixedCase", 0, "MixedCase"},   // case kept
        {false, "mIXEDcASE", 0, "mIXEDcASE"},
        {false, "caf\xC3\xA9 au lait", 0, "caf___au_lait"},  // bytes above 127 become "_"
        {false, "\xFF" "bc", 0, "Abc"},
        {false, "NOINDEX", 1, "NOINDEX_0001"},  // attributes know no exception
        {true, "NOINDEX", 0, "NOINDEX"},
        {true, "NOINDEX", 1, "NOINDEX"},
        {true, "noindex", 0, "noindex"},         // not the exception: cleaned as any name
        {true, "noindex", 1, "noindex_0001"},
        {true, "NOINDEX ", 0, "NOINDEX_"},
        {true, "NOINDEX ", 1, "NOINDEX__0001"},
        {true, "Index Class 7", 0, "Index_Class_7"},
    };
    for (const Case& c : cases) {
        NameTable table;
        EXPECT_EQ(made(c.itemType, c.old, c.suffix, table), c.expected) << (c.old ? c.old : "(null)");
    }
}

TEST(NewNames, SuffixesCountPerBaseInTableOrder) {
    NameTable table;
    // Two names sharing their first ten characters share a base.
    EXPECT_EQ(made(false, "CustomerNumberOld", 1, table), "CustomerNu_0001");
    EXPECT_EQ(made(false, "CustomerNumberNew", 1, table), "CustomerNu_0002");
    EXPECT_EQ(made(false, "Other", 1, table), "Other_0001");
    EXPECT_EQ(made(false, "other", 1, table), "other_0001");  // compared exactly
    // The NOINDEX exception neither reads nor changes the table.
    EXPECT_EQ(made(true, "NOINDEX", 1, table), "NOINDEX");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table[0].base, "CustomerNu");
    EXPECT_EQ(table[0].number, 2);
    EXPECT_STREQ(table[1].base, "Other");
    EXPECT_STREQ(table[2].base, "other");
    // A plain name neither reads nor changes it.
    EXPECT_EQ(made(false, "Other", 0, table), "Other");
    EXPECT_EQ(table[1].number, 1);

    // Hexadecimal, four digits, upper case: 9 then A, F then 10.
    std::vector<std::string> got;
    for (int i = 0; i < 16; ++i) got.push_back(made(true, "Hex", 1, table));
    EXPECT_EQ(got[8], "Hex_0009");
    EXPECT_EQ(got[9], "Hex_000A");
    EXPECT_EQ(got[14], "Hex_000F");
    EXPECT_EQ(got[15], "Hex_0010");
}

TEST(NewNames, NoSuffixAfterFFFF) {
    NameTable table;
    table.push_back({"Full", 0xFFFE});
    EXPECT_EQ(made(false, "Full", 1, table), "Full_FFFF");
    char buf[16];
    EXPECT_FALSE(MakeNewName("Full", buf, table, 0, 1));
    EXPECT_EQ(table[0].number, 0xFFFF);
}

// A check that answers from a set of taken names, and counts its calls.
struct Checker {
    static inline std::vector<std::string> taken;
    static inline std::vector<std::pair<int32_t, std::string>> calls;
    static inline int32_t always = 0;  // when not 0: the answer to every call
    static int32_t check(int32_t kind, const char* name) {
        calls.emplace_back(kind, name);
        if (always != 0) return always;
        for (const std::string& t : taken)
            if (t == name) return 1;
        return 0;
    }
    static void reset(std::vector<std::string> t, int32_t a = 0) {
        taken = std::move(t);
        calls.clear();
        always = a;
    }
};

TEST(NewNames, TheLoopTakesTheFirstFreeName) {
    NameTable table;
    char name[16] = "";
    Checker::reset({"Amount", "Amount_0001", "CustomerNumberX", "CustomerNu_0001"});
    // Free in its plain form: the table stays empty.
    EXPECT_TRUE(zormig::uniqueName(NameRule::Plain, zormig::kUniqueAttribute, "CustomerNumberAB", name, table, 1,
                                   Checker::check));
    EXPECT_STREQ(name, "CustomerNumberA");
    EXPECT_TRUE(table.empty());
    // Taken: the suffixes run until one is free; the base starts at 1 although a name of it was
    // made before.
    EXPECT_TRUE(zormig::uniqueName(NameRule::Plain, zormig::kUniqueAttribute, "Amount", name, table, 2,
                                   Checker::check));
    EXPECT_STREQ(name, "Amount_0002");
    EXPECT_TRUE(zormig::uniqueName(NameRule::ItemType, zormig::kUniqueItemType, "CustomerNumberXY", name, table, 3,
                                   Checker::check));
    EXPECT_STREQ(name, "CustomerNu_0002");
    const std::vector<std::pair<int32_t, std::string>> calls = {
        {1, "CustomerNumberA"}, {1, "Amount"}, {1, "Amount_0001"}, {1, "Amount_0002"},
        {2, "CustomerNumberX"}, {2, "CustomerNu_0001"}, {2, "CustomerNu_0002"}};
    EXPECT_EQ(Checker::calls, calls);
}

TEST(NewNames, TheLoopEndsWhenNoNameBecomesFree) {
    struct Ending {
        NameRule rule;
        const char* old;
        int32_t answer;
        size_t calls;
        const char* last;
    };
    const Ending endings[] = {
        {NameRule::Plain, "Taken", 1, 1 + 0xFFFF, "Taken"},  // every suffix tried, then the base
        {NameRule::ItemType, "NOINDEX", 1, 1, "NOINDEX"},     // that name cannot change
        {NameRule::Plain, "Failing", -30081, 1, "Failing"},  // a failed check: not known free
    };
    for (const Ending& e : endings) {
        NameTable table;
        char name[16] = "";
        int32_t answer = 0;
        Checker::reset({}, e.answer);
        EXPECT_FALSE(zormig::uniqueName(e.rule, 1, e.old, name, table, 0, Checker::check, &answer)) << e.old;
        EXPECT_EQ(answer, e.answer);
        EXPECT_EQ(Checker::calls.size(), e.calls) << e.old;
        EXPECT_STREQ(name, e.last);
    }
}

TEST(NewNames, TheLastSuffixTried) {
    NameTable table;
    char name[16] = "";
    Checker::reset({}, 1);
    EXPECT_FALSE(zormig::uniqueName(NameRule::Plain, 1, "Taken", name, table, 0, Checker::check));
    ASSERT_EQ(Checker::calls.size(), 1u + 0xFFFF);
    EXPECT_EQ(Checker::calls[1].second, "Taken_0001");
    EXPECT_EQ(Checker::calls.back().second, "Taken_FFFF");
}

}  // namespace
