// The section runner: a package's statements on the process connection.
//
// A Package is the run-time side of a PackageDef (section.h): its SQLCA, its host variables and the
// state of each section on the current connection. Statement functions are a few lines over it:
//
//   int32_t CountOldACLs(int32_t* count) {                            // Query
//       if (!count) return pkg().refuse(sql::kSqlBadArgument);
//       return pkg().run(kCountOldACLs, {}, {*count});
//   }
//   int32_t InsertACLMapping(int32_t oldCode, int32_t newCode) {      // Change
//       return pkg().run(kInsertACLMapping, {oldCode, newCode});
//   }
//   int32_t ACLCursor(int32_t action, ACLRecord* r) {                 // Cursor: 0 open, 1 fetch, 2 close
//       return pkg().cursor(action, kACLCursor, {}, {r->lOldCode, r->szName, r->szDesc});
//   }
//
// What the runner guarantees:
// - A static section is prepared once per connection, at its first use, with its variables bound
//   (an SQLLEN indicator each); its handle is freed when the connection ends. Each section has its
//   own statement handle, so cursors of different sections stay open side by side.
// - Values reach the server only as bound parameters, after the copy rules of hostvars.h: a text
//   longer than its variable and a SMALLINT out of range are refused with nothing sent.
// - Query: the outputs receive the row; with any other outcome they receive the values of the
//   section's last good row (0 and "" before the first), so callers read them only after 0.
// - Cursor: opening an open cursor is kSqlCursorOpen, fetching from or closing a closed one
//   kSqlCursorNotOpen; a fetch that does not return 0 leaves the caller's record as it was; 100
//   leaves the cursor open until its close. Any action but 0, 1, 2 runs nothing and returns the
//   package's last code.
// - A NULL in an output without indicator fails the fetch with -305.
// - A secret output (hostvars.h) leaves none of its bytes in the package once its fetch is over,
//   whatever the fetch returned; a query's failure then hands out "" for it.
// - Run-time texts (Immediate, Dynamic) of more than kMaxStatementText bytes are refused
//   (kSqlStatementTooLong); the others pass the dialect hook (sqltext.h) before they are prepared.
// - Without a connection every statement is kSqlNoConnection. Nothing here logs, commits or rolls
//   back; nothing throws.
//
// Tests: seams::failStatement() makes a chosen call of a statement answer a chosen SQLCODE
// without reaching the server; stats() counts the calls and prepares of a section.
#pragma once

#include <sql.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "descriptor.h"
#include "hostvars.h"
#include "section.h"
#include "sqlca.h"

namespace zormig::sql {

inline constexpr size_t kMaxStatementText = 4096;

// The operations of the runner, as the fault hook tells them apart.
enum class Op : uint8_t { Any, Execute, Prepare, Open, Fetch, Close };

class Package {
public:
    explicit Package(const PackageDef& def);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const PackageDef& def() const { return def_; }
    Sqlca& sqlca() { return sqlca_; }
    const Sqlca& sqlca() const { return sqlca_; }
    // The SQLCODE of the package's last statement.
    int32_t code() const { return sqlca_.sqlcode; }

    // Query, Change, Plain.
    int32_t run(const Section& s, std::initializer_list<In> in = {}, std::initializer_list<Out> out = {});
    // Cursor and Dynamic.
    int32_t open(const Section& s, std::initializer_list<In> in = {});
    int32_t fetch(const Section& s, std::initializer_list<Out> out);
    int32_t close(const Section& s);
    // action 0 open (in), 1 fetch (out), 2 close; any other: the last code, nothing run.
    int32_t cursor(int32_t action, const Section& s, std::initializer_list<In> in, std::initializer_list<Out> out);

    // Immediate: runs `text` at once.
    int32_t runText(const Section& s, std::string_view text);
    // Dynamic: prepares `text` (the section's cursor must be closed); its declared variables are
    // bound, and a text whose columns differ from the declared outputs is kSqlHostMismatch. A text
    // may use fewer markers than the section declares inputs: its k markers take the first k
    // inputs, and the open then takes k values (a condition the text leaves out needs no value).
    int32_t prepareText(const Section& s, std::string_view text);
    // Dynamic, prepared: sets d.described and describes min(described, allocated) entries.
    int32_t describe(const Section& s, SqlDescriptor& d);
    // Dynamic, open: the next row into the descriptor's buffers (descriptor.h).
    int32_t fetch(const Section& s, SqlDescriptor& d);

    // Sets the SQLCA to a refusal (codes.h) and returns the code.
    int32_t refuse(int32_t code) { return setRefusal(sqlca_, code); }

    bool isOpen(const Section& s) const;

    struct Stats {
        int32_t calls = 0;     // calls that passed the runner's own refusals
        int32_t prepares = 0;  // texts prepared, over all connections
    };
    Stats stats(const Section& s) const;
    // The bytes the package holds for a section's variables (the bound values and the last good
    // row), for tests that look for what they must not hold.
    std::vector<unsigned char> variableBytes(const Section& s) const;

    // Frees the statement handles and forgets prepared texts and open cursors (the connection ends).
    void release();

private:
    struct State;
    State* stateOf(const Section& s);
    const State* stateOf(const Section& s) const;
    int32_t ready(State& st, Op op, bool needOpen, bool needClosed);
    int32_t prepareStatic(State& st);
    int32_t allocate(State& st);
    int32_t bindVariables(State& st);
    int32_t copyIn(State& st, std::initializer_list<In> in);
    int32_t executed(State& st, int32_t code);
    int32_t fetchRow(State& st, std::initializer_list<Out> out);
    void copyOut(const State& st, std::initializer_list<Out> out) const;
    static void wipeSecrets(State& st);
    int32_t fetchColumn(State& st, SQLUSMALLINT n, SqlColumn& col);
    int32_t fault(State& st, Op op, bool& forced);

    const PackageDef& def_;
    Sqlca sqlca_;
    std::unique_ptr<State[]> states_;
};

namespace seams {
// The call-th call (1-based, counted from now) of operation `op` (Any: every operation) on the
// sections of statement function `function` answers `sqlcode` without reaching the server: a
// query's outputs get the last good values, an open leaves the cursor closed, a fetch leaves the
// record and the cursor open, a close closes the cursor and then reports the code. The SQLCA gets
// SQLSTATE "ZM999". Faults fire once; several may be armed.
void failStatement(std::string_view function, int call, int32_t sqlcode, Op op = Op::Any);
// The same for section `section` of package `package`.
void failSection(std::string_view package, int section, int call, int32_t sqlcode, Op op = Op::Any);
void clearStatementFaults();
}  // namespace seams

}  // namespace zormig::sql
