// The definition server: the new library server's procedure side as the migration meets it.
//
// The migration links the real zorclient; its ZORConnect reaches this test library server under
// the new library server's name (QV8DBName, a DSN of the test driver), while its packages and the
// workflow library reach the new database on PostgreSQL under the same name (the database
// directory maps it to that data source; tests/migrate/newserver_fixture.h builds that world).
// install(), run after Server::reset(), makes this server that new library server:
//   - the procedure schema is the new schema (QV8SchemaID): the migration's SET PATH names it;
//   - the administrator connects with the run's password (Server::addUser) and logs on with it
//     (a row of USERS);
//   - the logon and logoff are the table-backed ones (logonProcedure, logoffProcedure: sessions
//     in SESSIONS, as the user list reads them);
//   - the new system's own definitions are seeded into the tables that the families' define and
//     list procedures share (their files document the layouts): the administrator in USERS, the
//     language ENU in LANGUAGES (the storage family seeds its resource manager, collection and
//     access type at every reset by itself);
//   - then every registered piece runs, in the order of its name.
// Everything else is the families': their procedures are installed at every reset, table-backed,
// and the migration's definitions land in the same tables that the client's lists read, so what a
// definition step defines lists back through zorclient (define, then list).
//
// How the kind steps of the migration extend it:
//   - A define or list procedure a kind calls is simulated once, in its family (one simulation per
//     procedure, over the tables its list reads): extend the family's file, or add one (a
//     zorls::Family, libserver.h). An add that finds the definition already there answers
//     refuseDuplicate() (7015 with lExtRC -803) unless the kind's calls name another code.
//   - The definitions a fresh new system holds (item type NOINDEX, MIME type 1, domains, ...),
//     and anything the migration's world needs beyond the families' defaults, go in a piece: a
//     file of its own here (any *.cpp of this directory joins the control library) with
//
//       static const zorls::newls::Piece piece("mimetypes", [](zorls::Server& s, const zorls::newls::Setup&) {
//           zorls::newls::seed(s, "MIMETYPES", {{1, 0, "application/octet-stream", ...}});
//       });
//
//     Its name orders it among the pieces; it runs at every install(), never in other tests.
//   - Tests script faults and replies with Server::inject and onCall after install(), as anywhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "libserver.h"

namespace zorls::newls {

// What the new library server is made of in a test.
struct Setup {
    std::string schema = "QV8ADMIN";       // the procedure schema: the new schema
    std::string adminID = "QV8ADMIN";      // the new administrator
    std::string adminPassword;             // the run's password (PgDatabase::password("QV8ADMIN"))
    std::string adminName = "Administrator";
    int32_t adminDomain = 1;
};

// Makes the (reset) server the new library server described above.
void install(Server& server, const Setup& setup);

// A piece of the new library server, run by every install() after the core, in name order.
using PieceInstaller = std::function<void(Server&, const Setup&)>;
class Piece {
public:
    Piece(std::string name, PieceInstaller install);
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
};
std::vector<std::string> pieces();

// Appends committed rows to a table (what a fresh system holds).
void seed(Server& server, const std::string& table, std::vector<Row> rows);

// An add of a definition that exists: the database's duplicate-key refusal.
void refuseDuplicate(Call& c);

}  // namespace zorls::newls
