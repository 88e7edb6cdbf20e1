#include "TextFind.h"

#include <algorithm>
#include <array>
#include <cstdint>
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

// The lower case of a character of two UTF-8 bytes whose lower case takes
// two bytes as well: Latin-1, Latin Extended-A, Greek and Cyrillic.
constexpr char32_t FoldTwoBytes(char32_t c) {
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
    return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c; // dotted I, dotless i, kra, n apostrophe, long s: no pair in two bytes
    if (c == 0x178)
      return 0xFF; // Y diaeresis
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? c + 1 : c; // upper case on the odd code
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
    return c + 0x20;
  if (c == 0x386)
    return 0x3AC;
  if (c >= 0x388 && c <= 0x38A)
    return c + 37;
  if (c == 0x38C)
    return 0x3CC;
  if (c == 0x38E || c == 0x38F)
    return c + 63;
  if (c >= 0x400 && c <= 0x40F)
    return c + 0x50;
  if (c >= 0x410 && c <= 0x42F)
    return c + 0x20;
  return c;
}

// The folded byte at i, read as UTF-8: an ASCII letter by itself; a byte of a
// two-byte character as the same byte of its lower case; any other byte as it
// is.
inline unsigned char FoldUtf8(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80)
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
  std::size_t lead = i;
  if (b >= 0xC2 && b <= 0xDF) {
    if (i + 1 >= s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80)
      return b;
  } else if (b <= 0xBF && i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0xC2 &&
             static_cast<unsigned char>(s[i - 1]) <= 0xDF) {
    lead = i - 1;
  } else {
    return b;
  }
  const char32_t c = (static_cast<char32_t>(static_cast<unsigned char>(s[lead]) & 0x1F) << 6) |
                     (static_cast<unsigned char>(s[lead + 1]) & 0x3F);
  const char32_t f = FoldTwoBytes(c);
  return static_cast<unsigned char>(lead == i ? 0xC0 | (f >> 6) : 0x80 | (f & 0x3F));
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
  bool any; // no byte to skip to
};

FirstBytes FirstOf(const FindPattern& p) {
  const auto c = static_cast<unsigned char>(p.bytes[0]);
  if (p.matchCase)
    return {static_cast<char>(c), static_cast<char>(c), false};
  unsigned char other = c;
  if (p.decoding == Decoding::Windows1252) {
    other = Windows1252OtherCase[c];
  } else if (c >= 0x80) {
    // The other case of a character may start with another byte (Cyrillic,
    // Greek): every place is compared.
    return {0, 0, true};
  } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
    other = static_cast<unsigned char>(c ^ 0x20);
  }
  return {static_cast<char>(c), static_cast<char>(other), false};
}

} // namespace

std::optional<std::size_t> FindForward(std::string_view line, const FindPattern& pattern,
                                       std::size_t from) {
  const std::size_t n = pattern.bytes.size();
  if (n == 0 || line.size() < n || from > line.size() - n)
    return std::nullopt;
  const FirstBytes first = FirstOf(pattern);
  const std::size_t last = line.size() - n; // the last place a match can start
  if (first.any) {
    // The pattern starts past ASCII, so a match starts on a byte past ASCII:
    // runs of ASCII are skipped eight bytes at a time.
    for (std::size_t at = from; at <= last; ++at) {
      while (at + 8 <= last + 1) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + at, 8);
        if (word & 0x8080808080808080u)
          break;
        at += 8;
      }
      if (at > last)
        break;
      if ((static_cast<unsigned char>(line[at]) & 0x80) && MatchesAt(line, pattern, at))
        return at;
    }
    return std::nullopt;
  }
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

void MatchCount::Start(const Store& store, FindPattern pattern, std::int64_t match) {
  FPattern = std::move(pattern);
  FMatch = match;
  FLines = store.LineCount();
  FLine = 0;
  FTotal = 0;
  FIndex = 0;
  FRunning = !FPattern.Empty();
}

bool MatchCount::Step(const Store& store, Clock::time_point deadline) {
  if (!FRunning)
    return true;
  std::size_t sinceClock = 0;
  for (; FLine < FLines; ++FLine) {
    if (sinceClock >= 256 * 1024) {
      sinceClock = 0;
      if (Clock::now() >= deadline)
        return false;
    }
    const std::string_view bytes = store.Bytes(FLine);
    sinceClock += bytes.size() + 64;
    std::optional<std::size_t> at = FindForward(bytes, FPattern, 0);
    if (!at)
      continue;
    const std::int64_t start = store.LineStart(FLine);
    for (; at; at = FindForward(bytes, FPattern, *at + 1)) {
      ++FTotal;
      if (start + static_cast<std::int64_t>(*at) == FMatch)
        FIndex = FTotal;
    }
  }
  FRunning = false;
  return true;
}

} // namespace richedit
