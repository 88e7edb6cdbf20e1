#pragma once
// The lines of one read from the server on their way into the transcript, and
// the lines written while they wait. A read is split at CRs, its LFs dropped;
// each piece is shown in turn (an empty one as the empty-line text), a slice at
// a time, and whatever else is written meanwhile (an echo, a command's answer)
// waits behind the read's lines so that the transcript shows things in the
// order they happened.
//
// The read is walked once, CR and LF looked for together, a batch of lines
// at a time: the pieces are views into the read, and an LF inside a piece is
// taken out by moving the rest of the piece down over it, in the read itself
// (LFs at a piece's start just move its start). Nothing is copied per line.
// Needs nothing but the standard library; the owner decides when a slice
// runs and what showing lines means.

#include "TextTypes.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class TReceivedLines final {
public:
  // Whether lines of a read, or lines written behind them, wait to be shown.
  bool Writing() const { return FNext < FLength || FBatchKept || !FLater.empty(); }
  // Whether a slice is showing lines now: what it writes goes straight in.
  bool Slicing() const { return FSlicing; }

  // The read whose lines are to be shown next; only while none waits.
  void Take(AnsiString read) {
    FRead = std::move(read);
    Took(FRead.size());
  }
  // Where the next read lands, from its start, instead: a buffer kept from
  // read to read, so that a flood reads into memory it already has. Only
  // while no line of a read waits; then Took says how many bytes came.
  AnsiString& Buffer() { return FRead; }
  void Took(std::size_t length) {
    FLength = length;
    FNext = 0;
  }
  // Gives the buffer's memory back; only while no line of a read waits.
  void Release() {
    AnsiString().swap(FRead);
    FLength = FNext = 0;
  }
  // A line written while a read's lines wait: shown after them.
  void Defer(std::string_view text, TColor color) { FLater.push_back({AnsiString(text), color}); }
  // Forgets the rest of the read (the lines behind it still wait).
  void DropRead() {
    FLength = FNext = 0;
    FBatchKept = false;
  }

  // Shows waiting lines through show(lines, colour), a batch of lines of one
  // colour at a time, the read's first and in received, until all are shown
  // (true) or over(bytes the batch took) says the slice has had its time
  // (false). show returns false when it could not show the batch in this
  // slice (a line of megabytes takes several): the same batch is offered
  // first in the next.
  template <class Show, class Over> bool ShowSome(Show&& show, Over&& over, TColor received);

  // A batch ends after this many lines, or once its lines took this many
  // bytes of the read: short enough for the slice's clock, long enough that
  // what a batch costs once is nothing beside its lines. Tests take smaller
  // batches, so that a read of a few lines spans several.
  static constexpr std::size_t BatchLines = 1024;
  static constexpr std::size_t BatchBytes = 64 * 1024;
  void SetBatchLines(std::size_t lines) { FBatchLines = lines > 0 ? lines : 1; }

private:
  struct TLaterLine {
    AnsiString Text;
    TColor Color;
  };
  // The read whose lines are being shown, in the first FLength bytes of a
  // buffer kept from read to read; FNext is where its next line is looked for.
  AnsiString FRead;
  std::size_t FLength = 0;
  std::size_t FNext = 0;
  std::deque<TLaterLine> FLater;        // lines written while those of the read wait
  std::vector<std::string_view> FBatch; // the batch being shown (its memory reused)
  std::size_t FBatchLines = BatchLines;
  bool FBatchKept = false; // the batch waits to be shown again
  bool FSlicing = false;

  // The next piece of the read, LFs taken out; false at the read's end.
  bool NextPiece(std::string_view& piece);
};

// The first CR or LF in [p, end), or end.
inline const char* FindCrOrLf(const char* p, const char* const end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0)
      return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  while (p != end && *p != '\r' && *p != '\n')
    ++p;
  return p;
}

inline bool TReceivedLines::NextPiece(std::string_view& piece) {
  char* const data = FRead.data();
  const std::size_t size = FLength;
  std::size_t at = FNext;
  // Several CRs in a row are one break.
  while (at < size && data[at] == '\r')
    ++at;
  if (at >= size) {
    FNext = size;
    return false;
  }
  std::size_t start = at; // where the piece's kept bytes begin
  std::size_t kept = at;  // the end of its kept bytes
  for (;;) {
    const std::size_t stop = static_cast<std::size_t>(FindCrOrLf(data + at, data + size) - data);
    if (kept != at)
      std::memmove(data + kept, data + at, stop - at);
    kept += stop - at;
    at = stop;
    if (at == size || data[at] == '\r')
      break;
    ++at; // an LF, dropped
    if (kept == start)
      start = kept = at; // nothing kept yet: the piece starts after it
  }
  FNext = at;
  piece = std::string_view(data + start, kept - start);
  return true;
}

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
    const std::size_t from = FNext;
    if (!FBatchKept) {
      FBatch.clear();
      std::string_view piece;
      while (FBatch.size() < FBatchLines && FNext - from < BatchBytes && NextPiece(piece))
        FBatch.push_back(piece.empty() ? EmptyLineText : piece);
      if (FBatch.empty())
        break;
    }
    FBatchKept = !show(std::span<const std::string_view>(FBatch), received);
    if (FBatchKept || over(FNext - from))
      return false;
  }
  // Every line of the read is shown; the buffer is kept for the next.
  FLength = FNext = 0;
  while (!FLater.empty()) {
    // Taken off only once shown: a long one may take several slices.
    const std::string_view text = FLater.front().Text;
    if (!show(std::span<const std::string_view>(&text, 1), FLater.front().Color))
      return false;
    const std::size_t length = text.size();
    FLater.pop_front();
    if (over(length))
      return false;
  }
  return true;
}
