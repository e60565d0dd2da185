#include "objects/objfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace zor::rm {

namespace {

// A file descriptor closed when it goes.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string objectPath(const char* directory, const char* name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

int32_t readObjectFile(Call& call, const char* directory, const char* name, ObjectBytes& object) {
    const Fd file{::open(objectPath(directory, name).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        call.trace("Error opening Object File");
        return ZOR_RC_OBJECT_FILE_ERROR;
    }
    // A length is a long: a bigger file is no object.
    constexpr size_t kMost = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMost) {
        call.trace("Error reading Object File");
        return ZOR_RC_OBJECT_FILE_ERROR;
    }
    // Room for one byte more than the file holds, so that its end is seen without growing.
    size_t capacity = info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096;
    object.owned.reset(static_cast<char*>(std::malloc(capacity)));
    if (!object.owned) return ZOR_RC_NO_MEMORY;
    size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file grew while it was read.
            if (capacity > kMost) {
                call.trace("Error reading Object File");
                return ZOR_RC_OBJECT_FILE_ERROR;
            }
            const size_t grown = std::min(capacity * 2, kMost + 1);
            char* more = static_cast<char*>(std::realloc(object.owned.get(), grown));
            if (more == nullptr) return ZOR_RC_NO_MEMORY;
            object.owned.release();
            object.owned.reset(more);
            capacity = grown;
        }
        const ssize_t n = ::read(file.fd, object.owned.get() + size, capacity - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            call.trace("Error reading Object File");
            return ZOR_RC_OBJECT_FILE_ERROR;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    if (size > kMost) {
        call.trace("Error reading Object File");
        return ZOR_RC_OBJECT_FILE_ERROR;
    }
    object.data = object.owned.get();
    object.size = size;
    return 0;
}

int32_t loadObject(ObjectRequest& request, const char* text, size_t textLength, const char* directory,
                   const char* name, int32_t* length, ObjectBytes& object) {
    if (text != nullptr) {
        object.data = text;
        object.size = textLength;
    } else if (const int32_t r = readObjectFile(request.call(), directory, name, object); r != 0) {
        // A file that cannot be read is no object: the call ends without its exit entry.
        if (r == ZOR_RC_OBJECT_FILE_ERROR) return request.call().rc()->lRC = r;
        return request.fail(r);
    }
    // The length sent and recorded is the object's: the bytes of the file, or the text.
    *length = static_cast<int32_t>(object.size);
    return 0;
}

}  // namespace zor::rm
