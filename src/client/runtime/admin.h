// The administration calls as data: one stored procedure each, whose argument checks, markers and
// stream records are tables that the engine runs. An export reads like the description of its call:
//
//   Call call("ZORBuildCompType", hConnection, hSession, pRC);
//   if (call.check()) return call.check();
//   if (call.prepareCall("ZORBUILDCOMPTYPE", 10) != 0) return pRC->lRC;  // 7015, no exit entry
//   CheckState st(call);
//   const Check checks[] = {
//       {.kind = CheckKind::Pointer, .arg = plCompTypeID, .message = "...", .end = End::Exit},
//       {.kind = CheckKind::Range, .arg = plCompTypeID, .message = "...", .end = End::Exit,
//        .min = 1, .limit = 46665},
//   };
//   if (const Refusal r = runChecks(st, checks)) return call.end(r.end);
//   const MarkerSpec markers[] = {{.kind = MarkerKind::Integer, .value = plCompTypeID}};
//   if (bindMarkers(call, markers, st.action())) return call.exit();
//   if (executeAndCommit(call, "Call SP") != 0) return pRC->lRC;  // rolled back, exit entry written
//   return call.finish();
//
// Checks (runChecks). Rows run in order; a row applies to the actions of its `actions` set (0: to
// every action; the action is known once an Action row has passed). A refused row writes its
// message as an entry of its own at any trace level (only under `traceBit` when one is named; a
// row without a message writes none), sets lRC to its code and ends the call as its `end` says.
// Rows marked Group::Collected that follow one another form one group: every applicable row of
// the group is tested and writes its message, and the group ends with the code and the end of its
// first refused row. A refused row marked Group::Noted writes its message and notes its code and
// end, and the checks go on, past rows of any group: a later row that refuses on its own still
// ends the call as it says, and otherwise the table ends with the first noted refusal. Kinds:
//   Pointer   arg NULL (unless nullOk) or its first byte unreadable
//   Text      arg NULL (unless nullOk), unreadable, longer than `limit` characters, or empty unless
//             emptyOk
//   Language  the language rule: a NULL, unreadable or empty arg stands for the session's language
//             (szLanguage of the session); any other code must have exactly 3 characters, else
//             the row's message (default "Invalid length to language code"); the code in use is
//             st.language() from then on (the session's before the row runs; st.languageGiven()
//             tells whether it is the argument's)
//   Action    *arg (a short; its pointer checked by an earlier row) outside `allowed`; on passing
//             it becomes st.action(); a value that cannot be read passes (its pointer's row tells)
//   Range     *arg (`width` 2 or 4 bytes) below `min` or above `limit`
//   Count     *arg (`width` 2 or 4 bytes) below 0: a negative count is refused before anything is
//             sent (its message, 7123 by default)
//   Test      test(st, arg) answers true (arg is read by the test, after the rows that check it)
//   Rewrite   never refuses: *arg (`width` 2 or 4 bytes; its pointer checked by an earlier row)
//             below 0 becomes -1 in the caller's variable (an id whose negatives all ask for
//             every entry); the only kind that writes
//   Records   `count` records of `recordSize` bytes at arg: refused when the count (`width` 2 or 4
//             bytes at `count`) is above 0 and not every byte of the records can be read
// The pointers that the rows test or read (a Records row's count) are probed in one group before
// the first row runs (what a row then finds is what a probe of its own would have found). A Range,
// Count, Rewrite or Records row whose value cannot be read passes: the row that checks its pointer
// tells, which matters after a noted refusal.
// A row with `applies` runs only when applies(st) answers true at its turn. A Text row with
// `requestText` also refuses '&', CR and LF.
//
// Markers (bindMarkers). A table of the call's own markers from 10 on, in marker order, bound after
// the nine common ones, each only while lRC is 0. A marker is sent as SQL NULL for the actions of
// its `nullFor` set, and as an output instead of an input for those of `outFor` (an input-output
// with `nullIn` sends SQL NULL and takes the procedure's value back). A marker that
// carries a caller's pointer (`probe` set) is checked first, before anything is bound: NULL is sent
// as SQL NULL (an input; an output or input-output NULL is refused), an unreadable pointer is
// refused with 7123 and `message` ("Invalid pointer to ..."), so that no pointer the action's checks
// skip is ever read. An `emptyIsNull` text that can be read and is empty goes as SQL NULL too. The
// result names the failing marker (1 to 9: a common one), so a call can end differently by marker.
// A refused pointer leaves 7123 in lRC, a failed bind 7015.
//
// Records (appendRecords). A record schema lists its stream elements in the record's fixed order:
// element id, type, offset and width of the field. CHAR fields are fixed-width arrays sent with
// their text up to the first zero, never past the field; SHORT, LONG, BIGINT and DOUBLE fields are
// read at their offset. recordsWhole tests that every record of an array can be read from its first
// to its last byte. checkRecords tests the fields of a caller's records that a call sends, record by
// record and field by field: numbers readable, texts readable over their whole field and, when
// lengths count, terminated within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "runtime/call.h"
#include "runtime/stream.h"

namespace zor {

// ---- actions --------------------------------------------------------------------------------

// A set of action codes (ACTION_CODE values 0 to 31) as bits.
template <class... A>
constexpr uint32_t actionSet(A... actions) {
    return ((1u << static_cast<unsigned>(actions)) | ... | 0u);
}
constexpr bool inActionSet(uint32_t set, int32_t action) {
    return action >= 0 && action < 32 && (set & (1u << static_cast<unsigned>(action))) != 0;
}

// The sets of the define calls' actions.
inline constexpr uint32_t kActionAdd = actionSet(ACTION_ADD);
inline constexpr uint32_t kActionUpdate = actionSet(ACTION_UPDATE);
inline constexpr uint32_t kActionDelete = actionSet(ACTION_DELETE);
inline constexpr uint32_t kDefineActions = kActionAdd | kActionUpdate | kActionDelete;

// ---- checks ---------------------------------------------------------------------------------

enum class CheckKind : uint8_t { Pointer, Text, Language, Action, Range, Count, Test, Rewrite, Records };
enum class Group : uint8_t { First, Collected, Noted };

class CheckState;

struct Check {
    CheckKind kind;
    const void* arg = nullptr;
    const char* message = nullptr;
    int32_t code = ZOR_RC_INVALID_PARAMETER;
    End end = End::AtOnce;
    uint32_t actions = 0;   // actionSet the row applies to; 0: every action
    uint32_t allowed = 0;   // Action: the accepted codes
    int32_t min = 0;        // Range: lowest value accepted
    int32_t limit = 0;      // Text: longest text; Range: highest value accepted
    uint8_t width = 4;      // Range, Count, Rewrite, Records: bytes of the value or count (2: short, 4: long)
    bool emptyOk = true;    // Text: an empty text passes
    bool nullOk = false;    // Pointer, Text: a NULL arg passes (an argument that may be left out)
    Group group = Group::First;
    unsigned traceBit = 0;  // the message only under these trace bits; 0: at any level
    bool (*test)(const CheckState& st, const void* arg) = nullptr;
    const void* count = nullptr;  // Records: the count of the records
    size_t recordSize = 0;        // Records: bytes of one record
    bool requestText = false;  // Text: the value goes into a resource-manager request, so '&', CR
                               // and LF are refused
    // The row runs only when this answers true; asked at the row's turn, once the rows before it
    // passed (so it may read what they checked). Null: always.
    bool (*applies)(const CheckState& st) = nullptr;
};

// What the checks of one call found: the action and the language in use.
class CheckState {
public:
    // `context`: what a call's test and applies functions read besides their row (its arguments).
    explicit CheckState(Call& call, void* context = nullptr);
    Call& call() const { return call_; }
    void* context() const { return context_; }
    // The action once an Action row passed, else -1.
    int16_t action() const { return action_; }
    // The language code in use: the argument once a Language row passed it, else the session's.
    const char* language() const { return language_; }
    bool languageIs(const char* code) const;
    // A Language row passed on a code of the argument's own (not on the session's).
    bool languageGiven() const { return languageGiven_; }

private:
    friend struct CheckRunner;
    Call& call_;
    void* context_;
    int16_t action_ = -1;
    bool languageGiven_ = false;
    char language_[4] = {};
};

// The outcome of a table of checks; true when a row refused the call.
struct Refusal {
    int32_t code = 0;
    End end = End::AtOnce;
    explicit operator bool() const { return code != 0; }
};

Refusal runChecks(CheckState& st, std::span<const Check> checks);

// ---- markers --------------------------------------------------------------------------------

enum class MarkerKind : uint8_t {
    Integer,          // int32_t
    SmallInt,         // int16_t
    SmallAsInteger,   // int16_t sent to an INTEGER marker
    Char,             // CHAR(size): a text (input), or a buffer of size + 1 bytes (output)
    VarChar,          // VARCHAR(size): likewise
    Binary,           // BINARY(size): an output buffer of size bytes (inputs exactly size bytes)
    Stream,           // a data stream (_ZORPARMLOB_STRUCT*): two input markers, CLOB then BLOB
};
enum class Io : uint8_t { In, Out, InOut };

struct MarkerSpec {
    MarkerKind kind;
    void* value = nullptr;          // the variable, text, buffer or stream
    Io io = Io::In;
    SQLULEN size = 0;               // Char, VarChar, Binary: the column size
    uint32_t nullFor = 0;           // actions for which the marker is sent as SQL NULL
    uint32_t outFor = 0;            // actions for which an input marker is an output instead
    bool probe = false;             // value is a caller's pointer: tested before anything is bound
    const char* message = nullptr;  // the refusal of an unreadable `probe` pointer
    bool emptyIsNull = false;       // Char, VarChar inputs: an empty text is sent as SQL NULL
    bool nullIn = false;            // Integer, SmallInt input-outputs: the input goes as SQL NULL,
                                    // the procedure's value comes back in the variable
};

// The failing marker of a binding (0: every marker bound).
struct BindFailure {
    int marker = 0;
    explicit operator bool() const { return marker != 0; }
};

// Binds the common markers, then `markers` from 10 on for `action` (-1: no action). A failed bind
// leaves 7015 by the bind form of the rule; a refused pointer 7123 with its message.
BindFailure bindMarkers(Call& call, std::span<const MarkerSpec> markers, int16_t action = -1);

// Executes (flow entry `flowText`); when lRC is then not 0 the call has rolled back and ends with
// its exit entry. Otherwise commits: returns 0, or 7015 after a failed commit (then the exit entry
// is written: the caller hands nothing back). On 0 the caller goes on and ends the call itself.
int32_t executeAndCommit(Call& call, const char* flowText);

// ---- records --------------------------------------------------------------------------------

struct FieldSpec {
    int16_t element;
    uint16_t type;   // PARM_TYPE_CHAR, _SHORT, _LONG, _BIGINT, _DOUBLE
    size_t offset;   // of the field in the record
    size_t width;    // CHAR: the array's bytes (its text is sent up to the first zero, at most this)
};

// The code of the first failing element and the index of its record (-1: none failed).
struct Appended {
    int32_t code = 0;
    int32_t index = -1;
};

// Appends `count` records of `recordSize` bytes, each as its fields in schema order.
Appended appendRecords(_ZORPARMLOB_STRUCT* ps, std::span<const FieldSpec> schema, const void* records,
                       int32_t count, size_t recordSize);

// Every byte of `count` records of `recordSize` bytes at `records` can be read (count <= 0: true).
bool recordsWhole(const void* records, int32_t count, size_t recordSize);
// The index of the first of `count` records not every byte of which can be read, `count` when all
// can (one probe group; only an array that is not whole is walked record by record).
int32_t firstBrokenRecord(const void* records, int32_t count, size_t recordSize);

// A field of a caller's record that a call checks before sending it: a number (readable) or a
// text (`text`: readable over its `width` bytes, and terminated within them when lengths count).
struct FieldCheck {
    size_t offset;
    size_t width;
    bool text = false;
    const char* message = nullptr;  // written when the field fails
    End end = End::AtOnce;
};

// A field of a caller's record shown in an input entry: a number of its width, or a text bounded by
// its field.
struct TracedField {
    const char* label;
    size_t offset;
    size_t width;
    bool text = false;
};

// Writes the entry `firstLine` of record i of an array of records of `recordSize` bytes, one pair
// per field (at most kMaxTracedFields). The array may be NULL or unreadable: the trace writer
// stands in for what it cannot read.
constexpr size_t kMaxTracedFields = 32;
void traceRecord(const Call& call, const char* firstLine, const void* records, int32_t i, size_t recordSize,
                 std::span<const TracedField> fields);

// The refusal of a field and the index of its record.
struct RecordRefusal {
    Refusal refusal;
    int32_t index = -1;
    explicit operator bool() const { return static_cast<bool>(refusal); }
};

// Tests `count` records (none for count <= 0) field by field, records in order and fields in table
// order, up to the first field that fails: its message is written, lRC becomes 7123. With
// `lengths` false a text only needs to be readable. Records that can be read whole cost one probe
// group; only a call whose records cannot is walked field by field.
RecordRefusal checkRecords(Call& call, std::span<const FieldCheck> fields, const void* records, int32_t count,
                           size_t recordSize, bool lengths = true);

// ---- exports -------------------------------------------------------------------------------

// Runs the body of an export: no exception leaves it; memory running out is 7000 in the block.
template <class Body>
int32_t guarded(_ZORRC_STRUCT* rc, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (...) {
    }
    if (CheckPointer(rc, sizeof *rc) == 0) rc->lRC = ZOR_RC_NO_MEMORY;
    return ZOR_RC_NO_MEMORY;
}

// ---- streams --------------------------------------------------------------------------------

// A call's data stream from its start on: released once, where the call says or when it ends.
class StreamHolder {
public:
    // freeMemory (traced under flow), ZORParmFree, or ZORParmFree of a stream of secrets (Wiped:
    // its buffers are zeroed as they grow and before they are released).
    enum class Release { FreeMemory, ParmFree, Wiped };
    StreamHolder(_ZORCONNECTSTRUCT* conn, _ZORRC_STRUCT* rc, Release how = Release::FreeMemory)
        : conn_(conn), rc_(rc), how_(how) {}
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
    ~StreamHolder() { release(); }
    // Starts the stream (ZORParmInitForBuildTr with the connection; buffers of `size` bytes when
    // the call knows it needs more): 0 or 7000.
    int32_t start(uint32_t size = kParmBufferSize);
    void release();
    _ZORPARMLOB_STRUCT* get() { return &ps_; }
    _ZORPARMLOB_STRUCT& ps() { return ps_; }
    bool live() const { return live_; }
    // Marks a stream set up elsewhere as the holder's to release.
    void adopt() { live_ = true; }

private:
    _ZORCONNECTSTRUCT* conn_;
    _ZORRC_STRUCT* rc_;
    Release how_;
    _ZORPARMLOB_STRUCT ps_{};
    bool live_ = false;
};

}  // namespace zor
