// Small text helpers of the migration steps.
#pragma once

namespace zormig {

// Removes the blanks (the space character only) at the end of `text`, in place: names read from
// fixed-width columns arrive padded. A text of blanks only becomes empty; tabs stay.
void TrimTrailingBlanks(char* text);

}  // namespace zormig
