// New-system names on arbitrary old names and suffix flags: every name made has 1 to 15 letters,
// digits and "_", a letter first, with zeros behind it, and nothing is read past the old name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "migrate/kinds/names.h"

namespace {

bool wellFormed(const char* name, size_t size) {
    const size_t len = strnlen(name, size);
    if (len == 0 || len > 15) return false;
    for (size_t i = len; i < size; ++i)
        if (name[i] != '\0') return false;
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(static_cast<unsigned char>(name[0]))) return false;
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes: the suffix flag; the rest, up to its first zero, the old name.
    int16_t flag = 0;
    std::memcpy(&flag, data, 2);
    const std::string old(reinterpret_cast<const char*>(data + 2), size - 2);
    zormig::NameTable table;
    for (int round = 0; round < 2; ++round) {
        char name[16];
        std::memset(name, 0x55, sizeof name);
        const bool made = round == 0 ? zormig::MakeNewName(old.c_str(), name, table, 0, flag)
                                     : zormig::MakeNewItemTypeName(old.c_str(), name, table, 0, flag);
        if (made && !wellFormed(name, sizeof name)) std::abort();
        if (!made && flag <= 0) std::abort();
    }
    return 0;
}
