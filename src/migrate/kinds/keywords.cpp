/*
 * Carries a definition's keyword rows from the old library server to the new one in two halves.
 * The reading half counts the rows, allocates for that count and fills the array through a cursor;
 * the writing half sends the array to the server one row per call. The caller holds the array in
 * between and releases it with std::free. Both halves report through the control block's
 * ExtErrorCode and message.
 */
#include "migrate/kinds/keywords.h"

#include <cstdlib>

#include "migrate/runtime/alloc.h"
#include "migrate/runtime/log.h"
#include "migrate/runtime/report.h"
#include "migrate/runtime/text.h"
#include "migrate/sql/zorpmic7.h"
#include "zorclient.h"

namespace zormig {

namespace {

constexpr int32_t kNoMemory = 22000;
constexpr short kUpdate = 2;

}  // namespace

int32_t GetKeywords(ControlBlock& cb, int16_t keywordClass, int32_t objectId, const char* language, int32_t* count,
                    KeywordRecord** keywords) {
    *count = 0;
    *keywords = nullptr;
    int32_t n = 0;
    int32_t code = CountKeywords(keywordClass, objectId, language, &n);
    cb.ExtErrorCode = code;
    if (code != 0) {
        setMessage(cb, kTagSD, "Error getting count of Keywords. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    if (n <= 0) return 0;
    KeywordRecord* a = allocRecords<KeywordRecord>(static_cast<size_t>(n));
    if (!a) {
        cb.ExtErrorCode = kNoMemory;
        setMessage(cb, kTagSD, "Error Allocating memory (%s %d)");
        return kNoMemory;
    }
    code = KeywordCursor(0, keywordClass, objectId, language, nullptr);
    cb.ExtErrorCode = code;
    if (code != 0) {
        std::free(a);
        setMessage(cb, kTagSD, "Error opening keyword query cursor. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    int32_t filled = 0;
    // The count caps the loop, so rows that appear after counting cannot overrun the array. With a
    // count of 3 and only 2 rows left, the third fetch answers 100 and filled stays 2.
    while (filled < n && (code = KeywordCursor(1, keywordClass, objectId, language, &a[filled])) == 0)
        TrimTrailingBlanks(a[filled++].szText);  // the name column is fixed-width
    // Closed before the fetch result is examined, so a failed fetch closes it too; the close's own
    // answer is dropped and code keeps the fetch's.
    KeywordCursor(2, keywordClass, objectId, language, nullptr);
    if (code != 0 && code != 100) {
        std::free(a);
        cb.ExtErrorCode = code;
        setMessage(cb, kTagSD, "Error fetching keyword info. DB SQL Code: %ld (%s %d)", code);
        return code;
    }
    cb.ExtErrorCode = 0;
    // Counted rows can be gone by the fetch; the caller then sees null and 0, as with no rows.
    if (filled == 0) {
        std::free(a);
        return 0;
    }
    *count = filled;
    *keywords = a;
    return 0;
}

int32_t DefineNLSString(ControlBlock& cb, int16_t keywordClass, int32_t keywordCode, const char* keywordName,
                        int32_t count, const KeywordRecord* keywords, int32_t* extRC) {
    if (extRC) *extRC = 0;
    logLine("%s: DefineNLSString Entered\n");
    if (count <= 0 || !keywords) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const KeywordRecord& k = keywords[i];
        logLine("%s: Calling ZORDefineNLSKeywords.Keyword Class: %d Keywordstring %s\n", keywordClass, k.szText);
        // Passed by address, so each row starts from fresh copies.
        short cls = keywordClass;
        int32_t code = keywordCode;
        _ZORRC_STRUCT rc{};
        const int32_t result =
            ZORDefineNLSKeywrd(cb.ApiConnection, cb.ApiSession, &kUpdate, &cls, &code, k.szLanguage, keywordName,
                               k.szText, &rc);
        cb.ExtErrorCode = result;
        logLine("%s: ZORDEfineNLSKeyword returned: %ld\n", result);
        if (result != 0) {
            if (extRC) *extRC = rc.lExtRC;
            setMessage(cb, kTagSD,
                       "Error in ZORDefineNLSKeyword() Language Code: %s, Keyword Class: %d, Keyword Name: %s, Keyword "
                       "String: %s, Return Code: %d, Ext Ret Code: %d\n",
                       k.szLanguage, static_cast<int32_t>(keywordClass), keywordName, k.szText, result, rc.lExtRC);
            // Rows sent before the failing one are not taken back here.
            return result;
        }
    }
    return 0;
}

}  // namespace zormig
