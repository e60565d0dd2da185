// The stored-procedure call: handle checks, entry trace, statement, CALL text, the nine common
// parameters, the call's own markers, execution, end of the transaction and exit trace. Each API
// call supplies only its procedure, markers, checks, stream elements and results.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/checks.h"
#include "runtime/stream.h"
#include "runtime/trace.h"
#include "zorclient.h"

static_assert(sizeof(int32_t) == sizeof(SQLINTEGER), "long values are bound as SQLINTEGER");
static_assert(sizeof(int16_t) == sizeof(SQLSMALLINT), "short values are bound as SQLSMALLINT");

namespace zor {

// SQL types of the two halves of a data stream.
constexpr SQLSMALLINT kSqlClob = SQL_LONGVARCHAR;
constexpr SQLSMALLINT kSqlBlob = SQL_LONGVARBINARY;

inline bool sqlOk(SQLRETURN r) { return r == SQL_SUCCESS; }

inline SQLHANDLE sqlHandle(void* h) { return static_cast<SQLHANDLE>(h); }

// "CALL \"NAME\" (?,?,...)".
std::string callText(const char* procedure, int markers);

// Binds markers 1 to 9 (the return code block's four codes, the server trace level, lReserved1,
// the session's user information and token, lReserved), each only while rc->lRC is 0; a failed
// bind takes the bind form of the 7015 rule. Returns the rc->lRC it leaves.
// `ind` receives the indicators of the nine markers and must live until the execution.
short BindCommParams(void* henv, void* hdbc, void* hstmt, _ZOR_STRUCT_SESSION* session,
                     _ZORCONNECTSTRUCT* connection, _ZORRC_STRUCT* rc, SQLLEN (&ind)[9]);
// The same, with the session's user information and token bound input-output when sessionInOut.
// `failed`, when given, receives the number of the marker whose binding failed.
short bindCommonMarkers(void* henv, void* hdbc, void* hstmt, _ZOR_STRUCT_SESSION* session,
                        _ZORCONNECTSTRUCT* connection, _ZORRC_STRUCT* rc, SQLLEN (&ind)[9], bool sessionInOut,
                        int* failed = nullptr);

// Labels of the SQL/CLI steps in the "SQL Error" entries of a call. A call whose entries name a
// step otherwise ("SQL Execute", "SQL Fetch") sets its own table (static storage) with setLabels.
struct StepLabels {
    const char* prepare = "SQL Prepare";
    const char* bind = "SQLBindParameter";
    const char* execute = "SQLExecute";
    const char* bindCol = "SQLBindCol";
    const char* fetch = "SQLFetch";
    const char* moreResults = "SQLMoreResults";
    const char* closeCursor = "SQL Close Cursor";
    const char* rollback = "SQLEndTran ROLLBACK";
    const char* commit = "SQLEndTran COMMIT";
};

// How a call ends once its block holds its outcome.
enum class End {
    AtOnce,  // returns lRC, writing nothing more
    Exit,    // the exit entry ("Exit rc=0", or the error entry when lRC is not 0)
    Finish,  // the timing entry, then the exit entry
};

// Where a call's statement comes from. Whatever the mode, taking a statement ends an open search
// of the connection (endSearch): a call never runs beside a kept cursor.
enum class Statement {
    ReplaceConnections,  // free the connection's hstmt and allocate the call's into its place
    Own,                 // a statement of the call's own, freed when the call ends
    Kept,                // a statement of the call's own that outlives it (hstmt untouched): the
                         // call hands it on (a cursor kept open across calls) or frees it itself
};

// Ends the open search of the connection, if any: frees its statement (and its cursor with it)
// and clears hSearchStmt. Its transaction is left to the caller.
void endSearch(_ZORCONNECTSTRUCT* connection);

class Call {
public:
    // Runs the handle checks (and clears the block). When check() is not 0 the call returns it
    // at once and does nothing else.
    Call(const char* function, void* hConnection, void* hSession, _ZORRC_STRUCT* rc,
         unsigned checks = kCheckAll, int line = __builtin_LINE())
        : Call(function, hConnection, hSession, rc, {}, checks, line) {}
    // The same, with the call's pointer arguments (in the order the call checks them) probed in
    // the kernel round trip of the handles:
    //     Call call("ZORWriteEvent", hConnection, hSession, pRC, {plEventCode, pszItemID});
    //     if (call.argumentBad(1)) ...
    template <size_t N>
    Call(const char* function, void* hConnection, void* hSession, _ZORRC_STRUCT* rc,
         const void* const (&arguments)[N], unsigned checks = kCheckAll, int line = __builtin_LINE())
        : Call(function, hConnection, hSession, rc, std::span<const void* const>(arguments, N), checks, line) {
        static_assert(N <= kMaxProbedArguments, "more pointer arguments than one probe takes");
    }
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    int32_t check() const { return check_; }
    // Argument i of those given at construction is NULL or unreadable.
    bool argumentBad(size_t i) const { return argumentBad_[i]; }
    _ZORCONNECTSTRUCT* connection() const { return conn_; }
    _ZOR_STRUCT_SESSION* session() const { return session_; }
    _ZORRC_STRUCT* rc() const { return rc_; }
    SQLHSTMT statement() const { return stmt_; }
    const char* function() const { return function_; }
    // The connection passed its check: its level is read directly.
    bool traceOn(unsigned bits) const { return levelOn(conn_, bits); }

    // Writes an entry of this call (the function name is the call's).
    void trace(const char* firstLine, std::initializer_list<TracePair> pairs = {},
               int line = __builtin_LINE()) const {
        ZORTrace(conn_, function_, line, firstLine, pairs);
    }

    // Takes a statement and prepares the CALL of `procedure` with `markers` markers. On failure
    // the block holds 7015 and the SQL/CLI code is returned: the call returns that code at once.
    SQLRETURN prepare(const char* procedure, int markers, Statement mode = Statement::ReplaceConnections,
                      int line = __builtin_LINE());
    // The same, returning lRC: 0, or 7015 after a failed preparation (the call then ends at once
    // with that code). By default on a statement of the call's own.
    int32_t prepareCall(const char* procedure, int markers, Statement mode = Statement::Own,
                        int line = __builtin_LINE());

    // The step labels of this call's diagnostics entries (kept by pointer).
    void setLabels(const StepLabels& labels) { labels_ = &labels; }
    const StepLabels& labels() const { return *labels_; }
    // The text of the timing entry after the milliseconds (kept by pointer; blank by default).
    void setTimingLabel(const char* label) { timingLabel_ = label; }

    // Prepares any statement text on the call's statement (already taken by prepare or take).
    SQLRETURN prepareText(const std::string& text, int line = __builtin_LINE());
    SQLRETURN prepareText(const char* text, int line = __builtin_LINE());
    // Takes the call's statement and returns what its allocation answered. A handle the driver
    // gave back is kept whatever the answer (in hstmt, or as the call's own until it ends), so
    // none is lost; a failed allocation leaves no handle, and the preparation fails on it.
    SQLRETURN takeStatement(Statement mode);
    // Runs the call's steps on a statement an earlier call kept (its cursor open): nothing is
    // taken, replaced or freed, and an open search stays open. The call unbinds what it binds.
    void adoptStatement(SQLHSTMT statement);

    // Markers 1 to 9. With sessionInOut the user information and token of `session` (default:
    // the call's session) are input-output, for the logon that fills them.
    int32_t bindCommon(_ZOR_STRUCT_SESSION* session = nullptr, bool sessionInOut = false);

    // The call's own markers, numbered on from 10 in the order they are bound. Each binds only
    // while lRC is 0; a failure takes the bind form of the 7015 rule. Return lRC.
    int32_t in(const int32_t& v, int line = __builtin_LINE());
    int32_t in(const int16_t& v, int line = __builtin_LINE());
    // A double sent to a FLOAT (double precision) marker.
    int32_t in(const double& v, int line = __builtin_LINE());
    // A 16-bit value sent to a marker the procedure declares INTEGER.
    int32_t inAsInteger(const int16_t& v, int line = __builtin_LINE());
    // An input sent as SQL NULL (indicator -1, no value read). Character and binary markers take
    // their column size.
    int32_t inNull(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize = 0, int line = __builtin_LINE());
    // A character input of a column of `columnSize` characters; the text is sent up to its
    // terminator, never past `bufferSize` bytes.
    int32_t inText(const char* text, SQLULEN columnSize, SQLLEN bufferSize, SQLSMALLINT sqlType = SQL_CHAR,
                   int line = __builtin_LINE());
    int32_t out(int32_t& v, int line = __builtin_LINE());
    int32_t out(int16_t& v, int line = __builtin_LINE());
    int32_t inOut(int32_t& v, int line = __builtin_LINE());
    int32_t inOut(int16_t& v, int line = __builtin_LINE());
    // Input-output, sent as SQL NULL; the procedure's value comes back in v.
    int32_t inNullOut(int32_t& v, int line = __builtin_LINE());
    int32_t inNullOut(int16_t& v, int line = __builtin_LINE());
    // A binary input of exactly `length` bytes.
    int32_t inBinary(const void* data, SQLULEN length, int line = __builtin_LINE());
    // A BINARY(length) output into buf of `length` bytes (its own indicator, preset to length).
    int32_t outBinary(void* buf, SQLULEN length, int line = __builtin_LINE());
    // Character output (or input-output) into buf of bufferSize bytes; a NULL reads as "".
    int32_t outText(char* buf, SQLULEN columnSize, SQLLEN bufferSize, bool input = false,
                    SQLSMALLINT sqlType = SQL_CHAR, int line = __builtin_LINE());
    // A data stream as a CLOB and BLOB pair (prepared for sending first). With inOut the
    // procedure writes its reply into the same buffers; streamReply() then reads it.
    int32_t stream(_ZORPARMLOB_STRUCT& ps, bool inOut, int line = __builtin_LINE());
    // A data stream the procedure writes into the buffers of `ps` (output only); streamReply()
    // then reads it.
    int32_t outStream(_ZORPARMLOB_STRUCT& ps, int line = __builtin_LINE());
    // Starts reading the reply an input-output stream received (used lengths checked against
    // what the driver reported).
    int32_t streamReply(const _ZORPARMLOB_STRUCT& sent, _ZORPARMLOB_STRUCT& reply);

    // Markers bound so far (the next one is markers()+1).
    int markers() const { return nextMarker_ - 1; }
    // The marker whose binding failed (0: none failed).
    int failedMarker() const { return failedMarker_; }

    // Writes the flow entry (bit 0x2) and executes. A failure takes the 7015 rule. When lRC is
    // not 0 afterwards the transaction is rolled back. Returns lRC.
    int32_t execute(const char* flowText, int line = __builtin_LINE()) { return execute(flowText, true, line); }
    int32_t execute(const char* flowText, bool rollbackOnFailure, int line);
    // The last execution failed in SQL/CLI (lRC holds 7015), rather than the procedure setting lRC.
    bool executeFailed() const { return executeFailed_; }

    // End of the transaction; failures take the 7015 rule. An end that answers success with
    // information has happened: its diagnostics are traced and the call goes on as after success.
    void rollback(int line = __builtin_LINE());
    int32_t commit(int line = __builtin_LINE());
    // The last commit or rollback failed (whatever lRC held before it).
    bool endFailed() const { return endFailed_; }

    // Result sets. A failed column binding takes the bind form of the 7015 rule.
    int32_t bindCol(SQLUSMALLINT column, SQLSMALLINT cType, void* target, SQLLEN size, SQLLEN* ind,
                    int line = __builtin_LINE());
    // SQL_SUCCESS, SQL_NO_DATA, or a failure (already reported: lRC 7015), success with
    // information included.
    SQLRETURN fetch(int line = __builtin_LINE());
    // A fetch that counts data with a warning (a value cut to its buffer, 01004) as a row:
    // SQL_SUCCESS for a row, SQL_NO_DATA at the end, anything else a failure (lRC 7015).
    SQLRETURN fetchRow(int line = __builtin_LINE());
    SQLRETURN moreResults(int line = __builtin_LINE());
    // The next result set of a statement that answers several: SQL_SUCCESS when there is one
    // (success with information included), SQL_NO_DATA when there is none (the cursor is then
    // closed and must not be closed again), anything else a failure (lRC 7015, label moreResults).
    SQLRETURN nextResultSet(int line = __builtin_LINE());
    // Releases the column bindings (the buffers of one result set before those of the next).
    void unbindColumns();
    void closeCursor();
    // SQLCloseCursor; a failure takes the 7015 rule (label closeCursor). Returns lRC.
    int32_t closeCursorChecked(int line = __builtin_LINE());

    // Reports a failed SQL/CLI step of this call by the 7015 rule.
    void sqlFailure(const char* step, SqlFailure form, SQLRETURN sqlrc, int line, bool onStatement = true);
    // Traces the diagnostics of a step that answered success with information (traceSqlWarning)
    // and leaves the block as it is.
    void sqlWarning(const char* step, int line, bool onStatement = true);

    // Timing entry (bit 0x8), only after a call that ran to its end.
    void timing(int line = __builtin_LINE()) const {
        if (trace_) trace_->timing(line, timingLabel_);
    }
    // Exit entry; returns lRC.
    int32_t exit(int line = __builtin_LINE());
    // A data stream that could not be built with the builder's `code`: lRC becomes the code, and the
    // error entry `text` stands in place of the exit entry. Returns lRC.
    int32_t streamBuildFailed(int32_t code, const char* text = "Data stream build error", int line = __builtin_LINE()) {
        return failWith(code, text, line);
    }
    // A failure of the call's own: lRC becomes `code`, and the error entry `text` (with the block's
    // codes) stands in place of the exit entry. Returns lRC.
    int32_t failWith(int32_t code, const char* text, int line = __builtin_LINE());
    // Timing and exit entry.
    int32_t finish(int line = __builtin_LINE()) {
        timing(line);
        return exit(line);
    }
    // Ends the call as `how` says; returns lRC.
    int32_t end(End how, int line = __builtin_LINE());

private:
    Call(const char* function, void* hConnection, void* hSession, _ZORRC_STRUCT* rc,
         std::span<const void* const> arguments, unsigned checks, int line);

    struct Output {
        void* target;
        SQLSMALLINT cType;
        SQLLEN bufferSize;
        SQLLEN* ind;
    };
    // The indicator of marker nextMarker_ + ahead (one per marker), or null past the markers.
    SQLLEN* nextIndicator(int ahead = 0);
    int32_t bind(SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, void* value,
                 SQLLEN bufferSize, SQLLEN* ind, int line);
    // An output or input-output number: its indicator starts at 0 and a NULL it receives reads as 0.
    int32_t bindNumberOutput(SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType, void* v, int line,
                             bool nullInput = false);
    void fixNullOutputs();
    // Binds the two halves of a stream with these directions and used lengths.
    int32_t bindStream(_ZORPARMLOB_STRUCT& ps, SQLSMALLINT io, SQLLEN clobUsed, SQLLEN blobUsed, int line);
    void endTransaction(SQLSMALLINT completion, const char* step, int line);
    // A step that delivers data: SQL_SUCCESS (success with information included), SQL_NO_DATA, or
    // a failure reported under `step` by the 7015 rule.
    SQLRETURN dataStep(SQLRETURN r, const char* step, int line);

    const char* function_;
    _ZORCONNECTSTRUCT* conn_ = nullptr;
    _ZOR_STRUCT_SESSION* session_ = nullptr;
    _ZORRC_STRUCT* rc_ = nullptr;
    int32_t check_ = 0;
    bool argumentBad_[kMaxProbedArguments] = {};
    std::optional<CallTrace> trace_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool ownStatement_ = false;
    int nextMarker_ = 1;
    int failedMarker_ = 0;
    bool columnsBound_ = false;
    bool executeFailed_ = false;
    bool endFailed_ = false;
    // Indicators of the markers (marker k at k - 1): in the call itself for up to kInlineMarkers.
    static constexpr int kInlineMarkers = 32;
    void reserveMarkers(int markers);
    int capacity_ = 0;
    SQLLEN inlineIndicators_[kInlineMarkers];
    std::unique_ptr<SQLLEN[]> heapIndicators_;
    SQLLEN* indicators_ = nullptr;
    const StepLabels* labels_ = &kDefaultLabels;
    const char* timingLabel_ = "";
    static const StepLabels kDefaultLabels;
    std::vector<Output> outputs_;
    struct StreamBinding {
        const _ZORPARMLOB_STRUCT* ps;
        SQLLEN* clobInd;
        SQLLEN* blobInd;
    };
    std::vector<StreamBinding> streams_;
};

}  // namespace zor
