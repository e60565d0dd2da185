// The migration's records: every field's type and width, the field order of the records shared
// with the client library, and the bounded helpers that fill them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "migrate/records.h"
#include "zorclient.h"

namespace {

// Each record is a list of its fields in order, with their exact types (char[33]: a text of 32
// characters). RECORD checks every field's type, that they lie in that order, and that the record
// is plain data (calloc makes a valid empty one).
#define TYPE_OF(R, f, T) static_assert(std::is_same_v<decltype(R::f), T>, #R "::" #f " is not " #T);
// Turns one field into its offset plus a comma, so that a whole list expands to the elements of a
// braced initializer, where C++ accepts the last comma. T goes unused here but has to stay: a
// field list hands the same three arguments to whichever macro it is given.
#define OFFSET_OF(R, f, T) offsetof(R, f),
// FIELDS is the name of a list macro and is expanded twice: with TYPE_OF it gives one assertion
// per field, with OFFSET_OF the offsets in the order listed. All of this happens at compile time,
// so a mismatch stops the build instead of failing a test. Gaps between offsets pass, because
// alignment padding makes them; a field added to a struct is therefore checked only once it has an
// entry in the list too. The preprocessor splits arguments at commas, so a field type containing a
// bare comma would need an alias.
#define RECORD(R, FIELDS)                                                                 \
    FIELDS(R, TYPE_OF)                                                                    \
    static_assert(ascending({FIELDS(R, OFFSET_OF)}), #R ": fields out of order");         \
    static_assert(std::is_trivial_v<R> && std::is_standard_layout_v<R>, #R " is not plain data");

// True when each offset is greater than the one before it; an empty list passes. For 0, 4, 37 the
// variable next goes 0, 1, 5, 38 and each offset reaches it. For 0, 4, 4 the second 4 is below 5,
// so the result is false. It must stay constexpr, since RECORD calls it inside a static_assert.
constexpr bool ascending(std::initializer_list<size_t> offsets) {
    size_t next = 0;
    for (size_t o : offsets) {
        if (o < next) return false;
        // One past the current offset, not the offset itself, so that equal offsets fail: a field
        // listed twice, or two members sharing storage, would otherwise pass.
        next = o + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// System definitions.

#define LANGUAGE(R, X) X(R, szCode, char[4]) X(R, szName, char[33]) X(R, bDefined, unsigned char)
// Expands to three type assertions, one check of the order and one for plain data. The fields take
// 4, 33 and 1 bytes and need no alignment, so laid end to end they start at 0, 4 and 37.
RECORD(LanguageRecord, LANGUAGE)

#define CONTENT_CLASS(R, X)                                                                        \
    X(R, bDefined, unsigned char) X(R, lClass, int32_t) X(R, lMimeTypeID, int32_t) X(R, szName, char[9]) \
    X(R, szDesc, char[41]) X(R, szMimeType, char[513])
RECORD(ContentClassRecord, CONTENT_CLASS)

#define PRIVILEGE_SET(R, X)                                                                           \
    X(R, lOldCode, int32_t) X(R, lNewCode, int32_t) X(R, bDefined, unsigned char) X(R, szName, char[26]) \
    X(R, szDesc, char[255]) X(R, abPrivBitmap, unsigned char[50])
RECORD(PrivilegeSetRecord, PRIVILEGE_SET)

#define COLLECTION(R, X)                                                                                    \
    X(R, lOSCode, int32_t) X(R, lCollCode, int32_t) X(R, sRMCode, int16_t) X(R, sNewCollCode, int16_t)       \
    X(R, szName, char[45]) X(R, bDefined, unsigned char)
RECORD(CollectionRecord, COLLECTION)

#define REPLICA_RULE(R, X)                                                                                     \
    X(R, lSourceOSCode, int32_t) X(R, lSourceCollCode, int32_t) X(R, lTargetOSCode, int32_t)                    \
    X(R, lTargetCollCode, int32_t) X(R, sSourceRMCode, int16_t) X(R, sSourceCollCode, int16_t)                  \
    X(R, sTargetRMCode, int16_t) X(R, sTargetCollCode, int16_t) X(R, sPriority, int16_t) X(R, bDefined, unsigned char)
RECORD(ReplicaRuleRecord, REPLICA_RULE)

#define ACL(R, X)                                                                                             \
    X(R, lOldCode, int32_t) X(R, lNewCode, int32_t) X(R, bDefined, unsigned char) X(R, szName, char[33])       \
    X(R, szDesc, char[255])
RECORD(ACLRecord, ACL)

#define ACL_USER(R, X)                                                                                        \
    X(R, lOldACLCode, int32_t) X(R, lNewACLCode, int32_t) X(R, lOldUserID, int32_t) X(R, sUserKind, int16_t)   \
    X(R, lPrivSetCode, int32_t) X(R, bDefined, unsigned char) X(R, szUserName, char[129])
RECORD(ACLUserRecord, ACL_USER)

#define USER(R, X)                                                                                            \
    X(R, lOldUserID, int32_t) X(R, lKind, int32_t) X(R, lPrivSetCode, int32_t) X(R, lDfltItemACLCode, int32_t) \
    X(R, sRMCode, int16_t) X(R, sCollCode, int16_t) X(R, bDefined, unsigned char) X(R, szName, char[129])     \
    X(R, szPassword, char[33]) X(R, szPwdExpiration, char[11])
RECORD(UserRecord, USER)

#define GROUP_MEMBER(R, X) X(R, bDefined, unsigned char) X(R, szUserName, char[129]) X(R, szGroupName, char[129])
RECORD(GroupMemberRecord, GROUP_MEMBER)

#define WORKBASKET(R, X)                                                                                       \
    X(R, lWorkNodeValue, int32_t) X(R, lACLCode, int32_t) X(R, lThirdValue, int32_t) X(R, lWorkListValue, int32_t) \
    X(R, bDefined, unsigned char) X(R, szName, char[33]) X(R, szItemID, char[17]) X(R, szTimestamp1, char[27])  \
    X(R, szTimestamp2, char[27])
RECORD(WorkbasketRecord, WORKBASKET)

#define WORKFLOW(R, X)                                                                                         \
    X(R, lACLCode, int32_t) X(R, sNumWorkbaskets, int16_t) X(R, pWorkbaskets, WorkbasketRecord*)                \
    X(R, bDefined, unsigned char) X(R, szName, char[33]) X(R, szItemID, char[17]) X(R, szTimestamp1, char[27])  \
    X(R, szTimestamp2, char[27])
RECORD(WorkflowRecord, WORKFLOW)

#define KEYWORD(R, X) X(R, szLanguage, char[4]) X(R, szText, char[33])
RECORD(KeywordRecord, KEYWORD)

#define ATTRIBUTE(R, X)                                                                                         \
    X(R, lOldAttrID, int32_t) X(R, lNewAttrID, int32_t) X(R, sSQLType, int16_t) X(R, lScale, int32_t)            \
    X(R, lLength, int32_t) X(R, lFlags, int32_t) X(R, bDefined, unsigned char) X(R, szLanguage, char[4])         \
    X(R, szOldName, char[33]) X(R, szNewName, char[16]) X(R, lNumKeywords, int32_t) X(R, pKeywords, KeywordRecord*)
RECORD(AttributeRecord, ATTRIBUTE)

#define INDEX_CLASS(R, X)                                                                                       \
    X(R, lOldClassID, int32_t) X(R, lNewItemTypeID, int32_t) X(R, lACLCode, int32_t) X(R, sDfltRMCode, int16_t)  \
    X(R, sDfltCollCode, int16_t) X(R, sCollCode1, int16_t) X(R, sRMCode1, int16_t) X(R, sCollCode2, int16_t)     \
    X(R, sRMCode2, int16_t) X(R, sCollCode3, int16_t) X(R, sRMCode3, int16_t) X(R, lVersion, int32_t)            \
    X(R, bDefined, unsigned char) X(R, lNumKeywords, int32_t) X(R, pKeywords, KeywordRecord*)                    \
    X(R, szOldName, char[33]) X(R, szNewName, char[16])
RECORD(IndexClassRecord, INDEX_CLASS)

#define ROOT_COMP(R, X)                                                                                         \
    X(R, lOldClassID, int32_t) X(R, lItemTypeID, int32_t) X(R, lRootCompTypeID, int32_t)                         \
    X(R, lPartsCompTypeID, int32_t) X(R, bDefined, unsigned char) X(R, sNumAttrs, int16_t)                       \
    X(R, pAttrs, _ZORDEFINECOMPATTR_STRUCT*) X(R, szOldName, char[33]) X(R, szNewName, char[16])
RECORD(RootCompRecord, ROOT_COMP)

#define CHILD_COMP(R, X)                                                                                        \
    X(R, lOldClassID, int32_t) X(R, lItemTypeID, int32_t) X(R, lParentCompTypeID, int32_t)                       \
    X(R, lChildCompTypeID, int32_t) X(R, lOldAttrID, int32_t) X(R, sAttrFlags, int16_t) X(R, lAttrID, int32_t)   \
    X(R, bDefined, unsigned char) X(R, szTableName, char[33])
RECORD(ChildCompRecord, CHILD_COMP)

#define DB_INDEX(R, X)                                                                                          \
    X(R, szTableName, char[129]) X(R, szIndexName, char[19]) X(R, szUniqueRule, char[2])                         \
    X(R, sNumColumns, int16_t) X(R, lCompTypeID, int32_t) X(R, aColumns, ZORINDEXATTR_STRUCT[128])
RECORD(DBIndexRecord, DB_INDEX)

#define VIEW(R, X)                                                                                              \
    X(R, lOldViewID, int32_t) X(R, lItemTypeID, int32_t) X(R, lRootCompTypeID, int32_t) X(R, lNewViewID, int32_t) \
    X(R, lRootCompViewID, int32_t) X(R, lItemTypeViewID, int32_t) X(R, lACLCode, int32_t)                        \
    X(R, bDefined, unsigned char) X(R, sNumAttrs, int16_t) X(R, pAttrs, ViewAttrRecord*)                         \
    X(R, szOldName, char[33]) X(R, szNewName, char[16])
RECORD(ViewRecord, VIEW)

#define VIEW_ATTR(R, X) X(R, lAttrID, int32_t) X(R, sAttrFlags, int16_t) X(R, lCompTypeID, int32_t)
RECORD(ViewAttrRecord, VIEW_ATTR)

#define OBJECT_SERVER(R, X)                                                                                     \
    X(R, lCode, int32_t) X(R, szName, char[27]) X(R, szText, char[129]) X(R, pPartsFile, FILE*)                  \
    X(R, pReplicasFile, FILE*)
RECORD(ObjectServerRecord, OBJECT_SERVER)

// ---------------------------------------------------------------------------------------------
// Rows of the user-data export.

#define PART_TEXTS(R, X)                                                                                        \
    X(R, szItemID, char[17]) X(R, szCreated, char[27]) X(R, szChanged, char[27]) X(R, szCreated2, char[27])      \
    X(R, szChanged2, char[27]) X(R, szRepType, char[9]) X(R, szMimeType, char[255])
#define PART_NUMBERS(R, X)                                                                                      \
    X(R, lNewRepNum, int32_t) X(R, lPartNum, int32_t) X(R, lVersionNum, int32_t) X(R, lPartLength, int32_t)      \
    X(R, lOSCode, int32_t) X(R, lNewRMCode, int32_t) X(R, lValue2, int32_t) X(R, lObjectVersion, int32_t)        \
    X(R, lNewMimeTypeID, int32_t) X(R, lPartFlags, int32_t) X(R, lAffiliation, int32_t)
#define VERSION_ROW(R, X) PART_TEXTS(R, X) X(R, szObjectName, char[45]) PART_NUMBERS(R, X)
#define PART_ROW(R, X)                                                                                          \
    VERSION_ROW(R, X) X(R, lNewItemTypeID, int32_t) X(R, lNewRootCompID, int32_t) X(R, lPartItemType, int32_t)   \
    X(R, lPartCompType, int32_t) X(R, lPartsCounter, int32_t)
#define REPLICA_ROW(R, X) PART_TEXTS(R, X) PART_NUMBERS(R, X)
RECORD(PartRowRecord, PART_ROW)
RECORD(VersionRowRecord, VERSION_ROW)
RECORD(ReplicaRowRecord, REPLICA_ROW)
// Nothing more: the version and replica records end with the affiliation.
static_assert(sizeof(VersionRowRecord) == offsetof(VersionRowRecord, lAffiliation) + sizeof(int32_t));
// The order check accepts further fields behind the last one listed; comparing the size closes
// that gap. It works because an int32_t ends on a 4-byte boundary, so no padding follows it while
// no field needs a stricter alignment. Here the texts take 389 bytes, the numbers start at 392,
// lAffiliation lies at 432 and the record ends at 436. The version record has 45 more bytes of
// text, so its numbers start at 436 and it ends at 480.
static_assert(sizeof(ReplicaRowRecord) == offsetof(ReplicaRowRecord, lAffiliation) + sizeof(int32_t));

// Texts and numbers alternate, so this record has padding inside. With 4-byte alignment for
// int32_t, the first two texts end at 26 and lValue1 starts at 28; szTimestamp ends at 59 and
// alValues starts at 60. The array sizes are part of the checked types: eight values, and four
// texts of up to 16 characters with a terminator each.
#define ITEM_ROW(R, X)                                                                                          \
    X(R, szItemID, char[17]) X(R, szRepType, char[9]) X(R, lValue1, int32_t) X(R, szTimestamp, char[27])        \
    X(R, alValues, int32_t[8]) X(R, aszTexts, char[4][17]) X(R, szText, char[121])
RECORD(ItemRowRecord, ITEM_ROW)

#define POSITION_HEAD(R, X)                                                                                     \
    X(R, lNewItemTypeID, int32_t) X(R, lNewRootCompID, int32_t) X(R, lPosition, int32_t)
#define WORKBASKET_ITEM(R, X)                                                                                   \
    POSITION_HEAD(R, X) X(R, szItemID, char[17]) X(R, szTimestamp, char[27]) X(R, szWBItemID, char[17])
#define WORKFLOW_ITEM(R, X) WORKBASKET_ITEM(R, X) X(R, szWFItemID, char[17])
#define SUSPENDED_ITEM(R, X)                                                                                    \
    POSITION_HEAD(R, X) X(R, lValue2, int32_t) X(R, lValue3, int32_t) X(R, lValue4, int32_t)                     \
    X(R, szItemID, char[17]) X(R, szTimestamp, char[27]) X(R, szTimestamp2, char[27]) X(R, szWBItemID, char[17]) \
    X(R, szWFItemID, char[17])
RECORD(WorkbasketItemRecord, WORKBASKET_ITEM)
RECORD(WorkflowItemRecord, WORKFLOW_ITEM)
RECORD(SuspendedItemRecord, SUSPENDED_ITEM)

// ---------------------------------------------------------------------------------------------
// The client library's records that the migration fills.

#define COMP_ATTR(R, X)                                                                                         \
    X(R, lStruct, int32_t) X(R, lAttrID, int32_t) X(R, lCompositeAttrID, int32_t) X(R, sSequenceNum, short)      \
    X(R, sAttrFlags, short) X(R, sDefaultType, short) X(R, lMinimumValue, int32_t) X(R, lMaximumValue, int32_t)  \
    X(R, szDefaultValue, char[257]) X(R, sBaseViewRepItem, short) X(R, lCCSID, int32_t) X(R, lModelCCSID, int32_t) \
    X(R, lMinChanges, int32_t) X(R, lCommitCount, int32_t) X(R, szLanguageCode, char[6]) X(R, szFormat, char[31]) \
    X(R, szUpdateFreq, char[301]) X(R, szIndexDir, char[255]) X(R, szWorkingDir, char[255])                      \
    X(R, szModelName, char[255]) X(R, szModelFile, char[255]) X(R, szUDFName, char[19]) X(R, szUDFSchema, char[129]) \
    X(R, sForeignKeyPart, short) X(R, szConstraintName, char[19]) X(R, sColumnSeq, short)                        \
    X(R, lTargetAttrID, int32_t) X(R, lTargetAttrGroupID, int32_t) X(R, szColumnName, char[19])                  \
    X(R, sRefAttrDeleteRule, short)
RECORD(_ZORDEFINECOMPATTR_STRUCT, COMP_ATTR)

#define COMP_VIEW_ATTR(R, X)                                                                                    \
    X(R, lStruct, int32_t) X(R, lAttributeID, int32_t) X(R, lCompositeAttrID, int32_t) X(R, sAttributeFlags, short) \
    X(R, sOperator, short) X(R, szCompareValue, char[255])
RECORD(_ZORCOMPVIEWATTR_STRUCT, COMP_VIEW_ATTR)

#define ITEM_TYPE_REL(R, X)                                                                                     \
    X(R, lStructID, int32_t) X(R, lSourceItemTypeID, int32_t) X(R, lTargetItemTypeID, int32_t)                   \
    X(R, sDfltRMCode, short) X(R, sDfltCollCode, short) X(R, lDfltACL, int32_t) X(R, sDfltPrefchCollCode, short) \
    X(R, sVersionControl, short)
RECORD(_ZORITEMTYPEREL_STRUCT, ITEM_TYPE_REL)

#define AUTOFOLDERING(R, X)                                                                                     \
    X(R, lStruct, int32_t) X(R, lSourceItemTypeID, int32_t) X(R, lSourceCompTypeID, int32_t)                     \
    X(R, lTargetItemTypeID, int32_t) X(R, lTargetCompTypeID, int32_t) X(R, lLinkType, int32_t)                   \
    X(R, lAttributeID, int32_t) X(R, lCompositeAttrID, int32_t) X(R, sSequenceNum, short)
RECORD(_ZORDEFINEAUTOFOLDERING_STRUCT, AUTOFOLDERING)

#define INDEX_ATTR(R, X)                                                                                        \
    X(R, lAttrID, int32_t) X(R, lCompAttrID, int32_t) X(R, lAttrLength, int32_t) X(R, sIndexOrder, short)
RECORD(ZORINDEXATTR_STRUCT, INDEX_ATTR)

// ---------------------------------------------------------------------------------------------
// The helpers.

TEST(Records, PrivilegeBitsCountFromTheLeastSignificantBitOfByteZero) {
    // Bit n lies in byte n / 8 under the mask 1 << (n % 8). For 399 that is byte 49 and mask 0x80,
    // the last bit of the 50 bytes. The rest of the array starts at zero, so the bits not set
    // below must be refused.
    unsigned char bitmap[kPrivBitmapBytes] = {};
    bitmap[0] = 0x81;   // bits 0 and 7
    bitmap[1] = 0x01;   // bit 8
    bitmap[49] = 0x80;  // bit 399
    struct Case {
        int32_t bit;
        bool granted;
    };
    // The value 0x81 reads the same from either end, so bits 0 and 7 alone could not tell the bit
    // order. Bits 8, 392 and 399 do: counted from the top of each byte, bit 8 would be clear, 392
    // set and 399 clear. Bits 1, 6, 9 and 398 are direct neighbours of set bits and catch an index
    // that is off by one.
    const Case cases[] = {{0, true}, {1, false}, {6, false}, {7, true}, {8, true}, {9, false},
                          {392, false}, {398, false}, {399, true}};
    for (const Case& c : cases) EXPECT_EQ(zormig::privilegeGranted(bitmap, c.bit), c.granted) << c.bit;

    // Past the bitmap nothing is granted, whatever lies behind it in memory.
    struct {
        // Both members are arrays of unsigned char, so no padding separates them, and a lookup
        // running past the bitmap would land in after: bit 400 would be the lowest bit of after[0]
        // and bit 407 its highest.
        unsigned char bitmap[kPrivBitmapBytes];
        unsigned char after[8];
    } all;
    // With every bit set, a read outside the bitmap would come back as granted, so the refusals
    // below can come only from a range check.
    std::memset(&all, 0xFF, sizeof all);
    // Bits inside the range must still be granted here; without this check, a lookup that refuses
    // everything would pass the next line.
    for (int32_t bit : {0, 7, 8, 399}) EXPECT_TRUE(zormig::privilegeGranted(all.bitmap, bit)) << bit;
    // The value 400 is the first bit outside. In C++ -1 / 8 is 0, so a check of the byte index
    // alone would let -1 through; the bit number itself has to be tested for being negative. The
    // two extremes of int32_t must not overflow their way back into the range.
    for (int32_t bit : {400, 401, 407, -1, INT32_MIN, INT32_MAX}) EXPECT_FALSE(zormig::privilegeGranted(all.bitmap, bit)) << bit;
}

// The rule for callers: the result is true when the whole text was stored, and false when it was
// cut. Either way the field holds a terminated string, so a caller may ignore the result and still
// read the field, but has to look at it to notice lost text. A null text counts as an empty one
// and is not a cut.
TEST(Records, CopyFieldCutsAtTheFieldAndACharacterAndAlwaysTerminates) {
    struct Case {
        const char* text;
        const char* stored;  // in a char[5] field
        bool whole;
    };
    // A char[5] field has room for four bytes and the terminator. Two bytes of ASCII plus the two
    // of e-acute make exactly four. With ABC before it the text has five, and a cut after four
    // would keep the lone byte C3, so the cut moves back to three. The euro literal is written in
    // two pieces because a hex escape takes as many hex digits as follow it: without the break, B
    // would become part of the last escape.
    const Case cases[] = {
        {"", "", true},
        {"ENU", "ENU", true},
        {"ABCD", "ABCD", true},
        {"ABCDE", "ABCD", false},
        {"ABCDEFGHIJ", "ABCD", false},
        {"AB\xC3\xA9", "AB\xC3\xA9", true},       // e-acute fits whole
        {"ABC\xC3\xA9", "ABC", false},            // its first byte alone is never kept
        {"A\xE2\x82\xAC" "B", "A\xE2\x82\xAC", false},  // the euro sign fits, B does not
        {nullptr, "", true},
    };
    for (const Case& c : cases) {
        // Two char arrays lie side by side without padding, so the sixth byte written to the field
        // would hit the first sentinel character.
        struct {
            char field[5];
            char sentinel[3];
        } r;
        // The fill leaves no zero byte in the field, so the comparison with c.stored succeeds only
        // if copyField itself wrote the terminator.
        std::memset(&r, '#', sizeof r);
        // The call names no length, so the size has to come from the array type of the field; a
        // plain char pointer would not carry it.
        EXPECT_EQ(zormig::copyField(r.field, c.text), c.whole) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(r.field, c.stored);
        // The sentinel has no terminator and has to be read by its length.
        EXPECT_EQ(std::string(r.sentinel, 3), "###");
    }
    // The smallest field has room for the terminator alone: nothing of the text fits, the result
    // is false, and the field must still end up as an empty string. Starting from x shows that the
    // zero was really written.
    char none[1] = {'x'};
    EXPECT_FALSE(zormig::copyField(none, "A"));
    EXPECT_EQ(none[0], '\0');
}

// Two limits apply in turn: the count may not exceed the 128 entries of aColumns, and a column
// position may not reach the count. The count therefore has to be set before the first column.
TEST(Records, IndexColumnsAreFilledWithinTheirCount) {
    // The record is plain data, so zeroed memory is a valid record with no columns. The checks on
    // sNumColumns and on untouched columns further down rely on those zeros.
    DBIndexRecord* index = static_cast<DBIndexRecord*>(std::calloc(1, sizeof(DBIndexRecord)));
    ASSERT_NE(index, nullptr);

    // Position 0 lies within the array but not below the count, which is still 0.
    EXPECT_FALSE(zormig::setIndexColumn(*index, 0, 1000, true));  // no columns yet
    // A refused count must leave the old one in place, hence the check for 0 after the loop. The
    // value 129 is the first that no longer fits.
    for (int32_t bad : {-1, 129, 1000}) EXPECT_FALSE(zormig::setIndexColumnCount(*index, bad)) << bad;
    EXPECT_EQ(index->sNumColumns, 0);

    // The full capacity is allowed, which makes 127 the last valid position.
    ASSERT_TRUE(zormig::setIndexColumnCount(*index, 128));
    // Stale values put in on purpose: filling a column has to reset the fields it is not given, as
    // the checks for 0 below require. Otherwise a reused column would carry over the length of an
    // earlier one.
    index->aColumns[5].lCompAttrID = 77;  // whatever was there before
    index->aColumns[5].lAttrLength = 88;
    // The last argument ends up in sIndexOrder reversed: true is stored as 0 and false as 1.
    EXPECT_TRUE(zormig::setIndexColumn(*index, 0, 1000, true));
    EXPECT_TRUE(zormig::setIndexColumn(*index, 5, 1005, false));
    EXPECT_TRUE(zormig::setIndexColumn(*index, 127, 1127, false));
    for (int32_t bad : {-1, 128, 129}) EXPECT_FALSE(zormig::setIndexColumn(*index, bad, 9, true)) << bad;
    EXPECT_EQ(index->aColumns[0].lAttrID, 1000);
    EXPECT_EQ(index->aColumns[0].sIndexOrder, 0);
    EXPECT_EQ(index->aColumns[5].lAttrID, 1005);
    EXPECT_EQ(index->aColumns[5].sIndexOrder, 1);
    EXPECT_EQ(index->aColumns[5].lCompAttrID, 0);
    EXPECT_EQ(index->aColumns[5].lAttrLength, 0);
    EXPECT_EQ(index->aColumns[127].lAttrID, 1127);

    // The count may also be lowered. Position 1 is the last valid one from here on, although the
    // array still has 128 entries.
    ASSERT_TRUE(zormig::setIndexColumnCount(*index, 2));
    EXPECT_TRUE(zormig::setIndexColumn(*index, 1, 1001, true));
    EXPECT_FALSE(zormig::setIndexColumn(*index, 2, 1002, true));  // beyond the count
    // Columns 0, 5, 127 and 1 were the ones filled so far, so column 2 still has its zero from
    // calloc unless the refused call wrote to it.
    EXPECT_EQ(index->aColumns[2].lAttrID, 0);
    // Memory from calloc has to go back through free; delete would be undefined behaviour here.
    std::free(index);
}

}  // namespace
