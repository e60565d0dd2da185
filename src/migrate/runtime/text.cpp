#include "text.h"

#include <cstring>

namespace zormig {

void TrimTrailingBlanks(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

}  // namespace zormig
