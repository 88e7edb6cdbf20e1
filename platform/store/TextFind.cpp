#include "TextFind.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace richedit {

namespace {

// Lower case of each Windows-1252 byte that has one.
constexpr std::array<unsigned char, 256> Windows1252Fold = [] {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
  for (int b = 'A'; b <= 'Z'; ++b)
    t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b + 32);
  for (int b = 0xC0; b <= 0xDE; ++b)
    if (b != 0xD7) // the multiplication sign
      t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b + 32);
  t[0x8A] = 0x9A; // S caron
  t[0x8C] = 0x9C; // OE
  t[0x8E] = 0x9E; // Z caron
  t[0x9F] = 0xFF; // Y diaeresis
  return t;
}();

// The byte of the other case (itself when there is none).
constexpr std::array<unsigned char, 256> Windows1252OtherCase = [] {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
  for (int b = 0; b < 256; ++b) {
    const unsigned char lower = Windows1252Fold[static_cast<std::size_t>(b)];
    if (lower != b) {
      t[static_cast<std::size_t>(b)] = lower;
      t[lower] = static_cast<unsigned char>(b);
    }
  }
  return t;
}();

// The folded byte at i: ASCII letters by themselves, the second byte of a
// Latin-1 letter (lead C3) and of S caron, OE and Z caron (lead C5) by the
// byte before it.
inline unsigned char FoldUtf8(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80)
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
  if (b > 0xBF || i == 0)
    return b;
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  if (lead == 0xC3 && b <= 0x9E && b != 0x97)
    return static_cast<unsigned char>(b + 0x20);
  if (lead == 0xC5 && (b == 0x92 || b == 0xA0 || b == 0xBD))
    return static_cast<unsigned char>(b + 1);
  return b;
}

bool MatchesAt(std::string_view line, const FindPattern& p, std::size_t at) {
  const std::string_view pat = p.bytes;
  if (p.matchCase)
    return std::memcmp(line.data() + at, pat.data(), pat.size()) == 0;
  if (p.decoding == Decoding::Windows1252) {
    for (std::size_t k = 0; k < pat.size(); ++k)
      if (Windows1252Fold[static_cast<unsigned char>(line[at + k])] !=
          Windows1252Fold[static_cast<unsigned char>(pat[k])])
        return false;
    return true;
  }
  // Read as UTF-8, a match starts on a character, never inside a sequence.
  for (std::size_t k = 1; k <= 3 && k <= at; ++k)
    if (DecodeUtf8(line, at - k).length > k)
      return false;
  for (std::size_t k = 0; k < pat.size(); ++k)
    if (FoldUtf8(line, at + k) != FoldUtf8(pat, k))
      return false;
  return true;
}

// The folded forms of the pattern's first byte, so that the scan can skip
// with memchr to the places worth a full comparison.
struct FirstBytes {
  char a;
  char b;
};

FirstBytes FirstOf(const FindPattern& p) {
  const auto c = static_cast<unsigned char>(p.bytes[0]);
  if (p.matchCase)
    return {static_cast<char>(c), static_cast<char>(c)};
  unsigned char other = c;
  if (p.decoding == Decoding::Windows1252) {
    other = Windows1252OtherCase[c];
  } else if (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
    other = static_cast<unsigned char>(c ^ 0x20);
  }
  return {static_cast<char>(c), static_cast<char>(other)};
}

} // namespace

std::optional<std::size_t> FindForward(std::string_view line, const FindPattern& pattern,
                                       std::size_t from) {
  const std::size_t n = pattern.bytes.size();
  if (n == 0 || line.size() < n || from > line.size() - n)
    return std::nullopt;
  const FirstBytes first = FirstOf(pattern);
  const std::size_t last = line.size() - n; // the last place a match can start
  // The next place of each form of the first byte, each found once as the
  // scan passes it, so that the scan stays linear.
  const auto next = [&line, last](char c, std::size_t i) {
    const void* p = std::memchr(line.data() + i, c, last - i + 1);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - line.data()) : last + 1;
  };
  std::size_t nextA = next(first.a, from);
  std::size_t nextB = first.b == first.a ? nextA : next(first.b, from);
  for (;;) {
    const std::size_t at = std::min(nextA, nextB);
    if (at > last)
      return std::nullopt;
    if (MatchesAt(line, pattern, at))
      return at;
    if (at == last)
      return std::nullopt;
    if (nextA == at)
      nextA = next(first.a, at + 1);
    if (nextB == at)
      nextB = first.b == first.a ? nextA : next(first.b, at + 1);
  }
}

std::optional<std::size_t> FindBackward(std::string_view line, const FindPattern& pattern,
                                        std::size_t before) {
  std::optional<std::size_t> found;
  for (std::size_t from = 0;;) {
    const auto at = FindForward(line, pattern, from);
    if (!at || *at >= before)
      return found;
    found = at;
    from = *at + 1;
  }
}

void Search::Start(const Store& store, FindPattern pattern, std::int64_t from, bool forward) {
  FPattern = std::move(pattern);
  FForward = forward;
  FFound = false;
  FWrapped = false;
  FVisited = 0;
  FLines = store.LineCount();
  FRunning = !FPattern.Empty() && FLines > 0;
  if (!FRunning)
    return;
  from = std::clamp<std::int64_t>(from, 0, store.Length());
  const auto place = store.LocatePos(from);
  FStartLine = place.line;
  FStartCol = place.col;
  FLine = FStartLine;
}

bool Search::Step(const Store& store, Clock::time_point deadline) {
  if (!FRunning)
    return true;
  // Lines past those there were at the start may have come since; lines are
  // only ever added at the end while a search runs (an edit restarts it).
  std::size_t sinceClock = 0;
  while (FVisited <= FLines) {
    const std::string_view bytes = store.Bytes(FLine);
    const bool first = FVisited == 0;
    const bool again = FVisited == FLines; // the start line, from its other end
    const auto col = static_cast<std::size_t>(FStartCol);
    std::optional<std::size_t> at;
    if (FForward) {
      at = FindForward(bytes, FPattern, first ? col : 0);
      if (at && again && *at >= col)
        at.reset();
    } else {
      at = FindBackward(bytes, FPattern, first ? col : bytes.size() + 1);
      if (at && again && *at < col)
        at.reset();
    }
    if (at) {
      FFound = true;
      FRunning = false;
      FMatchFrom = store.LineStart(FLine) + static_cast<std::int64_t>(*at);
      return true;
    }
    ++FVisited;
    if (FForward) {
      if (++FLine == FLines) {
        FLine = 0;
        FWrapped = true;
      }
    } else if (FLine-- == 0) {
      FLine = FLines - 1;
      FWrapped = true;
    }
    sinceClock += bytes.size() + 64;
    if (sinceClock >= 256 * 1024) {
      sinceClock = 0;
      if (Clock::now() >= deadline)
        return false;
    }
  }
  FRunning = false;
  return true;
}

} // namespace richedit
