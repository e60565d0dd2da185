/*
 * Formats printf-style text from typed arguments into a sink, either a fixed field or a file.
 * formatTo copies the literal text, parses each conversion into a Spec and hands it with the next
 * argument to the emitter for that argument's kind; the emitters meet in emitPadded, which applies
 * the width. Text arguments pass through textArg, which replaces any that point into a registered
 * secret buffer with a mask. The list of those buffers is shared by the whole process and has no
 * lock, so it relies on a single thread.
 */
#include "format.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zormig {

// ---------------------------------------------------------------------------------------------
// Secret buffers. A handful at a time (two per live control block); one process, one thread.

namespace {
struct Secret {
    const char* begin;
    size_t size;
};
std::vector<Secret>& secrets() {
    // Built on first use, so a registration does not depend on the initialization order of other
    // globals.
    static std::vector<Secret> list;
    return list;
}
}  // namespace

void registerSecret(const void* buffer, size_t size) {
    // Only address and size are kept, so the buffer may be filled after it is registered, but must
    // be unregistered before it is freed. Growing the list can throw.
    secrets().push_back({static_cast<const char*>(buffer), size});
}

void unregisterSecret(const void* buffer) {
    auto& list = secrets();
    // Matches the start address only, and removes each entry that has it.
    std::erase_if(list, [&](const Secret& s) { return s.begin == buffer; });
}

bool isSecret(const void* text) {
    const char* p = static_cast<const char*>(text);
    // A pointer into the middle of a buffer counts as well; the end is exclusive. std::less orders
    // pointers into unrelated objects, which the plain < operator does not guarantee.
    for (const Secret& s : secrets())
        if (!std::less<const char*>()(p, s.begin) && std::less<const char*>()(p, s.begin + s.size))
            return true;
    return false;
}

Arg textArg(const char* p, size_t n) {
    Arg a;
    a.kind = Arg::Kind::Text;
    // The decision rests on the address, not the content. Pointer and length are swapped together,
    // so the output does not show the secret's length either.
    if (isSecret(p)) {
        p = kSecretMask.data();
        n = kSecretMask.size();
    }
    a.s.p = p;
    a.s.n = n;
    return a;
}

// ---------------------------------------------------------------------------------------------
// Sinks.

void Sink::fill(char c, size_t n) {
    char block[64];
    std::memset(block, c, sizeof block);
    // Written in blocks of up to 64 bytes: 150 blanks go out as 64, 64 and 22.
    while (n > 0) {
        const size_t k = std::min(n, sizeof block);
        put(block, k);
        n -= k;
    }
}

void FieldSink::put(const char* bytes, size_t n) {
    // With size 0 the subtraction below would wrap round to a huge room.
    if (size_ == 0 || n == 0) return;
    // One byte is held back for finish(): a field of 8 takes 7 bytes, and further bytes are
    // dropped and remembered in cut_.
    const size_t room = size_ - 1 - used_;
    if (n > room) {
        n = room;
        cut_ = true;
    }
    std::memcpy(field_ + used_, bytes, n);
    used_ += n;
}

bool FieldSink::finish() {
    if (size_ == 0) return false;
    // put() writes no terminator, so the field is a valid C string only after this.
    field_[used_] = '\0';
    return !cut_;
}

void FileSink::put(const char* bytes, size_t n) {
    // After one short write the sink stays failed and ignores the rest, so no later piece lands
    // behind a gap.
    if (!file_ || failed_ || n == 0) return;
    if (std::fwrite(bytes, 1, n, file_) != n) failed_ = true;
}

// ---------------------------------------------------------------------------------------------
// The formatter.

namespace {

struct Spec {
    bool left = false, zero = false, plus = false, space = false, alt = false;
    size_t width = 0;
    // -1 means that none was given, which differs from an explicit 0: "%.0d" prints nothing for
    // the value 0.
    int precision = -1;
    char conv = 'd';
};

// Parses the conversion that starts at fmt[k] == '%' (and is not "%%"); returns its end.
size_t parseSpec(std::string_view fmt, size_t k, Spec& s) {
    size_t j = k + 1;
    for (; j < fmt.size(); ++j) {
        const char c = fmt[j];
        // A 0 is a flag only before the width: in "%08d" it sets zero and the width is 8, while in
        // "%10d" the 1 ends the flags and the width is 10.
        if (c == '-') s.left = true;
        else if (c == '0') s.zero = true;
        else if (c == '+') s.plus = true;
        else if (c == ' ') s.space = true;
        else if (c == '#') s.alt = true;
        else break;
    }
    for (; j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9'; ++j) s.width = s.width * 10 + (fmt[j] - '0');
    if (j < fmt.size() && fmt[j] == '.') {
        // A point without digits means precision 0, as in C.
        s.precision = 0;
        for (++j; j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9'; ++j)
            s.precision = s.precision * 10 + (fmt[j] - '0');
    }
    while (j < fmt.size() && std::string_view("hlLqjzt").find(fmt[j]) != std::string_view::npos) ++j;
    // A format that ends early keeps the default 'd'. Length letters were skipped above because
    // the argument carries its own width.
    if (j < fmt.size()) s.conv = fmt[j++];
    return j;
}

// Pads `body` (preceded by `prefix`) to the width: blanks on the left or right, or zeros between
// prefix and body.
void emitPadded(Sink& out, const Spec& s, std::string_view prefix, std::string_view body, bool zeroPad) {
    const size_t len = prefix.size() + body.size();
    // For width 6, prefix "-" and body "42", the pad is 3: "-42" and three blanks when left,
    // "-00042" with zeros, else three blanks and "-42".
    const size_t pad = s.width > len ? s.width - len : 0;
    if (s.left) {
        out.put(prefix);
        out.put(body);
        out.fill(' ', pad);
    } else if (zeroPad) {
        out.put(prefix);
        out.fill('0', pad);
        out.put(body);
    } else {
        out.fill(' ', pad);
        out.put(prefix);
        out.put(body);
    }
}

void emitInteger(Sink& out, const Spec& s, const Arg& a) {
    if (s.conv == 'c') {
        const char ch = static_cast<char>(a.u & 0xFF);
        emitPadded(out, s, {}, std::string_view(&ch, 1), false);
        return;
    }
    bool negative = false;
    uint64_t magnitude;
    // Shifting a 64-bit value by 64 is undefined, so 8-byte arguments get their mask separately.
    const uint64_t mask = a.width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * a.width)) - 1;
    const bool asSigned = (s.conv == 'd' || s.conv == 'i') && a.kind == Arg::Kind::Signed;
    if (asSigned) {
        negative = a.i < 0;
        // Negated in unsigned arithmetic, because the smallest int64_t has no positive
        // counterpart.
        magnitude = negative ? uint64_t(0) - uint64_t(a.i) : uint64_t(a.i);
    } else {
        // A 4-byte -1 under %x gives ffffffff rather than sixteen f's.
        magnitude = a.u & mask;  // a signed value in its own width, as printf sees it
    }
    int base = 10;
    if (s.conv == 'x' || s.conv == 'X') base = 16;
    else if (s.conv == 'o') base = 8;

    char digits[32];
    size_t n = 0;
    // Zero with precision 0 has no digits; n stays 0.
    if (!(magnitude == 0 && s.precision == 0)) {
        auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
        n = static_cast<size_t>(r.ptr - digits);
        if (s.conv == 'X')
            for (size_t k = 0; k < n; ++k)
                if (digits[k] >= 'a' && digits[k] <= 'f') digits[k] = char(digits[k] - 'a' + 'A');
    }
    char prefix[3];
    size_t p = 0;
    if (asSigned) {
        if (negative) prefix[p++] = '-';
        else if (s.plus) prefix[p++] = '+';
        else if (s.space) prefix[p++] = ' ';
    }
    // Zero gets no 0x, as in printf; s.conv supplies the x or X in the right case.
    if (s.alt && magnitude != 0 && base == 16) {
        prefix[p++] = '0';
        prefix[p++] = s.conv;
    }
    // Precision: at least that many digits (octal '#': a leading zero).
    size_t minDigits = s.precision > 0 ? size_t(s.precision) : 0;
    // With "%#o", 8 has the digits "10", so the minimum becomes 3 and gives "010". Testing n == 0
    // first keeps digits[0] from being read before it is set.
    if (s.alt && base == 8 && (n == 0 || digits[0] != '0')) minDigits = std::max(minDigits, n + 1);
    char body[96];
    size_t b = 0;
    // Stops at 64 zeros, so that these and up to 32 digits fit the 96 bytes of body.
    for (size_t k = n; k < minDigits && b < sizeof body - sizeof digits; ++k) body[b++] = '0';
    std::memcpy(body + b, digits, n);
    b += n;
    // As in C, the zero flag yields to '-' and to a given precision.
    emitPadded(out, s, std::string_view(prefix, p), std::string_view(body, b),
               s.zero && !s.left && s.precision < 0);
}

void emitReal(Sink& out, const Spec& s, double v) {
    std::chars_format f = std::chars_format::fixed;
    const char lower = char(s.conv | 0x20);
    if (lower == 'e') f = std::chars_format::scientific;
    else if (lower == 'g') f = std::chars_format::general;
    else if (lower == 'a') f = std::chars_format::hex;
    // The default is 6 decimals; hexadecimal without a precision takes the shortest exact form.
    const int precision = s.precision >= 0 ? s.precision : (lower == 'a' ? -1 : 6);
    char buf[400];
    std::to_chars_result r = precision >= 0 ? std::to_chars(buf, buf + sizeof buf, v, f, precision)
                                            : std::to_chars(buf, buf + sizeof buf, v, f);
    // The largest double has 309 digits before the point and fits with 6 decimals. With 100
    // decimals it needs 410 characters, more than buf holds, and "?" is written.
    if (r.ec != std::errc()) {
        out.put("?");
        return;
    }
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    // Changes buf in place; text is a view of it and sees the capitals.
    if (s.conv >= 'A' && s.conv <= 'Z')
        for (char* c = buf; c < r.ptr; ++c)
            if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    std::string_view prefix;
    // The sign is split off so that zeros go behind it: -1.5 under "%07.2f" becomes "-001.50".
    if (!text.empty() && text[0] == '-') {
        prefix = text.substr(0, 1);
        text.remove_prefix(1);
    } else if (s.plus) {
        prefix = "+";
    } else if (s.space) {
        prefix = " ";
    }
    // Infinity and nan are padded with blanks even when zeros were asked for.
    const bool finite = text.find_first_of("nN") == std::string_view::npos;  // not inf or nan
    emitPadded(out, s, prefix, text, s.zero && !s.left && finite);
}

void emitText(Sink& out, const Spec& s, const Arg& a) {
    size_t n = a.s.n;
    // Precision is a limit in bytes: "%.3s" of "abcdef" writes "abc", and a mask is cut the same
    // way.
    if (s.precision >= 0 && size_t(s.precision) < n) n = size_t(s.precision);
    emitPadded(out, s, {}, std::string_view(a.s.p, n), false);
}

}  // namespace

void formatTo(Sink& out, std::string_view fmt, std::span<const Arg> args) {
    size_t next = 0;
    size_t k = 0;
    while (k < fmt.size()) {
        const size_t pct = fmt.find('%', k);
        if (pct == std::string_view::npos) {
            out.put(fmt.substr(k));
            break;
        }
        out.put(fmt.substr(k, pct - k));
        // "%%" takes no argument, so next stays where it is.
        if (pct + 1 < fmt.size() && fmt[pct + 1] == '%') {
            out.put("%");
            k = pct + 2;
            continue;
        }
        Spec s;
        k = parseSpec(fmt, pct, s);
        if (next >= args.size()) continue;  // checked formats never get here
        const Arg& a = args[next++];
        // The argument's kind, not the conversion letter, picks the emitter: the integer 7 under
        // %s still prints as 7 and is not read as a pointer.
        switch (a.kind) {
        case Arg::Kind::Signed:
        case Arg::Kind::Unsigned:
            emitInteger(out, s, a);
            break;
        case Arg::Kind::Real:
            emitReal(out, s, a.d);
            break;
        case Arg::Kind::Text:
            emitText(out, s, a);
            break;
        }
    }
}

}  // namespace zormig
