// zor_wfbindgen <directory>: writes the workflow library's bind file "zorpmic8.bnd" into the
// directory, beside the migration's bind files. Run by the build.
#include <cstdio>
#include <string>

#include "migrate/sql/bindfile.h"
#include "zorpmic8.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    if (const std::string why = zormig::sql::writeBindFile(argv[1], zorwf::kPackageDef); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    return 0;
}
