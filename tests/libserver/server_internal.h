// The simulated server's state, shared by the control library and the driver module. Tests use
// libserver.h only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libserver.h"

namespace zorls {

// What a layer holds of one table: the whole table, or only rows appended to the table as the
// layers below it hold it (so that an insert copies nothing). In the bottom layer (the committed
// tables) either is the whole table.
struct TableLayer {
    bool whole = false;
    std::vector<Row> rows;
};

// Named row lists: the committed tables, or a transaction layer over them.
struct Store {
    std::map<std::string, TableLayer> tables;
    // Lays `from` (a layer over this store) onto this store.
    void absorb(Store&& from);
};

// The tables as one statement sees them: its own changes over the connection's uncommitted ones
// over the committed ones. An insert appends to the statement's layer; an erase or update copies
// the table into it first.
class StatementTables : public Tables {
public:
    StatementTables(const Store& committed, const Store& pending)
        : committed_(committed), pending_(pending) {}

    std::vector<Row> rows(const std::string& table) const override;
    void insert(const std::string& table, Row row) override;
    size_t erase(const std::string& table, const std::function<bool(const Row&)>& match) override;
    size_t update(const std::string& table, const std::function<bool(const Row&)>& match,
                  const std::function<void(Row&)>& change) override;

    Store changes;  // what the statement wrote

private:
    std::vector<Row>& writable(const std::string& table);
    const Store& committed_;
    const Store& pending_;
};

struct ProcedureEntry {
    std::shared_ptr<const Procedure> signature;  // a statement prepared on it keeps this one
    Handler handler;
};

struct ArmedFault {
    Fault fault;
    int seen = 0;   // matching occurrences so far
    int fired = 0;
};

struct ServerState {
    Options options;
    std::map<std::string, ProcedureEntry> procedures;
    std::map<std::string, std::string> users;
    std::vector<ArmedFault> faults;
    Store committed;
    Log log;
    std::vector<std::shared_ptr<ConnectionInfo>> connections;
    std::vector<std::string> streamErrors;
    int nextConnection = 1;
    int nextStatement = 1;
    LiveHandles live;  // kept across reset()
    Event unlogged;    // what the driver fills in for an event while the server is quiet
    bool roadSeeded = false;  // the document road's world was seeded (road.h)

    // The first armed fault for this step and context that is due, counted as fired.
    std::optional<Fault> fire(Step step, const std::string& target = "", int index = 0,
                              int resultSet = 0);
    std::shared_ptr<ConnectionInfo> newConnection();
};

// The connect user (UID of the connect string) of the connection a call runs on.
std::string connectUser(const Call& c);

// Writes the default handlers of the built-in procedures.
void installBuiltins(ServerState& s);

}  // namespace zorls
