// The load-file codec: rows written byte for byte as the files hold them, read back field for
// field, from memory and streamed through a pipe in small pieces; each refusal of both sides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "migrate/del.h"

namespace {

namespace del = zormig::del;
using del::Error;

// A field as a test spells it: its text, and whether it is quoted; NULL is {"", false}.
struct F {
    std::string text;
    // Tells an empty text from NULL: both have no characters, but the empty text was written as
    // two quotes.
    bool quoted;
    // Compares both members, so a reader that loses the quoting fails even where the text is
    // right.
    bool operator==(const F&) const = default;
};
using Rows = std::vector<std::vector<F>>;

// Used by the test library for failure messages. The full length is printed but only the first 40
// characters, which keeps the 64 KiB case readable.
std::ostream& operator<<(std::ostream& os, const F& f) { return os << (f.quoted ? "q:" : "u:") << f.text.size() << ":" << f.text.substr(0, 40); }

// Every row of a reader, then its error.
struct Read {
    Rows rows;
    // The line each row begins on; a quoted line break makes the next row's number jump by more
    // than one.
    std::vector<int64_t> lines;
    Error error = Error::None;
    int64_t errorLine = 0;
};

Read readAll(del::Reader& in) {
    Read r;
    // The loop ends both at the end of the input and at a refused row, so only the error read
    // afterwards tells which it was.
    while (in.next()) {
        std::vector<F> row;
        // The text is copied, so the rows can be compared after the reader is gone.
        for (const del::Field& f : in.fields()) row.push_back({std::string(f.text), f.quoted});
        r.rows.push_back(row);
        r.lines.push_back(in.line());
    }
    r.error = in.error();
    r.errorLine = in.errorLine();
    return r;
}

Read readMemory(const std::string& bytes) {
    del::Reader in{std::string_view(bytes)};
    return readAll(in);
}

// The bytes through a pipe, written in pieces of `piece` bytes by another thread.
Read readPiped(const std::string& bytes, size_t piece) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // A pipe holds a limited amount, so writing it all before reading would block on the larger
    // inputs.
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size(); at += piece)
            if (write(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at)) < 0) break;
        // Gives the reader its end of file; while this end stays open it would wait for more.
        close(fds[1]);
    });
    del::Reader in(fds[0]);
    Read r = readAll(in);
    // Joined before the read end closes, since a write to a pipe without a reader raises SIGPIPE.
    // The reader stops at a refused row, so whatever it leaves unread must fit in the pipe or the
    // join would not return.
    writer.join();
    close(fds[0]);
    return r;
}

TEST(DelCodec, RowsRoundTrip) {
    const std::string big(64 * 1024, 'x');
    struct Case {
        const char* name;
        std::function<void(del::Writer&)> write;
        std::string bytes;  // written by hand
        std::vector<F> fields;
    };
    // The lowest 32-bit value is spelled as a subtraction because 2147483648 does not fit an int.
    // The float 0.1f must come out as 0.1, not as the longer digits it has once widened to double.
    const std::vector<Case> cases = {
        {"comma", [](del::Writer& w) { w.text("a,b").number(1); }, "\"a,b\",1\n", {{"a,b", true}, {"1", false}}},
        {"quote", [](del::Writer& w) { w.text("say \"hi\"").text("\""); }, "\"say \"\"hi\"\"\",\"\"\"\"\n",
         {{"say \"hi\"", true}, {"\"", true}}},
        {"empty and NULL", [](del::Writer& w) { w.text("").null().number(0).null(); }, "\"\",,0,\n",
         {{"", true}, {"", false}, {"0", false}, {"", false}}},
        {"line break", [](del::Writer& w) { w.text("one\ntwo\r\n").number(7); }, "\"one\ntwo\r\n\",7\n",
         {{"one\ntwo\r\n", true}, {"7", false}}},
        {"numbers", [](del::Writer& w) { w.number(-2147483647 - 1).number(int16_t{-32768}).number(0.1).number(0.1f).number(1e-7).number(-0.0); },
         "-2147483648,-32768,0.1,0.1,1e-07,-0\n",
         {{"-2147483648", false}, {"-32768", false}, {"0.1", false}, {"0.1", false}, {"1e-07", false}, {"-0", false}}},
        {"bare", [](del::Writer& w) { w.bare("2003-01-03-09.05.07.000123").bare("-012.34"); },
         "2003-01-03-09.05.07.000123,-012.34\n", {{"2003-01-03-09.05.07.000123", false}, {"-012.34", false}}},
        {"64 KiB", [&](del::Writer& w) { w.text(big + "\"" + big); }, "\"" + big + "\"\"" + big + "\"\n",
         {{big + "\"" + big, true}}},
    };
    for (const Case& c : cases) {
        std::string bytes;
        del::Writer w(bytes);
        c.write(w);
        ASSERT_TRUE(w.endRow()) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
        // Writer and reader are each held to the handwritten bytes, so the same mistake in both
        // cannot cancel out.
        EXPECT_EQ(readMemory(bytes).rows, Rows{c.fields}) << c.name;
        // Pieces of 7 bytes can split a doubled quote or a CR LF pair between two reads.
        EXPECT_EQ(readPiped(bytes, 7).rows, Rows{c.fields}) << c.name;
    }

    // The variadic row: integers, texts, record fields up to their size, NULL, reals.
    char field[4] = {'a', 'b', 'c', 'd'};  // no terminator
    std::string bytes;
    del::Writer w(bytes);
    EXPECT_TRUE(w.row(12, "x\"y", field, del::null, 2.5));
    EXPECT_TRUE(w.row(std::string("s"), std::string_view("v")));
    EXPECT_EQ(bytes, "12,\"x\"\"y\",\"abcd\",,2.5\n\"s\",\"v\"\n");
    // Counts ended rows, not fields or calls.
    EXPECT_EQ(w.rows(), 2);
}

TEST(DelCodec, ReaderTakesBlanksAroundQuotesAndCrLfAndCountsLines) {
    const std::string bytes =
        " \"a\" , \"b\"\r\n"  // line 1
        "1,2\r\n"            // line 2
        "\n"                 // line 3: one NULL field
        "\"x\ny\",\"\"\n"    // lines 4 and 5
        "last";              // line 6, no line break
    const Rows rows = {{{"a", true}, {"b", true}},
                       {{"1", false}, {"2", false}},
                       {{"", false}},
                       {{"x\ny", true}, {"", true}},
                       {{"last", false}}};
    // One byte at a time puts every possible break between pieces; the last size sends the input
    // whole.
    for (size_t piece : {size_t{1}, size_t{3}, bytes.size()}) {
        const Read r = readPiped(bytes, piece);
        EXPECT_EQ(r.rows, rows) << piece;
        EXPECT_EQ(r.lines, (std::vector<int64_t>{1, 2, 3, 4, 6})) << piece;
        EXPECT_EQ(r.error, Error::None);
    }
    // No bytes give no row, while a lone line break gives a row of one NULL field. A line break at
    // the very end starts no further row.
    EXPECT_EQ(readMemory("").rows, Rows{});
    EXPECT_EQ(readMemory("1\n").rows, (Rows{{{"1", false}}}));
}

TEST(DelCodec, ReaderRefusals) {
    const std::string good = "1,\"a\"\n2,\"b\"\n";
    struct Case {
        const char* name;
        std::string bytes;
        Error error;
        int64_t line;
    };
    const std::vector<Case> cases = {
        {"open quote", good + "3,\"c\n\nd", Error::OpenQuote, 3},
        {"text after quote", good + "3,\"c\"d\n", Error::TextAfterQuote, 3},
        {"quote in unquoted field", good + "3,c\"d\"\n", Error::StrayQuote, 3},
        {"NUL quoted", good + std::string("3,\"c\0d\"\n", 8), Error::Nul, 3},
        {"NUL unquoted", good + std::string("3,c\0\n", 5), Error::Nul, 3},
        {"row over 1 MiB", good + "\"" + std::string(del::kMaxRow - 1, 'x') + "\"\n", Error::RowTooLong, 3},
        {"row over 1 MiB, no quotes", good + std::string(del::kMaxRow + 1, 'x'), Error::RowTooLong, 3},
    };
    for (const Case& c : cases) {
        for (const Read& r : {readMemory(c.bytes), readPiped(c.bytes, 4096)}) {
            // The two good rows are still delivered; nothing of the refused one is.
            EXPECT_EQ(r.rows, (Rows{{{"1", false}, {"a", true}}, {{"2", false}, {"b", true}}})) << c.name;
            EXPECT_EQ(r.error, c.error) << c.name;
            EXPECT_EQ(r.errorLine, c.line) << c.name;
        }
    }
    // A row of exactly 1 MiB is a row.
    const std::string full = "\"" + std::string(del::kMaxRow - 2, 'x') + "\"\n";
    // The limit counts the quotes but not the line break: kMaxRow - 2 characters and two quotes
    // fit exactly, and one character more is the refused case above.
    const Read r = readPiped(full, 65536);
    EXPECT_EQ(r.error, Error::None);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].text.size(), del::kMaxRow - 2);
}

TEST(DelCodec, WriterRefusesRowsItCannotWriteAndKeepsGoing) {
    std::string bytes;
    del::Writer w(bytes);
    struct Case {
        const char* name;
        std::function<void(del::Writer&)> write;
        Error error;
    };
    const std::vector<Case> cases = {
        {"NUL in a text", [](del::Writer& x) { x.number(1).text(std::string_view("a\0b", 3)); }, Error::Nul},
        {"comma in a bare field", [](del::Writer& x) { x.bare("1,2"); }, Error::BareNotPlain},
        {"quote in a bare field", [](del::Writer& x) { x.bare("a\"b"); }, Error::BareNotPlain},
        {"line break in a bare field", [](del::Writer& x) { x.bare("a\rb"); }, Error::BareNotPlain},
        {"row over 1 MiB", [](del::Writer& x) { x.text(std::string(del::kMaxRow - 1, 'x')); }, Error::RowTooLong},
    };
    // One writer serves all cases, so an error or a leftover field from one would show in the
    // next.
    for (const Case& c : cases) {
        c.write(w);
        // The calls that add fields are chained and report nothing themselves; the refusal shows
        // here.
        EXPECT_FALSE(w.endRow()) << c.name;
        EXPECT_EQ(w.error(), c.error) << c.name;
        EXPECT_TRUE(w.row(9)) << c.name;  // the next row starts clean
        EXPECT_EQ(w.error(), Error::None);
    }
    // One 9 per case: a refused row leaves no bytes at all, not even the valid 1 placed before the
    // NUL.
    EXPECT_EQ(bytes, "9\n9\n9\n9\n9\n");
}

TEST(DelCodec, WriterFilesTruncateAppendAndReportFailedWrites) {
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char dir[] = "/tmp/zordelXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/T.DEL";
    {
        del::Writer w;
        ASSERT_EQ(w.open(path, del::Mode::Truncate), 0);
        // A second open is refused and leaves the first file in use, as the rows below still reach
        // it.
        EXPECT_EQ(w.open(path, del::Mode::Truncate), EBUSY);
        for (int i = 0; i < 20000; ++i) ASSERT_TRUE(w.row(i, "r"));  // more than one buffer
        EXPECT_TRUE(w.close());
    }
    {
        del::Writer w;
        ASSERT_EQ(w.open(path, del::Mode::Append), 0);
        EXPECT_TRUE(w.row("end"));
        w.number(5).text("never ended");  // dropped at the close
        EXPECT_TRUE(w.close());
    }
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    del::Reader in(fd);
    const Read r = readAll(in);
    close(fd);
    // The 20000 rows of the first writer and the one appended; the row that was never ended is not
    // among them.
    ASSERT_EQ(r.rows.size(), 20001u);
    EXPECT_EQ(r.rows[19999], (std::vector<F>{{"19999", false}, {"r", true}}));
    EXPECT_EQ(r.rows[20000], (std::vector<F>{{"end", true}}));

    // A writer that was never opened refuses the row with an Io error.
    del::Writer none;
    EXPECT_FALSE(none.row(1));
    EXPECT_EQ(none.error(), Error::Io);
    del::Writer missing;
    EXPECT_EQ(missing.open(std::string(dir) + "/no/such/dir.DEL", del::Mode::Truncate), ENOENT);

    // A full device: the failure shows at the latest when the file is closed.
    del::Writer full;
    // On Linux this device opens normally but fails writes with ENOSPC. The short row only reaches
    // the buffer and so succeeds, which is why callers must check close as well.
    ASSERT_EQ(full.open("/dev/full", del::Mode::Append), 0);
    EXPECT_TRUE(full.row(1, "buffered"));
    EXPECT_FALSE(full.close());
    EXPECT_EQ(full.error(), Error::Io);
    EXPECT_EQ(full.sysError(), ENOSPC);

    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
