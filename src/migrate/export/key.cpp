/*
 * Forms each key from two successive draws on one process-wide state, so a key depends on how many
 * were drawn before it.
 */
#include "key.h"

namespace zormig {

namespace {

uint32_t state = 1;

int32_t draw() {
    state = state * 1103515245u + 12345u;
    // From state 1 the first draw moves the state to 1103527590 and returns 16838.
    return static_cast<int32_t>((state >> 16) & 0x7fff);
}

}  // namespace

int32_t GeneratedKey() {
    const int32_t first = draw();
    return first * draw();
}

namespace seams {
void setKeyState(uint32_t s) { state = s; }
uint32_t keyState() { return state; }
}  // namespace seams

}  // namespace zormig
