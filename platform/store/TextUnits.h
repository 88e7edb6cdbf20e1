#pragma once
// The pieces a screen reader walks the transcript by, in the store's
// positions: a word as the view's double click takes it, a row as shown, a
// stored line with its line break. Both front ends' accessibility read the
// text through these, so that a reader moves the same way on either system.

#include "EditModel.h"

#include <cstdint>

namespace richedit {

// Where a stored line ends, its line break included when another line follows.
std::int64_t LineEndWithBreak(const Store& store, std::int64_t line);

// The word that holds pos (a run of bytes words counts as such); any other
// byte, and a line break, on its own. Empty only at the very end.
Range WordUnitAt(const Store& store, const WordBytes& words, std::int64_t pos);

// The row as shown that holds pos, with the line break when it is the stored
// line's last row; at least one position long unless the text is empty.
Range RowUnitAt(EditModel& model, std::int64_t pos);

// The stored line that holds pos, with its line break.
Range LineUnitAt(const Store& store, std::int64_t pos);

} // namespace richedit
