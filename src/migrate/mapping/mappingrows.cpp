/*
 * Seeds, counts and empties the mapping tables of the old library server, driven by constant
 * tables rather than by code per table. One table pairs each mapping table with its counting
 * function, and the reset takes its table names from there too; another pairs groups of default
 * rows with the function that inserts one row. The seeding and counting functions work on whatever
 * connection is current, while the two exported steps open and close their own. Failures travel
 * back as codes, with the database's own result kept in ExtErrorCode by the counting and reset
 * steps.
 */
#include "mappingrows.h"

#include <cstdio>

#include "migrate/oldconnect.h"
#include "migrate/records.h"
#include "migrate/runtime/report.h"
#include "migrate/sql/codes.h"
#include "migrate/sql/zorpmic7.h"
#include "migrate/sql/zorpmiqv.h"

namespace zormig {

// The order decides which table is counted first and which is emptied first. The array's size is
// fixed in the header: an entry removed without lowering kMappingTableCount leaves a null name and
// a null function, which the counting loop would call.
const MappingTable kMappingTables[kMappingTableCount] = {
    {"QV2ZORPRIVS", CountPrivSetMappings},
    {"QV2ZORRMS", CountRMMappings},
    {"QV2ZORCOLLECTIONS", CountCollectionMappings},
    {"QV2ZORREPLICARULES", CountReplicaRuleMappings},
    {"QV2ZORACLS", CountACLMappings},
    {"QV2ZORACLUSERS", CountACLUserMappings},
    {"QV2ZORATTRS", CountAttrMappings},
    {"QV2ZORCLASSES", CountClassMappings},
    {"QV2ZORROOTCOMPS", CountRootCompMappings},
    {"QV2ZORCHILDCOMPS", CountChildCompMappings},
    {"QV2ZORVIEWS", CountViewMappings},
    {"QV2ZORLANGS", CountLangMappings},
    {"QV2ZORCCS", CountContentClassMappings},
    {"QV2ZORUSERS", CountUserMappings},
    {"QV2ZORGROUPS", CountGroupMappings},
    {"QV2ZORREPTYPES", CountRepTypeMappings},
    {"QV2ZORWBS", CountWBMappings},
    {"QV2ZORWFS", CountWFMappings},
};

// Each old class stands here once, but several may share a new one: 205 and 209 both go to 502.
// The header's count of 98 must match the rows, since a shorter list is filled up with {0, 0} rows
// that would be inserted like the others.
const DefaultRow kDefaultContentClasses[kDefaultContentClassCount] = {
    // MIME type 1.
    {0, 1}, {32, 1}, {42, 1}, {44, 1}, {45, 1}, {55, 1}, {90, 1}, {91, 1}, {92, 1}, {93, 1}, {94, 1}, {124, 1},
    {153, 1}, {154, 1}, {155, 1}, {156, 1}, {157, 1}, {158, 1}, {159, 1}, {160, 1}, {161, 1}, {162, 1},
    {164, 1}, {165, 1}, {166, 1}, {167, 1}, {168, 1}, {169, 1}, {170, 1}, {171, 1}, {172, 1}, {173, 1}, {174, 1},
    {175, 1}, {176, 1}, {177, 1}, {178, 1}, {180, 1}, {181, 1}, {182, 1}, {183, 1},
    {202, 1}, {208, 1}, {300, 1}, {301, 1}, {302, 1}, {401, 1},
    // 306, then 104 and 194, 201, 101, 100.
    {1, 306}, {3, 306}, {4, 306}, {5, 306}, {6, 306}, {7, 306}, {8, 306}, {15, 306}, {16, 306}, {17, 306}, {30, 306},
    {2, 104}, {11, 104}, {12, 104}, {13, 104}, {14, 194}, {31, 104},
    {40, 201}, {41, 201}, {43, 201}, {400, 201},
    {50, 101}, {51, 101},
    {70, 100}, {71, 100}, {72, 100}, {73, 100},
    // One or two classes each.
    {120, 307}, {121, 307}, {122, 310}, {150, 313}, {151, 301}, {185, 301}, {152, 308}, {163, 300}, {179, 304},
    {184, 309}, {200, 106}, {201, 300}, {203, 405}, {204, 404}, {205, 502}, {209, 502}, {206, 102}, {207, 103},
    {303, 305}, {304, 105}, {305, 500}, {306, 200}, {307, 312}, {308, 311},
};

namespace {

using sql::kSqlDuplicateKey;
using sql::kSqlNoRow;

// Only the text is read by this group's insert; the two keys keep their default 0.
constexpr DefaultRow kLanguages[] = {{.text = "ENU"}};
constexpr DefaultRow kPrivilegeSets[] = {{0, 2}, {1, 1}, {3, 10}, {4, 6}};
constexpr DefaultRow kACLs[] = {{2, 2}};
// Here the text takes the place of the new key, whereas in kChildComponents it takes that of the
// old key.
constexpr DefaultRow kUsers[] = {{.oldKey = 0, .text = "ZORPUBLC"}};
constexpr DefaultRow kACLUsers[] = {{2, 0}};
constexpr DefaultRow kAttributes[] = {{40, 1000}, {41, 1001}, {42, 1002}};
constexpr DefaultRow kClasses[] = {{6, 1000}};
constexpr DefaultRow kRootComponents[] = {{6, 1000}};
constexpr DefaultRow kChildComponents[] = {{.newKey = 0, .text = "             "}};  // 13 blanks
// The single empty element matters: the loop calls a group's function once per row, so an empty
// list would skip the statement altogether.
constexpr DefaultRow kOnce[] = {{}};  // a statement run once, without row

}  // namespace

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// DefaultGroup. Each picks the fields its insert needs, so a row must fill the fields its own
// group reads.
const DefaultGroup kDefaultMappings[kDefaultGroupCount] = {
    {"QV2ZORLANGS", [](const DefaultRow& r) { return InsertLangMapping(r.text); }, kLanguages, kSqlDuplicateKey},
    {"QV2ZORPRIVS", [](const DefaultRow& r) { return InsertPrivSetMapping(r.oldKey, r.newKey); }, kPrivilegeSets,
     kSqlDuplicateKey},
    {"QV2ZORACLS", [](const DefaultRow& r) { return InsertACLMapping(r.oldKey, r.newKey); }, kACLs, kSqlDuplicateKey},
    {"QV2ZORUSERS", [](const DefaultRow& r) { return InsertUserMapping(r.oldKey, r.text); }, kUsers, kSqlDuplicateKey},
    {"QV2ZORACLUSERS", [](const DefaultRow& r) { return InsertACLUserMapping(r.oldKey, r.newKey); }, kACLUsers,
     kSqlDuplicateKey},
    {"QV2ZORATTRS", [](const DefaultRow& r) { return InsertAttrMapping(r.oldKey, r.newKey); }, kAttributes,
     kSqlDuplicateKey},
    {"QV2ZORCLASSES", [](const DefaultRow& r) { return InsertClassMapping(r.oldKey, r.newKey); }, kClasses,
     kSqlDuplicateKey},
    {"QV2ZORROOTCOMPS", [](const DefaultRow& r) { return InsertRootCompMapping(r.oldKey, r.newKey); },
     kRootComponents, kSqlDuplicateKey},
    {"QV2ZORREPTYPES", [](const DefaultRow&) { return NumberRepTypes(); }, kOnce, kSqlDuplicateKey},
    {"QV2ZORCCS", [](const DefaultRow& r) { return InsertDefaultContentClassMapping(r.oldKey, r.newKey); },
     kDefaultContentClasses, kSqlDuplicateKey},
    {"QV2ZORCHILDCOMPS", [](const DefaultRow& r) { return InsertChildCompMapping(r.text, r.newKey); },
     kChildComponents, kSqlDuplicateKey},
    {"KOVCLASSATTRS", [](const DefaultRow&) { return UpdateClassAttrs(); }, kOnce, kSqlNoRow},
};

int32_t AddDefaultMappings(char* table, size_t size) {
    for (const DefaultGroup& g : kDefaultMappings) {
        if (table) copyField(table, size, g.table);
        for (const DefaultRow& row : g.rows) {
            const int32_t code = g.add(row);
            // On a repeated run the privilege row {0, 2} answers kSqlDuplicateKey, which its group
            // accepts, and the loop goes on to {1, 1}. The same answer from UpdateClassAttrs ends
            // the run, because that group accepts only kSqlNoRow besides 0.
            if (code != 0 && code != g.alsoAccepted) return code;
        }
    }
    Commit();
    return 0;
}

int32_t CountMappingTableRows(ControlBlock& cb) {
    int32_t rows = 0;
    for (const MappingTable& t : kMappingTables) {
        const int32_t code = t.count(&rows);
        cb.ExtErrorCode = code;
        if (code != 0)
            return fail(cb, kTagUT, ZOR_MIGERR_COUNT_MAPPING, code)
                .inserts("%d,%d,%s", code, t.name)
                .message("Error Getting count from Mapping Table.  Table Name: %s DB Return Code %ld (%s %d)\n", t.name,
                         code);
        // The first table with a row settles the question, so the later ones are not counted.
        if (rows != 0) return cb.ErrorCode = ZOR_MIGERR_PREVIOUS_DATA_EXISTS;
    }
    // Empty tables also give a nonzero code, so a caller must compare with the named codes and not
    // test for 0.
    return cb.ErrorCode = ZOR_MIGERR_NO_PREVIOUS_DATA;
}

namespace {

int32_t checkExistingMigData(ControlBlock& cb) {
    if (int32_t rc = ConnectOldLibraryServer(cb)) return rc;
    // The result can be dropped because the same answer stays in cb.ErrorCode, which is read after
    // the disconnect.
    CountMappingTableRows(cb);
    Disconnect();
    return cb.ErrorCode;
}

int32_t resetMigData(ControlBlock& cb) {
    if (int32_t rc = ConnectOldLibraryServer(cb)) return rc;
    // The mapping tables, then the work table of unfinished units (which names their definitions).
    for (size_t k = 0; k <= kMappingTableCount; ++k) {
        // With 18 mapping tables, k runs from 0 to 18. Passes 0 to 17 read kMappingTables; pass 18
        // is one past its end and must take the literal name.
        const char* name = k < kMappingTableCount ? kMappingTables[k].name : "KOVPENDINGDEFS";
        int32_t code;
        if (k < kMappingTableCount) {
            char text[64];
            // The longest name, QV2ZORREPLICARULES, has 18 characters, so the statement needs 30
            // and a terminator. A much longer name would be cut off here without an error.
            std::snprintf(text, sizeof text, "DELETE FROM %s", name);
            code = ExecImmediate(text);
        } else {
            code = ClearPendingDefs();
        }
        cb.ExtErrorCode = code;
        // Deleting from a table that is already empty answers kSqlNoRow, so a reset can be
        // repeated.
        if (code == 0 || code == kSqlNoRow) continue;
        const int32_t rc = fail(cb, kTagUT, ZOR_MIGERR_RESET_MAPPING, code)
                               .inserts("%d,%d,%s", code, name)
                               .message("Error deleting data from mapping table. Table Name: %s, sqlcode: %d (%s %d)\n",
                                        name, code);
        // Nothing of a reset that failed half-way is kept.
        RollbackAndDisconnect();
        return rc;
    }
    // A reset whose commit failed has deleted nothing: it is no success.
    if (const int32_t code = CommitChecked(); code < 0) {
        const int32_t rc = fail(cb, kTagUT, ZOR_MIGERR_RESET_MAPPING, code)
                               .inserts("%d,%d", code)
                               .message("Error committing the deletion of the mapping rows. sqlcode: %d (%s %d)\n", code);
        RollbackAndDisconnect();
        return rc;
    }
    // Set only once the deletions are committed, so a failed reset leaves the flag as it was.
    cb.ReexportAll = 1;
    Disconnect();
    return 0;
}

}  // namespace

}  // namespace zormig

extern "C" {

ZORMIG_API int32_t CheckExistingMigData(ControlBlock* cb) {
    // Without a control block there is nowhere to record an error, so the step's general code is
    // all the caller gets.
    if (!cb) return ZOR_MIGERR_COUNT_MAPPING;
    return zormig::guardStep(cb, ZOR_MIGERR_COUNT_MAPPING, [&] { return zormig::checkExistingMigData(*cb); });
}

ZORMIG_API int32_t ResetMigData(ControlBlock* cb) {
    if (!cb) return ZOR_MIGERR_RESET_MAPPING;
    return zormig::guardStep(cb, ZOR_MIGERR_RESET_MAPPING, [&] { return zormig::resetMigData(*cb); });
}

}  // extern "C"
