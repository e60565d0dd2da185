// Reader of the parameter data stream on arbitrary bytes: it must reject what is malformed without
// reading past the CLOB, the BLOB or the destinations, whatever the header and elements claim.
//
// Input:
//   byte 0            bits 0-3: number of expected elements; bit 5: go on reading after a
//                     failure; bit 6: no CLOB buffer; bit 7: stream trace on
//   6 bytes each      expected element: id (2, little-endian), type selector (1),
//                     destination size (2, signed little-endian), flags (1): bit 0 read with an
//                     indicator, bit 1 secret, bit 2 no destination, bit 3 through ZORParmParse
//   2 bytes           CLOB size (little-endian, cut to what is left)
//   CLOB bytes, then the rest is the BLOB
// CLOB, BLOB and every destination live in heap blocks of exactly their size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "runtime/stream.h"
#include "zorclient.h"

using namespace zor;

namespace {

// Type selectors: the twelve types, then types no stream may hold.
constexpr uint16_t kTypes[16] = {
    PARM_TYPE_CHAR,          PARM_TYPE_SHORT,          PARM_TYPE_LONG,          PARM_TYPE_BINARY,
    PARM_TYPE_DOUBLE,        PARM_TYPE_BIGINT,         PARM_TYPE_CHAR_NULLABLE, PARM_TYPE_SHORT_NULLABLE,
    PARM_TYPE_LONG_NULLABLE, PARM_TYPE_BINARY_NULLABLE, PARM_TYPE_DOUBLE_NULLABLE, PARM_TYPE_BIGINT_NULLABLE,
    0,                       PARM_TYPE_MAX,            500,                     PARM_TYPE_MAX_NULLABLE};

struct Expected {
    int16_t id;
    uint16_t type;
    int32_t maxLength;
    uint8_t flags;
};

std::unique_ptr<char[]> exactCopy(const uint8_t* p, size_t n) {
    std::unique_ptr<char[]> b(new char[n]);
    if (n) std::memcpy(b.get(), p, n);
    return b;
}

// Error entries are written whatever the level: they all go to /dev/null.
_ZORCONNECTSTRUCT* traceConnection(bool streamTrace) {
    static _ZORCONNECTSTRUCT conn = [] {
        _ZORCONNECTSTRUCT c{};
        c.lStructID = ZOR_STRUCTID_CONNECTION;
        std::strcpy(c.szTraceFile, "/dev/null");
        return c;
    }();
    conn.sTraceClientLevel = streamTrace ? ZOR_TRACE_STREAM : 0;
    return &conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t head = data[0];
    const size_t count = head & 0x0F;
    size_t at = 1;
    if (size < at + count * 6 + 2) return 0;

    Expected expected[16];
    for (size_t i = 0; i < count; ++i, at += 6) {
        const uint8_t* e = data + at;
        expected[i].id = static_cast<int16_t>(e[0] | e[1] << 8);
        expected[i].type = kTypes[e[2] & 0x0F];
        expected[i].maxLength = static_cast<int16_t>(e[3] | e[4] << 8);
        expected[i].flags = e[5];
    }
    size_t clobSize = static_cast<size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (clobSize > size - at) clobSize = size - at;
    auto clob = exactCopy(data + at, clobSize);
    at += clobSize;
    const size_t blobSize = size - at;
    auto blob = exactCopy(data + at, blobSize);

    _ZORPARMLOB_STRUCT ps;
    const bool noClob = head & 0x40;
    ZORParmInitForParseAPITr(&ps, traceConnection(head & 0x80), noClob ? nullptr : clob.get(),
                             static_cast<uint32_t>(clobSize), blob.get(), static_cast<uint32_t>(blobSize));

    for (size_t i = 0; i < count; ++i) {
        const Expected& x = expected[i];
        const size_t destSize = x.maxLength > 0 ? static_cast<size_t>(x.maxLength) : 0;
        std::unique_ptr<char[]> dest(new char[destSize]);
        void* d = (x.flags & 0x04) ? nullptr : dest.get();
        const bool secret = x.flags & 0x02;
        int16_t indicator = 0;
        int32_t rc;
        if (x.flags & 0x08) {
            ParmDest one{x.id, x.type, x.maxLength, d, (x.flags & 0x01) ? &indicator : nullptr, secret};
            rc = ZORParmParse(&ps, {one});
        } else if (x.flags & 0x01) {
            rc = ZORParmExtractNullable(&ps, x.id, x.type, x.maxLength, &indicator, d, secret);
        } else {
            rc = ZORParmExtract(&ps, x.id, x.type, x.maxLength, d, secret);
        }
        // A CHAR read always leaves a terminated text within the destination (through ZORParmParse,
        // id -1 ends the list and reads nothing).
        const bool listEnd = (x.flags & 0x08) && x.id == -1;
        if (rc == 0 && !listEnd && indicator == 0 && d &&
            (x.type == PARM_TYPE_CHAR || x.type == PARM_TYPE_CHAR_NULLABLE) &&
            (destSize == 0 || std::memchr(dest.get(), 0, destSize) == nullptr))
            __builtin_trap();
        if (rc != 0 && !(head & 0x20)) break;  // callers abandon a failed stream; reads stay bounded anyway
    }
    ZORParmFree(&ps);  // a reading state: releases nothing
    return 0;
}
