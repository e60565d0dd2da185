// The records of the migration: the old system's definitions between their fetch from the old
// library server and their creation in the new system (one array of a kind's records, fetched,
// defined, recorded), the wizard's lists, and the rows of the user-data export.
//
// Every record is plain data laid out as listed (natural alignment): numbers are int32_t or
// int16_t, flags one byte (1 when set), texts fixed arrays of at most size - 1 characters and a
// terminator. All-zero bytes are a valid empty record, so arrays come from calloc
// (runtime/alloc.h, allocRecords<T>) and nothing needs constructing or destroying; pointers in a
// record (keywords, attributes, work baskets) are arrays of their own, released by the step that
// allocated them.
//
// Filling them: texts through copyField (never strcpy), the privilege bitmap through
// privilegeGranted, the index columns through setIndexColumnCount and setIndexColumn: each checks
// its bound. A statement function fetches straight into the fields (their sizes are the Out
// capacities, package.h).
//
// Adding a record or a field: declare it here in the order of its description, add its widths and
// order to tests/migrate/test_records.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zorclient.h"  // _ZORDEFINECOMPATTR_STRUCT, ZORINDEXATTR_STRUCT

// ---------------------------------------------------------------------------------------------
// System definitions, kind by kind.

struct LanguageRecord {
    char szCode[4];
    char szName[33];
    unsigned char bDefined;
};

struct ContentClassRecord {
    unsigned char bDefined;
    int32_t lClass;
    int32_t lMimeTypeID;
    char szName[9];
    char szDesc[41];      // "  " when the old description is NULL
    char szMimeType[513];  // "application/octet-stream" when the old MIME type is NULL
};

inline constexpr size_t kPrivBitmapBytes = 50;
inline constexpr int32_t kPrivBitmapBits = 8 * kPrivBitmapBytes;

struct PrivilegeSetRecord {
    int32_t lOldCode;
    int32_t lNewCode;
    unsigned char bDefined;
    char szName[26];
    char szDesc[255];
    unsigned char abPrivBitmap[kPrivBitmapBytes];  // privilegeGranted()
};

struct CollectionRecord {
    int32_t lOSCode;
    int32_t lCollCode;
    int16_t sRMCode;
    int16_t sNewCollCode;
    char szName[45];
    unsigned char bDefined;
};

struct ReplicaRuleRecord {
    int32_t lSourceOSCode;  // old codes
    int32_t lSourceCollCode;
    int32_t lTargetOSCode;
    int32_t lTargetCollCode;
    int16_t sSourceRMCode;  // new codes
    int16_t sSourceCollCode;
    int16_t sTargetRMCode;
    int16_t sTargetCollCode;
    int16_t sPriority;
    unsigned char bDefined;
};

struct ACLRecord {
    int32_t lOldCode;
    int32_t lNewCode;
    unsigned char bDefined;
    char szName[33];
    char szDesc[255];
};

struct ACLUserRecord {
    int32_t lOldACLCode;
    int32_t lNewACLCode;
    int32_t lOldUserID;
    int16_t sUserKind;  // 0 a user, other values a group
    int32_t lPrivSetCode;
    unsigned char bDefined;
    char szUserName[129];
};

struct UserRecord {
    int32_t lOldUserID;
    int32_t lKind;  // 0 a user, other values a group
    int32_t lPrivSetCode;
    int32_t lDfltItemACLCode;
    int16_t sRMCode;
    int16_t sCollCode;
    unsigned char bDefined;
    char szName[129];
    char szPassword[33];
    char szPwdExpiration[11];
};

struct GroupMemberRecord {
    unsigned char bDefined;
    char szUserName[129];
    char szGroupName[129];
};

struct WorkbasketRecord {
    int32_t lWorkNodeValue;
    int32_t lACLCode;
    int32_t lThirdValue;
    int32_t lWorkListValue;
    unsigned char bDefined;
    char szName[33];
    char szItemID[17];
    char szTimestamp1[27];
    char szTimestamp2[27];
};

struct WorkflowRecord {
    int32_t lACLCode;
    int16_t sNumWorkbaskets;
    WorkbasketRecord* pWorkbaskets;  // only szItemID filled; none when sNumWorkbaskets is 0
    unsigned char bDefined;
    char szName[33];
    char szItemID[17];
    char szTimestamp1[27];
    char szTimestamp2[27];
};

struct KeywordRecord {
    char szLanguage[4];
    char szText[33];
};

struct AttributeRecord {
    int32_t lOldAttrID;
    int32_t lNewAttrID;
    int16_t sSQLType;
    int32_t lScale;
    int32_t lLength;
    int32_t lFlags;
    unsigned char bDefined;
    char szLanguage[4];  // first record only: the migration language
    char szOldName[33];
    char szNewName[16];
    int32_t lNumKeywords;
    KeywordRecord* pKeywords;
};

struct IndexClassRecord {
    int32_t lOldClassID;
    int32_t lNewItemTypeID;
    int32_t lACLCode;
    int16_t sDfltRMCode;
    int16_t sDfltCollCode;
    int16_t sCollCode1;  // part type 300
    int16_t sRMCode1;
    int16_t sCollCode2;  // part type 303
    int16_t sRMCode2;
    int16_t sCollCode3;  // read, not used
    int16_t sRMCode3;
    int32_t lVersion;
    unsigned char bDefined;
    int32_t lNumKeywords;
    KeywordRecord* pKeywords;
    char szOldName[33];
    char szNewName[16];
};

struct RootCompRecord {
    int32_t lOldClassID;
    int32_t lItemTypeID;
    int32_t lRootCompTypeID;
    int32_t lPartsCompTypeID;
    unsigned char bDefined;
    int16_t sNumAttrs;
    _ZORDEFINECOMPATTR_STRUCT* pAttrs;
    char szOldName[33];
    char szNewName[16];
};

struct ChildCompRecord {
    int32_t lOldClassID;
    int32_t lItemTypeID;
    int32_t lParentCompTypeID;
    int32_t lChildCompTypeID;
    int32_t lOldAttrID;
    int16_t sAttrFlags;
    int32_t lAttrID;
    unsigned char bDefined;
    char szTableName[33];
};

inline constexpr int32_t kMaxIndexColumns = 128;

struct DBIndexRecord {
    char szTableName[129];
    char szIndexName[19];
    char szUniqueRule[2];  // "D": duplicates allowed; another letter: unique
    int16_t sNumColumns;   // setIndexColumnCount()
    int32_t lCompTypeID;
    ZORINDEXATTR_STRUCT aColumns[kMaxIndexColumns];  // setIndexColumn()
};

struct ViewAttrRecord {
    int32_t lAttrID;
    int16_t sAttrFlags;
    int32_t lCompTypeID;  // 0 for an attribute of the root component type
};

struct ViewRecord {
    int32_t lOldViewID;
    int32_t lItemTypeID;
    int32_t lRootCompTypeID;
    int32_t lNewViewID;
    int32_t lRootCompViewID;
    int32_t lItemTypeViewID;
    int32_t lACLCode;
    unsigned char bDefined;
    int16_t sNumAttrs;
    ViewAttrRecord* pAttrs;
    char szOldName[33];
    char szNewName[16];
};

// A row of the work table of unfinished units (c7/pending.h): one sub-step of an old definition's
// unit that the new system has already.
struct PendingDefRecord {
    char szOldKey[129];
    int32_t lSubStep;
    int32_t lNewID;
    char szNewName[129];
};

struct ObjectServerRecord {
    int32_t lCode;
    char szName[27];  // blank-padded, as the old column holds it
    char szText[129];
    FILE* pPartsFile;     // open while the user-data export writes it
    FILE* pReplicasFile;
};

// ---------------------------------------------------------------------------------------------
// Rows of the user-data export. The version and replica records repeat the part record's fields
// up to the affiliation (the replica record without the object name).

#define ZORMIG_PART_ROW_TEXTS \
    char szItemID[17];        \
    char szCreated[27];       \
    char szChanged[27];       \
    char szCreated2[27];      \
    char szChanged2[27];      \
    char szRepType[9];        \
    char szMimeType[255];
#define ZORMIG_PART_ROW_NUMBERS \
    int32_t lNewRepNum;         \
    int32_t lPartNum;           \
    int32_t lVersionNum;        \
    int32_t lPartLength;        \
    int32_t lOSCode;            \
    int32_t lNewRMCode;         \
    int32_t lValue2;            \
    int32_t lObjectVersion;     \
    int32_t lNewMimeTypeID;     \
    int32_t lPartFlags;         \
    int32_t lAffiliation;

struct PartRowRecord {
    ZORMIG_PART_ROW_TEXTS
    char szObjectName[45];
    ZORMIG_PART_ROW_NUMBERS
    int32_t lNewItemTypeID;
    int32_t lNewRootCompID;
    int32_t lPartItemType;
    int32_t lPartCompType;
    int32_t lPartsCounter;
};

struct VersionRowRecord {
    ZORMIG_PART_ROW_TEXTS
    char szObjectName[45];
    ZORMIG_PART_ROW_NUMBERS
};

// lVersionNum is the old version number plus 1.
struct ReplicaRowRecord {
    ZORMIG_PART_ROW_TEXTS
    ZORMIG_PART_ROW_NUMBERS
};

#undef ZORMIG_PART_ROW_TEXTS
#undef ZORMIG_PART_ROW_NUMBERS

// The attribute row of a part (FetchAttrValueRow).
struct ItemRowRecord {
    char szItemID[17];
    char szRepType[9];
    int32_t lValue1;
    char szTimestamp[27];
    int32_t alValues[8];
    char aszTexts[4][17];
    char szText[121];
};

// Work positions. lPosition is the value the load file carries. The workflow item record is the
// work-basket item record and the workflow's item id.
#define ZORMIG_WORKBASKET_ITEM_FIELDS \
    int32_t lNewItemTypeID;           \
    int32_t lNewRootCompID;           \
    int32_t lPosition;                \
    char szItemID[17];                \
    char szTimestamp[27];             \
    char szWBItemID[17];

struct WorkbasketItemRecord {
    ZORMIG_WORKBASKET_ITEM_FIELDS
};

struct WorkflowItemRecord {
    ZORMIG_WORKBASKET_ITEM_FIELDS
    char szWFItemID[17];
};

#undef ZORMIG_WORKBASKET_ITEM_FIELDS

struct SuspendedItemRecord {
    int32_t lNewItemTypeID;
    int32_t lNewRootCompID;
    int32_t lPosition;
    int32_t lValue2;
    int32_t lValue3;
    int32_t lValue4;
    char szItemID[17];
    char szTimestamp[27];
    char szTimestamp2[27];
    char szWBItemID[17];
    char szWFItemID[17];
};

// ---------------------------------------------------------------------------------------------
// Bounded helpers.

namespace zormig {

// Copies `text` into a fixed field: at most size - 1 bytes, cut at a character boundary, always
// terminated; a null text gives "". True when the whole text fitted.
bool copyField(char* field, size_t size, const char* text);
template <size_t N>
bool copyField(char (&field)[N], const char* text) {
    return copyField(field, N, text);
}

// Whether old privilege `bit` is granted: bit (bit mod 8) of byte (bit div 8), counted from the
// least significant bit. A bit outside 0..399 is never granted (the bitmap has no such bit).
bool privilegeGranted(const unsigned char (&bitmap)[kPrivBitmapBytes], int32_t bit);

// The index's number of columns: 0..128, anything else refused (false, the record unchanged).
bool setIndexColumnCount(DBIndexRecord& index, int32_t count);

// Column `position` (0 for the first) of the index: the new attribute id, sIndexOrder 0 for an
// ascending column and 1 otherwise, lCompAttrID and lAttrLength 0. A position outside the
// index's column count is refused (false, nothing written).
bool setIndexColumn(DBIndexRecord& index, int32_t position, int32_t attrID, bool ascending);

}  // namespace zormig
