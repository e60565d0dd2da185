// Kinds 1 and 2 of the system-definition migration: languages and content classes.
//
//   languages        every old language without a QV2ZORLANGS row is added with
//                    ZORDefineNLSLanguage (0, or 7066 for a language the new system has, counts
//                    as defined); its code goes into QV2ZORLANGS. The reported total counts the
//                    content classes too.
//   content classes  every old class without a QV2ZORCCS row gets a MIME-type definition: a new one
//                    from ZORDefineMimeType; when the add answers that the type exists (7015 with
//                    lExtRC -803), or refuses a type over 254 characters (7123), the first listed
//                    definition of that type (letter case aside: the new system's list as it stood
//                    before the step, with the types the step adds), or else id 1. Any other answer
//                    ends the kind (22083). The pair of class and MIME-type id goes into QV2ZORCCS.
//
// The step functions have the arguments of the kind table; each returns 0 or the ErrorCode it set.
#pragma once

#include <cstdint>

#include "migrate/records.h"
#include "zormigrate.h"

namespace zormig {

int32_t GetLanguages(ControlBlock* cb, int32_t* n, int32_t* total, LanguageRecord** array);
int32_t DefineLangsToQV8(ControlBlock* cb, int32_t n, LanguageRecord* array);
int32_t RecordLanguages(ControlBlock* cb, int32_t n, LanguageRecord* array);

int32_t GetContentClasses(ControlBlock* cb, int32_t* n, int32_t* total, ContentClassRecord** array);
int32_t DefineCCsToQV8(ControlBlock* cb, int32_t n, ContentClassRecord* array);
int32_t RecordContentClasses(ControlBlock* cb, int32_t n, ContentClassRecord* array);

}  // namespace zormig
