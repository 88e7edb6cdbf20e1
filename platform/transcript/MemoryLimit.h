#pragma once
// How much memory the transcript may hold before it counts as full: half of
// the memory there is to have (the machine's, or less where a control group
// limits the program), or LANTREL_TRANSCRIPT_LIMIT bytes when that is set to
// a number above zero.

#include <cstddef>

namespace richedit {

std::size_t TranscriptMemoryLimit();

} // namespace richedit
