// The generated key that begins every component row of the user-data export.
//
//   const int32_t key = zormig::GeneratedKey();   // the product of two draws of 0 ... 32767
//
// The draws come from the export's own pseudo-random generator (the linear congruential one of
// the C language's example: state * 1103515245 + 12345, bits 16 to 30 of the new state), so every
// key lies in 0 ... 1,073,676,289 and fits a 32-bit integer. The library never seeds it: a process
// starts from state 1, as the C runtime's generator does; tests set the state to know the keys.
#pragma once

#include <cstdint>

namespace zormig {

int32_t GeneratedKey();

namespace seams {
void setKeyState(uint32_t state);
uint32_t keyState();
}  // namespace seams

}  // namespace zormig
