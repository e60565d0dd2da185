/*
 * Turns a database name into the data source to connect to, reading the directory file afresh on
 * each call. The file is read to its end even after the name is found, so a malformed line
 * anywhere makes the call fail. The result is assigned only once the outcome is certain.
 */
#include "dbdirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "migrate/runtime/format.h"

namespace zormig::sql {

namespace {

// The carriage return is dropped at the end because the file is opened in binary mode and may have
// CRLF line ends.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

int32_t unusable(Sqlca& ca, const std::string& why) {
    return setCode(ca, kSqlDirectoryUnusable, refusalOf(kSqlDirectoryUnusable).sqlstate, why);
}

}  // namespace

int32_t resolveDatabase(Sqlca& ca, std::string_view name, std::string& dataSource) {
    const char* path = std::getenv(kDatabaseDirectoryVariable);
    if (!path || !*path) {
        dataSource.assign(name);
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return unusable(ca, format("database directory %s cannot be read: %s", path, std::strerror(errno)));
    std::string line;
    std::string found;
    bool listed = false;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string_view entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        // The first equals sign splits the line, so A=B=C gives the name A and the data source
        // B=C.
        const size_t eq = entry.find('=');
        const std::string_view key = eq == std::string_view::npos ? "" : trimmed(entry.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? "" : trimmed(entry.substr(eq + 1));
        if (key.empty() || value.empty())
            return unusable(ca, format("database directory %s: line %d is not NAME=DATASOURCE", path, number));
        if (!listed && sameName(key, name)) {
            // Copied, because value is a view into line, which the next getline overwrites.
            found.assign(value);
            listed = true;
        }
    }
    // Tells a read error from the normal end of the file; after an error the name might merely
    // seem unlisted.
    if (in.bad()) return unusable(ca, format("database directory %s cannot be read", path));
    dataSource = listed ? found : std::string(name);
    return 0;
}

}  // namespace zormig::sql
