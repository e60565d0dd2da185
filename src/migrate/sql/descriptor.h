// The descriptor area of a query prepared at run time (FetchColumns): the caller's columns.
//
//   sql::SqlColumn cols[2] = {};
//   sql::SqlDescriptor d{.column = cols};
//   FetchColumns(0, "SELECT ITEMID, ATTRIBUTE00012 FROM MVT0000500012", 2, &d);   // prepare, describe, open
//   // d.described is the number of result columns; cols[i].type and .length describe each one.
//   // The caller gives each column its buffer: .data, .capacity (bytes) and, for NULLs, .indicator.
//   while (FetchColumns(1, nullptr, 0, &d) == 0) ...                             // one row
//   FetchColumns(2, nullptr, 0, &d);
//
// Describe gives the type codes 452 (CHAR), 448 (VARCHAR: varying text, long text, bytes), 496
// (INTEGER; also a 64-bit column, whose values must fit), 500 (SMALLINT; also booleans the driver
// reports as bits), 480 (floating point), 484 (DECIMAL), 392 (TIMESTAMP), 384 (DATE), 388 (TIME), plus
// 1 when the column may be NULL; the length in bytes (DECIMAL: the precision in the first byte, the
// scale in the second; see decimalLength). Any other server type reads as 448 text.
//
// A fetch writes each column whose data pointer is set, in the host form of its (possibly changed)
// type, never more than its capacity:
//   452, 460    the text, terminated (cut at capacity - 1)
//   448, 456    a 16-bit length, then the bytes (cut at capacity - 2), terminated when room is left
//   496 / 500   int32_t / int16_t          480  double
//   484         packed decimal of precision p and scale s (length), p / 2 + 1 bytes, two digits a
//               byte, the last low nibble the sign: C positive, D negative; fraction digits past s
//               are dropped, a value with more than p - s integer digits fails the fetch
//   392         "YYYY-MM-DD-HH.MM.SS.ffffff"   384  "YYYY-MM-DD"   388  "HH.MM.SS"  (terminated)
// The indicator (when set) receives 0, -1 for NULL, or the whole length of a cut text. A NULL in a
// column without indicator zeroes the column's buffer (no earlier row's value stays) and gives
// -305, which FetchColumns turns into 0. A number buffer below its host form's size gives
// kSqlDescriptorTooSmall.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zormig::sql {

struct SqlColumn {
    int16_t type = 0;            // host type code, + 1 when nullable
    int16_t length = 0;          // described length; DECIMAL: precision and scale (decimalLength)
    void* data = nullptr;        // the caller's buffer
    int16_t* indicator = nullptr;
    int32_t capacity = 0;        // bytes at data
};

struct SqlDescriptor {
    int16_t allocated = 0;  // entries of `column` that the package may use (FetchColumns sets it)
    int16_t described = 0;  // result columns of the prepared query
    SqlColumn* column = nullptr;
};

inline constexpr int kMaxDecimalPrecision = 31;

// The length of a DECIMAL column: the precision in its first byte, the scale in its second.
inline int16_t decimalLength(int precision, int scale) {
    const unsigned char b[2] = {static_cast<unsigned char>(precision), static_cast<unsigned char>(scale)};
    int16_t length;
    std::memcpy(&length, b, sizeof length);
    return length;
}
inline int decimalPrecision(int16_t length) {
    unsigned char b[2];
    std::memcpy(b, &length, sizeof b);
    return b[0];
}
inline int decimalScale(int16_t length) {
    unsigned char b[2];
    std::memcpy(b, &length, sizeof b);
    return b[1];
}
constexpr int packedSize(int precision) { return precision / 2 + 1; }

// The decimal text (an optional sign, digits, an optional point and digits) as packed decimal
// of precision p (1..31) and scale s (0..p) into out[packedSize(p)]. False (out untouched) when the
// text is not such a number or its integer digits exceed p - s.
bool toPackedDecimal(std::string_view text, int precision, int scale, unsigned char* out);

}  // namespace zormig::sql
