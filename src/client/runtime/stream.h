// The parameter data stream exchanged with the stored procedures: a CLOB of texts and a BLOB of
// typed, numbered elements behind a 10-byte header (byte-order mark, CLOB and BLOB used lengths).
//
// Codes of the reader:
//   7046 ZOR_RC_STREAM_ELEMENT_MISMATCH  the next element is not the expected one, or the stream
//                                        is malformed or truncated: a header that does not fit
//                                        the buffers, an element or value running past the used
//                                        lengths, a text without its four zero bytes, a DOUBLE
//                                        text that is not a number. Nothing past the used
//                                        lengths or the buffers is ever read.
//   7047 ZOR_RC_STREAM_TYPE_MISMATCH     another data type (or NULL read by ZORParmExtract)
//   7048 ZOR_RC_STREAM_UNKNOWN_TYPE      the expected type is not a stream type
//   7049 ZOR_RC_STREAM_VALUE_TOO_LONG    the value does not fit the destination; a CHAR needs
//                                        room for its terminator too (length < maxLength)
//   7055 ZOR_RC_STREAM_VALUE_PTR_NULL    no destination for a value that is not NULL
//   7056 ZOR_RC_STREAM_NULL_NOT_ALLOWED  a NULL element read under a base type
// The writer returns 7000 (no memory, or a stream beyond INT32_MAX bytes), 7048 (type outside
// the list), 7050 (element id 0), 7055 (no value pointer) and 7056 (NULL under a base type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace zor {

enum PARM_TYPE : uint16_t {
    PARM_TYPE_CHAR = 1,
    PARM_TYPE_SHORT = 2,
    PARM_TYPE_LONG = 3,
    PARM_TYPE_BINARY = 4,
    PARM_TYPE_DOUBLE = 5,
    PARM_TYPE_BIGINT = 6,
    PARM_TYPE_MAX = 7,
};

enum PARM_TYPE_NULLABLE : uint16_t {
    PARM_TYPE_CHAR_NULLABLE = 501,
    PARM_TYPE_SHORT_NULLABLE = 502,
    PARM_TYPE_LONG_NULLABLE = 503,
    PARM_TYPE_BINARY_NULLABLE = 504,
    PARM_TYPE_DOUBLE_NULLABLE = 505,
    PARM_TYPE_BIGINT_NULLABLE = 506,
    PARM_TYPE_MAX_NULLABLE = 507,
};

constexpr uint16_t kParmNullableOffset = 500;
constexpr uint32_t kParmBufferSize = 32700;  // initial buffer size and growth step
constexpr uint32_t kParmHeaderSize = 10;
constexpr uint16_t kParmByteOrderMark = 0xFFFE;

// Stream state. While building it owns both buffers (released by ZORParmFree); while parsing it
// points into buffers owned by the writing state or the caller.
struct _ZORPARMLOB_STRUCT {
    uint16_t sByteOrder;
    uint32_t lClobLength;  // build: CLOB buffer size; parse: CLOB used length from the header
    uint32_t lClobOffset;  // build: CLOB used length; parse: read position
    char* pClob;
    uint32_t lBlobLength;  // build: BLOB buffer size; parse: BLOB used length from the header
    uint32_t lBlobOffset;  // build: BLOB used length (header included); parse: read position
    char* pBlob;
    void* pTrace;          // the _ZORCONNECTSTRUCT whose trace level and file the stream uses: one
                           // that passed its handle check, or NULL
    bool bSwap;            // parse: the writer's byte order is not ours
    bool bBroken;          // parse: the header was rejected, nothing can be read
    bool bTrace;           // stream trace (ZOR_TRACE_STREAM) on, taken once when the stream starts
    bool bOwnsBuffers;     // build: ZORParmFree releases the buffers (never set while parsing)
    bool bSecret;          // build: the buffers hold a secret: zeroed before they are released, a
                           // buffer left behind by growth included (set once the stream started)
};

// Elements that carry keys, tokens or passwords: the stream trace shows their values by their
// length only, whatever the caller asked for.
bool isSecretElement(int16_t id);

// One element to store. `secret` elements (and those of isSecretElement) are traced by length only.
struct ParmElem {
    int16_t id;
    uint16_t type;
    int32_t length;
    const void* value;
    bool secret = false;
};

// One element to read into a destination of maxLength bytes. With `indicator` set the element may
// be NULL (the indicator becomes -1 and the destination stays untouched). `secret` elements (and
// those of isSecretElement) are traced by length only.
struct ParmDest {
    int16_t id;
    uint16_t type;
    int32_t maxLength;
    void* dest;
    int16_t* indicator = nullptr;
    bool secret = false;
};

namespace pe {
// Text of a zero-terminated string, sent without its terminator.
inline ParmElem text(int16_t id, const char* s, bool secret = false) {
    return {id, PARM_TYPE_CHAR, s ? static_cast<int32_t>(std::strlen(s)) : 0, s, secret};
}
// A fixed-width text field: its text up to the first zero, never past the field.
template <size_t N>
inline ParmElem field(int16_t id, const char (&f)[N], bool secret = false) {
    return {id, PARM_TYPE_CHAR, static_cast<int32_t>(strnlen(f, N)), f, secret};
}
inline ParmElem chars(int16_t id, const char* p, int32_t length, bool secret = false) {
    return {id, PARM_TYPE_CHAR, length, p, secret};
}
inline ParmElem i16(int16_t id, const int16_t& v) { return {id, PARM_TYPE_SHORT, 2, &v}; }
inline ParmElem i32(int16_t id, const int32_t& v) { return {id, PARM_TYPE_LONG, 4, &v}; }
inline ParmElem i64(int16_t id, const int64_t& v) { return {id, PARM_TYPE_BIGINT, 8, &v}; }
inline ParmElem dbl(int16_t id, const double& v) { return {id, PARM_TYPE_DOUBLE, 8, &v}; }
// BINARY values are always traced by their length only.
inline ParmElem bin(int16_t id, const void* p, int32_t length) { return {id, PARM_TYPE_BINARY, length, p}; }
// A NULL element of the nullable form of base type `type`.
inline ParmElem null(int16_t id, uint16_t type) {
    return {id, static_cast<uint16_t>(type < kParmNullableOffset ? type + kParmNullableOffset : type), -1,
            nullptr};
}
}  // namespace pe

namespace pd {
// A text into a buffer of N bytes: at most N - 1 characters, always zero-terminated.
template <size_t N>
inline ParmDest text(int16_t id, char (&buf)[N], int16_t* ind = nullptr, bool secret = false) {
    return {id, PARM_TYPE_CHAR, static_cast<int32_t>(N), buf, ind, secret};
}
inline ParmDest chars(int16_t id, char* buf, int32_t size, int16_t* ind = nullptr, bool secret = false) {
    return {id, PARM_TYPE_CHAR, size, buf, ind, secret};
}
inline ParmDest i16(int16_t id, int16_t& v, int16_t* ind = nullptr) { return {id, PARM_TYPE_SHORT, 2, &v, ind}; }
inline ParmDest i32(int16_t id, int32_t& v, int16_t* ind = nullptr) { return {id, PARM_TYPE_LONG, 4, &v, ind}; }
inline ParmDest i64(int16_t id, int64_t& v, int16_t* ind = nullptr) { return {id, PARM_TYPE_BIGINT, 8, &v, ind}; }
inline ParmDest dbl(int16_t id, double& v, int16_t* ind = nullptr) { return {id, PARM_TYPE_DOUBLE, 8, &v, ind}; }
inline ParmDest bin(int16_t id, void* buf, int32_t size, int16_t* ind = nullptr) {
    return {id, PARM_TYPE_BINARY, size, buf, ind};
}
}  // namespace pd

// Writing.
int32_t ZORParmInitForBuildTr(_ZORPARMLOB_STRUCT* ps, void* trace);
int32_t ZORParmInitForBuildWithSizeTr(_ZORPARMLOB_STRUCT* ps, void* trace, uint32_t size);
int32_t ZORParmStore(_ZORPARMLOB_STRUCT* ps, int16_t id, uint16_t type, int32_t length, const void* value,
                     bool secret = false);
// Stores the elements in order (an id of -1 ends the list); returns the first non-zero code.
int32_t ZORParmBuild(_ZORPARMLOB_STRUCT* ps, std::initializer_list<ParmElem> elements);
int32_t ZORParmPrepareToSend(_ZORPARMLOB_STRUCT* ps);

// Reading a stream that a procedure wrote into buffers of clobSize and blobSize valid bytes.
// A header that does not fit those sizes (BLOB shorter than 10 bytes, a used length beyond its
// buffer, a BLOB used length below 10, an unknown byte-order mark) is rejected with 7046, and
// every later read fails with 7046 too. The state points into the buffers and never frees them.
int32_t ZORParmInitForParseAPITr(_ZORPARMLOB_STRUCT* ps, void* trace, const char* clob, uint32_t clobSize,
                                 const char* blob, uint32_t blobSize);
// Reads the next element; indicator (may be NULL) becomes 0, or -1 for a NULL under a nullable type.
int32_t ZORParmExtractNullable(_ZORPARMLOB_STRUCT* ps, int16_t id, uint16_t type, int32_t maxLength,
                               int16_t* indicator, void* dest, bool secret = false);
// As ZORParmExtractNullable, but a NULL element is 7047.
int32_t ZORParmExtract(_ZORPARMLOB_STRUCT* ps, int16_t id, uint16_t type, int32_t maxLength, void* dest,
                       bool secret = false);
// Reads the elements in order (an id of -1 ends the list); returns the first non-zero code.
int32_t ZORParmParse(_ZORPARMLOB_STRUCT* ps, std::initializer_list<ParmDest> elements);

// Releases both buffers of a writing state (a reading state is left alone).
int32_t ZORParmFree(_ZORPARMLOB_STRUCT* ps);

// Test seam: told of every buffer the writer releases (growth and ZORParmFree), just before it is
// released (after any wipe), with its allocated size. nullptr (the default): nobody is told.
using StreamReleaseObserver = void (*)(const void* buffer, size_t size);
void setStreamReleaseObserver(StreamReleaseObserver observer);

// Test seam: writing states start with buffers of `bufferSize` bytes (0: the size asked for), and
// the writer's allocations (start and growth) succeed `n` more times and then fail (n < 0: never
// fail). streamAllocationSeam(0, -1) is the default.
void streamAllocationSeam(uint32_t bufferSize, int n);

}  // namespace zor
