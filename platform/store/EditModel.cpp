/*
 * Moves the caret, selects, scrolls and edits over a Store that holds the text and its division
 * into rows. Positions count bytes, with a line break counting as one whatever it was in the
 * source text. Vertical moves turn a position into a row and column with RowColOf and back with
 * PositionAt; caret moves and replacements then end in ShowCaret, which scrolls through SetTop.
 * Changes gather as bits in FChanged. The lookups check for a store without lines first, since
 * there is no line to locate in it.
 */
#include "EditModel.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace richedit {

// Starts with one piece, so empty text gives one empty line and "a\r\nb\n" gives "a", "b" and "".
// One CR is dropped before an LF; a CR elsewhere stays in the text.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == '\n') {
      if (!pieces.back().empty() && pieces.back().back() == '\r')
        pieces.back().pop_back();
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

EditModel::EditModel(Store& store, const WordBytes& wordBytes)
    : FStore(store), FWordBytes(wordBytes) {}

// Selection ---------------------------------------------------------------

void EditModel::SelectWordAt(std::int64_t pos) {
  if (FStore.LineCount() == 0)
    return;
  const Range word = WordAt(pos);
  Select(word.from, word.to);
}

void EditModel::SelectLineAt(std::int64_t pos) {
  if (FStore.LineCount() == 0)
    return;
  const Range line = LineAt(pos);
  Select(line.from, line.to);
}

void EditModel::MoveCaret(std::int64_t pos, bool extend) {
  Select(extend ? FAnchor : pos, pos);
  ShowCaret();
}

void EditModel::MoveSideways(bool forward, bool byWord, bool extend) {
  // Without Shift or Ctrl a selection collapses to the side of the move.
  if (!extend && !byWord && HasSelection())
    MoveCaret(forward ? SelEnd() : SelStart(), false);
  else if (byWord)
    MoveCaret(WordEdge(FCaret, forward), extend);
  else
    MoveCaret(CharEdge(FCaret, forward), extend);
}

// Works on one line's bytes and steps over the break, one position, at either end of it. The clamp
// lets a caller pass a position outside the text.
std::int64_t EditModel::CharEdge(std::int64_t pos, bool forward) const {
  if (FStore.LineCount() == 0)
    return 0;
  pos = std::clamp<std::int64_t>(pos, 0, FStore.Length());
  const auto place = FStore.LocatePos(pos);
  const std::string_view bytes = FStore.Bytes(place.line);
  const auto col = static_cast<std::size_t>(place.col);
  const Decoding decoding = FStore.GetDecoding();
  if (forward) {
    if (col >= bytes.size())
      return std::min(pos + 1, FStore.Length());
    return pos + static_cast<std::int64_t>(CharLength(bytes, col, decoding));
  }
  if (col == 0)
    return std::max<std::int64_t>(pos - 1, 0);
  if (decoding == Decoding::Utf8)
    // The sequence that ends right here, if one does; else the byte alone.
    for (std::size_t k = 2; k <= 4 && k <= col; ++k)
      if (DecodeUtf8(bytes, col - k).length == k)
        return pos - static_cast<std::int64_t>(k);
  return pos - 1;
}

// The column is taken on the first vertical move and kept, so passing through a short row does not
// lose it. A page move scrolls first, so that the caret keeps its place on the screen where the
// scroll was not cut short. A row above the text gives position 0, one below it the end.
void EditModel::MoveRows(int direction, bool byPage, bool extend) {
  const RowCol here = RowColOf(FCaret);
  if (FPreferredCol < 0)
    FPreferredCol = here.col;
  const std::int64_t step = byPage ? FVisible : 1;
  const std::int64_t sign = direction < 0 ? -1 : 1;
  if (step > 1)
    ScrollBy(sign * step);
  const std::int64_t row = here.row + sign * step;
  MoveCaret(row < 0 ? 0 : PositionAt(row, FPreferredCol), extend);
}

// INT_MAX / 2 lies beyond the cells of any real row, so PositionAt runs to the row's end.
void EditModel::MoveToRowEdge(bool end, bool extend) {
  const RowCol here = RowColOf(FCaret);
  MoveCaret(PositionAt(here.row, end ? INT_MAX / 2 : 0), extend);
}

// ShowCaret scrolls only as far as the caret needs; SetTop then goes all the way to the edge.
void EditModel::MoveToTextEdge(bool end, bool extend) {
  MoveCaret(end ? FStore.Length() : 0, extend);
  SetTop(end ? MaxTop() : 0);
}

// Edges and places ----------------------------------------------------------

std::int64_t EditModel::WordEdge(std::int64_t pos, bool forward) const {
  if (FStore.LineCount() == 0)
    return 0;
  const auto place = FStore.LocatePos(pos);
  const std::string_view bytes = FStore.Bytes(place.line);
  auto col = static_cast<std::size_t>(place.col);
  const std::int64_t lineStart = pos - place.col;
  if (forward) {
    if (col == bytes.size())
      return std::min(pos + 1, FStore.Length());
    while (col < bytes.size() && IsWord(bytes[col]))
      ++col;
    while (col < bytes.size() && !IsWord(bytes[col]))
      ++col;
  } else {
    if (col == 0)
      return std::max<std::int64_t>(pos - 1, 0);
    while (col > 0 && !IsWord(bytes[col - 1]))
      --col;
    while (col > 0 && IsWord(bytes[col - 1]))
      --col;
  }
  return lineStart + static_cast<std::int64_t>(col);
}

Range EditModel::WordAt(std::int64_t pos) const {
  if (FStore.LineCount() == 0)
    return {};
  const auto place = FStore.LocatePos(pos);
  const std::string_view bytes = FStore.Bytes(place.line);
  const std::int64_t lineStart = pos - place.col;
  auto col = static_cast<std::size_t>(place.col);
  // Just past a word (at its end or before a byte that is none) is still on it.
  if ((col == bytes.size() || !IsWord(bytes[col])) && col > 0 && IsWord(bytes[col - 1]))
    --col;
  // An empty line, or a line's end with no word before it, gives an empty range. Elsewhere a byte
  // outside a word is a range of its own.
  if (col >= bytes.size())
    return {pos, pos};
  std::size_t from = col;
  std::size_t to = col + 1;
  if (IsWord(bytes[col])) {
    while (from > 0 && IsWord(bytes[from - 1]))
      --from;
    while (to < bytes.size() && IsWord(bytes[to]))
      ++to;
  }
  return {lineStart + static_cast<std::int64_t>(from), lineStart + static_cast<std::int64_t>(to)};
}

Range EditModel::LineAt(std::int64_t pos) const {
  if (FStore.LineCount() == 0)
    return {};
  const auto place = FStore.LocatePos(pos);
  const std::int64_t lineStart = pos - place.col;
  const auto length = static_cast<std::int64_t>(FStore.Bytes(place.line).size());
  const bool last = place.line + 1 == FStore.LineCount();
  // The break belongs to the line, so deleting the range removes the line whole; the last line has
  // none.
  return {lineStart, lineStart + length + (last ? 0 : 1)};
}

RowCol EditModel::RowColOf(std::int64_t pos) {
  if (FStore.LineCount() == 0)
    return {};
  const auto place = FStore.LocatePos(pos);
  const auto& starts = FStore.RowStarts(place.line);
  // Finds the last row starting at or before the column: with starts 0, 10, 20, column 10 belongs
  // to the second row, not to the end of the first. This relies on the first start being 0.
  const auto it =
      std::upper_bound(starts.begin(), starts.end(), static_cast<std::uint32_t>(place.col));
  const auto sub = static_cast<std::size_t>(it - starts.begin()) - 1;
  const int col =
      CellsBetween(FStore.Bytes(place.line), starts[sub], static_cast<std::size_t>(place.col),
                   FStore.Width(), FStore.GetDecoding());
  return {FStore.RowOfLine(place.line) + static_cast<std::int64_t>(sub), col};
}

std::int64_t EditModel::PositionAt(std::int64_t row, double cells) {
  if (FStore.LineCount() == 0 || row < 0)
    return 0;
  if (row >= FStore.RowCount())
    return FStore.Length();
  const auto place = FStore.LocateRow(row);
  const auto& starts = FStore.RowStarts(place.line);
  const auto sub = static_cast<std::size_t>(place.sub);
  const std::string_view bytes = FStore.Bytes(place.line);
  const std::size_t a = starts[sub];
  const bool lastRow = sub + 1 == starts.size();
  const std::size_t b = lastRow ? bytes.size() : starts[sub + 1];
  const std::int64_t lineStart = FStore.LineStart(place.line);
  int col = 0;
  for (std::size_t i = a; i < b;) {
    const CellStep step = StepCell(bytes, i, col, FStore.Width(), FStore.GetDecoding());
    // The nearer side of a character wins: for one two cells wide at column 4, 4.9 lands before it
    // and 5 after it.
    if (cells < col + step.cells / 2.0)
      return lineStart + static_cast<std::int64_t>(i);
    col += step.cells;
    i = step.next;
  }
  // The end of a wrapped row is also the start of the next, where RowColOf would place it.
  // Stopping before the trailing blank keeps the caret on this row.
  if (!lastRow && b > a && (bytes[b - 1] == ' ' || bytes[b - 1] == '\t'))
    return lineStart + static_cast<std::int64_t>(b - 1);
  return lineStart + static_cast<std::int64_t>(b);
}

AnsiString EditModel::TextOf(std::int64_t from, std::int64_t to, std::string_view lineBreak) const {
  AnsiString out;
  if (FStore.LineCount() == 0 || from >= to)
    return out;
  // Exact when lineBreak is one byte; a longer one may make the string grow.
  out.reserve(static_cast<std::size_t>(to - from));
  FStore.ForEachLineIn(
      from, to,
      [&](std::int64_t, std::string_view bytes, std::size_t start, std::size_t end, bool last) {
        out.append(bytes.substr(start, end - start));
        if (!last)
          out.append(lineBreak);
      });
  return out;
}

// Rows and scrolling --------------------------------------------------------

std::int64_t EditModel::CountedRows() const {
  const bool emptyLast = FStore.LineCount() > 1 && FStore.LastLineEmpty();
  return FStore.RowCount() - (emptyLast ? 1 : 0);
}

std::int64_t EditModel::MaxTop() const {
  // The 1 leaves a blank row below the last counted one, where an empty last line finds room: 100
  // rows and a page of 20 give 81.
  return std::max<std::int64_t>(0, CountedRows() - FPage + 1);
}

void EditModel::SetTop(std::int64_t row) {
  row = std::clamp<std::int64_t>(row, 0, MaxTop());
  if (row != FStore.Top()) {
    FStore.SetTop(row);
    FChanged |= TopChanged;
  }
}

// showedEnd tells whether the end was in view before the change. Returns true only when the store
// got a new width or decoding.
bool EditModel::Rewrap(int width, Decoding decoding, bool showedEnd) {
  if (std::max(1, width) == FStore.Width() && decoding == FStore.GetDecoding()) {
    // A shorter page that left the top row where it was would put the last
    // rows below the bottom; a taller one leaves it past the end, which
    // still counts as the end.
    if (showedEnd && !ShowsEnd())
      SetTop(MaxTop());
    return false;
  }
  FStore.SetWidth(width);
  FStore.SetDecoding(decoding);
  CountScreen();
  if (showedEnd)
    SetTop(MaxTop());
  return true;
}

void EditModel::CountScreen() {
  if (FStore.LineCount() == 0)
    return;
  FStore.Rows(FStore.LineCount() - 1);
  const auto place = FStore.LocateRow(FStore.Top());
  // Rows of the top line above the screen do not count: starting at its third row gives -2. The
  // loop goes on until one row more than FVisible is covered.
  std::int64_t rows = -place.sub;
  for (std::int64_t line = place.line; line < FStore.LineCount() && rows <= FVisible; ++line)
    rows += FStore.Rows(line);
}

void EditModel::ScrollBy(std::int64_t rows) {
  // Compared before adding, so that a step as large as the message can carry
  // cannot overflow.
  const std::int64_t top = FStore.Top();
  const std::int64_t limit = MaxTop();
  std::int64_t next = top;
  // A top already past the limit stays put on a downward step: top 50, limit 40, 5 rows gives 50.
  // SetTop would pull it back, so the store is set directly.
  if (rows > 0)
    next = std::max(top, rows > limit - top ? limit : top + rows);
  else if (rows < 0)
    next = std::min(top, rows < -top ? std::int64_t{0} : top + rows);
  if (next != top) {
    FStore.SetTop(next);
    FChanged |= TopChanged;
  }
}

void EditModel::ShowCaret() {
  if (FStore.LineCount() == 0)
    return;
  const std::int64_t row = RowColOf(FCaret).row;
  const std::int64_t top = FStore.Top();
  if (row < top)
    SetTop(row);
  else if (row >= top + FVisible)
    SetTop(row - FVisible + 1);
}

// Editing -------------------------------------------------------------------

void EditModel::ReplaceSelection(const std::vector<std::string>& pieces) {
  const std::int64_t from = SelStart();
  const std::int64_t to = SelEnd();
  const bool nothing = pieces.size() == 1 && pieces[0].empty();
  if (nothing && from == to)
    return;
  FStore.Replace(from, to, pieces, FColor);
  // One position for each break between pieces, then their bytes: "ab" and "c" make 4.
  std::int64_t inserted = static_cast<std::int64_t>(pieces.size()) - 1;
  for (const std::string& p : pieces)
    inserted += static_cast<std::int64_t>(p.size());
  FAnchor = FCaret = std::min(from + inserted, FStore.Length());
  FChanged |= TextChanged | SelectionChanged;
  // The text may have shrunk, so the old top is brought back within MaxTop.
  SetTop(FStore.Top());
  ShowCaret();
}

void EditModel::SelectInView(std::int64_t from, std::int64_t to) {
  Select(from, to);
  ForgetColumn();
  if (FStore.LineCount() == 0)
    return;
  const std::int64_t first = RowColOf(SelStart()).row;
  ShowCaret();
  // When the selection is taller than the screen, its start wins over the caret.
  if (first < FStore.Top())
    SetTop(first);
}

void EditModel::Clear() {
  // Read before the reset below, which leaves nothing selected.
  const bool shown = HasSelection();
  FStore.Clear();
  FAnchor = FCaret = 0;
  FPreferredCol = -1;
  FChanged |= TextChanged | TopChanged | SelectionChanged;
  if (shown)
    FChanged |= SelectionShownChanged;
}

void EditModel::DeleteBeside(bool forward) {
  if (!HasSelection())
    FCaret = CharEdge(FCaret, forward);
  ReplaceSelection({std::string()});
}

} // namespace richedit
