/*
 * Moves languages and content classes to the new system, each in a fetch, a define and a record
 * step. Both are described by constant tables that the shared step functions run, but content
 * classes have a define loop of their own because a refused add can still end in a usable
 * MIME-type id. That loop keeps a list of known types, searches it when an add is refused, and
 * leaves the chosen id in the record. The record step then writes that id, so it has to run after
 * the define step on the same array.
 */
#include "migrate/kinds/languages.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "migrate/kinds/pattern.h"
#include "migrate/sql/zorpmic7.h"

namespace zormig {

namespace {

using kinds::Count;
using kinds::DefineCall;
using kinds::Kind;
using kinds::SubStep;
using kinds::Total;

inline constexpr short kAdd = 1;
inline constexpr int32_t kLanguageExists = 7066;
inline constexpr int32_t kMimeTypeLimit = 254;  // the longest type ZORDefineMimeType takes
// Taken when no known definition has the class's type.
inline constexpr int32_t kFallbackMimeTypeID = 1;

// ---------------------------------------------------------------------------------------------
// Kind 1: languages.

inline constexpr Count kContentClassCount{CountOldContentClasses, ZOR_MIGERR_READ_CONTENT_CLASSES,
                                          "Error getting count of Content Classes. DB SQL Code: %ld (%s %d)"};
inline constexpr Count kAlsoCountedWithLanguages[] = {kContentClassCount};
// A language the new system already has needs no new definition, so this answer does not stop the
// step and its code can still be recorded.
inline constexpr int32_t kLanguageAccepted[] = {kLanguageExists};

inline constexpr DefineCall<LanguageRecord> kDefineLanguage[] = {{
    .logCalling = [](const ControlBlock&, const LanguageRecord& r) {
        logLine("%s: Calling ZORDefineNLSLanguages. LangCode: %s\n", r.szCode);
    },
    .call = [](ControlBlock& cb, LanguageRecord& r, SubStep&, _ZORRC_STRUCT& rc) {
        return ZORDefineNLSLanguage(cb.ApiConnection, cb.ApiSession, &kAdd, r.szCode, r.szName, &rc);
    },
    .outcome = "%s: ZORDefineNLSLanguage return code: %ld\n",
    .accepted = kLanguageAccepted,
    .refused = [](ControlBlock& cb, const LanguageRecord& r, const _ZORRC_STRUCT& rc) -> int32_t {
        return fail(cb, kTagSD, ZOR_MIGERR_DEFINE_LANGUAGE, rc.lRC)
            .inserts("%d,%d,%d,%s", rc.lRC, rc.lExtRC, r.szName)
            .message("Error in ZORDefineNLSLanguage() Language Code: %s, Language Name: %s API Return Code: %ld, "
                     "External Return Code: %ld (%s %d)\n",
                     r.szCode, r.szName, rc.lRC, rc.lExtRC);
    },
}};

inline constexpr Kind<LanguageRecord> kLanguages{
    .fetch = {.count = {CountOldLanguages, ZOR_MIGERR_READ_LANGUAGES,
                        "Error getting count of languages. DB SQL Code: %ld (%s %d)"},
              .alsoCounted = kAlsoCountedWithLanguages,
              .total = Total::Counted,
              .cursor = LanguageCursor,
              .readCode = ZOR_MIGERR_READ_LANGUAGES,
              .openText = "Error Opening Language Query Cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error Fetching language cursor. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineLangsToQV8 Entered\n",
               .exited = "%s: DefineLangsToQV8 Exited\n",
               .calls = kDefineLanguage},
    .record = {.insert = [](const LanguageRecord& r) { return InsertLangMapping(r.szCode); },
               .refused = [](ControlBlock& cb, const LanguageRecord& r, int32_t code) -> int32_t {
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%s", code, "QV2ZORLANGS", r.szCode)
                       .message("Error Adding defined language to mapping table. Language Code: %s, SqlCode: %ld "
                                "(%s %d)\n",
                                r.szCode, code);
               }},
};

// ---------------------------------------------------------------------------------------------
// Kind 2: content classes. The define step lists the new system's MIME types first and falls back
// on them, so it is the pattern's steps in an order of its own.

inline constexpr Kind<ContentClassRecord> kContentClasses{
    .fetch = {.count = kContentClassCount,
              .total = Total::Folded,
              .cursor = ContentClassCursor,
              .readCode = ZOR_MIGERR_READ_CONTENT_CLASSES,
              .openText = "Error Opening CC Query Cursor. DB SQL Code: %ld (%s %d)",
              .fetchText = "Error Fetching Content Classes. DB SQL Code: %ld (%s %d)"},
    .define = {.entered = "%s: DefineCCsToQV8 Entered\n", .exited = "%s: DefineCCsToQV8 Exited\n"},
    .record = {.insert = [](const ContentClassRecord& r) { return InsertContentClassMapping(r.lClass, r.lMimeTypeID); },
               .refused = [](ControlBlock& cb, const ContentClassRecord& r, int32_t code) -> int32_t {
                   return fail(cb, kTagSD, ZOR_MIGERR_RECORD_MAPPING, code)
                       .inserts("%d,%d,%s,%d", code, "QV2ZORCCS", r.lClass)
                       .message("Error Adding defined language to mapping table. QV7 Content Class: %d, QV8 Mimetype "
                                "Id: %d SqlCode: %ld (%s %d)\n",
                                r.lClass, r.lMimeTypeID, code);
               }},
};

// A MIME-type definition of the new system: its id and type.
struct KnownType {
    // The id given to a class whose type matches this entry.
    int32_t id;
    // An owned copy, because the server's row buffer is released before the list is searched.
    std::string type;
};

// The new system's MIME-type definitions in the control block's language, or the failure.
int32_t listMimeTypes(ControlBlock& cb, std::vector<KnownType>& known) {
    const int32_t all = -1;
    _ZORRC_STRUCT rc{};
    // On success rc carries the result set: pParam1 points to the rows and lParam1 counts them.
    const int32_t result = ZORListMimeType(cb.ApiConnection, cb.ApiSession, &all, cb.LangCode, &rc);
    cb.ExtErrorCode = result;
    if (result != 0)
        return fail(cb, kTagSD, ZOR_MIGERR_READ_CONTENT_CLASSES, result)
            .inserts("%d,%d,%d,0", rc.lExtRC, result)
            .message("ZORListMimeType() Error.  Return Code: %ld, External Return Code: %d(%s %d)", result, rc.lExtRC);
    const auto* rows = static_cast<const _ZORMIMETYPESTRUCT*>(rc.pParam1);
    // A null row pointer gives an empty list, not a failure; classes then match only types added
    // during the step, or fall back to id 1.
    for (int32_t k = 0; rows && k < rc.lParam1; ++k) known.push_back({rows[k].lMimeTypeID, rows[k].szMimeType});
    // A second return structure keeps the free call's answer apart from rc, which still holds the
    // row pointer being freed.
    _ZORRC_STRUCT freed{};
    if (rows) ZORFree(cb.ApiConnection, cb.ApiSession, rc.pParam1, &freed);
    return 0;
}

// Returns the first entry whose type is equal apart from letter case, so "IMAGE/TIFF" finds
// "image/tiff", and null when there is none. Entries listed by the server come before those the
// step adds, so they win a tie. The pointer goes into the vector and is good only until the next
// push_back.
const KnownType* matching(const std::vector<KnownType>& known, const char* type) {
    for (const KnownType& k : known)
        if (strcasecmp(k.type.c_str(), type) == 0) return &k;
    return nullptr;
}

// Runs in a fixed order: begin, list the known types, add or match each class, end. Once
// beginDefine has succeeded, every way out passes through CommitWork or endDefine; a new early
// return has to do the same.
int32_t defineContentClasses(ControlBlock& cb, int32_t n, ContentClassRecord* array) {
    const kinds::DefineTable<ContentClassRecord>& d = kContentClasses.define;
    if (int32_t rc = kinds::beginDefine(cb, d.entered)) return rc;
    std::vector<KnownType> known;
    // Listed before the first add, because any class may need the list as soon as its own add is
    // refused.
    if (int32_t rc = listMimeTypes(cb, known)) {
        kinds::CommitWork();
        return rc;
    }
    int32_t fallbacks = 0;
    for (int32_t i = 0; array && i < n; ++i) {
        ContentClassRecord& r = array[i];
        logLine("%s: Calling ZORDefineMimeType. CC Code: %s\n", r.szName);
        int32_t flag = 0;
        _ZORRC_STRUCT rc{};
        // The id is passed by address: after a successful add, r.lMimeTypeID is the new
        // definition's id, used for the known list and later for the mapping row.
        const int32_t result = ZORDefineMimeType(cb.ApiConnection, cb.ApiSession, &kAdd, &r.lMimeTypeID, &flag,
                                                 r.szMimeType, "", "", "", cb.LangCode, r.szName, r.szDesc, &rc);
        cb.ExtErrorCode = result;
        logLine("%s: ZORDefineMimeType Return Code: %ld\n", result);
        if (result == 0) {
            known.push_back({r.lMimeTypeID, r.szMimeType});  // a later class of this type matches it
            kinds::markDefined(cb, r.bDefined);
            continue;
        }
        // foundExisting judges by the return structure, so the call's result is put there first.
        rc.lRC = result;
        // Both conditions are needed: the same return code for a type of 254 characters or fewer
        // is some other bad parameter and ends the step. A type of 300 characters goes on to the
        // search below.
        const bool tooLong = result == ZOR_RC_INVALID_PARAMETER && std::strlen(r.szMimeType) > kMimeTypeLimit;
        if (!kinds::foundExisting(rc) && !tooLong) {
            // Neither an existing type nor one that is too long, so the step stops here and the
            // classes after this one are not tried.
            const int32_t code = fail(cb, kTagSD, ZOR_MIGERR_READ_CONTENT_CLASSES, result)
                                     .inserts("%d,%d,%d,%s", result, rc.lExtRC, r.szName)
                                     .message("Error in ZORDefineMimeType() CC Name: %s API Return Code: %ld, External "
                                              "Return Code: %ld (%s %d)\n",
                                              r.szName, result, rc.lExtRC);
            kinds::CommitWork();
            return code;
        }
        const KnownType* match = matching(known, r.szMimeType);
        // Overwrites whatever the refused call left in the field. If the type is listed with id
        // 12, the class gets 12; if it is not listed, it gets 1.
        r.lMimeTypeID = match ? match->id : kFallbackMimeTypeID;
        logLine("%s: ***Warning*** Matched to QV8MimeTypeID %ld\n", r.lMimeTypeID);
        // A class on the fallback id is marked as well, with false as the last argument to tell it
        // from a real match.
        kinds::markDefined(cb, r.bDefined, match != nullptr);
        if (!match) ++fallbacks;
    }
    if (fallbacks > 0)
        logLine("%s: ***Warning*** %d Content Classes mapped to QV8MimeTypeID 1 for want of a MIME type definition\n",
                fallbacks);
    return kinds::endDefine(cb, d.exited);
}

}  // namespace

int32_t GetLanguages(ControlBlock* cb, int32_t* n, int32_t* total, LanguageRecord** array) {
    return kinds::fetchStep(kLanguages, cb, n, total, array);
}
// The error code handed over is the kind's own.
int32_t DefineLangsToQV8(ControlBlock* cb, int32_t n, LanguageRecord* array) {
    return kinds::defineStep(kLanguages, ZOR_MIGERR_DEFINE_LANGUAGE, cb, n, array);
}
int32_t RecordLanguages(ControlBlock* cb, int32_t n, LanguageRecord* array) {
    return kinds::recordStep(kLanguages, cb, n, array);
}

int32_t GetContentClasses(ControlBlock* cb, int32_t* n, int32_t* total, ContentClassRecord** array) {
    return kinds::fetchStep(kContentClasses, cb, n, total, array);
}
int32_t DefineCCsToQV8(ControlBlock* cb, int32_t n, ContentClassRecord* array) {
    // The table for this kind has no calls to run, so the loop is handed over as a function. It
    // captures n and array by reference and so must be run before this function returns.
    return kinds::ownDefineStep(ZOR_MIGERR_READ_CONTENT_CLASSES, cb,
                                [&](ControlBlock& c) { return defineContentClasses(c, n, array); });
}
// Each mapping row pairs lClass with the lMimeTypeID settled by the define step, whether new,
// matched or fallback.
int32_t RecordContentClasses(ControlBlock* cb, int32_t n, ContentClassRecord* array) {
    return kinds::recordStep(kContentClasses, cb, n, array);
}

}  // namespace zormig
