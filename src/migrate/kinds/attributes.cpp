/*
 * Migrates attributes with their keywords: reads them from the old system, defines them in the new
 * one and records the pairs of old and new ids. Each attribute is a unit of two sub-steps, the
 * attribute and then its keywords. The finished sub-steps are remembered, so that a repeated run
 * takes up a unit where it stopped. The fetch step attaches these states, the define step fills
 * them and the record step uses them, so all three must agree on kind number, key and number of
 * sub-steps. When item names are migrated too, one extra attribute is made after the others.
 */
#include "migrate/kinds/attributes.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "migrate/kinds/keywords.h"
#include "migrate/kinds/names.h"
#include "migrate/kinds/pattern.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmic7.h"
#include "zorworkflow.h"

namespace zormig {

namespace {

namespace detail = kinds::detail;
using kinds::SubStep;

constexpr int32_t kKind = 12;
constexpr size_t kSubSteps = 2;  // the attribute, its keywords
constexpr short kAdd = 1;
// Tells the keyword functions that the owner is an attribute; reading and defining must use the
// same value.
constexpr int16_t kAttributeKeywords = 1;
constexpr int32_t kNameExists = 7027;
constexpr char kItemNameAttr[] = "ITEMNAME_0001";
constexpr char kItemNameDesc[] = "Item Name";

// The unit's key is the old id in decimal, 42 becoming "42". The new id would not do, as it is
// unknown until the attribute has been defined.
void keyOf(const AttributeRecord& r, char (&key)[kinds::kPendingKeySize]) {
    std::snprintf(key, sizeof key, "%d", r.lOldAttrID);
}

template <size_t N>
void putText(char (&field)[N], const std::string& text) {
    // Clears the whole field and copies at most N - 1 bytes, so a terminator always remains:
    // "ABCDEFG" in a field of 5 becomes "ABCD". No rest of a longer earlier text stays behind.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

int32_t fetchAttrs(ControlBlock& cb, int32_t& n, int32_t& total, AttributeRecord*& array) {
    // The outputs are set before anything can fail, so that the caller never sees old values.
    n = 0;
    total = 0;
    array = nullptr;
    // From here on each way out passes through endOld, with true for success and false for
    // failure.
    if (int32_t rc = detail::connectOld(cb)) return rc;
    int32_t count = 0;
    int32_t code = CountOldAttrs(&count);
    cb.ExtErrorCode = code;
    if (code != 0) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_ATTRIBUTES, code,
                                  "Error getting count of attributes. DB SQL Code: %ld (%s %d)", false);
    }
    // No attributes is a success with nothing to do: the array stays null and both counts 0.
    if (count <= 0) {
        detail::endOld(true);
        return 0;
    }
    AttributeRecord* a = allocRecords<AttributeRecord>(static_cast<size_t>(count));
    if (!a) {
        detail::endOld(false);
        return detail::noMemory(cb);
    }
    // Given to the caller before it is filled. If a later step fails, the caller still holds the
    // array, and n tells how many records were read.
    array = a;
    // The first record doubles as the cursor's input: it carries the language when the cursor is
    // opened and is then filled by the first fetch.
    std::memcpy(a[0].szLanguage, cb.LangCode, strnlen(cb.LangCode, sizeof a[0].szLanguage - 1));
    code = AttrCursor(0, &a[0]);
    cb.ExtErrorCode = code;
    if (code != 0) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_ATTRIBUTES, code,
                                  "Error opeining attr query cursor. DB SQL Code: %ld (%s %d)", false);
    }
    int32_t filled = 0;
    // The limit is tested before the fetch, so rows added since the count was taken cannot run
    // past the array. The cursor is called with 0 to open, 1 to fetch and 2 to close.
    while (filled < count && (code = AttrCursor(1, &a[filled])) == 0) {
        AttributeRecord& r = a[filled++];
        TrimTrailingBlanks(r.szOldName);  // the name column is fixed-width
        // Read while the attribute cursor is still open, one list for each attribute, and kept in
        // its record.
        const int32_t kw = GetKeywords(cb, kAttributeKeywords, r.lOldAttrID, cb.LangCode, &r.lNumKeywords,
                                       &r.pKeywords);
        if (kw != 0) {
            AttrCursor(2, nullptr);
            // Includes the record whose keywords failed, since filled was raised before they were
            // read.
            n = filled;
            detail::endOld(false);
            // The message stays as GetKeywords set it.
            return fail(cb, kTagSD, ZOR_MIGERR_READ_ATTRIBUTES, kw).inserts("%d,%d,0,0", kw);
        }
    }
    cb.ExtErrorCode = code;
    AttrCursor(2, nullptr);
    n = filled;
    // 100 is SQL's "no more rows": fewer rows than counted is no error.
    if (code != 0 && code != 100) {
        detail::endOld(false);
        return detail::readFailed(cb, ZOR_MIGERR_READ_ATTRIBUTES, code,
                                  "Error fetching attributes. DB SQL Code: %ld (%s %d)", true);
    }
    if (int32_t rc = detail::attachUnits(cb, kKind, a, static_cast<size_t>(filled), kSubSteps, keyOf)) {
        detail::endOld(false);
        return rc;
    }
    // The counted number, not the fetched one: if 10 were counted and 8 read, total is 10 and n is
    // 8.
    total = count;
    detail::endOld(true);
    return 0;
}

// The sizes as the new system takes them, changed in the record.
void newSizes(AttributeRecord& r) {
    // Not to be applied twice to a record, since a second swap would undo the first and the flags
    // would be divided again. A type named in no case keeps its sizes.
    switch (r.sSQLType) {
        // Length 4 and scale 0 become length 0 and scale 4.
        case 496: case 497: case 500: case 501: std::swap(r.lScale, r.lLength); break;
        // Integer division: 512 becomes 1, 1024 becomes 2, and anything from 0 to 511 becomes 0.
        case 452: case 448: r.lFlags /= 512; break;
        default: break;
    }
}

// The id of the item-name attribute the new system has: listed by its name.
int32_t listedItemNameAttr(ControlBlock& cb) {
    const int32_t all = -1;
    _ZORRC_STRUCT rc{};
    const int32_t result = ZORListAttr(cb.ApiConnection, cb.ApiSession, &all, cb.LangCode, &rc);
    cb.ExtErrorCode = result;
    const auto* rows = static_cast<const _ZORATTRIBUTE_STRUCT*>(rc.pParam1);
    int32_t found = 0;
    // Stops at the first match and does not run at all if the call failed or gave no rows. Case is
    // ignored in the comparison.
    for (int32_t k = 0; result == 0 && rows && k < rc.lParam1 && found == 0; ++k)
        if (strcasecmp(rows[k].szAttrName, kItemNameAttr) == 0) found = rows[k].lAttributeID;
    // A result structure of its own, so that the free does not overwrite rc, whose extended code
    // the message below still needs.
    _ZORRC_STRUCT freed{};
    if (rows) ZORFree(cb.ApiConnection, cb.ApiSession, rc.pParam1, &freed);
    if (found != 0) {
        cb.ItemNameAttrID = found;
        return 0;
    }
    // Reached both when the list call failed and when it succeeded without the name; in the second
    // case the reported code is 0.
    return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ATTRIBUTE, result)
        .inserts("%d,%d,%s,%s", result, "ZORListAttr", kItemNameDesc)
        .message("Error in ZORListAttr(): the attribute %s that the server has is not listed. API Return Code: %ld, "
                 "External Return Code: %ld (%s %d)\n",
                 kItemNameAttr, result, rc.lExtRC);
}

int32_t defineItemNameAttr(ControlBlock& cb) {
    logLine("%s: ZORDefineAttribute Called: AttributeName: %s\n", kItemNameDesc);
    // The values are locals because the function takes them by address.
    const short type = 448;
    const int32_t length = 50, zero = 0;
    _ZORRC_STRUCT rc{};
    // The new id is written directly into the block, where listedItemNameAttr puts it as well.
    const int32_t result = ZORDefineAttribute(cb.ApiConnection, cb.ApiSession, &kAdd, &cb.ItemNameAttrID, cb.LangCode,
                                              kItemNameAttr, kItemNameDesc, &type, &length, &zero, &zero, &rc);
    cb.ExtErrorCode = result;
    logLine("%s: ZORDefineAttribute return code: %ld\n", result);
    if (result == 0) return 0;
    // The server has it (an earlier run made it): its id is the listed one.
    if (result == kNameExists) return listedItemNameAttr(cb);
    return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ATTRIBUTE, result)
        .inserts("%d,%d,%s,%s", result, "ZORDefineAttribute", kItemNameDesc)
        .message("Error in ZORDefineAttribute().AttributeName: %sExternal Return Code: %ld (%s %d)\n", kItemNameDesc,
                 result);
}

// Takes each attribute through its two sub-steps and stops at the first failure. What was finished
// by then stays marked in the unit states.
int32_t defineAttrs(ControlBlock& cb, int32_t n, AttributeRecord* array) {
    if (int32_t rc = kinds::beginDefine(cb, "%s: DefineAttrsToQV8 Entered\n")) return rc;
    const size_t count = array && n > 0 ? static_cast<size_t>(n) : 0;
    // A reference to the states held for this kind, so what is set below is still there when the
    // step is run again.
    auto& states = detail::unitStates(kKind, array, count, kSubSteps);
    NameTable names;
    // Used on each failing way out of the loop. Its argument, the complete failure, is evaluated
    // before the commit inside runs.
    auto failed = [&](int32_t code) {
        kinds::CommitWork();
        return code;
    };
    for (size_t i = 0; i < count; ++i) {
        AttributeRecord& r = array[i];
        std::vector<SubStep>& unit = states[i];
        newSizes(r);
        int32_t attrExt = 0;
        // Defined in an earlier run: the id and name are put back into the record, because the
        // keywords and the mapping need them and the attribute must not be made a second time.
        if (unit[0].done) {
            r.lNewAttrID = unit[0].id;
            putText(r.szNewName, unit[0].name);
        } else {
            int32_t answer = 0;
            // Finds the new name from the old one and writes it to szNewName; answer receives the
            // code of the check, for the error message.
            if (!uniqueName(NameRule::Plain, kUniqueAttribute, r.szOldName, r.szNewName, names, r.lOldAttrID,
                            CheckUniqueName, &answer))
                return failed(fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ATTRIBUTE, answer)
                                  .inserts("%d,%d,%d,%s", answer, 0, r.szOldName)
                                  .message("Error in CheckUniqueName() QV7 Attribute Name: %s: no free QV8 Attribute "
                                           "Name, the last tried %s, Return Code: %ld (%s %d)\n",
                                           r.szOldName, r.szNewName, answer));
            logLine("%s: Calling ZORDefineAttribute: AttributeName: %s\n", r.szOldName);
            _ZORRC_STRUCT rc{};
            const int32_t result =
                ZORDefineAttribute(cb.ApiConnection, cb.ApiSession, &kAdd, &r.lNewAttrID, cb.LangCode, r.szNewName,
                                   r.szOldName, &r.sSQLType, &r.lLength, &r.lScale, &r.lFlags, &rc);
            cb.ExtErrorCode = result;
            logLine("%s: ZORDefineAttribute return code: %ld\n", result);
            if (result != 0)
                return failed(fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ATTRIBUTE, result)
                                  .inserts("%d,%d,%d,%s", result, rc.lExtRC, r.szOldName)
                                  .message("Error in ZORDefineAttribute() QV7 Attribute Name: %s, QV8 Attribute Name: "
                                           "%s API Return Code: %ld, External Return Code: %ld (%s %d)\n",
                                           r.szOldName, r.szNewName, result, rc.lExtRC));
            // Kept beyond rc for a keyword failure further down; for a resumed attribute it stays
            // 0.
            attrExt = rc.lExtRC;
            unit[0].id = r.lNewAttrID;
            unit[0].name = r.szNewName;
            // Set last, so a sub-step marked done has its id and name. If the keywords now fail,
            // the next run goes straight to them.
            unit[0].done = true;
        }
        if (!unit[1].done) {
            if (r.lNumKeywords != 0) {
                const int32_t kw = DefineNLSString(cb, kAttributeKeywords, r.lNewAttrID, r.szNewName, r.lNumKeywords,
                                                   r.pKeywords);
                // The message stays as DefineNLSString set it.
                if (kw != 0)
                    return failed(fail(cb, kTagSD, ZOR_MIGERR_DEFINE_ATTRIBUTE, kw)
                                      .inserts("%d,%d,%d,%s,", kw, attrExt, r.szOldName));
            }
            // Also set when there are no keywords, since the unit would otherwise remain
            // unfinished.
            unit[1].done = true;
        }
        // Reached only with both sub-steps done, so an attribute without its keywords is not
        // marked as defined.
        kinds::markDefined(cb, r.bDefined);
    }
    // Comes after all the attributes and is not a unit: a repeated run asks again and takes the id
    // of the existing attribute.
    if (cb.MigItemNames)
        if (int32_t rc = defineItemNameAttr(cb)) return failed(rc);
    return kinds::endDefine(cb, "%s: DefineAttrsToQV8 Exited\n");
}

int32_t recordAttrs(ControlBlock& cb, int32_t n, AttributeRecord* array) {
    // The lambda writes the mapping row of one attribute; a result other than 0 carries the
    // failure back through recordUnits.
    return kinds::recordUnits(cb, kKind, n, array, kSubSteps, keyOf, [&](const AttributeRecord& r) -> int32_t {
        const int32_t code = InsertAttrMapping(r.lOldAttrID, r.lNewAttrID);
        cb.ExtErrorCode = code;
        if (code == 0) return 0;
        return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
            .inserts("%d,%d,%s,%d,%d", code, "QV2ZORATTRS", r.lOldAttrID, r.lNewAttrID)
            .message("Error Adding defined attribute to mapping table. QV7 Attr Id: %d, QV8 Attr Id: %d, SqlCode: "
                     "%ld (%s %d)\n",
                     r.lOldAttrID, r.lNewAttrID, code);
    });
}

}  // namespace

int32_t GetAttrs(ControlBlock* cb, int32_t* n, int32_t* total, AttributeRecord** array) {
    // Without a block there is nowhere to put an error, so a null argument simply returns the
    // step's code.
    if (!cb || !n || !total || !array) return ZOR_MIGERR_READ_ATTRIBUTES;
    return guardStep(cb, ZOR_MIGERR_READ_ATTRIBUTES, [&] { return fetchAttrs(*cb, *n, *total, *array); }, kTagSD);
}
int32_t DefineAttrsToQV8(ControlBlock* cb, int32_t n, AttributeRecord* array) {
    // A null array needs no test here; defineAttrs treats it as an empty list.
    return kinds::ownDefineStep(ZOR_MIGERR_DEFINE_ATTRIBUTE, cb,
                                [&](ControlBlock& c) { return defineAttrs(c, n, array); });
}
int32_t RecordAttrs(ControlBlock* cb, int32_t n, AttributeRecord* array) {
    if (!cb) return ZOR_MIGERR_RECORD_MAPPING;
    return guardStep(cb, ZOR_MIGERR_RECORD_MAPPING, [&] { return recordAttrs(*cb, n, array); }, kTagSD);
}

}  // namespace zormig
