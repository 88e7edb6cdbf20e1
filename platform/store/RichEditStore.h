#pragma once
// The transcript's line store and its row layout, apart from the widget so
// that the memory and the counting can be reasoned about on their own.
//
// Bytes: each line's bytes go, exactly as given, into a chunked arena (4 MiB
// chunks; a longer line gets a run of chunk slots of its own). An edit
// rewrites its line where it lies when the new bytes fit there and otherwise
// moves it, giving the old bytes back for later edits: typing into a long
// line costs what it grows by, not a copy of the line. A line is a 16-byte
// record: {arena offset, colour index, tab flag, rows, length} in 12 bytes,
// and the time it was written in 4. Rows are kept in 10 bits; a line of more
// rows (a thousand rows is a line of a thousand bytes at least) has its count
// kept aside, by its arena offset. Records
// sit in blocks of up to BlockLines lines; each block keeps its sums (lines,
// rows, character positions) and a Fenwick tree over the blocks finds the block
// that holds a given row, position or line in O(log n), followed by a scan of
// that one block. The last block stays out of the tree, so an append touches
// nothing but the last block: O(1).
//
// Rows after a width change: each block remembers the width its rows were
// counted at, so a width change makes every block stale at once, for nothing.
// A block is re-counted when it is needed (painted, hit, edited) and the rest
// in slices (RecountSome) that the widget runs from a timer. Until a stale
// block is reached it goes on counting the rows of its old width: the row
// count and the top row both come from this one layout, so their relation
// (the writer's "at the end" test) holds at every moment, and a block that
// changes above the top row moves the top row by the same amount, so the view
// does not jump. A block whose lines all fit the width (no tab, no line
// longer than the width) is re-counted without reading its lines, which makes
// the usual resize of a transcript of short lines a walk over the blocks only.

#include "TextTypes.h"
#include "Utf8.h"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace richedit {

// How many cells byte c takes when it starts at column col of a row width
// cells wide: one, except a tab, which reaches the next multiple of 8 but
// never past the row's end.
inline int CellAdvance(char c, int col, int width) {
  if (c != '\t')
    return 1;
  const int toStop = 8 - col % 8;
  return col < width && col + toStop > width ? width - col : toStop;
}

// One character of a row as it shows: the cells it takes from column col and
// where the next one starts. Read as Windows-1252 a character is a byte; read
// as UTF-8 it is a valid sequence (two cells when East Asian wide) or a byte
// that belongs to none. Every walk over cells (wrapping, hit testing, the
// caret, painting) steps here, so a character that takes another width is
// taught in this one place.
struct CellStep {
  int cells;
  std::size_t next;
};
inline CellStep StepCell(std::string_view bytes, std::size_t i, int col, int width,
                         Decoding decoding) {
  const auto b = static_cast<unsigned char>(bytes[i]);
  if (b < 0x80 || decoding == Decoding::Windows1252)
    return {CellAdvance(bytes[i], col, width), i + 1};
  const Utf8Char c = DecodeUtf8(bytes, i);
  if (c.length == 0)
    return {1, i + 1};
  return {CharCells(c.code), i + c.length};
}

// The column reached from col after bytes [from, to) of a row.
inline int CellsBetween(std::string_view bytes, std::size_t from, std::size_t to, int width,
                        Decoding decoding, int col = 0) {
  for (std::size_t i = from; i < to;) {
    const CellStep step = StepCell(bytes, i, col, width, decoding);
    col += step.cells;
    i = step.next;
  }
  return col;
}

// The end (exclusive) of the row of bytes that starts at start (at most the
// end of the bytes), wrapped at width cells (a width below one counts as
// one): rows break after a space or a tab; a space or tab that meets the
// edge hangs past it; a word longer than the row is broken at the edge, never
// inside a character. A row that does not start at the end takes at least
// one byte.
std::size_t RowEnd(std::string_view bytes, std::size_t start, int width, bool hasTab,
                   Decoding decoding = Decoding::Windows1252);
// Rows of a line wrapped at width (below one counts as one); an empty line is
// one row. Without a tab a line takes at most as many cells as it has bytes,
// however it is read, so a short one is one row without a look at its bytes.
std::uint32_t CountRows(std::string_view bytes, int width, bool hasTab,
                        Decoding decoding = Decoding::Windows1252);

class Store final {
public:
  static constexpr std::size_t BlockLines = 512;
  using Clock = std::chrono::steady_clock;

  // A width below one cell is taken as one.
  explicit Store(int width);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int Width() const { return FWidth; }
  // How bytes are read into cells; a change makes every block stale, as a
  // width change does.
  Decoding GetDecoding() const { return FDecoding; }
  void SetDecoding(Decoding decoding);
  // Makes every block stale; they are re-counted as needed and by RecountSome.
  void SetWidth(int cells);
  bool Stale() const { return FStaleBlocks > 0; }
  // Re-counts stale blocks until the deadline; true when none is left.
  bool RecountSome(Clock::time_point deadline);

  std::int64_t LineCount() const { return FTreeTotal.lines + LastSums().lines; }
  std::int64_t RowCount() const { return FTreeTotal.rows + LastSums().rows; }
  // Character positions: every byte, plus one per line break between lines.
  std::int64_t Length() const {
    const std::int64_t chars = FTreeTotal.chars + LastSums().chars;
    return chars > 0 ? chars - 1 : 0;
  }

  // Positions as characters shown: a byte's position read as Windows-1252;
  // read as UTF-8, one a valid sequence or a byte outside any, and one a line
  // break. Each maps through one block's lines (reading only those with bytes
  // past ASCII), whatever the transcript's length.
  std::int64_t ShownLength() const;
  // The character that holds position pos (clamped).
  std::int64_t ShownOf(std::int64_t pos) const;
  // Where character shown starts (clamped).
  std::int64_t PosOfShown(std::int64_t shown) const;

  // The top row of the view. The store keeps it so that re-counting a block
  // above it can move it with the text.
  std::int64_t Top() const { return FTop; }
  void SetTop(std::int64_t row) { FTop = row; }

  // Lines are numbered from 0; every call below that takes a line needs one
  // that exists.
  void Append(std::string_view bytes, TColor color);
  // When a line was written: the time given by the last SetNow before it was
  // appended, to the millisecond (the lines an edit makes keep the time of
  // the line the edit starts in). Times are kept as milliseconds since the
  // store was made or last cleared, in 32 bits: about 49 days, after which
  // they stay at the last one. The writer sets the time once for each batch
  // of lines it appends, not for every line.
  using WallClock = std::chrono::system_clock;
  void SetNow(WallClock::time_point now);
  WallClock::time_point LineTime(std::int64_t line) const;

  // A line of LongLine bytes or more can be made ready ahead of its Append,
  // a slice at a time, so that no single call holds the caller for long:
  // Prepare copies its bytes and counts its rows until the deadline, and is
  // true once all is done (at once for a shorter line). The Append of the
  // same bytes (the same view, unchanged meanwhile) then takes the work done
  // and finishes what is left. Nothing of a prepared line shows before its
  // Append. Preparing other bytes, DropPrepared or Clear forgets the work; a
  // change of width or decoding makes its rows counted again.
  static constexpr std::size_t LongLine = std::size_t{1} << 20;
  bool Prepare(std::string_view bytes, Clock::time_point deadline);
  void DropPrepared();
  // Tests prepare shorter lines, in shorter steps (a step is at most this
  // long, 256 KB at most).
  void SetLongLine(std::size_t bytes) { FLongLine = std::max<std::size_t>(bytes, 1); }
  std::string_view Bytes(std::int64_t line) const;
  // Whether the last line is empty, in O(1): asked on every row count.
  bool LastLineEmpty() const {
    return !FBlocks.empty() && !FBlocks.back().lines.empty() &&
           FBlocks.back().lines.back().length == 0;
  }
  TColor Color(std::int64_t line) const;
  // Rows of one line at the current width (its block is re-counted first).
  std::uint32_t Rows(std::int64_t line);
  // Where each row of a line starts, at the current width. Valid until the
  // next call.
  const std::vector<std::uint32_t>& RowStarts(std::int64_t line);
  // The same on a store that is only read (painting): its block is not
  // re-counted, so ask after the rows read were counted.
  const std::vector<std::uint32_t>& RowStarts(std::int64_t line) const;

  struct RowPlace {
    std::int64_t line = 0; // the line the row belongs to
    std::int64_t sub = 0;  // the row's index inside that line
    std::int64_t row = 0;  // the row itself, after any re-count
  };
  // The line showing row (clamped to the rows there are); needs a line.
  // Its block is re-counted first, keeping to the same line and row inside
  // it; on a store that is only read, the rows are taken as counted.
  RowPlace LocateRow(std::int64_t row);
  RowPlace LocateRow(std::int64_t row) const;
  std::int64_t RowOfLine(std::int64_t line);
  // The line holding position pos and pos's offset in it (the line break after
  // a line belongs to its end).
  struct PosPlace {
    std::int64_t line = 0;
    std::int64_t col = 0;
  };
  PosPlace LocatePos(std::int64_t pos) const;
  std::int64_t LineStart(std::int64_t line) const;
  // Calls piece(line, bytes, start, end, last) for each line that positions
  // [from, to) reach, in order: bytes is the whole line, [start, end) the part
  // of it inside the range, last whether the range ends in this line (the
  // break after every other line is inside it). Nothing is called on an empty
  // store or an empty range.
  template <class Piece>
  void ForEachLineIn(std::int64_t from, std::int64_t to, Piece&& piece) const {
    if (LineCount() == 0 || from >= to)
      return;
    const PosPlace a = LocatePos(from);
    const PosPlace b = LocatePos(to);
    for (std::int64_t line = a.line; line <= b.line; ++line) {
      const std::string_view bytes = Bytes(line);
      const std::size_t start = line == a.line ? static_cast<std::size_t>(a.col) : 0;
      const std::size_t end = line == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
      piece(line, bytes, start, end, line == b.line);
    }
  }

  // Replaces positions [from, to) (each from 0 to Length, in either order)
  // with pieces joined by line breaks (at least one piece). The lines made keep the colour of the
  // line the range starts in, or take color when the store is empty.
  void Replace(std::int64_t from, std::int64_t to, const std::vector<std::string>& pieces,
               TColor color);

  // Removes every line and gives their memory back; the width stays.
  void Clear();

  // Bytes of memory held: arena chunks, records, blocks and tree.
  std::size_t MemoryBytes() const;
  // The same in O(1), for asking on every read: every block taken at its full
  // size, the small buffers of edits and lookups left out.
  std::size_t HeldBytes() const;

private:
  static constexpr std::uint32_t ManyRows = 1023; // rows kept aside, in FManyRows
  struct Line {
    std::uint64_t offset : 40;
    std::uint64_t color : 12;
    std::uint64_t tab : 1;
    std::uint64_t high : 1;  // a byte past ASCII: read as UTF-8 it may hold fewer characters
    std::uint64_t rows : 10; // read through RowsOf
    std::uint32_t length;
    std::uint32_t time; // milliseconds since FEpoch
  };
  static_assert(sizeof(Line) == 16, "a line record is 16 bytes, its time included");
  std::uint32_t RowsOf(const Line& line) const {
    return line.rows != ManyRows ? static_cast<std::uint32_t>(line.rows)
                                 : FManyRows.find(line.offset)->second;
  }
  void SetRowsOf(Line& line, std::uint32_t rows);

  struct Sums {
    std::int64_t lines = 0;
    std::int64_t rows = 0;
    std::int64_t chars = 0; // each line's length plus one for its break
    std::int64_t utf8 = 0;  // the same in characters read as UTF-8
    Sums& operator+=(const Sums& o) {
      lines += o.lines, rows += o.rows, chars += o.chars, utf8 += o.utf8;
      return *this;
    }
    Sums& operator-=(const Sums& o) {
      lines -= o.lines, rows -= o.rows, chars -= o.chars, utf8 -= o.utf8;
      return *this;
    }
  };

  struct Block {
    std::vector<Line> lines;
    Sums sums;
    std::uint32_t maxLength = 0; // an upper bound: edits never lower it
    bool anyTab = false;
    int layout = 0; // the width and decoding its rows were counted at (Layout())
  };

  class Arena;

  const Sums& LastSums() const;
  static void CheckLength(std::size_t length) {
    if (length > std::numeric_limits<std::uint32_t>::max())
      throw Exception("Ligne trop longue pour la vue.");
  }
  Line MakeLine(std::string_view bytes, unsigned colorIndex);
  // The record of the line at offset in the arena whose bytes are bytes:
  // those it was copied from when there are, since reading back what was
  // just written stalls the processor on every line of a flood.
  Line Describe(std::uint64_t offset, std::string_view bytes, unsigned colorIndex);
  Line MakePreparedLine(unsigned colorIndex);
  unsigned ColorIndex(TColor color);
  std::string_view BytesOf(const Line& line) const;

  Sums Prefix(std::size_t blocks) const;
  void TreeAdd(std::size_t block, const Sums& delta);
  void TreePush(const Sums& sums);
  void RebuildTree();
  // The block where the running sum of field first passes target, and the
  // remainder of target inside it.
  std::pair<std::size_t, std::int64_t> FindBlock(std::int64_t Sums::*field,
                                                 std::int64_t target) const;
  std::pair<std::size_t, std::size_t> BlockOfLine(std::int64_t line) const;

  void Recount(std::size_t block);
  void MarkStale();
  // Re-reads a block's sums; the UTF-8 count only when its lines' bytes
  // changed (a re-count for another width leaves it as it is).
  void SummarizeBlock(Block& block, bool bytesChanged) const;
  std::int64_t Utf8Chars(const Line& line) const;
  const Line& LineAt(std::int64_t line) const;

  std::unique_ptr<Arena> FArena;
  std::vector<Block> FBlocks;
  std::vector<Sums> FTree; // Fenwick tree over every block but the last, 1-based
  Sums FTreeTotal;
  std::vector<TColor> FPalette;
  unsigned FLastColorIndex = 0;
  int FWidth;
  Decoding FDecoding = Decoding::Windows1252;
  int Layout() const { return FWidth * 2 + (FDecoding == Decoding::Utf8 ? 1 : 0); }
  std::size_t FStaleBlocks = 0;
  std::size_t FRecountCursor = 0;
  std::int64_t FTop = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> FManyRows; // by arena offset
  std::chrono::time_point<WallClock, std::chrono::milliseconds> FEpoch;
  struct Prepared {
    const char* source = nullptr; // the bytes given to Prepare
    std::size_t length = 0;
    char* bytes = nullptr; // their copy, in memory the arena holds apart
    std::size_t copied = 0;
    unsigned char any = 0; // every byte copied, or-ed
    unsigned char tabs = 0;
    int layout = 0;                    // the rows below are counted for it
    std::size_t rowStart = 0;          // where the next row to count starts
    std::vector<std::uint32_t> starts; // each counted row's start
  };
  std::unique_ptr<Prepared> FPrepared;
  std::size_t FLongLine = LongLine;
  std::uint32_t FNow = 0; // SetNow's time, as a line's time

  // Row starts: a scratch list for ordinary lines, and the starts of the last
  // line of many rows asked for, reused while it and the width hold.
  static constexpr std::uint32_t BigLineRows = 64;
  // Caches of what reads the store, so kept even by a reading that changes
  // nothing else.
  mutable std::vector<std::uint32_t> FRowStarts;
  mutable std::vector<std::uint32_t> FBigStarts;
  mutable std::uint64_t FBigStartsOffset = ~std::uint64_t{0};
  mutable std::uint32_t FBigStartsLength = 0;
  mutable int FBigStartsLayout = 0;
};

} // namespace richedit
