// The test library server itself: its data-stream codec against hand-computed bytes, its parsers,
// and its behaviour as an ODBC driver driven through the real driver manager with plain ODBC calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libserver.h"

namespace {

using zorls::Column;
using zorls::Fault;
using zorls::ResultSet;
using zorls::Row;
using zorls::Server;
using zorls::Step;
using zorls::Value;
namespace stream = zorls::stream;

// Takes ints because a value such as 0xFE doesn't fit a signed char and would be refused in a
// braced list of char.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Prints bytes as spaced pairs, so that a failed comparison of binary data can be read. The loop
// variable is unsigned because a negative char would give a negative index into the digits: 0xFE
// must become 15 and 14, printed FE.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// A family registered by this executable: installed by every reset, after the built-ins.
const zorls::Family probeFamily("zz-probe", [](Server& s) {
    // withCommon puts the nine common parameters in front of the given ones, so this procedure has
    // ten markers.
    s.define(zorls::Procedure::withCommon("ZORFAMILYPROBE", {zorls::sig::integer("lValue")}));
});

TEST(LibServerFamilies, EveryResetInstallsTheRegisteredFamilies) {
    Server& server = Server::instance();
    server.reset();
    const std::vector<std::string> names = zorls::families();
    EXPECT_NE(std::find(names.begin(), names.end(), "zz-probe"), names.end());
    ASSERT_NE(server.procedure("ZORFAMILYPROBE"), nullptr);
    EXPECT_EQ(server.procedure("ZORFAMILYPROBE")->markers.size(), 10u);
    // Replaces the probe with a version that lacks its own parameter. The reset that follows must
    // bring back the registered one with ten markers.
    server.define(zorls::Procedure::withCommon("ZORFAMILYPROBE", {}));
    server.reset();
    EXPECT_EQ(server.procedure("ZORFAMILYPROBE")->markers.size(), 10u);
}

// ---------------------------------------------------------------------------------------------
// Data stream: writer and reader against golden bytes.

TEST(LibServerStream, WriterProducesGoldenBytes) {
    // Each case pairs a writer with the exact CLOB and BLOB it must produce. The bytes are written
    // out by hand, so an error shared by writer and reader can't hide.
    struct Case {
        const char* name;
        stream::Writer writer;
        std::string clob;
        std::string blob;
    };
    const std::string z4(4, '\0');
    std::vector<Case> cases;
    // The 10-byte header is the mark FE FF, the used CLOB length and the used BLOB length, the
    // lengths in little-endian order. With no text the CLOB is still one zero byte, hence the
    // lengths 1 and 10.
    cases.push_back({"empty stream", stream::Writer(), std::string(1, '\0'),
                     bytes({0xFE, 0xFF, 1, 0, 0, 0, 10, 0, 0, 0})});
    // Text lives in the CLOB, followed by four zeros: 3 + 4 = 7. The BLOB gets just the 8-byte
    // element header with id 20, type 1 and length 3, so its length is 10 + 8 = 18.
    cases.push_back({"CHAR ABC id 20", stream::Writer().text(20, "ABC"), "ABC" + z4,
                     bytes({0xFE, 0xFF, 7, 0, 0, 0, 18, 0, 0, 0,  //
                            0x14, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00})});
    // A number's value follows its header in the BLOB: 10 + 8 + 4 = 22.
    cases.push_back({"LONG 1 id 96", stream::Writer().i32(96, 1), std::string(1, '\0'),
                     bytes({0xFE, 0xFF, 1, 0, 0, 0, 22, 0, 0, 0,  //
                            0x60, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})});
    // A nullable type is the plain type plus 500, so LONG, 3, becomes 503 or 0x01F7. NULL is
    // marked by length -1 and has no value bytes, which leaves the BLOB at 18.
    cases.push_back({"NULL LONG_NULLABLE id 96", stream::Writer().null(96, stream::LONG),
                     std::string(1, '\0'),
                     bytes({0xFE, 0xFF, 1, 0, 0, 0, 18, 0, 0, 0,  //
                            0x60, 0x00, 0xF7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})});
    // Three elements of different widths: 10 + (8 + 2) + (8 + 8) + (8 + 2) = 46. The BIGINT has
    // bits in both halves, so a value cut to 32 bits would show.
    cases.push_back({"SHORT -2, BIGINT 2^40+1, BINARY 01 FF",
                     stream::Writer().i16(5, -2).i64(6, (int64_t{1} << 40) + 1).binary(7, bytes({1, 0xFF})),
                     std::string(1, '\0'),
                     bytes({0xFE, 0xFF, 1, 0, 0, 0, 46, 0, 0, 0,                   //
                            5, 0, 2, 0, 2, 0, 0, 0, 0xFE, 0xFF,                      //
                            6, 0, 6, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0,           //
                            7, 0, 4, 0, 2, 0, 0, 0, 1, 0xFF})});
    // A DOUBLE travels as text in the CLOB while its header gives length 8. The number takes 38
    // characters plus four zeros, and the empty text adds just its own four zeros: 42 + 4 = 46.
    cases.push_back({"DOUBLE 1.5 and CHAR_NULLABLE empty",
                     stream::Writer().f64(30, 1.5).text(31, "", true),
                     "1.50000000000000000000000000000000e+00" + z4 + z4,
                     bytes({0xFE, 0xFF, 46, 0, 0, 0, 26, 0, 0, 0,  //
                            30, 0, 5, 0, 8, 0, 0, 0,               //
                            31, 0, 0xF5, 0x01, 0, 0, 0, 0})});
    // The reversed mark FF FE announces big-endian order, which then applies to the header
    // lengths, the element header and the value alike.
    cases.push_back({"big-endian LONG 1 id 96", stream::Writer(stream::Writer::Order::Big).i32(96, 1),
                     std::string(1, '\0'),
                     bytes({0xFF, 0xFE, 0, 0, 0, 1, 0, 0, 0, 22,  //
                            0x00, 0x60, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01})});
    for (const Case& c : cases) {
        const stream::Encoded e = c.writer.finish();
        // Both sides go through hex so that a mismatch prints as readable bytes.
        EXPECT_EQ(hex(e.blob), hex(c.blob)) << c.name;
        EXPECT_EQ(hex(e.clob), hex(c.clob)) << c.name;
    }
}

TEST(LibServerStream, ReaderDecodesGoldenBytes) {
    const std::string z4(4, '\0');
    // The CLOB length is 7 for the first text plus 39 + 4 for the number, 50 in all. The BLOB is
    // 10 + 8 + 12 + 8 + 8 + 10 = 56. Texts are taken from the CLOB in the order in which their
    // headers appear in the BLOB.
    const stream::Decoded d = stream::decode(
        "ABC" + z4 + "-2.50000000000000000000000000000000e-03" + z4,
        bytes({0xFE, 0xFF, 50, 0, 0, 0, 56, 0, 0, 0,          //
               20, 0, 1, 0, 3, 0, 0, 0,                          // CHAR "ABC"
               96, 0, 3, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // LONG -1
               97, 0, 0xF7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,        // LONG_NULLABLE NULL
               98, 0, 5, 0, 8, 0, 0, 0,                          // DOUBLE -0.0025
               99, 0, 4, 0, 2, 0, 0, 0, 0, 7}));                 // BINARY 00 07
    ASSERT_EQ(d.elements.size(), 5u);
    EXPECT_FALSE(d.foreignOrder);
    EXPECT_EQ(d.elements[0].bytes, "ABC");
    EXPECT_EQ(d.elements[1].integer, -1);
    EXPECT_TRUE(d.elements[2].null);
    // The decoded type keeps the 500 added for nullable, so a reader can tell the two kinds apart.
    EXPECT_EQ(d.elements[2].type, stream::LONG + stream::NULLABLE);
    // Exact equality is justified, since 33 significant digits are more than enough to give back
    // the same double.
    EXPECT_EQ(d.elements[3].real, -0.0025);
    EXPECT_EQ(d.elements[4].bytes, bytes({0, 7}));

    // The same layout in big-endian order: a SHORT with id 20 whose bytes FF FE mean -2. Read in
    // the other order they would be -257.
    const stream::Decoded big = stream::decode(
        std::string(1, '\0'), bytes({0xFF, 0xFE, 0, 0, 0, 1, 0, 0, 0, 20,  //
                                     0, 20, 0, 2, 0, 0, 0, 2, 0xFF, 0xFE}));
    ASSERT_EQ(big.elements.size(), 1u);
    EXPECT_TRUE(big.foreignOrder);
    EXPECT_EQ(big.elements[0].integer, -2);

    // The reader hands out elements in stream order and checks the id and type asked for against
    // the element it has reached.
    stream::Reader r(d);
    EXPECT_EQ(r.text(20), "ABC");
    EXPECT_EQ(r.i32(96), -1);
    EXPECT_TRUE(r.next(97, stream::LONG).null);
    EXPECT_THROW(r.i32(98), stream::Error);  // a DOUBLE where a LONG is read
}

TEST(LibServerStream, ReaderRejectsEveryMalformedStream) {
    const std::string z4(4, '\0');
    const std::string one(1, '\0');
    // Six valid bytes that blobLen completes to a full header, so that a case can state its BLOB
    // length separately.
    const std::string hdr1 = bytes({0xFE, 0xFF, 1, 0, 0, 0});  // mark and CLOB used length 1
    // Puts the length into the low byte alone, which is enough for the short streams used here.
    auto blobLen = [](int n) { return bytes({n, 0, 0, 0}); };
    struct Case {
        const char* name;
        std::string clob;
        std::string blob;
        const char* message;
    };
    // Each stream breaks one rule and keeps the lengths around it consistent, so that the reader
    // gets as far as the intended check. Type 507, for instance, is 7 + 500, an unknown type in
    // its nullable form, and its length fields are still right.
    const std::vector<Case> cases = {
        {"BLOB shorter than the header", one, bytes({0xFE, 0xFF, 1, 0, 0}), "fewer than its 10-byte header"},
        {"wrong mark", one, bytes({0xFE, 0xFE, 1, 0, 0, 0, 10, 0, 0, 0}), "neither FE FF nor FF FE"},
        {"BLOB used length disagrees", one, hdr1 + blobLen(11), "BLOB used length of 11, but 10"},
        {"CLOB used length disagrees", "AB", hdr1 + blobLen(10), "CLOB used length of 1, but 2"},
        {"CLOB used length 0", "", bytes({0xFE, 0xFF, 0, 0, 0, 0, 10, 0, 0, 0}), "CLOB used length 0"},
        {"cut element header", one, hdr1 + blobLen(14) + bytes({20, 0, 1, 0}), "the element header needs 8"},
        {"element id 0", one, hdr1 + blobLen(22) + bytes({0, 0, 3, 0, 4, 0, 0, 0, 1, 0, 0, 0}), "element id 0"},
        {"type 7", one, hdr1 + blobLen(18) + bytes({9, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "unknown data type 7"},
        {"type 507", one, hdr1 + blobLen(18) + bytes({9, 0, 0xFB, 1, 0xFF, 0xFF, 0xFF, 0xFF}), "unknown data type 507"},
        {"NULL under LONG", one, hdr1 + blobLen(18) + bytes({9, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "not nullable"},
        {"LONG of length 8", one,
         hdr1 + blobLen(26) + bytes({9, 0, 3, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), "length 8, must be 4"},
        {"LONG value cut", one, hdr1 + blobLen(20) + bytes({9, 0, 3, 0, 4, 0, 0, 0, 1, 0}), "the value needs 4"},
        {"CHAR with a zero byte", std::string("A\0C", 3) + z4,
         bytes({0xFE, 0xFF, 7, 0, 0, 0, 18, 0, 0, 0, 9, 0, 1, 0, 3, 0, 0, 0}), "zero byte at its offset 1"},
        {"CHAR without its four zeros", std::string("ABCD\0\0\0", 7),
         bytes({0xFE, 0xFF, 7, 0, 0, 0, 18, 0, 0, 0, 9, 0, 1, 0, 3, 0, 0, 0}), "followed by 44 00 00 00"},
        {"CHAR past the CLOB", "AB" + z4, bytes({0xFE, 0xFF, 6, 0, 0, 0, 18, 0, 0, 0, 9, 0, 1, 0, 3, 0, 0, 0}),
         "only 6 are left"},
        {"CLOB bytes left over", "A" + z4 + "B",
         bytes({0xFE, 0xFF, 6, 0, 0, 0, 18, 0, 0, 0, 9, 0, 1, 0, 1, 0, 0, 0}), "1 bytes after the last text"},
        {"CLOB without text not one zero", "X", hdr1 + blobLen(10), "must be a single zero byte"},
        {"DOUBLE not in %.32e form", "1.5" + z4,
         bytes({0xFE, 0xFF, 7, 0, 0, 0, 18, 0, 0, 0, 9, 0, 5, 0, 8, 0, 0, 0}), "is not in the form"},
    };
    // The exception is caught by hand because its text matters: a stream refused for some other
    // reason must not pass.
    for (const Case& c : cases) {
        try {
            stream::decode(c.clob, c.blob);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const stream::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parsers.

TEST(LibServerParse, ConnectStrings) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // An empty value, as in PWD=, is kept as a pair, and the final semicolon adds none.
    EXPECT_EQ(zorls::parseConnectString("DSN=DB;UID=u;PWD=;AUTOCOMMIT=0;CONNECTTYPE=1;"),
              (Pairs{{"DSN", "DB"}, {"UID", "u"}, {"PWD", ""}, {"AUTOCOMMIT", "0"}, {"CONNECTTYPE", "1"}}));
    // Inside braces a semicolon is plain text and a doubled closing brace stands for one, so
    // {a;b}}c} gives a;b}c. An opening brace isn't doubled, so {{x} gives {x.
    EXPECT_EQ(zorls::parseConnectString("PWD={a;b}}c};NEWPWD={{x}"),
              (Pairs{{"PWD", "a;b}c"}, {"NEWPWD", "{x"}}));
    // In order: no equals sign, an empty key, a brace left open, text after the closing brace, and
    // a last pair without an equals sign.
    for (const char* bad : {"DSN", "=x;", "PWD={ab;", "PWD={ab}c;", "DSN=a;UID"})
        EXPECT_THROW(zorls::parseConnectString(bad), std::invalid_argument) << bad;
}

TEST(LibServerParse, Statements) {
    // The name comes back without its quotes, and the markers are counted from the question marks.
    const zorls::Statement call = zorls::parseStatement("CALL \"ZORWRITEEVENT\" (?,?,?)");
    EXPECT_EQ(call.kind, zorls::Statement::Kind::Call);
    EXPECT_EQ(call.procedure, "ZORWRITEEVENT");
    EXPECT_EQ(call.markers, 3);
    EXPECT_EQ(zorls::parseStatement("SET PATH = SYSKEL, SYSFUN, \"ZORADMIN\"").path,
              (std::vector<std::string>{"SYSKEL", "SYSFUN", "ZORADMIN"}));
    // An unquoted name is folded to upper case. A quoted one keeps its case, and a doubled quote
    // inside it becomes one.
    EXPECT_EQ(zorls::parseStatement("SET PATH = syskel, SYSFUN, \"My\"\"Schema\"").path,
              (std::vector<std::string>{"SYSKEL", "SYSFUN", "My\"Schema"}));
    // The parser accepts one exact spelling. A lower-case keyword, an unquoted or empty name, a
    // missing or extra space and an unclosed quote are all refused, as is any statement other than
    // CALL and SET PATH.
    for (const char* bad : {"call \"X\" (?)", "CALL X (?)", "CALL \"X\"(?)", "CALL \"X\" (?, ?)",
                            "CALL \"X\" (?,?) ", "CALL \"\" (?)", "CALL \"X (?)", "SET PATH=A",
                            "SET PATH = A,B", "SELECT 1"}) {
        try {
            zorls::parseStatement(bad);
            ADD_FAILURE() << bad << ": accepted";
        } catch (const zorls::SqlError& e) {
            // Both the state and the native code are checked, since a client sees both.
            EXPECT_EQ(e.sqlstate, "42601") << bad;
            EXPECT_EQ(e.native, -104) << bad;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Through the driver manager.

struct DiagRec {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

// Reads the diagnostic records of a handle from number 1 until there are no more. Reading doesn't
// remove them, so it may be repeated, but the next ODBC call on the handle replaces them; collect
// them first.
std::vector<DiagRec> diags(SQLSMALLINT type, SQLHANDLE h) {
    std::vector<DiagRec> out;
    for (SQLSMALLINT i = 1; i < 20; ++i) {
        // Five characters of state and a terminator.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR msg[1024] = {};
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len);
        if (rc == SQL_NO_DATA) break;
        // Any other failure ends the loop, because asking for further records would just repeat
        // it.
        if (!SQL_SUCCEEDED(rc)) {
            ADD_FAILURE() << "SQLGetDiagRec returned " << rc;
            break;
        }
        out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(msg)});
    }
    return out;
}

// Gives an empty text when there is no record, so it can be compared or printed without a check.
std::string firstState(SQLSMALLINT type, SQLHANDLE h) {
    const auto d = diags(type, h);
    return d.empty() ? "" : d[0].state;
}

const std::string kConnect = "DSN=ZORTEST;UID=user;PWD=secret;AUTOCOMMIT=0;CONNECTTYPE=1;";
// Has to run on a connection before a procedure can be prepared, since names are looked up through
// the path.
const std::string kSetPath = "SET PATH = SYSKEL, SYSFUN, \"ZORADMIN\"";
// Eleven markers: the nine common parameters and the two halves of one stream.
const std::string kEcho = "CALL \"ZORTESTECHO\" (?,?,?,?,?,?,?,?,?,?,?)";

// One connection as the client makes it: autocommit off, then SQLDriverConnect.
class Conn {
public:
    // The result of the connect is stored and not asserted, because several tests want it to fail
    // and then read the diagnostics from dbc. Passing false leaves autocommit at its default.
    explicit Conn(const std::string& connect = kConnect, bool autocommitOff = true) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The ODBC version must be set on the environment before a connection handle can be
        // allocated from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        // Set before connecting, so that the connection never starts in autocommit mode.
        if (autocommitOff)
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        connectRc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT);
    }
    // The rollback comes first because a disconnect with a transaction open is refused, and the
    // handle would then stay alive. The handles are freed from the inside out, the connection
    // before its environment.
    ~Conn() {
        if (SQL_SUCCEEDED(connectRc)) {
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // A copy would free the same handles a second time.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // The caller owns the statement and must free it, or TearDown finds a live handle.
    SQLHSTMT stmt() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        return s;
    }
    SQLRETURN exec(SQLHSTMT s, const std::string& text) {
        return SQLExecDirect(s, (SQLCHAR*)text.c_str(), SQL_NTS);
    }
    // Uses a statement of its own and frees it; the path belongs to the connection and stays in
    // force.
    void setPath() {
        SQLHSTMT s = stmt();
        EXPECT_EQ(exec(s, kSetPath), SQL_SUCCESS) << firstState(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Starts as an error so that the destructor can't take an unattempted connect for a successful
    // one.
    SQLRETURN connectRc = SQL_ERROR;
};

// The nine common parameters as the client binds them.
struct CommonParams {
    // Preset to 77 so that a 0 found after the call must have been written by it.
    SQLINTEGER codes[4] = {77, 77, 77, 77};
    SQLSMALLINT traceLevel = 3;
    SQLINTEGER reserved1 = 11;
    char userInfo[255] = "USER INFO";
    // Fills its 32 characters exactly, with one byte left for the terminator.
    char token[33] = "0123456789ABCDEF0123456789ABCDEF";
    SQLINTEGER reserved = 12;
    // The two texts are sent as zero-terminated. For the fixed-size inputs the indicator is 0, and
    // for the four outputs it is written by the call.
    SQLLEN ind[9] = {0, 0, 0, 0, 0, 0, SQL_NTS, SQL_NTS, 0};
};

struct StreamParams {
    // Copies the stream into larger buffers because the parameters are bound for input and output,
    // and the reply comes back in the same memory. The indicators hold the used length, which may
    // be less than the buffer. The size must be at least that of both halves.
    explicit StreamParams(const stream::Encoded& e, size_t size = 32700) : clob(size), blob(size) {
        std::memcpy(clob.data(), e.clob.data(), e.clob.size());
        std::memcpy(blob.data(), e.blob.data(), e.blob.size());
        clobInd = static_cast<SQLLEN>(e.clob.size());
        blobInd = static_cast<SQLLEN>(e.blob.size());
    }
    // The indicator gives the length, so this is valid as long as the output fitted. After a
    // truncation the indicator exceeds the buffer, and the truncation test therefore reads the
    // buffer itself.
    std::string clobOut() const { return std::string(clob.data(), static_cast<size_t>(clobInd)); }
    std::string blobOut() const { return std::string(blob.data(), static_cast<size_t>(blobInd)); }
    std::vector<char> clob, blob;
    SQLLEN clobInd, blobInd;
};

// One parameter binding, as passed to SQLBindParameter.
struct Spec {
    SQLSMALLINT io, c, sql;
    SQLULEN size;
    SQLLEN buf;
    void* value;
    SQLLEN* ind;
};

// The correct bindings of ZORTESTECHO's eleven markers.
std::vector<Spec> echoSpecs(CommonParams& p, StreamParams& s) {
    // The specs hold addresses inside p and s. Both must stay in place until the statement has
    // executed, because ODBC reads and writes bound memory at execution and not at binding.
    std::vector<Spec> v;
    for (int k = 0; k < 4; ++k)
        v.push_back({SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p.codes[k], &p.ind[k]});
    v.push_back({SQL_PARAM_INPUT, SQL_C_SHORT, SQL_SMALLINT, 0, 0, &p.traceLevel, &p.ind[4]});
    v.push_back({SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p.reserved1, &p.ind[5]});
    // The column size counts characters, 254, and the buffer length adds the terminator, 255. The
    // token follows the same pattern with 32 and 33.
    v.push_back({SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 255, p.userInfo, &p.ind[6]});
    v.push_back({SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 32, 33, p.token, &p.ind[7]});
    v.push_back({SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p.reserved, &p.ind[8]});
    // For the stream halves the column size must equal the buffer size; the binding test shows
    // another value being refused.
    const auto size = static_cast<SQLLEN>(s.clob.size());
    v.push_back({SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, s.clob.size(), size,
                 s.clob.data(), &s.clobInd});
    v.push_back({SQL_PARAM_INPUT_OUTPUT, SQL_C_BINARY, SQL_LONGVARBINARY, s.blob.size(),
                 static_cast<SQLLEN>(s.blob.size()), s.blob.data(), &s.blobInd});
    return v;
}

SQLRETURN bindOne(SQLHSTMT h, SQLUSMALLINT k, const Spec& s) {
    return SQLBindParameter(h, k, s.io, s.c, s.sql, s.size, 0, s.value, s.buf, s.ind);
}

// Binds all specs; returns the marker whose binding failed, or 0.
SQLUSMALLINT bindAll(SQLHSTMT h, const std::vector<Spec>& specs) {
    // Markers count from 1 and the vector from 0. Stopping at the first failure leaves its
    // diagnostics on the statement for the caller to read.
    for (size_t k = 1; k <= specs.size(); ++k)
        if (bindOne(h, static_cast<SQLUSMALLINT>(k), specs[k - 1]) != SQL_SUCCESS)
            return static_cast<SQLUSMALLINT>(k);
    return 0;
}

// Gives each test the server and, when it ends, checks two things: no handle is left, and no
// information request by the driver manager went unanswered.
class LibServer : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after the test body's locals are destroyed, so a Conn or EchoCall has already freed
        // its handles. What is left was allocated by hand and forgotten. The three counts are
        // environments, connections and statements.
        EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0})) << server.log().describe();
        for (const zorls::Event& e : server.log().of(zorls::Event::Kind::GetInfo))
            EXPECT_EQ(e.rc, SQL_SUCCESS) << "the driver manager asked for information type " << e.number;
    }
    zorls::OdbcEnv odbc;
    Server& server = Server::instance();
};

TEST_F(LibServer, ConnectRecordsTheStringAndTheAutocommitSetting) {
    // The password is written in braces with its closing brace doubled: {pa;ss}}} stands for
    // pa;ss}.
    const std::string cs = "DSN=ZORTEST;UID=u1;PWD={pa;ss}}};NEWPWD=np;AUTOCOMMIT=0;CONNECTTYPE=1;";
    {
        Conn c(cs);
        ASSERT_EQ(c.connectRc, SQL_SUCCESS) << firstState(SQL_HANDLE_DBC, c.dbc);
        const zorls::ConnectionInfo& info = server.lastConnection();
        EXPECT_EQ(info.connectString, cs);
        // The key is asked for in lower case although the string has it in upper case, so the
        // lookup ignores case.
        EXPECT_EQ(info.key("pwd"), "pa;ss}");
        EXPECT_EQ(info.key("NEWPWD"), "np");
        EXPECT_EQ(info.connectPairs.size(), 6u);
        ASSERT_TRUE(info.autocommit.has_value());
        EXPECT_EQ(*info.autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
        // Two separate flags, because the order is part of what a client has to get right.
        EXPECT_TRUE(info.autocommitSetBeforeConnect);
        EXPECT_FALSE(info.autocommitSetAfterConnect);
        EXPECT_TRUE(info.connected);
        EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{1, 1, 0}));
        SQLHSTMT s = c.stmt();
        EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{1, 1, 1}));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // The inner block has ended, and with it the connection, so the server must have seen the
    // disconnect.
    EXPECT_FALSE(server.lastConnection().connected);
    const auto events = server.log().events();
    // Guards the two indexed reads that follow.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, zorls::Event::Kind::SetConnectAttr);
    EXPECT_EQ(events[1].kind, zorls::Event::Kind::Connect);
    EXPECT_EQ(events.back().kind, zorls::Event::Kind::Disconnect);
}

TEST_F(LibServer, ConnectOutcomesAreScripted) {
    struct Case {
        const char* name;
        Fault fault;
        SQLRETURN rc;
    };
    const std::vector<Case> cases = {
        {"authentication", Fault(Step::Connect, SQL_ERROR, "08004", -1403, "bad password"), SQL_ERROR},
        {"security", Fault(Step::Connect, SQL_ERROR, "08001", -30083, "security"), SQL_ERROR},
        {"no database manager", Fault(Step::Connect, SQL_ERROR, "08001", -1032, "not started"), SQL_ERROR},
        {"warning", Fault(Step::Connect, SQL_SUCCESS_WITH_INFO, "01000", -1, "warned"),
         SQL_SUCCESS_WITH_INFO},
    };
    // The reset clears the previous fault and log, and the connection is made after the fault is
    // in place so that it meets it.
    for (const Case& k : cases) {
        server.reset();
        server.inject(k.fault);
        Conn c;
        EXPECT_EQ(c.connectRc, k.rc) << k.name;
        const auto d = diags(SQL_HANDLE_DBC, c.dbc);
        ASSERT_FALSE(d.empty()) << k.name;
        EXPECT_EQ(d[0].state, k.fault.sqlstate) << k.name;
        EXPECT_EQ(d[0].native, k.fault.native) << k.name;
        // The server puts its own prefix in front of the scripted message.
        EXPECT_EQ(d[0].message, "[ZORLS] " + k.fault.message) << k.name;
        // A connect with a warning still produces a connection; the errors don't.
        EXPECT_EQ(server.lastConnection().connected, k.rc == SQL_SUCCESS_WITH_INFO) << k.name;
    }

    server.reset();
    // Once a user is registered, the password is compared. The connects before this used the same
    // name without any registration.
    server.addUser("user", "secret");
    {
        Conn wrong("DSN=ZORTEST;UID=user;PWD=guess;");
        EXPECT_EQ(wrong.connectRc, SQL_ERROR);
        const auto d = diags(SQL_HANDLE_DBC, wrong.dbc);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].state, "28000");
        EXPECT_EQ(d[0].native, -1403);
    }
    { Conn change("DSN=ZORTEST;UID=user;PWD=secret;NEWPWD=fresh;"); }
    // The changed password is stored during the connect itself, and the temporary connection is
    // already closed here.
    EXPECT_EQ(server.password("user"), "fresh");

    // A data source added later is found; an unknown one never reaches the driver.
    server.reset();
    odbc.addDsn("ZOROTHER");
    {
        Conn other("DSN=ZOROTHER;");
        EXPECT_EQ(other.connectRc, SQL_SUCCESS);
        EXPECT_EQ(server.lastConnection().key("DSN"), "ZOROTHER");
        // The driver manager answers for an unknown data source by itself with IM002, so the
        // server logs one connect and not two.
        Conn unknown("DSN=ZORNONE;");
        EXPECT_EQ(unknown.connectRc, SQL_ERROR);
        EXPECT_EQ(firstState(SQL_HANDLE_DBC, unknown.dbc), "IM002");
    }
    EXPECT_EQ(server.log().of(zorls::Event::Kind::Connect).size(), 1u);
}

TEST_F(LibServer, ProceduresResolveOnlyThroughThePath) {
    Conn c;
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    SQLHSTMT s = c.stmt();
    // Prepares on the shared statement and returns the result with the first diagnostic, so that
    // each attempt is compared as a whole.
    auto prepare = [&](const std::string& text) {
        const SQLRETURN rc = SQLPrepare(s, (SQLCHAR*)text.c_str(), SQL_NTS);
        const auto d = diags(SQL_HANDLE_STMT, s);
        return std::make_tuple(rc, d.empty() ? "" : d[0].state, d.empty() ? 0 : d[0].native);
    };
    using R = std::tuple<SQLRETURN, std::string, SQLINTEGER>;
    EXPECT_EQ(prepare(kEcho), (R{SQL_ERROR, "42884", -440}));  // no path yet
    // A path without the procedure's schema is accepted as a statement; the lookup fails later, at
    // the prepare.
    EXPECT_EQ(c.exec(s, "SET PATH = SYSKEL, SYSFUN, \"OTHER\""), SQL_SUCCESS);
    EXPECT_EQ(server.lastConnection().path, (std::vector<std::string>{"SYSKEL", "SYSFUN", "OTHER"}));
    EXPECT_EQ(prepare(kEcho), (R{SQL_ERROR, "42884", -440}));
    EXPECT_EQ(c.exec(s, kSetPath), SQL_SUCCESS);
    EXPECT_EQ(prepare(kEcho), (R{SQL_SUCCESS, "", 0}));
    // A quoted name is matched with its case, so the lower-case spelling isn't found.
    EXPECT_EQ(prepare("CALL \"zortestecho\" (?,?,?,?,?,?,?,?,?,?,?)"), (R{SQL_ERROR, "42884", -440}));
    // Ten markers where the procedure has eleven. The number of parameters is part of the lookup,
    // so the error is the same as for an unknown name.
    EXPECT_EQ(prepare("CALL \"ZORTESTECHO\" (?,?,?,?,?,?,?,?,?,?)"), (R{SQL_ERROR, "42884", -440}));
    // Without quotes the text isn't a valid statement at all, which gives the syntax error and not
    // the failed lookup.
    EXPECT_EQ(prepare("CALL ZORTESTECHO (?,?,?,?,?,?,?,?,?,?,?)"), (R{SQL_ERROR, "42601", -104}));
    EXPECT_EQ(prepare("SELECT * FROM T"), (R{SQL_ERROR, "42601", -104}));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Seven prepares and two direct executions. The refused ones are logged as well.
    EXPECT_EQ(server.log().statements().size(), 9u);
}

TEST_F(LibServer, EchoRoundTripThroughAStreamPair) {
    Conn c;
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    c.setPath();
    const stream::Encoded in = stream::Writer().text(20, "ABC").i32(96, -1).finish();
    CommonParams p;
    StreamParams sp(in);
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(bindAll(s, echoSpecs(p, sp)), 0) << firstState(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << firstState(SQL_HANDLE_STMT, s);
    // The echo procedure returns 0 in all four codes, over the preset 77.
    EXPECT_EQ(std::vector<SQLINTEGER>(p.codes, p.codes + 4), (std::vector<SQLINTEGER>{0, 0, 0, 0}));
    EXPECT_EQ(hex(sp.clobOut()), hex("ABC" + std::string(4, '\0')));
    EXPECT_EQ(hex(sp.blobOut()), hex(in.blob));
    // Preset to -1, so that the expected 0 must come from the call.
    SQLSMALLINT cols = -1;
    EXPECT_EQ(SQLNumResultCols(s, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 0);

    const zorls::Event* ev = server.log().lastExecute("ZORTESTECHO");
    ASSERT_NE(ev, nullptr);
    // The four output markers have no input, so the server records empty values for them. The
    // stream halves are recorded with their used length and not the size of the buffer.
    const std::vector<Value> seen = {Value(), Value(), Value(), Value(), 3, 11, "USER INFO",
                                     "0123456789ABCDEF0123456789ABCDEF", 12, Value::text(in.clob),
                                     Value::binary(in.blob)};
    EXPECT_EQ(ev->inputs, seen);
    EXPECT_EQ(server.log().bindings(ev->statement).size(), 11u);

    // A handler of our own: codes of -1 and a stream of its own come back exactly.
    server.onCall("ZORTESTECHO", [](zorls::Call& call) {
        // Marker 10 names the pair: the reader takes the CLOB there and the BLOB from the next
        // marker.
        zorls::stream::Reader r = call.reader(10);
        EXPECT_EQ(r.text(20), "ABC");
        EXPECT_EQ(r.i32(96), -1);
        // Fails the call if elements are left over, so an extra one can't go unnoticed.
        r.expectEnd();
        call.setCodes(-1, -1, -1, -1);
        call.setStream(10, stream::Writer().i32(97, -1).finish());
    });
    // A fresh pair of buffers is needed, because the first call wrote its reply into sp. The
    // common parameters are reused, and their codes go from 0 to -1.
    StreamParams sp2(in);
    SQLHSTMT s2 = c.stmt();
    ASSERT_EQ(SQLPrepare(s2, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(bindAll(s2, echoSpecs(p, sp2)), 0);
    ASSERT_EQ(SQLExecute(s2), SQL_SUCCESS) << firstState(SQL_HANDLE_STMT, s2);
    EXPECT_EQ(std::vector<SQLINTEGER>(p.codes, p.codes + 4), (std::vector<SQLINTEGER>{-1, -1, -1, -1}));
    // The reply has no text, so the CLOB is its single zero byte.
    EXPECT_EQ(sp2.clobInd, 1);
    // The BLOB header says 0x16, or 22, bytes: 10 + 8 + 4. The last four bytes are the -1.
    EXPECT_EQ(hex(sp2.blobOut()), "FE FF 01 00 00 00 16 00 00 00 61 00 03 00 04 00 00 00 FF FF FF FF");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORTESTECHO", "ZORTESTECHO"}));
    EXPECT_NE(server.log().unendedCalls(), "");  // the first call was never ended on its own
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s2);
}

TEST_F(LibServer, OutputThatDoesNotFitIsTruncatedWith01004) {
    Conn c;
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    c.setPath();
    const std::string big(100, 'x');
    server.onCall("ZORTESTECHO", [&](zorls::Call& call) {
        // Sets two of the four codes, to show below that they arrive although another output is
        // cut.
        call.setCodes(5, 6);
        call.setStream(10, stream::Writer().text(20, big).finish());
    });
    CommonParams p;
    // The buffers take 64 bytes. The request, an empty stream, fits, but a reply with 100
    // characters does not.
    StreamParams sp(stream::Writer().finish(), 64);
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(bindAll(s, echoSpecs(p, sp)), 0);
    // Truncation is a warning, so the call has run and its other outputs are valid. A client that
    // tests for success alone would miss the loss.
    EXPECT_EQ(SQLExecute(s), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), "01004");
    EXPECT_EQ(p.codes[0], 5);
    EXPECT_EQ(p.codes[1], 6);
    EXPECT_EQ(sp.clobInd, 104);  // the whole length; 63 bytes and a zero were written
    EXPECT_EQ(std::string(sp.clob.data()), std::string(63, 'x'));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(LibServer, BindingsAreCheckedAgainstTheSignature) {
    // Some mistakes show in the binding itself, others just in the data the bound memory holds at
    // execution.
    enum When { AtBind, AtExecute };
    struct Case {
        const char* name;
        int marker;
        // Changes one binding or its data, starting from a set that is correct, so that the
        // expected state can be blamed on that change.
        std::function<void(Spec&, CommonParams&, StreamParams&)> change;
        When when;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"output bound as input", 1, [](Spec& s, auto&, auto&) { s.io = SQL_PARAM_INPUT; }, AtBind, "HY105"},
        {"input bound as output", 5, [](Spec& s, auto&, auto&) { s.io = SQL_PARAM_OUTPUT; }, AtBind, "HY105"},
        {"stream bound as input only", 10, [](Spec& s, auto&, auto&) { s.io = SQL_PARAM_INPUT; }, AtBind, "HY105"},
        {"SMALLINT bound as a long", 5, [](Spec& s, auto&, auto&) { s.c = SQL_C_LONG; }, AtBind, "07006"},
        {"CHAR(32) bound as VARCHAR", 8, [](Spec& s, auto&, auto&) { s.sql = SQL_VARCHAR; }, AtBind, "07006"},
        {"CLOB bound as VARCHAR", 10, [](Spec& s, auto&, auto&) { s.sql = SQL_VARCHAR; }, AtBind, "07006"},
        {"BLOB bound as character", 11, [](Spec& s, auto&, auto&) { s.c = SQL_C_CHAR; }, AtBind, "07006"},
        {"CHAR(32) with column size 33", 8, [](Spec& s, auto&, auto&) { s.size = 33; }, AtBind, "HY104"},
        {"VARCHAR(254) in 254 bytes", 7, [](Spec& s, auto&, auto&) { s.buf = 254; }, AtBind, "HY090"},
        {"stream size is not its buffer", 11, [](Spec& s, auto&, auto&) { s.size = 100; }, AtBind, "HY104"},
        {"output without indicator", 2, [](Spec& s, auto&, auto&) { s.ind = nullptr; }, AtBind, "HY009"},
        {"character input without indicator", 7, [](Spec& s, auto&, auto&) { s.ind = nullptr; }, AtBind, "HY009"},
        {"token longer than CHAR(32)", 8,
         [](Spec& s, CommonParams& p, auto&) {
             // Static because the binding keeps the address, and execution reads it after the
             // lambda has returned. The text has 33 characters, one too many, while the buffer of
             // 40 is large enough to pass the binding.
             static char longer[40] = "0123456789ABCDEF0123456789ABCDEFG";
             s.value = longer;
             s.buf = 40;
             p.ind[7] = SQL_NTS;
         },
         AtExecute, "22001"},
        {"text without a zero in its buffer", 7,
         [](Spec&, CommonParams& p, auto&) { std::memset(p.userInfo, 'x', sizeof p.userInfo); },
         AtExecute, "HY090"},
        {"indicated length beyond the buffer", 7,
         [](Spec&, CommonParams& p, auto&) { p.ind[6] = 300; }, AtExecute, "HY090"},
        {"stream half sent as SQL_NTS", 10,
         [](Spec&, auto&, StreamParams& sp) { sp.clobInd = SQL_NTS; }, AtExecute, "HY090"},
        {"stream header disagrees with the bound length", 11,
         [](Spec&, auto&, StreamParams& sp) { sp.blobInd += 1; }, AtExecute, "38000"},
    };
    Conn c;
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    c.setPath();
    for (const Case& k : cases) {
        // Parameters, specs and statement are built anew for every case, so a change can't leak
        // into the next.
        CommonParams p;
        StreamParams sp(stream::Writer().text(20, "ABC").finish());
        std::vector<Spec> specs = echoSpecs(p, sp);
        k.change(specs[static_cast<size_t>(k.marker - 1)], p, sp);
        SQLHSTMT s = c.stmt();
        ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
        // Returns the marker that was refused, which has to be the one that was changed; 0 means
        // the mistake got past binding and must show at execution.
        const SQLUSMALLINT failed = bindAll(s, specs);
        if (k.when == AtBind) {
            EXPECT_EQ(failed, k.marker) << k.name;
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), k.state) << k.name;
        } else {
            EXPECT_EQ(failed, 0) << k.name << ": " << firstState(SQL_HANDLE_STMT, s);
            EXPECT_EQ(SQLExecute(s), SQL_ERROR) << k.name;
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), k.state) << k.name;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // The log lists one call for the whole table, from the case whose stream header disagrees with
    // the bound length.
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORTESTECHO"}))
        << "only the malformed stream reaches the procedure";
    EXPECT_EQ(server.streamErrors().size(), 1u);

    // A marker left unbound, and one too many.
    CommonParams p;
    StreamParams sp(stream::Writer().finish());
    const std::vector<Spec> specs = echoSpecs(p, sp);
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
    // Leaves marker 9 unbound. Binding raises no complaint about the gap; execution does, with
    // 07002.
    for (SQLUSMALLINT k = 1; k <= 11; ++k)
        if (k != 9) {
            EXPECT_EQ(bindOne(s, k, specs[k - 1]), SQL_SUCCESS);
        }
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), "07002");
    // Marker 12 doesn't exist. The spec is a correct one borrowed from marker 9, so the number is
    // the only thing wrong.
    EXPECT_EQ(bindOne(s, 12, specs[8]), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), "07009");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(LibServer, ResultSetsAreFetchedToNoData) {
    // Contains a zero byte at the front, so the value can be compared just by its length, never as
    // a terminated text.
    const std::string blob = bytes({0, 1, 2});
    // Gives two result sets of different shape: five columns with two rows, then two columns with
    // one row.
    server.onCall("ZORTESTECHO", [&](zorls::Call& call) {
        call.addResultSet(ResultSet{{Column::integer("CODE"), Column::varchar("NAME", 8),
                                     Column::smallint("S"), Column::bigint("B"), Column::dbl("D")},
                                    {{1, "one", 7, int64_t{1} << 40, 0.5},
                                     {2, Value(), -7, -1, -2.25}}});
        call.addResultSet(ResultSet{{Column::clob("C", 100), Column::blob("L", 100)},
                                    {{"a clob", Value::binary(blob)}}});
    });
    Conn c;
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    c.setPath();
    CommonParams p;
    StreamParams sp(stream::Writer().finish());
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(bindAll(s, echoSpecs(p, sp)), 0);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << firstState(SQL_HANDLE_STMT, s);

    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS);
    // The columns describe the current result set, the first one until SQLMoreResults moves on.
    EXPECT_EQ(n, 5);
    SQLCHAR name[16];
    SQLSMALLINT nameLen = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeCol(s, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "NAME");
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    SQLLEN attr = 0;
    EXPECT_EQ(SQLColAttribute(s, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &attr), SQL_SUCCESS);
    EXPECT_EQ(attr, SQL_INTEGER);

    SQLINTEGER code = 0;
    // Just large enough for the three letters of the first row and the terminator.
    char text[4] = {};
    SQLSMALLINT sm = 0;
    SQLBIGINT bi = 0;
    double d = 0;
    SQLLEN ind[5] = {};
    // A text column can't be bound to a number. The refused binding is followed by correct ones
    // for all five columns.
    EXPECT_EQ(SQLBindCol(s, 2, SQL_C_LONG, &code, 0, &ind[0]), SQL_ERROR);  // VARCHAR into a long
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), "07006");
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &code, 0, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, text, sizeof text, &ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_SHORT, &sm, 0, &ind[2]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 4, SQL_C_SBIGINT, &bi, 0, &ind[3]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 5, SQL_C_DOUBLE, &d, 0, &ind[4]), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(std::string(text), "one");
    EXPECT_EQ(sm, 7);
    EXPECT_EQ(bi, int64_t{1} << 40);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(code, 2);
    // The name in the second row is NULL, which is reported through the indicator.
    EXPECT_EQ(ind[1], SQL_NULL_DATA);
    EXPECT_EQ(sm, -7);
    EXPECT_EQ(d, -2.25);
    // Reading to the end is what a client has to do before it moves to the next result set.
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);

    EXPECT_EQ(SQLMoreResults(s), SQL_SUCCESS);
    EXPECT_EQ(SQLNumResultCols(s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    // The old bindings must go before the next fetch, or the CLOB and BLOB would be delivered into
    // buffers bound for a number and a name.
    ASSERT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
    // Three characters and a terminator, too few for the six of the value, so the fetch returns a
    // c with a warning and reports the full length, 6.
    char clob[4];
    char lob[8];
    SQLLEN clobInd = 0, lobInd = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, clob, sizeof clob, &clobInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_BINARY, lob, sizeof lob, &lobInd), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS_WITH_INFO);  // the CLOB does not fit
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, s), "01004");
    EXPECT_EQ(std::string(clob), "a c");
    EXPECT_EQ(clobInd, 6);
    // The BLOB fits its 8 bytes and isn't affected by the truncation of its neighbour.
    EXPECT_EQ(std::string(lob, static_cast<size_t>(lobInd)), blob);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(diags(SQL_HANDLE_DBC, c.dbc).size(), 0u);  // the commit left no record
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// An echo call prepared and bound on a statement of its own (and executed unless told not to);
// its result sets are what the handler gives.
struct EchoCall {
    // Bound by address, so a test may change these values between construction and execution. The
    // statement is created from the connection, so an EchoCall must be destroyed before its Conn.
    CommonParams p;
    StreamParams sp{stream::Writer().finish()};
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLRETURN rc = SQL_ERROR;
    // If the prepare or a binding fails, the constructor returns early and rc keeps its initial
    // error, so checking rc covers all the steps. Without execution it stays an error as well.
    explicit EchoCall(Conn& c, bool execute = true) : s(c.stmt()) {
        if (SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS) != SQL_SUCCESS || bindAll(s, echoSpecs(p, sp)) != 0)
            return;
        if (execute) rc = SQLExecute(s);
    }
    // Freeing the statement also closes a cursor that is still open on it.
    ~EchoCall() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
    EchoCall(const EchoCall&) = delete;
    EchoCall& operator=(const EchoCall&) = delete;
};

TEST_F(LibServer, ColumnsAreDescribedAsTheHandlerBuiltThem) {
    // The handler describes its columns from its input: the reserved value gives their number.
    server.onCall("ZORTESTECHO", [](zorls::Call& call) {
        ResultSet rs{{Column::chr("CODE", 5), Column::integer("A_COLUMN_NAME_OF_FORTY_CHARACTERS_LONG__"),
                      Column::clob("BIGTEXT", 2147483647)},
                     {}};
        // Keeps the first columns and drops the rest: 3 leaves all of them, and 1 leaves just
        // CODE.
        rs.columns.resize(static_cast<size_t>(call.in(9).integer()));
        call.addResultSet(std::move(rs));
    });
    Conn c;
    c.setPath();
    // Not executed yet, because the number of columns has to be put in place first.
    EchoCall call(c, false);
    call.p.reserved = 3;
    ASSERT_EQ(SQLExecute(call.s), SQL_SUCCESS) << firstState(SQL_HANDLE_STMT, call.s);
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLNumResultCols(call.s, &n), SQL_SUCCESS);
    ASSERT_EQ(n, 3);
    struct Expect {
        SQLUSMALLINT column;
        // The long name makes the description a warning; the other columns succeed plainly.
        SQLRETURN describeRc;
        const char* name;
        SQLSMALLINT nameLength, type;
        SQLULEN size;
        // The display size can differ from the column size: an INTEGER has 10 digits and needs 11
        // places with its sign.
        SQLLEN display;
    } table[] = {
        {1, SQL_SUCCESS, "CODE", 4, SQL_CHAR, 5, 5},
        {2, SQL_SUCCESS_WITH_INFO, "A_COLUMN_NAME_OF_FORTY_CHARACTERS_LONG__", 40, SQL_INTEGER, 10, 11},
        {3, SQL_SUCCESS, "BIGTEXT", 7, SQL_LONGVARCHAR, 2147483647, 2147483647},
    };
    for (const Expect& e : table) {
        // Room for 31 characters and a terminator. The name of 40 is cut to 31, but the length
        // reported is still 40, which tells the caller how much is lost.
        SQLCHAR name[32];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(SQLDescribeCol(call.s, e.column, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
                  e.describeRc)
            << e.column;
        if (e.describeRc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, call.s), "01004");
        }
        // Cutting the expected name at 31 leaves the short names as they are, so one comparison
        // serves all three rows.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), std::string(e.name).substr(0, 31)) << e.column;
        EXPECT_EQ(nameLength, e.nameLength) << e.column;
        EXPECT_EQ(type, e.type) << e.column;
        EXPECT_EQ(size, e.size) << e.column;
        SQLLEN display = 0;
        EXPECT_EQ(SQLColAttribute(call.s, e.column, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
        EXPECT_EQ(display, e.display) << e.column;
    }
    SQLCHAR name[8];
    // The result set has three columns, so the fourth is refused as an invalid index.
    EXPECT_EQ(SQLDescribeCol(call.s, 4, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, call.s), "07009");
    // The cursor has to be closed before the same statement can be executed again.
    EXPECT_EQ(SQLCloseCursor(call.s), SQL_SUCCESS);

    call.p.reserved = 1;  // the next execution of the same statement describes one column
    ASSERT_EQ(SQLExecute(call.s), SQL_SUCCESS);
    ASSERT_EQ(SQLNumResultCols(call.s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK), SQL_SUCCESS);
}

TEST_F(LibServer, SeveralResultSetsWithAnEmptyOneAndNullsIndicated) {
    server.onCall("ZORTESTECHO", [](zorls::Call& call) {
        // The first row is full and the second all NULL, so the buffers still hold known values
        // when the NULLs arrive.
        call.addResultSet(ResultSet{{Column::varchar("T", 8), Column::integer("N")}, {{"first", 1}, {Value(), Value()}}});
        call.addResultSet(ResultSet{{Column::varchar("T", 8)}, {}});
        call.addResultSet(ResultSet{{Column::integer("N")}, {{Value()}}});
    });
    Conn c;
    c.setPath();
    EchoCall call(c);
    ASSERT_EQ(call.rc, SQL_SUCCESS) << firstState(SQL_HANDLE_STMT, call.s);
    // The column is up to 8 characters wide, plus the terminator.
    char text[9];
    SQLINTEGER number = 0;
    SQLLEN ind[2] = {};
    ASSERT_EQ(SQLBindCol(call.s, 1, SQL_C_CHAR, text, sizeof text, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(call.s, 2, SQL_C_LONG, &number, 0, &ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(call.s), SQL_SUCCESS);
    EXPECT_EQ(std::string(text), "first");
    // A NULL sets only the indicator: the buffers keep what the row before left in them.
    ASSERT_EQ(SQLFetch(call.s), SQL_SUCCESS);
    EXPECT_EQ(ind[0], SQL_NULL_DATA);
    EXPECT_EQ(ind[1], SQL_NULL_DATA);
    EXPECT_EQ(std::string(text), "first");
    EXPECT_EQ(number, 1);
    EXPECT_EQ(SQLFetch(call.s), SQL_NO_DATA);

    // The empty result set: described, no row. Column 2 is still bound and does not exist in it.
    ASSERT_EQ(SQLMoreResults(call.s), SQL_SUCCESS);
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLNumResultCols(call.s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    // An empty result set answers the first fetch with no data, and the leftover binding of column
    // 2 doesn't turn that into an error.
    EXPECT_EQ(SQLFetch(call.s), SQL_NO_DATA);

    ASSERT_EQ(SQLMoreResults(call.s), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(call.s, SQL_UNBIND), SQL_SUCCESS);
    // Bound without an indicator on purpose: there is then nowhere to report a NULL, and the fetch
    // must fail.
    ASSERT_EQ(SQLBindCol(call.s, 1, SQL_C_LONG, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(call.s), SQL_ERROR);  // a NULL needs an indicator
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, call.s), "22002");

    // After the last result set there is none: no columns, and a fetch fails.
    EXPECT_EQ(SQLMoreResults(call.s), SQL_NO_DATA);
    ASSERT_EQ(SQLNumResultCols(call.s, &n), SQL_SUCCESS);
    // Zero columns is how a statement shows that no cursor is open, which is also why the next
    // fetch is an error and not simply no data.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SQLFetch(call.s), SQL_ERROR);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
}

TEST_F(LibServer, ACursorStaysOpenAcrossOtherStatementsUntilTheTransactionEnds) {
    server.onCall("ZORTESTECHO", [](zorls::Call& call) {
        call.addResultSet(ResultSet{{Column::integer("N")}, {{1}, {2}, {3}}});
    });
    Conn c;
    c.setPath();
    // Bound as the column buffer of both cursors named kept, so the lambda below can read a
    // fetched value from it.
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    auto fetched = [&](SQLHSTMT s) {  // the row's value, or -1 when no row came
        return SQLFetch(s) == SQL_SUCCESS ? n : -1;
    };
    {
        // Lives in its own block, so that its statement is freed before the second part of the
        // test begins.
        EchoCall kept(c);
        ASSERT_EQ(kept.rc, SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(kept.s, 1, SQL_C_LONG, &n, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(fetched(kept.s), 1);
        {
            // Another call on the connection, on its own statement, with its own rows.
            EchoCall other(c);
            ASSERT_EQ(other.rc, SQL_SUCCESS);
            // A variable of its own, so that the other cursor's row can't overwrite the value
            // under test.
            SQLINTEGER m = 0;
            ASSERT_EQ(SQLBindCol(other.s, 1, SQL_C_LONG, &m, 0, &ind), SQL_SUCCESS);
            EXPECT_EQ(SQLFetch(other.s), SQL_SUCCESS);
            EXPECT_EQ(m, 1);
        }
        EXPECT_EQ(fetched(kept.s), 2);  // freeing the other statement left this cursor alone
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
        // A closed cursor makes the fetch fail, which the lambda turns into -1. With three rows in
        // the set, running out of rows can't be the cause.
        EXPECT_EQ(fetched(kept.s), -1);  // the commit closed it
    }
    // A connection told that cursors survive commits keeps the cursor.
    server.options().cursorCommitBehavior = SQL_CB_PRESERVE;
    // Connects after the option was changed, so the setting is in place before this connection
    // exists.
    Conn preserving;
    preserving.setPath();
    EchoCall kept(preserving);
    ASSERT_EQ(kept.rc, SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(kept.s, 1, SQL_C_LONG, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(fetched(kept.s), 1);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, preserving.dbc, SQL_COMMIT), SQL_SUCCESS);
    // The second row follows the first across the commit, so the cursor has kept its position as
    // well as staying open.
    EXPECT_EQ(fetched(kept.s), 2);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, preserving.dbc, SQL_COMMIT), SQL_SUCCESS);
}

// Runs one echo call the way the client does, stopping at the first step that does not return
// SQL_SUCCESS: statement, SET PATH, prepare, binds, execute, fetch of both result sets, close,
// commit or rollback, disconnect.
struct Outcome {
    // Holds the name of the step that failed, or done when the whole sequence passed.
    std::string step;
    SQLRETURN rc = SQL_SUCCESS;
    DiagRec diag;
    // Read by a second route, so that the two ways of asking for the native code can be compared.
    SQLINTEGER fieldNative = 0;  // the native code read through SQLGetDiagField
};

// Manages its handles directly and not through Conn, because allocating, freeing and disconnecting
// are steps whose result must be seen. It reports the first failure as an Outcome and contains no
// expectations on the calls, so the caller decides what was meant to fail.
Outcome runCall(Server& server, bool commit) {
    server.onCall("ZORTESTECHO", [](zorls::Call& call) {
        call.addResultSet(ResultSet{{Column::integer("N")}, {{1}, {2}, {3}}});
        call.addResultSet(ResultSet{{Column::integer("M")}, {{4}}});
    });
    Outcome out;
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    // Records whether a disconnect is still owed when the steps are left early.
    bool connected = false;
    // Returns true when the sequence may go on. No data counts as success for names that begin
    // with Fetch and nowhere else. On failure it collects the diagnostics at once, before another
    // call on the handle replaces them.
    auto step = [&](const std::string& name, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
        if (rc == SQL_SUCCESS || (rc == SQL_NO_DATA && name.rfind("Fetch", 0) == 0)) return true;
        out.step = name;
        out.rc = rc;
        const auto d = diags(type, h);
        if (!d.empty()) out.diag = d[0];
        SQLGetDiagField(type, h, 1, SQL_DIAG_NATIVE, &out.fieldNative, 0, nullptr);
        return false;
    };
    CommonParams p;
    StreamParams sp(stream::Writer().finish());
    const std::vector<Spec> specs = echoSpecs(p, sp);
    SQLINTEGER n = 0;
    SQLLEN nInd = 0;
    // The steps sit in a lambda that is called immediately, so that a return leaves the steps but
    // not the function, and the clean-up below runs whichever step failed.
    [&] {
        if (!step("Connect", SQLDriverConnect(dbc, nullptr, (SQLCHAR*)kConnect.c_str(), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC, dbc))
            return;
        connected = true;
        // No statement exists if the allocation fails, so its diagnostics are read from the
        // connection.
        if (!step("AllocStmt", SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc)) return;
        if (!step("SetPath", SQLExecDirect(s, (SQLCHAR*)kSetPath.c_str(), SQL_NTS), SQL_HANDLE_STMT, s)) return;
        if (!step("Prepare", SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_HANDLE_STMT, s)) return;
        for (SQLUSMALLINT k = 1; k <= 11; ++k)
            if (!step("Bind " + std::to_string(k), bindOne(s, k, specs[k - 1]), SQL_HANDLE_STMT, s)) return;
        if (!step("Execute", SQLExecute(s), SQL_HANDLE_STMT, s)) return;
        // One binding serves both result sets, since each has a single INTEGER column.
        if (!step("BindCol", SQLBindCol(s, 1, SQL_C_LONG, &n, 0, &nInd), SQL_HANDLE_STMT, s)) return;
        for (int set = 1; set <= 2; ++set) {
            for (int row = 1;; ++row) {
                const SQLRETURN rc = SQLFetch(s);
                // The name carries the result set and the row, so Fetch 1.2 is the second row of
                // the first set. The final fetch that finds no data is numbered too: 1.4 and 2.2
                // here.
                if (!step("Fetch " + std::to_string(set) + "." + std::to_string(row), rc, SQL_HANDLE_STMT, s))
                    return;
                // Tested after step, which accepts no data as success and so doesn't end the loop
                // by itself.
                if (rc == SQL_NO_DATA) break;
            }
            // Moves on once, between the two sets. After the second the cursor is still open for
            // CloseCursor.
            if (set == 1 && !step("MoreResults", SQLMoreResults(s), SQL_HANDLE_STMT, s)) return;
        }
        if (!step("CloseCursor", SQLCloseCursor(s), SQL_HANDLE_STMT, s)) return;
        if (!step(commit ? "Commit" : "Rollback",
                  SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, dbc))
            return;
        if (!step("FreeStmt", SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_HANDLE_STMT, s)) return;
        // Cleared so that the clean-up doesn't free the handle again.
        s = SQL_NULL_HSTMT;
        if (!step("Disconnect", SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc)) return;
        connected = false;
    }();
    if (s) SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Still set when the disconnect step itself failed, so the clean-up tries it once more, after
    // a rollback that ends any open transaction.
    if (connected) {
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (out.step.empty()) out.step = "done";
    return out;
}

TEST_F(LibServer, InjectedFailuresSurfaceWithTheirStateAndNativeCode) {
    struct Case {
        Fault fault;
        const char* step;
        bool commit;
    };
    // Builds an error whose message names its step, so that the message compared later is
    // different for different steps.
    auto f = [](Step step, const char* state, SQLINTEGER native) {
        return Fault(step, SQL_ERROR, state, native, std::string("injected ") + stepName(step));
    };
    // The faults follow the order of the steps in runCall. Some are narrowed down: to a procedure,
    // to the seventh binding, or to a row of one result set, as with at(2) and inResultSet(1),
    // which must surface as Fetch 1.2.
    const std::vector<Case> cases = {
        {f(Step::AllocStmt, "HY013", -1), "AllocStmt", true},
        {f(Step::SetPath, "42501", -551), "SetPath", true},
        {f(Step::Prepare, "40001", -911).on("ZORTESTECHO"), "Prepare", true},
        {f(Step::Bind, "HY000", -1).at(7), "Bind 7", true},
        {f(Step::Execute, "57011", -904), "Execute", true},
        {f(Step::Fetch, "58004", -901).at(2).inResultSet(1), "Fetch 1.2", true},
        {f(Step::Fetch, "58004", -901).at(1).inResultSet(2), "Fetch 2.1", true},
        {f(Step::MoreResults, "58004", -902), "MoreResults", true},
        {f(Step::CloseCursor, "58004", -903), "CloseCursor", true},
        {f(Step::Commit, "40001", -911), "Commit", true},
        {f(Step::Rollback, "08S01", -30081), "Rollback", false},
        {f(Step::Disconnect, "08S01", -30081), "Disconnect", true},
        {Fault(Step::Execute, SQL_SUCCESS_WITH_INFO, "01000", 100, "injected warning"), "Execute", true},
    };
    // A run without faults has to reach the end first, or a failure below could have another
    // cause.
    EXPECT_EQ(runCall(server, true).step, "done") << server.log().describe();
    for (const Case& k : cases) {
        // Drops the handler and the log of the previous run; runCall installs its handler again.
        server.reset();
        server.inject(k.fault);
        const Outcome o = runCall(server, k.commit);
        EXPECT_EQ(o.step, k.step) << k.fault.message;
        EXPECT_EQ(o.rc, k.fault.rc) << k.step;
        EXPECT_EQ(o.diag.state, k.fault.sqlstate) << k.step;
        EXPECT_EQ(o.diag.native, k.fault.native) << k.step;
        EXPECT_EQ(o.fieldNative, k.fault.native) << k.step;
        EXPECT_EQ(o.diag.message, "[ZORLS] " + k.fault.message) << k.step;
        // A fault still waiting would mean that the step was never reached or that the failure
        // came from elsewhere.
        EXPECT_EQ(server.pendingFaults(), 0) << k.step;
    }
    // A warning on execution still runs the call.
    EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORTESTECHO"}));

    // skip and times: the second commit of three fails, the others pass.
    server.reset();
    // Lets one matching step pass and then fails the next. The third commit succeeds because the
    // fault is used up by then.
    server.inject(Fault(Step::Commit, SQL_ERROR, "40001", -911, "second").skipping(1));
    Conn c;
    std::vector<SQLRETURN> rcs;
    for (int i = 0; i < 3; ++i) rcs.push_back(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT));
    EXPECT_EQ(rcs, (std::vector<SQLRETURN>{SQL_SUCCESS, SQL_ERROR, SQL_SUCCESS}));
}

TEST_F(LibServer, WorkIsVisibleAfterCommitAndDiscardedOnRollback) {
    // Sixteen markers: the nine common ones, the event code, the item id and five texts.
    const std::string text = "CALL \"ZORWRITEEVENT\" (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    Conn c;
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    c.setPath();
    // Writes one event and leaves the transaction open, so that the caller chooses between commit
    // and rollback.
    auto writeEvent = [&](SQLINTEGER code) {
        CommonParams p;
        // Needed just to call echoSpecs; its two bindings are cut off again by the resize to nine.
        StreamParams unused(stream::Writer().finish());
        std::vector<Spec> specs = echoSpecs(p, unused);
        specs.resize(9);
        char item[27] = "ITEM";
        char data[5][255] = {"d1", "d2", "d3", "d4", "d5"};
        SQLLEN ind[7] = {0, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
        // The parameter's own address is bound, which works because the statement executes before
        // the lambda returns.
        specs.push_back({SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &code, &ind[0]});
        specs.push_back({SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 26, 27, item, &ind[1]});
        for (int k = 0; k < 5; ++k)
            specs.push_back({SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 254, 255, data[k], &ind[2 + k]});
        SQLHSTMT s = c.stmt();
        EXPECT_EQ(SQLPrepare(s, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(bindAll(s, specs), 0);
        const SQLRETURN rc = SQLExecute(s);
        // Freeing the statement doesn't end the transaction, so the write is still pending when
        // the lambda returns.
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rc;
    };
    // The row records the server's clock, as the test set it, and the connect user.
    server.options().clock = "2024-06-30-23.59.59.999999";
    // The stored row is the code, the id and the five texts, followed by the server's clock and
    // the user from the connect string.
    const Row first = {7, "ITEM", "d1", "d2", "d3", "d4", "d5", "2024-06-30-23.59.59.999999", "user"};

    EXPECT_EQ(writeEvent(7), SQL_SUCCESS);
    // The table as seen from outside holds committed rows, so it is empty here although the call
    // succeeded.
    EXPECT_TRUE(server.table("EVENTS").empty());
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_TRUE(server.table("EVENTS").empty());

    EXPECT_EQ(writeEvent(7), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(server.table("EVENTS"), (std::vector<Row>{first}));

    // A statement that fails leaves none of its writes behind.
    server.onCall("ZORWRITEEVENT", [](zorls::Call& call) {
        // The row is inserted before the error is thrown. The commit after it must find nothing to
        // keep, which shows that the failed statement undid its own write.
        call.tables().insert("EVENTS", {call.in(10)});
        throw zorls::SqlError("23505", -803, "duplicate");
    });
    EXPECT_EQ(writeEvent(8), SQL_ERROR);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(server.table("EVENTS"), (std::vector<Row>{first}));
    // The commit has ended the transaction of the failed call too, so no call is left open.
    EXPECT_EQ(server.log().unendedCalls(), "");

    // A disconnect inside a transaction is refused and recorded.
    server.onCall("ZORWRITEEVENT", [](zorls::Call& call) { call.tables().insert("EVENTS", {call.in(10)}); });
    EXPECT_EQ(writeEvent(9), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(c.dbc), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, c.dbc), "25000");
    EXPECT_TRUE(server.lastConnection().disconnectedWithOpenTransaction);
    // The refusal leaves the connection usable, so the destructor of Conn can still roll back and
    // then disconnect.
    EXPECT_TRUE(server.lastConnection().connected);
    EXPECT_NE(server.log().unendedCalls(), "");
    // The new event was never committed, so the count stays at the one row from before.
    EXPECT_EQ(server.table("EVENTS").size(), 1u);
}

TEST_F(LibServer, AutocommitOnCommitsEveryCall) {
    Conn c(kConnect, false);
    ASSERT_EQ(c.connectRc, SQL_SUCCESS);
    // An empty value means that the attribute was never set, which is different from autocommit
    // having been switched on explicitly.
    EXPECT_FALSE(server.lastConnection().autocommit.has_value());
    c.setPath();
    // Inserts a row so that there is some work whose commit can be observed.
    server.onCall("ZORTESTECHO", [](zorls::Call& call) { call.tables().insert("T", {1}); });
    CommonParams p;
    StreamParams sp(stream::Writer().finish());
    SQLHSTMT s = c.stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)kEcho.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(bindAll(s, echoSpecs(p, sp)), 0);
    EXPECT_EQ(SQLExecute(s), SQL_SUCCESS);
    // The row is visible straight after execution, with no SQLEndTran in the test.
    EXPECT_EQ(server.table("T").size(), 1u);
    EXPECT_FALSE(server.lastConnection().transactionOpen);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
