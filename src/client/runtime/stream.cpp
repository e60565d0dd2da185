// Writer and reader of the parameter data stream.
//
// BLOB: 10-byte header (mark 0xFFFE in the writer's order, CLOB used length, BLOB used length),
// then elements of id (2), type (2), length (4) and, for SHORT/LONG/BIGINT/BINARY, the value.
// CLOB: the CHAR texts and DOUBLE texts in element order, each followed by four zero bytes.
// This writer writes its native order (little-endian here).
#include "runtime/stream.h"

#include <string.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/seam.h"
#include "runtime/trace.h"
#include "zorclient.h"

namespace zor {

namespace {

// Builds and parses a parameter stream made of two buffers, a BLOB with element headers and binary
// values and a CLOB with texts. A writer runs init, ZORParmStore or ZORParmBuild,
// ZORParmPrepareToSend and ZORParmFree; a reader runs ZORParmInitForParseAPITr and then extracts
// the elements in the order they were stored. All state is in the _ZORPARMLOB_STRUCT, whose fields
// change meaning with the direction: for a writer the lengths are capacities and the offsets the
// bytes used, for a reader the lengths are the bytes used and the offsets the read position. After
// an error the position may lie inside an element, so the stream cannot be continued. The test
// seams and the release observer are shared by all streams of the process.
constexpr const char* kFirstLine = "Parse/Build";
constexpr const char* kFnInitBuild = "ZORParmInitForBuildTr";
constexpr const char* kFnStore = "ZORParmStore";
constexpr const char* kFnPrepare = "ZORParmPrepareToSend";
constexpr const char* kFnInitParse = "ZORParmInitForParseTr";
constexpr const char* kFnExtract = "ZORParmExtractNullable";

constexpr int32_t kElemHeaderSize = 8;
constexpr int32_t kTerminatorSize = 4;  // the four zero bytes after every CLOB text
// Every size and position stays within int32_t, so the conversions in asInt and the signed lengths
// of the elements cannot overflow.
constexpr int64_t kMaxStreamSize = INT32_MAX;
// The longest text doubleText writes for a finite value has 40 characters: sign, digit, point, 32
// decimals and an exponent such as e-308.
constexpr size_t kDoubleTextMax = 64;  // a DOUBLE text is shorter than this
constexpr size_t kTraceCharMax = 255;  // longer CHAR values are traced by their first 255 bytes
// The writer's mark 0xFFFE as it reads when the stream comes from a machine of the other byte
// order.
constexpr uint16_t kForeignMark = 0xFEFF;

// Elements whose values never reach the trace: keys, security and object tokens, passwords.
constexpr int16_t kSecretElements[] = {
    ZOR_ELEM_ENCRYPTION_KEY,
    ZOR_ELEM_OBJECT_TOKEN,
    ZOR_ELEM_PASSWORD,
};

// A nullable type is its plain type plus the offset of 500: 501 gives 1, while 1 to 500 are
// returned unchanged. Numbers from 7 to 500 therefore remain recognisable as unknown types.
inline uint16_t baseType(uint16_t type) {
    return type > kParmNullableOffset ? static_cast<uint16_t>(type - kParmNullableOffset) : type;
}

inline int32_t asInt(uint32_t v) {
    return static_cast<int32_t>(v);
}  // all sizes stay <= INT32_MAX

// ---- trace entries ---------------------------------------------------------------------------
// Everything that traces is kept out of line, so that the untraced path stays small.

[[gnu::noinline, gnu::cold]] void traceMsg(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line, const char* msg) {
    ZORTrace(ps->pTrace, fn, line, kFirstLine, {tp::text("--> ", msg)});
}

[[gnu::noinline, gnu::cold]] void traceMsg(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line,
                                           const std::string& msg) {
    traceMsg(ps, fn, line, msg.c_str());
}

// "Clob len" / "Blob len" entries of init and preparation.
[[gnu::noinline, gnu::cold]] void traceLengths(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line, const char* msg,
                                               uint32_t clob, uint32_t blob) {
    int32_t c = asInt(clob), b = asInt(blob);
    ZORTrace(ps->pTrace, fn, line, kFirstLine,
             {tp::text("--> ", msg), tp::num("--> Clob len -> ", c), tp::num("--> Blob len -> ", b)});
}

// Error entry with the element's numbers and the stream positions, each on its own line.
[[gnu::noinline, gnu::cold]] void traceElemError(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line,
                                                 const char* msg, int16_t id, uint16_t type, int32_t length) {
    int32_t t = type;
    // Callers have already stepped over the 8-byte element header, so the BLOB offset shown is the
    // element's start plus 8: 18 for the first element, which starts at 10.
    int32_t bo = asInt(ps->lBlobOffset), bl = asInt(ps->lBlobLength);
    int32_t co = asInt(ps->lClobOffset), cl = asInt(ps->lClobLength);
    ZORTrace(
        ps->pTrace, fn, line, kFirstLine,
        {tp::text("--> ", msg), tp::num("--> ElementID: ", id), tp::num("--> DataType:  ", t),
         tp::num("--> Length:    ", length), tp::num("    --> BLOB Offset: ", bo), tp::num("    --> BLOB Length: ", bl),
         tp::num("    --> CLOB Offset: ", co), tp::num("    --> CLOB Length: ", cl)});
}

// Error entry with the stream positions only (no element header could be read).
[[gnu::noinline, gnu::cold]] void tracePosError(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line,
                                                const char* msg) {
    int32_t bo = asInt(ps->lBlobOffset), bl = asInt(ps->lBlobLength);
    int32_t co = asInt(ps->lClobOffset), cl = asInt(ps->lClobLength);
    ZORTrace(ps->pTrace, fn, line, kFirstLine,
             {tp::text("--> ", msg), tp::num("    --> BLOB Offset: ", bo), tp::num("    --> BLOB Length: ", bl),
              tp::num("    --> CLOB Offset: ", co), tp::num("    --> CLOB Length: ", cl)});
}

// The two mismatch entries of the reader, with their own labels.
[[gnu::noinline, gnu::cold]] void traceIdMismatch(const _ZORPARMLOB_STRUCT* ps, int line, int16_t got,
                                                  int16_t expected) {
    // The ID has been consumed by now, so the BLOB offset shown is 2 past the start of the
    // element, 12 for the first one.
    int32_t bo = asInt(ps->lBlobOffset), bl = asInt(ps->lBlobLength);
    int32_t co = asInt(ps->lClobOffset), cl = asInt(ps->lClobLength);
    ZORTrace(ps->pTrace, kFnExtract, line, kFirstLine,
             {tp::text("--> ", " *** Error: Parse -> ElementID mismatch"), tp::num("--> Got ElementID: ", got),
              tp::num("--> Expected:      ", expected), tp::num("    --> BLOB Offset: ", bo),
              tp::num("    --> BLOB Length: ", bl), tp::num("    --> CLOB Offset: ", co),
              tp::num("    --> CLOB Length: ", cl)});
}

[[gnu::noinline, gnu::cold]] void traceTypeMismatch(const _ZORPARMLOB_STRUCT* ps, int line, int16_t id, uint16_t got,
                                                    uint16_t expected) {
    int32_t g = got, e = expected;
    // ID and type have been consumed, so the BLOB offset shown is 4 past the start of the element,
    // 14 for the first one.
    int32_t bo = asInt(ps->lBlobOffset), bl = asInt(ps->lBlobLength);
    int32_t co = asInt(ps->lClobOffset), cl = asInt(ps->lClobLength);
    ZORTrace(ps->pTrace, kFnExtract, line, kFirstLine,
             {tp::text("--> ", " *** Error: Parse -> Data type mismatch"), tp::num("--> ElementID: ", id),
              tp::num("--> Got DataType: ", g), tp::num("--> Expected:     ", e), tp::num("    --> BLOB Offset: ", bo),
              tp::num("    --> BLOB Length: ", bl), tp::num("    --> CLOB Offset: ", co),
              tp::num("    --> CLOB Length: ", cl)});
}

// Common end of the value traces. It writes the text as given, so hiding a secret is up to the
// callers that form it.
[[gnu::noinline, gnu::cold]] void traceValue(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line, const char* label,
                                             const std::string& value, int16_t id, uint16_t type, int32_t maxLength) {
    std::string text =
        format("%s (elementID: %d dataType: %d max length: %d)", value.c_str(), id, static_cast<int>(type), maxLength);
    ZORTrace(ps->pTrace, fn, line, kFirstLine, {tp::text(label, text.c_str())});
}

// "short: %d", "long: %d" or "big int: %lld" of a value of 2, 4 or 8 bytes (native order).
[[gnu::noinline, gnu::cold]] void traceNumber(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line, const char* label,
                                              const void* value, size_t size, int16_t id, uint16_t type,
                                              int32_t maxLength) {
    std::string text;
    if (isSecretElement(id)) {
        text = size == 2 ? "short: [hidden]" : size == 4 ? "long: [hidden]" : "big int: [hidden]";
    } else if (size == 2) {
        int16_t v;
        // Copied rather than dereferenced, because the pointer carries no promise of alignment.
        // The value is in native order in both directions: the writer passes the caller's value,
        // the reader the destination after any swap.
        std::memcpy(&v, value, sizeof v);
        text = format("short: %d", v);
    } else if (size == 4) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        text = format("long: %d", v);
    } else {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        text = format("big int: %lld", static_cast<long long>(v));
    }
    traceValue(ps, fn, line, label, text, id, type, maxLength);
}

// The precision in the format bounds the read, as the text need not be terminated at its length.
// The size shown is the full one: 300 bytes appear as their first 255 with size=300, and a hidden
// value still shows its size.
[[gnu::noinline, gnu::cold]] std::string charText(const char* p, int32_t length, bool secret) {
    if (secret) return format("Char: [hidden] size=%d", length);
    if (static_cast<size_t>(length) > kTraceCharMax)
        return format("Char (first 255 chars only): [%.*s] size=%d", static_cast<int>(kTraceCharMax), p, length);
    return format("Char: [%.*s] size=%d", static_cast<int>(length), p, length);
}

[[gnu::noinline, gnu::cold]] void traceChar(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line, const char* label,
                                            const char* p, int32_t length, bool secret, int16_t id, uint16_t type,
                                            int32_t maxLength) {
    traceValue(ps, fn, line, label, charText(p, length, secret || isSecretElement(id)), id, type, maxLength);
}

// BINARY values are shown by their length only.
[[gnu::noinline, gnu::cold]] void traceBinary(const _ZORPARMLOB_STRUCT* ps, const char* fn, int line, const char* label,
                                              int16_t id, uint16_t type, int32_t length) {
    traceValue(ps, fn, line, label, format(" Binary: [%d bytes]", length), id, type, length);
}

// The DOUBLE text of the stream: "%-.32e" with a point, whatever the locale.
size_t doubleText(double v, char (&buf)[kDoubleTextMax]) {
    // One byte is held back for the terminator. 1.5 becomes 1.5 padded with zeros to 32 decimals,
    // then e+00, 38 characters in all. That is more than the 17 significant digits a double needs,
    // so the reader gets the same value back. If the conversion fails the text is empty.
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 32);
    size_t n = r.ec == std::errc{} ? static_cast<size_t>(r.ptr - buf) : 0;
    buf[n] = '\0';
    return n;
}

// A DOUBLE read: its value in the stream's text form, with the text's bound as its length.
[[gnu::noinline, gnu::cold]] void traceDouble(const _ZORPARMLOB_STRUCT* ps, int line, double v, int16_t id,
                                              uint16_t type) {
    char buf[kDoubleTextMax];
    doubleText(v, buf);
    traceValue(ps, kFnExtract, line, "--> Parse -> ", isSecretElement(id) ? "double: [hidden]" : format("double: %s", buf),
               id, type, static_cast<int32_t>(kDoubleTextMax));
}

// ---- writing -----------------------------------------------------------------------------------

// ---- allocation (with the test seam) -----------------------------------------------------------

std::atomic<uint32_t> seamBufferSize{0};
// Counts the allocations of all writers together, the first buffers as well as the later growth.
// By default none is made to fail.
AllocationSeam writerSeam;

std::atomic<StreamReleaseObserver> releaseObserver{nullptr};

void* streamCalloc(size_t n) { return writerSeam.allowed() ? std::calloc(n, 1) : nullptr; }

// Releases a buffer of the writer's of `size` bytes, zeroed first when it held a secret.
void releaseBuffer(void* p, size_t size, bool secret) {
    // Null is accepted, so ZORParmFree can run on a stream that never started or was already
    // freed.
    if (p == nullptr) return;
    if (secret) explicit_bzero(p, size);
    // Called after the wipe and before the free, while the memory can still be read, so the
    // observer sees what is really given back.
    if (StreamReleaseObserver o = releaseObserver.load(std::memory_order_relaxed)) o(p, size);
    std::free(p);
}

// A buffer of `size` bytes grown to `n`: reallocated, or for a secret one moved into a fresh
// buffer so that the old one is zeroed before it goes.
void* streamRealloc(void* p, size_t size, size_t n, bool secret) {
    // On every null return the old buffer is untouched and still belongs to the stream.
    if (!writerSeam.allowed()) return nullptr;
    // realloc may move the data and leave the old copy behind in freed memory, which is why a
    // secret buffer takes the longer way below.
    if (!secret) return std::realloc(p, n);
    void* q = std::malloc(n);
    if (q == nullptr) return nullptr;
    // Copies the whole old capacity, not just the used part. This relies on n not being smaller
    // than size, which holds because grow adds a positive step.
    std::memcpy(q, p, size);
    releaseBuffer(p, size, true);
    return q;
}

// Grows the BLOB (blob true) or the CLOB by `step` bytes, keeping the contents.
[[gnu::noinline, gnu::cold]] int32_t grow(_ZORPARMLOB_STRUCT* ps, bool blob, int64_t step) {
    uint32_t& size = blob ? ps->lBlobLength : ps->lClobLength;
    char*& buf = blob ? ps->pBlob : ps->pClob;
    // Added in 64 bits, so the sum cannot wrap before it is compared with the limit: 2,147,480,000
    // + 32,700 is beyond INT32_MAX and is refused without an allocation.
    int64_t newSize = static_cast<int64_t>(size) + step;
    void* p = newSize <= kMaxStreamSize ? streamRealloc(buf, size, static_cast<size_t>(newSize), ps->bSecret)
                                        : nullptr;
    if (!p) {
        // Written whether or not stream tracing is on, unlike the entry for a successful growth
        // below.
        traceMsg(ps, kFnStore, __LINE__,
                 format(blob ? " Init -> Error reallocating blob; size: %lld"
                             : " Init -> Error reallocating clob; size: %lld",
                        static_cast<long long>(newSize)));
        return ZOR_RC_NO_MEMORY;
    }
    if (ps->bTrace)
        traceMsg(ps, kFnStore, __LINE__,
                 format(blob ? " ******** Reallocate BLOB from %d to %d" : " ******** Reallocate Clob from %d to %d",
                        asInt(size), static_cast<int>(newSize)));
    // Buffer and size change together and only after success, so a failed growth leaves a
    // consistent stream. Pointers into the old buffer are invalid from here on; callers compute
    // theirs after reserving.
    buf = static_cast<char*>(p);
    size = static_cast<uint32_t>(newSize);
    return ZOR_RC_OK;
}

// Makes room for `need` more bytes: one step of 32,700, or 32,700 + need for a value that large.
inline int32_t reserve(_ZORPARMLOB_STRUCT* ps, bool blob, int64_t need) {
    uint32_t size = blob ? ps->lBlobLength : ps->lClobLength;
    uint32_t used = blob ? ps->lBlobOffset : ps->lClobOffset;
    // The used part never exceeds the capacity, so the unsigned difference cannot wrap.
    if (static_cast<int64_t>(size - used) >= need) return ZOR_RC_OK;
    // The step is larger than the need in either case, so one growth is enough. With too little
    // room left, a need of 100 adds 32,700 bytes and a need of 40,000 adds 72,700.
    return grow(ps, blob, need >= kParmBufferSize ? kParmBufferSize + need : kParmBufferSize);
}

// A CLOB text and its four zero bytes.
int32_t putText(_ZORPARMLOB_STRUCT* ps, const void* text, int32_t length) {
    // Summed in 64 bits, since a length near INT32_MAX plus 4 would overflow an int32_t. A text of
    // 5 characters takes 9 bytes.
    int64_t need = static_cast<int64_t>(length) + kTerminatorSize;
    if (int32_t rc = reserve(ps, false, need)) return rc;
    char* at = ps->pClob + ps->lClobOffset;
    if (length > 0) std::memcpy(at, text, static_cast<size_t>(length));
    // The zeros are written explicitly because the bytes gained by growing a buffer are not
    // cleared, and the reader rejects a text without them. They are not counted in the element's
    // length.
    std::memset(at + length, 0, kTerminatorSize);
    ps->lClobOffset += static_cast<uint32_t>(need);
    return ZOR_RC_OK;
}

template <size_t N>
inline int32_t putFixed(_ZORPARMLOB_STRUCT* ps, const void* value) {
    // N is 2, 4 or 8, far below one growth step, so a single growth makes enough room.
    if (ps->lBlobLength - ps->lBlobOffset < N) {
        if (int32_t rc = grow(ps, true, kParmBufferSize)) return rc;
    }
    std::memcpy(ps->pBlob + ps->lBlobOffset, value, N);
    ps->lBlobOffset += N;
    return ZOR_RC_OK;
}

int32_t putBlob(_ZORPARMLOB_STRUCT* ps, const void* value, int32_t length) {
    // A length of 0 is allowed and adds nothing: such an element consists of its header alone.
    if (int32_t rc = reserve(ps, true, length)) return rc;
    if (length > 0) std::memcpy(ps->pBlob + ps->lBlobOffset, value, static_cast<size_t>(length));
    ps->lBlobOffset += static_cast<uint32_t>(length);
    return ZOR_RC_OK;
}

// ---- reading -----------------------------------------------------------------------------------

inline uint16_t load16(const _ZORPARMLOB_STRUCT* ps, size_t at) {
    // memcpy because values in the BLOB are not aligned: the header has 10 bytes and elements
    // follow without padding. This and the two loads below do not check bounds; callers first make
    // sure that enough bytes are left.
    uint16_t v;
    std::memcpy(&v, ps->pBlob + at, sizeof v);
    return ps->bSwap ? __builtin_bswap16(v) : v;
}
inline uint32_t load32(const _ZORPARMLOB_STRUCT* ps, size_t at) {
    uint32_t v;
    std::memcpy(&v, ps->pBlob + at, sizeof v);
    return ps->bSwap ? __builtin_bswap32(v) : v;
}
inline uint64_t load64(const _ZORPARMLOB_STRUCT* ps, size_t at) {
    uint64_t v;
    std::memcpy(&v, ps->pBlob + at, sizeof v);
    return ps->bSwap ? __builtin_bswap64(v) : v;
}

// Bytes of the BLOB (or CLOB) from the read position up to its used length.
inline size_t blobLeft(const _ZORPARMLOB_STRUCT* ps) {
    // Gives 0 instead of an unsigned difference that would wrap if the position were past the end.
    return ps->lBlobOffset <= ps->lBlobLength ? ps->lBlobLength - ps->lBlobOffset : 0;
}
inline size_t clobLeft(const _ZORPARMLOB_STRUCT* ps) {
    return ps->lClobOffset <= ps->lClobLength ? ps->lClobLength - ps->lClobOffset : 0;
}

inline bool fourZeros(const char* p) {
    // Zero is the same in both byte orders, so no swap is needed.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v == 0;
}

[[gnu::noinline, gnu::cold]] int32_t rejectHeader(_ZORPARMLOB_STRUCT* ps, int line, uint32_t clobSize,
                                                  uint32_t blobSize) {
    // Makes every later extraction fail at its first test instead of reading by lengths that were
    // not accepted. The entry sets the lengths stated in the header (still 0 if they were not
    // read) beside the sizes received.
    ps->bBroken = true;
    int32_t c = asInt(ps->lClobLength), b = asInt(ps->lBlobLength);
    int32_t cs = asInt(clobSize), bs = asInt(blobSize);
    ZORTrace(ps->pTrace, kFnInitParse, line, kFirstLine,
             {tp::text("--> ", " *** Error: Parse -> Invalid stream header"), tp::num("--> Clob len -> ", c),
              tp::num("--> Blob len -> ", b), tp::num("--> Clob size -> ", cs), tp::num("--> Blob size -> ", bs)});
    return ZOR_RC_STREAM_ELEMENT_MISMATCH;
}

std::string markDump(const char* label, const void* mark) {
    // The bytes are shown in memory order, so a little-endian mark 0xFFFE appears as FE FF.
    const unsigned char* b = static_cast<const unsigned char*>(mark);
    return format("Dump %s -> %02X %02X ", label, b[0], b[1]);
}

}  // namespace

bool isSecretElement(int16_t id) {
    for (int16_t secret : kSecretElements)
        if (id == secret) return true;
    return false;
}

// ---- writer ------------------------------------------------------------------------------------

int32_t ZORParmInitForBuildTr(_ZORPARMLOB_STRUCT* ps, void* trace) {
    return ZORParmInitForBuildWithSizeTr(ps, trace, kParmBufferSize);
}

int32_t ZORParmInitForBuildWithSizeTr(_ZORPARMLOB_STRUCT* ps, void* trace, uint32_t size) {
    // The structure may be uninitialised. Buffers it already holds are forgotten, not freed, so
    // ZORParmFree has to come first when it is used again. bSecret is cleared too, so a caller
    // that wants its buffers wiped sets it after this call.
    std::memset(ps, 0, sizeof *ps);
    ps->pTrace = trace;
    ps->bTrace = levelOn(static_cast<const _ZORCONNECTSTRUCT*>(trace), ZOR_TRACE_STREAM);
    ps->bOwnsBuffers = true;
    // The size set by the test seam replaces the caller's for both buffers; 0 means that none is
    // set.
    if (const uint32_t seam = seamBufferSize.load(std::memory_order_relaxed)) size = seam;
    if (ps->bTrace) traceLengths(ps, kFnInitBuild, __LINE__, "Init Build", size, size);

    ps->sByteOrder = kParmByteOrderMark;
    // The BLOB must hold its header; sizes stay within what a used length can express.
    uint32_t n = size < kParmHeaderSize ? kParmHeaderSize : size;
    // Both buffers get the same capacity, at least 10 bytes: a requested size of 4 becomes 10. A
    // size beyond INT32_MAX is refused before anything is allocated.
    if (n > kMaxStreamSize || !(ps->pClob = static_cast<char*>(streamCalloc(n)))) {
        traceMsg(ps, kFnInitBuild, __LINE__, format(" Init  -> Error allocating clob; size: %u", n));
        return ZOR_RC_NO_MEMORY;
    }
    if (!(ps->pBlob = static_cast<char*>(streamCalloc(n)))) {
        traceMsg(ps, kFnInitBuild, __LINE__, format(" Init  -> Error allocating blob; size: %u", n));
        // With both pointers null again, ZORParmStore answers ZOR_RC_NO_MEMORY and ZORParmFree has
        // nothing to release.
        std::free(ps->pClob);
        ps->pClob = nullptr;
        return ZOR_RC_NO_MEMORY;
    }
    // Of the header just the mark is written now; the two lengths, at bytes 2 and 6, are filled in
    // by ZORParmPrepareToSend.
    std::memcpy(ps->pBlob, &ps->sByteOrder, sizeof ps->sByteOrder);
    ps->lClobLength = n;
    ps->lBlobLength = n;
    ps->lClobOffset = 0;
    ps->lBlobOffset = kParmHeaderSize;
    return ZOR_RC_OK;
}

// Appends the element's header to the BLOB and then its value, to the CLOB for CHAR and DOUBLE and
// to the BLOB for the other types. The header is already in place when a later step fails, so
// after a nonzero return the stream is to be abandoned.
int32_t ZORParmStore(_ZORPARMLOB_STRUCT* ps, int16_t id, uint16_t type, int32_t length, const void* value,
                     bool secret) {
    if (id == 0) {
        traceMsg(ps, kFnStore, __LINE__, " *** Error: Element ID is 0");
        return ZOR_RC_STREAM_ELEMENT_ID_ZERO;
    }
    // Lets the numbers between the plain and the nullable types through; they are refused further
    // down, once the header position can be traced.
    if (type == 0 || type >= PARM_TYPE_MAX_NULLABLE) {
        traceMsg(ps, kFnStore, __LINE__, format(" Build -> elementID: %d", id));
        traceMsg(ps, kFnStore, __LINE__, format(" *** Error: Unknown data type: %d", static_cast<int>(type)));
        return ZOR_RC_STREAM_UNKNOWN_TYPE;
    }
    if (!ps->pBlob || !ps->pClob) return ZOR_RC_NO_MEMORY;  // the stream never started

    // Asks for 10 bytes, which covers the 8 of the element header.
    if (int32_t rc = reserve(ps, true, kParmHeaderSize)) return rc;
    // A negative length is a NULL, sent as -1 whatever negative number the caller used.
    int32_t wireLength = length < 0 ? -1 : length;
    // Taken after the reservation, because growing may move the buffer. The fields are copied
    // byte-wise in native order, since the position need not be aligned.
    char* h = ps->pBlob + ps->lBlobOffset;
    std::memcpy(h, &id, 2);
    std::memcpy(h + 2, &type, 2);
    std::memcpy(h + 4, &wireLength, 4);
    ps->lBlobOffset += kElemHeaderSize;

    const uint16_t base = baseType(type);
    if (length < 0) {
        // A NULL needs a nullable type: a negative length with type 3 fails, with 503 it passes.
        if (type < PARM_TYPE_MAX) {
            traceElemError(ps, kFnStore, __LINE__, " *** Error: Build-> NULL not allowed for type", id, type, length);
            return ZOR_RC_STREAM_NULL_NOT_ALLOWED;
        }
        if (base >= PARM_TYPE_MAX) {  // 7 to 500: no NULL of an unknown type
            traceElemError(ps, kFnStore, __LINE__, " *** Error: Build-> Unknown data type.", id, type, length);
            return ZOR_RC_STREAM_UNKNOWN_TYPE;
        }
        // A NULL consists of its header alone; neither the BLOB nor the CLOB receives a value.
        return ZOR_RC_OK;
    }
    // The pointer is required for a length of 0 as well, so an empty text is passed as a pointer
    // to an empty string.
    if (!value) {
        traceElemError(ps, kFnStore, __LINE__, " *** Error: Build-> Value is NULL but length in not -1", id, type,
                       length);
        return ZOR_RC_STREAM_VALUE_PTR_NULL;
    }

    int32_t rc = ZOR_RC_OK;
    // For DOUBLE, SHORT, LONG and BIGINT the length does not decide how much is read: value must
    // point to 8, 2, 4 or 8 bytes, and the length goes into the header as the caller gave it.
    switch (base) {
        case PARM_TYPE_CHAR:
            rc = putText(ps, value, length);
            if (rc == ZOR_RC_OK && ps->bTrace)
                traceChar(ps, kFnStore, __LINE__, "--> Build -> ", static_cast<const char*>(value), length, secret, id,
                          type, length);
            break;
        case PARM_TYPE_DOUBLE: {
            double v;
            std::memcpy(&v, value, sizeof v);
            char text[kDoubleTextMax];
            size_t n = doubleText(v, text);
            // The length of this text is not recorded in the element; the reader finds its end by
            // the four zero bytes. 1.5 takes 38 + 4 = 42 bytes of the CLOB.
            rc = putText(ps, text, static_cast<int32_t>(n));
            if (rc == ZOR_RC_OK && ps->bTrace)
                traceValue(ps, kFnStore, __LINE__, "--> Build -> ",
                           format("double: [%s] len=%d", isSecretElement(id) ? "hidden" : text, static_cast<int>(n)),
                           id, type, length);
            break;
        }
        case PARM_TYPE_SHORT:
            rc = putFixed<2>(ps, value);
            if (rc == ZOR_RC_OK && ps->bTrace)
                traceNumber(ps, kFnStore, __LINE__, "--> Build -> ", value, 2, id, type, length);
            break;
        case PARM_TYPE_LONG:
            rc = putFixed<4>(ps, value);
            if (rc == ZOR_RC_OK && ps->bTrace)
                traceNumber(ps, kFnStore, __LINE__, "--> Build -> ", value, 4, id, type, length);
            break;
        case PARM_TYPE_BIGINT:
            rc = putFixed<8>(ps, value);
            if (rc == ZOR_RC_OK && ps->bTrace)
                traceNumber(ps, kFnStore, __LINE__, "--> Build -> ", value, 8, id, type, length);
            break;
        case PARM_TYPE_BINARY:
            rc = putBlob(ps, value, length);
            if (rc == ZOR_RC_OK && ps->bTrace)  // never the bytes themselves
                traceBinary(ps, kFnStore, __LINE__, "--> Build -> ", id, type, length);
            break;
        default:
            traceElemError(ps, kFnStore, __LINE__, " *** Error: Build-> Unknown data type.", id, type, length);
            return ZOR_RC_STREAM_UNKNOWN_TYPE;
    }
    return rc;
}

int32_t ZORParmBuild(_ZORPARMLOB_STRUCT* ps, std::initializer_list<ParmElem> elements) {
    for (const ParmElem& e : elements) {
        // An ID of -1 ends the list early; entries behind it are ignored.
        if (e.id == -1) break;
        if (int32_t rc = ZORParmStore(ps, e.id, e.type, e.length, e.value, e.secret)) return rc;
    }
    return ZOR_RC_OK;
}

int32_t ZORParmPrepareToSend(_ZORPARMLOB_STRUCT* ps) {
    // A stream that never started is not reported here; ZORParmStore has already returned
    // ZOR_RC_NO_MEMORY for it.
    if (!ps->pBlob) return ZOR_RC_OK;
    // That byte then counts as content, so nothing more may be stored after this call: a text
    // would start behind it, while the reader begins at position 0.
    if (ps->lClobOffset == 0 && ps->pClob) {  // an empty CLOB is sent as one zero byte
        ps->pClob[0] = '\0';
        ps->lClobOffset = 1;
    }
    // Completes the header with the used sizes, not the capacities. The BLOB length includes the
    // header itself: a single SHORT gives 10 + 8 + 2 = 20, with a CLOB length of 1.
    std::memcpy(ps->pBlob + 2, &ps->lClobOffset, 4);
    std::memcpy(ps->pBlob + 6, &ps->lBlobOffset, 4);
    if (ps->bTrace) traceLengths(ps, kFnPrepare, __LINE__, "Prep to send", ps->lClobOffset, ps->lBlobOffset);
    return ZOR_RC_OK;
}

int32_t ZORParmFree(_ZORPARMLOB_STRUCT* ps) {
    // False for a reader, whose buffers belong to its caller: they are merely forgotten.
    if (ps->bOwnsBuffers) {
        // The lengths of a writer are capacities, so a secret buffer is wiped to its very end and
        // not just over the used part.
        releaseBuffer(ps->pClob, ps->lClobLength, ps->bSecret);
        releaseBuffer(ps->pBlob, ps->lBlobLength, ps->bSecret);
    }
    // Clearing pointers, sizes and flags makes a second call harmless.
    ps->pClob = nullptr;
    ps->pBlob = nullptr;
    ps->lClobLength = ps->lClobOffset = 0;
    ps->lBlobLength = ps->lBlobOffset = 0;
    ps->bOwnsBuffers = false;
    ps->bSecret = false;
    return ZOR_RC_OK;
}

void setStreamReleaseObserver(StreamReleaseObserver observer) {
    releaseObserver.store(observer, std::memory_order_relaxed);
}

// The buffer size affects streams started later, whereas the count of allocations also applies to
// streams already being written. A size of 0 and a negative n restore normal behaviour.
void streamAllocationSeam(uint32_t bufferSize, int n) {
    seamBufferSize.store(bufferSize, std::memory_order_relaxed);
    writerSeam.failAfter(n);
}

// ---- reader ------------------------------------------------------------------------------------

int32_t ZORParmInitForParseAPITr(_ZORPARMLOB_STRUCT* ps, void* trace, const char* clob, uint32_t clobSize,
                                 const char* blob, uint32_t blobSize) {
    std::memset(ps, 0, sizeof *ps);
    ps->pTrace = trace;
    ps->bTrace = levelOn(static_cast<const _ZORCONNECTSTRUCT*>(trace), ZOR_TRACE_STREAM);
    // The reader does not copy the buffers and does not write to them, so the casts merely fit the
    // shared structure. Both must stay valid for as long as elements are extracted.
    ps->pClob = const_cast<char*>(clob);
    ps->pBlob = const_cast<char*>(blob);
    // Without a CLOB any header that states a CLOB length above 0 is rejected below.
    if (!clob) clobSize = 0;
    if (!blob || blobSize < kParmHeaderSize) return rejectHeader(ps, __LINE__, clobSize, blob ? blobSize : 0);

    // Read without swapping, since the mark is what decides whether to swap.
    std::memcpy(&ps->sByteOrder, blob, sizeof ps->sByteOrder);
    ps->lBlobOffset = 2;
    if (ps->sByteOrder != kParmByteOrderMark) {
        if (ps->bTrace) {
            const uint16_t ours = kParmByteOrderMark;
            traceMsg(ps, kFnInitParse, __LINE__, markDump("server marker:", &ours));
            traceMsg(ps, kFnInitParse, __LINE__, markDump("client marker:", &ps->sByteOrder));
        }
        if (ps->sByteOrder != kForeignMark) return rejectHeader(ps, __LINE__, clobSize, blobSize);
        if (ps->bTrace) traceMsg(ps, kFnInitParse, __LINE__, " Byte swapping must be done!!!");
        // Has to be set before the two lengths are loaded, as load32 goes by it.
        ps->bSwap = true;
    }
    ps->lClobLength = load32(ps, 2);
    ps->lBlobLength = load32(ps, 6);
    ps->lBlobOffset = kParmHeaderSize;
    if (ps->bTrace) traceLengths(ps, kFnInitParse, __LINE__, "Init Parse ", ps->lClobLength, ps->lBlobLength);
    // These limits are what every later bounds check relies on. The buffers received may be larger
    // than the header states; what lies beyond the stated lengths is not read.
    if (ps->lBlobLength < kParmHeaderSize || ps->lBlobLength > blobSize || ps->lClobLength > clobSize)
        return rejectHeader(ps, __LINE__, clobSize, blobSize);
    return ZOR_RC_OK;
}

int32_t ZORParmExtractNullable(_ZORPARMLOB_STRUCT* ps, int16_t id, uint16_t type, int32_t maxLength, int16_t* indicator,
                               void* dest, bool secret) {
    // Stands in when the caller passes no indicator, so the code below can write it without a
    // test.
    int16_t ownIndicator;
    if (!indicator) indicator = &ownIndicator;
    *indicator = 0;
    if (ps->bBroken || !ps->pBlob) {
        traceMsg(ps, kFnExtract, __LINE__, " *** Error: Parse -> Stream header is invalid");
        return ZOR_RC_STREAM_ELEMENT_MISMATCH;
    }
    // Covers ID, type and length together, so the three loads that follow need no check of their
    // own.
    if (blobLeft(ps) < static_cast<size_t>(kElemHeaderSize)) {
        tracePosError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Element header runs past the end of the BLOB");
        return ZOR_RC_STREAM_ELEMENT_MISMATCH;
    }

    const int16_t gotId = static_cast<int16_t>(load16(ps, ps->lBlobOffset));
    ps->lBlobOffset += 2;
    // There is no search for an element: the next one in the stream has to be the one asked for.
    // So the caller must extract in the order of storing.
    if (gotId != id) {
        traceIdMismatch(ps, __LINE__, gotId, id);
        return ZOR_RC_STREAM_ELEMENT_MISMATCH;
    }

    const uint16_t gotType = load16(ps, ps->lBlobOffset);
    ps->lBlobOffset += 2;
    // A caller asking for a nullable type also accepts the plain one: 503 matches 503 and 3. The
    // reverse fails, so a caller asking for 3 does not accept 503. The difference is taken in
    // signed numbers and is negative for plain types, which then match nothing but themselves.
    if (gotType != type && static_cast<int32_t>(gotType) != static_cast<int32_t>(type) - kParmNullableOffset) {
        traceTypeMismatch(ps, __LINE__, gotId, gotType, type);
        return ZOR_RC_STREAM_TYPE_MISMATCH;
    }

    const int32_t length = static_cast<int32_t>(load32(ps, ps->lBlobOffset));
    ps->lBlobOffset += 4;
    // A first limit for all types; it also catches a NULL when maxLength is below -1. CHAR needs
    // one byte more and tests again below.
    if (length > maxLength) {
        traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Value length exceeds size of buffer", id,
                       gotType, length);
        return ZOR_RC_STREAM_VALUE_TOO_LONG;
    }
    // A NULL sets the indicator and leaves dest as it was. It is tested before dest, so a null
    // dest does no harm for a NULL value.
    if (length == -1) {
        if (type < PARM_TYPE_MAX) {
            traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> NULL not allowed for value", id, gotType,
                           length);
            return ZOR_RC_STREAM_NULL_NOT_ALLOWED;
        }
        *indicator = -1;
        return ZOR_RC_OK;
    }
    if (!dest) {
        traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Value is null, but length is not -1", id,
                       gotType, length);
        return ZOR_RC_STREAM_VALUE_PTR_NULL;
    }

    const uint16_t base = baseType(type);
    size_t fixed = 0;  // size of a SHORT, LONG or BIGINT value
    switch (base) {
        case PARM_TYPE_CHAR: {
            // -1 was dealt with above; this catches the other negative lengths before they are
            // converted to an unsigned size.
            if (length < 0) {
                traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Invalid value length", id, gotType,
                               length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            // A text of 32 characters needs a maxLength of at least 33.
            if (length >= maxLength) {  // no room for the terminator
                traceElemError(ps, kFnExtract, __LINE__,
                               " *** Error: Parse -> String value length exceeds size of buffer", id, gotType, length);
                return ZOR_RC_STREAM_VALUE_TOO_LONG;
            }
            const size_t n = static_cast<size_t>(length);
            if (clobLeft(ps) < n + kTerminatorSize) {
                traceElemError(ps, kFnExtract, __LINE__,
                               " *** Error: Parse -> String value runs past the end of the CLOB", id, gotType, length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            const char* text = ps->pClob + ps->lClobOffset;
            // The zeros confirm that the length in the BLOB and the text in the CLOB belong
            // together; if they are missing, the two have come apart.
            if (!fourZeros(text + n)) {
                traceElemError(ps, kFnExtract, __LINE__,
                               " *** Error: Parse -> String value is not followed by four zero bytes", id, gotType,
                               length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            char* out = static_cast<char*>(dest);
            std::memcpy(out, text, n);
            // Fills the whole rest of the destination with zeros, not just one terminator, so
            // maxLength must not exceed the real size of dest.
            std::memset(out + n, 0, static_cast<size_t>(maxLength) - n);
            ps->lClobOffset += static_cast<uint32_t>(n + kTerminatorSize);
            if (ps->bTrace)
                traceChar(ps, kFnExtract, __LINE__, "--> Parse -> ", out, length, secret, id, type, maxLength);
            return ZOR_RC_OK;
        }
        case PARM_TYPE_DOUBLE: {
            // The destination receives the 8 bytes of a double, whatever length the element
            // states.
            if (maxLength < static_cast<int32_t>(sizeof(double))) {
                traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Value length exceeds size of buffer", id,
                               gotType, length);
                return ZOR_RC_STREAM_VALUE_TOO_LONG;
            }
            // The text ends at the next four zero bytes, within 64 characters and the CLOB.
            const char* text = ps->pClob + ps->lClobOffset;
            const size_t left = clobLeft(ps);
            // The loop tests the remaining bytes before looking for the zeros, so it does not read
            // past the CLOB. For 1.5 as written by doubleText it stops at 38.
            size_t s = 0;
            while (s < kDoubleTextMax && s + kTerminatorSize <= left && !fourZeros(text + s)) ++s;
            if (s == kDoubleTextMax) {
                traceElemError(ps, kFnExtract, __LINE__,
                               " *** Error: Parse -> String value length exceeds size of buffer", id, gotType, length);
                return ZOR_RC_STREAM_VALUE_TOO_LONG;
            }
            // Reached when the CLOB ended before four zero bytes were found. The limit of 64
            // characters is tested first, as it can be hit with bytes still left.
            if (s + kTerminatorSize > left) {
                traceElemError(ps, kFnExtract, __LINE__,
                               " *** Error: Parse -> String value runs past the end of the CLOB", id, gotType, length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            double v = 0;
            auto r = std::from_chars(text, text + s, v, std::chars_format::general);
            // The whole text must be the number: an empty text, trailing characters as in 1.5x or
            // a value out of range are rejected. from_chars ignores the locale, as to_chars does
            // on the writing side.
            if (s == 0 || r.ec != std::errc{} || r.ptr != text + s) {
                traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Invalid double value", id, gotType,
                               length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            std::memcpy(dest, &v, sizeof v);
            ps->lClobOffset += static_cast<uint32_t>(s + kTerminatorSize);
            if (ps->bTrace) traceDouble(ps, __LINE__, v, id, type);
            return ZOR_RC_OK;
        }
        // The three integer types differ in nothing but their size, so they leave the switch and
        // share the code behind it; the other cases return by themselves.
        case PARM_TYPE_SHORT: fixed = 2; break;
        case PARM_TYPE_LONG: fixed = 4; break;
        case PARM_TYPE_BIGINT: fixed = 8; break;
        case PARM_TYPE_BINARY: {
            if (length < 0) {
                traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Invalid value length", id, gotType,
                               length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            const size_t n = static_cast<size_t>(length);
            // The length comes from the stream, so it is held against what is left of the BLOB
            // before anything is copied.
            if (blobLeft(ps) < n) {
                traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Value runs past the end of the BLOB", id,
                               gotType, length);
                return ZOR_RC_STREAM_ELEMENT_MISMATCH;
            }
            if (n > 0) std::memcpy(dest, ps->pBlob + ps->lBlobOffset, n);  // never swapped
            ps->lBlobOffset += static_cast<uint32_t>(n);
            if (ps->bTrace)  // never the bytes themselves
                traceBinary(ps, kFnExtract, __LINE__, "--> Parse -> ", id, type, length);
            return ZOR_RC_OK;
        }
        default:
            traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Unknown data type", id, gotType, length);
            return ZOR_RC_STREAM_UNKNOWN_TYPE;
    }

    // SHORT, LONG, BIGINT: the value's own size, whatever the element's length says.
    if (static_cast<size_t>(maxLength) < fixed || maxLength < 0) {
        traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Value length exceeds size of buffer", id,
                       gotType, length);
        return ZOR_RC_STREAM_VALUE_TOO_LONG;
    }
    if (blobLeft(ps) < fixed) {
        traceElemError(ps, kFnExtract, __LINE__, " *** Error: Parse -> Value runs past the end of the BLOB", id,
                       gotType, length);
        return ZOR_RC_STREAM_ELEMENT_MISMATCH;
    }
    // The loads have already put the value into native order; memcpy lets dest have any alignment.
    if (fixed == 2) {
        uint16_t v = load16(ps, ps->lBlobOffset);
        std::memcpy(dest, &v, sizeof v);
    } else if (fixed == 4) {
        uint32_t v = load32(ps, ps->lBlobOffset);
        std::memcpy(dest, &v, sizeof v);
    } else {
        uint64_t v = load64(ps, ps->lBlobOffset);
        std::memcpy(dest, &v, sizeof v);
    }
    // Moves on by the size actually read, so the next header is found even if the element states
    // another length.
    ps->lBlobOffset += static_cast<uint32_t>(fixed);
    if (ps->bTrace) traceNumber(ps, kFnExtract, __LINE__, "--> Parse -> ", dest, fixed, id, type, length);
    return ZOR_RC_OK;
}

int32_t ZORParmExtract(_ZORPARMLOB_STRUCT* ps, int16_t id, uint16_t type, int32_t maxLength, void* dest, bool secret) {
    int16_t indicator = 0;
    int32_t rc = ZORParmExtractNullable(ps, id, type, maxLength, &indicator, dest, secret);
    // The caller has no indicator here, so a NULL cannot be reported as a value and becomes an
    // error. This happens for nullable types; for plain ones the extraction itself has already
    // refused the NULL.
    if (rc == ZOR_RC_OK && indicator == -1) return ZOR_RC_STREAM_TYPE_MISMATCH;
    return rc;
}

int32_t ZORParmParse(_ZORPARMLOB_STRUCT* ps, std::initializer_list<ParmDest> elements) {
    for (const ParmDest& d : elements) {
        // As in ZORParmBuild, an ID of -1 ends the list early.
        if (d.id == -1) break;
        // An entry without an indicator goes through ZORParmExtract, which makes a NULL an error.
        int32_t rc = d.indicator ? ZORParmExtractNullable(ps, d.id, d.type, d.maxLength, d.indicator, d.dest, d.secret)
                                 : ZORParmExtract(ps, d.id, d.type, d.maxLength, d.dest, d.secret);
        // Stops at the first failure. Destinations of earlier entries are filled by then, so they
        // count only when the whole list returns ZOR_RC_OK.
        if (rc) return rc;
    }
    return ZOR_RC_OK;
}

}  // namespace zor
