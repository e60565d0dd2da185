// Small text helpers of the migration steps.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zormig {

// Removes the blanks (the space character only) at the end of `text`, in place: names read from
// fixed-width columns arrive padded. A text of blanks only becomes empty; tabs stay.
void TrimTrailingBlanks(char* text);

// How many of the first `n` bytes of `text` (which has at least n + 1 readable bytes, or n bytes
// and its end there) to keep so that a cut never splits a UTF-8 sequence: the server refuses half
// a character.
size_t cutAtCharacter(const char* text, size_t n);

// A plain name: one or more ASCII letters, digits, "_", "$", "#" and "@".
bool isPlainName(std::string_view s);
// An ordinary identifier: a plain name that begins with a letter. Such a name means the same
// quoted or not, in a statement, a path or a script, and carries nothing that could end one.
bool isOrdinaryIdentifier(std::string_view s);

// A text as the inside of an SQL character literal ('...'): every quote doubled.
std::string literalText(std::string_view text);

// The text of a fixed field, read up to its terminator or its size.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

}  // namespace zormig
