/*
 * Decodes a CLOB and BLOB pair into a list of typed elements, builds such pairs, and hands decoded
 * elements out one by one. Decoding makes a single pass with two positions: one steps through the
 * element headers and values in the BLOB, the other through the texts in the CLOB, which carry no
 * offsets and are matched to their elements by order alone. The byte-order mark has to be read
 * first, because it decides how each later number is assembled. The writer collects elements and
 * texts in two buffers and puts the header in front at the end, when both lengths are known.
 * Malformed input and mismatched reads end in an Error.
 */
#include "datastream.h"

#include <charconv>
#include <cstring>

namespace zorls::stream {
namespace {

// The two-byte mark and two four-byte used lengths: 2 + 4 + 4.
constexpr size_t kHeader = 10;
// Id, type and length: 2 + 2 + 4.
constexpr size_t kElementHeader = 8;
// Leaves ample room: the longest finite double takes 40 characters (minus, digit, point, 32
// digits, then e, sign and three exponent digits). The writer's buffer and the decoder's search
// limit both depend on it.
constexpr size_t kMaxDoubleText = 63;

std::string hexBytes(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taking the bytes as unsigned char keeps c >> 4 within 0 to 15; a negative char would index
    // outside digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

bool knownType(uint16_t type) {
    // Reduces a nullable code to its base before the range check: 503 becomes 3 and is known, 507
    // becomes 7 and is refused. 500 itself is not above NULLABLE, stays 500 and is refused too.
    const uint16_t base = type > NULLABLE ? static_cast<uint16_t>(type - NULLABLE) : type;
    return base >= CHAR && base <= BIGINT && (type <= BIGINT || type > NULLABLE);
}

// One digit (after an optional minus), a point, 32 digits, 'e', a sign and at least two digits.
bool isDoubleText(std::string_view t) {
    size_t i = 0;
    // Checks the bound itself, so the calls below may pass an index beyond the end and simply get
    // false.
    auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    if (i < t.size() && t[i] == '-') ++i;
    if (!digit(i++)) return false;
    if (i >= t.size() || t[i++] != '.') return false;
    for (int k = 0; k < 32; ++k)
        if (!digit(i++)) return false;
    if (i >= t.size() || t[i++] != 'e') return false;
    if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return false;
    ++i;
    const size_t firstExp = i;
    while (digit(i)) ++i;
    // Nothing may follow the exponent, and it needs two digits: e+05 and e+100 pass, e+5 does not.
    return i == t.size() && i - firstExp >= 2;
}

// Holds the state of one decoding pass. It keeps views of the caller's bytes, which must outlive
// it, but copies texts and binary values into the elements, so the result stands on its own.
class Decoder {
public:
    Decoder(std::string_view clob, std::string_view blob) : clob_(clob), blob_(blob) {}

    Decoded run() {
        if (blob_.size() < kHeader)
            fail("the BLOB has " + std::to_string(blob_.size()) +
                 " bytes, fewer than its 10-byte header");
        const std::string_view mark = blob_.substr(0, 2);
        // Compared as raw bytes, since unsignedAt cannot be used until foreignOrder is set from
        // this very mark.
        if (mark == std::string_view("\xFE\xFF", 2)) {
            out_.foreignOrder = false;
        } else if (mark == std::string_view("\xFF\xFE", 2)) {
            out_.foreignOrder = true;
        } else {
            fail("byte-order mark " + hexBytes(mark) + " is neither FE FF nor FF FE");
        }
        const uint32_t clobUsed = static_cast<uint32_t>(unsignedAt(2, 4));
        const uint32_t blobUsed = static_cast<uint32_t>(unsignedAt(6, 4));
        // Once the used length equals the bound size, the later bounds checks can rely on
        // blob_.size() alone.
        if (blobUsed != blob_.size())
            fail("the header gives a BLOB used length of " + std::to_string(blobUsed) + ", but " +
                 std::to_string(blob_.size()) + " BLOB bytes were bound");
        if (clobUsed != clob_.size())
            fail("the header gives a CLOB used length of " + std::to_string(clobUsed) + ", but " +
                 std::to_string(clob_.size()) + " CLOB bytes were bound");
        // Tested after the sizes were found equal, so from here on clob_ has at least one byte.
        if (clobUsed == 0) fail("CLOB used length 0: a CLOB without text goes as one zero byte");

        // Each call returns a position at least eight bytes further on and never beyond the end,
        // so the loop terminates and no partial element is left over.
        size_t pos = kHeader;
        while (pos < blob_.size()) pos = element(pos);

        // Zero here means that no CHAR or DOUBLE value was read, as even an empty text moves cpos_
        // by its four zero bytes.
        if (cpos_ == 0) {
            if (clob_.size() != 1 || clob_[0] != '\0')
                fail("no element has text, so the CLOB must be a single zero byte, but it is " +
                     std::to_string(clob_.size()) + " bytes long starting " +
                     hexBytes(clob_.substr(0, 8)));
        } else if (cpos_ != clob_.size()) {
            fail("the CLOB holds " + std::to_string(clob_.size() - cpos_) +
                 " bytes after the last text value (texts end at CLOB offset " +
                 std::to_string(cpos_) + ", used length " + std::to_string(clob_.size()) + ")");
        }
        // A member is not moved implicitly on return. The move empties out_, so run() is good for
        // one call per Decoder.
        return std::move(out_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        std::string where;
        // number_ is still 0 while the stream header is checked, so those messages carry no
        // element prefix.
        if (number_ > 0)
            where = "element " + std::to_string(number_) + " (BLOB offset " +
                    std::to_string(elementAt_) + "): ";
        throw Error("data stream: " + where + what);
    }

    uint64_t unsignedAt(size_t at, int size) const {
        uint64_t v = 0;
        for (int k = 0; k < size; ++k) {
            // With size 2, the bytes 01 02 give 0x0201 = 513 in little-endian order and 0x0102 =
            // 258 in foreign order.
            const int shift = out_.foreignOrder ? 8 * (size - 1 - k) : 8 * k;
            v |= static_cast<uint64_t>(static_cast<unsigned char>(blob_[at + k])) << shift;
        }
        return v;
    }

    int64_t signedAt(size_t at, int size) const {
        const uint64_t v = unsignedAt(at, size);
        const int bits = 8 * size;
        if (bits == 64) return static_cast<int64_t>(v);
        const uint64_t sign = uint64_t{1} << (bits - 1);
        // Extends the sign by flipping the top bit and subtracting it again. For two bytes FFFE:
        // FFFE ^ 8000 = 7FFE, and 7FFE - 8000 = -2. A positive value comes back unchanged.
        return static_cast<int64_t>((v ^ sign) - sign);
    }

    void needBlob(size_t pos, size_t size, const char* what) const {
        // Subtracting on this side cannot wrap, because callers pass a pos that is at most
        // blob_.size(); pos + size is never formed.
        if (blob_.size() - pos < size)
            fail(std::string(what) + " needs " + std::to_string(size) + " BLOB bytes at offset " +
                 std::to_string(pos) + ", only " + std::to_string(blob_.size() - pos) +
                 " are left before the BLOB used length");
    }

    // Decodes the element at pos, appends it to out_ and returns the BLOB offset behind it. Texts
    // advance cpos_ instead, so for CHAR and DOUBLE the returned offset is just behind the element
    // header.
    size_t element(size_t pos) {
        ++number_;
        elementAt_ = pos;
        needBlob(pos, kElementHeader, "the element header");
        Element e;
        e.id = static_cast<int16_t>(signedAt(pos, 2));
        e.type = static_cast<uint16_t>(unsignedAt(pos + 2, 2));
        e.length = static_cast<int32_t>(signedAt(pos + 4, 4));
        pos += kElementHeader;
        if (e.id == 0) fail("element id 0");
        if (!knownType(e.type)) fail("unknown data type " + std::to_string(e.type));
        const std::string ctx = "id " + std::to_string(e.id) + " " + typeName(e.type);
        // Must come before the test for negative lengths, which would otherwise refuse a NULL. It
        // returns without touching cpos_, as a NULL has no text in the CLOB.
        if (e.length == -1) {
            if (!e.nullableType()) fail(ctx + ": NULL (length -1) under a type that is not nullable");
            e.null = true;
            out_.elements.push_back(std::move(e));
            return pos;
        }
        if (e.length < 0) fail(ctx + ": negative length " + std::to_string(e.length));
        const size_t length = static_cast<size_t>(e.length);
        switch (e.baseType()) {
        case SHORT:
        case LONG:
        case BIGINT: {
            const int size = e.baseType() == SHORT ? 2 : e.baseType() == LONG ? 4 : 8;
            if (length != static_cast<size_t>(size))
                fail(ctx + ": length " + std::to_string(length) + ", must be " +
                     std::to_string(size));
            needBlob(pos, length, "the value");
            e.integer = signedAt(pos, size);
            pos += length;
            break;
        }
        case BINARY:
            needBlob(pos, length, "the value");
            e.bytes.assign(blob_.substr(pos, length));
            pos += length;
            break;
        case CHAR: {
            // Checked before any substr, so the text and its terminator are known to be there.
            // "AB" with length 2 needs 6 bytes and moves cpos_ from 0 to 6.
            if (clob_.size() - cpos_ < length + 4)
                fail(ctx + ": text of length " + std::to_string(length) +
                     " and its four zero bytes need " + std::to_string(length + 4) +
                     " CLOB bytes at offset " + std::to_string(cpos_) + ", only " +
                     std::to_string(clob_.size() - cpos_) + " are left");
            e.bytes.assign(clob_.substr(cpos_, length));
            // A length that is too large reaches into the terminator and is caught here; one that
            // is too small leaves text in the tail and is caught below.
            const size_t zero = e.bytes.find('\0');
            if (zero != std::string::npos)
                fail(ctx + ": the text holds a zero byte at its offset " + std::to_string(zero) +
                     " (CLOB offset " + std::to_string(cpos_ + zero) + ")");
            const std::string_view tail = clob_.substr(cpos_ + length, 4);
            // The explicit 4 matters: built from the literal alone, the view would end at the
            // first zero byte and be empty.
            if (tail != std::string_view("\0\0\0\0", 4))
                fail(ctx + ": the text is followed by " + hexBytes(tail) +
                     ", not by four zero bytes (CLOB offset " + std::to_string(cpos_ + length) + ")");
            cpos_ += length + 4;
            break;
        }
        case DOUBLE: {
            // The 8 is a fixed element length, not that of the text, so the end of the text has to
            // be found by searching for its terminator.
            if (length != 8) fail(ctx + ": length " + std::to_string(length) + ", must be 8");
            const std::string_view rest = clob_.substr(cpos_);
            const size_t end = rest.find(std::string_view("\0\0\0\0", 4));
            if (end == std::string_view::npos || end > kMaxDoubleText)
                fail(ctx + ": no four zero bytes within 64 characters of CLOB offset " +
                     std::to_string(cpos_));
            e.bytes.assign(rest.substr(0, end));
            // Settles the exact form before the conversion, which by itself would also accept
            // fewer digits.
            if (!isDoubleText(e.bytes))
                fail(ctx + ": text \"" + e.bytes + "\" is not in the form -d.<32 digits>e+dd");
            const auto [p, ec] = std::from_chars(e.bytes.data(), e.bytes.data() + e.bytes.size(),
                                                 e.real, std::chars_format::scientific);
            // A well-formed text can still be too large for a double, such as one ending in e+999;
            // from_chars then reports an error.
            if (ec != std::errc() || p != e.bytes.data() + e.bytes.size())
                fail(ctx + ": text \"" + e.bytes + "\" is not a finite double");
            cpos_ += end + 4;
            break;
        }
        }
        out_.elements.push_back(std::move(e));
        return pos;
    }

    std::string_view clob_;
    std::string_view blob_;
    Decoded out_;
    size_t cpos_ = 0;
    int number_ = 0;
    size_t elementAt_ = 0;
};

}  // namespace

Error::~Error() = default;

std::string typeName(uint16_t type) {
    static const char* const names[] = {"CHAR", "SHORT", "LONG", "BINARY", "DOUBLE", "BIGINT"};
    // Guards the array index below. For 503 that index is 503 - 500 - 1 = 2, "LONG", so names must
    // stay in the order of the type codes.
    if (!knownType(type)) return "type " + std::to_string(type);
    if (type > NULLABLE) return std::string(names[type - NULLABLE - 1]) + "_NULLABLE";
    return names[type - 1];
}

Decoded decode(std::string_view clob, std::string_view blob) { return Decoder(clob, blob).run(); }

// ---- writer ----

void Writer::number(std::string& out, uint64_t value, int size) const {
    for (int k = 0; k < size; ++k) {
        const int shift = order_ == Order::Big ? 8 * (size - 1 - k) : 8 * k;
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void Writer::header(int16_t id, uint16_t type, int32_t length) {
    number(elements_, static_cast<uint16_t>(id), 2);
    number(elements_, type, 2);
    // A length of -1 goes out as four FF bytes, which signedAt turns back into -1.
    number(elements_, static_cast<uint32_t>(length), 4);
}

static uint16_t typed(uint16_t base, bool nullableType) {
    return nullableType ? static_cast<uint16_t>(base + NULLABLE) : base;
}

Writer& Writer::text(int16_t id, std::string_view value, bool nullableType) {
    // The length counts the bytes of the text without its four zeros. A zero byte inside value is
    // written as it stands, and decode refuses it.
    header(id, typed(CHAR, nullableType), static_cast<int32_t>(value.size()));
    clob_.append(value);
    clob_.append(4, '\0');
    return *this;
}

Writer& Writer::i16(int16_t id, int16_t value, bool nullableType) {
    header(id, typed(SHORT, nullableType), 2);
    number(elements_, static_cast<uint16_t>(value), 2);
    return *this;
}

Writer& Writer::i32(int16_t id, int32_t value, bool nullableType) {
    header(id, typed(LONG, nullableType), 4);
    number(elements_, static_cast<uint32_t>(value), 4);
    return *this;
}

Writer& Writer::i64(int16_t id, int64_t value, bool nullableType) {
    header(id, typed(BIGINT, nullableType), 8);
    number(elements_, static_cast<uint64_t>(value), 8);
    return *this;
}

Writer& Writer::binary(int16_t id, std::string_view value, bool nullableType) {
    header(id, typed(BINARY, nullableType), static_cast<int32_t>(value.size()));
    elements_.append(value);
    return *this;
}

Writer& Writer::f64(int16_t id, double value, bool nullableType) {
    char text[kMaxDoubleText + 1];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 32);
    // Thrown before anything is appended, so the writer's buffers stay as they were.
    if (ec != std::errc()) throw Error("data stream writer: cannot format a double");
    header(id, typed(DOUBLE, nullableType), 8);
    clob_.append(text, end);
    clob_.append(4, '\0');
    return *this;
}

Writer& Writer::null(int16_t id, uint16_t baseType) {
    // Adds 500 to baseType, so the caller must pass a base code and not an already nullable one.
    header(id, typed(baseType, true), -1);
    return *this;
}

Writer& Writer::raw(int16_t id, uint16_t type, int32_t length, std::string_view blobValue,
                    std::string_view clobValue) {
    header(id, type, length);
    elements_.append(blobValue);
    clob_.append(clobValue);
    return *this;
}

// Leaves the buffers untouched, so it can be called again after more elements were added.
Encoded Writer::finish() const {
    Encoded e;
    e.clob = clob_.empty() ? std::string(1, '\0') : clob_;
    e.blob = order_ == Order::Big ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    // Taken from e.clob and not clob_, so that the single zero byte of a stream without text
    // counts as length 1.
    number(e.blob, e.clob.size(), 4);
    // With one LONG element, elements_ is 8 + 4 = 12 bytes and the used length is 22.
    number(e.blob, kHeader + elements_.size(), 4);
    e.blob += elements_;
    return e;
}

// ---- sequential reader ----

const Element& Reader::next(int16_t id, uint16_t baseType) {
    const std::string want = "id " + std::to_string(id) + " " + typeName(baseType);
    if (pos_ >= decoded_.elements.size())
        throw Error("data stream: element " + std::to_string(pos_ + 1) + " (" + want +
                    ") expected, but the stream has only " +
                    std::to_string(decoded_.elements.size()) + " elements");
    const Element& e = decoded_.elements[pos_];
    // Compares base types, so a nullable element satisfies a request for its base type, and a NULL
    // passes here too; value() is what refuses it.
    if (e.id != id || e.baseType() != baseType)
        throw Error("data stream: element " + std::to_string(pos_ + 1) + " should be " + want +
                    ", it is id " + std::to_string(e.id) + " " + typeName(e.type));
    // Moves on only after a match, so a failed call leaves the reader at the same element. The
    // returned reference points into decoded_ and lives no longer than the reader.
    ++pos_;
    return e;
}

const Element& Reader::value(int16_t id, uint16_t baseType) {
    const Element& e = next(id, baseType);
    if (e.null)
        throw Error("data stream: element " + std::to_string(pos_) + " (id " + std::to_string(id) +
                    ") is NULL where a value is required");
    return e;
}

std::string Reader::text(int16_t id) { return value(id, CHAR).bytes; }
// The narrowing loses nothing for a decoded SHORT, whose integer was extended from two bytes.
int16_t Reader::i16(int16_t id) { return static_cast<int16_t>(value(id, SHORT).integer); }
int32_t Reader::i32(int16_t id) { return static_cast<int32_t>(value(id, LONG).integer); }
int64_t Reader::i64(int16_t id) { return value(id, BIGINT).integer; }
std::string Reader::binary(int16_t id) { return value(id, BINARY).bytes; }
double Reader::f64(int16_t id) { return value(id, DOUBLE).real; }

void Reader::expectEnd() const {
    if (!atEnd())
        throw Error("data stream: " + std::to_string(decoded_.elements.size() - pos_) +
                    " elements left unread after element " + std::to_string(pos_));
}

}  // namespace zorls::stream
