// The export-size estimate: ComputeSize (exported, zormigrate.h) lists the old index classes that
// the user-data export processes into IndexClassList and reports, through SizeComputedCallback,
// an estimate for each class (step 0, its id) and then for each step of UserDataSteps (its id,
// class 0): (block, size, unit, step, class, seconds).
//
// The bytes of a class are its items times its row size (243 plus a width per attribute) times 3,
// those of a step its rows times the step's bytes per row times 3, in 64 bits. The size is the
// bytes divided by 1000 while above 1000, at most three times: unit 0 bytes, 1 thousands, 2
// millions, 3 thousand millions. The seconds are the thousands of rows times the whole seconds
// that counting them took.
#pragma once

#include <cstdint>

#include "zormigrate.h"

namespace zormig {

inline constexpr int32_t kBaseRowSize = 243;

// The width an attribute of SQL type `sqlType` (odd: the type with nulls, the same width) and
// length `length` adds to a row: 384 10, 388 8, 392 26, 448 length + 2, 452 length, 484 length
// + 2, 496 10, 500 5, any other 0.
int64_t attributeWidth(int16_t sqlType, int32_t length);

// rows x bytesPerRow x 3 (negative inputs count as 0; the figure saturates at INT64_MAX).
int64_t estimatedBytes(int32_t rows, int32_t bytesPerRow);

// The bytes divided by 1000 while above 1000.0, at most three times, and the unit.
struct ScaledSize {
    double size;
    int32_t unit;
};
ScaledSize scaleBytes(int64_t bytes);

// The thousands of rows (integer division) times the seconds counting them took.
int32_t timeEstimate(int32_t rows, int64_t countSeconds);

// IndexClassList and NumIndexClasses (the entries filled) and a callback per class, on the open
// connection: 0 or the failing code (an SQL code, 22000, or that of GetIndexClassRowSize), with
// ErrorMessage set. The list it replaces is released first.
int32_t GetIndexClassSizes(ControlBlock& cb);

// 243 plus the widths of the class's attributes into *rowSize: 0 or the failing SQL code.
int32_t GetIndexClassRowSize(ControlBlock& cb, int32_t classId, int32_t* rowSize);

// ComputeSize's body: 0, 22001 or 22013.
int32_t computeSize(ControlBlock& cb);

}  // namespace zormig
