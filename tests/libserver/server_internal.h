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

// Named row lists. A transaction layer holds whole copies of the tables it changed.
struct Store {
    std::map<std::string, std::vector<Row>> tables;
    // Replaces every table of `from` in this store.
    void absorb(Store&& from);
};

// The tables as one statement sees them: its own changes over the connection's uncommitted ones
// over the committed ones. Writes copy the table into the statement's layer first.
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
    const std::vector<Row>* visible(const std::string& table) const;
    std::vector<Row>& writable(const std::string& table);
    const Store& committed_;
    const Store& pending_;
};

struct ProcedureEntry {
    Procedure signature;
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
