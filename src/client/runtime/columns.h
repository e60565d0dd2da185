// Result-set rows into fixed-shape records: a column schema maps each column of a set to a field of
// the row record, and a RowReader binds, fetches and collects the rows.
//
// A schema entry (ColumnSpec) names the column (1-based), the C type it is fetched as, the field it
// fills (offset and width of the field in the row), the bytes fetched for a text, and the rule for
// a NULL:
//   Refused   bound without an indicator: the driver refuses the NULL and the fetch fails (7015 with
//             the fetch's diagnostics)
//   Zero      bound with an indicator; the field keeps the zero of the fresh row (0, or "")
//   Stars     the text "**"
//   MinusOne  the number -1
// A trace-only column (field kNoField) is fetched but fills no field; the call reads it from the
// reader (text(), number()) for its trace. An unbound column is never bound or read (a column the
// client must not see).
//
// Fetched values reach a scratch row first. Every fetched row then becomes a fresh record: zeroed,
// stamped (the 32-bit structure id at offset 0, when the stamp is not 0), and filled column by column:
// numbers converted to the field's width (a 16-bit column widened with its sign into a 32-bit field),
// texts copied up to their terminator, never more than the fetched bytes nor more than the field
// holds with its terminator. A fetch that delivers data with a warning (a text cut to its buffer,
// 01004) is a row. More rows than the schema's cap end the read (OverCap, the row not taken); the
// call decides its code. The records are collected in memory of the reader's own and handed out as
// one block of exactly count x rowSize bytes from malloc (handOut); a row for which no memory can
// be had ends the read with NoMemory (lRC 7000), the rows taken so far staying with the reader.
//
// A reader with a row size of 0 keeps no records: each fetched row is only seen through text() and
// number() until the next fetch.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

#include "runtime/call.h"
#include "runtime/listcache.h"

namespace zor {

enum class OnNull : uint8_t { Refused, Zero, Stars, MinusOne };

inline constexpr size_t kNoField = static_cast<size_t>(-1);

struct ColumnSpec {
    SQLUSMALLINT column;
    SQLSMALLINT cType;         // SQL_C_SLONG, SQL_C_SSHORT, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_CHAR
    size_t field = kNoField;   // offset of the field in the row; kNoField: trace-only
    size_t width = 0;          // bytes of the field (a text's array with its terminator; 2, 4, 8)
    size_t buffer = 0;         // texts: bytes fetched, terminator included (0: the field's width)
    OnNull onNull = OnNull::Zero;
    bool unbound = false;      // never bound, never read
};

// Schema entries.
namespace col {
constexpr ColumnSpec i32(SQLUSMALLINT n, size_t field, OnNull null = OnNull::Zero) {
    return {n, SQL_C_SLONG, field, 4, 0, null, false};
}
constexpr ColumnSpec i16(SQLUSMALLINT n, size_t field, OnNull null = OnNull::Zero) {
    return {n, SQL_C_SSHORT, field, 2, 0, null, false};
}
// A 16-bit column into a 32-bit field, widened with its sign.
constexpr ColumnSpec i16to32(SQLUSMALLINT n, size_t field, OnNull null = OnNull::Zero) {
    return {n, SQL_C_SSHORT, field, 4, 0, null, false};
}
constexpr ColumnSpec i64(SQLUSMALLINT n, size_t field, OnNull null = OnNull::Zero) {
    return {n, SQL_C_SBIGINT, field, 8, 0, null, false};
}
constexpr ColumnSpec f64(SQLUSMALLINT n, size_t field, OnNull null = OnNull::Zero) {
    return {n, SQL_C_DOUBLE, field, 8, 0, null, false};
}
// A text into a field of `width` bytes, fetched into `buffer` bytes (0: width).
constexpr ColumnSpec text(SQLUSMALLINT n, size_t field, size_t width, size_t buffer = 0,
                          OnNull null = OnNull::Zero) {
    return {n, SQL_C_CHAR, field, width, buffer, null, false};
}
constexpr ColumnSpec traceText(SQLUSMALLINT n, size_t buffer, OnNull null = OnNull::Zero) {
    return {n, SQL_C_CHAR, kNoField, 0, buffer, null, false};
}
constexpr ColumnSpec traceI32(SQLUSMALLINT n, OnNull null = OnNull::Zero) {
    return {n, SQL_C_SLONG, kNoField, 0, 0, null, false};
}
constexpr ColumnSpec traceI16(SQLUSMALLINT n, OnNull null = OnNull::Zero) {
    return {n, SQL_C_SSHORT, kNoField, 0, 0, null, false};
}
constexpr ColumnSpec unbound(SQLUSMALLINT n) { return {n, SQL_C_CHAR, kNoField, 0, 0, OnNull::Zero, true}; }
}  // namespace col

// The rows of one result set.
struct RowSchema {
    std::span<const ColumnSpec> columns;
    size_t rowSize;                 // bytes of one record (0: no records kept)
    int32_t stamp = 0;              // written at offset 0 of every record (0: none)
    size_t maxRows = 0;             // rows taken at most (0: as many as a block of INT32_MAX bytes holds)
    bool secret = false;            // the rows hold secrets: the reader wipes its own copies of them
};

class RowReader {
public:
    enum class Fetched { Row, End, Failed, OverCap, NoMemory };

    RowReader(Call& call, const RowSchema& schema);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Binds the columns (SQLBindCol, label bindCol of the call); returns lRC.
    int32_t bind();
    // Fetches the next row: Row (the record appended), End (no data), Failed (lRC 7015 by the fetch
    // rule), OverCap (a row beyond maxRows, not taken), NoMemory (lRC 7000, the row not taken).
    Fetched next();
    // Fetches to the end of the set, calling onRow(last()) after every row taken (null for a reader
    // that keeps no records). Returns End, or Failed or OverCap where the reading stopped; an onRow
    // that returns a bool stops the reading with false, and readAll then returns Row.
    template <class OnRow>
    Fetched readAll(OnRow&& onRow) {
        for (;;) {
            const Fetched f = next();
            if (f != Fetched::Row) return f;
            if constexpr (std::is_same_v<decltype(onRow(last())), bool>) {
                if (!onRow(last())) return Fetched::Row;
            } else {
                onRow(last());
            }
        }
    }

    size_t count() const { return count_; }
    void* row(size_t i) { return records_.data() + i * schema_.rowSize; }
    void* last() { return count_ ? row(count_ - 1) : nullptr; }
    // The last fetched values of a column: its text ("" for NULL or another type) and its number
    // (0 for NULL), whether it fills a field or not; `column` must be in the schema.
    const char* text(SQLUSMALLINT column) const;
    int64_t number(SQLUSMALLINT column) const;
    bool isNull(SQLUSMALLINT column) const;

    // Moves the records into one block of exactly count x rowSize bytes from malloc (null for no
    // rows) and empties the reader; returns 0, or 7000 in lRC (the records stay with the reader).
    int32_t handOut(ListRows& out);

private:
    struct Slot {
        const ColumnSpec* spec;
        size_t offset;  // in the scratch row
        size_t size;    // bytes fetched
    };
    const Slot* slotOf(SQLUSMALLINT column) const;
    void fill(char* record) const;
    void wipe();

    Call& call_;
    RowSchema schema_;
    size_t maxRows_;
    std::vector<Slot> slots_;
    std::vector<unsigned char> scratch_;
    std::vector<SQLLEN> indicators_;
    std::vector<unsigned char> records_;
    size_t count_ = 0;
};

// A block of rows (as handOut leaves it) that is released when it goes, unless handed on; the rows
// are wiped first when they hold a secret (wipeRowSize: the bytes of a row to wipe, 0 for none).
struct HeldRows {
    ListRows rows;
    size_t wipeRowSize = 0;
    HeldRows() = default;
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;
    ~HeldRows() {
        if (rows.rows != nullptr && wipeRowSize != 0 && rows.count > 0)
            explicit_bzero(rows.rows, static_cast<size_t>(rows.count) * wipeRowSize);
        std::free(rows.rows);
    }
    // Gives the block to `out` (count and rows); the holder keeps nothing.
    void handTo(ListRows& out) {
        out.rows = rows.rows;
        out.count = rows.count;
        rows.rows = nullptr;
        rows.count = 0;
    }
    // Gives the block up to its new owner.
    void* release() {
        void* block = rows.rows;
        rows.rows = nullptr;
        rows.count = 0;
        return block;
    }
};

// Test seam: the readers of this thread take `n` more rows (or hand-outs) and then find no memory
// for the next (n < 0: never, the default).
void failRowAllocationsAfter(int n);

}  // namespace zor
