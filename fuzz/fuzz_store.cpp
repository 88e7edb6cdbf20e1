// The transcript's line store driven by a program of appends, widths,
// re-counts and replacements read from the input, against a plain list of
// lines: the same bytes and colours line by line, the same positions, and,
// once re-counted, the rows the wrapping rule gives each line, counted here
// by the plain cell-by-cell walk (no shortcut for lines without tabs).
//
// Each step is a byte: its low 3 bits choose the operation, the bytes after
// it give the arguments.
#include "RichEditStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using richedit::Store;

namespace {

void Expect(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_store: %s\n", what);
  std::abort();
}

struct ModelLine {
  std::string bytes;
  TColor color;
};

// Where each row of a line starts when wrapped at width cells, walking it
// one cell at a time.
std::vector<std::uint32_t> RowStarts(const std::string& bytes, int width) {
  width = std::max(width, 1);
  std::vector<std::uint32_t> starts{0};
  std::size_t start = 0;
  while (start < bytes.size()) {
    int col = 0;
    std::size_t lastBreak = start;
    std::size_t end = bytes.size();
    for (std::size_t i = start; i < bytes.size(); ++i) {
      const char c = bytes[i];
      const bool blank = c == ' ' || c == '\t';
      const int advance = richedit::CellAdvance(c, col, width);
      if (col + advance > width) {
        end = blank ? i + 1 : lastBreak > start ? lastBreak : std::max(i, start + 1);
        break;
      }
      col += advance;
      if (blank)
        lastBreak = i + 1;
    }
    if (end >= bytes.size())
      break;
    starts.push_back(static_cast<std::uint32_t>(end));
    start = end;
  }
  return starts;
}

class Reader final {
public:
  Reader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool More() const { return FAt < FSize; }
  std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, FSize - FAt);
    std::string s(reinterpret_cast<const char*>(FData) + FAt, n);
    FAt += n;
    return s;
  }

private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

constexpr TColor Colors[] = {0x0000FF, 0x00B000, 0xB00000, 0xFF0080};

class Check final {
public:
  explicit Check(int width) : store(width), width(std::max(width, 1)) {}

  Store store;
  std::vector<ModelLine> lines;
  int width;

  std::int64_t Length() const {
    std::int64_t n = 0;
    for (const ModelLine& l : lines)
      n += static_cast<std::int64_t>(l.bytes.size()) + 1;
    return n > 0 ? n - 1 : 0;
  }
  std::int64_t LineStart(std::size_t line) const {
    std::int64_t pos = 0;
    for (std::size_t i = 0; i < line; ++i)
      pos += static_cast<std::int64_t>(lines[i].bytes.size()) + 1;
    return pos;
  }
  // The line holding pos and pos's offset in it; the break after a line
  // belongs to its end.
  std::pair<std::size_t, std::int64_t> Place(std::int64_t pos) const {
    std::size_t line = 0;
    while (line + 1 < lines.size() && pos > static_cast<std::int64_t>(lines[line].bytes.size())) {
      pos -= static_cast<std::int64_t>(lines[line].bytes.size()) + 1;
      ++line;
    }
    return {line, std::min<std::int64_t>(pos, static_cast<std::int64_t>(lines[line].bytes.size()))};
  }

  void Append(const std::string& bytes, TColor color) {
    store.Append(bytes, color);
    lines.push_back({bytes, color});
  }

  void Replace(std::int64_t from, std::int64_t to, const std::vector<std::string>& pieces,
               TColor color) {
    store.Replace(from, to, pieces, color);
    if (lines.empty()) {
      for (const std::string& p : pieces)
        lines.push_back({p, color});
      return;
    }
    if (from > to)
      std::swap(from, to);
    const auto [lineA, colA] = Place(from);
    const auto [lineB, colB] = Place(to);
    const TColor kept = lines[lineA].color;
    const std::string before = lines[lineA].bytes.substr(0, static_cast<std::size_t>(colA));
    const std::string after = lines[lineB].bytes.substr(static_cast<std::size_t>(colB));
    std::vector<ModelLine> made;
    for (const std::string& p : pieces)
      made.push_back({p, kept});
    made.front().bytes.insert(0, before);
    made.back().bytes += after;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(lineA),
                lines.begin() + static_cast<std::ptrdiff_t>(lineB) + 1);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lineA), made.begin(), made.end());
    // An edit that leaves one empty line leaves an empty text, which has no lines.
    if (lines.size() == 1 && lines[0].bytes.empty())
      lines.clear();
  }

  // One line in every respect the store answers for.
  void Line(std::size_t i) {
    const auto n = static_cast<std::int64_t>(i);
    Expect(store.Bytes(n) == lines[i].bytes, "a line's bytes");
    Expect(store.Color(n) == lines[i].color, "a line's colour");
    Expect(store.LineStart(n) == LineStart(i), "where a line starts");
    const std::vector<std::uint32_t> starts = RowStarts(lines[i].bytes, width);
    Expect(store.Rows(n) == starts.size(), "a line's rows");
    Expect(store.RowStarts(n) == starts, "where a line's rows start");
    const std::int64_t row = store.RowOfLine(n);
    const Store::RowPlace place =
        store.LocateRow(row + static_cast<std::int64_t>(starts.size()) - 1);
    Expect(place.line == n && place.sub == static_cast<std::int64_t>(starts.size()) - 1,
           "the last row of a line is found in it");
    const auto [line, col] = Place(LineStart(i) + static_cast<std::int64_t>(lines[i].bytes.size()));
    const Store::PosPlace pos =
        store.LocatePos(LineStart(i) + static_cast<std::int64_t>(lines[i].bytes.size()));
    Expect(pos.line == static_cast<std::int64_t>(line) && pos.col == col, "a line's end is found");
  }

  void Totals() {
    Expect(store.LineCount() == static_cast<std::int64_t>(lines.size()), "the line count");
    Expect(store.Length() == Length(), "the length");
    Expect(store.Width() == width, "the width");
    Expect(store.LastLineEmpty() == (!lines.empty() && lines.back().bytes.empty()),
           "whether the last line is empty");
  }

  void Rows() {
    Expect(store.RecountSome(Store::Clock::now() + std::chrono::hours(1)), "a re-count ends");
    Expect(!store.Stale(), "nothing stale after a full re-count");
    std::int64_t rows = 0;
    for (const ModelLine& l : lines)
      rows += static_cast<std::int64_t>(RowStarts(l.bytes, width).size());
    Expect(store.RowCount() == rows, "the row count");
  }
};

} // namespace

// Set LANTREL_FUZZ_TRACE to see each step of a replayed input.
const bool Tracing = std::getenv("LANTREL_FUZZ_TRACE") != nullptr;
void Trace(const std::string& what) {
  if (Tracing)
    std::fprintf(stderr, "  %s\n", what.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  Check c(static_cast<std::int8_t>(in.Byte()));
  while (in.More()) {
    const std::uint8_t op = in.Byte();
    const TColor color = Colors[(op >> 3) & 3];
    switch (op & 7) {
    case 0:
    case 1: { // one line
      const std::string text = in.Bytes(in.Byte() % 64);
      Trace("append " + std::to_string(text.size()) + " bytes");
      c.Append(text, color);
      break;
    }
    case 2: { // many short lines, to fill blocks
      const std::size_t count = std::size_t{in.Byte()} * 8;
      const std::string text = in.Bytes(in.Byte() % 4);
      Trace("append " + std::to_string(count) + " lines of " + std::to_string(text.size()));
      for (std::size_t i = 0; i < count; ++i)
        c.Append(text, color);
      break;
    }
    case 3: { // a width, below one included
      const int w = static_cast<std::int8_t>(in.Byte());
      Trace("width " + std::to_string(w));
      c.store.SetWidth(w);
      c.width = std::max(w, 1);
      break;
    }
    case 4: // a slice of re-counting, or none at all
      c.store.RecountSome(op & 0x40 ? Store::Clock::now() + std::chrono::microseconds(50)
                                    : Store::Clock::time_point{});
      break;
    case 5: { // a replacement
      const std::int64_t length = c.Length();
      const std::int64_t from = length == 0 ? 0 : (in.Byte() * 257 + in.Byte()) % (length + 1);
      const std::int64_t to = length == 0 ? 0 : (in.Byte() * 257 + in.Byte()) % (length + 1);
      std::vector<std::string> pieces(1 + in.Byte() % 4);
      for (std::string& p : pieces)
        p = in.Bytes(in.Byte() % 16);
      Trace("replace " + std::to_string(from) + " to " + std::to_string(to) + " by " +
            std::to_string(pieces.size()) + " pieces");
      c.Replace(from, to, pieces, color);
      break;
    }
    case 6: // a line looked at closely
      if (!c.lines.empty())
        c.Line((in.Byte() * 257u + in.Byte()) % c.lines.size());
      break;
    case 7:
      c.Rows();
      break;
    }
    c.Totals();
  }
  c.Rows();
  for (std::size_t i = 0; i < c.lines.size(); i += 1 + c.lines.size() / 64)
    c.Line(i);
  if (!c.lines.empty())
    c.Line(c.lines.size() - 1);
  return 0;
}
