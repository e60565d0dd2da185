/*
 * Runs one stored procedure call over ODBC: checks the handles, takes and prepares a statement,
 * binds the parameter markers in order, executes, ends the transaction and reads result sets. The
 * caller's return-code structure carries the state between steps: once its lRC is nonzero, the
 * marker bindings that follow do nothing, so a chain of them needs one test at its end. Values are
 * bound by address and read or written at execution, so they must outlive it. Nine common markers
 * come first, the procedure's own start at marker 10. The destructor frees the statement or strips
 * its bindings.
 */
#include "runtime/call.h"

#include <algorithm>
#include <cstring>

namespace zor {

// With the name P, 3 markers give CALL "P" (?,?,?) and 0 or fewer give CALL "P" (). The name is
// put between the quotes as it is, so a quote inside it would end the identifier early.
std::string callText(const char* procedure, int markers) {
    std::string text = "CALL \"";
    text += procedure;
    text += "\" (";
    for (int i = 0; i < markers; ++i) {
        if (i) text += ',';
        text += '?';
    }
    text += ')';
    return text;
}

namespace {

// Length of a character input: up to its terminator, never past the buffer or the column.
SQLLEN textLength(const char* text, SQLLEN bufferSize, SQLULEN columnSize) {
    // A negative buffer size counts as 0. A text without a terminator is cut at the smaller bound:
    // with a 255-byte buffer and a column of 254, at most 254 bytes are looked at.
    size_t bound = std::min<size_t>(static_cast<size_t>(std::max<SQLLEN>(bufferSize, 0)), columnSize);
    return static_cast<SQLLEN>(strnlen(text, bound));
}

}  // namespace

// The form with both session texts as pure input. The caller keeps ind alive until the statement
// has been executed, because the driver reads and writes it then.
short BindCommParams(void* henv, void* hdbc, void* hstmt, _ZOR_STRUCT_SESSION* session,
                     _ZORCONNECTSTRUCT* connection, _ZORRC_STRUCT* rc, SQLLEN (&ind)[9]) {
    return bindCommonMarkers(henv, hdbc, hstmt, session, connection, rc, ind, false);
}

// Binds markers 1 to 9 and stops at the first that does not return SQL_SUCCESS, leaving its number
// in *failed. rc->lRC must be 0 on entry, since the loop tests it before the first marker too. The
// addresses inside rc, connection, session and ind stay with the statement, so all four must live
// until execution or until the parameters are reset.
short bindCommonMarkers(void* henv, void* hdbc, void* hstmt, _ZOR_STRUCT_SESSION* session,
                        _ZORCONNECTSTRUCT* connection, _ZORRC_STRUCT* rc, SQLLEN (&ind)[9], bool sessionInOut,
                        int* failed) {
    const SQLSMALLINT sessionIO = sessionInOut ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT;
    struct Marker {
        SQLSMALLINT io, cType, sqlType;
        SQLULEN columnSize;
        void* value;
        SQLLEN bufferSize;
        bool text;
    };
    // The position in this table is the marker number less one and must match the parameter order
    // of the procedures. The first four rows point into rc itself, so executing the statement
    // overwrites the return codes with those of the server.
    const Marker markers[9] = {
        {SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, &rc->lRC, 0, false},
        {SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, &rc->lReason, 0, false},
        {SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, &rc->lExtRC, 0, false},
        {SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, &rc->lExtReason, 0, false},
        {SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, &connection->sTraceServerLevel, 0, false},
        {SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &connection->lReserved1, 0, false},
        {sessionIO, SQL_C_CHAR, SQL_VARCHAR, 254, session->szUserInfo, sizeof session->szUserInfo, true},
        {sessionIO, SQL_C_CHAR, SQL_CHAR, 32, session->szUserToken, sizeof session->szUserToken, true},
        {SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, &connection->lReserved, 0, false},
    };
    for (int i = 0; i < 9 && rc->lRC == 0; ++i) {
        const Marker& m = markers[i];
        // A numeric input keeps a null indicator, which tells ODBC that the value is not NULL.
        // Texts need one for their length, outputs need one so that a returned NULL can be
        // reported.
        SQLLEN* indicator = nullptr;
        if (m.text) {
            ind[i] = textLength(static_cast<const char*>(m.value), m.bufferSize, m.columnSize);
            indicator = &ind[i];
        } else if (m.io != SQL_PARAM_INPUT) {
            ind[i] = 0;
            indicator = &ind[i];
        }
        SQLRETURN r = SQLBindParameter(sqlHandle(hstmt), static_cast<SQLUSMALLINT>(i + 1), m.io, m.cType,
                                       m.sqlType, m.columnSize, 0, m.value, m.bufferSize, indicator);
        // The ODBC code becomes lRC, so even SQL_SUCCESS_WITH_INFO (1) counts as a failure here
        // and ends the loop.
        rc->lRC = r;
        if (r != SQL_SUCCESS && failed) *failed = i + 1;
        if (r != SQL_SUCCESS)
            logSqlError(connection, session, "BindCommParams", __LINE__, "SQLBindParameter", SqlFailure::Bind, r,
                        henv, hdbc, hstmt, rc);
    }
    return static_cast<short>(rc->lRC);
}

const StepLabels Call::kDefaultLabels{};

// When the check fails, the constructor leaves before the connection, session and return codes are
// taken over and before the trace starts; check_ then holds the reason and no further step may be
// run on the object. The session is kept just when kCheckSession was asked for, otherwise session_
// is null.
Call::Call(const char* function, void* hConnection, void* hSession, _ZORRC_STRUCT* rc,
           std::span<const void* const> arguments, unsigned checks, int line)
    : function_(function) {
    check_ = verifyHandles(hConnection, hSession, rc, checks, true, arguments, argumentBad_);
    if (check_ != 0) return;
    conn_ = static_cast<_ZORCONNECTSTRUCT*>(hConnection);
    session_ = (checks & kCheckSession) ? static_cast<_ZOR_STRUCT_SESSION*>(hSession) : nullptr;
    rc_ = rc;
    trace_.emplace(conn_, function_, line);
}

Call::~Call() {
    if (stmt_ == SQL_NULL_HSTMT) return;
    if (ownStatement_) {
        // Freeing the handle also drops its cursor and bindings, so nothing needs resetting first.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        return;
    }
    // The statement stays with the connection; it must not keep pointers into this call.
    if (nextMarker_ > 1) SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    // Columns have their own reset: SQL_RESET_PARAMS leaves them bound, and a later fetch on the
    // connection's statement would write into variables that are gone.
    if (columnsBound_) SQLFreeStmt(stmt_, SQL_UNBIND);
}

// Frees the statement of a search left open on the connection. The handle is cleared afterwards,
// so a second call does nothing.
void endSearch(_ZORCONNECTSTRUCT* connection) {
    if (!connection->hSearchStmt) return;
    SQLFreeHandle(SQL_HANDLE_STMT, sqlHandle(connection->hSearchStmt));
    connection->hSearchStmt = nullptr;
}

// Ends any open search first, then allocates. After a failed allocation stmt_ is the null handle,
// which the destructor skips.
SQLRETURN Call::takeStatement(Statement mode) {
    endSearch(conn_);
    SQLHDBC hdbc = sqlHandle(conn_->hdbc);
    if (mode == Statement::ReplaceConnections) {
        if (conn_->hstmt) SQLFreeHandle(SQL_HANDLE_STMT, sqlHandle(conn_->hstmt));
        // Cleared before the allocation, so that the connection does not hold on to a freed handle
        // while the new one is being made.
        conn_->hstmt = nullptr;
    }
    SQLHSTMT fresh = SQL_NULL_HSTMT;
    const SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &fresh);
    // Success with information still hands back a handle: it is kept, to be freed like any other.
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) fresh = SQL_NULL_HSTMT;
    if (mode == Statement::Own) {
        ownStatement_ = true;
    } else if (mode == Statement::ReplaceConnections) {
        conn_->hstmt = fresh;
    }
    stmt_ = fresh;
    return r;
}

// Uses a statement that belongs to someone else: the destructor resets its bindings but does not
// free it.
void Call::adoptStatement(SQLHSTMT statement) {
    ownStatement_ = false;
    stmt_ = statement;
}

SQLRETURN Call::prepare(const char* procedure, int markers, Statement mode, int line) {
    // What allocates comes first: nothing can fail between taking the statement and preparing.
    reserveMarkers(markers);
    const SQLRETURN taken = takeStatement(mode);
    // An allocation that warned counts as a failed step, reported as a failed preparation would be
    // (a failed one shows in the preparation on the invalid handle).
    if (taken == SQL_SUCCESS_WITH_INFO) {
        sqlFailure("SQLAllocHandle", SqlFailure::Step, taken, line, /*onStatement=*/false);
        return taken;
    }
    // The text of callText, built in place when it fits (any procedure name a call uses does).
    char text[256];
    const size_t name = std::strlen(procedure);
    // A negative count becomes 0 as in callText; cast directly to size_t it would turn into a huge
    // number.
    const size_t count = markers > 0 ? static_cast<size_t>(markers) : 0;
    if (name + 2 * count + 10 > sizeof text) return prepareText(callText(procedure, markers).c_str(), line);
    char* p = text;
    std::memcpy(p, "CALL \"", 6);
    p += 6;
    std::memcpy(p, procedure, name);
    p += name;
    std::memcpy(p, "\" (", 3);
    p += 3;
    for (size_t i = 0; i < count; ++i) {
        if (i) *p++ = ',';
        *p++ = '?';
    }
    *p++ = ')';
    *p = '\0';
    return prepareText(text, line);
}

// Must run before the first binding and not again after it: the driver keeps the addresses of the
// indicators, and a new array would leave it with stale ones. Room is made for at least the nine
// common markers plus one, so 4 markers give a capacity of 10 and 12 give 13. Reserving outputs_
// here keeps the later bindings from allocating.
void Call::reserveMarkers(int markers) {
    capacity_ = std::max(markers, 9) + 1;
    if (capacity_ <= kInlineMarkers) {
        indicators_ = inlineIndicators_;
    } else {
        heapIndicators_ = std::make_unique<SQLLEN[]>(static_cast<size_t>(capacity_));
        indicators_ = heapIndicators_.get();
    }
    outputs_.reserve(static_cast<size_t>(capacity_));
}

// Gives the return code in rc_ instead of the ODBC code that prepare returns.
int32_t Call::prepareCall(const char* procedure, int markers, Statement mode, int line) {
    prepare(procedure, markers, mode, line);
    return rc_->lRC;
}

SQLRETURN Call::prepareText(const std::string& text, int line) { return prepareText(text.c_str(), line); }

SQLRETURN Call::prepareText(const char* text, int line) {
    // The driver manager and the driver only read the text.
    SQLRETURN r = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
    if (!sqlOk(r)) sqlFailure(labels_->prepare, SqlFailure::Step, r, line);
    return r;
}

// With onStatement false a null statement is passed on, for steps that work on the connection,
// such as ending a transaction.
void Call::sqlFailure(const char* step, SqlFailure form, SQLRETURN sqlrc, int line, bool onStatement) {
    logSqlError(conn_, session_, function_, line, step, form, sqlrc, conn_->henv, conn_->hdbc,
                onStatement ? stmt_ : nullptr, rc_);
}

// Unlike sqlFailure it does not hand over rc_, so the return codes stay as they are.
void Call::sqlWarning(const char* step, int line, bool onStatement) {
    traceSqlWarning(conn_, session_, function_, line, step, conn_->henv, conn_->hdbc, onStatement ? stmt_ : nullptr);
}

// Marker n uses indicator n - 1: with marker 10 next, ahead 0 gives index 9 and ahead 1 gives
// index 10. It must be asked for before bind, which advances nextMarker_. Past the reserved
// capacity the result is null, and callers then bind without an indicator.
SQLLEN* Call::nextIndicator(int ahead) {
    const int index = nextMarker_ - 1 + ahead;
    if (index < 0 || index >= capacity_) return nullptr;
    return &indicators_[index];
}

// Binds markers 1 to 9 and makes the next binding number 10. A null session means the one of this
// call; another can be given so that the in/out texts land there.
int32_t Call::bindCommon(_ZOR_STRUCT_SESSION* session, bool sessionInOut) {
    if (!session) session = session_;
    // An adopted statement may not have gone through prepare, which is where the indicators are
    // otherwise reserved.
    if (!indicators_) reserveMarkers(9);
    // The first nine indicators belong to the common markers.
    SQLLEN(&ind)[9] = *reinterpret_cast<SQLLEN(*)[9]>(indicators_);
    int32_t* codes[4] = {&rc_->lRC, &rc_->lReason, &rc_->lExtRC, &rc_->lExtReason};
    // Registered so that fixNullOutputs turns a code returned as NULL into 0.
    for (int i = 0; i < 4; ++i) outputs_.push_back({codes[i], SQL_C_SLONG, 0, &ind[i]});
    if (sessionInOut) {
        outputs_.push_back({session->szUserInfo, SQL_C_CHAR, sizeof session->szUserInfo, &ind[6]});
        outputs_.push_back({session->szUserToken, SQL_C_CHAR, sizeof session->szUserToken, &ind[7]});
    }
    bindCommonMarkers(conn_->henv, conn_->hdbc, stmt_, session, conn_, rc_, ind, sessionInOut, &failedMarker_);
    nextMarker_ = 10;
    return rc_->lRC;
}

// The one place that binds the markers after the common nine. With lRC already nonzero it uses up
// no marker number. Anything but SQL_SUCCESS is a failure, and failedMarker_ keeps its number.
int32_t Call::bind(SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, void* value,
                   SQLLEN bufferSize, SQLLEN* ind, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    const int marker = nextMarker_++;
    SQLRETURN r = SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(marker), io, cType, sqlType,
                                   columnSize, 0, value, bufferSize, ind);
    rc_->lRC = r;
    if (r != SQL_SUCCESS) failedMarker_ = marker;
    if (r != SQL_SUCCESS) sqlFailure(labels_->bind, SqlFailure::Bind, r, line);
    return rc_->lRC;
}

// Binds the address of v, not its value: v must still exist at execution, so a temporary must not
// be passed. The same holds for the other input forms. The const_cast is sound because the driver
// just reads an input parameter.
int32_t Call::in(const int32_t& v, int line) {
    return bind(SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, const_cast<int32_t*>(&v), 0, nullptr, line);
}

int32_t Call::in(const int16_t& v, int line) {
    return bind(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, const_cast<int16_t*>(&v), 0, nullptr, line);
}

int32_t Call::in(const double& v, int line) {
    return bind(SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, const_cast<double*>(&v), 0, nullptr, line);
}

// For an INTEGER parameter whose value is held in 16 bits; the driver widens it.
int32_t Call::inAsInteger(const int16_t& v, int line) {
    return bind(SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_INTEGER, 0, const_cast<int16_t*>(&v), 0, nullptr, line);
}

int32_t Call::inNull(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    SQLLEN* ind = nextIndicator();
    if (ind) *ind = SQL_NULL_DATA;
    // A character buffer would be columnSize + 1 bytes, a binary one columnSize: the length a
    // value of the marker's size needs, although none is read.
    SQLLEN bufferSize = 0;
    if (cType == SQL_C_CHAR) bufferSize = static_cast<SQLLEN>(columnSize) + 1;
    if (cType == SQL_C_BINARY) bufferSize = static_cast<SQLLEN>(columnSize);
    return bind(SQL_PARAM_INPUT, cType, sqlType, columnSize, nullptr, bufferSize, ind, line);
}

// The length is measured now, while the characters are read at execution. A text changed in
// between is sent with the old length.
int32_t Call::inText(const char* text, SQLULEN columnSize, SQLLEN bufferSize, SQLSMALLINT sqlType, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    SQLLEN* ind = nextIndicator();
    if (ind) *ind = textLength(text, bufferSize, columnSize);
    return bind(SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, columnSize, const_cast<char*>(text), bufferSize, ind, line);
}

int32_t Call::bindNumberOutput(SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType, void* v, int line,
                               bool nullInput) {
    // Leaving early keeps an output that will not be bound out of outputs_.
    if (rc_->lRC != 0) return rc_->lRC;
    SQLLEN* ind = nextIndicator();
    // SQL_NULL_DATA matters for in/out markers, which then send NULL whatever v holds. At
    // execution the driver replaces it with the state of the returned value.
    if (ind) *ind = nullInput ? SQL_NULL_DATA : 0;
    outputs_.push_back({v, cType, 0, ind});
    return bind(io, cType, sqlType, 0, v, 0, ind, line);
}

int32_t Call::out(int32_t& v, int line) {
    return bindNumberOutput(SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, &v, line);
}

int32_t Call::out(int16_t& v, int line) {
    return bindNumberOutput(SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, &v, line);
}

int32_t Call::inOut(int32_t& v, int line) {
    return bindNumberOutput(SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, &v, line);
}

int32_t Call::inOut(int16_t& v, int line) {
    return bindNumberOutput(SQL_PARAM_INPUT_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, &v, line);
}

// Sends NULL and receives into v. If the server returns NULL as well, fixNullOutputs sets v to 0.
int32_t Call::inNullOut(int32_t& v, int line) {
    return bindNumberOutput(SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, &v, line, /*nullInput=*/true);
}

int32_t Call::inNullOut(int16_t& v, int line) {
    return bindNumberOutput(SQL_PARAM_INPUT_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, &v, line, /*nullInput=*/true);
}

int32_t Call::inBinary(const void* data, SQLULEN length, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    SQLLEN* ind = nextIndicator();
    if (ind) *ind = static_cast<SQLLEN>(length);
    return bind(SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, length, const_cast<void*>(data),
                static_cast<SQLLEN>(length), ind, line);
}

// Not registered in outputs_, so fixNullOutputs leaves buf alone when the server returns NULL.
int32_t Call::outBinary(void* buf, SQLULEN length, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    SQLLEN* ind = nextIndicator();
    if (ind) *ind = static_cast<SQLLEN>(length);
    return bind(SQL_PARAM_OUTPUT, SQL_C_BINARY, SQL_BINARY, length, buf, static_cast<SQLLEN>(length), ind, line);
}

// bufferSize includes the terminator. With input set, the current content of buf is sent, so it
// must hold a valid text by then; a NULL coming back becomes an empty string.
int32_t Call::outText(char* buf, SQLULEN columnSize, SQLLEN bufferSize, bool input, SQLSMALLINT sqlType,
                      int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    SQLLEN* ind = nextIndicator();
    if (ind) *ind = input ? textLength(buf, bufferSize, columnSize) : 0;
    outputs_.push_back({buf, SQL_C_CHAR, bufferSize, ind});
    return bind(input ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT, SQL_C_CHAR, sqlType, columnSize, buf, bufferSize,
                ind, line);
}

int32_t Call::stream(_ZORPARMLOB_STRUCT& ps, bool inOut, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    // Must come before the offsets are read below, as they are the lengths sent. A missing buffer
    // is sent as NULL.
    ZORParmPrepareToSend(&ps);
    return bindStream(ps, inOut ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT,
                      ps.pClob ? static_cast<SQLLEN>(ps.lClobOffset) : SQL_NULL_DATA,
                      ps.pBlob ? static_cast<SQLLEN>(ps.lBlobOffset) : SQL_NULL_DATA, line);
}

int32_t Call::outStream(_ZORPARMLOB_STRUCT& ps, int line) {
    if (rc_->lRC != 0) return rc_->lRC;
    return bindStream(ps, SQL_PARAM_OUTPUT, 0, 0, line);
}

// Takes two markers, first the CLOB and then the BLOB. Both indicators are fetched before either
// bind because bind moves nextMarker_ on. The column sizes are the full buffer lengths, the
// indicators the bytes in use.
int32_t Call::bindStream(_ZORPARMLOB_STRUCT& ps, SQLSMALLINT io, SQLLEN clobUsed, SQLLEN blobUsed, int line) {
    SQLLEN* clobInd = nextIndicator(0);
    SQLLEN* blobInd = nextIndicator(1);
    if (clobInd) *clobInd = clobUsed;
    if (blobInd) *blobInd = blobUsed;
    streams_.push_back({&ps, clobInd, blobInd});
    if (bind(io, SQL_C_CHAR, kSqlClob, ps.lClobLength, ps.pClob, ps.lClobLength, clobInd, line) != 0)
        return rc_->lRC;
    return bind(io, SQL_C_BINARY, kSqlBlob, ps.lBlobLength, ps.pBlob, ps.lBlobLength, blobInd, line);
}

// Sets reply up to parse what the server wrote into the buffers of sent. The binding is found by
// address, so sent must be the very structure that was bound, not a copy; an unknown one is parsed
// as empty.
int32_t Call::streamReply(const _ZORPARMLOB_STRUCT& sent, _ZORPARMLOB_STRUCT& reply) {
    auto valid = [](const SQLLEN* ind, uint32_t size) -> uint32_t {
        // A negative indicator (NULL or unknown length) counts as no data. A truncated value can
        // report more than the buffer holds, so 1500 with a size of 1000 gives 1000.
        if (!ind || *ind < 0) return 0;
        return static_cast<uint32_t>(std::min<SQLLEN>(*ind, size));
    };
    for (const StreamBinding& b : streams_) {
        if (b.ps != &sent) continue;
        return ZORParmInitForParseAPITr(&reply, conn_, sent.pClob, valid(b.clobInd, sent.lClobLength), sent.pBlob,
                                        valid(b.blobInd, sent.lBlobLength));
    }
    return ZORParmInitForParseAPITr(&reply, conn_, sent.pClob, 0, sent.pBlob, 0);
}

// ODBC reports a NULL in the indicator and does not fill the target, which would otherwise keep
// its old value. Numbers become 0 and texts empty.
void Call::fixNullOutputs() {
    for (const Output& o : outputs_) {
        if (!o.ind || *o.ind != SQL_NULL_DATA) continue;
        switch (o.cType) {
            case SQL_C_SLONG: *static_cast<int32_t*>(o.target) = 0; break;
            case SQL_C_SSHORT: *static_cast<int16_t*>(o.target) = 0; break;
            case SQL_C_CHAR:
                if (o.bufferSize > 0) static_cast<char*>(o.target)[0] = '\0';
                break;
            default: break;
        }
    }
}

int32_t Call::execute(const char* flowText, bool rollbackOnFailure, int line) {
    if (flowText && traceOn(ZOR_TRACE_FLOW)) trace(flowText, {}, line);
    SQLRETURN r = SQLExecute(stmt_);
    // Before lRC is tested, since lRC is itself an output: returned as NULL, it has to count as 0.
    fixNullOutputs();
    executeFailed_ = !sqlOk(r);
    if (executeFailed_) sqlFailure(labels_->execute, SqlFailure::Step, r, line);
    // lRC can be nonzero although SQLExecute succeeded, when the procedure itself reported an
    // error through marker 1. executeFailed_ tells the two cases apart.
    if (rc_->lRC != 0 && rollbackOnFailure) rollback(line);
    return rc_->lRC;
}

// Ends the transaction of the whole connection, including work done through its other statements.
// endFailed_ stays false after a mere warning.
void Call::endTransaction(SQLSMALLINT completion, const char* step, int line) {
    const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, sqlHandle(conn_->hdbc), completion);
    endFailed_ = !sqlOk(r) && r != SQL_SUCCESS_WITH_INFO;
    // Success with information: the transaction has ended all the same.
    if (r == SQL_SUCCESS_WITH_INFO) {
        sqlWarning(step, line, false);
    } else if (!sqlOk(r)) {
        sqlFailure(step, SqlFailure::Step, r, line, false);
    }
}

void Call::rollback(int line) { endTransaction(SQL_ROLLBACK, labels_->rollback, line); }

// Commits without looking at lRC first, so the caller must have checked execute. The result may
// also be a code left by an earlier step.
int32_t Call::commit(int line) {
    endTransaction(SQL_COMMIT, labels_->commit, line);
    return rc_->lRC;
}

// Does not stop on an earlier nonzero lRC, unlike bind. target and ind are written at each fetch
// and must live until the columns are unbound.
int32_t Call::bindCol(SQLUSMALLINT column, SQLSMALLINT cType, void* target, SQLLEN size, SQLLEN* ind, int line) {
    columnsBound_ = true;
    SQLRETURN r = SQLBindCol(stmt_, column, cType, target, size, ind);
    // Like a parameter binding: lReason the bind's code, lExtRC 0.
    if (!sqlOk(r)) sqlFailure(labels_->bindCol, SqlFailure::Bind, r, line);
    return rc_->lRC;
}

SQLRETURN Call::fetch(int line) {
    SQLRETURN r = SQLFetch(stmt_);
    // Success with information (a truncated column, for one) is a failure like any other.
    if (r == SQL_SUCCESS || r == SQL_NO_DATA) return r;
    sqlFailure(labels_->fetch, SqlFailure::Step, r, line);
    return r;
}

// The lenient reading of a result: a warning is folded into SQL_SUCCESS, so callers compare with
// one value. A truncated column therefore passes without a report and has to be noticed through
// its indicator.
SQLRETURN Call::dataStep(SQLRETURN r, const char* step, int line) {
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) return SQL_SUCCESS;
    if (r == SQL_NO_DATA) return r;
    sqlFailure(step, SqlFailure::Step, r, line);
    return r;
}

SQLRETURN Call::fetchRow(int line) { return dataStep(SQLFetch(stmt_), labels_->fetch, line); }

// Strict like fetch: a warning is reported as a failure. nextResultSet accepts it.
SQLRETURN Call::moreResults(int line) {
    SQLRETURN r = SQLMoreResults(stmt_);
    if (r == SQL_SUCCESS || r == SQL_NO_DATA) return r;
    sqlFailure(labels_->moreResults, SqlFailure::Step, r, line);
    return r;
}

SQLRETURN Call::nextResultSet(int line) { return dataStep(SQLMoreResults(stmt_), labels_->moreResults, line); }

// For use before the bound variables go out of scope while the statement is still in use.
// columnsBound_ stays set, so the destructor unbinds again, which does no harm.
void Call::unbindColumns() {
    if (columnsBound_) SQLFreeStmt(stmt_, SQL_UNBIND);
}

// Does nothing when no cursor is open, whereas SQLCloseCursor, used by closeCursorChecked, reports
// an error in that case.
void Call::closeCursor() { SQLFreeStmt(stmt_, SQL_CLOSE); }

int32_t Call::closeCursorChecked(int line) {
    SQLRETURN r = SQLCloseCursor(stmt_);
    if (!sqlOk(r)) sqlFailure(labels_->closeCursor, SqlFailure::Step, r, line);
    return rc_->lRC;
}

int32_t Call::end(End how, int line) {
    switch (how) {
        case End::AtOnce: return rc_->lRC;
        case End::Exit: return exit(line);
        case End::Finish: return finish(line);
    }
    return rc_->lRC;
}

// Writes the exit trace if the constructor got as far as starting one. It neither ends the
// transaction nor releases the statement.
int32_t Call::exit(int line) {
    if (trace_) trace_->exit(session_, line, rc_);
    return rc_->lRC;
}

// The code is stored before logging so that the logger, which receives rc_, sees it. The reason
// fields are not set here.
int32_t Call::failWith(int32_t code, const char* text, int line) {
    rc_->lRC = code;
    ZORLogError(conn_, session_, function_, line, text, rc_);
    return rc_->lRC;
}

}  // namespace zor
