#pragma once
// When new lines are said to a person who works elsewhere in the window, and
// which: a flood is not queued up. The lines of a burst are said together,
// when the loop next turns and at most every Gap, only the newest MaxLines
// of them, the newest last, each cut to MaxLength characters (a help text
// whole, not a flood's 10 KB line). Apart from any toolkit: each front end's
// speaker keeps its lines here and says them its own way.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace richedit {

template <class Text>
class SpokenLines final {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds Gap{350};
  static constexpr std::size_t MaxLines = 3;
  static constexpr std::size_t MaxLength = 2000;

  // Keeps line (already cut to MaxLength) among the newest.
  void Add(Text line) {
    FWaiting.push_back(std::move(line));
    if (FWaiting.size() > MaxLines)
      FWaiting.pop_front();
  }
  bool Empty() const { return FWaiting.empty(); }

  // How long after now the lines waiting are said: when the loop turns after
  // a quiet Gap, else once it has passed.
  std::chrono::milliseconds Wait(Clock::time_point now) const {
    if (!FSpoken)
      return std::chrono::milliseconds(0);
    const auto since = now - *FSpoken;
    if (since >= Gap)
      return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(Gap - since);
  }

  // The lines waiting, newest last, one a line; they count as said now.
  Text Take(Clock::time_point now) {
    Text said;
    for (const Text& line : FWaiting) {
      if (said.size() > 0)
        said.push_back(u'\n');
      said += line;
    }
    FWaiting.clear();
    FSpoken = now;
    return said;
  }

private:
  std::deque<Text> FWaiting;
  std::optional<Clock::time_point> FSpoken;
};

} // namespace richedit
