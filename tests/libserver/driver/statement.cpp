// Statements: preparation and resolution, parameter bindings checked against the procedure's
// signature, execution (inputs read, the handler run, outputs written, result sets opened).
#include <algorithm>
#include <limits>

#include "handles.h"

namespace zorls::drv {

namespace {

// Carries a statement from binding and preparation to execution for a test server. Bindings may
// arrive before or after the text is prepared: those made later are checked on the spot, and
// executeCall checks the whole set again against the signature that prepare resolved. Execution
// reads the inputs into Values, opens the transaction, runs the registered handler over a private
// view of the tables, and plans the outputs before touching an application buffer. A failure up to
// that point therefore leaves buffers and pending changes as they were. Each entry point logs its
// event first, so refused calls show in the log too.
const char* cTypeName(SQLSMALLINT t) {
    switch (t) {
    case SQL_C_CHAR: return "SQL_C_CHAR";
    case SQL_C_BINARY: return "SQL_C_BINARY";
    case SQL_C_LONG: return "SQL_C_LONG";
    case SQL_C_SLONG: return "SQL_C_SLONG";
    case SQL_C_ULONG: return "SQL_C_ULONG";
    case SQL_C_SHORT: return "SQL_C_SHORT";
    case SQL_C_SSHORT: return "SQL_C_SSHORT";
    case SQL_C_USHORT: return "SQL_C_USHORT";
    case SQL_C_SBIGINT: return "SQL_C_SBIGINT";
    case SQL_C_DOUBLE: return "SQL_C_DOUBLE";
    default: return "another C type";
    }
}

// Returns a string, unlike its neighbours, because the default case builds its text from the type
// number.
std::string sqlTypeName(SQLSMALLINT t) {
    switch (t) {
    case SQL_CHAR: return "CHAR";
    case SQL_VARCHAR: return "VARCHAR";
    case SQL_LONGVARCHAR: return "LONGVARCHAR (CLOB)";
    case SQL_BINARY: return "BINARY";
    case SQL_VARBINARY: return "VARBINARY";
    case SQL_LONGVARBINARY: return "LONGVARBINARY (BLOB)";
    case SQL_INTEGER: return "INTEGER";
    case SQL_SMALLINT: return "SMALLINT";
    case SQL_BIGINT: return "BIGINT";
    case SQL_DOUBLE: return "DOUBLE";
    default: return "SQL type " + std::to_string(t);
    }
}

const char* ioName(SQLSMALLINT io) {
    switch (io) {
    case SQL_PARAM_INPUT: return "SQL_PARAM_INPUT";
    case SQL_PARAM_OUTPUT: return "SQL_PARAM_OUTPUT";
    case SQL_PARAM_INPUT_OUTPUT: return "SQL_PARAM_INPUT_OUTPUT";
    default: return "an invalid InputOutputType";
    }
}

SQLSMALLINT ioOf(Dir d) {
    return d == Dir::In ? SQL_PARAM_INPUT : d == Dir::Out ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT_OUTPUT;
}

// SQL_C_SLONG is SQL_C_LONG, SQL_C_SSHORT is SQL_C_SHORT.
SQLSMALLINT plainC(SQLSMALLINT c) {
    if (c == SQL_C_SLONG) return SQL_C_LONG;
    if (c == SQL_C_SSHORT) return SQL_C_SHORT;
    return c;
}

// The type as shown in messages. The size is appended for a plain marker that declares one, such
// as VARCHAR(128); a stream half shows its type alone, since its size follows the bound buffer.
std::string declared(const Marker& m) {
    std::string t = sqlTypeName(m.sqlType);
    if (m.role == Role::Plain && m.columnSize) t += "(" + std::to_string(m.columnSize) + ")";
    return t;
}

// Marker numbers count from 1 and the vector from 0, hence k - 1 here and throughout. k must
// already be known to lie within the signature.
std::string markerName(const Procedure& p, size_t k) {
    return "marker " + std::to_string(k) + " (" + p.markers[k - 1].name + ") of " + p.name;
}

// The direction a marker is used in: the declared one, or as bound for a marker of any direction.
Dir usedDir(const Marker& m, const ParamBinding& pb) {
    // Bindings with an unknown ioType are refused in bindParameter, so the last case of the second
    // return stands for input-output.
    if (!m.anyDirection) return m.dir;
    return pb.b.ioType == SQL_PARAM_INPUT ? Dir::In : pb.b.ioType == SQL_PARAM_OUTPUT ? Dir::Out : Dir::InOut;
}

// Throws on the first mismatch between a binding and the signature. It runs from bindParameter
// when the statement is already prepared, and from executeCall for each marker, which catches
// bindings made before the prepare.
void checkBinding(const Procedure& p, size_t k, const ParamBinding& pb, bool requireIndicator) {
    // Has to come before the indexing below. The lower bound is the callers' part: bindParameter
    // refuses numbers under 1 and executeCall starts at 1.
    if (k > p.markers.size())
        fail("07009", "marker " + std::to_string(k) + " bound, but " + p.name + " has " +
                          std::to_string(p.markers.size()) + " markers");
    const Marker& m = p.markers[k - 1];
    const Binding& b = pb.b;
    auto what = [&] { return markerName(p, k); };  // built only for a message
    const Dir dir = usedDir(m, pb);
    // For a marker of any direction, dir was derived from this same ioType, so the comparison
    // holds; it can fail only where the signature fixes the direction.
    if (b.ioType != ioOf(dir))
        fail("HY105", what() + " is bound as " + ioName(b.ioType) + ", the procedure declares " +
                          ioName(ioOf(m.dir)));
    // Both sides are normalized, so SQL_C_SLONG is accepted where the signature says SQL_C_LONG.
    if (plainC(b.cType) != plainC(m.cType))
        fail("07006", what() + " is bound with C type " + cTypeName(b.cType) + ", it takes " +
                          cTypeName(m.cType));
    if (b.sqlType != m.sqlType)
        fail("07006", what() + " is bound as " + sqlTypeName(b.sqlType) + ", it is " + declared(m));
    if (m.role == Role::Plain) {
        // A declared size of 0 means the signature sets none, and the bound column size is then
        // left unchecked.
        if (m.columnSize && b.columnSize != m.columnSize)
            fail("HY104", what() + " is bound with column size " + std::to_string(b.columnSize) +
                              ", it is " + declared(m));
    } else {
        // The positive length is established first, so the cast to the unsigned SQLULEN in the
        // next check cannot wrap.
        if (b.bufferLength <= 0)
            fail("HY090", what() + ": a stream half needs the buffer size as its buffer length");
        if (b.columnSize != static_cast<SQLULEN>(b.bufferLength))
            fail("HY104", what() + ": column size " + std::to_string(b.columnSize) +
                              " differs from the buffer length " +
                              std::to_string(b.bufferLength));
    }
    // Applies to plain markers and stream halves alike; a minimum of 0 in the signature switches
    // it off.
    if (m.bufferLength && b.bufferLength < m.bufferLength)
        fail("HY090", what() + " needs a buffer of at least " + std::to_string(m.bufferLength) +
                          " bytes, bound with buffer length " + std::to_string(b.bufferLength));
    // A pure input may lack a value buffer if it has an indicator, because that may say
    // SQL_NULL_DATA by the time of execution. The indicator's content is not looked at here, since
    // at bind time the application may not have filled it yet; readInput does that.
    if (!pb.value && (dir != Dir::In || !pb.ind))
        fail("HY009", what() + " is bound without a value buffer");
    // Character and binary data have no length of their own. A fixed-size input can do without an
    // indicator, but an output cannot, as it may have to report NULL.
    const bool varying = m.cType == SQL_C_CHAR || m.cType == SQL_C_BINARY;
    if (requireIndicator && !pb.ind && (dir != Dir::In || varying))
        fail("HY009", what() + " is bound without a length/indicator buffer; output, "
                             "input-output, character and binary parameters need one");
}

// Fetches one input at execution time, so it sees what the application's buffers hold then, not
// what they held when bound. The binding must have passed checkBinding.
Value readInput(const Procedure& p, size_t k, const ParamBinding& pb) {
    const Marker& m = p.markers[k - 1];
    auto what = [&] { return markerName(p, k); };  // built only for a message
    // Tested before the value pointer, which may be null for a NULL input.
    if (pb.ind && *pb.ind == SQL_NULL_DATA) return Value::null();
    if (!pb.value) fail("HY009", what() + ": no value buffer, and the indicator is not SQL_NULL_DATA");
    const char* data = static_cast<const char*>(pb.value);
    switch (plainC(m.cType)) {
    case SQL_C_LONG: {
        int32_t v;
        // Copied bytewise because the application's pointer arrives as void* and need not be
        // aligned for the type.
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case SQL_C_SHORT: {
        int16_t v;
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case SQL_C_SBIGINT: {
        int64_t v;
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case SQL_C_CHAR: {
        // Without an indicator the text counts as zero-terminated. This happens only when the
        // option requiring indicators is off, as checkBinding refuses such a binding otherwise.
        const SQLLEN ind = pb.ind ? *pb.ind : SQL_NTS;
        size_t len = 0;
        if (ind == SQL_NTS) {
            if (m.role != Role::Plain)
                fail("HY090", what() + ": a stream half goes with its used length, not SQL_NTS");
            // The search stays within the stated buffer: with a length of 10, "abc" and its zero
            // give 3, while ten nonzero bytes fail. A length of 0 means the size was not given,
            // and strlen then relies on the application's terminator.
            if (pb.b.bufferLength > 0) {
                const void* zero = std::memchr(data, 0, static_cast<size_t>(pb.b.bufferLength));
                if (!zero)
                    fail("HY090", what() + ": the text has no terminating zero within its buffer "
                                         "length of " + std::to_string(pb.b.bufferLength));
                len = static_cast<size_t>(static_cast<const char*>(zero) - data);
            } else {
                len = std::strlen(data);
            }
        } else if (ind < 0) {
            // SQL_NULL_DATA and SQL_NTS are dealt with above, so whatever negative value remains
            // asks for data at execution or is invalid.
            fail("HYC00", what() + ": indicator " + std::to_string(ind) +
                              " (data at execution) is not supported by the test server");
        } else {
            if (pb.b.bufferLength > 0 && ind > pb.b.bufferLength)
                fail("HY090", what() + ": the indicated length " + std::to_string(ind) +
                                  " exceeds the buffer length " + std::to_string(pb.b.bufferLength));
            len = static_cast<size_t>(ind);
        }
        // The limit is compared with a count of bytes: 27 bytes for a CHAR(26) marker fail, 26
        // pass. Shorter text is passed on without padding.
        if (m.role == Role::Plain && m.columnSize && len > m.columnSize)
            fail("22001", what() + ": a value of " + std::to_string(len) +
                              " characters does not fit " + declared(m), -302);
        return Value::text(std::string(data, len));
    }
    case SQL_C_BINARY: {
        // Binary data may contain zeros, so there is no fallback to a terminator: SQL_NTS is
        // refused here with the other negative values. NULL has already returned above.
        if (!pb.ind || *pb.ind < 0)
            fail("HY090", what() + ": binary data needs its length in the indicator");
        const SQLLEN ind = *pb.ind;
        if (pb.b.bufferLength > 0 && ind > pb.b.bufferLength)
            fail("HY090", what() + ": the indicated length " + std::to_string(ind) +
                              " exceeds the buffer length " + std::to_string(pb.b.bufferLength));
        const auto len = static_cast<size_t>(ind);
        if (m.role == Role::Plain && m.columnSize) {
            if (len > m.columnSize)
                fail("22001", what() + ": a value of " + std::to_string(len) +
                                  " bytes does not fit " + declared(m), -302);
            // VARBINARY takes the column size as an upper limit, BINARY as the exact length: 12
            // bytes for BINARY(13) pass the check above and fail here.
            if (m.sqlType == SQL_BINARY && len != m.columnSize)
                fail("22026", what() + ": a value of " + std::to_string(len) + " bytes for " +
                                  declared(m) + ", which takes exactly " +
                                  std::to_string(m.columnSize), -302);
        }
        return Value::binary(std::string(data, len));
    }
    default:
        throw std::logic_error(what() + ": unsupported C type in the signature");
    }
}

// One output as it will be written: bytes into the value buffer, the indicator value.
struct OutputWrite {
    // Stays null for a NULL output, which leaves the application's value buffer untouched.
    void* dest = nullptr;
    std::string bytes;
    SQLLEN* ind = nullptr;
    // For character and binary data this is the full length before truncation, so the application
    // can tell how much it missed.
    SQLLEN indValue = 0;
    bool truncated = false;
    size_t marker = 0;
};

// Narrows to T only after the range check: 40000 for an int16_t fails with 22003 instead of
// wrapping to a negative number. The bytes are in host order, as the application reads them back
// from its own variable.
template <class T, class What>
std::string rawBytes(int64_t v, const What& what, const Marker& m) {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        fail("22003", what() + ": the value " + std::to_string(v) + " is out of range for " +
                          declared(m), -413);
    const T t = static_cast<T>(v);
    return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

// Works out a single output without writing it, so that an error in a later marker cannot leave
// earlier buffers half updated. SQL errors concern the data or the binding; a logic_error means
// the handler or the signature is at fault.
OutputWrite planOutput(const Procedure& p, size_t k, const ParamBinding& pb, const Value& v) {
    const Marker& m = p.markers[k - 1];
    OutputWrite w;
    w.marker = k;
    w.ind = pb.ind;
    auto what = [&] { return markerName(p, k); };  // built only for a message
    if (v.isNull()) {
        // Reachable when indicators are not required; without one there is nowhere to report the
        // NULL.
        if (!pb.ind) fail("22002", what() + ": NULL returned, but no indicator is bound");
        w.indValue = SQL_NULL_DATA;
        return w;
    }
    w.dest = pb.value;
    auto integer = [&]() {
        if (v.kind() != Value::Kind::Integer)
            throw std::logic_error("the handler gave " + v.describe() + " for " + what() +
                                   ", " + declared(m));
        return v.integer();
    };
    switch (plainC(m.cType)) {
    case SQL_C_LONG:
        w.bytes = rawBytes<int32_t>(integer(), what, m);
        break;
    case SQL_C_SHORT:
        w.bytes = rawBytes<int16_t>(integer(), what, m);
        break;
    case SQL_C_SBIGINT:
        w.bytes = rawBytes<int64_t>(integer(), what, m);
        break;
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
        if (v.kind() != Value::Kind::Text && v.kind() != Value::Kind::Binary)
            throw std::logic_error("the handler gave " + v.describe() + " for " + what() +
                                   ", " + declared(m));
        const std::string& s = v.bytes();
        // Exceeding the declared column is an error, whereas exceeding only the bound buffer
        // truncates further down.
        if (m.role == Role::Plain && m.columnSize && s.size() > m.columnSize)
            fail("22001", what() + ": the procedure returned " + std::to_string(s.size()) +
                              " bytes for " + declared(m), -302);
        w.indValue = static_cast<SQLLEN>(s.size());
        const auto room = static_cast<size_t>(std::max<SQLLEN>(pb.b.bufferLength, 0));
        // The terminator takes one byte of the room. Ten characters into a buffer of 8 give 7
        // characters and a zero, truncated, with the indicator at 10; five characters give 6 bytes
        // and no truncation.
        if (m.cType == SQL_C_CHAR) {  // zero-terminated within the buffer
            // Not even the terminator fits, so this counts as truncated for an empty text too.
            if (room == 0) {
                w.truncated = true;
            } else {
                const size_t n = std::min(s.size(), room - 1);
                w.bytes = s.substr(0, n) + '\0';
                w.truncated = n < s.size();
            }
        } else {
            // No terminator here, so the data may fill the whole buffer.
            w.bytes = s.substr(0, std::min(s.size(), room));
            w.truncated = w.bytes.size() < s.size();
        }
        return w;
    }
    default:
        throw std::logic_error(what() + ": unsupported C type in the signature");
    }
    // Only the integer types get here, so the indicator is the size of the type: 4, 2 or 8.
    w.indValue = static_cast<SQLLEN>(w.bytes.size());
    return w;
}

// The outputs of a call: what the handler set, else 0 for markers 1 to 4, NULL for the other
// outputs and the input back for input-output markers.
std::vector<OutputWrite> planOutputs(const Procedure& p, const Stmt& s, const Call& call) {
    // Static because the loop keeps pointers to them; a pointer avoids copying Values that may
    // hold whole stream halves.
    static const Value kNull, kZero(0);
    std::vector<OutputWrite> plan;
    plan.reserve(p.markers.size());
    for (size_t k = 1; k <= p.markers.size(); ++k) {
        const Marker& m = p.markers[k - 1];
        // Relies on executeCall having found a binding for each marker.
        const ParamBinding& pb = s.params.at(k);
        const Dir dir = usedDir(m, pb);
        if (dir == Dir::In) continue;
        const auto set = call.outputs().find(static_cast<int>(k));
        const Value* v = &kNull;
        if (set != call.outputs().end())
            v = &set->second;
        else if (dir == Dir::InOut)
            v = &call.in(static_cast<int>(k));
        else if (k <= 4)
            v = &kZero;
        plan.push_back(planOutput(p, k, pb, *v));
    }
    return plan;
}

void recordStreamError(const std::string& message) { server().streamErrors.push_back(message); }

// Decodes the input streams before the handler runs. A stream is a CLOB marker directly followed
// by a BLOB marker, and the result is keyed by the CLOB's number: halves at 12 and 13 are found
// under 12.
std::map<int, stream::Decoded> decodeStreams(const Procedure& p, const std::vector<Value>& inputs) {
    std::map<int, stream::Decoded> streams;
    if (server().options.quiet && !server().options.validateStreams) return streams;  // not read at all
    // Stops one short of the last marker because p.markers[k] is the marker after k.
    for (size_t k = 1; k < p.markers.size(); ++k) {
        const Marker& m = p.markers[k - 1];
        if (m.role != Role::Clob || p.markers[k].role != Role::Blob || m.dir == Dir::Out) continue;
        const Value& clob = inputs[k - 1];
        const Value& blob = inputs[k];
        if (clob.isNull() && blob.isNull()) continue;  // no stream sent
        try {
            // Thrown inside the try so that a half-NULL pair is recorded and reported just like
            // one that fails to decode.
            if (clob.isNull() || blob.isNull())
                throw stream::Error(std::string("the ") + (clob.isNull() ? "CLOB" : "BLOB") +
                                    " half is NULL, the other is not");
            streams[static_cast<int>(k)] = stream::decode(clob.bytes(), blob.bytes());
        } catch (const stream::Error& e) {
            const std::string msg = "markers " + std::to_string(k) + " and " +
                                    std::to_string(k + 1) + " of " + p.name + ": " + e.what();
            // Recorded in either mode. Without validateStreams the pair is merely absent from the
            // result and the loop goes on to the next one.
            recordStreamError(msg);
            if (server().options.validateStreams)
                throw SqlError("38000", -443, "the procedure rejected its input stream: " + msg);
        }
    }
    return streams;
}

void checkResultSets(const Procedure& p, const std::vector<ResultSet>& sets) {
    for (size_t r = 0; r < sets.size(); ++r)
        for (const Row& row : sets[r].rows)
            if (row.size() != sets[r].columns.size())
                throw std::logic_error(p.name + " result set " + std::to_string(r + 1) +
                                       ": a row of " + std::to_string(row.size()) +
                                       " values for " + std::to_string(sets[r].columns.size()) +
                                       " columns");
}

// The order of the phases matters: check bindings, read inputs, open the transaction, run the
// handler, check and plan its results, and only then publish changes and outputs.
SQLRETURN executeCall(Stmt& s, Event& ev) {
    const Procedure& p = *s.procedure;
    ServerState& srv = server();
    ev.procedure = p.name;

    // Bindings survive a new prepare, so those left from a procedure with more markers are caught
    // here.
    if (const size_t k = s.params.boundAbove(p.markers.size()))
        fail("07002", "marker " + std::to_string(k) + " is bound, but " + p.name + " has " +
                          std::to_string(p.markers.size()) + " markers");
    for (size_t k = 1; k <= p.markers.size(); ++k) {
        const ParamBinding* pb = s.params.find(k);
        if (!pb) fail("07002", markerName(p, k) + " is not bound");
        checkBinding(p, k, *pb, srv.options.requireIndicators);
    }
    // Output-only markers keep a default Value, so that indexes still match marker numbers.
    std::vector<Value> inputs(p.markers.size());
    for (size_t k = 1; k <= p.markers.size(); ++k) {
        const ParamBinding& pb = s.params.at(k);
        if (usedDir(p.markers[k - 1], pb) != Dir::Out) inputs[k - 1] = readInput(p, k, pb);
    }
    // Copied, as the inputs are moved into the Call below.
    if (!srv.options.quiet) ev.inputs = inputs;

    // From here on the statement has reached the server and its transaction is open.
    ConnectionInfo& info = *s.dbc->info;
    const bool autocommit = s.dbc->autocommitOn();
    // Set before the fault is applied, so an injected execute failure looks like one raised on the
    // server: the event counts as run and, without autocommit, the transaction stays open. Binding
    // and input errors above leave neither trace.
    ev.ran = true;
    ev.openTransaction = !autocommit;
    if (!autocommit) info.transactionOpen = true;
    applyFault(s, Step::Execute, p.name);

    std::map<int, stream::Decoded> streams = decodeStreams(p, inputs);
    // The handler is looked up by name at each execution, while the signature is the one found by
    // prepare. With no handler registered the call still succeeds and answers the default outputs.
    const auto entry = srv.procedures.find(p.name);
    const Handler handler = entry == srv.procedures.end() ? Handler{} : entry->second.handler;
    // The handler's changes collect in this local object and join the connection's pending ones
    // only after all checks pass; an exception before that discards them.
    StatementTables tables(srv.committed, s.dbc->pending);
    Call call(p, info.id, std::move(inputs), tables, std::move(streams));
    if (handler) {
        try {
            handler(call);
        } catch (const stream::Error& e) {
            const std::string msg = p.name + " read its input stream: " + e.what();
            recordStreamError(msg);
            throw SqlError("38000", -443, "the procedure failed: " + msg);
        }
    }
    // Both steps can throw, and so come before the first change to the connection or the
    // application's buffers.
    checkResultSets(p, call.resultSets());
    const std::vector<OutputWrite> plan = planOutputs(p, s, call);

    // The call succeeded: its writes join the transaction, its outputs are written.
    s.dbc->pending.absorb(std::move(tables.changes));
    for (const OutputWrite& w : plan) {
        // A NULL output has neither destination nor bytes, so only its indicator is written.
        if (w.dest && !w.bytes.empty()) std::memcpy(w.dest, w.bytes.data(), w.bytes.size());
        if (w.ind) *w.ind = w.indValue;
        if (w.truncated) truncated(s, markerName(p, w.marker).c_str());
    }
    for (const Call::Warning& w : call.warnings()) s.warn(w.sqlstate, w.message, w.native);
    // With no result set the cursor stays closed and the statement can be executed again at once;
    // an open one makes execute and prepare fail with 24000.
    if (!call.resultSets().empty()) {
        s.cursor.sets = std::move(call.resultSets());
        s.cursor.open = true;
    }
    // Pending changes become visible to other connections here. The store is replaced afterwards
    // because a moved-from one should not be reused.
    if (autocommit) {
        srv.committed.absorb(std::move(s.dbc->pending));
        s.dbc->pending = Store{};
    }
    return SQL_SUCCESS;
}

}  // namespace

// The log and the tracking still need the pointer, so the delete comes last. The connection must
// be alive, as its list is edited first.
void freeStatement(Stmt* s) {
    auto& list = s->dbc->stmts;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
    logEvent(Event::Kind::FreeStmt, s->dbc, s);
    untrack(s);
    --server().live.stmt;
    delete s;
}

// Parses the text and resolves a CALL to its signature. Existing bindings are not compared with
// the new signature here; executeCall does that.
SQLRETURN prepare(Stmt& s, const std::string& text) {
    Event& ev = logEvent(Event::Kind::Prepare, s.dbc, &s);
    if (!server().options.quiet) ev.text = text;
    // Refused before any state is reset, so the earlier prepared statement remains intact under
    // its open cursor.
    if (s.cursor.open) fail("24000", "a cursor is open on the statement");
    s.cursor.close();
    // Becomes true again only at the end, so a parse error, fault or failed lookup below leaves a
    // statement that execute refuses with HY010.
    s.prepared = false;
    s.procedure.reset();
    s.text = text;
    const Statement st = parseStatement(text);
    const bool isCall = st.kind == Statement::Kind::Call;
    if (isCall) ev.procedure = st.procedure;
    // Comes before the path and catalog lookups, so an injected fault takes precedence over a
    // 42884.
    applyFault(s, Step::Prepare, isCall ? st.procedure : "SET PATH");
    if (isCall) {
        ServerState& srv = server();
        const std::vector<std::string>& path = s.dbc->info->path;
        const std::string& schema = srv.options.procedureSchema;
        if (std::find(path.begin(), path.end(), schema) == path.end()) {
            std::string shown;
            for (const std::string& p : path) shown += (shown.empty() ? "" : ", ") + p;
            throw SqlError("42884", -440,
                           "no routine \"" + st.procedure + "\" found in the SQL path (" +
                               (shown.empty() ? "not set" : shown) + "), which lacks " + schema);
        }
        const auto it = srv.procedures.find(st.procedure);
        // An entry may have a handler but no signature; it counts as not found.
        if (it == srv.procedures.end() || !it->second.signature)
            throw SqlError("42884", -440,
                           "no routine \"" + st.procedure + "\" found in schema " + schema);
        const size_t want = it->second.signature->markers.size();
        if (want != static_cast<size_t>(st.markers))
            throw SqlError("42884", -440,
                           "routine \"" + st.procedure + "\" has " + std::to_string(want) +
                               " parameters, the CALL gives " + std::to_string(st.markers) +
                               " markers");
        s.procedure = it->second.signature;
    }
    s.parsed = st;
    s.prepared = true;
    return SQL_SUCCESS;
}

// Checks against the signature only if the statement is prepared. The binding is stored last, so a
// refused one leaves any earlier binding of that marker in place.
SQLRETURN bindParameter(Stmt& s, const ParamBinding& pb) {
    const Binding& b = pb.b;
    logEvent(Event::Kind::Bind, s.dbc, &s).binding = b;
    if (b.marker < 1) fail("07009", "parameter number 0");
    if (b.ioType != SQL_PARAM_INPUT && b.ioType != SQL_PARAM_OUTPUT &&
        b.ioType != SQL_PARAM_INPUT_OUTPUT)
        fail("HY105", "invalid InputOutputType " + std::to_string(b.ioType));
    if (b.bufferLength < 0) fail("HY090", "negative buffer length");
    applyFault(s, Step::Bind, s.procedure ? s.procedure->name : "", b.marker);
    if (s.prepared) {
        if (s.parsed.kind != Statement::Kind::Call)
            fail("07009", "the statement has no parameter markers");
        checkBinding(*s.procedure, b.marker, pb, server().options.requireIndicators);
    }
    s.params.set(pb);
    return SQL_SUCCESS;
}

SQLRETURN execute(Stmt& s) {
    Event& ev = logEvent(Event::Kind::Execute, s.dbc, &s);
    if (!server().options.quiet) ev.text = s.text;
    if (!s.prepared) fail("HY010", "the statement is not prepared");
    if (s.cursor.open) fail("24000", "a cursor is open on the statement");
    s.cursor.close();
    if (s.parsed.kind == Statement::Kind::SetPath) {
        applyFault(s, Step::SetPath, "SET PATH");
        // The path belongs to the connection and matters when a CALL is prepared; statements
        // already prepared are not resolved again. This branch neither marks the event as run nor
        // opens a transaction.
        s.dbc->info->path = s.parsed.path;
        return SQL_SUCCESS;
    }
    return executeCall(s, ev);
}

}  // namespace zorls::drv
