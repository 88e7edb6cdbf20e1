#pragma once
// Finding text in the transcript's bytes. The pattern is bytes in the
// encoding the view shows, and a match never crosses a line break. Ignoring
// case folds the letters that have a case in Windows-1252, or, read as UTF-8,
// ASCII and the two-byte letters (Latin-1, Latin Extended-A, Greek,
// Cyrillic); a match read as UTF-8 starts on a character.
//
// A search over the whole store runs in slices: Step() goes on until a
// deadline and is called again from the event loop, so a million lines never
// hold the window still. It visits every line there was when it started, once,
// wrapping around the end (or the start, going back).

#include "RichEditStore.h"
#include "Utf8.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace richedit {

struct FindPattern {
  std::string bytes;
  bool matchCase = false;
  Decoding decoding = Decoding::Windows1252;
  bool Empty() const { return bytes.empty(); }
};

// The first match in line that starts at or after from.
std::optional<std::size_t> FindForward(std::string_view line, const FindPattern& pattern,
                                       std::size_t from);
// The last match in line that starts before before.
std::optional<std::size_t> FindBackward(std::string_view line, const FindPattern& pattern,
                                        std::size_t before);

class Search final {
public:
  using Clock = std::chrono::steady_clock;

  // Forward: the first match starting at or after position from; backward:
  // the last match starting before it. An empty pattern finds nothing.
  void Start(const Store& store, FindPattern pattern, std::int64_t from, bool forward);
  void Cancel() { FRunning = false; }
  bool Running() const { return FRunning; }
  // Searches until the deadline; true once the search has ended.
  bool Step(const Store& store, Clock::time_point deadline);

  const FindPattern& Pattern() const { return FPattern; }
  bool Forward() const { return FForward; }
  // After the search ended: whether it found a match, where (positions of
  // the store, [from, to)), and whether it went round the end to get there.
  bool Found() const { return FFound; }
  std::int64_t MatchFrom() const { return FMatchFrom; }
  std::int64_t MatchTo() const {
    return FMatchFrom + static_cast<std::int64_t>(FPattern.bytes.size());
  }
  bool Wrapped() const { return FWrapped; }

private:
  FindPattern FPattern;
  bool FForward = true;
  bool FRunning = false;
  bool FFound = false;
  bool FWrapped = false;
  std::int64_t FMatchFrom = 0;
  std::int64_t FStartLine = 0; // the line the search started in
  std::int64_t FStartCol = 0;  // and the offset in it
  std::int64_t FLines = 0;     // lines there were at the start
  std::int64_t FVisited = 0;   // lines looked at, the start line counting once at each end
  std::int64_t FLine = 0;      // the next line to look at
};

// Counting the matches in the whole store, in slices as Search runs, and
// which of them one match is: matches are counted as the search steps
// through them, one after another, each starting a byte past the last
// (so overlapping ones count). Lines that come after the count started are
// left out of it.
class MatchCount final {
public:
  using Clock = std::chrono::steady_clock;

  // match: the store position where the match that is being shown starts.
  void Start(const Store& store, FindPattern pattern, std::int64_t match);
  void Cancel() { FRunning = false; }
  bool Running() const { return FRunning; }
  // Counts until the deadline; true once every line is counted.
  bool Step(const Store& store, Clock::time_point deadline);
  // Once done: all the matches, and the place of the one shown among them
  // (1 for the first; 0 when it is none of them).
  std::int64_t Total() const { return FTotal; }
  std::int64_t Index() const { return FIndex; }

private:
  FindPattern FPattern;
  bool FRunning = false;
  std::int64_t FMatch = 0;
  std::int64_t FLines = 0;
  std::int64_t FLine = 0;
  std::int64_t FTotal = 0;
  std::int64_t FIndex = 0;
};

} // namespace richedit
