// Parameter data stream: exact bytes of the writer, the reader on native, foreign and damaged
// streams, the codes of every failure, growth, and the stream trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/stream.h"
#include "tempdir.h"
#include "zorclient.h"

using namespace zor;

namespace {

using Bytes = std::vector<uint8_t>;

// Measures the text with strlen, so a zero byte would end it early; that is why the zeros that
// follow a text in the CLOB are appended separately, as in bytes("Hi") + Z4.
Bytes bytes(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Takes the left side by value and appends to that copy, so chained sums such as bytes("ABC") + Z4
// leave the named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Hand-made stream bytes: numbers in little- or big-endian order, appended one after another.
struct Wire {
    bool big = false;
    Bytes b;
    // Picks the bytes with shifts, so the result does not depend on the byte order of the machine
    // running the test. For 0xFFFE in 2 bytes, big order shifts by 8 then 0 and gives FF FE;
    // little order shifts by 0 then 8 and gives FE FF.
    Wire& n(uint64_t v, int size) {
        for (int i = 0; i < size; ++i) {
            int shift = big ? (size - 1 - i) * 8 : i * 8;
            b.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    Wire& u16(uint16_t v) { return n(v, 2); }
    Wire& u32(uint32_t v) { return n(v, 4); }
    Wire& u64(uint64_t v) { return n(v, 8); }
    Wire& raw(const Bytes& r) {
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
    // An element header: id, type, length.
    Wire& elem(int16_t id, uint16_t type, int32_t length) {
        // The casts to unsigned keep the bit pattern, so the NULL length -1 goes out as FF FF FF
        // FF in either byte order.
        return u16(static_cast<uint16_t>(id)).u16(type).u32(static_cast<uint32_t>(length));
    }
};

// A CLOB/BLOB pair, each copied into a heap buffer of exactly its size, so that any read past
// the bytes given is caught by AddressSanitizer.
struct Exact {
    std::unique_ptr<char[]> p;
    uint32_t size;
    explicit Exact(const Bytes& b) : p(new char[b.size()]), size(static_cast<uint32_t>(b.size())) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes. The buffer itself is still a valid allocation of size 0.
        if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
    }
};

// A reading stream over private copies of the two parts, which live exactly as long as ps does.
// The init result is stored and not asserted, because the damaged-stream tests need to build a
// Reader whose init fails and then keep using it.
struct Reader {
    Exact clob, blob;
    _ZORPARMLOB_STRUCT ps{};
    int32_t initRc;
    Reader(void* trace, const Bytes& c, const Bytes& b) : clob(c), blob(b) {
        // The CLOB goes before the BLOB here and in the constructor. Both are byte vectors, so
        // swapping them would compile.
        initRc = ZORParmInitForParseAPITr(&ps, trace, clob.p.get(), clob.size, blob.p.get(), blob.size);
    }
};

// A writing stream that is always freed.
struct Writer {
    _ZORPARMLOB_STRUCT ps{};
    int32_t initRc;
    // Without a size both buffers start at kParmBufferSize, which the tests below see as 32,700
    // bytes each.
    explicit Writer(void* trace, uint32_t size = kParmBufferSize) {
        initRc = ZORParmInitForBuildWithSizeTr(&ps, trace, size);
    }
    // Runs after a failed init too, so ps starts zeroed and Free has to accept a state that never
    // got its buffers.
    ~Writer() { ZORParmFree(&ps); }
    // In a writer lBlobOffset is the number of bytes used and lBlobLength the capacity, so the
    // copy ends at the offset. Call it after ZORParmPrepareToSend when the bytes are meant for a
    // Reader.
    Bytes blob() const { return Bytes(ps.pBlob, ps.pBlob + ps.lBlobOffset); }
    Bytes clob() const { return Bytes(ps.pClob, ps.pClob + ps.lClobOffset); }
};

// Gives each test its own working directory and a connection whose trace goes to stream.log there.
// The level starts at 0 through the zero initialisation of conn, so a test that wants the stream
// trace has to call level() before the calls it checks.
class Stream : public ::testing::Test {
protected:
    zortest::TempCwd cwd;
    _ZORCONNECTSTRUCT conn{};
    void SetUp() override {
        // The stream functions are handed the connection as void* through Writer and Reader, so
        // the struct has to carry its own type tag.
        conn.lStructID = ZOR_STRUCTID_CONNECTION;
        std::strcpy(conn.szTraceFile, "stream.log");
    }
    void level(short bits) { conn.sTraceClientLevel = bits; }
    // Normalising puts fixed words in place of the parts that vary from run to run, such as
    // thread, process and time, so that whole entries can be compared with ==.
    std::string trace() const { return zortest::normalizeTrace(zortest::readFile(cwd.file("stream.log"))); }
    // Entries accumulate in one file, so a test that compares the whole trace first drops what
    // earlier calls wrote. The result is ignored because the file may not exist yet.
    void clearTrace() const { std::remove(cwd.file("stream.log").c_str()); }
};

// The part of an entry header after the padded function name, in normalised form. For example
// ZORParmStore has 12 characters, so head() adds 11 blanks before this text.
const std::string kHead = " LINE tid=T pid=P TIME Parse/Build\n";
// The header line of an entry of function fn (name field of 23 characters).
std::string head(const std::string& fn) { return fn + std::string(fn.size() < 23 ? 23 - fn.size() : 0, ' ') + kHead; }

}  // namespace

// ---- writer: exact bytes -------------------------------------------------------------------------

TEST_F(Stream, GoldenBytes) {
    static const char fullField[4] = {'A', 'B', 'C', 'D'};  // a full-width field, no terminator
    const int32_t one = 1, seven = 7;
    const int16_t minusTwo = -2;
    // Eight different bytes, so a wrong byte order shows at once: the expected BLOB holds them as
    // 08 07 down to 01.
    const int64_t big = 0x0102030405060708;
    // 1.5 is exact in binary, while 0.1 is not and shows its true stored value in the 33 digits
    // sent. 1e300 needs a three-digit exponent, which makes its text 39 characters long, one more
    // than the others.
    const double oneAndHalf = 1.5, tenth = 0.1, huge = 1e300;
    const uint8_t bin[3] = {0x00, 0xFF, 0x7F};
    const Bytes Z4 = {0, 0, 0, 0};
    // A BLOB starts with 10 bytes: the mark, the CLOB used length and the BLOB used length. Each
    // element adds an 8-byte header, and numbers and binary values follow it directly. Text goes
    // to the CLOB with four zeros after it, and a double travels there as text too. For "ABC" the
    // CLOB uses 3 + 4 = 7 bytes and the BLOB 10 + 8 = 18 (0x12).
    struct Case {
        const char* name;
        std::vector<ParmElem> elems;
        // A stream without text still sends a CLOB of one zero byte, so its used length is 1 and
        // never 0 in these cases.
        Bytes blob, clob;
    } cases[] = {
        {"empty", {}, {0xFE, 0xFF, 0x01, 0, 0, 0, 0x0A, 0, 0, 0}, {0x00}},
        {"char ABC id 20",
         {pe::text(20, "ABC")},
         {0xFE, 0xFF, 0x07, 0, 0, 0, 0x12, 0, 0, 0, 0x14, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00},
         {0x41, 0x42, 0x43, 0, 0, 0, 0}},
        {"long 1 id 96",
         {pe::i32(96, one)},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x16, 0, 0, 0, 0x60, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00,
          0x00, 0x00},
         {0x00}},
        {"NULL nullable long is the header only",
         {pe::null(96, PARM_TYPE_LONG)},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x12, 0, 0, 0, 0x60, 0x00, 0xF7, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x00}},
        {"any negative length is sent as -1",
         {ParmElem{97, PARM_TYPE_CHAR_NULLABLE, -7, "x"}},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x12, 0, 0, 0, 0x61, 0x00, 0xF5, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x00}},
        {"double 1.5 id 40",
         {pe::dbl(40, oneAndHalf)},
         {0xFE, 0xFF, 0x2A, 0, 0, 0, 0x12, 0, 0, 0, 0x28, 0x00, 0x05, 0x00, 0x08, 0x00, 0x00, 0x00},
         bytes("1.50000000000000000000000000000000e+00") + Z4},
        {"doubles 0.1 and 1e300",
         {pe::dbl(40, tenth), pe::dbl(41, huge)},
         {0xFE, 0xFF, 0x55, 0, 0, 0, 0x1A, 0, 0, 0, 0x28, 0x00, 0x05, 0x00, 0x08, 0x00, 0x00, 0x00, 0x29, 0x00,
          0x05, 0x00, 0x08, 0x00, 0x00, 0x00},
         bytes("1.00000000000000005551115123125783e-01") + Z4 + bytes("1.00000000000000005250476025520442e+300") +
             Z4},
        {"short -2 id 21",
         {pe::i16(21, minusTwo)},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x14, 0, 0, 0, 0x15, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFE, 0xFF},
         {0x00}},
        {"bigint id 41",
         {pe::i64(41, big)},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x1A, 0, 0, 0, 0x29, 0x00, 0x06, 0x00, 0x08, 0x00, 0x00, 0x00,
          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
         {0x00}},
        {"binary id 30",
         {pe::bin(30, bin, 3)},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x15, 0, 0, 0, 0x1E, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF,
          0x7F},
         {0x00}},
        {"binary of zero bytes",
         {pe::bin(30, bin, 0)},
         {0xFE, 0xFF, 0x01, 0, 0, 0, 0x12, 0, 0, 0, 0x1E, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0x00}},
        {"full-width field sent whole, empty text as four zeros",
         {pe::field(22, fullField), pe::text(23, "")},
         {0xFE, 0xFF, 0x0C, 0, 0, 0, 0x1A, 0, 0, 0, 0x16, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x17, 0x00,
          0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
         bytes("ABCD") + Z4 + Z4},
        {"texts in element order around a LONG",
         {pe::text(20, "AB"), pe::i32(96, seven), pe::text(21, "C")},
         {0xFE, 0xFF, 0x0B, 0, 0, 0, 0x26, 0, 0, 0, 0x14, 0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0x60, 0x00, 0x03, 0x00,
          0x04, 0, 0, 0, 0x07, 0, 0, 0, 0x15, 0x00, 0x01, 0x00, 0x01, 0, 0, 0},
         {0x41, 0x42, 0, 0, 0, 0, 0x43, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(&conn);
        ASSERT_EQ(w.initRc, 0);
        for (const ParmElem& e : c.elems) ASSERT_EQ(ZORParmStore(&w.ps, e.id, e.type, e.length, e.value), 0);
        // Has to come before the bytes are taken: the CLOB offset is still 0 after storing only
        // numbers, and the single zero byte appears in the result of this call.
        EXPECT_EQ(ZORParmPrepareToSend(&w.ps), 0);
        EXPECT_EQ(w.blob(), c.blob);
        EXPECT_EQ(w.clob(), c.clob);
        // In a writer the lengths are capacities, so they stay at the initial size however little
        // was stored.
        EXPECT_EQ(w.ps.lBlobLength, 32700u);
        EXPECT_EQ(w.ps.lClobLength, 32700u);
    }
    EXPECT_FALSE(zortest::fileExists(cwd.file("stream.log"))) << "nothing is traced at level 0";
}

TEST_F(Stream, BuildListStopsAtFirstFailureAndAtMinusOne) {
    const int32_t one = 1;
    Writer w(&conn);
    // Only element 96 is written: 10 bytes of stream header, 8 of element header and 4 of value
    // make 22. The entry with id -1 acts as an end mark and is not an error.
    EXPECT_EQ(ZORParmBuild(&w.ps, {pe::i32(96, one), {-1, PARM_TYPE_LONG, 4, &one}, pe::i32(97, one)}), 0);
    EXPECT_EQ(w.ps.lBlobOffset, 22u) << "the list ends at id -1";
    // Appends to the same stream. Element 98 adds 12 bytes, 22 + 12 = 34; id 0 is refused before
    // its header is written, and 99 is not reached.
    EXPECT_EQ(ZORParmBuild(&w.ps, {pe::i32(98, one), {0, PARM_TYPE_LONG, 4, &one}, pe::i32(99, one)}),
              ZOR_RC_STREAM_ELEMENT_ID_ZERO);
    EXPECT_EQ(w.ps.lBlobOffset, 34u) << "nothing after the failing element";

    // The requested size applies to the CLOB and the BLOB alike.
    Writer sized(&conn, 32767);
    EXPECT_EQ(sized.ps.lBlobLength, 32767u);
    EXPECT_EQ(sized.ps.lClobLength, 32767u);
    // The mark is kept as a number in native order; a little-endian machine stores 0xFFFE as FE
    // FF, the first two bytes of the golden streams.
    EXPECT_EQ(sized.ps.sByteOrder, 0xFFFE);
}

// ---- round trips ---------------------------------------------------------------------------------

TEST_F(Stream, RoundTripEveryType) {
    // Longer than 255, so a length kept in a single byte would not survive the trip.
    const std::string longText(300, 'q');
    // Zeros inside and a byte with the high bit set: the value has to be copied by its length, not
    // up to a terminator.
    const uint8_t binBytes[5] = {0x00, 0x80, 0xFF, 0x00, 0x01};
    const int16_t shorts[] = {0, -1, -32768, 32767};
    const int32_t longs[] = {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    const int64_t bigs[] = {-1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                            0x0102030405060708};
    // Doubles cross the stream as decimal text, so the list takes the hard cases: the sign of
    // -0.0, the smallest subnormal, values near the largest finite one, a repeating fraction and
    // infinity. They are compared byte by byte later, since == would not tell 0.0 from -0.0.
    const double doubles[] = {0.0, -0.0, 1.5, -2.5e-300, 1e300, -1.7976931348623157e308, 4.9406564584124654e-324,
                              std::numeric_limits<double>::min(), 1.0 / 3.0, -123456.789,
                              std::numeric_limits<double>::infinity()};

    struct Case {
        uint16_t type;
        Bytes value;  // the value bytes as the caller holds them (text without terminator)
    };
    std::vector<Case> cases;
    // Takes the value's bytes as they lie in memory, so one comparison of byte vectors serves
    // every type.
    auto raw = [](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return Bytes(b, b + n);
    };
    // Each value is sent once under its base type and once under the nullable type, which has a
    // number 500 higher, for example 3 and 503 for LONG.
    for (uint16_t nullable : {uint16_t{0}, kParmNullableOffset}) {
        for (auto v : shorts) cases.push_back({uint16_t(PARM_TYPE_SHORT + nullable), raw(&v, 2)});
        for (auto v : longs) cases.push_back({uint16_t(PARM_TYPE_LONG + nullable), raw(&v, 4)});
        for (auto v : bigs) cases.push_back({uint16_t(PARM_TYPE_BIGINT + nullable), raw(&v, 8)});
        for (auto v : doubles) cases.push_back({uint16_t(PARM_TYPE_DOUBLE + nullable), raw(&v, 8)});
        for (const char* t : {"", "A", "with blanks  ", longText.c_str()})
            cases.push_back({uint16_t(PARM_TYPE_CHAR + nullable), bytes(t)});
        cases.push_back({uint16_t(PARM_TYPE_BINARY + nullable), raw(binBytes, 5)});
        cases.push_back({uint16_t(PARM_TYPE_BINARY + nullable), {}});
    }

    Writer w(&conn);
    int16_t id = 10;
    for (const Case& c : cases) {
        int32_t length = static_cast<int32_t>(c.value.size());
        // Length 0 with a null pointer is refused as a missing value, and data() of an empty
        // vector may be null. The pointer only has to be non-null here, because no byte is taken
        // from it.
        const void* value = c.value.empty() ? binBytes : c.value.data();  // an empty value still has a pointer
        ASSERT_EQ(ZORParmStore(&w.ps, id++, c.type, length, value), 0) << id;
    }
    ZORParmPrepareToSend(&w.ps);

    Reader r(&conn, w.clob(), w.blob());
    ASSERT_EQ(r.initRc, 0);
    id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " id " << id);
        // The remainder brings 1 and 501 down to the same base type, so nullable text is also
        // given room for its terminator.
        const bool text = c.type % 500 == PARM_TYPE_CHAR;
        // The destination is declared exactly as large as needed: 300 characters ask for 301
        // bytes, a 4-byte LONG for 4.
        const int32_t size = static_cast<int32_t>(c.value.size()) + (text ? 1 : 0);
        Bytes out(static_cast<size_t>(size) + 8, 0xEE);  // room to see what is written past the value
        // Neither 0 nor -1, so the check below proves that the indicator was written.
        int16_t ind = 5;
        ASSERT_EQ(ZORParmExtractNullable(&r.ps, id++, c.type, size, &ind, out.data()), 0);
        EXPECT_EQ(ind, 0);
        Bytes want = c.value;
        if (text) want.push_back(0);
        // Extends the expectation with the fill byte, so the comparison also fails if anything was
        // written beyond the declared size.
        want.resize(out.size(), 0xEE);
        EXPECT_EQ(out, want);
    }
    // In a reader the lengths are the used lengths of the stream, so offset and length meet only
    // when each element, including the zeros after each text, has been consumed.
    EXPECT_EQ(r.ps.lBlobOffset, r.ps.lBlobLength) << "every element read";
    EXPECT_EQ(r.ps.lClobOffset, r.ps.lClobLength);
}

TEST_F(Stream, TextDestinationIsClearedAndTerminated) {
    Writer w(&conn);
    ZORParmBuild(&w.ps, {pe::text(20, "ABC"), pe::text(21, "ABC"), pe::text(22, "ABCD")});
    ZORParmPrepareToSend(&w.ps);
    Reader r(&conn, w.clob(), w.blob());
    char buf[8];
    // Filled with a visible character so that the zeros found after "ABC" must come from the read.
    std::memset(buf, 'x', sizeof buf);
    char four[4];
    // The second destination is the tightest fit that works: 3 characters and the terminator in 4
    // bytes.
    EXPECT_EQ(ZORParmParse(&r.ps, {pd::text(20, buf), pd::text(21, four)}), 0);
    EXPECT_EQ(0, std::memcmp(buf, "ABC\0\0\0\0\0", 8)) << "the whole destination is cleared";
    EXPECT_STREQ(four, "ABC");
    std::memset(four, 'x', sizeof four);
    EXPECT_EQ(ZORParmParse(&r.ps, {pd::text(22, four)}), ZOR_RC_STREAM_VALUE_TOO_LONG)
        << "4 characters and the terminator do not fit 4 bytes";
    EXPECT_EQ(0, std::memcmp(four, "xxxx", 4)) << "a rejected value leaves the destination alone";
}

TEST_F(Stream, NullableReads) {
    const int32_t one = 1;
    Writer w(&conn);
    // Element 1 is a value under the base type, 2 a value under the nullable type, and 3 to 5 are
    // NULLs under nullable types. The element 6 added below completes the combinations that the
    // readers go through.
    ASSERT_EQ(ZORParmBuild(&w.ps, {pe::i32(1, one), {2, PARM_TYPE_LONG_NULLABLE, 4, &one}, pe::null(3, PARM_TYPE_LONG),
                                   pe::null(4, PARM_TYPE_CHAR), pe::null(5, PARM_TYPE_LONG)}),
              0);
    // A NULL under a base type can only come from the other side: the writer refuses it after
    // writing the header, which is exactly what such a stream looks like.
    EXPECT_EQ(ZORParmStore(&w.ps, 6, PARM_TYPE_LONG, -1, nullptr), ZOR_RC_STREAM_NULL_NOT_ALLOWED);
    ZORParmPrepareToSend(&w.ps);
    // Taken once, because each block below starts its own reader at the first element of the same
    // bytes.
    const Bytes clob = w.clob(), blob = w.blob();

    {  // base type read under its nullable type; a NULL into a nullable destination
        Reader r(&conn, clob, blob);
        // Start values that no successful read would leave behind: 42 and "zzz" must survive a
        // NULL, and the indicators start at 9 so that both 0 and -1 are seen to be written.
        int32_t a = 0, c = 42;
        char text[4] = "zzz";
        int16_t indA = 9, indC = 9, indT = 9;
        // Reading a base type under its nullable type is allowed: the value arrives and the
        // indicator is set to 0.
        EXPECT_EQ(ZORParmParse(&r.ps, {{1, PARM_TYPE_LONG_NULLABLE, 4, &a, &indA}}), 0);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(indA, 0);
        EXPECT_EQ(ZORParmExtractNullable(&r.ps, 2, PARM_TYPE_LONG_NULLABLE, 4, &indA, &a), 0);
        EXPECT_EQ(ZORParmParse(&r.ps, {{3, PARM_TYPE_LONG_NULLABLE, 4, &c, &indC},
                                       {4, PARM_TYPE_CHAR_NULLABLE, 4, text, &indT}}),
                  0);
        EXPECT_EQ(indC, -1);
        EXPECT_EQ(c, 42) << "destination untouched";
        EXPECT_EQ(indT, -1);
        EXPECT_STREQ(text, "zzz");
        // NULL through ZORParmParse without an indicator: 7047 for a nullable type.
        EXPECT_EQ(ZORParmParse(&r.ps, {{5, PARM_TYPE_LONG_NULLABLE, 4, &c}}), ZOR_RC_STREAM_TYPE_MISMATCH);
        EXPECT_EQ(c, 42);
    }
    {  // nullable element under its base type
        Reader r(&conn, clob, blob);
        int32_t a = 0;
        // Elements are read strictly in stream order, so element 1 has to be consumed before
        // element 2 can be tried.
        ASSERT_EQ(ZORParmExtract(&r.ps, 1, PARM_TYPE_LONG, 4, &a), 0);
        // The opposite direction is refused although element 2 holds the value 1 and is not NULL:
        // the type number decides, not the content.
        EXPECT_EQ(ZORParmExtract(&r.ps, 2, PARM_TYPE_LONG, 4, &a), ZOR_RC_STREAM_TYPE_MISMATCH);
    }
    {  // NULL element of a base type: 7056 through ZORParmParse
        Reader r(&conn, clob, blob);
        int32_t v[5];
        int16_t ind[5];
        // Only moves the reader up to element 6. The NULL elements leave their slots of v unset,
        // and v is not looked at afterwards.
        ASSERT_EQ(ZORParmParse(&r.ps, {{1, PARM_TYPE_LONG, 4, &v[0]}, {2, PARM_TYPE_LONG_NULLABLE, 4, &v[1], &ind[1]},
                                       {3, PARM_TYPE_LONG_NULLABLE, 4, &v[2], &ind[2]},
                                       {4, PARM_TYPE_CHAR_NULLABLE, 4, &v[3], &ind[3]},
                                       {5, PARM_TYPE_LONG_NULLABLE, 4, &v[4], &ind[4]}}),
                  0);
        int32_t d = 42;
        // Here the type in the stream and the expected type are both LONG, so the type check
        // passes and the NULL itself is what gets refused.
        EXPECT_EQ(ZORParmParse(&r.ps, {pd::i32(6, d)}), ZOR_RC_STREAM_NULL_NOT_ALLOWED);
        EXPECT_EQ(d, 42);
    }
}

// A stream written on a big-endian machine, byte by byte.
TEST_F(Stream, ForeignByteOrderIsSwapped) {
    const Bytes Z4 = {0, 0, 0, 0};
    // The CLOB is plain characters and needs no swapping. Its used length is 2 + 4 + 8 + 4 = 18.
    Bytes clob = bytes("Hi") + Z4 + bytes("-2.5e+00") + Z4;  // other exponent widths are accepted too
    Wire b{true, {}};
    // In big-endian order the mark 0xFFFE becomes FF FE, the reverse of what a little-endian
    // writer sends; that is how the reader recognises the foreign order.
    b.u16(0xFFFE).u32(static_cast<uint32_t>(clob.size())).u32(0);  // BLOB used length patched below
    b.elem(20, PARM_TYPE_CHAR, 2);
    // 0xFFFE is -2 when read as a signed 16-bit value. Left unswapped it would be 0xFEFF, which is
    // -257.
    b.elem(21, PARM_TYPE_SHORT, 2).u16(0xFFFE);
    b.elem(22, PARM_TYPE_LONG_NULLABLE, 4).u32(0x01020304);
    b.elem(23, PARM_TYPE_BIGINT, 8).u64(0xFFFFFFFFFFFFFFFBull);
    b.elem(24, PARM_TYPE_BINARY, 4).raw({0x01, 0x02, 0x03, 0x04});
    // No value follows this header: the double is the second text in the CLOB, after "Hi".
    b.elem(25, PARM_TYPE_DOUBLE, 8);
    b.elem(26, PARM_TYPE_SHORT_NULLABLE, -1);
    // Comes to 84: 10 for the stream header, 7 element headers of 8 bytes, and 2 + 4 + 8 + 4 bytes
    // of values.
    const uint32_t used = static_cast<uint32_t>(b.b.size());
    // The BLOB used length sits at offset 6, after the 2-byte mark and the 4-byte CLOB length, and
    // is written with its highest byte first like the other numbers.
    b.b[6] = uint8_t(used >> 24), b.b[7] = uint8_t(used >> 16), b.b[8] = uint8_t(used >> 8), b.b[9] = uint8_t(used);
    ASSERT_EQ(b.b[0], 0xFF);
    ASSERT_EQ(b.b[1], 0xFE);

    level(ZOR_TRACE_STREAM);
    Reader r(&conn, clob, b.b);
    ASSERT_EQ(r.initRc, 0);
    EXPECT_TRUE(r.ps.bSwap);
    EXPECT_EQ(r.ps.lBlobLength, used);
    // The entries carry the name ZORParmInitForParseTr although the Reader calls
    // ZORParmInitForParseAPITr. The lengths in the last entry are the swapped ones, so they must
    // match the real sizes.
    EXPECT_EQ(trace(), head("ZORParmInitForParseTr") + "   --> <Dump server marker: -> FE FF >\n" +
                           head("ZORParmInitForParseTr") + "   --> <Dump client marker: -> FF FE >\n" +
                           head("ZORParmInitForParseTr") + "   --> < Byte swapping must be done!!!>\n" +
                           head("ZORParmInitForParseTr") + "   --> <Init Parse >\n   --> Clob len -> " +
                           std::to_string(clob.size()) + "\n   --> Blob len -> " + std::to_string(used) + "\n");
    // The entries of the reads below are not part of this test.
    level(0);

    char text[8];
    int16_t s = 0, ind = 0;
    int32_t l = 0;
    int64_t big = 0;
    uint8_t bin[4];
    double d = 0;
    EXPECT_EQ(ZORParmParse(&r.ps, {pd::text(20, text), pd::i16(21, s), {22, PARM_TYPE_LONG_NULLABLE, 4, &l, &ind},
                                   pd::i64(23, big), pd::bin(24, bin, 4), pd::dbl(25, d)}),
              0);
    EXPECT_STREQ(text, "Hi");
    EXPECT_EQ(s, -2);
    EXPECT_EQ(l, 0x01020304);
    EXPECT_EQ(big, -5);
    EXPECT_EQ(0, std::memcmp(bin, "\x01\x02\x03\x04", 4)) << "BINARY bytes are never swapped";
    EXPECT_EQ(d, -2.5);
    // The last element is a NULL: the indicator must become -1 while s keeps the 7.
    s = 7;
    EXPECT_EQ(ZORParmExtractNullable(&r.ps, 26, PARM_TYPE_SHORT_NULLABLE, 2, &ind, &s), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(s, 7);
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(Stream, BuildFailures) {
    const int32_t one = 1;
    // The type is checked in two steps. 0 and anything from 507 up are refused before the header
    // is written, which leaves 10 bytes used. Numbers within the range that name no type, such as
    // 7, 300 or 500, are refused only after the header, as are a NULL under a base type and a
    // missing value pointer, which leaves 10 + 8 = 18.
    struct Case {
        const char* name;
        int16_t id;
        uint16_t type;
        int32_t length;
        const void* value;
        int32_t code;
        uint32_t blobUsed;  // after the call: 10 when nothing was written, 18 with the header
    } cases[] = {
        {"id 0", 0, PARM_TYPE_LONG, 4, &one, ZOR_RC_STREAM_ELEMENT_ID_ZERO, 10},
        {"type 0", 5, 0, 4, &one, ZOR_RC_STREAM_UNKNOWN_TYPE, 10},
        {"type 507", 5, PARM_TYPE_MAX_NULLABLE, 4, &one, ZOR_RC_STREAM_UNKNOWN_TYPE, 10},
        {"type 65535", 5, 65535, 4, &one, ZOR_RC_STREAM_UNKNOWN_TYPE, 10},
        {"type 7", 5, PARM_TYPE_MAX, 4, &one, ZOR_RC_STREAM_UNKNOWN_TYPE, 18},
        {"type 500", 5, 500, 4, &one, ZOR_RC_STREAM_UNKNOWN_TYPE, 18},
        {"NULL of type 300", 5, 300, -1, nullptr, ZOR_RC_STREAM_UNKNOWN_TYPE, 18},
        {"NULL under LONG", 96, PARM_TYPE_LONG, -1, nullptr, ZOR_RC_STREAM_NULL_NOT_ALLOWED, 18},
        {"NULL under CHAR", 96, PARM_TYPE_CHAR, -1, "x", ZOR_RC_STREAM_NULL_NOT_ALLOWED, 18},
        {"no value", 5, PARM_TYPE_CHAR, 3, nullptr, ZOR_RC_STREAM_VALUE_PTR_NULL, 18},
        {"no value, length 0", 5, PARM_TYPE_BINARY_NULLABLE, 0, nullptr, ZOR_RC_STREAM_VALUE_PTR_NULL, 18},
        {"NULL nullable BIGINT is fine", 5, PARM_TYPE_BIGINT_NULLABLE, -1, nullptr, 0, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(&conn);
        EXPECT_EQ(ZORParmStore(&w.ps, c.id, c.type, c.length, c.value), c.code);
        EXPECT_EQ(w.ps.lBlobOffset, c.blobUsed);
        // None of these calls gets as far as storing text, so the CLOB stays unused even in the
        // CHAR cases.
        EXPECT_EQ(w.ps.lClobOffset, 0u);
    }
}

TEST_F(Stream, ParseFailures) {
    const int32_t one = 1;
    const uint8_t three[3] = {1, 2, 3};
    Writer w(&conn);
    ASSERT_EQ(ZORParmBuild(&w.ps, {pe::text(20, "ABC"), pe::i32(96, one), pe::bin(30, three, 3),
                                   pe::null(31, PARM_TYPE_SHORT)}),
              0);
    // The refused call still leaves the element header in the stream. That gives element 32, a
    // NULL under a base type, which the case "NULL of a base type" reads.
    EXPECT_EQ(ZORParmStore(&w.ps, 32, PARM_TYPE_SHORT, -1, nullptr), ZOR_RC_STREAM_NULL_NOT_ALLOWED);
    ZORParmPrepareToSend(&w.ps);
    const Bytes clob = w.clob(), blob = w.blob();

    char buf[16];
    int32_t l;
    uint8_t bin[8];
    int16_t s, ind;
    // Element 31 was sent as a nullable SHORT and 32 as a plain one, both NULL. Read under the
    // base type, 31 therefore fails on its type and 32 on the NULL. "ABC" into 3 bytes fails
    // because the terminator needs a fourth. Asking for more after the last element gives the same
    // code as an unexpected id.
    struct Case {
        const char* name;
        std::vector<ParmDest> dests;  // read in order; the last one fails
        int32_t code;
    } cases[] = {
        {"element id mismatch", {pd::i32(96, l)}, ZOR_RC_STREAM_ELEMENT_MISMATCH},
        {"data type mismatch", {pd::i32(20, l)}, ZOR_RC_STREAM_TYPE_MISMATCH},
        {"text into a SHORT", {{20, PARM_TYPE_SHORT, 2, &s}}, ZOR_RC_STREAM_TYPE_MISMATCH},
        {"CHAR longer than the destination", {pd::chars(20, buf, 2)}, ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"CHAR exactly as long as the destination", {pd::chars(20, buf, 3)}, ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"BINARY longer than the destination", {pd::text(20, buf), pd::i32(96, l), pd::bin(30, bin, 2)},
         ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"LONG into 2 bytes", {pd::text(20, buf), {96, PARM_TYPE_LONG, 2, &l}}, ZOR_RC_STREAM_VALUE_TOO_LONG},
        {"no destination", {{20, PARM_TYPE_CHAR, 16, nullptr}}, ZOR_RC_STREAM_VALUE_PTR_NULL},
        {"NULL under a base type",
         {pd::text(20, buf), pd::i32(96, l), pd::bin(30, bin, 8), pd::i16(31, s)},
         ZOR_RC_STREAM_TYPE_MISMATCH},
        {"NULL of a base type",
         {pd::text(20, buf), pd::i32(96, l), pd::bin(30, bin, 8), {31, PARM_TYPE_SHORT_NULLABLE, 2, &s, &ind},
          pd::i16(32, s)},
         ZOR_RC_STREAM_NULL_NOT_ALLOWED},
        {"type 7 expected for a CHAR", {{20, PARM_TYPE_MAX, 16, buf}}, ZOR_RC_STREAM_TYPE_MISMATCH},
        {"past the last element",
         {pd::text(20, buf), pd::i32(96, l), pd::bin(30, bin, 8), {31, PARM_TYPE_SHORT_NULLABLE, 2, &s, &ind},
          {32, PARM_TYPE_SHORT_NULLABLE, 2, &s, &ind}, pd::i32(33, l)},
         ZOR_RC_STREAM_ELEMENT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so that the position left behind by one failure cannot
        // affect the next.
        Reader r(&conn, clob, blob);
        ASSERT_EQ(r.initRc, 0);
        // The leading reads must succeed and only bring the reader to the element under test.
        // Writing i + 1 < size keeps the unsigned arithmetic from wrapping below zero.
        for (size_t i = 0; i + 1 < c.dests.size(); ++i) {
            const ParmDest& d = c.dests[i];
            ASSERT_EQ(ZORParmParse(&r.ps, {d}), 0) << i;
        }
        EXPECT_EQ(ZORParmParse(&r.ps, {c.dests.back()}), c.code);
    }

    // A stream of type 7 read under type 7: the reader does not know the type.
    Wire b;
    // Built by hand because ZORParmStore refuses type 7. The used lengths are 1 for the CLOB's
    // single zero byte and 10 + 8 = 18 for the BLOB.
    b.u16(0xFFFE).u32(1).u32(18).elem(5, PARM_TYPE_MAX, 4);
    Reader r(&conn, {0}, b.b);
    // Id and type both match what is expected, so the failure comes from the type having no
    // reading rule and not from a mismatch.
    EXPECT_EQ(ZORParmExtract(&r.ps, 5, PARM_TYPE_MAX, 4, &l), ZOR_RC_STREAM_UNKNOWN_TYPE);
}

// Whole error entries, written at trace level 0.
TEST_F(Stream, ErrorEntries) {
    // The reader's position once the only element header has been read: 10 + 8 = 18 in the BLOB,
    // with the CLOB text "ABC" and its four zeros, 7 bytes, not yet consumed.
    const std::string offsets18 =
        "       --> BLOB Offset: 18\n       --> BLOB Length: 18\n       --> CLOB Offset: 0\n"
        "       --> CLOB Length: 7\n";
    struct Case {
        const char* name;
        // Each case builds its own stream and returns the code of the failing call. The lambdas
        // capture nothing, so the connection is passed in.
        std::function<int32_t(_ZORCONNECTSTRUCT*)> run;
        int32_t code;
        std::string entries;
    } cases[] = {
        {"element id 0",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             return ZORParmStore(&w.ps, 0, PARM_TYPE_CHAR, 1, "x");
         },
         ZOR_RC_STREAM_ELEMENT_ID_ZERO, head("ZORParmStore") + "   --> < *** Error: Element ID is 0>\n"},
        {"unknown type: two entries",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             // 600 lies above the nullable types, so it is refused before the header is written;
             // this path writes an extra entry with the element id first.
             return ZORParmStore(&w.ps, 7, 600, 1, "x");
         },
         ZOR_RC_STREAM_UNKNOWN_TYPE,
         head("ZORParmStore") + "   --> < Build -> elementID: 7>\n" + head("ZORParmStore") +
             "   --> < *** Error: Unknown data type: 600>\n"},
        {"NULL under LONG",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             // The refusal comes after the element header is in place, hence BLOB offset 18 in the
             // entry. The lengths shown are the writer's capacities.
             return ZORParmStore(&w.ps, 96, PARM_TYPE_LONG, -1, nullptr);
         },
         ZOR_RC_STREAM_NULL_NOT_ALLOWED,
         head("ZORParmStore") +
             "   --> < *** Error: Build-> NULL not allowed for type>\n   --> ElementID: 96\n   --> DataType:  3\n"
             "   --> Length:    -1\n       --> BLOB Offset: 18\n       --> BLOB Length: 32700\n"
             "       --> CLOB Offset: 0\n       --> CLOB Length: 32700\n"},
        {"element id mismatch",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             ZORParmBuild(&w.ps, {pe::text(20, "ABC")});
             ZORParmPrepareToSend(&w.ps);
             Reader r(conn, w.clob(), w.blob());
             char buf[16];
             // The id is compared as soon as it is read, so the entry shows offset 12: 10 bytes of
             // stream header and the 2-byte id.
             return ZORParmParse(&r.ps, {pd::text(21, buf)});
         },
         ZOR_RC_STREAM_ELEMENT_MISMATCH,
         head("ZORParmExtractNullable") +
             "   --> < *** Error: Parse -> ElementID mismatch>\n   --> Got ElementID: 20\n   --> Expected:      21\n"
             "       --> BLOB Offset: 12\n       --> BLOB Length: 18\n       --> CLOB Offset: 0\n"
             "       --> CLOB Length: 7\n"},
        {"data type mismatch",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             ZORParmBuild(&w.ps, {pe::text(20, "ABC")});
             ZORParmPrepareToSend(&w.ps);
             Reader r(conn, w.clob(), w.blob());
             int32_t l;
             // The type follows the id, so this entry shows offset 14, two bytes further than an
             // id mismatch.
             return ZORParmParse(&r.ps, {pd::i32(20, l)});
         },
         ZOR_RC_STREAM_TYPE_MISMATCH,
         head("ZORParmExtractNullable") +
             "   --> < *** Error: Parse -> Data type mismatch>\n   --> ElementID: 20\n   --> Got DataType: 1\n"
             "   --> Expected:     3\n       --> BLOB Offset: 14\n       --> BLOB Length: 18\n"
             "       --> CLOB Offset: 0\n       --> CLOB Length: 7\n"},
        {"value longer than the destination",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             ZORParmBuild(&w.ps, {pe::text(20, "ABC")});
             ZORParmPrepareToSend(&w.ps);
             Reader r(conn, w.clob(), w.blob());
             // Two bytes cannot even hold the 3 characters, so the general length check reports
             // the error.
             char buf[2];
             return ZORParmParse(&r.ps, {pd::text(20, buf)});
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG,
         head("ZORParmExtractNullable") +
             "   --> < *** Error: Parse -> Value length exceeds size of buffer>\n   --> ElementID: 20\n"
             "   --> DataType:  1\n   --> Length:    3\n" + offsets18},
        {"text and terminator do not fit",
         [](_ZORCONNECTSTRUCT* conn) {
             Writer w(conn);
             ZORParmBuild(&w.ps, {pe::text(20, "ABC")});
             ZORParmPrepareToSend(&w.ps);
             Reader r(conn, w.clob(), w.blob());
             // The 3 characters pass the general length check, and only the terminator lacks room.
             // That is a separate check with its own message, "String value length".
             char buf[3];
             return ZORParmParse(&r.ps, {pd::text(20, buf)});
         },
         ZOR_RC_STREAM_VALUE_TOO_LONG,
         head("ZORParmExtractNullable") +
             "   --> < *** Error: Parse -> String value length exceeds size of buffer>\n   --> ElementID: 20\n"
             "   --> DataType:  1\n   --> Length:    3\n" + offsets18},
        {"NULL of a base type",
         [](_ZORCONNECTSTRUCT* conn) {
             Wire b;
             // Seven zero bytes serve as the CLOB so that the lengths agree with offsets18, though
             // a NULL element has no text to read.
             b.u16(0xFFFE).u32(7).u32(18).elem(20, PARM_TYPE_CHAR, -1);
             Reader r(conn, Bytes(7, 0), b.b);
             char buf[8];
             return ZORParmParse(&r.ps, {pd::text(20, buf)});
         },
         ZOR_RC_STREAM_NULL_NOT_ALLOWED,
         head("ZORParmExtractNullable") +
             "   --> < *** Error: Parse -> NULL not allowed for value>\n   --> ElementID: 20\n"
             "   --> DataType:  1\n   --> Length:    -1\n" + offsets18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearTrace();
        EXPECT_EQ(c.run(&conn), c.code);
        // Compares the whole file, so a surplus entry fails the test as well as a missing one.
        EXPECT_EQ(trace(), c.entries);
    }
}

// Damaged streams: every one is rejected with its code and nothing past the bytes is read.
TEST_F(Stream, DamagedStreams) {
    const Bytes Z4 = {0, 0, 0, 0};
    // Builds a little-endian stream header with freely chosen used lengths, whatever bytes are
    // added later.
    auto header = [](uint32_t clobUsed, uint32_t blobUsed) {
        Wire w;
        w.u16(0xFFFE).u32(clobUsed).u32(blobUsed);
        return w;
    };
    // A valid stream to start from: CHAR "ABC" 20, LONG 1 96, BINARY 3 bytes 30, DOUBLE 1.5 40.
    const Bytes goodClob = bytes("ABC") + Z4 + bytes("1.5e+00") + Z4;
    // 18 is 3 + 4 for "ABC" and 7 + 4 for "1.5e+00", each with its zeros. 49 is 10 for the header,
    // then 8, 12, 11 and 8 for the four elements.
    Wire good = header(18, 49);
    good.elem(20, PARM_TYPE_CHAR, 3).elem(96, PARM_TYPE_LONG, 4).u32(1).elem(30, PARM_TYPE_BINARY, 3).raw({7, 8, 9});
    good.elem(40, PARM_TYPE_DOUBLE, 8);
    // The patches below use fixed offsets. The elements start at 10, 18, 30 and 41 and each length
    // field lies 4 bytes in, so the CHAR length is at 14 and the BINARY length at 34.
    ASSERT_EQ(good.b.size(), 49u);

    // Returns a changed copy and leaves good untouched. A patch must lie inside the 49 bytes,
    // because std::copy overwrites and does not extend.
    auto with = [&](size_t at, const Bytes& patch) {
        Bytes b = good.b;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto le32 = [](int32_t v) {
        Wire w;
        w.u32(static_cast<uint32_t>(v));
        return w.b;
    };
    // Correcting the used length lets init accept the shortened stream, so the failure appears at
    // the element that was cut. n must be at least 10, as the length field occupies bytes 6 to 9.
    auto cut = [&](size_t n) {  // the first n bytes, with the used length saying n
        Bytes b(good.b.begin(), good.b.begin() + static_cast<std::ptrdiff_t>(n));
        Bytes used = le32(static_cast<int32_t>(n));
        std::copy(used.begin(), used.end(), b.begin() + 6);
        return b;
    };

    // Bad marks and used lengths are caught at init; bad elements are caught when they are read.
    // BINARY length 12 is one too many, since 49 - 38 = 11 bytes remain. CHAR length 16 needs 16 +
    // 4 = 20 of 18 CLOB bytes, and length 2 finds 'C' where the first zero belongs. Only -1 means
    // NULL, so -2 is damage. Text for a double may have 63 characters, but not 64.
    struct Case {
        const char* name;
        Bytes clob, blob;
        int32_t initCode;
        int elementsRead;  // elements of the good stream read before the failure
        int32_t code;
    } cases[] = {
        {"the good stream", goodClob, good.b, 0, 4, 0},
        {"no BLOB bytes", goodClob, {}, 7046, 0, 7046},
        {"BLOB shorter than its header", goodClob, Bytes(good.b.begin(), good.b.begin() + 9), 7046, 0, 7046},
        {"BLOB used length beyond the buffer", goodClob, with(6, le32(50)), 7046, 0, 7046},
        {"BLOB used length huge", goodClob, with(6, le32(-1)), 7046, 0, 7046},
        {"BLOB used length below the header", goodClob, with(6, le32(9)), 7046, 0, 7046},
        {"CLOB used length beyond the buffer", goodClob, with(2, le32(19)), 7046, 0, 7046},
        {"CLOB used length beyond an empty buffer", {}, good.b, 7046, 0, 7046},
        {"unknown byte-order mark", goodClob, with(0, {0x00, 0x00}), 7046, 0, 7046},
        {"header only", goodClob, cut(10), 0, 0, 7046},
        {"element header cut", goodClob, cut(17), 0, 0, 7046},
        {"LONG value cut", goodClob, cut(29), 0, 1, 7046},
        {"BINARY value cut", goodClob, cut(40), 0, 2, 7046},
        {"DOUBLE header cut", goodClob, cut(48), 0, 3, 7046},
        {"BINARY length beyond the BLOB", goodClob, with(34, le32(12)), 0, 2, 7046},
        {"BINARY length negative", goodClob, with(34, le32(-2)), 0, 2, 7046},
        {"CHAR length beyond the CLOB", goodClob, with(14, le32(16)), 0, 0, 7046},
        {"CHAR length short of the zeros", goodClob, with(14, le32(2)), 0, 0, 7046},
        {"CHAR length negative", goodClob, with(14, le32(-2)), 0, 0, 7046},
        {"CHAR zeros cut by the CLOB used length", Bytes(goodClob.begin(), goodClob.begin() + 6),
         with(2, le32(6)), 0, 0, 7046},
        {"DOUBLE without its zeros", bytes("ABC") + Z4 + bytes("1.5e+00") + Bytes{0, 0, 0}, with(2, le32(17)), 0, 3,
         7046},
        {"DOUBLE text not a number", bytes("ABC") + Z4 + bytes("1.5e+0x") + Z4, good.b, 0, 3, 7046},
        {"DOUBLE text empty", bytes("ABC") + Z4 + bytes("") + Z4 + Bytes(7, 0), good.b, 0, 3, 7046},
        {"DOUBLE text with a decimal comma", bytes("ABC") + Z4 + bytes("1,5e+00") + Z4, good.b, 0, 3, 7046},
        {"DOUBLE text of 64 characters", bytes("ABC") + Z4 + Bytes(64, '1') + Z4,
         with(2, le32(7 + 64 + 4)), 0, 3, 7049},
        {"DOUBLE text of 63 characters", bytes("ABC") + Z4 + Bytes(63, '1') + Z4, with(2, le32(7 + 63 + 4)), 0, 4,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(&conn, c.clob, c.blob);
        EXPECT_EQ(r.initRc, c.initCode);
        char text[32];
        int32_t l = 0;
        uint8_t bin[16];
        double d = 0;
        // The destinations are larger than the damaged lengths, for example 16 bytes for a BINARY
        // length of 12, so that a case fails on the stream's limits and not on the size of the
        // destination.
        const ParmDest all[] = {pd::text(20, text), pd::i32(96, l), pd::bin(30, bin, 16), pd::dbl(40, d)};
        int32_t rc = 0;
        int read = 0;
        // Stops at the first failure, so read counts the elements that came through intact before
        // the damage was met.
        for (const ParmDest& dst : all) {
            rc = ZORParmExtract(&r.ps, dst.id, dst.type, dst.maxLength, dst.dest);
            if (rc) break;
            ++read;
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(read, c.elementsRead);
        // A failed init marks the state as broken, and the reader must keep refusing even when the
        // caller ignores the init code and asks for an element that is present.
        if (c.initCode) {
            EXPECT_TRUE(r.ps.bBroken);
            EXPECT_EQ(ZORParmExtract(&r.ps, 20, PARM_TYPE_CHAR, 32, text), 7046) << "a rejected stream stays rejected";
        }
    }
}

// ---- growth --------------------------------------------------------------------------------------

TEST_F(Stream, GrowthSteps) {
    level(ZOR_TRACE_STREAM);
    std::string big(40000, 'x');
    // Changes a character every 997 positions, so that a shifted or repeated piece of the long
    // text would not compare equal.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> blobValue(40000);
    // The cast keeps the low byte of i * 7. As 7 is odd, the pattern runs through 256 different
    // values before it repeats.
    for (size_t i = 0; i < blobValue.size(); ++i) blobValue[i] = static_cast<uint8_t>(i * 7);
    {
        Writer w(&conn);
        // A growing buffer takes its old capacity, one step of 32,700 and the bytes being stored,
        // here 40,000 characters and 4 zeros.
        ASSERT_EQ(ZORParmStore(&w.ps, 20, PARM_TYPE_CHAR, 40000, big.data()), 0);
        EXPECT_EQ(w.ps.lClobLength, 105404u) << "32,700 + 32,700 + 40,004";
        EXPECT_EQ(w.ps.lClobOffset, 40004u);
        ASSERT_EQ(ZORParmStore(&w.ps, 21, PARM_TYPE_BINARY, 40000, blobValue.data()), 0);
        EXPECT_EQ(w.ps.lBlobLength, 105400u) << "32,700 + 32,700 + 40,000";
        ZORParmPrepareToSend(&w.ps);
        std::string t = trace();
        EXPECT_NE(t.find(head("ZORParmStore") + "   --> < ******** Reallocate Clob from 32700 to 105404>\n"),
                  std::string::npos);
        EXPECT_NE(t.find(head("ZORParmStore") + "   --> < ******** Reallocate BLOB from 32700 to 105400>\n"),
                  std::string::npos);
        size_t count = 0;
        // Counts over the whole trace, both stores included, so a buffer that grew in several
        // small steps would be noticed.
        for (size_t at = t.find("Reallocate"); at != std::string::npos; at = t.find("Reallocate", at + 1)) ++count;
        EXPECT_EQ(count, 2u) << "one growth each";
        level(0);

        Reader r(&conn, w.clob(), w.blob());
        // One byte more than the text, for the terminator.
        std::vector<char> out(40001);
        std::vector<uint8_t> outBin(40000);
        ASSERT_EQ(ZORParmParse(&r.ps, {pd::chars(20, out.data(), 40001), pd::bin(21, outBin.data(), 40000)}), 0);
        // Building the string from a plain pointer stops at the first zero, so a terminator in the
        // wrong place makes the comparison fail.
        EXPECT_EQ(std::string(out.data()), big);
        EXPECT_EQ(outBin, blobValue);
    }
    {   // Many small elements: the BLOB grows by one step of 32,700.
        Writer w(&conn);
        const int n = 5000;  // 10 + 5000 * 12 = 60,010 bytes
        std::vector<int32_t> v(n);
        for (int i = 0; i < n; ++i) {
            v[i] = i * 31 - 7;
            // Ids start at 1 because 0 is refused. After 2,724 elements the offset is 10 + 2,724 *
            // 12 = 32,698, so the next 8-byte header no longer fits; the expected growth for it is
            // a plain 32,700, with no value size added.
            ASSERT_EQ(ZORParmStore(&w.ps, static_cast<int16_t>(i + 1), PARM_TYPE_LONG, 4, &v[i]), 0);
        }
        EXPECT_EQ(w.ps.lBlobLength, 65400u);
        EXPECT_EQ(w.ps.lBlobOffset, 60010u);
        ZORParmPrepareToSend(&w.ps);
        Reader r(&conn, w.clob(), w.blob());
        for (int i = 0; i < n; ++i) {
            int32_t got = 0;
            ASSERT_EQ(ZORParmExtract(&r.ps, static_cast<int16_t>(i + 1), PARM_TYPE_LONG, 4, &got), 0);
            ASSERT_EQ(got, v[i]);
        }
    }
}

// A stream never grows beyond what a used length can say (INT32_MAX bytes); asking for more is
// 7000 with its entry, before any value byte is read.
TEST_F(Stream, SizeLimits) {
    {
        // A bare struct and not a Writer, so that the result of ZORParmFree after a failed init
        // can be checked as well.
        _ZORPARMLOB_STRUCT ps{};
        // 0x80000000 is 2,147,483,648, one more than INT32_MAX. The CLOB is the first buffer to be
        // refused, so the trace holds a single entry and none for the BLOB.
        EXPECT_EQ(ZORParmInitForBuildWithSizeTr(&ps, &conn, 0x80000000u), ZOR_RC_NO_MEMORY);
        EXPECT_EQ(trace(),
                  head("ZORParmInitForBuildTr") + "   --> < Init  -> Error allocating clob; size: 2147483648>\n");
        EXPECT_EQ(ZORParmFree(&ps), 0);
    }
    clearTrace();
    Writer w(&conn);
    const char one = 'x';  // never read: the lengths are refused first
    // This length alone would still fit in an int32_t; the four zeros after the text already take
    // it past the limit, before the growth step is added.
    EXPECT_EQ(ZORParmStore(&w.ps, 20, PARM_TYPE_CHAR, std::numeric_limits<int32_t>::max() - 2, &one),
              ZOR_RC_NO_MEMORY);
    EXPECT_EQ(ZORParmStore(&w.ps, 21, PARM_TYPE_BINARY, std::numeric_limits<int32_t>::max(), &one), ZOR_RC_NO_MEMORY);
    // 32,700 + 32,700 + 2,147,483,645 + 4 and 32,700 + 32,700 + 2,147,483,647
    EXPECT_EQ(trace(), head("ZORParmStore") + "   --> < Init -> Error reallocating clob; size: 2147549049>\n" +
                           head("ZORParmStore") + "   --> < Init -> Error reallocating blob; size: 2147549047>\n");
    // The writer stays usable after a refusal: the old buffer and its capacity remain, and no text
    // is counted as stored.
    EXPECT_EQ(w.ps.lClobLength, 32700u) << "a refused growth keeps the buffer";
    EXPECT_EQ(w.ps.lClobOffset, 0u);
}

TEST_F(Stream, ReadingStateNeverFreesAndSmallSizesHoldTheHeader) {
    // Three bytes could not hold the 10-byte stream header, so the size asked for is raised to at
    // least that much. The stores below then have to grow buffers that start out tiny.
    Writer w(&conn, 3);
    ASSERT_EQ(w.initRc, 0);
    EXPECT_GE(w.ps.lBlobLength, 10u);
    const int32_t one = 1;
    ASSERT_EQ(ZORParmBuild(&w.ps, {pe::i32(96, one), pe::text(20, "ABC")}), 0);
    ZORParmPrepareToSend(&w.ps);
    _ZORPARMLOB_STRUCT in{};
    // Reads straight from the writer's buffers, without the copies a Reader makes, so w has to
    // stay alive and unchanged while in is used.
    ASSERT_EQ(ZORParmInitForParseAPITr(&in, &conn, w.ps.pClob, w.ps.lClobOffset, w.ps.pBlob, w.ps.lBlobOffset), 0);
    EXPECT_EQ(ZORParmFree(&in), 0);  // must not release the writer's buffers (ASan would see it)
    int32_t l = 0;
    char text[4];
    // Starts over on the same struct and the same buffers; the reads that follow succeed only if
    // the Free above left the bytes intact.
    ASSERT_EQ(ZORParmInitForParseAPITr(&in, &conn, w.ps.pClob, w.ps.lClobOffset, w.ps.pBlob, w.ps.lBlobOffset), 0);
    EXPECT_EQ(ZORParmParse(&in, {pd::i32(96, l), pd::text(20, text)}), 0);
    EXPECT_STREQ(text, "ABC");
}

// ---- stream trace --------------------------------------------------------------------------------

TEST_F(Stream, TraceOfEveryType) {
    level(ZOR_TRACE_STREAM);
    const int16_t s = -2;
    const int32_t l = 1;
    const int64_t b = -5;
    const double d = 1.5;
    const uint8_t bin[3] = {0x41, 0x42, 0x43};
    Writer w(&conn);
    // The last argument of the final text asks for the value to be hidden in the trace.
    ASSERT_EQ(ZORParmBuild(&w.ps, {pe::text(20, "ABC"), pe::i16(21, s), pe::i32(96, l), pe::bin(30, bin, 3),
                                   pe::dbl(40, d), pe::i64(41, b), pe::text(50, "s3cr3t", true)}),
              0);
    ZORParmPrepareToSend(&w.ps);
    Reader r(&conn, w.clob(), w.blob());
    char text[16], secret[16];
    int16_t s2;
    int32_t l2;
    int64_t b2;
    double d2;
    uint8_t bin2[8];
    ASSERT_EQ(ZORParmParse(&r.ps, {pd::text(20, text), pd::i16(21, s2), pd::i32(96, l2), pd::bin(30, bin2, 8),
                                   pd::dbl(40, d2), pd::i64(41, b2), pd::text(50, secret, nullptr, true)}),
              0);
    // Hiding concerns the trace only; the value itself travels and arrives unchanged.
    EXPECT_STREQ(secret, "s3cr3t");

    const std::string store = head("ZORParmStore"), parse = head("ZORParmExtractNullable");
    // The used lengths add up as 7 + 42 + 10 = 59 for the three texts in the CLOB, and 10 + 7 * 8
    // + 17 = 83 for the BLOB. As max length the writer shows the value's length. The reader shows
    // the destination size for CHAR, but 3 for a BINARY read into 8 bytes, and 64 for a double.
    const std::string want =
        head("ZORParmInitForBuildTr") + "   --> <Init Build>\n   --> Clob len -> 32700\n   --> Blob len -> 32700\n" +
        store + "   --> Build -> <Char: [ABC] size=3 (elementID: 20 dataType: 1 max length: 3)>\n" +
        store + "   --> Build -> <short: -2 (elementID: 21 dataType: 2 max length: 2)>\n" +
        store + "   --> Build -> <long: 1 (elementID: 96 dataType: 3 max length: 4)>\n" +
        store + "   --> Build -> < Binary: [3 bytes] (elementID: 30 dataType: 4 max length: 3)>\n" +
        store +
        "   --> Build -> <double: [1.50000000000000000000000000000000e+00] len=38 (elementID: 40 dataType: 5 max "
        "length: 8)>\n" +
        store + "   --> Build -> <big int: -5 (elementID: 41 dataType: 6 max length: 8)>\n" +
        store + "   --> Build -> <Char: [hidden] size=6 (elementID: 50 dataType: 1 max length: 6)>\n" +
        head("ZORParmPrepareToSend") + "   --> <Prep to send>\n   --> Clob len -> 59\n   --> Blob len -> 83\n" +
        head("ZORParmInitForParseTr") + "   --> <Init Parse >\n   --> Clob len -> 59\n   --> Blob len -> 83\n" +
        parse + "   --> Parse -> <Char: [ABC] size=3 (elementID: 20 dataType: 1 max length: 16)>\n" +
        parse + "   --> Parse -> <short: -2 (elementID: 21 dataType: 2 max length: 2)>\n" +
        parse + "   --> Parse -> <long: 1 (elementID: 96 dataType: 3 max length: 4)>\n" +
        parse + "   --> Parse -> < Binary: [3 bytes] (elementID: 30 dataType: 4 max length: 3)>\n" +
        parse +
        "   --> Parse -> <double: 1.50000000000000000000000000000000e+00 (elementID: 40 dataType: 5 max length: "
        "64)>\n" +
        parse + "   --> Parse -> <big int: -5 (elementID: 41 dataType: 6 max length: 8)>\n" +
        parse + "   --> Parse -> <Char: [hidden] size=6 (elementID: 50 dataType: 1 max length: 16)>\n";
    EXPECT_EQ(trace(), want);
}

TEST_F(Stream, KeyTokenAndPasswordElementsAreTracedByLengthWhateverTheCallerAsked) {
    level(ZOR_TRACE_STREAM);
    const int32_t l = 5;
    const double d = 2.0;
    Writer w(&conn);
    // No element asks to be hidden here. The token and key ids are also used for a LONG and a
    // double, which shows that the id decides and not the type; the item id is the counter-example
    // whose value stays visible.
    ASSERT_EQ(ZORParmBuild(&w.ps, {pe::text(ZOR_ELEM_ENCRYPTION_KEY, "k3y"), pe::text(ZOR_ELEM_OBJECT_TOKEN, "t0ken"),
                                   pe::text(ZOR_ELEM_PASSWORD, "pw"), pe::i32(ZOR_ELEM_OBJECT_TOKEN, l),
                                   pe::dbl(ZOR_ELEM_ENCRYPTION_KEY, d), pe::text(ZOR_ELEM_ITEM_ID, "item")}),
              0);
    ZORParmPrepareToSend(&w.ps);
    // Drops the entries of the build, so that the comparison below covers the reader alone.
    clearTrace();
    Reader r(&conn, w.clob(), w.blob());
    char key[8], token[8], pw[8], item[8];
    int32_t l2;
    double d2;
    ASSERT_EQ(ZORParmParse(&r.ps, {pd::text(ZOR_ELEM_ENCRYPTION_KEY, key), pd::text(ZOR_ELEM_OBJECT_TOKEN, token),
                                   pd::text(ZOR_ELEM_PASSWORD, pw), pd::i32(ZOR_ELEM_OBJECT_TOKEN, l2),
                                   pd::dbl(ZOR_ELEM_ENCRYPTION_KEY, d2), pd::text(ZOR_ELEM_ITEM_ID, item)}),
              0);
    EXPECT_STREQ(token, "t0ken");
    EXPECT_EQ(d2, 2.0);
    const std::string parse = head("ZORParmExtractNullable");
    // The sizes stay visible while the values are hidden. The CLOB uses 7 + 9 + 6 + 42 + 8 = 72
    // bytes and the BLOB 10 + 6 * 8 + 4 = 62.
    EXPECT_EQ(trace(),
              head("ZORParmInitForParseTr") + "   --> <Init Parse >\n   --> Clob len -> 72\n   --> Blob len -> 62\n" +
                  parse + "   --> Parse -> <Char: [hidden] size=3 (elementID: 43 dataType: 1 max length: 8)>\n" +
                  parse + "   --> Parse -> <Char: [hidden] size=5 (elementID: 92 dataType: 1 max length: 8)>\n" +
                  parse + "   --> Parse -> <Char: [hidden] size=2 (elementID: 188 dataType: 1 max length: 8)>\n" +
                  parse + "   --> Parse -> <long: [hidden] (elementID: 92 dataType: 3 max length: 4)>\n" +
                  parse + "   --> Parse -> <double: [hidden] (elementID: 43 dataType: 5 max length: 64)>\n" +
                  parse + "   --> Parse -> <Char: [item] size=4 (elementID: 53 dataType: 1 max length: 8)>\n");
    // The writer's entries hide the same values.
    Writer again(&conn);
    // Comes after the Writer is constructed, because its init has already written an entry at this
    // level.
    clearTrace();
    ASSERT_EQ(ZORParmBuild(&again.ps, {pe::text(ZOR_ELEM_PASSWORD, "pw"), pe::dbl(ZOR_ELEM_ENCRYPTION_KEY, d)}), 0);
    const std::string store = head("ZORParmStore");
    EXPECT_EQ(trace(), store + "   --> Build -> <Char: [hidden] size=2 (elementID: 188 dataType: 1 max length: 2)>\n" +
                           store + "   --> Build -> <double: [hidden] len=38 (elementID: 43 dataType: 5 max length: 8)>\n");
}

TEST_F(Stream, TraceOfLongTextShowsItsFirst255Characters) {
    level(ZOR_TRACE_STREAM);
    // The cut falls between 'b' and 'c', so one character too many or too few would change the
    // expected text.
    std::string value(254, 'a');
    value += "bcd";  // 257 characters: the 255th is 'b'
    Writer w(&conn);
    clearTrace();
    ASSERT_EQ(ZORParmStore(&w.ps, 20, PARM_TYPE_CHAR, 257, value.data()), 0);
    // Only the displayed text is shortened; size and max length still give the full 257.
    EXPECT_EQ(trace(), head("ZORParmStore") + "   --> Build -> <Char (first 255 chars only): [" +
                           std::string(254, 'a') + "b] size=257 (elementID: 20 dataType: 1 max length: 257)>\n");
}
