/*
 * Gives a test its own PostgreSQL database behind an ODBC DSN and drops it when the object dies.
 * The constructor settles the owner, creates the database over a short-lived superuser connection,
 * registers the DSN and only then opens su_ through it. Fixture rows, queries and fault setup run
 * on su_, while schema scripts run on a second connection logged on as the owner. Injected faults
 * are functions and triggers inside the database, so the code under test gets genuine server
 * errors with the chosen SQLSTATE.
 */
#include "pgdatabase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zortest {

namespace {

[[noreturn]] void notRunning(const std::string& why) {
    const std::string dir = pg::defaultStateDir();
    throw std::runtime_error("the PostgreSQL test cluster is not running (" + why + "); start it with\n  " +
                             pg::startCommand(dir) +
                             "\n(ctest does it as the test pg_cluster_setup of the fixture pgcluster)");
}

// Superuser connection to the cluster's "postgres" database, for creating and dropping databases.
std::unique_ptr<SqlConnection> adminConnection() {
    const pg::State& s = PgDatabase::cluster();
    try {
        return std::make_unique<SqlConnection>(
            pg::connectString(s, pg::kDriverName, "postgres", pg::kSuperuser));
    } catch (const SqlError& e) {
        notRunning(std::string("cannot connect: ") + e.what());
    }
}

// The process id separates test processes and the counter separates objects within one. In process
// 4711 the first object for "QV7DB" gets "zt_4711_1_qv7db".
std::string databaseName(const std::string& dsn) {
    static std::atomic<int> counter{0};
    std::string name = "zt_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
    for (char c : dsn)
        name += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c))) : '_';
    // PostgreSQL cuts identifiers to 63 bytes, so cutting here keeps name_ equal to the stored
    // name. The unique part stands in front and survives the cut.
    return name.substr(0, 63);
}

// The state is pasted unescaped between quotes into the trigger functions, so anything but five
// digits or capitals is refused: "42P07" passes, "42p07" throws.
void checkSqlstate(const std::string& state) {
    bool ok = state.size() == 5;
    for (char c : state) ok = ok && (std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)));
    if (!ok) throw std::invalid_argument("not an SQLSTATE: " + state);
}

std::string readScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

const pg::State& PgDatabase::cluster() {
    // The lambda runs once per process if it succeeds. If it throws, the static stays
    // uninitialized and the next call reads the state file again.
    static const pg::State state = [] {
        const std::string dir = pg::defaultStateDir();
        std::optional<pg::State> s;
        try {
            s = pg::State::read(dir);
        } catch (const std::exception& e) {
            notRunning(e.what());
        }
        if (!s) notRunning("no state file " + pg::stateFile(dir));
        if (s->pid <= 0) notRunning("its start did not finish");
        return *s;
    }();
    return state;
}

std::string PgDatabase::ownerOf(const std::string& dsn) {
    if (dsn == "QV7DB") return "QV7ADMIN";
    if (dsn == "QV8DB") return "QV8ADMIN";
    if (dsn == "OSDB") return "OSADMIN";
    if (dsn == "RMDB") return "RMADMIN";
    return "";
}

// The initializers of owner_ and name_ read dsn_ after the argument was moved from, so dsn_ must
// stay declared before them in the class.
PgDatabase::PgDatabase(zorls::OdbcEnv& env, std::string dsn, std::string owner)
    : dsn_(std::move(dsn)), owner_(owner.empty() ? ownerOf(dsn_) : std::move(owner)), name_(databaseName(dsn_)) {
    if (owner_.empty()) throw std::invalid_argument("no owner for the DSN " + dsn_);
    const pg::State& s = cluster();
    s.password(owner_);  // a role of the cluster
    if (!env.hasDriver(pg::kDriverName)) env.addDriver(pg::kDriverName, pg::driverSection());
    adminConnection()->exec("CREATE DATABASE " + quoteIdent(name_) + " OWNER " + quoteIdent(owner_));
    // With a directory as Servername, libpq connects through the Unix-domain socket in it. The DSN
    // must be registered before su_ opens, because connectString() refers to it by name.
    env.addDsn(dsn_, {{"Driver", pg::kDriverName},
                      {"Description", "test database " + name_},
                      {"Servername", s.tmpDir},
                      {"Port", std::to_string(s.port)},
                      {"Database", name_},
                      {"CommLog", "0"},
                      {"Debug", "0"},
                      {"Protocol", "7.4-2"}});
    su_ = std::make_unique<SqlConnection>(connectString(pg::kSuperuser));
}

// Our own connections close first. FORCE then ends sessions the code under test left open, which
// would otherwise block the drop. An exception leaving a destructor would terminate the process,
// so a failed drop is reported as a test failure instead.
PgDatabase::~PgDatabase() {
    su_.reset();
    ownerConn_.reset();
    try {
        adminConnection()->exec("DROP DATABASE IF EXISTS " + quoteIdent(name_) + " WITH (FORCE)");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "dropping the test database " << name_ << ": " << e.what();
    }
}

std::string PgDatabase::connectString(const std::string& user) const {
    return "DSN=" + dsn_ + ";UID=" + user + ";PWD={" + password(user) + "}";
}

void PgDatabase::exec(const std::string& sql) { su_->exec(sql); }

std::vector<zorls::Row> PgDatabase::query(const std::string& sql) { return su_->query(sql); }

// Opened on first use and then kept, so session settings made by one script still hold for later
// owner statements.
SqlConnection& PgDatabase::ownerConnection() {
    if (!ownerConn_) ownerConn_ = std::make_unique<SqlConnection>(connectString(owner_));
    return *ownerConn_;
}

void PgDatabase::execScriptAsOwner(const std::string& script) {
    SqlConnection& c = ownerConnection();
    for (const std::string& statement : splitSql(script)) c.exec(statement);
}

void PgDatabase::loadDdlAsOwner(const std::string& path) { execScriptAsOwner(readScript(path)); }

void PgDatabase::loadOldSchema() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(ZOR_OLDSCHEMA_DIR))
        if (e.is_regular_file() && e.path().extension() == ".sql") files.push_back(e.path().string());
    // Without this check an empty directory would load nothing and show up only later as missing
    // tables.
    if (files.empty()) throw std::runtime_error("no old schema files in " ZOR_OLDSCHEMA_DIR);
    // Directory iteration has no defined order. The sort compares text, so "10.sql" would come
    // before "2.sql".
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) loadDdlAsOwner(f);
}

// Splits at the first dot only: "A.B.C" means table "B.C" in schema "A".
std::string PgDatabase::qualified(const std::string& table) const {
    const size_t dot = table.find('.');
    if (dot == std::string::npos) return quoteIdent(owner_) + "." + quoteIdent(table);
    return quoteIdent(table.substr(0, dot)) + "." + quoteIdent(table.substr(dot + 1));
}

// For owner QV7ADMIN, table "T" and columns A and B, this prepares the text INSERT INTO
// "QV7ADMIN"."T" ("A", "B") VALUES (?, ?). The result refers to su_, so it must not outlive the
// database object.
PgDatabase::Rows PgDatabase::into(const std::string& table, const std::vector<std::string>& columns) {
    std::string sql = "INSERT INTO " + qualified(table) + " (";
    std::string markers;
    for (size_t k = 0; k < columns.size(); ++k) {
        sql += (k ? ", " : "") + quoteIdent(columns[k]);
        markers += k ? ", ?" : "?";
    }
    return Rows(*su_, sql + ") VALUES (" + markers + ")");
}

PgDatabase::Rows& PgDatabase::Rows::add(const zorls::Row& values) {
    c_.execBound(sql_, values);
    return *this;
}

// Both kinds of fault draw from this number, which keeps their names distinct. The counter rises
// after the schema exists, so a failed CREATE SCHEMA is tried again on the next call.
int PgDatabase::nextFault() {
    if (faults_ == 0) exec("CREATE SCHEMA zortest_faults");
    return ++faults_;
}

void PgDatabase::failDdlOn(const std::string& object, const std::string& sqlstate) {
    checkSqlstate(sqlstate);
    const std::string fn = "zortest_faults.ddl_fault_" + std::to_string(nextFault());
    // The identities of the objects a command touched end with the quoted name.
    const std::string hit =
        "bool_or(object_identity = target OR right(object_identity, length(target) + 1) = '.' || target)";
    // quote_ident spells the target as object identities do: QV2ZORLANGS matches
    // "QV7ADMIN"."QV2ZORLANGS", and the leading dot stops a match on a mere name ending. Dropped
    // objects are listed only during sql_drop, hence the two branches. When a command touched no
    // objects, bool_or yields NULL, which IF treats as false.
    exec("CREATE FUNCTION " + fn + "() RETURNS event_trigger LANGUAGE plpgsql AS $zt$\n"
         "DECLARE\n"
         "  target text := quote_ident(" + quoteLiteral(object) + ");\n"
         "  hit boolean;\n"
         "BEGIN\n"
         "  IF TG_EVENT = 'sql_drop' THEN\n"
         "    SELECT " + hit + " INTO hit FROM pg_event_trigger_dropped_objects();\n"
         "  ELSE\n"
         "    SELECT " + hit + " INTO hit FROM pg_event_trigger_ddl_commands();\n"
         "  END IF;\n"
         "  IF hit THEN\n"
         "    RAISE EXCEPTION USING ERRCODE = '" + sqlstate + "', MESSAGE = 'injected failure of the DDL on ' || target;\n"
         "  END IF;\n"
         "END\n"
         "$zt$");
    // Event triggers belong to no schema, so the prefix is cut off: "zortest_faults.ddl_fault_1"
    // gives "zt_ddl_fault_1".
    const std::string trigger = "zt_" + fn.substr(fn.find('.') + 1);
    exec("CREATE EVENT TRIGGER " + trigger + "_end ON ddl_command_end EXECUTE FUNCTION " + fn + "()");
    exec("CREATE EVENT TRIGGER " + trigger + "_drop ON sql_drop EXECUTE FUNCTION " + fn + "()");
}

void PgDatabase::failNthChange(const std::string& table, int n, const std::string& sqlstate) {
    checkSqlstate(sqlstate);
    // The sequence starts at 1, so a smaller n would never be reached.
    if (n < 1) throw std::invalid_argument("failNthChange counts from 1");
    const std::string fn = "zortest_faults.change_fault_" + std::to_string(nextFault());
    // A sequence keeps its count through rollbacks. With n = 2 the second change fails, and a
    // retry after the rollback draws 3 and passes.
    exec("CREATE SEQUENCE " + fn);
    // Runs as the superuser whoever changes the table, so that the counter is always reachable.
    exec("CREATE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER\n"
         "SET search_path = pg_catalog AS $zt$\n"
         "BEGIN\n"
         "  IF nextval('" + fn + "') = " + std::to_string(n) + " THEN\n"
         "    RAISE EXCEPTION USING ERRCODE = '" + sqlstate + "', MESSAGE = 'injected failure of change " +
         std::to_string(n) + " of ' || " + quoteLiteral(table) + ";\n"
         "  END IF;\n"
         "  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;\n"
         "  RETURN NEW;\n"
         "END\n"
         "$zt$");
    // Fires per row, so an UPDATE of three rows counts three changes. A BEFORE trigger that
    // returns NULL skips the row, and NEW is null on DELETE, which is why the function returns OLD
    // there.
    exec("CREATE TRIGGER zt_" + fn.substr(fn.find('.') + 1) + " BEFORE INSERT OR UPDATE OR DELETE ON " +
         qualified(table) + " FOR EACH ROW EXECUTE FUNCTION " + fn + "()");
}

}  // namespace zortest
