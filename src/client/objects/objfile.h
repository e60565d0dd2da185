// The object of a request that sends content: the caller's text, or a file read whole into a
// buffer of the request's own (released when the ObjectBytes goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "objects/objrequest.h"
#include "runtime/call.h"

namespace zor::rm {

struct ObjectBytes {
    const char* data = nullptr;
    size_t size = 0;
    std::unique_ptr<char, decltype(&std::free)> owned{nullptr, &std::free};
};

// The file's path: the directory and the name joined with '/' (none added when the directory
// ends with one; an empty directory is the current one).
std::string objectPath(const char* directory, const char* name);

// Reads the file `name` in `directory` whole: 0; ZOR_RC_OBJECT_FILE_ERROR with the entry "Error
// opening Object File" or "Error reading Object File" (a directory, a read error, more than the
// largest long); or ZOR_RC_NO_MEMORY.
int32_t readObjectFile(Call& call, const char* directory, const char* name, ObjectBytes& object);

// The object of a request with content: the caller's text of `textLength` bytes when `text` is not
// null, otherwise the file `name` in `directory`; *length becomes its size. 0, or the code the
// request ends with: ZOR_RC_OBJECT_FILE_ERROR in the block for a file that cannot be read (without
// the exit entry), 7000 with it.
int32_t loadObject(ObjectRequest& request, const char* text, size_t textLength, const char* directory,
                   const char* name, int32_t* length, ObjectBytes& object);

}  // namespace zor::rm
