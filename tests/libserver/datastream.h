// The test server's own reader and writer of the parameter data stream (CLOB and BLOB pair).
//
// Written from the wire format alone, independently of the client library's stream code, so that a
// misunderstanding shared by both sides cannot pass. The reader is strict: it validates every byte
// and says exactly where a stream goes wrong.
//
// Wire format (numbers in the writer's byte order, the order being given by the mark):
//   BLOB header, 10 bytes: mark 0xFFFE (FE FF little-endian), CLOB used length (4), BLOB used length
//   (4, header included); then elements: id (2, signed, never 0), type (2), length (4, signed; -1 =
//   NULL, nothing else follows), value in the BLOB for SHORT (2), LONG (4), BIGINT (8), BINARY
//   (length bytes). CHAR and DOUBLE values go to the CLOB in element order, each followed by four zero
//   bytes; DOUBLE as "%-.32e" text with an element length of 8. A CLOB with no text is sent as one
//   zero byte (used length 1).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorls::stream {

// Element data types; a nullable type is the base type plus 500.
enum : uint16_t {
    CHAR = 1,
    SHORT = 2,
    LONG = 3,
    BINARY = 4,
    DOUBLE = 5,
    BIGINT = 6,
    NULLABLE = 500,
};

// "CHAR", "LONG_NULLABLE", or "type 77" for a code that is none of the twelve.
std::string typeName(uint16_t type);

struct Element {
    int16_t id = 0;
    uint16_t type = 0;    // as on the wire: a base or a nullable type
    int32_t length = 0;   // as in the element header; -1 for NULL
    bool null = false;
    int64_t integer = 0;  // SHORT, LONG, BIGINT
    double real = 0;      // DOUBLE
    std::string bytes;    // CHAR text, BINARY bytes, DOUBLE text (as sent)

    uint16_t baseType() const { return type > NULLABLE ? static_cast<uint16_t>(type - NULLABLE) : type; }
    bool nullableType() const { return type > NULLABLE; }
};

// The used bytes of a stream: exactly what is bound (the indicator lengths) or written back.
struct Encoded {
    std::string clob;
    std::string blob;
};

struct Decoded {
    bool foreignOrder = false;  // the mark read as FF FE: every number was byte-swapped
    std::vector<Element> elements;
};

// A malformed stream. what() names the element (by position, from 1) and the byte offset.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~Error() override;
};

// Decodes a whole stream. `clob` and `blob` are the used bytes as received; the header's used
// lengths must equal their sizes. Checks: the mark; the used lengths; every element header within
// the BLOB; id not 0; a known type; NULL only under a nullable type; SHORT/LONG/BIGINT/DOUBLE
// lengths 2/4/8/8; CHAR text of exactly the element length, without zero bytes, followed by four
// zero bytes; DOUBLE text in the "%-.32e" form; no byte left over in either LOB; an empty CLOB sent
// as a single zero byte. Throws Error.
Decoded decode(std::string_view clob, std::string_view blob);

// Builds a stream in element order. Every value is written exactly as given (a CHAR of the given
// bytes); raw() writes anything at all, for deliberately malformed replies.
class Writer {
public:
    enum class Order { Little, Big };
    explicit Writer(Order order = Order::Little) : order_(order) {}

    Writer& text(int16_t id, std::string_view value, bool nullableType = false);
    Writer& i16(int16_t id, int16_t value, bool nullableType = false);
    Writer& i32(int16_t id, int32_t value, bool nullableType = false);
    Writer& i64(int16_t id, int64_t value, bool nullableType = false);
    Writer& binary(int16_t id, std::string_view value, bool nullableType = false);
    Writer& f64(int16_t id, double value, bool nullableType = false);
    // A NULL element: the nullable form of baseType, length -1, header only.
    Writer& null(int16_t id, uint16_t baseType);
    // One element header with the given fields, then blobValue appended to the BLOB and clobValue to
    // the CLOB unchanged (no terminator added).
    Writer& raw(int16_t id, uint16_t type, int32_t length, std::string_view blobValue,
                std::string_view clobValue = {});

    // The stream with its header; the CLOB is a single zero byte when no text was written.
    Encoded finish() const;

private:
    void number(std::string& out, uint64_t value, int size) const;
    void header(int16_t id, uint16_t type, int32_t length);
    Order order_;
    std::string clob_;
    std::string elements_;
};

// Reads a decoded stream element by element, the way a procedure reads its input by position.
// Every mismatch throws Error naming the position, the expected and the found id and type.
class Reader {
public:
    explicit Reader(Decoded decoded) : decoded_(std::move(decoded)) {}

    // The next element, which must carry `id` and `baseType` (or its nullable form).
    const Element& next(int16_t id, uint16_t baseType);
    std::string text(int16_t id);   // a CHAR, not NULL
    int16_t i16(int16_t id);
    int32_t i32(int16_t id);
    int64_t i64(int16_t id);
    std::string binary(int16_t id);
    double f64(int16_t id);
    bool atEnd() const { return pos_ == decoded_.elements.size(); }
    void expectEnd() const;  // throws when elements are left
    const Decoded& decoded() const { return decoded_; }

private:
    const Element& value(int16_t id, uint16_t baseType);
    Decoded decoded_;
    size_t pos_ = 0;
};

}  // namespace zorls::stream
