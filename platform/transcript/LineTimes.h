#pragma once
// When each line of the transcript was written, as the time of day in
// milliseconds since local midnight, and the ways it is shown: the stamp
// "HH:MM:SS.mmm " before a line, and text copied or saved with the stamps.
// Times are asked for through Of(line) alone, so that where they are kept
// can change without anything that shows them changing.

#include "RichEditStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace richedit {

// Milliseconds since local midnight, now. The offset of midnight is looked up
// again every second, so a change of day or of summer time is taken at once.
std::uint32_t TimeOfDayNow();

// "HH:MM:SS.mmm " for a time of day; StampCells is its length.
inline constexpr int StampCells = 13;
std::string Stamp(std::uint32_t timeOfDay);

class LineTimes final {
public:
  void Append(std::uint32_t timeOfDay) { FTimes.push_back(timeOfDay); }
  void Clear() { FTimes.clear(); }
  // An edit that made or removed lines: the times follow the line count,
  // lines made by it taking the time given.
  void Resize(std::int64_t lines, std::uint32_t timeOfDay) {
    FTimes.resize(static_cast<std::size_t>(lines), timeOfDay);
  }
  std::optional<std::uint32_t> Of(std::int64_t line) const {
    if (line < 0 || static_cast<std::size_t>(line) >= FTimes.size())
      return std::nullopt;
    return FTimes[static_cast<std::size_t>(line)];
  }
  std::int64_t Count() const { return static_cast<std::int64_t>(FTimes.size()); }
  std::size_t MemoryBytes() const { return FTimes.capacity() * sizeof(std::uint32_t); }

private:
  std::vector<std::uint32_t> FTimes;
};

// The bytes of positions [from, to) of the store, lines joined by lineBreak,
// each line that starts inside the range preceded by its stamp.
std::string TextWithTimes(const Store& store, const LineTimes& times, std::int64_t from,
                          std::int64_t to, std::string_view lineBreak);
// The stamp of line, or nothing when its time is not known.
std::string StampOf(const LineTimes& times, std::int64_t line);

} // namespace richedit
