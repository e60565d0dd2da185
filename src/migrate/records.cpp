/*
 * Bounded writes and reads on the fixed-size fields of the migration records; each refuses what
 * lies outside its array and reports that as false.
 */
#include "records.h"

#include "migrate/runtime/text.h"

namespace zormig {

bool copyField(char* field, size_t size, const char* text) {
    if (size == 0) return false;
    if (!text) text = "";
    size_t n = strnlen(text, size);
    const bool whole = n < size;
    // With size 5 and "abcdefg", at most 4 bytes are kept, leaving room for the terminator.
    if (!whole) n = cutAtCharacter(text, size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
    return whole;
}

bool privilegeGranted(const unsigned char (&bitmap)[kPrivBitmapBytes], int32_t bit) {
    if (bit < 0 || bit >= kPrivBitmapBits) return false;
    // Bit 10 is found in byte 1 under the mask 0x04.
    return (bitmap[bit / 8] >> (bit % 8)) & 1;
}

bool setIndexColumnCount(DBIndexRecord& index, int32_t count) {
    if (count < 0 || count > kMaxIndexColumns) return false;
    index.sNumColumns = static_cast<int16_t>(count);
    return true;
}

bool setIndexColumn(DBIndexRecord& index, int32_t position, int32_t attrID, bool ascending) {
    // The count must be set first: in a zeroed record it is 0 and each position is refused.
    if (position < 0 || position >= index.sNumColumns || position >= kMaxIndexColumns) return false;
    ZORINDEXATTR_STRUCT& c = index.aColumns[position];
    c.lAttrID = attrID;
    c.lCompAttrID = 0;
    c.lAttrLength = 0;
    c.sIndexOrder = ascending ? 0 : 1;
    return true;
}

}  // namespace zormig
