/*
 * Maps a position to the half-open range of the word, shown row or stored line around it, a line
 * break counting as one position.
 */
#include "TextUnits.h"

#include <algorithm>

namespace richedit {

std::int64_t LineEndWithBreak(const Store& store, std::int64_t line) {
  const auto length = static_cast<std::int64_t>(store.Bytes(line).size());
  // The last line has no break to count: "ab", a break and "cd" give ends of 3 and 5.
  return store.LineStart(line) + length + (line + 1 < store.LineCount() ? 1 : 0);
}

Range WordUnitAt(const Store& store, const WordBytes& words, std::int64_t pos) {
  if (pos >= store.Length())
    return {pos, pos};
  const auto place = store.LocatePos(pos);
  const std::string_view bytes = store.Bytes(place.line);
  const auto col = static_cast<std::size_t>(place.col);
  const auto isWord = [&](std::size_t i) { return words[static_cast<unsigned char>(bytes[i])]; };
  // A column equal to the size is the line break, tested first so that isWord never reads past the
  // bytes.
  if (col >= bytes.size() || !isWord(col))
    return {pos, pos + 1};
  std::size_t from = col;
  std::size_t to = col + 1;
  while (from > 0 && isWord(from - 1))
    --from;
  while (to < bytes.size() && isWord(to))
    ++to;
  const std::int64_t lineStart = pos - place.col;
  return {lineStart + static_cast<std::int64_t>(from), lineStart + static_cast<std::int64_t>(to)};
}

Range RowUnitAt(EditModel& model, std::int64_t pos) {
  Store& store = model.TheStore();
  const auto place = store.LocateRow(model.RowColOf(pos).row);
  const std::int64_t lineStart = store.LineStart(place.line);
  const auto& starts = store.RowStarts(place.line);
  const auto sub = static_cast<std::size_t>(place.sub);
  const std::int64_t from = lineStart + starts[sub];
  // Row starts 0 and 80 in a 100-byte line at 500, with another line after it, give 500 to 580 and
  // 580 to 601.
  const std::int64_t to =
      sub + 1 < starts.size() ? lineStart + starts[sub + 1] : LineEndWithBreak(store, place.line);
  // The minimum of one position is capped at the store's length, so a row starting there stays
  // empty.
  return {from, std::max(to, std::min(from + 1, store.Length()))};
}

Range LineUnitAt(const Store& store, std::int64_t pos) {
  const std::int64_t line = store.LocatePos(pos).line;
  return {store.LineStart(line), LineEndWithBreak(store, line)};
}

} // namespace richedit
