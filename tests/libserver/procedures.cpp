// Procedure signatures as data, and the default behaviour of the built-in procedures.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "server_internal.h"

namespace zorls {

namespace sig {

// The two zeros are the size and the buffer length, which the character and binary builders below
// fill in.
Marker integer(std::string name, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_LONG, SQL_INTEGER, 0, 0, Role::Plain};
}

Marker smallint(std::string name, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_SHORT, SQL_SMALLINT, 0, 0, Role::Plain};
}

// The C type and the SQL type differ on purpose here: the value is bound as a short while the
// parameter is declared INTEGER.
Marker shortAsInteger(std::string name) {
    Marker m = integer(std::move(name), Dir::In);
    m.cType = SQL_C_SHORT;
    return m;
}

Marker bigint(std::string name, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Role::Plain};
}

Marker dbl(std::string name) {
    return Marker{std::move(name), Dir::In, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Role::Plain};
}

// The buffer length counts the terminating NUL on top of the size, so a CHAR(26) marker has 27
// bytes.
Marker chr(std::string name, SQLULEN size, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_CHAR, SQL_CHAR, size,
                  static_cast<SQLLEN>(size + 1), Role::Plain};
}

Marker varchar(std::string name, SQLULEN size, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_CHAR, SQL_VARCHAR, size,
                  static_cast<SQLLEN>(size + 1), Role::Plain};
}

// Binary data has no terminator, so the buffer length equals the size.
Marker binary(std::string name, SQLULEN size, Dir dir) {
    return Marker{std::move(name), dir, SQL_C_BINARY, SQL_BINARY, size, static_cast<SQLLEN>(size),
                  Role::Plain};
}

Marker anyDirection(Marker m) {
    m.dir = Dir::InOut;
    m.anyDirection = true;
    return m;
}

// One stream takes two consecutive markers, the character half first. In ZORTESTECHO they are
// markers 10 and 11, and a marker that follows a pair is numbered two higher.
std::vector<Marker> streamPair(std::string name, Dir dir) {
    return {
        Marker{name + " CLOB", dir, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, Role::Clob},
        Marker{name + " BLOB", dir, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, Role::Blob},
    };
}

// These nine markers come first in the built-in signatures. Handlers count markers from 1, so a
// procedure's own markers start at 10; adding or removing one here would shift the numbers the
// handlers use.
std::vector<Marker> common() {
    return {
        integer("lRC", Dir::Out),
        integer("lReason", Dir::Out),
        integer("lExtRC", Dir::Out),
        integer("lExtReason", Dir::Out),
        smallint("sTraceServerLevel"),
        integer("lReserved1"),
        varchar("szUserInfo", 254),
        chr("szUserToken", 32),
        integer("lReserved"),
    };
}

}  // namespace sig

// The first element of own becomes marker 10.
Procedure Procedure::withCommon(std::string name, std::vector<Marker> own) {
    Procedure p{std::move(name), sig::common()};
    p.markers.insert(p.markers.end(), own.begin(), own.end());
    return p;
}

// Built by hand rather than through withCommon, because two of the common markers need another
// direction.
static Procedure logon() {
    using namespace sig;
    Procedure p{"ZORLOGON", common()};
    // Index 6 is marker 7 and index 7 is marker 8, as the vector counts from 0.
    p.markers[6].dir = Dir::InOut;  // szUserInfo and szUserToken come back from the procedure
    p.markers[7].dir = Dir::InOut;
    const std::vector<Marker> own = {
        chr("szLanguage", 3, Dir::InOut),             // 10
        varchar("szUserID", 32, Dir::InOut),          // 11
        binary("password", 48),                       // 12
        binary("newPassword", 48),                    // 13
        varchar("szApplication", 32670),              // 14
        varchar("szUserName", 128, Dir::Out),         // 15
        integer("lUserPrivSetCode", Dir::Out),        // 16
        integer("lGrantPrivSetCode", Dir::Out),       // 17
        integer("lDfltItemACLCode", Dir::Out),        // 18
        smallint("sRMCode", Dir::Out),                // 19
        smallint("sSMSCollectionCode", Dir::Out),     // 20
        varchar("szUserPrivSet", 32, Dir::Out),       // 21
        varchar("szGrantPrivSet", 32, Dir::Out),      // 22
        varchar("szDfltItemACL", 32, Dir::Out),       // 23
        varchar("szRMName", 128, Dir::Out),           // 24
        varchar("szSMSCollectionName", 44, Dir::Out), // 25
        smallint("systemFlag", Dir::Out),             // 26
        integer("maxResultSetSize", Dir::Out),        // 27
        smallint("platform", Dir::Out),               // 28
        integer("lUserDomainID", Dir::Out),           // 29
    };
    p.markers.insert(p.markers.end(), own.begin(), own.end());
    return p;
}

// Signatures alone; installBuiltins attaches the handlers under the same names.
std::vector<Procedure> builtinProcedures() {
    using namespace sig;
    return {
        Procedure::withCommon("ZORTESTECHO", streamPair("stream", Dir::InOut)),
        Procedure::withCommon("ZORWRITEEVENT",
                              {integer("lEventCode"), chr("szItemID", 26), chr("szEventData1", 254),
                               chr("szEventData2", 254), chr("szEventData3", 254),
                               chr("szEventData4", 254), chr("szEventData5", 254)}),
        logon(),
        Procedure::withCommon("ZORLOGOFF", {}),
    };
}

// Default behaviour: success, with
//   ZORTESTECHO    the input stream written back unchanged;
//   ZORWRITEEVENT  one row (code, item id, five texts, the server's clock, the connect user) added to
//                  the table "EVENTS" (its layout: events.cpp);
//   ZORLOGON       user information "USERINFO", token of 32 'T', the user id and language echoed,
//                  and an empty privilege result set (code INTEGER, name VARCHAR(32),
//                  description VARCHAR(254));
//   ZORLOGOFF      nothing.
void installBuiltins(ServerState& s) {
    s.procedures["ZORTESTECHO"].handler = [](Call&) {};  // an input-output pair comes back as sent
    s.procedures["ZORWRITEEVENT"].handler = [](Call& c) {
        Row row;
        row.reserve(9);
        // Markers 10 to 16 are the seven parameters the procedure declares after the common ones;
        // with the clock and the user they make the nine values reserved above.
        for (int k = 10; k <= 16; ++k) row.push_back(c.in(k));
        row.push_back(Server::instance().options().clock);
        row.push_back(connectUser(c));
        c.tables().insert("EVENTS", std::move(row));
    };
    // Accepts the logon without looking at user or password; logonProcedure builds the handler
    // that checks them. Language and user id are not set here, since an input-output marker comes
    // back as sent.
    s.procedures["ZORLOGON"].handler = [](Call& c) {
        c.set(7, Value::text("USERINFO"));
        c.set(8, Value::text(std::string(32, 'T')));
        c.addResultSet(ResultSet{{Column::integer("PRIVCODE"), Column::varchar("NAME", 32),
                                  Column::varchar("DESCRIPTION", 254)},
                                 {}});
    };
    s.procedures["ZORLOGOFF"].handler = [](Call&) {};
}

// ---- logon and logoff ----

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative char values.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Turns NULL into an empty text, so callers treat a parameter that was not sent like an empty one.
std::string textOf(const Value& v) { return v.isNull() ? std::string() : v.bytes(); }

}  // namespace

// Finds the call's connection by id and returns the UID it was opened with. An id missing from the
// server's list is a logic error and throws rather than giving a refusal code.
std::string connectUser(const Call& c) {
    for (const auto& info : Server::instance().connections())
        if (info->id == c.connection()) return info->key("UID");
    throw std::logic_error("the call's connection " + std::to_string(c.connection()) + " is unknown");
}

// Reads a password marker: base64 text padded with zero bytes. "c2VjcmV0" followed by 40 zero
// bytes gives "secret". An empty text means no password, while nullopt means a malformed value,
// which logonProcedure refuses with reason 3.
std::optional<std::string> codedPassword(const Value& v) {
    const std::string& bytes = v.bytes();
    const size_t end = bytes.find('\0');
    // Without a zero byte end is npos and the whole value is taken, so a text that fills the field
    // needs no padding.
    const std::string text = bytes.substr(0, end);
    if (end != std::string::npos && bytes.find_first_not_of('\0', end) != std::string::npos)
        return std::nullopt;  // something after the padding
    if (text.empty()) return std::string();
    return base64Decode(text);
}

std::string base64Encode(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // n is the number of real bytes in this group; the missing ones enter v as zeros. A lone
        // "M" (0x4D) gives v = 0x4D0000, indexes 19 and 16, and so "TQ==".
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += n > 1 ? kBase64[(v >> 6) & 63] : '=';
        out += n > 2 ? kBase64[v & 63] : '=';
    }
    return out;
}

// Collects six bits per character and emits a byte once eight are held. For "TQ==", T (19) and Q
// (16) give 1232 with 12 bits held; shifting right by 4 yields 77, "M", and four zero bits remain
// unused. Returns nullopt for malformed text; an empty text decodes to an empty one.
std::optional<std::string> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    uint32_t bits = 0;
    int held = 0;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '=') {
            ++pad;
            continue;
        }
        const char* p = std::strchr(kBase64, ch);
        // strchr also finds the terminator of kBase64, so a zero character needs its own test.
        if (ch == '\0' || p == nullptr || pad > 0) return std::nullopt;  // nothing follows padding
        // Old bits are not cleared. At most 12 are held at once, older ones drop off the top of
        // the unsigned value, and the 0xFF mask below picks out the wanted byte.
        bits = (bits << 6) | static_cast<uint32_t>(p - kBase64);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    if (pad > 2) return std::nullopt;
    // Catches leftover bits that are not zero: "TR==" decodes to "M" as well, but "M" encodes to
    // "TQ==", so it is refused.
    if (base64Encode(out) != text) return std::nullopt;  // only the canonical coding
    return out;
}

// The 26 columns match by position the values of LogonOptions::systemParameters, whose count
// logonProcedure checks.
std::vector<Column> systemParameterColumns() {
    return {
        Column::integer("LibServerID"),      Column::chr("LanguageCode", 3),
        Column::smallint("SysSegmentID"),    Column::integer("SysSegmentThreshold"),
        Column::smallint("ACLBindingLevel"), Column::integer("LibraryACLCode"),
        Column::smallint("PubAccessEnabled"), Column::smallint("DfltACLChoice"),
        Column::smallint("SMSChoice"),       Column::smallint("STTraceLevel"),
        Column::integer("MaxUsers"),         Column::smallint("MaxUserAction"),
        Column::integer("CurrentUsers"),     Column::smallint("MaxLogonRetry"),
        Column::smallint("PasswordDuration"), Column::smallint("SysAdminEventFlag"),
        Column::smallint("DatabaseType"),    Column::integer("MaxTxDuration"),
        Column::smallint("TrustedLogon"),    Column::integer("DocRoutingUpdate"),
        Column::smallint("DocRoutingFreq"),  Column::chr("RUKUserID", 32),
        Column::chr("DatabaseName", 128),    Column::chr("DBSchemaName", 128),
        Column::chr("TraceFileName", 128),   Column::smallint("Timeout"),
    };
}

// Builds a logon handler that works on the tables: it checks the request, records the attempt in
// LOGONS and, if accepted, stores a new password, opens a SESSIONS row and answers the outputs and
// result sets. In USERS, column 0 is the user id, 1 the password, 2 the right to log on other
// users and 3 the text answered in marker 15.
Handler logonProcedure(LogonOptions options) {
    // Checked when the handler is built, so a wrong row fails in the setup and not in the middle
    // of a logon.
    if (options.systemParameters && options.systemParameters->size() != 26)
        throw std::logic_error("the system parameters are a row of 26 values");
    // Shared ownership lets copies of the handler go on with one count, and lets the lambda raise
    // it without being mutable. A new call of logonProcedure starts again from 0.
    auto sessions = std::make_shared<int>(0);
    return [options = std::move(options), sessions](Call& c) {
        const std::string sentUser = textOf(c.in(11));
        const std::string connUser = connectUser(c);
        const std::string language = upper(textOf(c.in(10)));
        int32_t rc = 0, reason = 0;
        auto refuse = [&](int32_t code, int32_t why) {
            rc = code;
            reason = why;
        };

        // An empty or NULL user id stands for the connect user. User ids are compared in upper
        // case throughout, so "bob" and "BOB" are the same user.
        const std::string wanted = upper(sentUser.empty() ? connUser : sentUser);
        std::optional<Row> user, connectRow;
        // The loop does not stop at a match, so with duplicate ids the last row counts. The rows
        // are copied, which keeps them usable after the table is updated below.
        for (const Row& r : c.tables().rows("USERS")) {
            if (upper(r.at(0).bytes()) == wanted) user = r;
            if (upper(r.at(0).bytes()) == upper(connUser)) connectRow = r;
        }
        const std::optional<std::string> password = codedPassword(c.in(12));
        // Decoded before the checks, so a malformed new password refuses the logon even when the
        // current password is right.
        const std::optional<std::string> newPassword = codedPassword(c.in(13));
        if (!password || !newPassword) {
            // The first failing test decides the codes: bad coding, then unknown user, then a
            // missing right to log on another user, then a wrong password.
            refuse(kLogonRefused, 3);
        } else if (!user) {
            refuse(kLogonRefused, 1);
        } else if (wanted != upper(connUser) && !(connectRow && connectRow->at(2).integer() != 0)) {
            // A connection opened as APP may log on BOB if APP has a USERS row with a nonzero
            // column 2. BOB's password is still compared afterwards.
            refuse(7191, 1);
        } else if (user->at(1).bytes() != *password) {
            refuse(kLogonRefused, 2);
        }
        // Written before the refusal returns, so refused attempts are recorded too, with their
        // codes. The user id goes in as sent, possibly empty.
        c.tables().insert("LOGONS", {sentUser, connUser, textOf(c.in(14)), rc, reason});
        if (rc != 0) {
            // A refused logon ends here: no password change, no session number used and no result
            // set.
            c.setCodes(rc, reason);
            return;
        }

        const std::string id = user->at(0).bytes();
        // An empty new password leaves the stored one as it is. The row is found by the id exactly
        // as stored, not by its upper-case form.
        if (!newPassword->empty()) {
            c.tables().update(
                "USERS", [&](const Row& r) { return r.at(0).bytes() == id; },
                [&](Row& r) { r.at(1) = *newPassword; });
        }
        const int n = ++*sessions;
        // "TOKEN" and 27 digits make 32 characters, the size of marker 8, and the 33rd byte holds
        // the terminator.
        char token[33];
        std::snprintf(token, sizeof token, "TOKEN%027d", n);
        const std::string info = "USER=" + upper(id) + " LANG=" + language + " SESSION=" + std::to_string(n);
        // Stores the same two texts that markers 7 and 8 return. logoffProcedure compares both
        // byte for byte, so the stored and the returned texts must stay identical.
        c.tables().insert("SESSIONS", {info, std::string(token), id, n});

        c.set(7, info);
        c.set(8, std::string(token));
        c.set(10, language);
        c.set(11, upper(id));
        c.set(15, user->at(3));
        // Applied after the fixed outputs, so an option for one of the markers above has the last
        // word.
        for (const auto& [marker, value] : options.outputs) c.set(marker, value);

        ResultSet privileges{{Column::integer("PRIVCODE"), Column::chr("NAME", 32), Column::chr("DESCRIPTION", 254)},
                             {}};
        for (const Row& r : c.tables().rows("USERPRIVS"))
            if (upper(r.at(0).bytes()) == upper(id)) privileges.rows.push_back({r.at(1), r.at(2), r.at(3)});
        // Added even without rows, so the privileges stay the first result set and the system
        // parameters, when configured, the second.
        c.addResultSet(std::move(privileges));
        if (options.systemParameters) c.addResultSet(ResultSet{systemParameterColumns(), {*options.systemParameters}});
    };
}

// Builds the counterpart of logonProcedure. It removes the session whose information and token
// both match what the client sends back. Logging off the same session twice gives
// kLogoffUnknownSession the second time, since its row is gone.
Handler logoffProcedure() {
    return [](Call& c) {
        const std::string info = textOf(c.in(7));
        const std::string token = textOf(c.in(8));
        const size_t gone = c.tables().erase("SESSIONS", [&](const Row& r) {
            return r.at(0).bytes() == info && r.at(1).bytes() == token;
        });
        if (gone == 0) c.setCodes(kLogoffUnknownSession);
    };
}

// ---- columns ----

Column Column::integer(std::string name) { return {std::move(name), SQL_INTEGER, 10, 0, true}; }
// The size of a numeric column is its number of decimal digits: 5 for SMALLINT (up to 32767), 10
// for INTEGER, 19 for BIGINT and 15 for DOUBLE.
Column Column::smallint(std::string name) { return {std::move(name), SQL_SMALLINT, 5, 0, true}; }
Column Column::bigint(std::string name) { return {std::move(name), SQL_BIGINT, 19, 0, true}; }
Column Column::dbl(std::string name) { return {std::move(name), SQL_DOUBLE, 15, 0, true}; }
Column Column::chr(std::string name, SQLULEN size) { return {std::move(name), SQL_CHAR, size, 0, true}; }
Column Column::varchar(std::string name, SQLULEN size) {
    return {std::move(name), SQL_VARCHAR, size, 0, true};
}
// Unlike the numeric columns, the long types have no fixed size, so the caller states the one to
// report.
Column Column::clob(std::string name, SQLULEN size) {
    return {std::move(name), SQL_LONGVARCHAR, size, 0, true};
}
Column Column::blob(std::string name, SQLULEN size) {
    return {std::move(name), SQL_LONGVARBINARY, size, 0, true};
}
Column Column::binary(std::string name, SQLULEN size) { return {std::move(name), SQL_BINARY, size, 0, true}; }

}  // namespace zorls
