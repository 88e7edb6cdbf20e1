#pragma once
// The lines of one read from the server on their way into the transcript, and
// the lines written while they wait. A read is split at CRs, its LFs dropped;
// each piece is shown in turn (an empty one as the empty-line text), a slice at
// a time, and whatever else is written meanwhile (an echo, a command's answer)
// waits behind the read's lines so that the transcript shows things in the
// order they happened. The pieces are views into the read: the end of the
// read ends its last piece, and a piece is copied only when an LF sits inside
// it. Needs nothing but the standard library; the owner decides when a slice
// runs and what showing a line means.

#include "TextTypes.h"
#include "WordUnit.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <string_view>

class TReceivedLines final {
public:
  // Whether lines of a read, or lines written behind them, wait to be shown.
  bool Writing() const { return FNext < FRead.size() || !FLater.empty(); }
  // Whether a slice is showing lines now: what it writes goes straight in.
  bool Slicing() const { return FSlicing; }

  // The read whose lines are to be shown next; only while none waits.
  void Take(AnsiString read) {
    FRead = std::move(read);
    FNext = 0;
  }
  // A line written while a read's lines wait: shown after them.
  void Defer(std::string_view text, TColor color) { FLater.push_back({AnsiString(text), color}); }
  // Forgets the rest of the read (the lines behind it still wait).
  void DropRead() {
    FRead.clear();
    FNext = 0;
  }

  // Shows waiting lines through show(text, colour), the read's first and in
  // received, until all are shown (true) or over(length of the line just
  // shown) says the slice has had its time (false).
  template <class Show, class Over> bool ShowSome(Show&& show, Over&& over, TColor received);

private:
  struct TLaterLine {
    AnsiString Text;
    TColor Color;
  };
  AnsiString FRead;              // the read whose lines are being shown
  std::size_t FNext = 0;         // where its next line is looked for
  std::deque<TLaterLine> FLater; // lines written while those of the read wait
  AnsiString FWithoutLF;         // a received line with LFs inside, without them
  bool FSlicing = false;
};

// What a received line that holds nothing shows as.
inline constexpr std::string_view EmptyLineText = "-- ligne vide --";

template <class Show, class Over>
bool TReceivedLines::ShowSome(Show&& show, Over&& over, const TColor received) {
  FSlicing = true;
  struct SlicingScope {
    bool& flag;
    ~SlicingScope() { flag = false; }
  } slicing{FSlicing};

  for (;;) {
    std::string_view line = NextWord(FRead, FNext, '\r');
    if (line.empty())
      break;
    const std::size_t length = line.size();
    while (!line.empty() && line.front() == '\n')
      line.remove_prefix(1);
    if (std::memchr(line.data(), '\n', line.size()) != nullptr) {
      FWithoutLF.assign(line);
      std::erase(FWithoutLF, '\n');
      line = FWithoutLF;
    }
    show(line.empty() ? EmptyLineText : line, received);
    if (over(length))
      return false;
  }
  // Every line of the read is shown: its memory goes back at once.
  AnsiString().swap(FRead);
  FNext = 0;
  while (!FLater.empty()) {
    const TLaterLine later = std::move(FLater.front());
    FLater.pop_front();
    show(later.Text, later.Color);
    if (over(later.Text.size()))
      return false;
  }
  return true;
}
