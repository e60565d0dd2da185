// Reader of load files on arbitrary bytes, from memory and from a descriptor: both must deliver
// the same rows and the same error, never read past the input, and every row they deliver must
// come back unchanged when written with the writer and read again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/del.h"

namespace del = zormig::del;

namespace {

struct Row {
    std::vector<std::string> texts;
    std::vector<bool> quoted;
    int64_t line;
    bool operator==(const Row&) const = default;
};

struct Result {
    std::vector<Row> rows;
    del::Error error;
    int64_t errorLine;
    bool operator==(const Result&) const = default;
};

Result readAll(del::Reader& in) {
    Result r{};
    while (in.next()) {
        Row row{{}, {}, in.line()};
        for (const del::Field& f : in.fields()) {
            row.texts.emplace_back(f.text);
            row.quoted.push_back(f.quoted);
        }
        r.rows.push_back(std::move(row));
    }
    r.error = in.error();
    r.errorLine = in.errorLine();
    return r;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);  // a block of exactly the input
    del::Reader memory{std::string_view(bytes)};
    const Result fromMemory = readAll(memory);

    const int fd = memfd_create("del", MFD_CLOEXEC);
    if (fd >= 0) {
        check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
        lseek(fd, 0, SEEK_SET);
        del::Reader stream(fd);
        check(readAll(stream) == fromMemory);
        close(fd);
    }

    // Written again, every row reads back as it was; an unquoted field stays unquoted unless it holds
    // a carriage return, which the writer quotes.
    std::string again;
    del::Writer w(again);
    for (const Row& row : fromMemory.rows) {
        for (size_t k = 0; k < row.texts.size(); ++k) {
            if (row.quoted[k])
                w.text(row.texts[k]);
            else if (row.texts[k].empty())
                w.null();
            else if (row.texts[k].find('\r') != std::string::npos)
                w.text(row.texts[k]);
            else
                w.bare(row.texts[k]);
        }
        check(w.endRow());
    }
    del::Reader back{std::string_view(again)};
    const Result reread = readAll(back);
    check(reread.error == del::Error::None && reread.rows.size() == fromMemory.rows.size());
    for (size_t i = 0; i < reread.rows.size(); ++i) {
        check(reread.rows[i].texts == fromMemory.rows[i].texts);
        for (size_t k = 0; k < reread.rows[i].texts.size(); ++k)
            check(reread.rows[i].quoted[k] == fromMemory.rows[i].quoted[k] ||
                  reread.rows[i].texts[k].find('\r') != std::string::npos);
    }
    return 0;
}
