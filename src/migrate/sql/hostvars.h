// Host variables of the statement packages, and the values statement functions pass through them.
//
// A section (section.h) declares its input and output variables by the type codes of the
// embedded-SQL descriptors:
//
//   code  builder          host form                                 bound as
//   496   integer()        int32_t                                   SQL_INTEGER
//   500   smallint()       int16_t                                   SQL_SMALLINT
//   460   chars(n)         n bytes: at most n - 1 characters and     SQL_VARCHAR
//                          the terminator
//   448   varchar(n)       16-bit length and at most n bytes          SQL_VARBINARY (bytes as they are)
//   497   nullable(integer())    with a 16-bit null indicator (negative: NULL)
//   461   nullable(chars(n))
//
// Flags: descriptive(chars(n)) lets an input longer than n - 1 characters be cut (a description,
// never a key, name or credential: those are refused with kSqlTextTooLong); whole(chars(n)) makes
// an output that does not fit refused (kSqlTextTooLong) instead of cut; secret(chars(n)) marks an
// output that holds a password: the package keeps none of its bytes once a fetch is over (they
// are wiped after the copy into the caller's field, and after a fetch that failed).
//
// A statement function hands the runner one In per input variable and one Out per output
// variable, in the section's order:
//
//   p.run(kInsertLangMapping, {code}, {});                      // const char*
//   p.run(kCountOldACLs, {}, {*count});                         // int32_t&
//   p.fetch(kACLCursor, {rec->lOldCode, rec->szName, sql::Out(rec->szDesc).nullInto(ind)});
//
// Numbers: an In takes an int32_t (a SMALLINT variable refuses a value outside -32768..32767 with
// kSqlOutOfRange, nothing is sent); an Out is an int32_t& or an int16_t& (a SMALLINT widens with its
// sign; a value that the Out or the variable cannot hold fails the fetch with kSqlOutOfRange).
// Texts: an In takes a terminated const char*; an Out a char array (its size is the capacity) or
// a pointer and a capacity: the text is copied up to the capacity minus one and terminated (never
// more than the variable holds); a cut is no failure. Bytes (448): Out::bytes() receives the
// length and the bytes; the rest of the caller's buffer is zeroed. A NULL in a nullable variable
// reads as 0 or "" and sets the Out's indicator (nullInto) to -1; without an indicator in the
// variable, it fails the fetch with -305.
//
// Adding a host type: a code and builder here, its binding and copy rules in package.cpp
// (bindVariables, copyIn, fetchRow, copyOut), and the columns it takes in the bind's check of a
// result (bind.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zormig::sql {

enum class HostType : int16_t {
    Varchar = 448,
    Char = 460,
    Integer = 496,
    Smallint = 500,
};

inline constexpr uint8_t kNullable = 1;     // the variable has a null indicator (type code + 1)
inline constexpr uint8_t kDescriptive = 2;  // input: a longer text is cut, not refused
inline constexpr uint8_t kWhole = 4;        // output: a longer text is refused, not cut
inline constexpr uint8_t kSecret = 8;       // output: wiped from the package after every fetch

// One host variable. Structural, so that tables can list variables as template arguments.
struct Var {
    HostType type;
    uint16_t width;  // chars: bytes with the terminator; varchar: bytes; numbers: 0
    uint8_t flags;

    constexpr int16_t code() const { return static_cast<int16_t>(static_cast<int16_t>(type) + (nullable() ? 1 : 0)); }
    constexpr bool nullable() const { return (flags & kNullable) != 0; }
    constexpr bool descriptive() const { return (flags & kDescriptive) != 0; }
    constexpr bool whole() const { return (flags & kWhole) != 0; }
    constexpr bool secret() const { return (flags & kSecret) != 0; }
    constexpr bool number() const { return type == HostType::Integer || type == HostType::Smallint; }
};

constexpr Var integer() { return {HostType::Integer, 0, 0}; }
constexpr Var smallint() { return {HostType::Smallint, 0, 0}; }
constexpr Var chars(uint16_t n) { return {HostType::Char, n, 0}; }
constexpr Var varchar(uint16_t n) { return {HostType::Varchar, n, 0}; }
constexpr Var nullable(Var v) { return {v.type, v.width, static_cast<uint8_t>(v.flags | kNullable)}; }
constexpr Var descriptive(Var v) { return {v.type, v.width, static_cast<uint8_t>(v.flags | kDescriptive)}; }
constexpr Var whole(Var v) { return {v.type, v.width, static_cast<uint8_t>(v.flags | kWhole)}; }
constexpr Var secret(Var v) { return {v.type, v.width, static_cast<uint8_t>(v.flags | kSecret)}; }

// One input value.
class In {
public:
    enum class Kind : uint8_t { Number, Text };

    In(int32_t v) : kind_(Kind::Number), number_(v) {}
    In(const char* text) : kind_(Kind::Text), text_(text) {}
    // Bytes of a given length (no terminator needed).
    static In bytes(const void* data, size_t length) {
        In in(static_cast<const char*>(data));
        in.length_ = length;
        in.counted_ = true;
        return in;
    }
    In(int64_t) = delete;  // a 64-bit value would be narrowed silently
    In(bool) = delete;

    Kind kind() const { return kind_; }
    int32_t number() const { return number_; }
    const char* text() const { return text_; }
    // The length of the text, looked for up to `limit` bytes (limit + 1 or more: longer).
    size_t length(size_t limit) const { return counted_ ? length_ : strnlen(text_, limit); }

private:
    Kind kind_;
    bool counted_ = false;
    int32_t number_ = 0;
    const char* text_ = nullptr;
    size_t length_ = 0;
};

// One output destination.
class Out {
public:
    enum class Kind : uint8_t { Int32, Int16, Text, Bytes };

    Out(int32_t& v) : kind_(Kind::Int32), data_(&v), capacity_(sizeof v) {}
    Out(int16_t& v) : kind_(Kind::Int16), data_(&v), capacity_(sizeof v) {}
    template <size_t N>
    Out(char (&field)[N]) : Out(field, N) {}
    Out(char* field, size_t capacity) : kind_(Kind::Text), data_(field), capacity_(capacity) {}
    // A VARCHAR: the length into `length`, the bytes into data (capacity bytes, the rest zeroed).
    static Out bytes(unsigned char* data, size_t capacity, int16_t& length) {
        Out o(data, capacity);
        o.kind_ = Kind::Bytes;
        o.length_ = &length;
        return o;
    }
    // The null indicator of a nullable variable: -1 for NULL, else 0.
    Out nullInto(int16_t& indicator) const {
        Out o = *this;
        o.indicator_ = &indicator;
        return o;
    }

    Kind kind() const { return kind_; }
    void* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    int16_t* length() const { return length_; }
    int16_t* indicator() const { return indicator_; }

private:
    Out(unsigned char* data, size_t capacity) : kind_(Kind::Bytes), data_(data), capacity_(capacity) {}
    Kind kind_;
    void* data_;
    size_t capacity_;
    int16_t* length_ = nullptr;
    int16_t* indicator_ = nullptr;
};

}  // namespace zormig::sql
