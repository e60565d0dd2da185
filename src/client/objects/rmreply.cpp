/*
 * Cuts a received reply at its first zero byte, searches the resulting view for numbers or tagged
 * text, and copies what it finds into the caller's fields. The get routines pass the view to a
 * scanner and turn its status into a diagnostic and a return value. The content scan finds the
 * head in that view but measures the body by the raw byte count, since a body may hold zero bytes.
 * No state is kept between calls, so each scan starts at the front of the reply. The views point
 * into the receive buffer, which must outlive them.
 */
#include "objects/rmreply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zor::rm {

namespace {

// Compares directly because std::isspace has undefined behaviour for negative char values other
// than EOF, which reply bytes may yield where char is signed.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than every base in use, so a character that is no digit ends the digit loop by the
    // same comparison as a digit too big for the base.
    return 99;
}

// A number at the start of `s` as strtol reads it (leading white space, a sign, then digits of
// `base`; base 0: "0x" hexadecimal, a leading "0" octal, else decimal), held at the bounds of a
// long. False when no digit follows.
bool readNumber(std::string_view s, int base, int32_t& out) {
    size_t i = 0;
    while (i < s.size() && space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (base == 0) {
        // The prefix counts only when a hexadecimal digit follows it. "0x1F" gives 31, while "0xg"
        // falls to octal, reads the "0" and yields 0.
        if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && digitValue(s[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            base = (i < s.size() && s[i] == '0') ? 8 : 10;
        }
    }
    // One past the largest value, so that a negative number can still reach -2147483648; the clamp
    // below brings a positive one back to 2147483647.
    constexpr int64_t kBound = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    size_t digits = 0;
    // Holding the value at the bound in each round keeps the 64-bit product from overflowing,
    // however many digits come. Surplus digits are still consumed.
    for (; i < s.size() && digitValue(s[i]) < base; ++i, ++digits)
        value = std::min(value * base + digitValue(s[i]), kBound);
    if (digits == 0) return false;
    if (negative) value = -value;
    out = static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
    return true;
}

// The text between the tag and the next "</", or false.
bool tagValue(std::string_view reply, std::string_view tag, std::string_view& value) {
    const size_t at = reply.find(tag);
    if (at == std::string_view::npos) return false;
    const size_t from = at + tag.size();
    const size_t to = reply.find("</", from);
    if (to == std::string_view::npos) return false;
    value = reply.substr(from, to - from);
    return true;
}

// Scans into a local buffer first, so the field is written only after success. The smaller of the
// two sizes limits the value: a field of 9 bytes takes at most 8 characters, and even a larger
// field at most 1023.
int tagInto(const _HTTPDATASTRUCT* http, std::string_view tag, char* field, size_t size, const char* missing) {
    char value[1024];
    const size_t room = size < sizeof value ? size : sizeof value;
    if (scanTag(replyText(*http), tag, value, room) != TagScan::Found) {
        std::printf("%s", missing);
        return 1;
    }
    std::memcpy(field, value, std::strlen(value) + 1);
    return 0;
}

}  // namespace

std::string_view replyText(const char* reply, size_t length) {
    if (reply == nullptr) return {};
    const void* zero = std::memchr(reply, '\0', length);
    return {reply, zero ? static_cast<size_t>(static_cast<const char*>(zero) - reply) : length};
}

std::string_view replyText(const _HTTPDATASTRUCT& http) {
    const int32_t n = http.lHTTPRecvDataStreamLength;
    // A negative length would become a huge size_t in the cast, so it counts as an empty reply.
    return replyText(http.pszHTTPRecvDataStream, n > 0 ? static_cast<size_t>(n) : 0);
}

ReplyCodes scanCodes(std::string_view reply) {
    ReplyCodes r;
    if (const size_t blank = reply.find(' '); blank != std::string_view::npos)
        r.hasCode = readNumber(reply.substr(blank + 1), 0, r.code);
    constexpr std::string_view kReason = "Reason:";
    if (const size_t at = reply.find(kReason); at != std::string_view::npos) {
        // The character after the colon is skipped; the number ends before the next CR.
        const size_t from = at + kReason.size() + 1;
        // With "Reason:" at the very end, the start lies one past the end and substr would throw;
        // the reply then has no reason.
        if (from <= reply.size()) {
            std::string_view text = reply.substr(from);
            text = text.substr(0, text.find('\r'));
            r.hasReason = readNumber(text, 10, r.reason);
        }
    }
    return r;
}

TagScan scanTag(std::string_view reply, std::string_view tag, char* out, size_t size) {
    std::string_view value;
    if (!tagValue(reply, tag, value)) return TagScan::Missing;
    // Zero is tested first because size - 1 would wrap around to the largest size_t.
    if (size == 0 || value.size() > size - 1) return TagScan::TooLong;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return TagScan::Found;
}

TagScan scanSize(std::string_view reply, std::string_view tag, int32_t& size) {
    std::string_view value;
    if (!tagValue(reply, tag, value)) return TagScan::Missing;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return TagScan::Missing;
    int64_t v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return TagScan::Missing;
        v = v * 10 + (c - '0');
        // Checked after each digit, so the value stays far below the 64-bit limit: "2147483648" is
        // refused at its tenth digit. The caller's size is written only on success.
        if (v > std::numeric_limits<int32_t>::max()) return TagScan::TooLong;
    }
    size = static_cast<int32_t>(v);
    return TagScan::Found;
}

bool scanContent(const char* reply, size_t size, size_t most, ReplyContent& out) {
    const std::string_view text = replyText(reply, size);
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string_view::npos) return false;
    // Keeps the first CR LF of the blank line, so that the last header line also ends in a CR for
    // the length search below.
    const std::string_view head = text.substr(0, blank + 2);
    const size_t offset = blank + 4;
    // Cannot wrap: the blank line was found within the text, which is no longer than size.
    const size_t received = size - offset;
    size_t length = std::min(received, most);
    // The leading CR LF ties the match to the start of a line, and the search is case-sensitive.
    constexpr std::string_view kLength = "\r\nContent-Length:";
    if (const size_t at = head.find(kLength); at != std::string_view::npos) {
        std::string_view value = head.substr(at + kLength.size());
        value = value.substr(0, value.find('\r'));
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // Ten digits at most keep the sum well inside 64 bits; leading zeros count towards the
        // ten.
        if (value.empty() || value.size() > 10) return false;
        uint64_t declared = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') return false;
            declared = declared * 10 + static_cast<uint64_t>(c - '0');
        }
        // The cap comes before the comparison with the received bytes. With 5000 declared, a limit
        // of 1000 and 1200 received, the result is 1000 bytes and success.
        length = static_cast<size_t>(std::min<uint64_t>(declared, most));
        if (length > received) return false;
    }
    out = {offset, length};
    return true;
}

int32_t getRCandReasonCodes(const _HTTPDATASTRUCT* http, _ZORRC_STRUCT* rc) {
    const ReplyCodes codes = scanCodes(replyText(*http));
    if (!codes.hasCode) {
        std::printf("\nError occur when receving Return code....\n");
        return ZOR_RC_RM_REPLY_ERROR;
    }
    rc->lRC = codes.code;
    std::printf("\n\n\nThe RC is %ld\n", static_cast<long>(codes.code));
    if (codes.hasReason) {
        rc->lReason = codes.reason;
        std::printf("The Reason is %ld\n\n\n", static_cast<long>(codes.reason));
    } else {
        // A missing reason is not a failure: lReason keeps its earlier value and the return code
        // is still handed back.
        std::printf("\nError occur when receving Reason code....\n");
    }
    return rc->lRC;
}

int getObjName(const _HTTPDATASTRUCT* http, _ZOROBJTRXSTRUCT* record) {
    return tagInto(http, kTagObjectName, record->szObjectName, sizeof record->szObjectName,
                   "\nError occur when receiving ObjectName....\n");
}

// The creation date from the reply lands in the record's szChangedTS field.
int getObjCreateTS(const _HTTPDATASTRUCT* http, _ZOROBJTRXSTRUCT* record) {
    return tagInto(http, kTagCreateDate, record->szChangedTS, sizeof record->szChangedTS,
                   "\nError occur when receiving CreateTS....\n");
}

int getObjSize(const _HTTPDATASTRUCT* http, _ZOROBJTRXSTRUCT* record) {
    int32_t size = 0;
    if (scanSize(replyText(*http), kTagSize, size) != TagScan::Found) {
        std::printf("\nError occur when receiving ObjectSize....\n");
        return 1;
    }
    record->lObjLen = size;
    return 0;
}

// The size must be the true capacity of the buffer, terminator included, as it is the bound for
// the copy.
int getMgtClass(const _HTTPDATASTRUCT* http, char* mgtClass, size_t size) {
    return tagInto(http, kTagMgtClass, mgtClass, size, "\nError occur when receiving MgtClass....\n");
}

int getStgClass(const _HTTPDATASTRUCT* http, char* stgClass, size_t size) {
    return tagInto(http, kTagStgClass, stgClass, size, "\nError occur when receiving StgClass....\n");
}

}  // namespace zor::rm
