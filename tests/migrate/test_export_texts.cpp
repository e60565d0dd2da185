// The texts of the item and component export that need no database: the generated keys, the
// items and root SELECTs as the export utility receives them, and the text of packed decimals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "migrate/export/items.h"
#include "migrate/export/key.h"
#include "migrate/kinds/rootcomps.h"
#include "migrate/sql/descriptor.h"

namespace {

using namespace zormig;

// The draws of the C language's example generator from state 1 are 16838, 5758, 10113, 17515, ...
// (state * 1103515245 + 12345, bits 16 to 30); a key is the product of two.
TEST(GeneratedKey, ProductsOfTwoDrawsFromStateOneOnwards) {
    seams::setKeyState(1);
    EXPECT_EQ(GeneratedKey(), 16838 * 5758);
    EXPECT_EQ(GeneratedKey(), 10113 * 17515);
    seams::setKeyState(1234);
    EXPECT_EQ(GeneratedKey(), 3558 * 1960);
    // The largest product of two 15-bit draws fits: no key is ever negative.
    seams::setKeyState(7);
    for (int k = 0; k < 1000; ++k) {
        const int32_t key = GeneratedKey();
        ASSERT_GE(key, 0);
        ASSERT_LE(key, 32767 * 32767);
    }
}

TEST(ItemsExportText, ItemsSelectOfAClass) {
    EXPECT_EQ(itemsSelect(5),
              "SELECT ITEMID, 1, ITEMID, 1, ZORACLCODE, SEMTYPE, ZORITEMTYPEID, ZORROOTCOMPID, CHANGED, 0 FROM "
              "KOVITEMS, QV2ZORACLS, QV2ZORCLASSES,  QV2ZORROOTCOMPS WHERE INDXCLASCODE = 5 AND ACCESSLISTCODE = "
              "QVACLCODE AND INDXCLASCODE = QV2ZORCLASSES.QVINDEXCLASSID AND INDXCLASCODE = "
              "QV2ZORROOTCOMPS.QVINDEXCLASSID FOR FETCH ONLY");
}

TEST(ItemsExportText, RootSelectsWithAndWithoutAttributesAndItemNames) {
    const std::string head12 =
        "SELECT 1234, KOVITEMS.ITEMID, KOVITEMS.ITEMID, 1, ZORACLCODE, SEMTYPE, 20990101,KOVITEMS.ITEMID, CREATED, "
        "'O''NEIL', CHANGED, 'O''NEIL '";
    const std::string from5 =
        " FROM KOVITEMS, QV2ZORACLS, AVT00005 WHERE KOVITEMS.ITEMID = AVT00005.ITEMID AND ACCESSLISTCODE = QVACLCODE "
        "FOR FETCH ONLY";
    const std::vector<int32_t> attrs{12, 7};
    struct Case {
        const char* name;
        int32_t classId;
        std::vector<int32_t> attrs;
        bool itemNames;
        std::string select;
    };
    const Case cases[] = {
        {"two attributes", 5, attrs, false, head12 + ", ATTRIBUTE00012, ATTRIBUTE00007" + from5},
        {"two attributes and item names", 5, attrs, true,
         head12 + ", ATTRIBUTE00012, ATTRIBUTE00007, ITEMNAME " + from5},
        {"the twelve fixed columns", 5, {}, false, head12 + from5},
        {"class 6 never has item names", 6, {40000}, true,
         head12 + ", ATTRIBUTE40000 FROM KOVITEMS, QV2ZORACLS, AVT00006 WHERE KOVITEMS.ITEMID = AVT00006.ITEMID AND "
                  "ACCESSLISTCODE = QVACLCODE FOR FETCH ONLY"},
    };
    for (const Case& c : cases) EXPECT_EQ(rootSelect(1234, "O'NEIL", c.classId, c.attrs, c.itemNames), c.select) << c.name;
    // Every quote of the administrator id doubled: the id stays one literal.
    EXPECT_NE(rootSelect(1, "A''B'", 5, {}, false).find(", CREATED, 'A''''B''', CHANGED, 'A''''B'' ' FROM"),
              std::string::npos);
}

TEST(ItemsExportText, PackedDecimalsBySignNibbleDigitsAndScale) {
    struct Case {
        int precision, scale;
        std::vector<unsigned char> packed;  // precision / 2 + 1 bytes, made by hand
        const char* text;
    };
    const Case cases[] = {
        {5, 2, {0x01, 0x23, 0x4D}, "-012.34"},
        {4, 0, {0x00, 0x01, 0x2C}, "+0012."},
        {3, 3, {0x50, 0x0C}, "+.500"},
        {1, 0, {0x7F}, "+7."},          // F: positive
        {1, 0, {0x3A}, "+3."},          // A: positive
        {1, 0, {0x3E}, "+3."},          // E: positive
        {2, 1, {0x01, 0x5B}, "-1.5"},   // B: negative
        {31, 0, std::vector<unsigned char>(15, 0x99), ""},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = c.packed;
        std::string expected = c.text;
        if (c.precision == 31) {  // 31 nines, positive
            bytes.push_back(0x9C);
            expected = "+" + std::string(31, '9') + ".";
        }
        ASSERT_EQ(bytes.size(), static_cast<size_t>(sql::packedSize(c.precision)));
        EXPECT_EQ(decimalText(bytes.data(), sql::decimalLength(c.precision, c.scale)), expected)
            << c.precision << "," << c.scale;
    }
}

TEST(RootCompAttrFlags, OldFlagsMapToTheNewOnes) {
    const int16_t in[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -6};
    const int16_t out[] = {10, 11, 12, 13, 10, 11, 12, 13, 14, 15, 9, 4};
    for (size_t k = 0; k < std::size(in); ++k) EXPECT_EQ(mapRootCompAttrFlags(in[k]), out[k]) << in[k];
}

}  // namespace
