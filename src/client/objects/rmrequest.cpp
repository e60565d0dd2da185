/*
 * Builds a request as one growing string and formats the replica entries that go into it. The
 * constructor writes the request line as far as the token; keys, header lines and the end follow
 * in the order the caller makes the calls, which nothing here enforces. Text values pass through
 * one private step that notes the first unsafe one but still appends it, so the caller has to ask
 * unsafe() before sending.
 */
#include "objects/rmrequest.h"

#include <charconv>
#include <cstring>

namespace zor::rm {

namespace {

void appendNumber(std::string& out, int64_t v) {
    char digits[24];
    // to_chars writes no terminator, so the text ends at r.ptr. The longest int64_t takes 20
    // characters with its sign, so 24 always suffice.
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

void line(std::string& out, std::string_view text) {
    out += text;
    out += kLineEnd;
}

// A key's name without its "&" and "=" ("&ITEM-ID=" gives "ITEM-ID").
std::string_view keyName(std::string_view key) {
    if (!key.empty() && key.front() == '&') key.remove_prefix(1);
    // Tested again because a lone "&" is empty by now.
    if (!key.empty() && key.back() == '=') key.remove_suffix(1);
    return key;
}

}  // namespace

RequestText::RequestText(std::string_view method, std::string_view path, std::string_view order,
                         std::string_view lsHost, std::string_view database, std::string_view schema,
                         std::string_view token) {
    text_.reserve(1024);
    value(method, "method");
    text_ += '/';
    value(path, "path");
    text_ += "?ORDER=";
    value(order, "ORDER");
    text_ += "&LIBNAME=";
    value(lsHost, "LIBNAME");
    text_ += ':';
    value(database, "LIBNAME");
    text_ += ':';
    value(schema, "LIBNAME");
    text_ += "&TOKEN=";
    value(token, "TOKEN");
}

void RequestText::value(std::string_view v, std::string_view name) {
    // The name is copied because it may be a view into the caller's key. Later unsafe values leave
    // the first name in place.
    if (unsafe_.empty() && unsafeValue(v)) unsafe_ = name;
    text_ += v;
}

RequestText& RequestText::key(std::string_view key, std::string_view v) {
    text_ += key;
    value(v, keyName(key));
    return *this;
}

RequestText& RequestText::key(std::string_view key, int32_t v) {
    text_ += key;
    appendNumber(text_, v);
    return *this;
}

RequestText& RequestText::headers(std::span<const HostLine> hosts, Charset charset, bool lfBeforeVersion) {
    // Appended directly, so this LF is not noted as unsafe.
    if (lfBeforeVersion) text_ += '\n';
    // The version follows the last value with no blank: a last key of "&RETENTION=" with 30 gives
    // "&RETENTION=30HTTP/1.1".
    line(text_, "HTTP/1.1");
    line(text_, "CONNECTION:Keep-Alive");
    line(text_, "USER-AGENT:ZOR/8.0.0.0");
    for (const HostLine& h : hosts) {
        text_ += "HOST:";
        value(h.host, "HOST");
        text_ += ':';
        appendNumber(text_, h.port);
        text_ += kLineEnd;
    }
    line(text_, "CACHECONTROL:no-transform");
    line(text_, "ACCEPT:*/*");
    line(text_, "ACCEPT-ENCODING:gzip");
    line(text_, "ACCEPT-LANGUAGE:en");
    line(text_, charset == Charset::Full ? "ACCEPT-CHARSET:iso-8859-1,utf-8" : "ACCEPT-CHARSET:utf-8");
    return *this;
}

RequestText& RequestText::content(int64_t length, std::string_view contentType) {
    text_ += "CONTENT-LENGTH=";
    appendNumber(text_, length);
    text_ += kLineEnd;
    text_ += "CONTENT-TYPE:";
    value(contentType, "CONTENT-TYPE");
    text_ += kLineEnd;
    // The second line end makes the blank line that closes the headers.
    text_ += kLineEnd;
    return *this;
}

RequestText& RequestText::bodyLine(std::string_view key, std::string_view v) {
    text_ += key;
    value(v, keyName(key));
    text_ += kLineEnd;
    return *this;
}

RequestText& RequestText::noContent() {
    text_ += kLineEnd;
    text_ += kLineEnd;
    return *this;
}

RequestText& RequestText::endLine() {
    text_ += kLineEnd;
    return *this;
}

void appendReplica(std::string& list, ReplicaForm form, const _ZORRESOURCEMGR_STRUCT& rm,
                   const _ZORCOLLECTION_STRUCT& collection) {
    // For an empty list, CommaLed gives ",entry" and CommaJoined "entry"; later entries get a
    // comma in both forms.
    if (form == ReplicaForm::CommaLed || !list.empty()) list += ',';
    // Fields of rows are bounded by their arrays, whatever the server put there.
    auto field = [&list](const char* text, size_t size) {
        list.append(text, strnlen(text, size));
        list += ':';
    };
    field(rm.szRMName, sizeof rm.szRMName);
    field(rm.szRMAccessTypeName, sizeof rm.szRMAccessTypeName);
    field(rm.szINetAddr, sizeof rm.szINetAddr);
    appendNumber(list, rm.lPort);
    list += ':';
    field(rm.szRMAccessData, sizeof rm.szRMAccessData);
    // The last field has no ":" after it.
    list.append(collection.szSmsCollName, strnlen(collection.szSmsCollName, sizeof collection.szSmsCollName));
}

}  // namespace zor::rm
