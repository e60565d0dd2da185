// Family "control parameters": the library server's control parameters changed, in the table that
// ZORLISTCNTRLPARM reads.
//
// Table CNTRLPARAMS (configlists.cpp describes its 32 listed columns): one row per library server,
// and a 33rd column the list leaves out, RUKPASSWORD (text): the text-search password as the
// define procedures decoded it, "" for none. Both procedures change the row of the library server
// they are sent (a row of a server the table lacks is made, its unsent columns 0, "" or NULL);
// columns a procedure does not send keep what they held.
//
// Procedures (markers from 10 on):
//   ZORDEFINECNTRLPARM  the parameters as markers: 10 action SMALLINT, 11 library server INTEGER,
//                       12 name VARCHAR(32), 13 description VARCHAR(254), 14 threshold INTEGER,
//                       15 ACL binding level, 16 library ACL INTEGER, 17 public access, 18 default
//                       ACL choice, 19 storage choice, 20 trace level, 21 maximum users INTEGER,
//                       22 max-user action, 23 current users INTEGER, 24 logon retries,
//                       25 password duration, 26 administration events, 27 system flag (SMALLINT
//                       where no type is named), 28 text-search user CHAR(32), 29 password
//                       BINARY(48) (the Base64 text zero-padded, 48 zero bytes for none), 30 trace
//                       file VARCHAR(128) or NULL, 31 encryption key BINARY(128) (the key, then zero
//                       bytes only), 32 language CHAR(3), 33 result-set size INTEGER, 34 database
//                       type, 35 platform, 36 trusted logon. The key is stored as its text before
//                       the zeros, the trace file as sent (NULL included).
//   ZORDEFCNTRLPARMS    10/11 the same parameters as one input stream, read by position: API
//                       version (180), action (15), server (59), name (189), description (190),
//                       threshold (191), ACL binding level (192), library ACL (136), public access
//                       (193), default-ACL choice (194), storage choice (195), trace level (196),
//                       maximum users (197), max-user action (15), current users (197), logon
//                       retries (198), duration (186), administration events (199), system flag
//                       (200), text-search user (105), password (188, BINARY: the Base64 text,
//                       empty for none), trace file (201), key (43, BINARY, 1 to 128 bytes),
//                       language (57), result-set size (202), database type (203), platform
//                       (184), trusted logon (205), then the resource-manager status interval (204)
//                       and time-out (206) and the text-search interval (204), stored in columns
//                       30 to 32.
// An action other than 2, a password or key not in the form described, or a stream that is not
// exactly these elements is refused with kInvalidRequest (reason: the marker, or for the stream 10).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cells.h"
#include "libserver.h"

namespace zorls {

namespace {

using namespace sig;
using cells::textOf;

constexpr const char* kTable = "CNTRLPARAMS";
constexpr size_t kColumns = 33;
constexpr size_t kPasswordColumn = 32;
constexpr size_t kKeyColumn = 23;
constexpr size_t kKeyBytes = 128;
constexpr int64_t kUpdate = 2;

// The columns that hold texts (the others hold numbers), for a row made anew.
bool textColumn(size_t k) { return (k >= 1 && k <= 3) || (k >= 19 && k <= 23) || k == kPasswordColumn; }

// What a procedure sends: its values by column.
using Sent = std::vector<std::pair<size_t, Value>>;

void store(Call& c, Sent sent) {
    const Value id = sent.front().second;  // column 0
    Tables& t = c.tables();
    const size_t changed = t.update(
        kTable, [&](const Row& r) { return r.at(0) == id; },
        [&](Row& r) {
            r.resize(kColumns);
            for (const auto& [column, v] : sent) r[column] = v;
        });
    if (changed != 0) return;
    Row row(kColumns);
    for (size_t k = 0; k < kColumns; ++k) row[k] = textColumn(k) ? Value("") : Value(0);
    row[22] = Value();  // no trace file
    for (const auto& [column, v] : sent) row[column] = v;
    t.insert(kTable, std::move(row));
}

// Marker k of ZORDEFINECNTRLPARM for the numbers and plain texts: marker, column.
constexpr std::pair<int, size_t> kMarkerColumns[] = {
    {11, 0},  {12, 1},  {13, 2},  {14, 5},  {15, 6},  {16, 7},  {17, 8},  {18, 9},  {19, 10}, {20, 11},
    {21, 12}, {22, 13}, {23, 14}, {24, 15}, {25, 16}, {26, 17}, {27, 18}, {28, 19}, {30, 22}, {32, 3},
    {33, 24}, {34, 25}, {35, 26}, {36, 27},
};

// The key buffer: the key's text, then nothing but zero bytes; nullopt otherwise.
std::optional<std::string> keyOf(const Value& v) {
    const std::string& bytes = v.bytes();
    const size_t end = bytes.find('\0');
    if (end == 0 || bytes.size() != kKeyBytes) return std::nullopt;
    if (end != std::string::npos && bytes.find_first_not_of('\0', end) != std::string::npos) return std::nullopt;
    return bytes.substr(0, end);
}

void defineScalar(Call& c) {
    if (c.in(10).isNull() || c.in(10).integer() != kUpdate) return c.setCodes(kInvalidRequest, 10);
    const std::optional<std::string> password = codedPassword(c.in(29));
    if (!password) return c.setCodes(kInvalidRequest, 29);
    const std::optional<std::string> key = keyOf(c.in(31));
    if (!key) return c.setCodes(kInvalidRequest, 31);
    Sent sent;
    for (const auto& [marker, column] : kMarkerColumns) sent.emplace_back(column, c.in(marker));
    sent.emplace_back(kKeyColumn, Value(*key));
    sent.emplace_back(kPasswordColumn, Value(*password));
    store(c, std::move(sent));
}

void defineStream(Call& c) {
    Sent sent;
    try {
        stream::Reader r = c.reader(10);
        auto number = [&](size_t column, int64_t v) { sent.emplace_back(column, Value(v)); };
        auto text = [&](size_t column, std::string v) { sent.emplace_back(column, Value(std::move(v))); };
        r.text(180);  // the caller's interface version: not kept
        if (r.i16(15) != kUpdate) return c.setCodes(kInvalidRequest, 10);
        number(0, r.i32(59));
        text(1, r.text(189));
        text(2, r.text(190));
        number(5, r.i32(191));
        number(6, r.i16(192));
        number(7, r.i32(136));
        for (size_t column : {8, 9, 10, 11}) number(column, r.i16(static_cast<int16_t>(193 + (column - 8))));
        number(12, r.i32(197));
        number(13, r.i16(15));
        number(14, r.i32(197));
        number(15, r.i16(198));
        number(16, r.i16(186));
        number(17, r.i16(199));
        number(18, r.i16(200));
        text(19, r.text(105));
        const std::string coded = r.binary(188);
        std::optional<std::string> password = coded.empty() ? std::string() : base64Decode(coded);
        if (!password) return c.setCodes(kInvalidRequest, 10);
        text(22, r.text(201));
        const std::string key = r.binary(43);
        if (key.empty() || key.size() > kKeyBytes || key.find('\0') != std::string::npos)
            return c.setCodes(kInvalidRequest, 10);
        text(kKeyColumn, key);
        text(3, r.text(57));
        number(24, r.i32(202));
        number(25, r.i16(203));
        number(26, r.i16(184));
        number(27, r.i16(205));
        number(29, r.i16(204));
        number(30, r.i16(206));
        number(31, r.i16(204));
        r.expectEnd();
        text(kPasswordColumn, std::move(*password));
    } catch (const stream::Error&) {
        return c.setCodes(kInvalidRequest, 10);
    }
    store(c, std::move(sent));
}

const Family family("control parameters", [](Server& s) {
    const auto small = [](const char* name) { return smallint(name); };
    s.define(Procedure::withCommon(
        "ZORDEFINECNTRLPARM",
        {small("action"), integer("libServerID"), varchar("name", 32), varchar("description", 254),
         integer("segmentThreshold"), small("aclBindingLevel"), integer("libraryACLCode"), small("pubAccessEnabled"),
         small("dfltACLChoice"), small("smsChoice"), small("traceLevel"), integer("maxUsers"), small("maxUserAction"),
         integer("currentUsers"), small("maxLogonRetry"), small("passwordDuration"), small("sysAdminEventFlag"),
         small("systemFlag"), chr("rukUserID", 32), binary("rukPassword", 48), varchar("traceFileName", 128),
         binary("encryptionKey", 128), chr("language", 3), integer("maxResultSetSize"), small("databaseType"),
         small("platform"), small("trustedLogon")}));
    s.onCall("ZORDEFINECNTRLPARM", defineScalar);
    s.define(Procedure::withCommon("ZORDEFCNTRLPARMS", streamPair("parameters", Dir::In)));
    s.onCall("ZORDEFCNTRLPARMS", defineStream);
});

}  // namespace

}  // namespace zorls
