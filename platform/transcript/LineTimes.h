#pragma once
// When each line of the transcript was written, as the time of day in
// milliseconds since local midnight, and the ways it is shown: the stamp
// "HH:MM:SS.mmm " before a line, and text copied or saved with the stamps.
// Times are asked for through Of(line) alone, so that where they are kept
// can change without anything that shows them changing.

#include "RichEditStore.h"

#include <array>
#include <cstdint>
#include <memory>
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

// Four bytes a line, in blocks that never move: a flood's millionth line
// costs what its first did.
class LineTimes final {
public:
  void Append(std::uint32_t timeOfDay) {
    if (FCount % BlockLines == 0 && FCount / BlockLines == static_cast<std::int64_t>(FBlocks.size()))
      FBlocks.push_back(std::make_unique<Block>());
    (*FBlocks[static_cast<std::size_t>(FCount / BlockLines)])[FCount % BlockLines] = timeOfDay;
    ++FCount;
  }
  void Clear() {
    FBlocks.clear();
    FCount = 0;
  }
  // An edit that made or removed lines: the times follow the line count,
  // lines made by it taking the time given.
  void Resize(std::int64_t lines, std::uint32_t timeOfDay) {
    if (lines < FCount)
      FCount = lines;
    while (FCount < lines)
      Append(timeOfDay);
  }
  std::optional<std::uint32_t> Of(std::int64_t line) const {
    if (line < 0 || line >= FCount)
      return std::nullopt;
    return (*FBlocks[static_cast<std::size_t>(line / BlockLines)])[line % BlockLines];
  }
  std::int64_t Count() const { return FCount; }
  std::size_t MemoryBytes() const { return FBlocks.size() * sizeof(Block); }

private:
  static constexpr std::int64_t BlockLines = 16384;
  using Block = std::array<std::uint32_t, BlockLines>;
  std::vector<std::unique_ptr<Block>> FBlocks;
  std::int64_t FCount = 0;
};

// The bytes of positions [from, to) of the store, lines joined by lineBreak,
// each line that starts inside the range preceded by its stamp.
std::string TextWithTimes(const Store& store, const LineTimes& times, std::int64_t from,
                          std::int64_t to, std::string_view lineBreak);
// The stamp of line, or nothing when its time is not known.
std::string StampOf(const LineTimes& times, std::int64_t line);

} // namespace richedit
