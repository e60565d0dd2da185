/* The public header as a C program sees it: sizes and offsets for the C++ test to compare. */
#include <stddef.h>

#include "zormigrate.h"

size_t zortest_c_block_size(void) { return sizeof(ControlBlock); }
size_t zortest_c_offset_error_code(void) { return offsetof(ControlBlock, ErrorCode); }
size_t zortest_c_offset_last(void) { return offsetof(ControlBlock, UpdateCompleteCallback); }
