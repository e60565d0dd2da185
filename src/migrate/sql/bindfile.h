// Bind files: what a package build binds, written from the compiled-in section tables.
//
// The build writes one file per package ("zorpmiqv.bnd", "zorpmic7.bnd": bindFileName) beside the
// library, with the tool src/migrate/bindgen (the workflow library writes its own the same way). A bind (bind.h) reads the file only to learn which
// package and which build of it is meant; the statements themselves always come from the tables
// compiled into the library, never from a file. The file is text, one item a line:
//
//   ZORBIND 1
//   package ZORPMIQV
//   token 6c1f0e3a9b2d4875
//   sections 5
//   section 1 Change SetAuthId in 460:129 out -
//   section 2 Immediate ExecImmediate in - out -
//   section 4 Cursor CheckPendingTables in - out 460:128w
//   ...
//
// The token (16 lower-case hex digits) is FNV-1a (64 bits) over the package name and, per section
// in table order, its number, kind, the type code, width and flags of every input and output, and
// its text: a build whose statements differ in any of these has another token. A section record
// lists the variables as code:width (numbers: the code alone), flags appended ("d" descriptive,
// "w" whole, "s" secret); "-" for none. Records are for people reading the file; a bind checks the
// first three lines.
//
// Changing the format: a new version number in the first line (kMagic), the writer and the reader
// below, and the golden text of the bind-file test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "migrate/sql/section.h"

namespace zormig::sql {

inline constexpr std::string_view kBindFileMagic = "ZORBIND 1";

namespace detail {

inline constexpr uint64_t kFnvOffset = 14695981039346656037ull;
inline constexpr uint64_t kFnvPrime = 1099511628211ull;

constexpr uint64_t fnvByte(uint64_t h, unsigned char b) { return (h ^ b) * kFnvPrime; }

// A number as its four bytes, least significant first.
constexpr uint64_t fnvNumber(uint64_t h, uint32_t v) {
    for (int i = 0; i < 4; ++i) h = fnvByte(h, static_cast<unsigned char>(v >> (8 * i)));
    return h;
}

// A text as its length, then its bytes (so that no two sequences of texts hash alike by their
// boundaries).
constexpr uint64_t fnvText(uint64_t h, std::string_view s) {
    h = fnvNumber(h, static_cast<uint32_t>(s.size()));
    for (char c : s) h = fnvByte(h, static_cast<unsigned char>(c));
    return h;
}

constexpr uint64_t fnvVars(uint64_t h, std::span<const Var> vars) {
    h = fnvNumber(h, static_cast<uint32_t>(vars.size()));
    for (const Var& v : vars) {
        h = fnvNumber(h, static_cast<uint32_t>(static_cast<uint16_t>(v.code())));
        h = fnvNumber(h, v.width);
        h = fnvNumber(h, v.flags);
    }
    return h;
}

}  // namespace detail

// The token of a package build.
constexpr uint64_t packageToken(const PackageDef& def) {
    uint64_t h = detail::fnvText(detail::kFnvOffset, def.name);
    h = detail::fnvNumber(h, static_cast<uint32_t>(def.sections.size()));
    for (const Section& s : def.sections) {
        h = detail::fnvNumber(h, static_cast<uint32_t>(static_cast<uint16_t>(s.number)));
        h = detail::fnvNumber(h, static_cast<uint32_t>(s.kind));
        h = detail::fnvVars(h, s.in);
        h = detail::fnvVars(h, s.out);
        h = detail::fnvText(h, s.text);
    }
    return h;
}

// "zorpmiqv.bnd" for ZORPMIQV: the package name in lower case.
std::string bindFileName(const PackageDef& def);

// The whole file of a package build.
std::string bindFileText(const PackageDef& def);

// Writes the package's bind file into `directory` in one step (a temporary file renamed), so that
// a bind never reads half a file. "" when written, else what went wrong.
std::string writeBindFile(const std::string& directory, const PackageDef& def);

// What a bind reads from a file: its package and token.
struct BindFileHeader {
    std::string package;
    uint64_t token = 0;
};

// The header of a file's text; nullopt when the text is no bind file of this format.
std::optional<BindFileHeader> parseBindFile(std::string_view text);

}  // namespace zormig::sql
