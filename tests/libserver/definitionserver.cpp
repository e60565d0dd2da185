// The definition server (definitionserver.h): the core of the new library server and the registry
// of its pieces.
#include "definitionserver.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace zorls::newls {

namespace {

std::map<std::string, PieceInstaller>& registry() {
    static std::map<std::string, PieceInstaller> pieces;
    return pieces;
}

// The administrator as USERS holds a user: the logon's four columns, then the user list's.
Row administrator(const Setup& s) {
    return {s.adminID, s.adminPassword, 1, s.adminName, s.adminDomain, 1, 1, 1, 1, 1, "", Value()};
}

}  // namespace

Piece::Piece(std::string name, PieceInstaller install) {
    if (!registry().emplace(std::move(name), std::move(install)).second)
        throw std::logic_error("a piece of the definition server is registered twice");
}

std::vector<std::string> pieces() {
    std::vector<std::string> names;
    for (const auto& entry : registry()) names.push_back(entry.first);
    return names;
}

void seed(Server& server, const std::string& table, std::vector<Row> rows) {
    std::vector<Row> all = server.table(table);
    for (Row& r : rows) all.push_back(std::move(r));
    server.setTable(table, std::move(all));
}

void refuseDuplicate(Call& c) { c.setCodes(kSqlRefused, 0, kDuplicateKey); }

void install(Server& server, const Setup& setup) {
    server.options().procedureSchema = setup.schema;
    server.addUser(setup.adminID, setup.adminPassword);
    server.onCall("ZORLOGON", logonProcedure());
    server.onCall("ZORLOGOFF", logoffProcedure());
    seed(server, "USERS", {administrator(setup)});
    seed(server, "LANGUAGES", {{"ENU", "English"}});
    for (const auto& [name, piece] : registry()) piece(server, setup);
}

}  // namespace zorls::newls
