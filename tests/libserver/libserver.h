// Scripting interface of the test library server.
//
// The library server is played by an ODBC driver of our own (libzorls_driver.so) that the real
// unixODBC driver manager loads through a DSN. Its whole state lives in this control library
// (libzorls_control.so), which the driver depends on: a test links libodbc and the control library
// (never the driver), scripts the server through zorls::Server, drives the client library (or plain
// ODBC calls), and then inspects what the server saw.
//
// Typical use:
//   zorls::OdbcEnv env;                      // ini files with the DSN "ZORTEST"; resets the server
//   auto& server = zorls::Server::instance();
//   server.onCall("ZORLOGOFF", [](zorls::Call& c) { c.setCodes(0); });
//   ... run the client ...
//   EXPECT_EQ(server.log().calls(), (std::vector<std::string>{"ZORLOGOFF"}));
//   EXPECT_EQ(server.log().unendedCalls(), "");
//   EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
//
// Not thread-safe: one test thread drives the server and the client at a time.
//
// Outside the tests an application reaches the same server through a DSN of the driver whose
// "ResourceManager" key names a resource-manager server: its first connect seeds the document
// road's world (road.h), which lives on in the process from call to call.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datastream.h"

namespace zorls {

// ---------------------------------------------------------------------------------------------
// Values: parameter inputs and outputs, result-set cells, table cells.

class Value {
public:
    enum class Kind { Null, Integer, Real, Text, Binary };

    Value() = default;  // NULL
    template <std::integral T>
    Value(T v) : kind_(Kind::Integer), integer_(static_cast<int64_t>(v)) {}
    Value(double v) : kind_(Kind::Real), real_(v) {}
    Value(const char* s) : kind_(Kind::Text), bytes_(s) {}
    Value(std::string s) : kind_(Kind::Text), bytes_(std::move(s)) {}

    static Value null() { return {}; }
    static Value text(std::string s) { return Value(std::move(s)); }
    static Value binary(std::string bytes);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    // Each accessor throws std::logic_error when the value is of another kind.
    int64_t integer() const;
    double real() const;
    const std::string& bytes() const;  // Text or Binary
    std::string describe() const;       // 42, 1.5, "text", x'0A0B', NULL

    bool operator==(const Value&) const = default;

private:
    Kind kind_ = Kind::Null;
    int64_t integer_ = 0;
    double real_ = 0;
    std::string bytes_;
};

using Row = std::vector<Value>;

// How a failing test shows a value (GoogleTest finds it by the value's namespace).
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.describe(); }

// ---------------------------------------------------------------------------------------------
// Procedure signatures: what the server expects to see bound, marker by marker.

enum class Dir { In, Out, InOut };
enum class Role { Plain, Clob, Blob };  // Clob/Blob: the two halves of a data-stream pair

struct Marker {
    std::string name;                  // for messages: "lRC", "szUserInfo", "CLOB"
    Dir dir = Dir::In;
    SQLSMALLINT cType = SQL_C_LONG;    // SQL_C_LONG also accepts SQL_C_SLONG, SQL_C_SHORT SQL_C_SSHORT
    SQLSMALLINT sqlType = SQL_INTEGER;
    SQLULEN columnSize = 0;            // character/binary: the declared length, bound exactly;
                                       // Clob/Blob: 0, the column size must equal BufferLength
    SQLLEN bufferLength = 0;           // smallest BufferLength accepted; 0: not checked
    Role role = Role::Plain;
    // An INOUT parameter that the client may also bind as input only (nothing comes back) or as
    // output only (the procedure reads NULL), as a database allows; dir is then Dir::InOut.
    bool anyDirection = false;
};

// Builders for the usual markers: character markers take a buffer of size + 1, binary ones size.
namespace sig {
Marker integer(std::string name, Dir dir = Dir::In);
Marker smallint(std::string name, Dir dir = Dir::In);
// An INTEGER parameter that the client binds from a 16-bit value (C type SQL_C_SHORT).
Marker shortAsInteger(std::string name);
Marker bigint(std::string name, Dir dir = Dir::In);
Marker dbl(std::string name);  // FLOAT input: a double (SQL_C_DOUBLE, SQL_DOUBLE)
Marker chr(std::string name, SQLULEN size, Dir dir = Dir::In);      // CHAR(size)
Marker varchar(std::string name, SQLULEN size, Dir dir = Dir::In);  // VARCHAR(size)
Marker binary(std::string name, SQLULEN size, Dir dir = Dir::In);   // BINARY(size): exact length
// The INOUT form that may be bound in any direction (Marker::anyDirection).
Marker anyDirection(Marker m);
// A data stream: a CLOB (SQL_C_CHAR, SQL_LONGVARCHAR) then a BLOB (SQL_C_BINARY, SQL_LONGVARBINARY).
std::vector<Marker> streamPair(std::string name, Dir dir);
// Markers 1 to 9 common to all procedures: lRC, lReason, lExtRC, lExtReason (output INTEGER),
// sTraceServerLevel (SMALLINT), lReserved1 (INTEGER), szUserInfo (VARCHAR(254), buffer 255),
// szUserToken (CHAR(32), buffer 33), lReserved (INTEGER).
std::vector<Marker> common();
}  // namespace sig

struct Procedure {
    std::string name;                  // as quoted in the CALL, case-sensitive
    std::vector<Marker> markers;       // marker k is markers[k - 1]

    // The nine common markers followed by the procedure's own (from marker 10 on).
    static Procedure withCommon(std::string name, std::vector<Marker> own);
};

// The procedures every reset() defines (as data, see procedures.cpp):
//   ZORTESTECHO    common + an input-output stream pair (10, 11); by default the input stream
//                  (validated like every input stream) comes back unchanged.
//   ZORWRITEEVENT  common + event code (INTEGER) + item id CHAR(26) + five CHAR(254) texts; by
//                  default adds the row (code, item id, five texts, CREATED, USERID) to the table
//                  "EVENTS": CREATED is Options::clock, USERID the connect user (events.cpp reads
//                  the table back for ZORLISTEVENT).
//   ZORLOGON       the 29 markers of the logon procedure (7, 8, 10, 11 input-output); by default
//                  user information "USERINFO", a token of 32 'T', language and user id back as
//                  sent, other outputs NULL, and an empty privilege result set (PRIVCODE INTEGER,
//                  NAME VARCHAR(32), DESCRIPTION VARCHAR(254)).
//   ZORLOGOFF      the common markers only; succeeds.
// Every procedure's markers 1 to 4 return 0 unless its handler sets them.
std::vector<Procedure> builtinProcedures();

// ---------------------------------------------------------------------------------------------
// Families of simulated procedures. Each family lives in a source file of its own in this library
// and registers itself once, at load time, with a static registrar:
//
//   static const zorls::Family family("routing", [](zorls::Server& s) {
//       s.define(zorls::Procedure::withCommon("ZORSTARTPROCESS", {...}));
//       s.onCall("ZORSTARTPROCESS", startProcess);
//   });
//
// Every reset() defines the built-in procedures, then runs the installers of all families in the
// order of their names, so a family may replace what an earlier one (or the built-ins) installed.
class Server;
using Installer = std::function<void(Server&)>;
class Family {
public:
    Family(std::string name, Installer install);
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;
};
// The names of the registered families, in installation order.
std::vector<std::string> families();

// Codes and values the data-model and administration families share (their tables are described
// in their files: attributes.cpp, builds.cpp, keys.cpp, accesscontrol.cpp, accessdefs.cpp, userdefs.cpp,
// events.cpp, nls.cpp, components.cpp, itemtypes.cpp, indexes.cpp; getitemtype.cpp reads them back).
constexpr int64_t kFirstDefinitionID = 1000;  // ids the define procedures hand out start here
constexpr int64_t kLastDefinitionID = 46665;  // the highest id of a component type or view
constexpr int32_t kDuplicateName = 7027;      // an add names a definition the language knows
constexpr int32_t kUnknownDefinition = 7025;  // an id (or a referenced id) the tables lack
constexpr int32_t kInvalidRequest = 7024;     // an action or a member list the procedure refuses
// An add of a relation, rule or index that exists already: the database's duplicate-key refusal,
// code 7015 with this extended code (itemtypes.cpp, indexes.cpp).
constexpr int32_t kSqlRefused = 7015;
constexpr int32_t kDuplicateKey = -803;
constexpr int64_t kEntryGroup = 2;            // ACLENTRIES.KIND of an entry naming a group
// What ZORSETACL refuses (accesscontrol.cpp), after which the client rolls back.
constexpr int32_t kACLUnknown = 7841;        // a list code that ACLS lacks
constexpr int32_t kACLEntryExists = 7842;    // add: the list has an entry for the id already
constexpr int32_t kACLEntryMissing = 7843;   // update, delete: the list has no entry for the id
constexpr int32_t kACLEntryReserved = 7844;  // the system's own: "ZORADMIN" anywhere, "ZORPUBLC" in 3
// The keys every reset puts into SERVERKEYS: 65, 9 and 65 bytes.
extern const std::string kServerKeys[3];

// ---------------------------------------------------------------------------------------------
// Result sets.

struct Column {
    std::string name;
    SQLSMALLINT sqlType = SQL_INTEGER;
    SQLULEN size = 10;                 // column size (characters, bytes, or digits)
    SQLSMALLINT scale = 0;
    bool nullable = true;

    static Column integer(std::string name);                // SQL_INTEGER
    static Column smallint(std::string name);               // SQL_SMALLINT
    static Column bigint(std::string name);                 // SQL_BIGINT
    static Column dbl(std::string name);                    // SQL_DOUBLE
    static Column chr(std::string name, SQLULEN size);      // SQL_CHAR
    static Column varchar(std::string name, SQLULEN size);  // SQL_VARCHAR
    static Column clob(std::string name, SQLULEN size);     // SQL_LONGVARCHAR
    static Column blob(std::string name, SQLULEN size);     // SQL_LONGVARBINARY
    static Column binary(std::string name, SQLULEN size);   // SQL_BINARY
};

struct ResultSet {
    std::vector<Column> columns;
    std::vector<Row> rows;
};

// ---------------------------------------------------------------------------------------------
// Tables: a small generic store of named row lists, with transactions. A handler's writes go to
// its statement; they join the connection's transaction when the statement succeeds (a statement
// that fails leaves nothing), and become visible to other connections (and to
// Server::table) with the commit; a rollback discards them.

class Tables {
public:
    virtual ~Tables();
    virtual std::vector<Row> rows(const std::string& table) const = 0;  // as this statement sees it
    virtual void insert(const std::string& table, Row row) = 0;
    // Removes the rows for which match is true; returns how many.
    virtual size_t erase(const std::string& table, const std::function<bool(const Row&)>& match) = 0;
    // Changes the rows for which match is true; returns how many.
    virtual size_t update(const std::string& table, const std::function<bool(const Row&)>& match,
                          const std::function<void(Row&)>& change) = 0;
};

// ---------------------------------------------------------------------------------------------
// The call a procedure handler sees.

// Thrown by a handler (or by a Call helper): the statement fails with this diagnostic, no output is
// written, its table writes are dropped; SQLExecute returns SQL_ERROR.
struct SqlError : std::runtime_error {
    SqlError(std::string state, SQLINTEGER nativeCode, const std::string& message)
        : std::runtime_error(message), sqlstate(std::move(state)), native(nativeCode) {}
    ~SqlError() override;
    std::string sqlstate;
    SQLINTEGER native;
};

class Call {
public:
    Call(const Procedure& procedure, int connection, std::vector<Value> inputs, Tables& tables,
         std::map<int, stream::Decoded> streams);

    const Procedure& procedure() const { return procedure_; }
    int connection() const { return connection_; }  // ConnectionInfo::id
    Tables& tables() { return tables_; }

    // The value bound to an In or InOut marker (1-based), as read at execute time.
    const Value& in(int marker) const;
    // The decoded input stream of the pair starting at clobMarker (validated before the call).
    const stream::Decoded& stream(int clobMarker) const;
    stream::Reader reader(int clobMarker) const { return stream::Reader(stream(clobMarker)); }

    // Output values. Unset outputs: markers 1 to 4 get 0, other Out markers NULL, InOut markers
    // their input value back.
    void set(int marker, Value v);  // Out or InOut markers only
    void setCodes(int32_t rc, int32_t reason = 0, int32_t extRc = 0, int32_t extReason = 0);
    // Writes a stream into the pair starting at clobMarker (an InOut pair).
    void setStream(int clobMarker, const stream::Encoded& s);
    void addResultSet(ResultSet rs) { resultSets_.push_back(std::move(rs)); }
    // A warning: SQLExecute returns SQL_SUCCESS_WITH_INFO with this diagnostic.
    void warn(std::string sqlstate, SQLINTEGER native, std::string message);

    // For the driver.
    const std::map<int, Value>& outputs() const { return outputs_; }
    std::vector<ResultSet>& resultSets() { return resultSets_; }
    struct Warning {
        std::string sqlstate;
        SQLINTEGER native;
        std::string message;
    };
    const std::vector<Warning>& warnings() const { return warnings_; }

private:
    const Marker& marker(int k) const;
    const Procedure& procedure_;
    int connection_;
    std::vector<Value> inputs_;
    Tables& tables_;
    std::map<int, stream::Decoded> streams_;
    std::map<int, Value> outputs_;
    std::vector<ResultSet> resultSets_;
    std::vector<Warning> warnings_;
};

using Handler = std::function<void(Call&)>;

// A scripted reply: codes, outputs (marker -> value), an output stream, result sets.
struct Reply {
    int32_t rc = 0, reason = 0, extRc = 0, extReason = 0;
    std::map<int, Value> outputs;
    std::optional<stream::Encoded> stream;  // written into the pair at streamMarker
    int streamMarker = 10;
    std::vector<ResultSet> resultSets;
};
Handler reply(Reply r);                 // the same reply every time
Handler replies(std::vector<Reply> r);  // one per call in order; a call after the last fails (HY000)

// ---------------------------------------------------------------------------------------------
// Failure injection.

enum class Step {
    AllocStmt,    // SQLAllocHandle(SQL_HANDLE_STMT)
    Connect,      // SQLDriverConnect/SQLConnect; SQL_SUCCESS_WITH_INFO connects and warns
    Prepare,      // SQLPrepare/SQLExecDirect of any statement (target: procedure or "SET PATH")
    SetPath,      // execution of a SET PATH statement
    Bind,         // SQLBindParameter of marker `index` (0: any)
    Execute,      // execution of a CALL (target: procedure); WITH_INFO runs the call and warns
    Fetch,        // SQLFetch of row `index` (1-based, 0: any) of result set `resultSet` (0: any);
                  // an error leaves the row unfetched
    MoreResults,  // SQLMoreResults
    CloseCursor,  // SQLCloseCursor
    Commit,       // SQLEndTran commit: an error rolls the transaction back
    Rollback,     // SQLEndTran rollback: an error leaves the transaction as it was
    Disconnect,   // SQLDisconnect: an error leaves the connection open
};
const char* stepName(Step s);

struct Fault {
    Fault() = default;
    Fault(Step s, SQLRETURN r, std::string state, SQLINTEGER nativeCode,
          std::string text = "injected failure")
        : step(s), rc(r), sqlstate(std::move(state)), native(nativeCode), message(std::move(text)) {}
    Fault& at(int i) { index = i; return *this; }               // marker or row
    Fault& inResultSet(int r) { resultSet = r; return *this; }
    Fault& on(std::string t) { target = std::move(t); return *this; }
    Fault& skipping(int n) { skip = n; return *this; }
    Fault& firing(int n) { times = n; return *this; }

    Step step = Step::Execute;
    SQLRETURN rc = SQL_ERROR;          // SQL_SUCCESS_WITH_INFO: the step is done and warns;
                                       // anything else: the step fails with SQL_ERROR
    std::string sqlstate = "HY000";
    SQLINTEGER native = -99999;
    std::string message = "injected failure";
    int index = 0;                     // Bind: marker; Fetch: row; 0 = any
    int resultSet = 0;                 // Fetch: result set (1-based); 0 = any
    std::string target;                // Prepare: procedure or "SET PATH"; Bind, Execute: procedure;
                                       // "" = any
    int skip = 0;                      // matching occurrences to let pass first
    int times = 1;                     // how often it fires; 0 = every time
};

// ---------------------------------------------------------------------------------------------
// What the server records.

struct Binding {
    SQLUSMALLINT marker = 0;
    SQLSMALLINT ioType = 0;       // SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT decimalDigits = 0;
    SQLLEN bufferLength = 0;
    bool hasValue = false;        // ParameterValuePtr not null
    bool hasIndicator = false;    // StrLen_or_IndPtr not null
    bool operator==(const Binding&) const = default;
};

struct Event {
    enum class Kind {
        Connect, SetConnectAttr, Disconnect, AllocStmt, FreeStmt, Prepare, Bind, Execute,
        Commit, Rollback, BindCol, Fetch, MoreResults, CloseCursor, GetInfo,
    };
    Kind kind = Kind::Connect;
    int connection = 0;           // ConnectionInfo::id, 0 when none
    int statement = 0;            // statement serial within the server, 0 when none
    SQLRETURN rc = SQL_SUCCESS;   // what the driver returned
    std::string sqlstate;         // first diagnostic when rc is not SQL_SUCCESS
    std::string text;             // Connect: connect string; Prepare/Execute: statement text
    std::string procedure;        // Prepare/Execute of a CALL: the procedure name
    Binding binding;              // Bind
    std::vector<Value> inputs;    // Execute of a CALL: per marker (index marker-1) the value read
                                  // (NULL for Out markers); integers as numbers, text as its bytes
    int64_t number = 0;           // SetConnectAttr: attribute; GetInfo: info type; BindCol: column
    int64_t value = 0;            // SetConnectAttr: value; Connect: DriverCompletion; BindCol: C
                                  // type; Fetch: row number (1-based, 0 = no data);
                                  // CloseCursor: 1 from SQLCloseCursor, 0 from SQLFreeStmt
    bool beforeConnect = false;   // SetConnectAttr
    bool ran = false;             // Execute: the statement reached the server (its checks passed)
    bool openTransaction = false; // Execute: a transaction is open after it (no autocommit);
                                  // Disconnect: a transaction was open
    std::string describe() const;
};
const char* kindName(Event::Kind k);

class Log {
public:
    const std::vector<Event>& events() const { return events_; }
    std::vector<Event> of(Event::Kind kind) const;
    std::vector<std::string> statements() const;   // texts of all Prepare events, in order
    std::vector<std::string> calls() const;        // procedures whose execution ran, in order
    const Event* lastExecute(const std::string& procedure = "") const;
    std::vector<Binding> bindings(int statement) const;  // Bind events of one statement, in order
    int commits() const;
    int rollbacks() const;
    // "" when every executed CALL was followed on its connection by a commit or rollback before the
    // next execution or the disconnect (and the log does not end with an open transaction);
    // otherwise a description of the first that was not.
    std::string unendedCalls() const;
    std::string describe() const;  // the whole log, one line per event (binary values and the
                                   // connect string shown by their length only)

    // For the driver: append an event; give the events from index `from` on their outcome.
    void add(Event e) { events_.push_back(std::move(e)); }
    void settle(size_t from, SQLRETURN rc, const std::string& sqlstate);  // each event once
    Event& back() { return events_.back(); }

private:
    std::vector<Event> events_;
    size_t settled_ = 0;
};

// One connection handle of the driver, from its allocation on; kept after the disconnect.
struct ConnectionInfo {
    int id = 0;                                  // 1, 2, ... in allocation order, never reused
    std::string connectString;                   // exactly as received by the driver
    std::vector<std::pair<std::string, std::string>> connectPairs;  // in order, values unquoted
    std::map<std::string, std::string> connectKeys;  // upper-cased keys; the first occurrence wins
    std::optional<SQLUINTEGER> autocommit;       // last SQL_ATTR_AUTOCOMMIT value set, if any
    bool autocommitSetBeforeConnect = false;
    bool autocommitSetAfterConnect = false;
    bool connected = false;
    bool everConnected = false;
    std::vector<std::string> path;               // SQL path: empty until SET PATH ran
    bool transactionOpen = false;
    bool disconnectedWithOpenTransaction = false;
    std::string key(const std::string& k) const;  // connectKeys value or "" (k in any case)
};

struct LiveHandles {
    int env = 0;
    int dbc = 0;
    int stmt = 0;
    bool operator==(const LiveHandles&) const = default;
};

struct Options {
    std::string procedureSchema = "ZORADMIN";   // the path must hold it to resolve a procedure
    bool failDisconnectInTransaction = true;    // SQLDisconnect in a transaction: 25000, stays open
    bool requireIndicators = true;               // HY009 when an output, character or binary
                                                 // parameter is bound without an indicator
    bool validateStreams = true;                 // a malformed input stream fails the call (38000)
    bool quiet = false;                          // for benchmarks: nothing goes into the log (its
                                                 // events, the values and texts they would copy);
                                                 // with validateStreams off, input streams are not
                                                 // decoded (a handler cannot read them)
    SQLUSMALLINT cursorCommitBehavior = SQL_CB_CLOSE;    // SQLGetInfo; cursors closed at commit
    SQLUSMALLINT cursorRollbackBehavior = SQL_CB_CLOSE;  // and rollback
    // The server's clock: the time procedures record as the current one (26 characters). Tests
    // set it; it stands still until they do.
    std::string clock = "2024-05-01-12.00.00.000000";
};

struct ServerState;  // internal

class Server {
public:
    static Server& instance();

    // Back to the start: the built-in procedures, their default handlers, no faults, no users,
    // empty tables, empty log, default options; only the records of connection handles that are
    // still allocated stay (with their path and transaction). Live handles stay counted, and
    // connection and statement numbers go on increasing.
    void reset();

    Options& options();

    // Procedures.
    void define(Procedure p);  // adds or replaces a signature (and keeps its handler)
    const Procedure* procedure(const std::string& name) const;
    void onCall(const std::string& name, Handler h);  // the procedure must be defined

    // Users: once one is added, a connect must name a known UID with its PWD (else 08004, -1403);
    // NEWPWD changes the password. Without users every connect is accepted.
    void addUser(const std::string& uid, const std::string& pwd);
    std::optional<std::string> password(const std::string& uid) const;

    void inject(Fault f);
    int pendingFaults() const;  // faults that have not fired their last time

    // Committed table contents, and seeding them.
    std::vector<Row> table(const std::string& name) const;
    void setTable(const std::string& name, std::vector<Row> rows);
    std::vector<std::string> tableNames() const;  // of the committed tables, in name order

    const Log& log() const;
    // The connection handles allocated since reset() and those still allocated, in allocation order.
    std::vector<std::shared_ptr<const ConnectionInfo>> connections() const;
    const ConnectionInfo& lastConnection() const;  // throws when there is none
    LiveHandles liveHandles() const;
    // Malformed input streams seen (one message each), even when validateStreams is off.
    const std::vector<std::string>& streamErrors() const;

    ServerState& state();  // for the driver

private:
    Server();
    std::unique_ptr<ServerState> state_;
};

// ---------------------------------------------------------------------------------------------
// Logon and logoff as a library server runs them, over tables of the server:
//   "USERS"      rows (USERID, PASSWORD, MAYACTFOROTHERS, USERNAME): text, text, integer 0/1, text;
//                user ids are compared without regard to case and returned as stored. The user
//                list reads trailing columns that the logon ignores (accesslists.cpp): DOMAINID,
//                USERPRIVSETCODE, GRANTPRIVSETCODE, DFLTITEMACLCODE (integers), RMCODE,
//                SMSCOLLCODE (integers), PWEXPIRATION (text), LDAPINFO (text or NULL); a row
//                that ends before one of them reads 0, "" or NULL there
//   "USERPRIVS"  rows (USERID, PRIVCODE, NAME, DESCRIPTION): the users' privileges, in order
//   "LOGONS"     rows (USERID as sent, connect user, APPLICATION, rc, reason): one per logon call,
//                refused or not (work that the client commits even after a refusal)
//   "SESSIONS"   rows (USERINFO, TOKEN, USERID, LASTACCESS): one per open session; LASTACCESS is
//                the session's number n (the server keeps no clock); the user list reads them
//                as the users logged on
//
// logonProcedure() plays ZORLOGON:
//   - the user id of marker 11, or the connect user (the UID of the connect string) when it is
//     empty, is looked up in USERS; unknown: kLogonRefused, reason 1;
//   - markers 12 and 13 carry the password and the new password Base64-coded (RFC 4648 with
//     padding), zero-padded to 48 bytes; 48 zero bytes are no password; anything else (bytes after
//     the first zero, characters outside the alphabet, a coding that is not the canonical one):
//     kLogonRefused, reason 3;
//   - a user other than the connect user, while the connect user may not act for others (not in
//     USERS, or MAYACTFOROTHERS 0): 7191, reason 1;
//   - a wrong password: kLogonRefused, reason 2; a non-empty new password replaces the password;
//   - success: marker 7 "USER=<USERID> LANG=<language> SESSION=<n>", marker 8 "TOKEN" and n in 27
//     digits (32 characters), n counting the sessions of this handler from 1; marker 10 the
//     language and marker 11 the user id as stored, both upper-cased; marker 15 the USERNAME;
//     markers 16 to 29 NULL; LogonOptions::outputs overrides any of markers 15 to 29; result set 1
//     the user's privileges (PRIVCODE INTEGER, NAME CHAR(32), DESCRIPTION CHAR(254)); result set
//     2, when LogonOptions::systemParameters is set, that one row under systemParameterColumns().
// logoffProcedure() plays ZORLOGOFF: the session whose user information and token markers 7 and 8
// carry is removed from SESSIONS; an unknown one is refused with kLogoffUnknownSession.
constexpr int32_t kLogonRefused = 7190;
constexpr int32_t kLogoffUnknownSession = 7192;

struct LogonOptions {
    std::map<int, Value> outputs;         // markers 15 to 29
    std::optional<Row> systemParameters;  // 26 values
};
Handler logonProcedure(LogonOptions options = {});
Handler logoffProcedure();
// The 26 columns of the logon's second result set: LibServerID INTEGER, LanguageCode CHAR(3), ...,
// RUKUserID CHAR(32), DatabaseName, DBSchemaName, TraceFileName CHAR(128), Timeout SMALLINT.
std::vector<Column> systemParameterColumns();
// ---------------------------------------------------------------------------------------------
// Lists of access control and configuration (accesslists.cpp, installed at every reset), over
// tables that the define procedures of these kinds write (see that file for the layouts):
// ZORLISTPRIVILEGE over "PRIVILEGES" and "DOMAINPRIVILEGES"; ZORLISTUSER over "USERS" and
// "SESSIONS"; ZORLISTGROUP, ZORLISTGRPFORUSER and ZORLISTUSERSINGRP over "GROUPS",
// "GROUPMEMBERS" and "USERS"; ZORLISTMIMETYPE over "MIMETYPES". In configlists.cpp:
// ZORLISTCOMPILEDACL over "COMPILEDACL" (refusing the users of "COMPILEDACLREFUSALS"),
// ZORLISTDOMAIN over "DOMAINS" and ZORLISTCNTRLPARM over "CNTRLPARAMS" (one row of 32 values per
// library server, which ZORDEFINECNTRLPARM and ZORDEFCNTRLPARMS write: cntrlparams.cpp).
// ZORDEFMIMETYPE writes "MIMETYPES" (accesslists.cpp), ZORDEFINENLSLANG "LANGUAGES" (nls.cpp).
// Column 10 of the user list is this fixed text in every row, never a real hash.
inline constexpr const char* kPasswordHashPlaceholder = "PLACEHOLDER-NOT-A-PASSWORD-HASH";

// The server's own Base64 coding (RFC 4648, with padding).
std::string base64Encode(const std::string& bytes);
std::optional<std::string> base64Decode(const std::string& text);  // nullopt: not canonical Base64
// A password marker as the client sends it: the Base64 text zero-padded to the marker's width, all
// zero for no password. The password, "" for none; nullopt when the bytes are not that form.
std::optional<std::string> codedPassword(const Value& v);
// The connect user (the UID of the connect string) of the connection a call runs on.
std::string connectUser(const Call& c);

// ---------------------------------------------------------------------------------------------
// Items read back: ZORGETITEM, ZORLINKITEMS, ZORGETLINKEDITEMS and ZORSEARCH (itemreads.cpp), over
// these tables (tests seed them with setTable; families that create items may write ITEMS):
//   "ITEMS"        one row per item version, as StoredItem::row() lays it out; read by all four
//                  procedures (the latest version of an id is its last row)
//   "ITVIEWCOMPS"  (ITVIEWID, LEVEL, COMPVIEWID): the component views of an item-type view, by
//                  level number from 1, in table order; read by ZORGETITEM
//   "VIEWCOLUMNS"  (COMPVIEWID, ATTRID, NAME, SQLTYPE, SIZE): the columns of a component view's
//                  table, in order (SQLTYPE one of SQL_INTEGER, SQL_SMALLINT, SQL_DOUBLE, SQL_CHAR,
//                  SQL_VARCHAR, SQL_LONGVARCHAR); read by ZORGETITEM
//   "VIEWROWS"     (COMPVIEWID, ITEMID, one value per column of the view): read by ZORGETITEM;
//                  ZORCREATEITEMS writes the root's attribute values there (item_writes.cpp)
//   "LINKS"        (TARGET, SOURCE, LINKITEM or NULL, LINKTYPE, CHANGED): written by ZORLINKITEMS,
//                  read by ZORGETLINKEDITEMS
//   "CHECKOUTS"    who holds an item checked out (the document family's table, documents.cpp);
//                  read by ZORGETITEM
//
// ZORGETITEM (markers 10/11 request stream in/out, 12 views, 13 level, 14/15 token stream out,
// 16 invalid views out, 17 transaction flag, 18 transaction id in/out):
//   - the request stream is read as sent: the new layout when it starts with element 180;
//   - a requested item is invalid when no ITEMS row has its id (and its version, unless 0) —
//     error flag kItemUnknown — or when it asks for a check-out (bCheckout non-zero) of an item
//     that CHECKOUTS shows held by a user other than the connect user — error flag
//     kItemCheckedOut with that user id;
//   - markers 10/11 come back with the invalid-item report when a view has an invalid item, and
//     marker 16 counts those views;
//   - the token stream: the user's default RM flags kUserRMFlags (new layout), then per view one
//     token per valid item from its ITEMS row, then the level lists: level 1 the views of LEVEL 1,
//     levels 2 and 4 all views, level 3 the views grouped by LEVEL;
//   - one result set per listed view (at level 3, when the request had projections, only for the
//     projected views): its VIEWCOLUMNS (only the projected attributes when the view is projected)
//     and its VIEWROWS of the view's valid items.
// ZORLINKITEMS (10/11 request stream, 12 count) applies the link records in order to LINKS
// (CHANGED "2024-05-01-12.00.00.nnnnnn", n counting the inserts since the reset); a failing record
// ends the call with its code and the record's index as reason: kLinkUnknownItem (a parent or
// child neither in ITEMS nor in the document family's DOCUMENTS), kLinkExists (the same parent,
// child and type), kLinkNotFound (a delete that finds nothing).
// ZORGETLINKEDITEMS (10 item id, 11 link type or -1, 12 direction, 13 detail) returns one result
// set of the links of the item (direction 0: it is the TARGET, 1: the SOURCE): the other end's id
// CHAR(26), its ITEMTYPEID, CHANGED CHAR(26), LINKTYPE, LINKITEM CHAR(26) or NULL, its
// COMPTYPEID, VERSIONID, COMPID CHAR(18), the item columns from ITEMS (else from DOCUMENTS, the
// root component as COMPID), NULL when the other end is in neither.
// ZORSEARCH (10 query LONGVARCHAR(65000), 11 order-by LONGVARCHAR(65000), 12/13 parameter
// stream in) returns one result set (ITEMTYPEID, ITEMID CHAR(26), VERSIONID, COMPTYPEID, COMPID
// CHAR(18)) of the ITEMS rows whose id starts with the query text and whose item type is among
// those sent (all with none); with sLatestVerOnly only the last row of each id. Order-by "" keeps
// the table order, "ITEMID" and "ITEMID DESC" sort by id; any other is refused with
// kSearchBadOrderBy.
constexpr int16_t kItemUnknown = 1;
constexpr int16_t kItemCheckedOut = 2;
constexpr int16_t kUserRMFlags = 5;
constexpr int32_t kLinkUnknownItem = 7811;
constexpr int32_t kLinkExists = 7812;
constexpr int32_t kLinkNotFound = 7813;
constexpr int32_t kSearchBadOrderBy = 7821;

// One row of "ITEMS".
struct StoredItem {
    std::string id;
    int32_t version = 1;
    int32_t itemType = 0;
    int32_t compType = 0;
    std::string compId;
    std::string token;
    int16_t resourceFlag = 0, rmFlags = 0, rmCode = 0, collCode = 0, initialRMFlags = 0, bestRMFlags = 0;
    double length = 0;
    std::string created, updated;

    Row row() const;
    static StoredItem from(const Row& row);
};

// ---------------------------------------------------------------------------------------------
// Parsers shared by the driver and the tests.

// A connect string: KEY=value pairs separated by ';'; a value starting with '{' runs to the next
// single '}', "}}" standing for '}'. Throws std::invalid_argument on a malformed string.
std::vector<std::pair<std::string, std::string>> parseConnectString(const std::string& s);

struct Statement {
    enum class Kind { Call, SetPath };
    Kind kind = Kind::Call;
    std::string procedure;          // Call: the name inside the quotes ("" undoubled)
    int markers = 0;                // Call: number of '?'
    std::vector<std::string> path;  // SetPath: schema names (regular ones upper-cased)
};
// Accepts exactly   CALL "NAME" (?,?,...)   and   SET PATH = A, B, "C"   (single blanks as shown,
// delimited identifiers with "" for a quote). Throws SqlError 42601 (native -104) otherwise.
Statement parseStatement(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Test environment: temporary odbcinst.ini and odbc.ini naming the driver, ODBCSYSINI and ODBCINI
// pointing at them, the server reset. Restores the environment and removes the files at the end.
// Other drivers and their DSNs join the same files, so that one test reaches the test library
// server and real databases side by side (tests/support/pgdatabase.h adds PostgreSQL's):
//   env.addDriver("ZORPG", {{"Driver", "/usr/lib/.../psqlodbca.so"}, {"CommLog", "0"}});
//   env.addDsn("QV7DB", {{"Driver", "ZORPG"}, {"Database", "zt_1"}});

// The keys of one ini section, written in this order as "key = value".
using IniKeys = std::vector<std::pair<std::string, std::string>>;

class OdbcEnv {
public:
    explicit OdbcEnv(std::vector<std::string> dsns = {"ZORTEST"});
    ~OdbcEnv();
    OdbcEnv(const OdbcEnv&) = delete;
    OdbcEnv& operator=(const OdbcEnv&) = delete;

    void addDsn(const std::string& name);  // rewrites odbc.ini with one more DSN of the test server
    // Adds (or replaces) a DSN with its own keys; "Driver" names a section of odbcinst.ini.
    void addDsn(const std::string& name, IniKeys keys);
    // Adds (or replaces) a driver section of odbcinst.ini.
    void addDriver(const std::string& name, IniKeys keys);
    bool hasDriver(const std::string& name) const;
    const std::string& dir() const { return dir_; }
    static std::string driverPath();       // full path of libzorls_driver.so

private:
    void write() const;
    std::string dir_;
    std::vector<std::pair<std::string, IniKeys>> drivers_;
    std::vector<std::pair<std::string, IniKeys>> dsns_;
    std::optional<std::string> oldSysIni_, oldIni_, oldInstIni_;
};

}  // namespace zorls
