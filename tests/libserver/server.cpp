// The simulated server's state: values, the call a handler sees, tables, faults and the log.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "server_internal.h"

namespace zorls {

// ---- Value ----

Value Value::binary(std::string bytes) {
    // The string is taken over byte for byte and only the kind is retagged, so bytes() still
    // returns it while describe() prints it as hex.
    Value v(std::move(bytes));
    v.kind_ = Kind::Binary;
    return v;
}

// The typed getters never convert: asking a NULL, a Real or a Text for its integer throws
// std::logic_error naming the value through describe().
int64_t Value::integer() const {
    if (kind_ != Kind::Integer) throw std::logic_error("value " + describe() + " is not an integer");
    return integer_;
}

double Value::real() const {
    if (kind_ != Kind::Real) throw std::logic_error("value " + describe() + " is not a double");
    return real_;
}

const std::string& Value::bytes() const {
    if (kind_ != Kind::Text && kind_ != Kind::Binary)
        throw std::logic_error("value " + describe() + " is neither text nor binary");
    return bytes_;
}

// Gives a printable form for logs and error messages. The kinds stay distinguishable: NULL is
// bare, text stands in double quotes, and binary looks like x'00FF'.
std::string Value::describe() const {
    switch (kind_) {
    case Kind::Null:
        return "NULL";
    case Kind::Integer:
        return std::to_string(integer_);
    case Kind::Real: {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, real_);
        // std::to_chars writes the shortest digits that read back as the same double and adds no
        // terminating zero, so the end has to come from r.ptr.
        return std::string(buf, r.ptr);
    }
    case Kind::Text: {
        std::string out = "\"";
        // Iterating as unsigned char matters: with a signed char, a byte of 0x80 or more would
        // give a negative index into hex. Byte 0xE9 comes out as \xE9 and a newline as \x0A. The
        // backslash is escaped as well, so a literal one can't be mistaken for the start of an
        // escape.
        for (unsigned char c : bytes_) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out += static_cast<char>(c);
            } else {
                static const char hex[] = "0123456789ABCDEF";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
        }
        return out + "\"";
    }
    case Kind::Binary: {
        static const char hex[] = "0123456789ABCDEF";
        std::string out = "x'";
        for (unsigned char c : bytes_) {
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        return out + "'";
    }
    }
    return "?";
}

SqlError::~SqlError() = default;

// ---- Tables ----

Tables::~Tables() = default;

// Lays a newer store over this one. A whole layer replaces what is held here; an append layer adds
// its rows after the existing ones, and the existing layer keeps its own whole flag. If this store
// has no layer for the table, the incoming one moves in with its flag unchanged, so an append
// layer still lets the rows of stores below show through.
void Store::absorb(Store&& from) {
    for (auto& [name, layer] : from.tables) {
        const auto it = tables.find(name);
        if (layer.whole || it == tables.end()) {
            tables[name] = std::move(layer);
        } else {  // rows appended to what this store holds
            auto& rows = it->second.rows;
            rows.insert(rows.end(), std::make_move_iterator(layer.rows.begin()),
                        std::make_move_iterator(layer.rows.end()));
        }
    }
    from.tables.clear();
}

// Builds the table as this statement sees it: its own changes over the pending store over the
// committed one. With committed rows A and B, an appended C in pending and an appended D in
// changes, the result is A, B, C, D. Were pending a whole layer holding only C, the committed rows
// would be hidden and the result would be C, D.
std::vector<Row> StatementTables::rows(const std::string& table) const {
    // The layers that make up the table, from the top down to the first whole one.
    const TableLayer* layers[3];
    size_t n = 0;
    for (const Store* s : {&changes, &pending_, &committed_}) {
        const auto it = s->tables.find(table);
        if (it == s->tables.end()) continue;
        layers[n++] = &it->second;
        if (it->second.whole) break;
    }
    std::vector<Row> out;
    // The layers were collected from the top down, so counting n back to zero emits the lowest
    // first and keeps rows in insertion order.
    while (n > 0) {
        const std::vector<Row>& part = layers[--n]->rows;
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Copy on write: the first call for a table copies the visible rows into a whole layer in changes,
// and later calls return that same layer. The lower stores are not touched.
std::vector<Row>& StatementTables::writable(const std::string& table) {
    const auto it = changes.tables.find(table);
    if (it != changes.tables.end() && it->second.whole) return it->second.rows;
    // rows() has to run before the assignment below, because it reads the append layer that
    // changes may already hold. Those appended rows thus end up in the whole layer too.
    TableLayer whole{true, rows(table)};
    return (changes.tables[table] = std::move(whole)).rows;
}

// The row goes onto the statement's own layer, whichever kind it is, so an insert needs no copy of
// the table, unlike erase() and update().
void StatementTables::insert(const std::string& table, Row row) {
    changes.tables[table].rows.push_back(std::move(row));
}

// Returns how many rows went. Since it goes through writable(), the table becomes a whole layer in
// changes even when nothing matches, and absorb() will then replace the table with it.
size_t StatementTables::erase(const std::string& table,
                              const std::function<bool(const Row&)>& match) {
    auto& rows = writable(table);
    const auto before = rows.size();
    std::erase_if(rows, match);
    return before - rows.size();
}

// Each row is tested once, before its change, so a row that matches again after being changed is
// not changed twice. As with erase(), the table becomes a whole layer even when the count is 0.
size_t StatementTables::update(const std::string& table,
                               const std::function<bool(const Row&)>& match,
                               const std::function<void(Row&)>& change) {
    size_t n = 0;
    for (Row& r : writable(table)) {
        if (match(r)) {
            change(r);
            ++n;
        }
    }
    return n;
}

// ---- Call ----

Call::Call(const Procedure& procedure, int connection, std::vector<Value> inputs, Tables& tables,
           std::map<int, stream::Decoded> streams)
    : procedure_(procedure),
      connection_(connection),
      inputs_(std::move(inputs)),
      tables_(tables),
      streams_(std::move(streams)) {}

// Markers are numbered from 1. The test for k < 1 comes first so that a negative k never reaches
// the cast to size_t.
const Marker& Call::marker(int k) const {
    if (k < 1 || static_cast<size_t>(k) > procedure_.markers.size())
        throw std::logic_error(procedure_.name + " has no marker " + std::to_string(k));
    return procedure_.markers[static_cast<size_t>(k) - 1];
}

// inputs_ is indexed by marker number, not by position among the inputs, so it needs a slot for
// output markers that precede an input. Only Dir::Out is refused here, and only Dir::In in set().
const Value& Call::in(int k) const {
    if (marker(k).dir == Dir::Out)
        throw std::logic_error("marker " + std::to_string(k) + " of " + procedure_.name +
                               " is an output");
    return inputs_[static_cast<size_t>(k) - 1];
}

const stream::Decoded& Call::stream(int clobMarker) const {
    const auto it = streams_.find(clobMarker);
    if (it == streams_.end())
        throw std::logic_error("no input stream at marker " + std::to_string(clobMarker) + " of " +
                               procedure_.name);
    return it->second;
}

// Setting a marker again replaces the earlier value. A marker number outside the signature throws
// from marker().
void Call::set(int k, Value v) {
    if (marker(k).dir == Dir::In)
        throw std::logic_error("marker " + std::to_string(k) + " of " + procedure_.name +
                               " is an input");
    outputs_[k] = std::move(v);
}

// Relies on the procedure having these four codes as its markers 1 to 4; set() throws if one of
// them is missing or is an input.
void Call::setCodes(int32_t rc, int32_t reason, int32_t extRc, int32_t extReason) {
    set(1, rc);
    set(2, reason);
    set(3, extRc);
    set(4, extReason);
}

// A stream takes two neighbouring markers, the Clob and then the Blob directly after it. Both
// roles are checked before either is set, so a wrong marker number leaves no half-written pair.
void Call::setStream(int clobMarker, const stream::Encoded& s) {
    if (marker(clobMarker).role != Role::Clob || marker(clobMarker + 1).role != Role::Blob)
        throw std::logic_error("markers " + std::to_string(clobMarker) + " and " +
                               std::to_string(clobMarker + 1) + " of " + procedure_.name +
                               " are not a stream pair");
    set(clobMarker, Value::text(s.clob));
    set(clobMarker + 1, Value::binary(s.blob));
}

void Call::warn(std::string sqlstate, SQLINTEGER native, std::string message) {
    warnings_.push_back({std::move(sqlstate), native, std::move(message)});
}

// Order decides who wins: the outputs are set after the codes, so an entry for markers 1 to 4
// overrides rc, reason, extRc or extReason, and the stream overrides any output given for its two
// markers.
static void apply(Call& c, const Reply& r) {
    c.setCodes(r.rc, r.reason, r.extRc, r.extReason);
    for (const auto& [k, v] : r.outputs) c.set(k, v);
    if (r.stream) c.setStream(r.streamMarker, *r.stream);
    for (const ResultSet& rs : r.resultSets) c.addResultSet(rs);
}

// The handler owns the reply and only reads it, so every call gets the same answer; replies() is
// the variant that moves on from call to call.
Handler reply(Reply r) {
    return [r = std::move(r)](Call& c) { apply(c, r); };
}

// Queue and position sit behind shared pointers so that copies of the handler advance together
// instead of each starting again at the first reply.
Handler replies(std::vector<Reply> r) {
    auto queue = std::make_shared<std::vector<Reply>>(std::move(r));
    auto next = std::make_shared<size_t>(0);
    return [queue, next](Call& c) {
        // With two replies queued, the third call finds *next at 2 and fails as "call 3". The
        // position advances before apply() runs, so a reply is used up even if applying it throws.
        if (*next >= queue->size())
            throw SqlError("HY000", -99999,
                           "no scripted reply left for call " + std::to_string(*next + 1) +
                               " of " + c.procedure().name);
        apply(c, (*queue)[(*next)++]);
    };
}

// ---- faults ----

const char* stepName(Step s) {
    switch (s) {
    case Step::AllocStmt: return "AllocStmt";
    case Step::Connect: return "Connect";
    case Step::Prepare: return "Prepare";
    case Step::SetPath: return "SetPath";
    case Step::Bind: return "Bind";
    case Step::Execute: return "Execute";
    case Step::Fetch: return "Fetch";
    case Step::MoreResults: return "MoreResults";
    case Step::CloseCursor: return "CloseCursor";
    case Step::Commit: return "Commit";
    case Step::Rollback: return "Rollback";
    case Step::Disconnect: return "Disconnect";
    }
    return "?";
}

// Returns the first armed fault that fits, in the order of inject(). An empty target or a zero
// index or resultSet matches anything, and times 0 means no limit. Faults behind the one that
// fires don't see this step, so their skip counts do not move.
std::optional<Fault> ServerState::fire(Step step, const std::string& target, int index,
                                       int resultSet) {
    for (ArmedFault& a : faults) {
        const Fault& f = a.fault;
        if (f.step != step) continue;
        if (!f.target.empty() && f.target != target) continue;
        if (f.index != 0 && f.index != index) continue;
        if (f.resultSet != 0 && f.resultSet != resultSet) continue;
        if (f.times != 0 && a.fired >= f.times) continue;
        // Only steps that passed all the filters above count towards skip. With skip 2 and times
        // 1, the first two matching steps see 0 and 1 and pass, the third fires, and from then on
        // the times test ends the matter.
        if (a.seen++ < f.skip) continue;
        ++a.fired;
        return f;
    }
    return std::nullopt;
}

// The record is shared between this list and whoever receives it; Server::reset() uses the
// reference count to tell whether someone still holds it.
std::shared_ptr<ConnectionInfo> ServerState::newConnection() {
    auto c = std::make_shared<ConnectionInfo>();
    c->id = nextConnection++;
    connections.push_back(c);
    return c;
}

// ---- log ----

const char* kindName(Event::Kind k) {
    using K = Event::Kind;
    switch (k) {
    case K::Connect: return "Connect";
    case K::SetConnectAttr: return "SetConnectAttr";
    case K::Disconnect: return "Disconnect";
    case K::AllocStmt: return "AllocStmt";
    case K::FreeStmt: return "FreeStmt";
    case K::Prepare: return "Prepare";
    case K::Bind: return "Bind";
    case K::Execute: return "Execute";
    case K::Commit: return "Commit";
    case K::Rollback: return "Rollback";
    case K::BindCol: return "BindCol";
    case K::Fetch: return "Fetch";
    case K::MoreResults: return "MoreResults";
    case K::CloseCursor: return "CloseCursor";
    case K::GetInfo: return "GetInfo";
    }
    return "?";
}

std::string Event::describe() const {
    std::ostringstream o;
    o << kindName(kind) << " dbc=" << connection;
    if (statement) o << " stmt=" << statement;
    o << " rc=" << rc;
    if (!sqlstate.empty()) o << " [" << sqlstate << "]";
    switch (kind) {
    case Kind::Connect:
        // Only the length is printed, which keeps the connect string, and any password in it, out
        // of the log text.
        o << " (connect string of " << text.size() << " characters)";
        break;
    case Kind::Prepare:
    case Kind::Execute:
        o << " " << text;
        for (size_t k = 0; k < inputs.size(); ++k) {
            const Value& v = inputs[k];
            o << (k ? ", " : " : ");
            if (v.kind() == Value::Kind::Binary)
                o << "<" << v.bytes().size() << " bytes>";
            else
                o << v.describe();
        }
        break;
    case Kind::Bind:
        o << " marker=" << binding.marker << " io=" << binding.ioType << " c=" << binding.cType
          << " sql=" << binding.sqlType << " size=" << binding.columnSize
          << " buffer=" << binding.bufferLength << (binding.hasIndicator ? " ind" : " no-ind");
        break;
    case Kind::SetConnectAttr:
        o << " attr=" << number << " value=" << value << (beforeConnect ? " before" : " after")
          << " connect";
        break;
    case Kind::Disconnect:
        if (openTransaction) o << " with an open transaction";
        break;
    case Kind::GetInfo:
    case Kind::BindCol:
        o << " " << number;
        break;
    case Kind::Fetch:
        o << " row=" << value;
        break;
    default:
        break;
    }
    return o.str();
}

std::vector<Event> Log::of(Event::Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<std::string> Log::statements() const {
    std::vector<std::string> out;
    for (const Event& e : events_)
        if (e.kind == Event::Kind::Prepare) out.push_back(e.text);
    return out;
}

std::vector<std::string> Log::calls() const {
    std::vector<std::string> out;
    for (const Event& e : events_)
        if (e.kind == Event::Kind::Execute && e.ran && !e.procedure.empty())
            out.push_back(e.procedure);
    return out;
}

// Searches from the newest event back; an empty name accepts any procedure. The result points at
// the log's own entry, not at a copy, and is nullptr when no such call ran.
const Event* Log::lastExecute(const std::string& procedure) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
        if (it->kind == Event::Kind::Execute && it->ran && !it->procedure.empty() &&
            (procedure.empty() || it->procedure == procedure))
            return &*it;
    return nullptr;
}

std::vector<Binding> Log::bindings(int statement) const {
    std::vector<Binding> out;
    for (const Event& e : events_)
        if (e.kind == Event::Kind::Bind && e.statement == statement) out.push_back(e.binding);
    return out;
}

int Log::commits() const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [](const Event& e) {
        return e.kind == Event::Kind::Commit;
    }));
}

int Log::rollbacks() const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [](const Event& e) {
        return e.kind == Event::Kind::Rollback;
    }));
}

// Checks that each CALL which left a transaction open is followed by a commit or rollback on its
// connection before the next such CALL or the disconnect. It returns a message for the first
// breach, or an empty string. Execute A, Commit, Execute B on connection 1 gives "call of B on
// connection 1 not ended".
std::string Log::unendedCalls() const {
    std::map<int, const Event*> open;  // connection -> executed CALL not yet ended
    for (const Event& e : events_) {
        switch (e.kind) {
        case Event::Kind::Execute:
            if (e.procedure.empty() || !e.openTransaction) break;
            if (open.count(e.connection))
                return "call of " + open[e.connection]->procedure + " on connection " +
                       std::to_string(e.connection) + " not ended before the call of " +
                       e.procedure;
            open[e.connection] = &e;
            break;
        case Event::Kind::Commit:
        case Event::Kind::Rollback:
            open.erase(e.connection);
            break;
        case Event::Kind::Disconnect:
            if (open.count(e.connection))
                return "call of " + open[e.connection]->procedure + " on connection " +
                       std::to_string(e.connection) + " not ended before the disconnect";
            break;
        default:
            break;
        }
    }
    // The map is ordered by connection id, so with several calls left open the one on the lowest
    // id is reported.
    if (!open.empty())
        return "call of " + open.begin()->second->procedure + " on connection " +
               std::to_string(open.begin()->first) + " not ended";
    return "";
}

// Stamps the outcome on the events logged since `from`, leaving alone those already settled. With
// from 3, settled_ 5 and seven events, only events 5 and 6 are written, so a later call can't
// overwrite results recorded by an earlier one.
void Log::settle(size_t from, SQLRETURN rc, const std::string& sqlstate) {
    for (size_t i = std::max(from, settled_); i < events_.size(); ++i) {
        events_[i].rc = rc;
        events_[i].sqlstate = sqlstate;
    }
    settled_ = events_.size();
}

std::string Log::describe() const {
    std::string out;
    for (const Event& e : events_) out += e.describe() + "\n";
    return out;
}

// The lookup is made in upper case, so connectKeys must hold upper-case names to be found. A
// missing key and a key with an empty value both give "".
std::string ConnectionInfo::key(const std::string& k) const {
    std::string upper = k;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto it = connectKeys.find(upper);
    return it == connectKeys.end() ? "" : it->second;
}

// ---- families of simulated procedures ----

namespace {
std::map<std::string, Installer>& familyRegistry() {
    // A function-local static is built on first use, so a Family constructed during static
    // initialisation of any source file finds the registry ready.
    static std::map<std::string, Installer> registry;
    return registry;
}
}  // namespace

// Registering only records the installer; it runs at the next Server::reset(). A family added
// after the server was first built therefore has no effect until then.
Family::Family(std::string name, Installer install) {
    if (!familyRegistry().emplace(std::move(name), std::move(install)).second)
        throw std::logic_error("a family of simulated procedures is registered twice");
}

std::vector<std::string> families() {
    std::vector<std::string> names;
    for (const auto& entry : familyRegistry()) names.push_back(entry.first);
    return names;
}

// ---- Server ----

Server::Server() : state_(std::make_unique<ServerState>()) { reset(); }

// The first call constructs the server, which runs reset() and with it every registered installer.
// An installer must use the Server it is handed: calling instance() at that point would re-enter
// the initialisation of this static.
Server& Server::instance() {
    static Server server;
    return server;
}

// Replaces the whole state but carries over the live-handle counts and the id counters, so handles
// that outlive a reset stay counted and new ids don't repeat old ones.
void Server::reset() {
    ServerState& s = *state_;
    ServerState fresh;
    fresh.live = s.live;
    fresh.nextConnection = s.nextConnection;
    fresh.nextStatement = s.nextStatement;
    // The list itself accounts for one reference, and the loop variable is a reference that adds
    // none. A count of 2 or more thus means another holder, and a count of 1 lets the record go.
    for (auto& c : s.connections)  // records that a driver handle still holds
        if (c.use_count() > 1) fresh.connections.push_back(c);
    s = std::move(fresh);
    for (Procedure& p : builtinProcedures()) {
        // The name is copied first because the next line moves p, and p.name with it, into the
        // shared signature.
        std::string name = p.name;
        s.procedures[name] = ProcedureEntry{std::make_shared<const Procedure>(std::move(p)), nullptr};
    }
    installBuiltins(s);
    // Families come last, when the built-in signatures exist, so an installer can attach handlers
    // to them with onCall() or replace them with define().
    for (const auto& [name, install] : familyRegistry()) install(*this);
}

Options& Server::options() { return state_->options; }

// Redefining a procedure swaps only its signature and keeps a handler set earlier. Holders of the
// old shared signature keep a valid object.
void Server::define(Procedure p) {
    auto& entry = state_->procedures[p.name];
    entry.signature = std::make_shared<const Procedure>(std::move(p));
}

// The pointer is borrowed from the entry: define() for the same name, or reset(), may leave it
// dangling.
const Procedure* Server::procedure(const std::string& name) const {
    const auto it = state_->procedures.find(name);
    return it == state_->procedures.end() ? nullptr : it->second.signature.get();
}

void Server::onCall(const std::string& name, Handler h) {
    const auto it = state_->procedures.find(name);
    if (it == state_->procedures.end())
        throw std::logic_error("onCall: procedure " + name + " is not defined");
    it->second.handler = std::move(h);
}

void Server::addUser(const std::string& uid, const std::string& pwd) { state_->users[uid] = pwd; }

// nullopt means the user is unknown, which keeps that case apart from a user with an empty
// password.
std::optional<std::string> Server::password(const std::string& uid) const {
    const auto it = state_->users.find(uid);
    if (it == state_->users.end()) return std::nullopt;
    return it->second;
}

void Server::inject(Fault f) { state_->faults.push_back(ArmedFault{std::move(f)}); }

// Counts faults that have not done all they were armed for: an unlimited one until it has fired
// once, a limited one until it has fired `times` times. With times 3 and fired 2 it still counts.
int Server::pendingFaults() const {
    int n = 0;
    for (const ArmedFault& a : state_->faults)
        if (a.fault.times == 0 ? a.fired == 0 : a.fired < a.fault.times) ++n;
    return n;
}

// Reads committed rows only, so changes a statement or open transaction still holds are not seen.
// An unknown table gives an empty list, the same as one without rows.
std::vector<Row> Server::table(const std::string& name) const {
    const auto it = state_->committed.tables.find(name);
    return it == state_->committed.tables.end() ? std::vector<Row>{} : it->second.rows;
}

void Server::setTable(const std::string& name, std::vector<Row> rows) {
    state_->committed.tables[name] = TableLayer{true, std::move(rows)};
}

std::vector<std::string> Server::tableNames() const {
    std::vector<std::string> names;
    for (const auto& [name, layer] : state_->committed.tables) names.push_back(name);
    return names;
}

const Log& Server::log() const { return state_->log; }

// The copies share ownership, so a caller that keeps one also keeps its record in the list across
// reset().
std::vector<std::shared_ptr<const ConnectionInfo>> Server::connections() const {
    return {state_->connections.begin(), state_->connections.end()};
}

const ConnectionInfo& Server::lastConnection() const {
    if (state_->connections.empty()) throw std::logic_error("no connection handle was allocated");
    return *state_->connections.back();
}

LiveHandles Server::liveHandles() const { return state_->live; }

const std::vector<std::string>& Server::streamErrors() const { return state_->streamErrors; }

ServerState& Server::state() { return *state_; }

}  // namespace zorls
