/*
 * Runs the tables that describe an administration call: it checks arguments, binds markers,
 * executes, and tests or appends arrays of records. A call goes through runChecks, bindMarkers and
 * executeAndCommit in that order, since the action found by the checks selects how markers are
 * bound. CheckState carries that action and the language from row to row, and a refused check or
 * marker shows both in lRC and in the returned value. The record functions reach fields by byte
 * offsets, so one loop serves different record layouts. StreamHolder ties the release of a stream
 * to its own lifetime.
 */
#include "runtime/admin.h"

#include <unistd.h>

#include <cstring>

#include "items/itemstream.h"
#include "runtime/checks.h"

namespace zor {

namespace {

constexpr const char* kLanguageMessage = "Invalid length to language code";
constexpr size_t kLanguageLength = 3;

// Asks about one byte only; recordsWhole is the test for a longer range.
bool unreadable(const void* p) { return CheckPointer(p, 1) != 0; }

// Rows whose argument is probed: pointers, texts, language codes, the values of ranges, counts and
// rewrites; of a Records row its count.
bool probedKind(CheckKind k) {
    // Test is the kind left out: its arg goes to the test function unprobed, so an earlier row has
    // to cover whatever that function reads.
    return k == CheckKind::Pointer || k == CheckKind::Text || k == CheckKind::Language || k == CheckKind::Action ||
           k == CheckKind::Range || k == CheckKind::Count || k == CheckKind::Rewrite || k == CheckKind::Records;
}
const void* probedPointer(const Check& c) {
    // The placeholder keeps probe index i equal to row index i, so an answer can be looked up by
    // the row's position.
    if (!probedKind(c.kind)) return kNotProbed;
    return c.kind == CheckKind::Records ? c.count : c.arg;
}

// The probe answers for the rows of a table, all in one group (rows of other kinds count as readable).
class RowProbes {
public:
    explicit RowProbes(std::span<const Check> checks) : checks_(checks) {
        // Up to 64 rows are answered here from a stack array. A longer table leaves bad_
        // untouched, and bad() then probes row by row when asked.
        if (checks.size() <= kInline) {
            const void* pointers[kInline] = {};
            for (size_t i = 0; i < checks.size(); ++i)
                pointers[i] = probedPointer(checks[i]);
            probeEach(pointers, checks.size(), bad_);
        }
    }
    bool bad(size_t i) const { return checks_.size() <= kInline ? bad_[i] : unreadable(probedPointer(checks_[i])); }

private:
    static constexpr size_t kInline = 64;
    // A view, not a copy: the table has to outlive this object, since bad() may still read its
    // rows.
    std::span<const Check> checks_;
    bool bad_[kInline] = {};
};

// Copies the bytes so that p needs no alignment, and widens a short with its sign: the two bytes
// FF FF give -1, not 65535. A width other than 2 reads four bytes.
int32_t readNumber(const void* p, uint8_t width) {
    if (width == 2) {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The width must be that of the caller's variable: four bytes written over a short would also
// change what lies behind it. The const_cast is needed because Check keeps arg as a pointer to
// const.
void writeMinusOne(const void* p, uint8_t width) {
    if (width == 2) {
        const int16_t v = -1;
        std::memcpy(const_cast<void*>(p), &v, sizeof v);
    } else {
        const int32_t v = -1;
        std::memcpy(const_cast<void*>(p), &v, sizeof v);
    }
}

}  // namespace

// ---- checks ---------------------------------------------------------------------------------

CheckState::CheckState(Call& call, void* context) : call_(call), context_(context) {
    // At most 3 bytes go into the zeroed 4-byte language_, so it stays terminated even when
    // szLanguage fills its 3 characters without a zero. With no session it stays empty.
    if (const _ZOR_STRUCT_SESSION* s = call.session())
        std::memcpy(language_, s->szLanguage, strnlen(s->szLanguage, kLanguageLength));
}

bool CheckState::languageIs(const char* code) const { return std::strcmp(language_, code) == 0; }

// A friend of CheckState, so that rows can set the action and language that other code can only
// read.
struct CheckRunner {
    // True when the row refuses the call; a passing Action or Language row updates the state, a
    // Rewrite row the caller's variable. `bad`: the row's argument failed its probe.
    static bool refuses(CheckState& st, const Check& c, bool bad) {
        switch (c.kind) {
            // nullOk excuses only NULL itself; a pointer that is not NULL but unreadable is still
            // refused.
            case CheckKind::Pointer: return bad && !(c.nullOk && c.arg == nullptr);
            case CheckKind::Text: {
                // Comes before the test of bad, because the probe of an optional NULL argument may
                // have failed.
                if (c.nullOk && c.arg == nullptr) return false;
                if (bad) return true;
                const char* text = static_cast<const char*>(c.arg);
                if (!c.emptyOk && text[0] == '\0') return true;
                // Scans at most limit + 1 characters, enough to tell too long from just fitting:
                // with limit 8, a text of 8 gives 8 and passes, one of 20 gives 9 and is refused.
                // A limit of 0 sets no bound.
                if (c.limit > 0 && strnlen(text, static_cast<size_t>(c.limit) + 1) > static_cast<size_t>(c.limit))
                    return true;
                return c.requestText && std::strpbrk(text, "&\r\n") != nullptr;
            }
            case CheckKind::Language: {
                const char* code = static_cast<const char*>(c.arg);
                if (bad || code[0] == '\0') return false;  // the session's stays in use
                // Looking at a fourth character tells a longer code from an exact one: "EN" gives
                // 2 and "ENGL" gives 4, and both are refused. The copy below leaves language_[3]
                // at zero.
                if (strnlen(code, kLanguageLength + 1) != kLanguageLength) return true;
                std::memcpy(st.language_, code, kLanguageLength);
                st.languageGiven_ = true;
                return false;
            }
            case CheckKind::Action: {
                if (bad) return false;  // the pointer's own row tells
                // An action is read as a short whatever the row's width says.
                const int16_t action = static_cast<int16_t>(readNumber(c.arg, 2));
                // Codes below 0 or above 31 are in no set, so they are refused here; an `allowed`
                // left at 0 refuses every action.
                if (!inActionSet(c.allowed, action)) return true;
                st.action_ = action;
                return false;
            }
            case CheckKind::Range: {
                if (bad) return false;  // the pointer's own row tells
                const int32_t v = readNumber(c.arg, c.width);
                // Both bounds are accepted values: with min 1 and limit 46665, 0 and 46666 are
                // refused. A row that names neither bound accepts only 0.
                return v < c.min || v > c.limit;
            }
            case CheckKind::Count: return !bad && readNumber(c.arg, c.width) < 0;
            case CheckKind::Test: return c.test != nullptr && c.test(st, c.arg);
            case CheckKind::Rewrite:
                // For example -7 becomes -1, while 0 and 12 stay as they are. Later rows and the
                // call itself read the changed value.
                if (!bad && readNumber(c.arg, c.width) < 0) writeMinusOne(c.arg, c.width);
                return false;
            case CheckKind::Records: {
                if (bad) return false;  // the count's own row tells
                // The probe covered the count, not arg; the records get their own probe group in
                // recordsWhole, whose size depends on this count.
                const int32_t count = readNumber(c.count, c.width);
                return count > 0 && !recordsWhole(c.arg, count, c.recordSize);
            }
        }
        return false;
    }

    static void tell(const CheckState& st, const Check& c) {
        Call& call = st.call();
        // Only the message depends on the trace bit; the refusal stands either way.
        if (c.traceBit != 0 && !call.traceOn(c.traceBit)) return;
        const char* message = c.message;
        if (message == nullptr && c.kind == CheckKind::Language) message = kLanguageMessage;
        if (message != nullptr) call.trace(message);
    }
};

// Gives the first refusal that ends the table and puts its code in lRC. A Refusal is true only for
// a code other than 0, so a row needs such a code for its refusal to be seen by the caller.
Refusal runChecks(CheckState& st, std::span<const Check> checks) {
    _ZORRC_STRUCT* rc = st.call().rc();
    const RowProbes probes(checks);
    Refusal group;  // the first refusal of the collected group in progress
    Refusal noted;  // the first refusal of a noted row
    for (size_t i = 0; i < checks.size(); ++i) {
        const Check& c = checks[i];
        const bool collected = c.group == Group::Collected;
        // Collected rows keep running after a refusal so that each writes its message; the first
        // row outside the group ends it. If rows 2 and 4 of a group of rows 2 to 4 refuse, both
        // write, row 5 does not run, and the code is row 2's.
        if (!collected && group) break;  // the group ended refused
        // Until an Action row has passed, the action is -1, which is in no set, so rows limited to
        // certain actions are skipped. They belong after the Action row.
        if (c.actions != 0 && !inActionSet(c.actions, st.action())) continue;
        if (c.applies != nullptr && !c.applies(st)) continue;
        // bad() is asked only for probed kinds, so the placeholder pointer is not handed to a
        // single probe in a long table.
        if (!CheckRunner::refuses(st, c, probedKind(c.kind) && probes.bad(i))) continue;
        CheckRunner::tell(st, c);
        if (c.group == Group::Noted) {
            // Only the first noted row is kept; later ones still write their messages.
            if (!noted) noted = {c.code, c.end};
            continue;
        }
        if (!collected) {
            rc->lRC = c.code;
            return {c.code, c.end};
        }
        if (!group) group = {c.code, c.end};
    }
    // A refused group takes precedence over a noted row, even one that came earlier.
    if (!group) group = noted;
    if (group) rc->lRC = group.code;
    return group;
}

// ---- markers --------------------------------------------------------------------------------

namespace {

// A stream takes two marker numbers, CLOB and BLOB, so the markers after it move up by one more.
int markerWidth(const MarkerSpec& m) { return m.kind == MarkerKind::Stream ? 2 : 1; }

SQLSMALLINT textType(const MarkerSpec& m) { return m.kind == MarkerKind::VarChar ? SQL_VARCHAR : SQL_CHAR; }

// SQL NULL in the marker's own types.
int32_t bindNull(Call& call, const MarkerSpec& m) {
    switch (m.kind) {
        case MarkerKind::Integer: return call.inNull(SQL_C_SLONG, SQL_INTEGER);
        case MarkerKind::SmallInt: return call.inNull(SQL_C_SSHORT, SQL_SMALLINT);
        case MarkerKind::SmallAsInteger: return call.inNull(SQL_C_SSHORT, SQL_INTEGER);
        case MarkerKind::Char:
        case MarkerKind::VarChar: return call.inNull(SQL_C_CHAR, textType(m), m.size);
        case MarkerKind::Binary: return call.inNull(SQL_C_BINARY, SQL_BINARY, m.size);
        case MarkerKind::Stream:
            // The CLOB half goes first to match the marker order, and a failure there stops the
            // BLOB half, so failedMarker() can point at the half that failed.
            if (call.inNull(SQL_C_CHAR, kSqlClob) != 0) return call.rc()->lRC;
            return call.inNull(SQL_C_BINARY, kSqlBlob);
    }
    return call.rc()->lRC;
}

int32_t bindValue(Call& call, const MarkerSpec& m, Io io) {
    const auto size = static_cast<SQLLEN>(m.size);
    switch (m.kind) {
        case MarkerKind::Integer: {
            auto& v = *static_cast<int32_t*>(m.value);
            // Must come before the plain choice below, which would send the variable's present
            // value as input.
            if (io == Io::InOut && m.nullIn) return call.inNullOut(v);
            return io == Io::In ? call.in(v) : io == Io::Out ? call.out(v) : call.inOut(v);
        }
        case MarkerKind::SmallInt: {
            auto& v = *static_cast<int16_t*>(m.value);
            if (io == Io::InOut && m.nullIn) return call.inNullOut(v);
            return io == Io::In ? call.in(v) : io == Io::Out ? call.out(v) : call.inOut(v);
        }
        // Input only: io is not looked at for this kind.
        case MarkerKind::SmallAsInteger: return call.inAsInteger(*static_cast<int16_t*>(m.value));
        case MarkerKind::Char:
        case MarkerKind::VarChar:
            // The buffer length is one more than the column size, for the terminating zero: a
            // CHAR(3) text has a 4-byte buffer.
            if (io == Io::In) return call.inText(static_cast<const char*>(m.value), m.size, size + 1, textType(m));
            return call.outText(static_cast<char*>(m.value), m.size, size + 1, io == Io::InOut, textType(m));
        case MarkerKind::Binary:
            if (io == Io::In) return call.inBinary(m.value, m.size);
            return call.outBinary(m.value, m.size);
        case MarkerKind::Stream:
            return call.stream(*static_cast<_ZORPARMLOB_STRUCT*>(m.value), io == Io::InOut);
    }
    return call.rc()->lRC;
}

}  // namespace

BindFailure bindMarkers(Call& call, std::span<const MarkerSpec> markers, int16_t action) {
    _ZORRC_STRUCT* rc = call.rc();
    // A caller's pointer that no check of the action tested: NULL goes as SQL NULL, an unreadable
    // one ends the call before anything is bound.
    const size_t refused = firstUnreadable(markers.size(), [&](size_t i) -> const void* {
        const MarkerSpec& m = markers[i];
        if (!m.probe || inActionSet(m.nullFor, action)) return kNotProbed;
        // An input that becomes an output for this action counts as an output here, so its NULL is
        // probed and refused rather than sent as SQL NULL.
        const bool input = m.io == Io::In && !inActionSet(m.outFor, action);
        return m.value == nullptr && input ? kNotProbed : m.value;
    });
    // Turns the row index of the refused pointer into its marker number. After a Stream at 10 and
    // 11, the next row is marker 12, though its index is 1.
    int number = 10;
    for (size_t i = 0; i < markers.size(); ++i) {
        const MarkerSpec& m = markers[i];
        const int first = number;
        number += markerWidth(m);
        if (i != refused) continue;
        call.trace(m.message ? m.message : "Invalid pointer");
        rc->lRC = ZOR_RC_INVALID_PARAMETER;
        return {first};
    }

    // Binds markers 1 to 9, which have to come before the call's own for the numbering to hold.
    if (call.bindCommon() != 0) return {call.failedMarker()};
    for (const MarkerSpec& m : markers) {
        Io io = m.io;
        if (io == Io::In && inActionSet(m.outFor, action)) io = Io::Out;
        // The order matters: a NULL input is settled before emptyIsNull reads the first character,
        // so that read does not go through NULL.
        const bool null = inActionSet(m.nullFor, action) || (m.value == nullptr && io == Io::In) ||
                          (m.emptyIsNull && io == Io::In && static_cast<const char*>(m.value)[0] == '\0');
        if ((null ? bindNull(call, m) : bindValue(call, m, io)) != 0) return {call.failedMarker()};
    }
    return {};
}

int32_t executeAndCommit(Call& call, const char* flowText) {
    // The commit is tried only after a successful execute; a failure of either writes the exit
    // entry, so the caller must return without ending the call again.
    if (call.execute(flowText) != 0 || call.commit() != 0) {
        call.exit();
        return call.rc()->lRC;
    }
    return 0;
}

// ---- records --------------------------------------------------------------------------------

Appended appendRecords(_ZORPARMLOB_STRUCT* ps, std::span<const FieldSpec> schema, const void* records,
                       int32_t count, size_t recordSize) {
    const auto* base = static_cast<const char*>(records);
    for (int32_t i = 0; i < count; ++i) {
        // Widened before multiplying, so that a large array does not overflow 32 bits: 50000
        // records of 50000 bytes already would.
        const char* record = base + static_cast<size_t>(i) * recordSize;
        for (const FieldSpec& f : schema) {
            const char* field = record + f.offset;
            int32_t length = 0;
            switch (f.type) {
                // Bounded by the field, so a full field without a zero is sent whole: a width of 8
                // holding 8 characters gives length 8.
                case PARM_TYPE_CHAR: length = static_cast<int32_t>(strnlen(field, f.width)); break;
                case PARM_TYPE_SHORT: length = 2; break;
                case PARM_TYPE_LONG: length = 4; break;
                default: length = 8; break;  // BIGINT, DOUBLE
            }
            // Stops at the first failure; elements stored before it stay in the stream, so the
            // caller has to give the stream up or deal with them.
            if (int32_t code = ZORParmStore(ps, f.element, f.type, length, field)) return {code, i};
        }
    }
    return {};
}

bool recordsWhole(const void* records, int32_t count, size_t recordSize) {
    if (count <= 0 || recordSize == 0) return true;
    if (records == nullptr) return false;
    // A contiguous range is readable when its first byte, one byte of every further page it
    // reaches and its last byte are: one probe group.
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(records);
    // The address of the last byte itself, not one past it, so a range ending exactly at a page
    // boundary does not probe the next page.
    const uintptr_t last = start + static_cast<size_t>(count) * recordSize - 1;
    const uintptr_t firstPage = start / page + 1;
    // With 4096-byte pages, 200 bytes from address 4000 end at 4199: firstPage is 1, pages is 1,
    // and the probes are 4000, 4096 and 4199. A range within one page gives 0, leaving its two
    // ends.
    const size_t pages = last / page >= firstPage ? last / page - firstPage + 1 : 0;
    return firstUnreadable(pages + 2, [&](size_t i) -> const void* {
               const uintptr_t p = i == 0 ? start : i <= pages ? (firstPage + i - 1) * page : last;
               return reinterpret_cast<const void*>(p);
           }) == pages + 2;
}

int32_t firstBrokenRecord(const void* records, int32_t count, size_t recordSize) {
    // A negative count gives 0, so the result can be used as a number of readable records.
    if (count <= 0 || recordsWhole(records, count, recordSize)) return count < 0 ? 0 : count;
    if (records == nullptr) return 0;
    const auto base = reinterpret_cast<uintptr_t>(records);
    for (int32_t i = 0; i < count; ++i) {
        const auto* record = reinterpret_cast<const void*>(base + static_cast<size_t>(i) * recordSize);
        if (!recordsWhole(record, 1, recordSize)) return i;
    }
    return count;
}

RecordRefusal checkRecords(Call& call, std::span<const FieldCheck> fields, const void* records, int32_t count,
                           size_t recordSize, bool lengths) {
    if (count <= 0) return {};
    const auto base = reinterpret_cast<uintptr_t>(records);
    const bool whole = recordsWhole(records, count, recordSize);
    for (int32_t i = 0; i < count; ++i) {
        const uintptr_t record = base + static_cast<size_t>(i) * recordSize;
        // Only records that are not whole are probed, field by field (a text by its first and its
        // last byte), in one group per record.
        size_t bad = fields.size();
        if (!whole) {
            // Each field has two probe slots, 2k for its first byte and 2k + 1 for a text's last.
            // Slot 3 failing gives 3 / 2 = 1, the second field; no failure gives 2n / 2 = n, which
            // matches no field.
            const size_t probe = firstUnreadable(2 * fields.size(), [&](size_t k) -> const void* {
                const FieldCheck& f = fields[k / 2];
                if (k % 2 == 1 && !f.text) return kNotProbed;
                return reinterpret_cast<const void*>(record + f.offset + (k % 2 == 1 ? f.width - 1 : 0));
            });
            bad = probe / 2;
        }
        for (size_t k = 0; k < fields.size(); ++k) {
            const FieldCheck& f = fields[k];
            const char* field = reinterpret_cast<const char*>(record + f.offset);
            // Only texts before the failing field are scanned, since their bytes passed the probe.
            // strnlen equal to the width means no zero was found: a width of 4 holding "ABCD" is
            // refused, "ABC" passes.
            const bool refused = k == bad || (k < bad && f.text && lengths && strnlen(field, f.width) == f.width);
            if (!refused) continue;
            if (f.message != nullptr) call.trace(f.message);
            call.rc()->lRC = ZOR_RC_INVALID_PARAMETER;
            return {{ZOR_RC_INVALID_PARAMETER, f.end}, i};
        }
    }
    return {};
}

void traceRecord(const Call& call, const char* firstLine, const void* records, int32_t i, size_t recordSize,
                 std::span<const TracedField> fields) {
    // Computed as an integer, because records may be NULL or unreadable and nothing is read here.
    const uintptr_t record = reinterpret_cast<uintptr_t>(records) + static_cast<size_t>(i) * recordSize;
    TracePair pairs[kMaxTracedFields];
    // Fields beyond the size of pairs are left out of the entry rather than written past the
    // array.
    const size_t n = fields.size() < kMaxTracedFields ? fields.size() : kMaxTracedFields;
    for (size_t k = 0; k < n; ++k) {
        const TracedField& f = fields[k];
        const auto* field = reinterpret_cast<const char*>(record + f.offset);
        const auto width = static_cast<int32_t>(f.width);
        pairs[k] = f.text ? tp::text(f.label, field, true, width) : tp::raw(f.label, field, kTraceNumber, width, 1);
    }
    ZORTrace(call.connection(), call.function(), __LINE__, firstLine, std::span<const TracePair>(pairs, n));
}

// ---- streams --------------------------------------------------------------------------------

int32_t StreamHolder::start(uint32_t size) {
    // Set before the init call, so that a stream whose start failed is released too.
    live_ = true;
    const int32_t rc = ZORParmInitForBuildWithSizeTr(&ps_, conn_, size);
    // Set after the init call, so that nothing init does to the struct can undo it. adopt() does
    // not set it.
    ps_.bSecret = how_ == Release::Wiped;
    return rc;
}

void StreamHolder::release() {
    // Makes a second release do nothing, so a call may release early and leave the destructor to
    // run later.
    if (!live_) return;
    live_ = false;
    // ParmFree and Wiped share the other branch; they differ only in the bSecret flag that start()
    // sets.
    if (how_ == Release::FreeMemory)
        freeMemory(conn_, &ps_, rc_);
    else
        ZORParmFree(&ps_);
}

}  // namespace zor
