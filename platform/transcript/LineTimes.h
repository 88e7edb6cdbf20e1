#pragma once
// The time each line of the transcript was written, as it is shown: the
// stamp "HH:MM:SS.mmm " (local time) before a line, and text copied or saved
// with the stamps. The times themselves are the store's (Store::LineTime).

#include "RichEditStore.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace richedit {

// Milliseconds since local midnight at time. The local time of the last
// second asked for is kept (one for each thread), so a flood's lines, which
// share their times, cost one look-up.
std::uint32_t TimeOfDay(Store::WallClock::time_point time);

// "HH:MM:SS.mmm " for a time of day; StampCells is its length.
inline constexpr int StampCells = 13;
std::string Stamp(std::uint32_t timeOfDay);
// The stamp of a line of the store.
std::string StampOf(const Store& store, std::int64_t line);

// The bytes of positions [from, to) of the store, lines joined by lineBreak,
// each line that starts inside the range (and is not only reached by its
// end) preceded by its stamp.
std::string TextWithTimes(const Store& store, std::int64_t from, std::int64_t to,
                          std::string_view lineBreak);

} // namespace richedit
