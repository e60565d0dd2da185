// zor_bindgen <directory>: writes the bind file of every package of the library into the
// directory (bindfile.h). Run by the build; the files are installed beside the library.
#include <cstdio>
#include <string>

#include "migrate/sql/bindfile.h"
#include "migrate/sql/packages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    for (const zormig::sql::PackageDef* def : zormig::sql::packageDefs()) {
        if (const std::string why = zormig::sql::writeBindFile(argv[1], *def); !why.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
            return 1;
        }
    }
    return 0;
}
