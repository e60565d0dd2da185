// The entries of the access-control lists.
#pragma once

namespace zor {

// Turns the letters a to z of a zero-terminated text into A to Z, in place; every other byte (digits,
// signs, bytes above 127) stays as it is.
void allUppercase(char* a_string);

}  // namespace zor
