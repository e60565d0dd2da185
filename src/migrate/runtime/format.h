// Formatting of the migration's texts: log lines, error inserts and messages, and the rows and
// scripts that later steps write.
//
// The format texts are printf's, kept exactly as the messages spell them, but every value is
// formatted by its own C++ type; the conversion only chooses the presentation:
//   %d %i   decimal (an unsigned value stays unsigned)      %u      unsigned, in the value's width
//   %x %X %o  hexadecimal / octal, in the value's width     %c      the character of an integer
//   %s      text                                            %f %e %g %a (and capitals)  reals
// Length modifiers (h, hh, l, ll, z, j, t, L) are read and ignored, so an int32_t under "%ld" is
// -1, never 4294967295. Flags '-', '0', '+', ' ', '#', a width and a precision work as in printf
// ('*' is refused). The number of values and their kinds are checked when the code compiles:
//
//   std::string s = zormig::format("%05d,%-8s|", 42, "ab");   // "00042,ab      |"
//   zormig::format("%s", 42);                                 // does not compile
//
// Texts are const char* (null prints "(null)"), char arrays (read up to their size, so a field
// without its terminator never runs over), std::string_view and std::string. A text that lies in
// a registered secret buffer (the password fields of every control block) is written as
// "********": a password handed to a log line or a message by mistake never shows.
//
// Output goes to a Sink: a FieldSink fills a fixed character field (cut at its size, always
// terminated), a FileSink writes to a C stream, a StringSink appends to a std::string. New kinds
// of checked formats (a message with its module tag, a log line with its time stamp) are built on
// checkFormat(): see report.h and log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zormig {

// ---------------------------------------------------------------------------------------------
// Secret buffers: texts inside them are never written by the formatter.

void registerSecret(const void* buffer, size_t size);
void unregisterSecret(const void* buffer);
bool isSecret(const void* text);
inline constexpr std::string_view kSecretMask = "********";

// ---------------------------------------------------------------------------------------------
// Sinks.

class Sink {
public:
    virtual void put(const char* bytes, size_t n) = 0;
    void put(std::string_view s) {
        if (!s.empty()) put(s.data(), s.size());
    }
    void fill(char c, size_t n);

protected:
    ~Sink() = default;
};

// A fixed field of `size` bytes: at most size - 1 bytes of text and the terminator.
class FieldSink final : public Sink {
public:
    FieldSink(char* field, size_t size) : field_(field), size_(size) {}
    template <size_t N>
    explicit FieldSink(char (&field)[N]) : FieldSink(field, N) {}
    void put(const char* bytes, size_t n) override;
    using Sink::put;
    // Writes the terminator; true when everything fitted.
    bool finish();

private:
    char* field_;
    size_t size_;
    size_t used_ = 0;
    bool cut_ = false;
};

class FileSink final : public Sink {
public:
    explicit FileSink(FILE* file) : file_(file) {}
    void put(const char* bytes, size_t n) override;
    using Sink::put;
    bool failed() const { return failed_; }

private:
    FILE* file_;
    bool failed_ = false;
};

class StringSink final : public Sink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void put(const char* bytes, size_t n) override { out_.append(bytes, n); }
    using Sink::put;

private:
    std::string& out_;
};

// ---------------------------------------------------------------------------------------------
// Values.

struct Arg {
    enum class Kind : uint8_t { Signed, Unsigned, Real, Text };
    Kind kind = Kind::Signed;
    uint8_t width = 8;  // bytes of an integer's type
    union {
        int64_t i;
        uint64_t u;
        double d;
        struct {
            const char* p;
            size_t n;
        } s;
    };
    Arg() : i(0) {}
};

enum class ArgClass : uint8_t { Integer, Real, Text, Unsupported };

template <class T>
consteval ArgClass argClass() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return ArgClass::Unsupported;
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return ArgClass::Integer;
    else if constexpr (std::is_floating_point_v<U>)
        return ArgClass::Real;
    else if constexpr (std::is_array_v<U>)
        return std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char> ? ArgClass::Text
                                                                               : ArgClass::Unsupported;
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*> ||
                       std::is_same_v<U, std::string_view> || std::is_same_v<U, std::string>)
        return ArgClass::Text;
    else
        return ArgClass::Unsupported;
}

Arg textArg(const char* p, size_t n);

template <class T>
Arg makeArg(const T& v) {
    using U = std::remove_cvref_t<T>;
    Arg a;
    if constexpr (std::is_enum_v<U>) {
        return makeArg(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U>) {
        a.width = sizeof(U);
        if constexpr (std::is_signed_v<U>) {
            a.kind = Arg::Kind::Signed;
            a.i = v;
        } else {
            a.kind = Arg::Kind::Unsigned;
            a.u = v;
        }
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = Arg::Kind::Real;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_array_v<U>) {
        return textArg(v, strnlen(v, std::extent_v<U>));
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return v ? textArg(v, std::strlen(v)) : textArg("(null)", 6);
    } else {
        return textArg(std::string_view(v).data(), std::string_view(v).size());
    }
    return a;
}

// ---------------------------------------------------------------------------------------------
// Format checking. Refusals are thrown while compiling: the build fails at the offending call.

namespace detail {
struct Conversion {
    size_t begin = 0, end = 0;  // the "%...x" text
    ArgClass wants = ArgClass::Integer;
};
// The next conversion at or after `from` ("%%" is skipped); end == 0 when there is none.
consteval Conversion nextConversion(std::string_view text, size_t from) {
    for (size_t k = from; k < text.size(); ++k) {
        if (text[k] != '%') continue;
        size_t j = k + 1;
        if (j < text.size() && text[j] == '%') {
            k = j;
            continue;
        }
        while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos) ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        if (j < text.size() && text[j] == '.') {
            ++j;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        }
        while (j < text.size() && std::string_view("hlLqjzt").find(text[j]) != std::string_view::npos) ++j;
        if (j >= text.size()) throw "format: conversion without its letter";
        const char c = text[j];
        Conversion conv{k, j + 1, ArgClass::Integer};
        if (std::string_view("diuxXoc").find(c) != std::string_view::npos)
            conv.wants = ArgClass::Integer;
        else if (std::string_view("fFeEgGaA").find(c) != std::string_view::npos)
            conv.wants = ArgClass::Real;
        else if (c == 's')
            conv.wants = ArgClass::Text;
        else
            throw "format: unsupported conversion (only d i u x X o c s f F e E g G a A)";
        return conv;
    }
    return {};
}
}  // namespace detail

// Fails to compile unless the conversions of `text` take exactly the values of `classes`, in order.
consteval void checkFormat(std::string_view text, std::span<const ArgClass> classes) {
    size_t pos = 0, n = 0;
    for (;;) {
        detail::Conversion c = detail::nextConversion(text, pos);
        if (c.end == 0) break;
        if (n >= classes.size()) throw "format: more conversions than values";
        if (classes[n] == ArgClass::Unsupported) throw "format: value of a type that cannot be formatted";
        if (classes[n] != c.wants) throw "format: value of another kind than its conversion";
        ++n;
        pos = c.end;
    }
    if (n != classes.size()) throw "format: fewer conversions than values";
}

// A format text checked against values: first the `Lead` ones (which a helper supplies itself,
// such as a log line's time stamp or the error code of the inserts), then A... The text must
// begin with the conversion of the first lead value.
template <ArgClass... Lead>
struct Leading {};

template <class L, class... A>
class CheckedFormat;

template <ArgClass... Lead, class... A>
class CheckedFormat<Leading<Lead...>, A...> {
public:
    template <class S>
        requires std::is_convertible_v<const S&, std::string_view>
    consteval CheckedFormat(const S& text) : text_(text) {
        if (sizeof...(Lead) > 0 && detail::nextConversion(text_, 0).begin != 0)
            throw "format: the text must begin with the conversion of its leading value";
        const ArgClass classes[] = {Lead..., argClass<A>()..., ArgClass::Unsupported};
        checkFormat(text_, std::span<const ArgClass>(classes, sizeof...(Lead) + sizeof...(A)));
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// A format text for the values A... and nothing else.
template <class... A>
using Format = CheckedFormat<Leading<>, A...>;

// Writes `fmt` with `args` (in order) to `out`. The checked templates below are the way in.
void formatTo(Sink& out, std::string_view fmt, std::span<const Arg> args);

template <class... A>
void formatArgs(Sink& out, std::string_view fmt, const A&... a) {
    const Arg args[] = {makeArg(a)..., Arg()};
    formatTo(out, fmt, std::span<const Arg>(args, sizeof...(A)));
}

template <class... A>
void formatTo(Sink& out, Format<std::type_identity_t<A>...> f, const A&... a) {
    formatArgs(out, f.text(), a...);
}

template <class... A>
std::string format(Format<std::type_identity_t<A>...> f, const A&... a) {
    std::string s;
    StringSink out(s);
    formatArgs(out, f.text(), a...);
    return s;
}

// Fills a fixed field; true when the text fitted, else it is cut at size - 1 bytes.
template <size_t N, class... A>
bool formatField(char (&field)[N], Format<std::type_identity_t<A>...> f, const A&... a) {
    FieldSink out(field);
    formatArgs(out, f.text(), a...);
    return out.finish();
}

// Writes to a C stream and flushes it; false when the stream refused.
template <class... A>
bool printTo(FILE* file, Format<std::type_identity_t<A>...> f, const A&... a) {
    FileSink out(file);
    formatArgs(out, f.text(), a...);
    return std::fflush(file) == 0 && !out.failed();
}

}  // namespace zormig
