// ZORListMimeType: the MIME-type definitions, all or one, with their names in one language.
#include <cstddef>
#include <cstring>

#include "runtime/listengine.h"

using namespace zor;

namespace {

using Mime = _ZORMIMETYPESTRUCT;

// The row's cache key, the counterpart of the id handed to answer() at the end of the call.
int32_t mimeTypeId(const void* row) { return static_cast<const Mime*>(row)->lMimeTypeID; }

std::string dumpMimeType(const void* row, const RowReader*) {
    const auto* m = static_cast<const Mime*>(row);
    // %.4d fills with zeros, so id 7 shows as 0007. %-30s pads but does not cut, so longer texts
    // appear whole.
    return format("MimeTypeId: %.4d  MimeTypeFlag: %.4d  MimeType %-30s  ApplName %-30s   ApplFlags %-30s  "
                  "Suffixes %-30s LanguageCode: %s  MimeTypeName: %-30s  MimeTypeDesc: %-40s",
                  m->lMimeTypeID, m->lMimeTypeFlag, m->szMimeType, m->szApplName, m->szApplFlags, m->szSuffixes,
                  m->szLanguageCode, m->szMimeTypeName, m->szMimeTypeDesc);
}

// The four texts of the type may be NULL (an empty field); name and description may not.
constexpr ColumnSpec kMimeColumns[] = {
    col::i32(1, offsetof(Mime, lMimeTypeID), OnNull::Refused),
    col::i32(2, offsetof(Mime, lMimeTypeFlag), OnNull::Refused),
    col::text(3, offsetof(Mime, szMimeType), sizeof(Mime::szMimeType)),
    col::text(4, offsetof(Mime, szApplName), sizeof(Mime::szApplName)),
    col::text(5, offsetof(Mime, szApplFlags), sizeof(Mime::szApplFlags)),
    col::text(6, offsetof(Mime, szSuffixes), sizeof(Mime::szSuffixes)),
    col::text(7, offsetof(Mime, szMimeTypeName), sizeof(Mime::szMimeTypeName), 0, OnNull::Refused),
    col::text(8, offsetof(Mime, szMimeTypeDesc), sizeof(Mime::szMimeTypeDesc), 0, OnNull::Refused),
};
// Unlike the domain list, an empty result sets no code or message of its own here, only the SQL
// error text, and it ends through End::Exit.
const ListShape kMimeTypes{kMimeColumns, dumpMimeType,
                           {.sqlError = "No rows found in table", .end = End::Exit}};

const ListSpec kMimeTypeList{
    .function = "ZORListMimeType",
    .procedure = "ZORLISTMIMETYPE",
    .markers = 11,
    .type = ZOR_STRUCTID_MIME_TYPE,
    .stamp = ZOR_STRUCTID_MIME_TYPE,
    .rowSize = sizeof(Mime),
    .key = mimeTypeId,
    .callText = "Call stored procedure",
    .titles = {{"List Mime Types", ZOR_TRACE_DATA}, {"Fetching from cursor", ZOR_TRACE_DATA}},
    .countLabel = "Count        ",
};

// Refuses -2 and below; -1, 0 and positive ids pass. It reads through the pointer, so it may only
// run after the null check.
bool belowMinusOne(const CheckState&, const void* id) { return *static_cast<const int32_t*>(id) < -1; }

}  // namespace

extern "C" ZOR_API int32_t ZORListMimeType(void* hConnection, void* hSession, const int32_t* plMimeTypeID,
                                           const char* pszLanguageCode, _ZORRC_STRUCT* pRC) {
    return guarded(pRC, [&] {
        ListRequest r(kMimeTypeList, hConnection, hSession, pRC);
        if (r.ended()) return r.result();
        r.input(ZOR_TRACE_DATA, {tp::numAt("MimeTypeId        ", plMimeTypeID),
                                 tp::text("Language Code    ", pszLanguageCode)});
        // An id out of range is refused here, not rewritten as in the domain list, so the caller's
        // number stays untouched and the parameter is a pointer to const. The order matters: null
        // check first, then the value test.
        const Check checks[] = {
            {.kind = CheckKind::Pointer, .arg = plMimeTypeID, .message = "Invalid pointer to MimeType Id",
             .end = End::Exit},
            {.kind = CheckKind::Test, .arg = plMimeTypeID, .message = "MimeTypeId has Invalid value", .end = End::Exit,
             .test = belowMinusOne},
            {.kind = CheckKind::Language, .arg = pszLanguageCode},
        };
        if (r.refused(checks)) return r.result();
        int32_t id = *plMimeTypeID;
        // Taken once after the language check and used for the marker and for the rows, so the
        // language stamped on a row is the one the server was asked for.
        const char* language = r.language();
        const MarkerSpec markers[] = {
            {.kind = MarkerKind::Integer, .value = &id},
            {.kind = MarkerKind::Char, .value = const_cast<char*>(language), .size = 3},
        };
        // Every row is in the language the call used.
        const ListHooks hooks{.eachRow = [language](void* row) {
            // None of the eight fetched columns holds the language, so it is filled in here. At
            // most three bytes are copied, without a terminator: the byte after them must already
            // be zero for the text to end there. The lambda holds only the pointer, so the text
            // must outlive answer().
            std::memcpy(static_cast<Mime*>(row)->szLanguageCode, language, strnlen(language, 3));
        }};
        // The id is passed on as the code that matches the mimeTypeId row key.
        return r.answer(kMimeTypes, markers, id, {}, hooks);
    });
}
