/*
 * Carries the old system's privilege sets over to the new one. Each old set holds a bitmap, which
 * is translated through a fixed table into a list of new privilege codes; the set is then defined
 * with that list and assigned to administrative domains. The work is described in one kind table,
 * kPrivSets, and the generic fetch, define and record steps run it. The new code the API gives a
 * set is kept in its record, where the assignments and the mapping row find it, so the set has to
 * be defined first.
 */
#include "migrate/kinds/privsets.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "migrate/kinds/domains.h"
#include "migrate/kinds/pattern.h"
#include "migrate/runtime/alloc.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmic7.h"

namespace zormig {

namespace {

using kinds::Count;
using kinds::DefineCall;
using kinds::Kind;
using kinds::SubStep;
using kinds::Total;

// The new privilege codes, row by row, and the old bits that grant each.
constexpr PrivilegeBitRow kPrivilegeBitMap[kPrivilegeBitMapRows] = {
    {1, {16}},
    {2, {8}},
    {120, {8}},
    {121, {126}},
    {122, {127, 128, 129, 130, 131, 132}},
    {123, {54, 125, 126, 141, 143, 144, 145, 146, 147, 148, 149}},
    {124, {49, 50, 51}},
    {125, {54, 76, 77, 110, 111, 112, 113}},
    {126, {52, 53, 54, 76, 77, 110, 111, 112, 113}},
    {127, {56, 57, 58}},
    {128, {110, 111, 112, 113}},
    {129, {50, 51, 67, 68}},
    {130, {8}},
    {133, {50, 51, 67, 68}},
    {134, {51, 56, 57, 58, 68, 69}},
    {135, {66}},
    {137, {78}},
    {138, {8}},
    {139, {127, 128, 139}},
    {140, {127, 128, 139}},
    {141, {104, 105, 106, 107, 108, 109}},
    {142, {104, 105, 106, 107, 108, 109}},
    {143, {104, 105, 106, 107, 108, 109}},
    {144, {104, 105, 106, 107, 108, 109}},
    {145, {104, 105, 106, 107, 108, 109}},
    {200, {8}},
    {201, {8}},
    {202, {127, 128}},
    {203, {30, 31}},
    {204, {30, 31}},
    {205, {8}},
    {206, {44}},
    {207, {32, 33}},
    {208, {127, 128}},
    {209, {34, 35}},
    {210, {8}},
    {211, {37, 38, 39}},
    {212, {8}},
    {213, {37, 38, 39}},
    {214, {87, 88}},
    {215, {87, 88}},
    {216, {89, 90}},
    {217, {89, 90}},
    {218, {40, 41}},
    {219, {127, 128}},
    {220, {99, 100}},
    {221, {37, 38, 39}},
    {222, {8}},
    {223, {8}},
    {223, {91, 92}},
    {225, {8}},
    {226, {93, 94, 95, 96}},
    {227, {101, 102, 103}},
    {228, {127, 128, 129, 133, 134, 136, 137, 138}},
    {229, {8}},
    {600, {8}},
    {601, {8}},
    {602, {8}},
    {603, {8}},
    {604, {8}},
    {605, {8}},
    {606, {8}},
    {607, {8}},
    {608, {8}},
    {609, {8}},
    {610, {8}},
    {611, {8}},
    {612, {8}},
    {613, {8}},
    {614, {8}},
    {615, {8}},
    {616, {8}},
    {617, {8}},
    {618, {8}},
    {700, {49, 50, 51, 66, 128}},
    {701, {55, 66}},
    {702, {49, 50, 51, 66, 128}},
    {703, {55, 66}},
    {706, {55, 66}},
    {707, {49, 50, 51, 66, 128}},
    {708, {49, 50, 51, 66, 128}},
    {709, {56, 57, 58, 128, 141}},
    {710, {55, 66}},
    {711, {49, 50, 51, 66, 128}},
    {712, {55, 66}},
    {713, {49, 50, 51, 66, 128}},
    {714, {49, 50, 51, 66, 128, 141}},
    {715, {55, 66}},
    {716, {49, 52, 53, 110, 111, 112, 113, 125}},
    {800, {49, 52, 53, 78, 110, 111, 112, 113, 124, 128}},
    {802, {49, 52, 53, 78, 110, 111, 112, 113, 124, 128}},
    {900, {8}},
    {905, {8}},
    {906, {8}},
    {907, {8}},
    {908, {8}},
};

}  // namespace

// The array is declared with kPrivilegeBitMapRows rows: one row too many does not compile, while
// missing rows are filled with zeros and grant nothing, since a bit of 0 ends a row.
const std::span<const PrivilegeBitRow, kPrivilegeBitMapRows> PrivilegeBitMap{kPrivilegeBitMap};

// Goes through the table in order and adds a row's code when at least one of its bits is set in
// the bitmap. With only bit 69 set, row 134 is the one that matches, so count is 1 and the list
// holds 134; with only bit 30 set, rows 203 and 204 both match. The caller owns the returned array
// and releases it with free. Null means there was no memory, and count is then 0.
_ZORPRIVCODE* mapPrivBits(std::span<const PrivilegeBitRow> table, const unsigned char (&bitmap)[kPrivBitmapBytes],
                          short* count) {
    *count = 0;
    // A row adds at most one code, so one element per row is enough whatever the bitmap holds.
    auto* codes = allocRecords<_ZORPRIVCODE>(table.size());
    if (!codes) return nullptr;
    for (const PrivilegeBitRow& row : table) {
        for (const int16_t bit : row.bits) {
            // Unused places at the end of a row are 0. A row that fills all its places has no such
            // mark and ends with the array.
            if (bit == 0) break;
            if (!privilegeGranted(bitmap, bit)) continue;
            logLine("%s: QV7 Privbit %d is set. Adding QV8 PrivCode: %d\n", int32_t{bit}, row.code);
            codes[*count].lPrivCode = row.code;
            ++*count;
            // One set bit is enough. With bits 128 and 130 set, row 122 adds its code once and the
            // log names bit 128 alone.
            break;
        }
    }
    return codes;
}

_ZORPRIVCODE* MapPrivBits(const unsigned char (&bitmap)[kPrivBitmapBytes], short* count) {
    return mapPrivBits(PrivilegeBitMap, bitmap, count);
}

namespace {

// Used here only for the reported total; the number of records to fetch comes from the count in
// kPrivSets.
constexpr Count kCollectionCount{CountOldCollections, ZOR_MIGERR_READ_COLLECTIONS,
                                 "Error getting count of collections. DB SQL Code: %ld (%s %d)"};
// The rules the replica-rule kind will read once the collections of this run are made.
constexpr Count kReplicaRuleCount{CountPairedReplicaRules, ZOR_MIGERR_READ_REPLICA_RULES,
                                  "Error getting count of replica rules. DB SQL Code:%ld (%s %d)"};
// With 12 sets, 5 collections and 3 replica rules, GetPrivSets reports n as 12 and the total as
// 20. If one of these counts fails, the fetch of the sets fails too, with the read code of the
// kind that was being counted.
constexpr Count kAlsoCountedWithSets[] = {kCollectionCount, kReplicaRuleCount};

// The set's name as it is sent: without its trailing blanks.
std::string sentName(const PrivilegeSetRecord& r) {
    // The field may be full to its last byte without a terminator, so the length is limited to its
    // size.
    std::string name(r.szName, strnlen(r.szName, sizeof r.szName));
    // For a name of blanks only, find_last_not_of gives npos, and adding 1 wraps it to 0, so the
    // whole name is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// Shares its error code with a refused domain assignment; the message text tells the two apart.
int32_t setRefused(ControlBlock& cb, const PrivilegeSetRecord& r, const _ZORRC_STRUCT& rc) {
    const std::string name = sentName(r);
    return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_PRIV_SET, rc.lRC)
        .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, name.c_str())
        .message("Error in ZORDefinePrivilegeSet() PrivSetName %s, API Return Code: %ld, External Return Code: %ld "
                 "(%s %d)\n",
                 name.c_str(), rc.lRC, rc.lExtRC);
}

// Sub-step 0 of a unit. It writes its own "Calling" entry, which is why the table gives no
// logCalling. The record and the step are changed only when the API answers 0.
int32_t defineSet(ControlBlock& cb, PrivilegeSetRecord& r, SubStep& step, _ZORRC_STRUCT& rc) {
    _ZORPRIVSET_STRUCT set{};
    copyField(set.szPrivSetName, r.szName);
    copyField(set.szPrivSetDesc, r.szDesc);
    // Also fills in sNumPrivCodes. The set structure merely borrows the list, so codes has to live
    // until the API call has returned.
    std::unique_ptr<_ZORPRIVCODE, decltype(&std::free)> codes(MapPrivBits(r.abPrivBitmap, &set.sNumPrivCodes),
                                                              &std::free);
    // No API result exists at this point, so the special value tells defineKind to commit and end
    // with the code noMemory reported, without an outcome entry.
    if (!codes) {
        kinds::detail::noMemory(cb);
        return kinds::kReportedBeforeCall;
    }
    set.pZORPrivCodes = codes.get();
    logLine("%s: Calling ZORDefinePrivilegeSet. PrivSet Name: %s\n", set.szPrivSetName);
    // The entry above is written before the trim, so it shows the name as copyField left it.
    TrimTrailingBlanks(set.szPrivSetName);
    const int32_t result = ZORDefinePrivilegeSet(cb.ApiConnection, cb.ApiSession, &kinds::kAdd, cb.LangCode, &set, &rc);
    if (result == 0) {
        // The assignments and the mapping row read the code from the record. The copy in step is
        // what storePending saves, so that a later run can go on with the assignments without
        // making the set again.
        r.lNewCode = rc.lParam1;
        step.id = r.lNewCode;
        step.name = set.szPrivSetName;
    }
    return result;
}

// AddPrivToDomain: the set assigned to each administrative domain in turn.
struct AssignSet {
    static void logCalling(const ControlBlock&, const PrivilegeSetRecord& r, int32_t domain) {
        logLine("%s: Calling ZORDefineDomainPrivSet: DomainId: %d PrivSetCode: %d\n", domain, r.lNewCode);
    }
    // Passes the address of the record's new code, so the code must already be there, either from
    // defineSet in this run or put back from a pending row.
    static int32_t call(ControlBlock& cb, PrivilegeSetRecord& r, const int32_t* domain, _ZORRC_STRUCT& rc) {
        return ZORDefineDomainPrivSet(cb.ApiConnection, cb.ApiSession, &kinds::kAdd, domain, &kinds::kOneCode,
                                      &r.lNewCode, &rc);
    }
    static constexpr LogFormat<int32_t> kOutcome{"%s: ZORDefineDomainPrivSet Return Code: %ld\n"};
    // Reports the set by name in the inserts and by its new code in the message, together with the
    // domain that refused it.
    static int32_t refused(ControlBlock& cb, const PrivilegeSetRecord& r, int32_t domain, const _ZORRC_STRUCT& rc) {
        const std::string name = sentName(r);
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_PRIV_SET, rc.lRC)
            .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, name.c_str())
            .message("Error in ZORDefineDomainPrivSet() PrivSetID: %d, DomainID: %dAPI Return Code: %ld, External "
                     "Return Code: %ld (%s %d)\n",
                     r.lNewCode, domain, rc.lRC, rc.lExtRC);
    }
};

// The position in this list is the sub-step number saved in the pending rows, so reordering the
// calls would make saved rows point at the wrong ones. If the assignment at position 2 fails,
// positions 0 and 1 are stored and the next run starts at 2. No accepted codes are listed, so
// apart from 0 only an "exists already" answer counts as done.
constexpr DefineCall<PrivilegeSetRecord> kSetCalls[] = {
    {.logCalling = nullptr,
     .call = defineSet,
     .outcome = "%s: ZORDefinePrivilegeSet return Code: %ld\n",
     .refused = setRefused},
    kinds::domainCall<PrivilegeSetRecord, AssignSet, 0>(),
    kinds::domainCall<PrivilegeSetRecord, AssignSet, 1>(),
    kinds::domainCall<PrivilegeSetRecord, AssignSet, 2>(),
};

// The 1 is the position of the first assignment in kSetCalls. A resumed unit gets the "Entered"
// entry when its first remaining assignment runs.
constexpr kinds::Routine kAddPrivToDomain{1, "%s: AddPrivToDomain Entered\n", "%s: AddPrivToDomain Exited\n"};

// The 3 goes with the three domainCall entries of kSetCalls; change them together.
constexpr kinds::Units<PrivilegeSetRecord> kSetUnits = kinds::domainUnits<PrivilegeSetRecord>(3);

// Total::Counted makes the reported total the sum of the counts, taken before any row is read, so
// it can differ from the records really filled.
constexpr Kind<PrivilegeSetRecord> kPrivSets{
    .fetch = {.count = {CountOldPrivSets, ZOR_MIGERR_READ_PRIV_SETS,
                        "Error getting count of privileges. DB SQL Code: %ld (%s %d)"},
              .alsoCounted = kAlsoCountedWithSets,
              .total = Total::Counted,
              .cursor = PrivSetCursor,
              .readCode = ZOR_MIGERR_READ_PRIV_SETS,
              .openText = "Error opening priv query cusor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error fetching priv query cusor. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefinePrivsToQV8 Entered\n",
               .exited = "%s: DefinePrivsToQV8 Exited\n",
               .calls = kSetCalls,
               .routine = &kAddPrivToDomain},
    .record = {.insert = [](const PrivilegeSetRecord& r) { return InsertPrivSetMapping(r.lOldCode, r.lNewCode); },
               .refused = [](ControlBlock& cb, const PrivilegeSetRecord& r, int32_t code) -> int32_t {
                   // Runs after an insert has failed. The mapping rows inserted before it are
                   // still committed, because their sets exist in the new system.
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d,%d", code, "QV2ZORPRIVS", r.lOldCode, r.lNewCode)
                       .message("Error Adding defined privset to mapping table. QV7 PrivsetCode: %d, QV8 Privset "
                                "Code: %d, SqlCode: %ld (%s %d)\n",
                                r.lOldCode, r.lNewCode, code);
               }},
    .units = &kSetUnits,
};

}  // namespace

// Hand the array on unchanged to the two steps below: the progress of each set is found by the
// array's address and the record's position, not by its key.
int32_t GetPrivSets(ControlBlock* cb, int32_t* n, int32_t* total, PrivilegeSetRecord** array) {
    return kinds::fetchStep(kPrivSets, cb, n, total, array);
}
// Stops at the first refused call. Sets finished before it keep their defined flag, and the
// sub-steps done for the refused one stay in the shared states for RecordPrivSets.
int32_t DefinePrivsToQV8(ControlBlock* cb, int32_t n, PrivilegeSetRecord* array) {
    return kinds::defineStep(kPrivSets, ZOR_MIGERR_DEFINE_PRIV_SET, cb, n, array);
}
// Needed after a failed define step too: it writes the mapping rows of the finished sets and saves
// the progress of the unfinished one, which would otherwise be lost with the process.
int32_t RecordPrivSets(ControlBlock* cb, int32_t n, PrivilegeSetRecord* array) {
    return kinds::recordStep(kPrivSets, cb, n, array);
}

}  // namespace zormig
