// The national-language definitions: ZORListNLSLanguage (every language the server supports) and
// ZORListNLSKeywrd (the keywords of a class and code in one language). Neither keeps rows in the
// per-database cache: every call asks the server.
#include <cstddef>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using Language = _ZORLANGUAGE_STRUCT;
using Keyword = _ZORKEYWORD_STRUCT;

// ---- languages ------------------------------------------------------------------------------------

std::string dumpLanguage(const void* row, const RowReader*) {
    const auto* l = static_cast<const Language*>(row);
    // Both texts come from the fetched record; a language without a name prints an empty one.
    return format("LanguageCode %s LanguageName %s\n", l->szLanguageCode, l->szLanguageName);
}

// The code identifies the language, so a NULL there fails the fetch. The name has no such rule and
// may be NULL.
constexpr ColumnSpec kLanguageColumns[] = {
    col::text(1, offsetof(Language, szLanguageCode), sizeof(Language::szLanguageCode), 0, OnNull::Refused),
    col::text(2, offsetof(Language, szLanguageName), sizeof(Language::szLanguageName)),
};
const ListShape kLanguages{kLanguageColumns, dumpLanguage};  // none: an empty result, code 0

// Its entries carry a name of their own.
const ListSpec kLanguageList{
    .function = "ZORNLSLanguage",
    .procedure = "ZORLISTNLSLANG",
    .markers = 9,
    .type = ZOR_STRUCTID_LANGUAGE,
    .stamp = ZOR_STRUCTID_LANGUAGE,
    .rowSize = sizeof(Language),
    .registerLanguage = false,
    .callText = "Call SP ZORlist_NLSLang",
    .titles = {{"List Languages", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};

// ---- keywords -------------------------------------------------------------------------------------

std::string dumpKeyword(const void* row, const RowReader*) {
    const auto* k = static_cast<const Keyword*>(row);
    return format("KeywrdClass %d LanguageCode %s KeywrdCode %dKeywrdName %s KeywrdDesc %s", k->sKeywordClass,
                  k->szLanguageCode, k->lKeywordCode, k->szKeywordName, k->szKeywordDesc);
}

// The three columns that identify a keyword (language, class, code) must not be NULL; its name and
// description may be. The class is 16 bits wide and the code 32, as in the record and in the
// markers of the call.
constexpr ColumnSpec kKeywordColumns[] = {
    col::text(1, offsetof(Keyword, szLanguageCode), sizeof(Keyword::szLanguageCode), 0, OnNull::Refused),
    col::i16(2, offsetof(Keyword, sKeywordClass), OnNull::Refused),
    col::i32(3, offsetof(Keyword, lKeywordCode), OnNull::Refused),
    col::text(4, offsetof(Keyword, szKeywordName), sizeof(Keyword::szKeywordName)),
    col::text(5, offsetof(Keyword, szKeywordDesc), sizeof(Keyword::szKeywordDesc)),
};
// The message names all three inputs, because an empty result does not tell which of them matched
// nothing.
const ListShape kKeywords{kKeywordColumns, dumpKeyword,
                          {.code = ZOR_RC_INVALID_PARAMETER,
                           .message = "Invalid KeywordClass or KeywordCode or LanguageCode",
                           .end = End::Exit}};

// No .key is set, in line with every call asking the server. The three inputs go with .markers =
// 12, while the language list passes none and has 9; check this number when the markers of the
// call change.
const ListSpec kKeywordList{
    .function = "ZORListNLSKeywrd",
    .procedure = "ZORLISTNLSKEYWRD",
    .markers = 12,
    .type = ZOR_STRUCTID_KEYWORD,
    .stamp = ZOR_STRUCTID_KEYWORD,
    .rowSize = sizeof(Keyword),
    .registerLanguage = false,
    .callText = "Calling SP ZORlist_NLSKeywrd",
    .titles = {{"List NLS keywords", ZOR_TRACE_DATA}},
    .dumpAt = DumpAt::AsRead,
};

}  // namespace

// Takes no input of its own, so there is nothing to trace or check: once the request is open it
// goes straight to answer() with no markers and code 0.
extern "C" ZOR_API int32_t ZORListNLSLanguage(void* hConnection, void* hSession, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kLanguageList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        return r.answer(kLanguages, {}, 0, {});
    });
}

// Class and code are pointers to non-const because the checks may rewrite the caller's numbers in
// place.
extern "C" ZOR_API int32_t ZORListNLSKeywrd(void* hConnection, void* hSession, short* psKeywordClass,
                                            int32_t* plKeywordCode, const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kKeywordList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        // Shows the arguments as the caller passed them. It has to stay before refused(), which
        // may change the class and the code, and it uses pointers because they are not yet
        // checked.
        r.input(ZOR_TRACE_DATA, {tp::numAt("KeywordClass      ", psKeywordClass),
                                 tp::numAt("KeywordCode       ", plKeywordCode),
                                 tp::text("LanguageCode      ", pszLanguageCode)});
        // Each null check stands before the Rewrite of the same argument, which works on the
        // number behind the pointer. The class is a short, so its Rewrite states a width of 2
        // bytes; the int32_t code goes without one.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = psKeywordClass, .message = "Invalid pointer to Keyword Class"},
            {.kind = CheckKind::Rewrite, .arg = psKeywordClass, .width = 2},
            {.kind = CheckKind::Pointer, .arg = plKeywordCode, .message = "Invalid pointer to Keyword code"},
            {.kind = CheckKind::Rewrite, .arg = plKeywordCode},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        // Copied after the checks, so the markers carry the rewritten class and code. The copies
        // must live until answer() returns, as the markers point at them.
        int16_t keywordClass = *psKeywordClass;
        int32_t keywordCode = *plKeywordCode;
        // No language of the caller's own: the server chooses (NULL), the session's is not sent.
        const char* language = r.state().languageGiven() ? r.language() : nullptr;
        // The language value may be null here, unlike in the other lists, and then stands for an
        // SQL NULL. Replacing it with r.language() would send the session's language instead.
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::SmallInt, .value = &keywordClass},
            {.kind = MarkerKind::Integer, .value = &keywordCode},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(language), .size = 3},
        };
        return r.answer(kKeywords, markers, keywordCode, {});
    });
}
