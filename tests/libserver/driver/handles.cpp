/*
 * Keeps the set of live handles that lookups are checked against, and turns injected faults and
 * log calls into diagnostics and events. A handle has to be tracked before find accepts it and
 * untracked before it is deleted, because membership of the set is what shows that a pointer may
 * be dereferenced. The set starts empty and is built on first use.
 */
#include "handles.h"

#include <unordered_set>

namespace zorls::drv {

ServerState& server() { return Server::instance().state(); }

namespace {
std::unordered_set<Handle*>& liveSet() {
    static std::unordered_set<Handle*> handles;
    return handles;
}
}  // namespace

void track(Handle* h) { liveSet().insert(h); }
void untrack(Handle* h) { liveSet().erase(h); }

// Looks the address up before reading p->type, so a stale pointer is not dereferenced.
Handle* find(SQLHANDLE h, SQLSMALLINT type) {
    auto* p = static_cast<Handle*>(h);
    if (!p || !liveSet().count(p) || p->type != type) return nullptr;
    return p;
}

void Handle::warn(std::string sqlstate, const std::string& message, SQLINTEGER native) {
    diags.push_back(Diag{std::move(sqlstate), native, "[ZORLS] " + message});
}

void Handle::error(std::string sqlstate, const std::string& message, SQLINTEGER native) {
    // An error ranks before the warnings gathered so far.
    diags.insert(diags.begin(), Diag{std::move(sqlstate), native, "[ZORLS] " + message});
}

void applyFault(Handle& h, Step step, const std::string& target, int index, int resultSet) {
    const std::optional<Fault> f = server().fire(step, target, index, resultSet);
    if (!f) return;
    if (f->rc == SQL_SUCCESS_WITH_INFO)
        h.warn(f->sqlstate, f->message, f->native);
    else
        fail(f->sqlstate, f->message, f->native);
}

std::string argText(const SQLCHAR* s, SQLINTEGER len) {
    if (!s) return {};
    const char* c = reinterpret_cast<const char*>(s);
    if (len == SQL_NTS) return std::string(c);
    // SQL_NTS is itself negative, so it has to be handled before this check.
    if (len < 0) fail("HY090", "invalid string length " + std::to_string(len));
    return std::string(c, static_cast<size_t>(len));
}

void truncated(Handle& h, const char* what) {
    h.warn("01004", std::string("string data, right truncated: ") + what);
}

Event& logEvent(Event::Kind kind, const Dbc* dbc, const Stmt* stmt) {
    // Quiet calls share one scratch event, which is not reset here.
    if (server().options.quiet) return server().unlogged;
    Event e;
    e.kind = kind;
    if (dbc) e.connection = dbc->info->id;
    if (stmt) e.statement = stmt->id;
    server().log.add(std::move(e));
    return server().log.back();
}

}  // namespace zorls::drv
