// The request text of an object request, written piece by piece in the order the resource manager
// reads it:
//
//   RequestText t("PUT", path, "STORE", lsHost, database, schema, token);
//   t.key("&ITEM-ID=", itemId).key("&VERSION=", version) ...;    // the request's keys, in order
//   const HostLine host{inetAddr, port};
//   t.headers({&host, 1}, Charset::Full).content(length, contentType);
//   // or t.headers(...).noContent(), or t.endLine() for a request of one line
//
// gives (each "<LE>" the six bytes of a line end: backslash, 'r', backslash, 'n', CR, LF)
//
//   PUT/<path>?ORDER=STORE&LIBNAME=<host>:<db>:<schema>&TOKEN=<token>&ITEM-ID=...HTTP/1.1<LE>
//   CONNECTION:Keep-Alive<LE>USER-AGENT:ZOR/8.0.0.0<LE>HOST:<addr>:<port><LE>
//   CACHECONTROL:no-transform<LE>ACCEPT:*/*<LE>ACCEPT-ENCODING:gzip<LE>ACCEPT-LANGUAGE:en<LE>
//   ACCEPT-CHARSET:iso-8859-1,utf-8<LE>CONTENT-LENGTH=<n><LE>CONTENT-TYPE:<type><LE><LE>
//
// with no blank anywhere in the request line. Values go in as they are; a value holding '&', CR
// or LF would change the request, so the text remembers the first piece that holds one (unsafe()):
// such a request must not be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zorclient.h"

namespace zor::rm {

// The six bytes that end every line of a request.
inline constexpr std::string_view kLineEnd{"\\r\\n\r\n", 6};

enum class Charset {
    Full,  // "iso-8859-1,utf-8"
    Utf8,  // "utf-8"
};

// The host and port of a "HOST:" line.
struct HostLine {
    std::string_view host;
    uint16_t port;
};

// A value that would change the request it went into: it holds '&', CR or LF.
inline bool unsafeValue(std::string_view v) { return v.find_first_of("&\r\n") != std::string_view::npos; }

class RequestText {
public:
    // The request line up to the request's keys: the method word, "/", the path, "?ORDER=" and the
    // order word, "&LIBNAME=" host ":" database ":" schema, "&TOKEN=" and the token.
    RequestText(std::string_view method, std::string_view path, std::string_view order, std::string_view lsHost,
                std::string_view database, std::string_view schema, std::string_view token);

    // One key: the key text as the request names it ("&ITEM-ID="), then the value.
    RequestText& key(std::string_view key, std::string_view value);
    RequestText& key(std::string_view key, int32_t value);
    // Ends the request line with "HTTP/1.1" (after one LF when lfBeforeVersion) and writes the
    // header lines up to "ACCEPT-CHARSET:": one "HOST:" line per host, in order.
    RequestText& headers(std::span<const HostLine> hosts, Charset charset, bool lfBeforeVersion = false);
    // After headers(): "CONTENT-LENGTH=" with the length, "CONTENT-TYPE:" with the type, the blank
    // line. The body follows on the wire.
    RequestText& content(int64_t length, std::string_view contentType);
    // After content(): a line that starts the body ("&OBJNAME=" and the value, a line end).
    RequestText& bodyLine(std::string_view key, std::string_view value);
    // After headers(): the two line ends of a request without content.
    RequestText& noContent();
    // Ends a request of one line (no "HTTP/1.1", no headers).
    RequestText& endLine();

    const std::string& text() const { return text_; }
    std::string& text() { return text_; }
    // The first piece that holds '&', CR or LF ("ITEM-ID", "path", "HOST", ...), or null.
    const char* unsafe() const { return unsafe_.empty() ? nullptr : unsafe_.c_str(); }

private:
    void value(std::string_view v, std::string_view name);
    std::string text_;
    std::string unsafe_;
};

enum class ReplicaForm {
    CommaLed,    // "," before every entry
    CommaJoined, // "," between entries
};

// Appends the replica entry of a resource manager and one of its collections to a replica list:
// szRMName ":" szRMAccessTypeName ":" szINetAddr ":" lPort ":" szRMAccessData ":" szSmsCollName.
void appendReplica(std::string& list, ReplicaForm form, const _ZORRESOURCEMGR_STRUCT& rm,
                   const _ZORCOLLECTION_STRUCT& collection);

}  // namespace zor::rm
