/*
 * Builds the paths of the export and does the few file-system checks they need. All joining goes
 * through joinPath, which refuses a name that could leave its directory; underExportPath adds the
 * check that a file name still fits below the new directory.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "migrate/runtime/text.h"

namespace zormig {

bool isPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Bytes above 0x7e fail whether char is signed or not: as negative values they are below 0x20.
    for (char c : name)
        if (c < 0x20 || c > 0x7e || c == '/') return false;
    return true;
}

std::string itemsFileName(int32_t classId) { return "ZORSTITEMS" + std::to_string(classId) + ".DEL"; }

int joinPath(std::string& path, std::string_view dir, std::string_view name) {
    // Built before the checks, so a caller can show the refused path.
    path.assign(dir).append("/").append(name);
    if (!isPathComponent(name)) return EINVAL;
    return path.size() > kMaxExportPath ? ENAMETOOLONG : 0;
}

namespace {
// ExportPath + "/" + a name field, with room for "/" and a file name of `longestFile`
// characters; a name that fills its field without a terminator is no name.
template <size_t N>
int underExportPath(const ControlBlock& cb, const char (&field)[N], size_t longestFile, std::string& dir) {
    const std::string_view name = fieldText(field);
    const int rc = joinPath(dir, fieldText(cb.ExportPath), name);
    if (rc != 0) return rc;
    if (name.size() == N) return EINVAL;
    // With the longest data file name of 28 characters a directory may have 226: 226 + 1 + 28 =
    // 255.
    return dir.size() + 1 + longestFile > kMaxExportPath ? ENAMETOOLONG : 0;
}
}  // namespace

int exportDataDir(const ControlBlock& cb, std::string& dir) {
    return underExportPath(cb, cb.QV7DBName, kLongestDataFileName, dir);
}

int objectServerDir(const ControlBlock& cb, const ObjectServerRecord& server, std::string& dir) {
    return underExportPath(cb, server.szName, strnlen(server.szName, sizeof server.szName) + sizeof kServerFileSuffix - 1,
                           dir);
}

int makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    // Saved at once, because the stat call below may overwrite errno.
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

bool readableFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the type is then checked
    // on the open descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

void CutAtBlank(char* text, size_t size) {
    if (!text) return;
    // The size is tested before the byte is read. A leading blank leaves an empty text, which
    // isPathComponent refuses.
    for (size_t k = 0; k < size && text[k] != '\0'; ++k)
        if (text[k] == ' ') {
            text[k] = '\0';
            return;
        }
}

}  // namespace zormig
