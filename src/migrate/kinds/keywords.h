// The keyword rows of a definition: its names in the other languages of the old system, read from
// the old library server and written as the NLS keywords of its new definition. Attributes use
// keyword class 1, index classes (item types) class 2.
//
//   int32_t n = 0;
//   KeywordRecord* keywords = nullptr;
//   if (int32_t sql = GetKeywords(cb, 1, oldId, cb.LangCode, &n, &keywords)) ...  // ErrorMessage set
//   ...
//   if (int32_t rc = DefineNLSString(cb, 1, newId, newName, n, keywords)) ...     // ErrorMessage set
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

// Reads the keyword rows of one old definition (class, id; the rows of other languages than
// `language`) on the current connection into one zeroed, malloc'd array: *count the rows read, no
// array when there are none. Returns 0, the failing SQL code, or 22000 when the array cannot be
// had; a failure sets ExtErrorCode and ErrorMessage (never ErrorCode) and hands nothing out.
int32_t GetKeywords(ControlBlock& cb, int16_t keywordClass, int32_t objectId, const char* language, int32_t* count,
                    KeywordRecord** keywords);

// Writes each keyword row as the NLS keyword (class, code) of its language, named `keywordName`
// with the row's text as its description (action 2, update). Returns 0 or the result of the
// first call that fails, whose ExtErrorCode and ErrorMessage it sets; *extRC (when given) the
// lExtRC of that call.
int32_t DefineNLSString(ControlBlock& cb, int16_t keywordClass, int32_t keywordCode, const char* keywordName,
                        int32_t count, const KeywordRecord* keywords, int32_t* extRC = nullptr);

}  // namespace zormig
