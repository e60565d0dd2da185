// Whole item-type definitions read back: the arguments, the markers and streams, the sets a detail
// mask reads, every record's columns, the sizes of sets, the failure paths, and the dumps of what
// the define calls wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "admin_fixture.h"
#include "items_fixture.h"
#include "runtime/columns.h"
#include "runtime/stream.h"

namespace {

using admintest::Codes;
using admintest::codesOf;
using admintest::entry;
using admintest::Fault;
using admintest::Step;
using admintest::Value;
using itemtest::NoAccessPage;
using ItemType = _ZORGETITEMTYPE_STRUCT;
using CompType = _ZORGETCOMPTYPE_STRUCT;
using CompAttr = _ZORGETCOMPATTR_STRUCT;
using CompView = _ZORGETCOMPVIEW_STRUCT;
using ViewAttr = _ZORGETVIEWATTR_STRUCT;
using ITView = _ZORGETITVIEW_STRUCT;
using TextIndex = _ZORGETTEXTINDEX_STRUCT;
using AutoLink = _ZORGETAUTOLINK_STRUCT;
using ForeignKey = _ZORGETFOREIGNKEYS_STRUCT;
using Relation = _ZORGETITEMTYPEREL_STRUCT;
using Rows = std::vector<zorls::Row>;
using Strings = std::vector<std::string>;
using Counts = std::vector<int>;

constexpr const char* kFn = "ZORGetItemType";
// The server clock is pinned to this text, so timestamps in the golden records and in the dumps
// can be compared exactly instead of being masked out.
constexpr const char* kClock = "2024-06-30-23.59.59.123456";
// 0x7FD is 0x001 for ALL plus 0x7FC for the nine sets; 0x002 is left out. The dump test expects it
// in decimal, as 2045.
constexpr int16_t kEveryBit = 0x7FD;  // ALL and the nine set bits

// The arguments of a call; the counts are the lists' sizes unless given, and any pointer may be
// left out (NULL).
struct Args {
    // Tests fill these members with designated initializers, which C++ accepts in declaration
    // order only. Moving a member therefore breaks the calls that name it together with one of its
    // neighbours.
    std::vector<int32_t> ids = {};
    int16_t mask = 0;
    const char* language = "ENU";
    std::vector<int32_t> privileges = {};
    // An unset count follows the size of its list. Setting it makes count and list disagree on
    // purpose: {.idCount = 2} with no ids sends a count of 2 and a NULL list.
    std::optional<int32_t> idCount = std::nullopt, privilegeCount = std::nullopt;
    // Each flag sends NULL in place of an address. That is a different case from a count of 0,
    // which is valid. An empty list goes as NULL whether or not its flag is set.
    bool noIdCount = false, noIds = false, noMask = false, noPrivilegeCount = false, noPrivileges = false;
};

// What a call handed back; every array is released on its own when it goes.
struct Got {
    // Starts at -1 so that a result which was never assigned cannot pass for the success code 0.
    int32_t ret = -1;
    _ZORRC_STRUCT rc{};
    Got() = default;
    // The item-type array has one owner. Clearing the source's pointer keeps its destructor from
    // freeing the array a second time when a Got is moved out of a function.
    Got(Got&& o) noexcept : ret(o.ret), rc(o.rc) { o.rc.pParam1 = nullptr; }
    // Assignment would have to release the array already held, so it is ruled out. Declaring the
    // move operations also removes the implicit copies, which would share one array between two
    // owners.
    Got& operator=(Got&&) = delete;
    ~Got() {
        // Child arrays hang on element [0] only, so freeing the children of the first element
        // covers the whole result. They must go before the element array, because their pointers
        // are stored in it. free accepts the NULL of a set that was not read.
        ItemType* t = types();
        if (t == nullptr) return;
        for (void* child : {static_cast<void*>(t->pCompTypeDefs), static_cast<void*>(t->pCompViewDefs),
                            static_cast<void*>(t->pCompAttrs), static_cast<void*>(t->pForeignKeys),
                            static_cast<void*>(t->pViewAttrs), static_cast<void*>(t->pITViewInfo),
                            static_cast<void*>(t->pTextIndexConfInfo), static_cast<void*>(t->pAutoLinkInfo),
                            static_cast<void*>(t->pItemTypeRelInfo)})
            std::free(child);
        std::free(t);
    }
    // The call hands its array back through pParam1, which stays NULL when a call is refused,
    // fails or finds no item type.
    ItemType* types() const { return static_cast<ItemType*>(rc.pParam1); }
    // The nine child counts of element [0], in the order of the sets.
    Counts counts() const {
        const ItemType* t = types();
        // No array gives an empty list rather than nine zeros, so a comparison tells "no item type
        // came back" from "an item type without children".
        if (t == nullptr) return {};
        return {t->sNumCompTypes, t->sNumCompAttrs, t->sNumCompViews, t->sNumViewAttrs, t->sNumITViews,
                t->sNumTextIndexConf, t->sNumAutoLink, t->sNumForeignKeys, t->sNumItemTypeRels};
    }
};

// Runs one call with the arguments laid out as the C interface wants them. The record arrays and
// the counts are locals of this function, so their addresses are good for the duration of the call
// only; what outlives it is the return code and the rc block inside Got.
Got getItemType(void* conn, void* session, const Args& a) {
    std::vector<_ZORGETITAPI_STRUCT> ids;
    for (int32_t id : a.ids) ids.push_back({id});
    std::vector<ZORPRIVARRAY_STRUCT> privileges;
    for (int32_t p : a.privileges) privileges.push_back({p});
    // The counts and the mask are copied into locals because the interface takes pointers, and a
    // NULL pointer is itself one of the cases to test.
    int32_t idCount = a.idCount.value_or(static_cast<int32_t>(ids.size()));
    int32_t privilegeCount = a.privilegeCount.value_or(static_cast<int32_t>(privileges.size()));
    int16_t mask = a.mask;
    Got g;
    // An empty vector's data() may or may not be NULL, so emptiness is turned into NULL
    // explicitly. Without that, the "count without a list" cases would depend on the library.
    g.ret = ZORGetItemType(conn, session, a.language, a.noIdCount ? nullptr : &idCount,
                           a.noIds || ids.empty() ? nullptr : ids.data(), a.noMask ? nullptr : &mask,
                           a.noPrivilegeCount ? nullptr : &privilegeCount,
                           a.noPrivileges || privileges.empty() ? nullptr : privileges.data(), &g.rc);
    return g;
}

// The bytes of a record, for exact comparisons (records are built on zeroed memory).
template <class T>
std::string bytes(const T& record) {
    // The comparison covers padding, unused text bytes and embedded pointers as well as the named
    // values. Both sides must therefore start from zeroed memory, and expected pointers have to be
    // copied from the actual record.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}
template <class T>
T zeroed() {
    // memset also clears the padding between members, which member-by-member initialization need
    // not do and which bytes() compares.
    T r;
    std::memset(&r, 0, sizeof r);
    return r;
}
template <size_t N>
void put(char (&field)[N], const char* text) {
    // Copies at most N - 1 characters and writes no terminator, so it relies on the field being
    // zeroed beforehand. A 33-byte field given 40 characters keeps the first 32, and its last byte
    // stays 0.
    std::memcpy(field, text, strnlen(text, N - 1));
}

// ---- the catalog the golden records come from ---------------------------------------------------
// Item type 1001 (a row in "DEU" first, then in "ENU") with component type 2001: two attributes,
// two foreign keys, a view of two attributes, an item-type view, a text index, an auto-link rule and
// a relation. Item type 1002: a process name of NULL and one component type of a 40-character name.

constexpr const char* k40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";

// Builds one ITEMTYPES row. A plain row has zeros for the numbers, a NULL process name and no
// cells for the two trailing columns, so it shows how absent values are read; the other kind
// carries a distinct number per column.
zorls::Row itemTypeRow(int64_t id, const char* language, const char* name, const char* desc, bool plain) {
    zorls::Row r{id, language, name, desc};
    // Because no two numbers are alike, a value read from the wrong column lands visibly in the
    // wrong field. 15 is not used, and 17 arrives separately with the partition id at the end of
    // the row.
    const int64_t values[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 19, 20, 21};
    for (int64_t v : values) r.push_back(plain ? 0 : v);
    // A default-constructed Value is SQL NULL. The expected record for item type 1002 has an empty
    // process name in its place.
    r.push_back(plain ? Value() : Value("Approval"));
    r.push_back(plain ? 0 : 25);
    r.push_back("WRITER");
    // These two columns come last, after the writer, although their fields sit in the middle of
    // the record. A plain row ends two cells earlier, and receipt() expects 0 in both fields.
    if (!plain) r.insert(r.end(), {-2, 17});  // SEGMENTID, PARTITIONID
    return r;
}

// COMPATTRS: the type, the attribute, then 28 settings.
zorls::Row attrRow(std::vector<Value> cells) {
    zorls::Row r(cells.begin(), cells.end());
    return r;
}

// Fills the server's tables with the rows behind the golden records below. The numbers are shared
// by hand: a cell changed here needs the same change in the function that builds the matching
// record, and in the case of COMPATTRS in up to four of them.
void seedCatalog(zorls::Server& server) {
    server.options().clock = kClock;
    // The German row precedes the English one, so a read that took the first row for id 1001 would
    // return "Rechnung" instead of "Invoice". Both rows carry the same numbers, which leaves the
    // texts to tell them apart.
    server.setTable("ITEMTYPES", {itemTypeRow(1001, "DEU", "Rechnung", "Eingang", false),
                                  itemTypeRow(1001, "ENU", "Invoice", "Incoming invoices", false),
                                  itemTypeRow(1002, "ENU", "Receipt", "Receipts", true)});
    // The second name has 40 characters, more than the record's field holds, and comes back cut to
    // 32. The parent id 2000 has no row of its own; it is just a value to read back.
    server.setTable("COMPTYPES", {{2001, "ENU", "Pages", "The pages", 1001, 2000, 31, 32, 33, 34, "ctwriter"},
                                  {2002, "ENU", k40, "Long", 1002, 0, 0, 1, 0, 0, "ctwriter"}});
    // One row here feeds several sets. The first supplies a component attribute, the settings of
    // the text index, the column part of foreign key FK1 and the attribute half of a view
    // attribute. The second has blanks and zeros in the text index cells, and no text index is
    // expected for it.
    server.setTable("COMPATTRS",
                    {attrRow({2001, 3001, 3101, 41, 42, 43, 44, 45, "dflt", 46, 850, 0, 47, 48, "EN_US", "",
                              "D(*)H(*)M(0)", "/idx", "/work", "model", "model.mdl", "UDF1", "UDFS", 1, "FK1", 2,
                              3002, 3102, "", 1}),
                     attrRow({2001, 3003, 3103, 51, 52, 53, 54, 55, "", 56, 0, 0, 0, 0, "", "", "", "", "", "", "",
                              "", "", 1, "FK2", 1, 3004, 3104, "SRCCOL", 0})});
    // The key's rules and target table are here, while its source and target attributes are in
    // COMPATTRS. The constraint name ties the two together: FK1 belongs to attribute 3001 and FK2
    // to attribute 3003.
    server.setTable("FOREIGNKEYS", {{2001, 1, "FK1", 61, 62, 2002, "TARGETTAB", "TSCHEMA"},
                                    {2001, 1, "FK2", 63, 64, 2003, "", ""}});
    // The German row stops after the writer, and the module columns are present in the English row
    // only. The expected record mixes the two: keyword texts from the English row, szCompViewName
    // "Seiten" from the German one.
    server.setTable("COMPVIEWS", {{4001, "DEU", "Seiten", "Alle Seiten", 2001, "vwriter"},
                                  {4001, "ENU", "Page view", "All pages", 2001, "vwriter", 3, "AMOD1", 71, 72, 73,
                                   "AMOD0", 4000}});
    // The second cell is the sequence number and the fifth the flags, whereas the record has the
    // flags first. Distinct values 81 and 82 make a mix-up of the two show.
    server.setTable("VIEWATTRS", {{4001, 81, 3001, 3101, 82, 83, "PAGE>1"}, {4001, 84, 3003, 3103, 85, 86, ""}});
    server.setTable("ITVIEWS", {{5001, "ENU", "Invoice view", "", 1001, 91, std::string("itv") + k40}});
    // Links item-type view 5001 to component view 4001, which is where lCompViewId of the expected
    // item-type view comes from.
    server.setTable("ITVIEWCOMPS", {{5001, 1, 4001}});
    server.setTable("BUILDS", {{"ZORDEFINERUKINDEX", 2001, 1}});
    // Gives attribute 3001 its name. The expected text index has it in upper case, as column
    // PAGENO, just as the writer "ctwriter" appears there as schema CTWRITER.
    server.setTable("ATTRIBUTES", {{3001, "ENU", "PageNo", "", 496, 4, 0, 0}});
    server.setTable("AUTOFOLDER", {{1001, 2001, 1002, 2002, 101, 3001, 3101, 102}});
    server.setTable("ITEMTYPERELS", {{1001, 1002, 111, 112, 113, 114, 115}});
}

// The records of that catalog, each field from its own column.
ItemType invoice() {
    // Item type 1001 as read in "ENU". The child counts and pointers are left at zero, because
    // they depend on the mask and on addresses known only after the call; the test that compares
    // whole records adds them.
    auto r = zeroed<ItemType>();
    r.lStruct = ZOR_STRUCTID_GET_ITEM_TYPE;
    put(r.szKeywordName, "Invoice");
    put(r.szKeywordDesc, "Incoming invoices");
    r.lItemTypeId = 1001;
    r.sItemTypeClass = 4;
    r.sItemLevelAclFlag = 5;
    r.lItemTypeAclCode = 6;
    r.sDfltRmCode = 7;
    r.sDfltCollCode = 8;
    r.sDfltPrefchCollCode = 9;
    r.sDfltRetentionUnit = 10;
    r.lDfltItemRetention = 11;
    r.lDfltQUBObjectId = 12;
    r.sAutoLinkEnable = 13;
    r.sAutoLinkSMS = 14;
    // A negative id, so that a column read as unsigned or cut short would show.
    r.sSegmentId = -2;
    r.lSegmentThreshhold = 16;
    r.sPartitionId = 17;
    r.lPartitionThreshhold = 18;
    r.sVersionControl = 19;
    r.sVersionMax = 20;
    r.sItemEventFlag = 21;
    put(r.szUserID, "WRITER");
    put(r.szChangedTS, kClock);
    put(r.szProcessName, "Approval");
    r.lDfltPriority = 25;
    return r;
}

// Item type 1002, from the plain row. Whatever is not set here must come back as zero bytes, which
// covers the zeros, the NULL process name and the two columns the row does not have.
ItemType receipt() {
    auto r = zeroed<ItemType>();
    r.lStruct = ZOR_STRUCTID_GET_ITEM_TYPE;
    put(r.szKeywordName, "Receipt");
    put(r.szKeywordDesc, "Receipts");
    r.lItemTypeId = 1002;
    put(r.szUserID, "WRITER");
    put(r.szChangedTS, kClock);
    return r;
}

// The rows of both item types in one list, in the order they are expected on element [0]. The
// owner of a row is told by its lItemTypeId, not by its place.
std::vector<CompType> compTypes() {
    auto a = zeroed<CompType>();
    a.lStruct = ZOR_STRUCTID_GET_COMP_TYPE;
    put(a.szKeywordName, "Pages");
    put(a.szKeywordDesc, "The pages");
    a.lCompTypeId = 2001;
    a.lItemTypeId = 1001;
    a.lParentCompTypeId = 2000;
    a.sCardinalityMin = 31;
    a.sCardinalityMax = 32;
    a.sDeleteRule = 33;
    a.sCompTypeClass = 34;
    put(a.szUserID, "ctwriter");
    put(a.szChangedTS, kClock);
    auto b = zeroed<CompType>();
    b.lStruct = ZOR_STRUCTID_GET_COMP_TYPE;
    put(b.szKeywordName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");  // 32 of the 40 characters
    put(b.szKeywordDesc, "Long");
    b.lCompTypeId = 2002;
    b.lItemTypeId = 1002;
    b.sCardinalityMax = 1;
    put(b.szUserID, "ctwriter");
    put(b.szChangedTS, kClock);
    return {a, b};
}

// Only the cells up to the base view flags go into this record. The text index and foreign key
// cells of the same COMPATTRS rows are expected in textIndex() and foreignKeys().
std::vector<CompAttr> compAttrs() {
    auto a = zeroed<CompAttr>();
    a.lStruct = ZOR_STRUCTID_GET_COMP_ATTR;
    a.lItemTypeId = 1001;
    a.lCompTypeId = 2001;
    a.lAttributeId = 3001;
    a.lCompositeAttrId = 3101;
    a.sSequenceNum = 41;
    a.sAttrFlags = 42;
    a.sDefaultType = 43;
    a.lMinimumValue = 44;
    a.lMaximumValue = 45;
    put(a.szDefaultValue, "dflt");
    a.sBaseViewAttrFlags = 46;
    auto b = zeroed<CompAttr>();
    b.lStruct = ZOR_STRUCTID_GET_COMP_ATTR;
    b.lItemTypeId = 1001;
    b.lCompTypeId = 2001;
    b.lAttributeId = 3003;
    b.lCompositeAttrId = 3103;
    b.sSequenceNum = 51;
    b.sAttrFlags = 52;
    b.sDefaultType = 53;
    b.lMinimumValue = 54;
    b.lMaximumValue = 55;
    b.sBaseViewAttrFlags = 56;  // the default value NULL: ""
    return {a, b};
}

CompView compView() {
    auto v = zeroed<CompView>();
    v.lStruct = ZOR_STRUCTID_GET_COMP_VIEW;
    put(v.szKeywordName, "Page view");
    put(v.szKeywordDesc, "All pages");
    v.lCompViewId = 4001;
    v.lCompTypeId = 2001;
    v.sSegmentId = 3;
    v.lItemTypeId = 1001;
    // Taken from the first row of the view, the German one, although the keyword name above is in
    // the language asked for.
    put(v.szCompViewName, "Seiten");
    put(v.szAccessModuleName, "AMOD1");
    v.sAccessModuleStatus = 71;
    v.lAccessModuleResult = 72;
    v.sAccessModuleVers = 73;
    put(v.szPrevAccessModule, "AMOD0");
    put(v.szUserID, "vwriter");
    put(v.szChangedTS, kClock);
    v.lParentCompViewId = 4000;
    return v;
}

std::vector<ViewAttr> viewAttrs() {
    auto a = zeroed<ViewAttr>();
    a.lStruct = ZOR_STRUCTID_GET_VIEW_ATTR;
    a.lItemTypeId = 1001;
    a.lCompViewId = 4001;
    a.lAttributeId = 3001;
    a.lCompositeAttrId = 3101;
    a.sAttrFlags = 82;    // column 6
    a.sSequenceNum = 81;  // column 5
    a.sOperator = 83;
    put(a.szCompareValue, "PAGE>1");
    // From here on the values come from the COMPATTRS row of attribute 3001, not from VIEWATTRS:
    // flags 42, limits 44 and 45, default type 43 and the default text. The second record takes
    // its 52 to 55 from attribute 3003 in the same way.
    a.sCompAttrFlags = 42;
    a.lCompMinValue = 44;
    a.lCompMaxValue = 45;
    a.sCompDefaultType = 43;
    put(a.szCompDefaultValue, "dflt");
    auto b = zeroed<ViewAttr>();
    b.lStruct = ZOR_STRUCTID_GET_VIEW_ATTR;
    b.lItemTypeId = 1001;
    b.lCompViewId = 4001;
    b.lAttributeId = 3003;
    b.lCompositeAttrId = 3103;
    b.sAttrFlags = 85;
    b.sSequenceNum = 84;
    b.sOperator = 86;  // the compare value NULL: ""
    b.sCompAttrFlags = 52;
    b.lCompMinValue = 54;
    b.lCompMaxValue = 55;
    b.sCompDefaultType = 53;  // the default value NULL: ""
    return {a, b};
}

ITView itView() {
    auto v = zeroed<ITView>();
    v.lStruct = ZOR_STRUCTID_GET_IT_VIEW;
    v.lItemTypeId = 1001;
    v.lItemTypeViewId = 5001;
    v.lCompViewId = 4001;
    v.lACLCode = 91;
    put(v.szUserId, "itvABCDEFGHIJKLMNOPQRSTUVWXYZ012");  // 32 of the 43 characters
    put(v.szCreated, kClock);
    return v;
}

TextIndex textIndex() {
    auto t = zeroed<TextIndex>();
    t.lStruct = ZOR_STRUCTID_GET_TEXT_INDEX;
    t.lItemTypeId = 1001;
    t.lCompTypeId = 2001;
    t.lCCSID = 850;
    t.lModelCCSID = -1;  // 0 on the server: NULL
    t.lMinChanges = 47;
    t.lCommitCount = 48;
    put(t.szRukLanguage, "EN_US");
    put(t.szColumnName, "PAGENO");  // szFormat NULL: ""
    // The name joins the component type id and the attribute id: 2001 and 3001 give TI2001_3001.
    // The read-back test at the end expects TI1001_1000 by the same pattern.
    put(t.szIndexName, "TI2001_3001");
    put(t.szSchemaName, "CTWRITER");
    put(t.szUpdateFreq, "D(*)H(*)M(0)");
    put(t.szIndexDir, "/idx");
    put(t.szWorkingDir, "/work");
    put(t.szModelName, "model");
    put(t.szModelFile, "model.mdl");
    put(t.szUDFName, "UDF1");
    put(t.szUDFSchema, "UDFS");
    return t;
}

// The source and target ids all differ, so a source read as a target, or an item type read as a
// component type, changes the bytes.
AutoLink autoLink() {
    auto a = zeroed<AutoLink>();
    a.lStruct = ZOR_STRUCTID_GET_AUTOLINK;
    a.lSourceItemTypeId = 1001;
    a.lSourceCompTypeId = 2001;
    a.lTargetItemTypeId = 1002;
    a.lTargetCompTypeId = 2002;
    a.lLinkType = 101;
    a.lAttributeId = 3001;
    a.lCompositeAttrId = 3101;
    a.sSequenceNum = 102;
    return a;
}

std::vector<ForeignKey> foreignKeys() {
    // The first with a NULL column name, the second with a NULL schema and target table.
    auto a = zeroed<ForeignKey>();
    // Each record joins two tables. The rules 61 and 62, the target type and the table names come
    // from FOREIGNKEYS; the source attribute, the column sequence 2 and the target attribute 3002
    // come from the COMPATTRS row with the same constraint name.
    a.lStruct = ZOR_STRUCTID_GET_FOREIGN_KEYS;
    a.lSrcCompTypeId = 2001;
    a.lSrcAttrId = 3001;
    a.lSrcAttrGroupId = 3101;
    put(a.szConstraintName, "FK1");
    a.sDeleteRule = 61;
    a.sUpdateRule = 62;
    a.lTargetCompTypeId = 2002;
    put(a.szTargetTableName, "TARGETTAB");
    put(a.szTableSchemaName, "TSCHEMA");
    a.sColumnSeq = 2;
    a.lTargetAttrId = 3002;
    a.lTargetAttrGroupId = 3102;
    auto b = zeroed<ForeignKey>();
    b.lStruct = ZOR_STRUCTID_GET_FOREIGN_KEYS;
    b.lSrcCompTypeId = 2001;
    b.lSrcAttrId = 3003;
    b.lSrcAttrGroupId = 3103;
    put(b.szConstraintName, "FK2");
    b.sDeleteRule = 63;
    b.sUpdateRule = 64;
    b.lTargetCompTypeId = 2003;
    b.sColumnSeq = 1;
    b.lTargetAttrId = 3004;
    b.lTargetAttrGroupId = 3104;
    put(b.szColumnName, "SRCCOL");
    return {a, b};
}

Relation relation() {
    auto r = zeroed<Relation>();
    r.lStruct = ZOR_STRUCTID_GET_ITEM_TYPE_REL;
    r.lSrcItemTypeId = 1001;
    r.lTgtItemTypeId = 1002;
    r.sDfltRMCode = 111;
    r.sDfltCollCode = 112;
    r.lDfltACLCode = 113;
    r.sDfltPrefchCollCode = 114;
    r.sVersionControl = 115;
    return r;
}

template <class T>
Strings allBytes(const T* rows, int count) {
    // One string per record, so a failed comparison points to the record that differs. With a
    // count of 0 the pointer is not touched, so a set that was not read may pass NULL.
    Strings out;
    for (int i = 0; i < count; ++i) out.push_back(bytes(rows[i]));
    return out;
}
template <class T>
Strings allBytes(const std::vector<T>& rows) {
    return allBytes(rows.data(), static_cast<int>(rows.size()));
}

// Adds to the common fixture what these tests share: the error names, a short form of the call on
// the fixture's connection and session, and questions to the server's log and the trace.
class GetItemTypeTest : public admintest::AdminTest {
protected:
    void resetServer() override {
        AdminTest::resetServer();
        // Written after the base class has reset, on each reset. The expected error entries end in
        // these names, for example lRC=7000 with <ZOR_RC_NO_MEMORY>, so a code used in a new
        // test's trace needs its line here.
        zortest::writeFile(cwd.file("ZORPERR.H"),
                           "#define ZOR_RC_NO_MEMORY 7000\n#define ZOR_RC_SQL_ERROR 7015\n"
                           "#define ZOR_RC_INVALID_PARAMETER 7123\n");
    }
    Got get(const Args& a) { return getItemType(conn, &session, a); }
    // Counts what the server has logged so far. Tests that loop over cases reset the server or
    // clear the log between them; otherwise the events of earlier cases would be counted too.
    size_t events(zorls::Event::Kind kind) const { return server.log().of(kind).size(); }
    // SQLCloseCursor calls (not the closes a statement's release makes).
    size_t cursorCloses() const {
        size_t n = 0;
        for (const zorls::Event& e : server.log().of(zorls::Event::Kind::CloseCursor)) n += e.value == 1 ? 1 : 0;
        return n;
    }
    bool traced(const std::string& text) const { return trace().find(text) != std::string::npos; }
};

// ---- arguments ----------------------------------------------------------------------------------

TEST_F(GetItemTypeTest, ArgumentsAreCheckedInOrderAndRefusedAsTheyEnd) {
    // The cases show two kinds of refusal. An unusable pointer, to the language or to a list, ends
    // the call at once and leaves just its own entry. A bad count or a missing mask is noted and
    // checking goes on, so several entries can add up before the exit entry closes the trace.
    NoAccessPage page;
    const std::string language = entry(kFn, "Invalid pointer/length to Language Code");
    const std::string idList = entry(kFn, "Invalid pointer/length to Item Type ID list");
    const std::string idCount = entry(kFn, "Invalid number of item type IDs");
    const std::string mask = entry(kFn, "Invalid item type detail flag");
    const std::string privilegeCount = entry(kFn, "Invalid number of privilege codes");
    const std::string privilegeList = entry(kFn, "Invalid pointer/length to Privilege Code list");
    const std::string exit = zortest::exitEntry(kFn, 7123, 0, 0, 0, "ZOR_RC_INVALID_PARAMETER");
    struct Case {
        const char* name;
        Args args;
        std::string trace;
    };
    const Case cases[] = {
        {"a language of 4 characters", {.ids = {1001}, .language = "ENUS"}, language},
        {"no language", {.ids = {1001}, .language = nullptr}, language},
        {"an unreadable language", {.ids = {1001}, .language = page.as<char>()}, language},
        {"no count and no mask", {.ids = {1001}, .noIdCount = true, .noMask = true}, idCount + mask + exit},
        {"a negative count", {.ids = {1001}, .idCount = -1}, idCount + exit},
        {"a count of 2 without a list", {.idCount = 2}, idList},
        {"no privilege count", {.ids = {1001}, .noPrivilegeCount = true}, privilegeCount + exit},
        {"a negative privilege count", {.ids = {1001}, .privilegeCount = -3}, privilegeCount + exit},
        {"a privilege count of 2 without a list", {.ids = {1001}, .privilegeCount = 2}, privilegeList},
        {"no mask, then no privilege list", {.ids = {1001}, .privilegeCount = 1, .noMask = true},
         mask + privilegeList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetServer();
        clearLog();
        // A stream started now would fail: nothing is built for a refused call.
        zor::streamAllocationSeam(0, 0);
        Got g = get(c.args);
        // Lifted before the checks, so that the next case and later tests can allocate their
        // streams again.
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(g.ret, 7123);
        EXPECT_EQ(codesOf(g.rc), (Codes{7123, 0, 0, 0}));
        EXPECT_EQ(trace(), c.trace);
        // No bind and no call in the log shows that the refusal happened before the server was
        // involved at all.
        EXPECT_TRUE(server.log().of(zorls::Event::Kind::Bind).empty()) << "nothing bound";
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(g.rc.pParam1, nullptr);
    }
}

TEST_F(GetItemTypeTest, AListIsCheckedForItsWholeCount) {
    NoAccessPage page;
    // One readable record where the count says two.
    int32_t two = 2;
    int16_t mask = 0;
    int32_t none = 0;
    _ZORRC_STRUCT rc{};
    // The record is placed right before the inaccessible page, so element [0] can be read and
    // element [1] cannot. A check of the pointer alone, or of one record, would accept the list.
    const auto* ids = page.lastReadable<_ZORGETITAPI_STRUCT>();
    // A privilege count of 0 with a NULL list is valid, which leaves the id list as the one reason
    // for refusal.
    EXPECT_EQ(ZORGetItemType(conn, &session, "ENU", &two, ids, &mask, &none, nullptr, &rc), 7123);
    const auto* codes = page.lastReadable<ZORPRIVARRAY_STRUCT>();
    _ZORGETITAPI_STRUCT one[] = {{1001}};
    int32_t count = 1;
    // The id list is in order this time, and the count of 2 goes with the privilege list instead.
    // The trace is not cleared in between, so it must hold both entries, in the order of the
    // calls.
    EXPECT_EQ(ZORGetItemType(conn, &session, "ENU", &count, one, &mask, &two, codes, &rc), 7123);
    EXPECT_EQ(trace(), entry(kFn, "Invalid pointer/length to Item Type ID list") +
                           entry(kFn, "Invalid pointer/length to Privilege Code list"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(GetItemTypeTest, EveryArgumentReachesItsMarkerAndStream) {
    seedCatalog(server);
    struct Case {
        const char* name;
        Args args;
        std::vector<Value> markers;  // 10, 11, 14, 15
        Strings ids, privileges;
    };
    const Case cases[] = {
        {"two ids and two codes", {.ids = {1001, 1002}, .mask = 0x24, .privileges = {7, 8}},
         {"ENU", 2, 0x24, 2}, {"55 LONG 4 1001", "55 LONG 4 1002"}, {"85 LONG 4 7", "85 LONG 4 8"}},
        // A count of 0 with no list sends a stream without elements; an empty language goes empty.
        {"no id at all", {.language = "", .idCount = 0, .noIds = true}, {"", 0, 0, 0}, {}, {}},
        {"unknown bits", {.ids = {1001}, .mask = 0x802}, {"ENU", 1, 0x802, 0}, {"55 LONG 4 1001"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Got g = get(c.args);
        ASSERT_EQ(g.ret, 0) << trace();
        const std::vector<Value> in = inputs("ZORGETITEMTYPE");
        ASSERT_EQ(in.size(), 8u);
        // The inputs are markers 10 to 17, so in[0] is marker 10 and in[4] is marker 14, the mask.
        // Positions 2 and 6, markers 12 and 16, are the two streams, which are compared element by
        // element below.
        EXPECT_EQ((std::vector<Value>{in[0], in[1], in[4], in[5]}), c.markers);
        EXPECT_EQ(streamOf("ZORGETITEMTYPE", 12), c.ids);
        EXPECT_EQ(streamOf("ZORGETITEMTYPE", 16), c.privileges);
    }
    // Seventeen markers in all. The numbers used above are positions in this list, so a marker
    // added to the statement shifts those after it.
    EXPECT_EQ(server.log().statements().back(), "CALL \"ZORGETITEMTYPE\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(server.log().unendedCalls(), "");
    EXPECT_TRUE(server.streamErrors().empty());
}

TEST_F(GetItemTypeTest, AStreamThatCannotBeBuiltEndsTheCallWithItsEntry) {
    struct Case {
        int allocations;  // the stream writer's allocations that succeed
        const char* entry;
    };
    // Each stream takes two buffers; the writer notes its own failure first.
    const Case cases[] = {{0, "Data stream build error on item types"}, {2, "Data stream build error on priv codes"}};
    // With 0 allowed allocations the id stream fails at once. With 2 it takes both of its buffers,
    // and the privilege stream is the first to find none. A change in the number of buffers per
    // stream would move the second failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        clearLog();
        zor::streamAllocationSeam(0, c.allocations);
        Got g = get({.ids = {1001}, .privileges = {7}});
        zor::streamAllocationSeam(0, -1);
        EXPECT_EQ(g.ret, 7000);
        EXPECT_EQ(trace(), entry("ZORParmInitForBuildTr", "Parse/Build") +
                               "   --> < Init  -> Error allocating clob; size: 32700>\n" + entry(kFn, c.entry) +
                               "   lRC=7000  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_NO_MEMORY>\n");
        // Both streams are built before the procedure is called, so a failure in either leaves the
        // server untouched.
        EXPECT_TRUE(calls().empty());
    }
}

// ---- the sets a mask reads ----------------------------------------------------------------------

TEST_F(GetItemTypeTest, TheMaskReadsItsSetsByPosition) {
    struct Case {
        const char* name;
        int16_t mask;
        int64_t withheldAfter;  // the server answers at most this many sets (0: all it is asked)
        Counts counts;          // element [0]: comp types, comp attrs, views, view attrs, item-type views,
                                // text indexes, auto-links, foreign keys, relations
        size_t moreResults, closes;
    };
    // The counts for the seeded catalog when each set is read. They include the rows of both item
    // types: the two component types belong to 1001 and 1002.
    const Counts all = {2, 2, 1, 2, 1, 1, 1, 2, 1};
    const Case cases[] = {
        {"0: the item types only", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
        {"0x20: one set, read as view attributes", 0x20, 0, {0, 0, 0, 2, 0, 0, 0, 0, 0}, 1, 1},
        {"ALL: ten sets", ZOR_ITDETAIL_ALL, 0, all, 9, 1},
        {"the nine bits: ten sets", 0x7FC, 0, all, 9, 1},
        {"0x2 and 0x800 ask for nothing more", 0x802, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
        // No data leaves the set and the later ones empty, and closed the cursor.
        {"ALL, three sets delivered", ZOR_ITDETAIL_ALL, 3, {2, 2, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
        {"the second of two sets withheld", 0x24, 2, {2, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 0},
    };
    // In the table above, the number of moves is the number of sets after the first, plus the one
    // that finds nothing more when sets are withheld. ALL takes 9 moves for ten sets; with three
    // delivered, two moves succeed and the third reports no data, which makes 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetServer();
        seedCatalog(server);
        // Set for the withholding cases only; without a row in this table the server answers with
        // all the sets the mask asks for.
        if (c.withheldAfter > 0) server.setTable("GETITEMTYPESETS", {{c.withheldAfter}});
        Got g = get({.ids = {1001, 1002}, .mask = c.mask});
        ASSERT_EQ(g.ret, 0) << trace();
        EXPECT_EQ(trace(), "") << "no entry at trace level 0";
        EXPECT_EQ(g.rc.lParam1, 2);
        EXPECT_EQ(g.counts(), c.counts);
        EXPECT_EQ(events(zorls::Event::Kind::MoreResults), c.moreResults);
        EXPECT_EQ(cursorCloses(), c.closes);
        // Bits without a set are passed on as they came rather than masked off or refused, as
        // 0x802 shows.
        EXPECT_EQ(inputs("ZORGETITEMTYPE").at(4), Value(c.mask)) << "the mask goes whole";
        EXPECT_EQ(server.log().commits(), 1);
        // Both item types have children in the catalog, yet the second element must stay without
        // any, since the rows are collected on element [0].
        const ItemType& second = g.types()[1];
        EXPECT_EQ(second.sNumCompTypes + second.sNumViewAttrs, 0);
        EXPECT_EQ(second.pCompTypeDefs, nullptr);
        // With this bit alone the view attributes arrive as the second result set. Comparing the
        // records proves that the set was matched to its kind by the mask and not by its place in
        // the answer.
        if (c.mask == 0x20) {
            EXPECT_EQ(allBytes(g.types()->pViewAttrs, 2), allBytes(viewAttrs()));
        }
        // A set not read has no array.
        const ItemType& first = g.types()[0];
        EXPECT_EQ(first.pCompViewDefs == nullptr, c.counts[2] == 0);
        EXPECT_EQ(first.pItemTypeRelInfo == nullptr, c.counts[8] == 0);
    }
}

TEST_F(GetItemTypeTest, AWholeCallTracesItsStepsAndTheSetsItReads) {
    seedCatalog(server);
    ZORTraceInit(conn, ZOR_TRACE_ENTRY_EXIT | ZOR_TRACE_FLOW | ZOR_TRACE_TIMING, 0, 0, nullptr);
    // Drops whatever was logged up to here, so that the comparison below sees the entries of this
    // call alone.
    clearLog();
    Got g = get({.ids = {1001}, .mask = ZOR_ITDETAIL_COMP_TYPES | ZOR_ITDETAIL_VIEW_ATTRS});
    ASSERT_EQ(g.ret, 0) << trace();
    // The timing entry has a single blank for its name.
    const std::string traced = std::regex_replace(trace(), std::regex(R"(TIME +\d+ msec  \n)"), "TIME N msec  \n");
    EXPECT_EQ(traced, entry(kFn, "Entry") + entry(kFn, "Call ZORget_ItemType") +
                          entry(kFn, "SQLFetch Item Type Definitions List") + entry(kFn, "SQLFetch Component Type List") +
                          entry(kFn, "SQLFetch Composite Attribute List") + entry(kFn, "N msec  ") +
                          entry(kFn, "Exit rc=0"));
}

// ---- every record -------------------------------------------------------------------------------

TEST_F(GetItemTypeTest, EveryRecordTakesEachColumnIntoItsField) {
    seedCatalog(server);
    Got g = get({.ids = {1001, 1002}, .mask = ZOR_ITDETAIL_ALL});
    ASSERT_EQ(g.ret, 0) << trace();
    ASSERT_EQ(g.rc.lParam1, 2);
    const ItemType& first = g.types()[0];
    // Each array is compared up to its own count, so a wrong count fails here as a list of the
    // wrong length.
    EXPECT_EQ(allBytes(first.pCompTypeDefs, first.sNumCompTypes), allBytes(compTypes()));
    EXPECT_EQ(allBytes(first.pCompAttrs, first.sNumCompAttrs), allBytes(compAttrs()));
    EXPECT_EQ(allBytes(first.pCompViewDefs, first.sNumCompViews), Strings{bytes(compView())});
    EXPECT_EQ(allBytes(first.pViewAttrs, first.sNumViewAttrs), allBytes(viewAttrs()));
    EXPECT_EQ(allBytes(first.pITViewInfo, first.sNumITViews), Strings{bytes(itView())});
    EXPECT_EQ(allBytes(first.pTextIndexConfInfo, first.sNumTextIndexConf), Strings{bytes(textIndex())});
    EXPECT_EQ(allBytes(first.pAutoLinkInfo, first.sNumAutoLink), Strings{bytes(autoLink())});
    EXPECT_EQ(allBytes(first.pForeignKeys, first.sNumForeignKeys), allBytes(foreignKeys()));
    EXPECT_EQ(allBytes(first.pItemTypeRelInfo, first.sNumItemTypeRels), Strings{bytes(relation())});
    // The item types: element [0] with its nine pairs, element [1] with none.
    ItemType expected = invoice();
    expected.sNumCompTypes = 2;
    expected.pCompTypeDefs = first.pCompTypeDefs;
    expected.sNumCompViews = 1;
    expected.pCompViewDefs = first.pCompViewDefs;
    expected.sNumCompAttrs = 2;
    expected.pCompAttrs = first.pCompAttrs;
    expected.sNumForeignKeys = 2;
    expected.pForeignKeys = first.pForeignKeys;
    expected.sNumViewAttrs = 2;
    expected.pViewAttrs = first.pViewAttrs;
    expected.sNumITViews = 1;
    expected.pITViewInfo = first.pITViewInfo;
    expected.sNumTextIndexConf = 1;
    expected.pTextIndexConfInfo = first.pTextIndexConfInfo;
    expected.sNumAutoLink = 1;
    expected.pAutoLinkInfo = first.pAutoLinkInfo;
    expected.sNumItemTypeRels = 1;
    expected.pItemTypeRelInfo = first.pItemTypeRelInfo;
    EXPECT_EQ(bytes(first), bytes(expected));
    // Compared without additions: all nine counts and pointers of the second element must be zero.
    EXPECT_EQ(bytes(g.types()[1]), bytes(receipt()));
    EXPECT_EQ(g.rc.lParam2, 0);
    EXPECT_EQ(g.rc.pParam2, nullptr);
    // Plain allocations: not the session's.
    _ZORRC_STRUCT rc{};
    // The result 1 says the session does not know this memory. The array is therefore still there
    // for Got to release with free at the end of the test.
    EXPECT_EQ(ZORFree(conn, &session, g.rc.pParam1, &rc), 1);
    EXPECT_EQ(server.log().unendedCalls(), "");
}

TEST_F(GetItemTypeTest, ANullInAColumnWithoutIndicatorFailsItsSetAndReleasesEveryArray) {
    seedCatalog(server);
    // The view's name: the fourth set fails after three were read.
    Rows views = server.table("COMPVIEWS");
    // Row 1 is the English row and cell 2 its name. The German row keeps its name, so the failure
    // also depends on the language row being the one that is read.
    views[1][2] = Value();
    server.setTable("COMPVIEWS", views);
    ZORTraceInit(conn, ZOR_TRACE_FLOW, 0, 0, nullptr);
    Got g = get({.ids = {1001, 1002}, .mask = ZOR_ITDETAIL_ALL});
    EXPECT_EQ(g.ret, 7015);
    EXPECT_EQ(g.rc.lRC, 7015);
    EXPECT_EQ(g.rc.lReason, 0);
    // The failed fetch reports SQL_ERROR in lExtRC, with lReason 0. SQLSTATE 22002 is ODBC's
    // answer to a NULL in a column bound without an indicator.
    EXPECT_EQ(g.rc.lExtRC, SQL_ERROR);
    EXPECT_EQ(g.rc.lParam1, 0);
    EXPECT_EQ(g.rc.pParam1, nullptr);
    EXPECT_TRUE(traced("SQLFetch Component View Definition List\n")) << trace();
    EXPECT_TRUE(traced("   sql statement: <SQL Fetch>\n   sql RC:        0\n")) << trace();
    EXPECT_TRUE(traced("   sqlstate:      <22002>\n")) << trace();
    EXPECT_FALSE(traced("Exit")) << "no exit entry";
    // The three sets read before the failure do not count as a partial success: the work is rolled
    // back, not committed, and the count and pointer above are empty.
    EXPECT_EQ(server.log().rollbacks(), 1);
    EXPECT_EQ(server.log().commits(), 0);
    EXPECT_EQ(server.log().unendedCalls(), "");
}

// ---- sizes of sets ------------------------------------------------------------------------------

TEST_F(GetItemTypeTest, ChildRowsAreFlatOnTheFirstItemType) {
    server.options().clock = kClock;
    Rows types, compTypes;
    for (int t = 0; t < 3; ++t) {
        types.push_back(itemTypeRow(1001 + t, "ENU", "T", "", true));
        // The ids run on across the item types: 2001 + 2 * t + k gives 2001 and 2002 for the
        // first, 2003 and 2004 for the second, 2005 and 2006 for the third. The expected pairs
        // below can so show both order and owner.
        for (int k = 0; k < 2; ++k) compTypes.push_back({2001 + 2 * t + k, "ENU", "C", "", 1001 + t, 0, 0, 1, 0, 0, "u"});
    }
    server.setTable("ITEMTYPES", types);
    server.setTable("COMPTYPES", compTypes);
    Got g = get({.ids = {1001, 1002, 1003}, .mask = ZOR_ITDETAIL_COMP_TYPES});
    ASSERT_EQ(g.ret, 0) << trace();
    ASSERT_EQ(g.rc.lParam1, 3);
    const ItemType* t = g.types();
    // Six rows, not two: the count on element [0] covers the children of all three item types. A
    // caller has to sort them by lItemTypeId.
    ASSERT_EQ(t[0].sNumCompTypes, 6);
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int i = 0; i < 6; ++i) rows.emplace_back(t[0].pCompTypeDefs[i].lCompTypeId, t[0].pCompTypeDefs[i].lItemTypeId);
    EXPECT_EQ(rows, (std::vector<std::pair<int32_t, int32_t>>{
                        {2001, 1001}, {2002, 1001}, {2003, 1002}, {2004, 1002}, {2005, 1003}, {2006, 1003}}));
    // The other elements must not hint at children of their own, or a caller walking the array
    // would read or free the same rows twice.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(t[i].sNumCompTypes, 0);
        EXPECT_EQ(t[i].pCompTypeDefs, nullptr);
    }
}

TEST_F(GetItemTypeTest, ASetHoldsUpTo32767RowsExactly) {
    server.setTable("ITEMTYPES", {itemTypeRow(1001, "ENU", "T", "", true)});
    struct Case {
        int rows;
        int32_t ret;
    };
    // 32767 is the largest value of a signed 16-bit count. One row more must be refused as an
    // error, because the count could not express it and would turn negative.
    for (const Case& c : {Case{3000, 0}, Case{3001, 0}, Case{32767, 0}, Case{32768, 7015}}) {
        SCOPED_TRACE(c.rows);
        Rows rules;
        // The link type carries the row's number k, so the first and last rows can be recognized
        // after the read. The sequence number is kept below 100, as its field is a short one.
        for (int k = 0; k < c.rows; ++k) rules.push_back({1001, 2001, 1002, 2002, k, 3001, 0, k % 100});
        // Each size starts from an empty server, so the rollback counted below belongs to this
        // case. The item type has to be set again after the reset.
        server.reset();
        server.setTable("ITEMTYPES", {itemTypeRow(1001, "ENU", "T", "", true)});
        server.setTable("AUTOFOLDER", std::move(rules));
        clearLog();
        Got g = get({.ids = {1001}, .mask = ZOR_ITDETAIL_AUTOLINKS});
        ASSERT_EQ(g.ret, c.ret) << trace();
        if (c.ret != 0) {
            // Nothing overrun, nothing handed back, the work rolled back.
            EXPECT_EQ(trace(), entry(kFn, "More than 32767 rows of auto-link rules") +
                                   "   lRC=7015  lReason=0  lExtRC=0  lExtReason=0<ZOR_RC_SQL_ERROR>\n");
            EXPECT_EQ(g.rc.pParam1, nullptr);
            EXPECT_EQ(g.rc.lParam1, 0);
            EXPECT_EQ(server.log().rollbacks(), 1);
            continue;
        }
        const AutoLink* rows = g.types()->pAutoLinkInfo;
        ASSERT_EQ(g.types()->sNumAutoLink, c.rows);
        EXPECT_EQ(rows[0].lLinkType, 0);
        // For 32767 rows the last link type must be 32766. A row lost or repeated while the array
        // grew would shift it.
        EXPECT_EQ(rows[c.rows - 1].lLinkType, c.rows - 1);
        EXPECT_EQ(rows[c.rows - 1].lStruct, ZOR_STRUCTID_GET_AUTOLINK);
    }
}

TEST_F(GetItemTypeTest, ChildRowsWithoutAnItemTypeAreReleased) {
    seedCatalog(server);
    // Item type 1001 has no row in ITEMTYPES; the tables still hold its children.
    server.setTable("ITEMTYPES", {});
    Got g = get({.ids = {1001}, .mask = ZOR_ITDETAIL_ALL});
    ASSERT_EQ(g.ret, 0) << trace();
    EXPECT_EQ(events(zorls::Event::Kind::MoreResults), 9u);
    // Ten sets take at least ten fetches, since each needs one to find its end. More than ten
    // means that child rows really came in and had to be disposed of.
    EXPECT_GT(server.log().of(zorls::Event::Kind::Fetch).size(), 10u) << "child rows were read";
    // Finding no item type is a success with a count of 0 and a NULL array. There is no element
    // [0] to carry the children, so they cannot be handed back.
    EXPECT_EQ(g.rc.lParam1, 0);
    EXPECT_EQ(g.rc.pParam1, nullptr);
}

// ---- failures after the execution ---------------------------------------------------------------

TEST_F(GetItemTypeTest, EveryFailureHandsNothingBackAndEndsAsItSays) {
    struct Case {
        const char* name;
        std::function<void(zorls::Server&)> arrange;
        Codes codes;
        const char* step;  // the diagnostics' label ("": none)
        bool exit;         // the exit error entry
        int rollbacks;
    };
    // The cases follow the course of a call, from binding to commit. Failed binds report SQL_ERROR
    // as the second code, other failed ODBC calls as the third. Failures while sets are read leave
    // no exit entry, whereas execution, the cursor's close and the commit do. There is no rollback
    // to count before the execution or after a failed commit.
    const Case cases[] = {
        {"a marker that cannot be bound",
         [](zorls::Server& s) { s.inject(Fault(Step::Bind, SQL_ERROR, "HY000", -99999).at(13)); },
         {7015, SQL_ERROR, 0, -99999}, "SQLBindParameter", false, 0},
        {"the execution", [](zorls::Server& s) { s.inject(Fault(Step::Execute, SQL_ERROR, "HY000", -99999)); },
         {7015, 0, SQL_ERROR, -99999}, "SQLExecute", true, 1},
        {"the procedure's own code", [](zorls::Server& s) { s.onCall("ZORGETITEMTYPE", [](zorls::Call& c) { c.setCodes(7777, 1, 2, 3); }); },
         {7777, 1, 2, 3}, "", true, 1},
        {"a column that cannot be bound",
         [](zorls::Server& s) {
             // The answer has a single column where the item types need many, so binding the
             // columns fails after the procedure itself has succeeded. That is why a rollback is
             // expected here and not for the failed marker.
             zorls::Reply r;
             r.resultSets = {{{zorls::Column::integer("ONLY")}, {}}};
             s.onCall("ZORGETITEMTYPE", zorls::reply(r));
         },
         {7015, SQL_ERROR, 0, -99999}, "SQLBindCol", false, 1},
        {"a fetch of the third set",
         [](zorls::Server& s) { s.inject(Fault(Step::Fetch, SQL_ERROR, "HY000", -99999).at(1).inResultSet(3)); },
         {7015, 0, SQL_ERROR, -99999}, "SQL Fetch", false, 1},
        {"a move to the next set",
         [](zorls::Server& s) { s.inject(Fault(Step::MoreResults, SQL_ERROR, "HY000", -99999).skipping(1)); },
         {7015, 0, SQL_ERROR, -99999}, "SQLMoreResults", false, 1},
        {"the cursor's close", [](zorls::Server& s) { s.inject(Fault(Step::CloseCursor, SQL_ERROR, "HY000", -99999)); },
         {7015, 0, SQL_ERROR, -99999}, "SQL Close Cursor", true, 1},
        {"the commit", [](zorls::Server& s) { s.inject(Fault(Step::Commit, SQL_ERROR, "HY000", -99999)); },
         {7015, 0, SQL_ERROR, -99999}, "SQLEndTran COMMIT", true, 0},
        {"memory for the rows", [](zorls::Server&) { zor::failRowAllocationsAfter(3); }, {7000, 0, 0, 0}, "", false, 1},
        {"memory for a block", [](zorls::Server&) { zor::failRowAllocationsAfter(5); }, {7000, 0, 0, 0}, "", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetServer();
        seedCatalog(server);
        clearLog();
        // Arranged after the reset and the seeding, so that each case starts from a fresh server
        // and a full catalog with just its own fault in place.
        c.arrange(server);
        Got g = get({.ids = {1001, 1002}, .mask = ZOR_ITDETAIL_ALL});
        // This limit is set through a free function and not on the server object, so it is taken
        // back by hand. It must go before the next case, which would otherwise run out of memory
        // as well.
        zor::failRowAllocationsAfter(-1);
        EXPECT_EQ(g.ret, c.codes.rc);
        EXPECT_EQ(codesOf(g.rc), c.codes);
        EXPECT_EQ(g.rc.lParam1, 0);
        EXPECT_EQ(g.rc.pParam1, nullptr);
        if (*c.step != '\0') {
            // These diagnostics are expected although the test turns no tracing on: errors are
            // written at trace level 0 too, where a successful call writes nothing.
            EXPECT_TRUE(traced(std::string("   sql statement: <") + c.step + ">\n")) << trace();
        }
        EXPECT_EQ(traced(entry(kFn, "Exit")), c.exit) << trace();
        EXPECT_EQ(server.log().rollbacks(), c.rollbacks);
        EXPECT_EQ(server.log().unendedCalls(), "");
    }
}

// ---- read back what the define calls wrote --------------------------------------------------------

// One dump entry: a line per field, a number as it is, a text in angle brackets (nothing when empty).
class Dump {
public:
    // Returns the object itself, so an entry can be written as one chain in the order of the
    // printed lines.
    Dump& n(const char* label, int v) {
        // Three blanks, then the label padded to 21 characters. The longest label used below,
        // lPartitionThreshhold, has 20, which leaves one blank before its number.
        text_ += zor::format("   %-21s%d\n", label, v);
        return *this;
    }
    Dump& t(const char* label, const std::string& v) {
        // An empty text leaves the padded label with its trailing blanks and no brackets, so the
        // blanks count in the comparison.
        text_ += zor::format("   %-21s", label) + (v.empty() ? "" : "<" + v + ">") + "\n";
        return *this;
    }
    // The heading is added here and not stored with the fields. Where entries are joined with +,
    // they are wrapped in std::string, because the string operators are templates and do not apply
    // this conversion by themselves.
    operator std::string() const { return entry(kFn, "Input") + text_; }

private:
    std::string text_;
};

// Builds a catalog through the library's own define calls instead of seeded tables. Each helper
// adds one object, takes fixed values for what the test does not vary and returns the id the call
// assigned; the rc member is shared by them all.
class DefinedCatalogTest : public GetItemTypeTest {
protected:
    _ZORRC_STRUCT rc{};
    int32_t attribute(const char* name, short sqlType, int32_t length) {
        short add = ACTION_ADD;
        int32_t id = 0, scale = 0, flags = 0;
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns one. A failed define therefore goes on with whatever id it
        // left, and the test checks the ids itself.
        EXPECT_EQ(ZORDefineAttribute(conn, &session, &add, &id, "ENU", name, "", &sqlType, &length, &scale, &flags, &rc),
                  0)
            << trace();
        return id;
    }
    int32_t itemType(const char* name, const char* desc, short aclFlag, const char* process, int32_t priority) {
        // The numbers 2 to 15 are all different, so each can be recognized in the dump: 9 and 10
        // come back as sVersionControl and sVersionMax, 14 and 15 as the two thresholds.
        short add = ACTION_ADD, typeClass = 1, rm = 2, coll = 3, prefetch = 4, unit = 5, retention = 6, enable = 7,
              sms = 8, versionControl = 9, versionMax = 10, event = 11;
        int32_t id = 0, acl = 12, qub = 13, segment = 14, partition = 15;
        EXPECT_EQ(ZORDefineItemType(conn, &session, &add, &id, "ENU", name, desc, &typeClass, &aclFlag, &acl, &rm, &coll,
                                    &prefetch, &unit, &retention, &qub, &enable, &sms, &segment, &partition,
                                    &versionControl, &versionMax, &event, process, &priority, &rc),
                  0)
            << trace();
        return id;
    }
    int32_t compType(const char* name, int32_t itemTypeId, std::vector<_ZORDEFINECOMPATTR_STRUCT> attrs,
                     std::vector<_ZORDEFINE_FOREIGN_KEY_STRUCT> keys) {
        // The fixed values 0, 9, 1 and 2 reappear in compTypeDump. Changing one here means
        // changing it there.
        short add = ACTION_ADD, min = 0, max = 9, deleteRule = 1, typeClass = 2;
        short keyCount = static_cast<short>(keys.size()), attrCount = static_cast<short>(attrs.size());
        // A parent of 0 is read back unchanged as lParentCompTypeId 0.
        int32_t id = 0, parent = 0;
        EXPECT_EQ(ZORDefineCompType(conn, &session, &add, "ENU", &id, name, "desc", &itemTypeId, &parent, &min, &max,
                                    &deleteRule, &typeClass, &keyCount, keys.data(), &attrCount, attrs.data(), &rc),
                  0)
            << trace();
        return id;
    }
};

_ZORDEFINECOMPATTR_STRUCT attrOf(int32_t attr, short sequence) {
    auto a = zeroed<_ZORDEFINECOMPATTR_STRUCT>();
    a.lAttrID = attr;
    a.sSequenceNum = sequence;
    // Derived from the sequence so that attributes differ: sequence 2 gives flags 12. compAttrDump
    // repeats the same sum for its expected line.
    a.sAttrFlags = static_cast<short>(sequence + 10);
    return a;
}

TEST_F(DefinedCatalogTest, WhatTheDefinesWroteIsReadBackAndDumped) {
    server.options().clock = kClock;
    const int32_t pageNo = attribute("PageNo", 496, 4);
    const int32_t title = attribute("Title", 448, 64);
    const int32_t invoice = itemType("Invoice", "Incoming invoices", 1, "Approval", 30);
    const int32_t receipt = itemType("Receipt", "Receipts", 0, "", 40);
    // Attributes and item types are numbered separately, both from 1000, so the same number names
    // different things: 1001 is the title as well as the receipt. The expected dump below is
    // written with these literal ids.
    ASSERT_EQ((std::vector<int32_t>{pageNo, title, invoice, receipt}), (std::vector<int32_t>{1000, 1001, 1000, 1001}));
    // Folder comes before Pages because the foreign key and the auto-link rule need its id as
    // their target. It gets id 1000, though it belongs to the second item type.
    const int32_t folder = compType("Folder", receipt, {attrOf(title, 1)}, {});
    // Pages: a text index on PageNo, which is also the column of a key to Folder.
    auto page = attrOf(pageNo, 1);
    // The index settings not given here stay zero or empty. Of these, the model CCSID and the
    // commit count are expected back as -1, while the minimum of changes given as 5 comes back as
    // 5.
    page.lCCSID = 850;
    page.lMinChanges = 5;
    std::strcpy(page.szLanguageCode, "EN_US");
    std::strcpy(page.szFormat, "TEXT");
    std::strcpy(page.szIndexDir, "/idx");
    page.sForeignKeyPart = 1;
    // Must be the same name as in the key record below; it is what connects this column to the
    // key's rules and target table.
    std::strcpy(page.szConstraintName, "FKFOLDER");
    page.sColumnSeq = 1;
    page.lTargetAttrID = title;
    std::strcpy(page.szColumnName, "PAGENO");
    auto key = zeroed<_ZORDEFINE_FOREIGN_KEY_STRUCT>();
    key.sForeignKeyAction = 1;
    std::strcpy(key.szConstraintName, "FKFOLDER");
    key.sDeleteRule = 2;
    key.sUpdateRule = 3;
    key.lTargetCompTypeID = folder;
    std::strcpy(key.szTargetTableName, "FOLDER");
    // Two attributes, so the dump can show that the inner list is printed from its end: sequence 2
    // comes before sequence 1.
    const int32_t pages = compType("Pages", invoice, {page, attrOf(title, 2)}, {key});
    ASSERT_EQ(pages, 1001);
    short add = ACTION_ADD;
    // The settings on the attribute alone do not make the call; the index is requested here, for
    // the component type that now exists.
    ASSERT_EQ(ZORDefineRUKIndex(conn, &session, &pages, &add, &rc), 0) << trace();
    _ZORCOMPVIEWATTR_STRUCT viewAttr{};
    // No sequence number is set for the view attribute, and the dump expects 1 for it.
    viewAttr.lAttributeID = pageNo;
    viewAttr.sAttributeFlags = 7;
    viewAttr.sOperator = 8;
    std::strcpy(viewAttr.szCompareValue, "PAGENO>1");
    short one = 1;
    int32_t view = 0;
    ASSERT_EQ(ZORDefineCompView(conn, &session, &add, "ENU", &view, "Page view", "All pages", &pages, &one, &viewAttr,
                                &rc),
              0)
        << trace();
    // Filled by position: source and target item type, then 21 to 25. The ACL code stands in the
    // middle, so 23 is expected as lDfltACLCode between the collection codes 22 and 24.
    _ZORITEMTYPEREL_STRUCT rel{0, invoice, receipt, 21, 22, 23, 24, 25};
    ASSERT_EQ(ZORDefItemTypeRel(conn, &session, &add, &one, &rel, &rc), 0) << trace();
    int32_t itView = 0, acl = 31;
    // Needs the id of the component view defined above, which is passed as a list of one.
    ASSERT_EQ(ZORDefineItemTypeView(conn, &session, &add, "ENU", &itView, "Invoices", "All invoices", &invoice, &acl,
                                    &one, &view, &rc),
              0)
        << trace();
    // Filled by position: source item type and component type, then the target's pair, link type
    // 41, attribute, a group of 0 and sequence 42.
    _ZORDEFINEAUTOFOLDERING_STRUCT rule{0, invoice, pages, receipt, folder, 41, pageNo, 0, 42};
    ASSERT_EQ(ZORDefineAutoFldr(conn, &session, &add, &one, &rule, &rc), 0) << trace();

    // Tracing starts after the defines, and the log is cleared, so that the dump compared below is
    // that of the read alone.
    ZORTraceInit(conn, ZOR_TRACE_DATA, 0, 0, nullptr);
    clearLog();
    Got g = get({.ids = {invoice, receipt}, .mask = kEveryBit});
    ASSERT_EQ(g.ret, 0) << trace();
    // Three attributes: two of Pages and one of Folder. As in the seeded catalog, the children of
    // both item types are counted on the first element.
    ASSERT_EQ(g.counts(), (Counts{2, 3, 1, 1, 1, 1, 1, 1, 1}));

    // The two item types differ in id, texts and ACL flag alone. The dump prints part of the
    // record: the process name, the priority and the QUB object id were defined, but have no line
    // here.
    auto itemTypeDump = [](int id, const char* name, const char* desc, int aclFlag) {
        return Dump()
            .n("lStruct", 1043).t("szKeywordName", name).t("szKeywordDesc", desc).n("lItemTypeId", id)
            .t("szLanguageCode", "").t("szTypeName", "").t("szTypeDesc", "").n("sItemTypeClass", 1)
            .n("sItemLevelAclFlag", aclFlag).n("lItemTypeAclCode", 12).n("sDfltRmCode", 2).n("sDfltCollCode", 3)
            .n("sDfltPrefchCollCode", 4).n("sDfltRetentionUnit", 5).n("lDfltItemRetention", 6)
            .n("sAutoLinkEnable", 7).n("lSegmentThreshhold", 14).n("lPartitionThreshhold", 15)
            .n("sVersionControl", 9).n("sVersionMax", 10).t("szUserID", "u").t("szChangedTS", kClock);
    };
    // The values besides id, name and item type are the constants of the compType helper.
    auto compTypeDump = [](int id, const char* name, int itemTypeId) {
        return Dump()
            .n("lStruct", 1044).t("szKeywordName", name).t("szKeywordDesc", "desc").n("lCompTypeId", id)
            .n("lItemTypeId", itemTypeId).n("lParentCompTypeId", 0).n("sCardinalityMin", 0).n("sCardinalityMax", 9)
            .n("sDeleteRule", 1).n("sCompTypeClass", 2).t("szUserID", "u").t("szChangedTS", kClock);
    };
    // The group id, the limits and the default type are 0 for the attributes defined here, because
    // attrOf starts from a zeroed record.
    auto compAttrDump = [](int type, int attr, int sequence, const char* defaultValue) {
        return Dump()
            .n("lStruct", 1046).n("lCompTypeId", type).n("lAttributeId", attr).n("lCompositeAttrId", 0)
            .n("sSequenceNum", sequence).n("sAttrFlags", sequence + 10).t("szTargetTableName", "")
            .n("sDefaultType", 0).n("lMinimumValue", 0).n("lMaximumValue", 0).t("szDefaultValue", defaultValue)
            .n("sDeleteRule", 0);
    };
    // printDataStructures1: each item type with its component types and views (inner lists last to
    // first), then the attributes of each component type and of each view.
    const std::string first = std::string(itemTypeDump(1000, "Invoice", "Incoming invoices", 1)) +
                              std::string(compTypeDump(1001, "Pages", 1000)) +
                              std::string(Dump()
                                              .n("lStruct", 1045).t("szKeywordName", "Page view")
                                              .t("szKeywordDesc", "All pages").n("lCompViewId", 1000)
                                              .n("lCompTypeId", 1001).n("sSegmentId", 0).n("lItemTypeId", 1000)
                                              .t("szCompViewName", "Page view").t("szAccessModuleName", "")
                                              .n("sAccessModuleStatus", 0).n("lAccessModuleResult", 0)
                                              .n("sAccessModuleVers", 0).t("szPrevAccessModule", "")
                                              .t("szUserID", "u").t("szChangedTS", kClock)
                                              .n("lParentCompViewId", 0)) +
                              std::string(itemTypeDump(1001, "Receipt", "Receipts", 0)) +
                              std::string(compTypeDump(1000, "Folder", 1001)) +
                              std::string(compAttrDump(1001, 1001, 2, "")) + std::string(compAttrDump(1001, 1000, 1, "")) +
                              std::string(compAttrDump(1000, 1001, 1, "")) +
                              std::string(Dump()
                                              .n("lStruct", 1047).n("lCompViewId", 1000).n("lAttributeId", 1000)
                                              .n("lCompositeAttrId", 0).n("sAttrFlags", 7).n("sSequenceNum", 1)
                                              .n("sOperator", 8).t("szCompareValue", "PAGENO>1"));
    // printDataStructures2: each item type's views, text indexes, auto-link rules and relations, then
    // the foreign keys of each component type.
    const std::string second =
        std::string(Dump()
                        .n("lStruct", 1048).n("lItemTypeId", 1000).n("lItemTypeViewId", 1000).n("lCompViewId", 1000)
                        .n("lACLCode", 31)) +
        std::string(Dump()
                        .n("lStruct", 1049).n("lItemTypeId", 1000).n("lCompTypeId", 1001).n("lCCSID", 850)
                        .n("lModelCCSID", -1).n("lMinChanges", 5).n("lCommitCount", -1).t("szRukLanguage", "EN_US")
                        .t("szFormat", "TEXT").t("szColumnName", "PAGENO").t("szIndexName", "TI1001_1000")
                        .t("szSchemaName", "U").t("szUpdateFreq", "").t("szIndexDir", "/idx").t("szWorkingDir", "")
                        .t("szModelName", "").t("szModelFile", "").t("szUDFName", "").t("szUDFSchema", "")) +
        std::string(Dump()
                        .n("lStruct", 1050).n("lSourceItemTypeId", 1000).n("lSourceCompTypeId", 1001)
                        .n("lTargetItemTypeId", 1001).n("lTargetCompTypeId", 1000).n("lLinkType", 41)
                        .n("lAttributeId", 1000).n("lCompositeAttrId", 0).n("sSequenceNum", 42)) +
        std::string(Dump()
                        .n("lStruct", 1056).n("lSrcItemTypeId", 1000).n("lTgtItemTypeId", 1001).n("sDfltRMCode", 21)
                        .n("sDfltCollCode", 22).n("lDfltACLCode", 23).n("sDfltPrefchCollCode", 24)
                        .n("sVersionControl", 25)) +
        std::string(Dump()
                        .n("lStruct", 1051).n("lSrcCompTypeId", 1001).n("lSrcAttrId", 1000).n("lSrcAttrGroupId", 0)
                        .t("szConstraintName", "FKFOLDER").n("sDeleteRule", 2).n("sUpdateRule", 3)
                        .n("lTargetCompTypeId", 1000).t("szTargetTableName", "FOLDER").t("szTableSchemaName", "")
                        .n("sColumnSeq", 1).n("lTargetAttrId", 1001).n("lTargetAttrGroupId", 0)
                        .t("szColumnName", "PAGENO"));
    // The trace opens with the arguments. The ids themselves are not listed, only their number,
    // and the mask appears in decimal.
    const std::string input = entry(kFn, "Input") + "   LanguageCode   <ENU>\n   NumItemTypeIDs 2\n" +
                              zor::format("   Detail         %d\n", kEveryBit);
    // The whole trace is compared as one text, so the order of the records and of the fields
    // within each counts as much as the values, and an additional entry fails the test.
    EXPECT_EQ(trace(), input + first + second);
}

}  // namespace
