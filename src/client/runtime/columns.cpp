/*
 * Fetches the rows of a query through a Call and turns each into a fixed-size record laid out by a
 * schema. The constructor plans one scratch slot per bound column, bind gives the slot addresses
 * to the driver, and each next fetches into them, then fills one more record. isNull, text and
 * number read the row now in scratch, so they follow a next. handOut copies the gathered records
 * into one block for the caller and empties the reader. Scratch and indicators must not be resized
 * after bind, since the driver writes to those addresses.
 */
#include "runtime/columns.h"

#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/seam.h"

namespace zor {

namespace {

// Bytes the driver may write for a column. For a text, a non-zero buffer overrides the field
// width, so the fetched text can be longer than the field.
size_t fetchedSize(const ColumnSpec& c) {
    switch (c.cType) {
        case SQL_C_SSHORT: return 2;
        case SQL_C_SLONG: return 4;
        case SQL_C_SBIGINT:
        case SQL_C_DOUBLE: return 8;
        default: return c.buffer ? c.buffer : c.width;  // a text
    }
}

// Widens with the sign kept; a double or a text gives 0. memcpy makes the read independent of
// alignment.
int64_t readInteger(const unsigned char* p, SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_SSHORT: {
            int16_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case SQL_C_SLONG: {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case SQL_C_SBIGINT: {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        default: return 0;
    }
}

// A width other than 2, 4 or 8 leaves the field as it was.
void writeInteger(char* field, size_t width, int64_t v) {
    if (width == 2) {
        const auto s = static_cast<int16_t>(v);
        std::memcpy(field, &s, sizeof s);
    } else if (width == 4) {
        const auto l = static_cast<int32_t>(v);
        std::memcpy(field, &l, sizeof l);
    } else if (width == 8) {
        std::memcpy(field, &v, sizeof v);
    }
}

// Asked once per stored row, even when the vector need not grow, and once for the block of
// handOut.
thread_local AllocationSeam rowSeam;

// One more allocation of a reader may be had (the test seam says so).
bool allocationAllowed() { return rowSeam.allowed(); }

}  // namespace

void failRowAllocationsAfter(int n) { rowSeam.failAfter(n); }

RowReader::RowReader(Call& call, const RowSchema& schema) : call_(call), schema_(schema) {
    const size_t fit = schema.rowSize ? static_cast<size_t>(INT32_MAX) / schema.rowSize : SIZE_MAX;
    // Caps the total bytes at INT32_MAX, so the row count fits an int32_t too: records of 100
    // bytes stop at 21474836. A schema maximum of 0 leaves only this cap.
    maxRows_ = schema.maxRows && schema.maxRows < fit ? schema.maxRows : fit;
    size_t offset = 0;
    for (const ColumnSpec& c : schema.columns) {
        if (c.unbound) continue;
        const size_t size = fetchedSize(c);
        // The slot points at the column spec, so the schema's columns must outlive the reader.
        slots_.push_back({&c, offset, size});
        // Rounded up to a multiple of 8, so every slot starts at an aligned offset: a size of 26
        // takes 32 bytes.
        offset += (size + 7) / 8 * 8;
    }
    scratch_.assign(offset ? offset : 1, 0);
    indicators_.assign(slots_.size(), 0);
}

RowReader::~RowReader() { wipe(); }

void RowReader::wipe() {
    if (!schema_.secret) return;
    if (!records_.empty()) explicit_bzero(records_.data(), records_.size());
    explicit_bzero(scratch_.data(), scratch_.size());
}

int32_t RowReader::bind() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        // Without an indicator, ODBC reports a NULL as a fetch error, which is how a refused NULL
        // ends the read.
        SQLLEN* ind = s.spec->onNull == OnNull::Refused ? nullptr : &indicators_[i];
        const SQLLEN length = s.spec->cType == SQL_C_CHAR ? static_cast<SQLLEN>(s.size) : 0;
        if (call_.bindCol(s.spec->column, s.spec->cType, scratch_.data() + s.offset, length, ind) != 0)
            return call_.rc()->lRC;
    }
    return call_.rc()->lRC;
}

const RowReader::Slot* RowReader::slotOf(SQLUSMALLINT column) const {
    for (const Slot& s : slots_)
        if (s.spec->column == column) return &s;
    return nullptr;
}

// A column without a slot counts as NULL; a refusing one never does, as its indicator is never
// written.
bool RowReader::isNull(SQLUSMALLINT column) const {
    const Slot* s = slotOf(column);
    if (s == nullptr) return true;
    if (s->spec->onNull == OnNull::Refused) return false;
    return indicators_[static_cast<size_t>(s - slots_.data())] == SQL_NULL_DATA;
}

// The pointer leads into scratch, so the next fetch overwrites the text.
const char* RowReader::text(SQLUSMALLINT column) const {
    const Slot* s = slotOf(column);
    if (s == nullptr || s->spec->cType != SQL_C_CHAR || s->size == 0 || isNull(column)) return "";
    return reinterpret_cast<const char*>(scratch_.data() + s->offset);
}

int64_t RowReader::number(SQLUSMALLINT column) const {
    const Slot* s = slotOf(column);
    if (s == nullptr || isNull(column)) return 0;
    return readInteger(scratch_.data() + s->offset, s->spec->cType);
}

void RowReader::fill(char* record) const {
    std::memset(record, 0, schema_.rowSize);
    if (schema_.stamp != 0 && schema_.rowSize >= sizeof(int32_t))
        std::memcpy(record, &schema_.stamp, sizeof schema_.stamp);
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        const ColumnSpec& c = *s.spec;
        // The offset is tested first so that the subtraction cannot wrap. With a rowSize of 40, a
        // field at 36 of width 8 is skipped, because only 4 bytes remain.
        if (c.field == kNoField || c.field >= schema_.rowSize || c.width > schema_.rowSize - c.field) continue;
        char* field = record + c.field;
        const unsigned char* value = scratch_.data() + s.offset;
        const bool null = c.onNull != OnNull::Refused && indicators_[i] == SQL_NULL_DATA;
        if (c.cType == SQL_C_CHAR) {
            if (c.width == 0) continue;
            if (null) {
                // The zeroed record supplies the terminator: width 3 or more gets two stars, width
                // 2 one, width 1 none.
                if (c.onNull == OnNull::Stars) std::memcpy(field, "**", c.width > 2 ? 2 : c.width - 1);
                continue;
            }
            // Longer texts are cut to leave a zero byte: 14 characters in a field of width 11 keep
            // their first 10.
            const size_t room = c.width - 1;
            const size_t got = s.size ? strnlen(reinterpret_cast<const char*>(value), s.size - 1) : 0;
            std::memcpy(field, value, got < room ? got : room);
        } else if (null) {
            if (c.onNull == OnNull::MinusOne) {
                if (c.cType == SQL_C_DOUBLE) {
                    const double minusOne = -1;
                    if (c.width == sizeof minusOne) std::memcpy(field, &minusOne, sizeof minusOne);
                } else {
                    writeInteger(field, c.width, -1);
                }
            }
        } else if (c.cType == SQL_C_DOUBLE) {
            if (c.width == sizeof(double)) std::memcpy(field, value, sizeof(double));
        } else {
            writeInteger(field, c.width, readInteger(value, c.cType));
        }
    }
}

RowReader::Fetched RowReader::next() {
    const SQLRETURN r = call_.fetchRow();
    if (r == SQL_NO_DATA) return Fetched::End;
    if (r != SQL_SUCCESS) return Fetched::Failed;
    // The driver terminates the texts it delivers; the last byte of each stays a terminator anyway.
    for (const Slot& s : slots_)
        if (s.spec->cType == SQL_C_CHAR && s.size) scratch_[s.offset + s.size - 1] = 0;
    // Without a record layout nothing is stored or counted; the row is read from scratch alone.
    if (schema_.rowSize == 0) return Fetched::Row;
    // The row past the cap has already been fetched, so a result of exactly maxRows_ rows still
    // ends with End.
    if (count_ >= maxRows_) return Fetched::OverCap;
    try {
        if (!allocationAllowed()) throw std::bad_alloc();
        const size_t need = (count_ + 1) * schema_.rowSize;
        if (schema_.secret && need > records_.capacity()) {
            // Grown by hand, so that no copy of a secret is left behind in released memory.
            std::vector<unsigned char> grown;
            // Reserving at least need keeps the resize below from reallocating; doubling keeps
            // such copies rare.
            grown.reserve(std::max(need, 2 * records_.capacity()));
            grown.assign(records_.begin(), records_.end());
            if (!records_.empty()) explicit_bzero(records_.data(), records_.size());
            records_.swap(grown);
        }
        records_.resize(need);
    } catch (const std::bad_alloc&) {
        call_.rc()->lRC = ZOR_RC_NO_MEMORY;
        return Fetched::NoMemory;
    }
    fill(reinterpret_cast<char*>(row(count_)));
    ++count_;
    return Fetched::Row;
}

// The block comes from malloc and passes to the caller, who must free it. No rows is a success
// with a null pointer; when the allocation fails, the records stay in the reader.
int32_t RowReader::handOut(ListRows& out) {
    out.rows = nullptr;
    out.count = 0;
    if (count_ == 0 || schema_.rowSize == 0) return 0;
    const size_t bytes = count_ * schema_.rowSize;
    void* block = allocationAllowed() ? std::malloc(bytes) : nullptr;
    if (block == nullptr) return call_.rc()->lRC = ZOR_RC_NO_MEMORY;
    std::memcpy(block, records_.data(), bytes);
    out.rows = block;
    out.count = static_cast<int32_t>(count_);
    wipe();
    records_.clear();
    records_.shrink_to_fit();
    count_ = 0;
    return 0;
}

}  // namespace zor
