// zor_bindgen <directory>: writes the bind file of every package of the library into the
// directory (bindfile.h), each in one step (a temporary file renamed), so that a bind never reads
// half a file. Run by the build; the files are installed beside the library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "migrate/sql/bindfile.h"
#include "migrate/sql/packages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    for (const zormig::sql::PackageDef* def : zormig::sql::packageDefs()) {
        const std::string path = std::string(argv[1]) + "/" + zormig::sql::bindFileName(*def);
        const std::string temporary = path + ".tmp";
        const std::string text = zormig::sql::bindFileText(*def);
        FILE* f = std::fopen(temporary.c_str(), "we");
        const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        const bool closed = f && std::fclose(f) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
            std::remove(temporary.c_str());
            return 1;
        }
    }
    return 0;
}
