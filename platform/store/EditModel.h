#pragma once
// What the user does with the transcript's text, apart from any widget: the
// selection (an anchor and a caret, character positions of the store), the
// column kept while the caret goes up and down, the top row and how far it
// may scroll, whether the view shows the end and keeping it there across a
// re-wrap, word and line edges, the writer's appends, and editing. The widget
// turns its events into calls here (it writes to the store through nothing
// else) and repaints after what TakeChanges reports.
//
// Positions count every stored byte, with one position for each line break
// between lines (the store's own positions). Rows are the store's rows at its
// current width; an empty last line, the one after a final line break, shows
// as a row but is not counted: the row count and the scroll limit leave it
// out. The top row goes down to CountedRows - Page + 1, the last row then one
// above the bottom: the writer's own "at the end".

#include "RichEditStore.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace richedit {

struct RowCol {
  std::int64_t row = 0;
  int col = 0;
};

struct Range {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Which bytes make words, for word moves and double clicks; the widget fills
// it from the way it decodes bytes.
using WordBytes = std::array<bool, 256>;

// Text typed or pasted, as the pieces between its line breaks (a CR just
// before a LF belongs to the break).
std::vector<std::string> SplitLines(std::string_view text);

class EditModel final {
public:
  EditModel(Store& store, const WordBytes& wordBytes);
  EditModel(const EditModel&) = delete;
  EditModel& operator=(const EditModel&) = delete;

  Store& TheStore() { return FStore; }
  const Store& TheStore() const { return FStore; }

  // Page: rows per page as the writer counts them (the outer height div 15);
  // visible: the rows the viewport shows. Both at least 1.
  void SetRows(int page, int visible) {
    FPage = std::max(1, page);
    FVisible = std::max(1, visible);
  }
  int Page() const { return FPage; }
  int VisibleRows() const { return FVisible; }

  // The colour given to lines made where the store is empty.
  TColor Color() const { return FColor; }
  void SetColor(TColor color) { FColor = color; }

  // Selection ----------------------------------------------------------
  std::int64_t Anchor() const { return FAnchor; }
  std::int64_t Caret() const { return FCaret; }
  std::int64_t SelStart() const { return std::min(FAnchor, FCaret); }
  std::int64_t SelEnd() const { return std::max(FAnchor, FCaret); }
  bool HasSelection() const { return FAnchor != FCaret; }
  // Both ends are clamped to the text. Never scrolls. Inline: the writer
  // places the selection twice for every line it appends.
  void Select(std::int64_t anchor, std::int64_t caret) {
    const std::int64_t length = FStore.Length();
    anchor = std::clamp<std::int64_t>(anchor, 0, length);
    caret = std::clamp<std::int64_t>(caret, 0, length);
    if (anchor == FAnchor && caret == FCaret)
      return;
    FChanged |= SelectionChanged;
    if (FAnchor != FCaret || anchor != caret)
      FChanged |= SelectionShownChanged;
    FAnchor = anchor;
    FCaret = caret;
  }
  void SelectAll() { Select(0, FStore.Length()); }
  // A double click: the word at pos, or the one byte there that is no word.
  void SelectWordAt(std::int64_t pos);
  // A third click: the whole line with its line break.
  void SelectLineAt(std::int64_t pos);

  // The column kept while the caret goes up and down; -1 when none is.
  int PreferredCol() const { return FPreferredCol; }
  void ForgetColumn() { FPreferredCol = -1; }

  // Moves as the keys make them; each drags the view along to show the caret.
  // extend keeps the anchor where it is.
  void MoveCaret(std::int64_t pos, bool extend);
  void MoveSideways(bool forward, bool byWord, bool extend);
  // Up and down by rows (byPage: a page, scrolling the view by as much).
  void MoveRows(int direction, bool byPage, bool extend);
  void MoveToRowEdge(bool end, bool extend);
  // Ctrl+Home and Ctrl+End: the very end also puts the view where the writer
  // follows new lines again.
  void MoveToTextEdge(bool end, bool extend);

  // Edges and places --------------------------------------------------
  // Ctrl+Left and Ctrl+Right: the start of the word before pos, or of the
  // word after the one pos is in; across a line break one position.
  std::int64_t WordEdge(std::int64_t pos, bool forward) const;
  Range WordAt(std::int64_t pos) const;
  // The next or previous character edge from pos (a line break is one
  // character; read as UTF-8 a valid sequence is one too).
  std::int64_t CharEdge(std::int64_t pos, bool forward) const;
  Range LineAt(std::int64_t pos) const;
  // The row of pos and its cell column in that row.
  RowCol RowColOf(std::int64_t pos);
  // The position nearest to cell column cells (fractional) of row: before
  // the byte whose cell holds the point's left half; past the end of a
  // wrapped row, before the space it hangs.
  std::int64_t PositionAt(std::int64_t row, double cells);
  // Bytes [from, to) with lineBreak between lines.
  AnsiString TextOf(std::int64_t from, std::int64_t to, std::string_view lineBreak) const;
  AnsiString SelText() const { return TextOf(SelStart(), SelEnd(), "\n"); }

  // Rows and scrolling ----------------------------------------------
  std::int64_t CountedRows() const;
  std::int64_t MaxTop() const;
  std::int64_t Top() const { return FStore.Top(); }
  // Whether the view shows the end: its top row where the writer follows new
  // lines, or past it (a taller or wider view leaves it there). Every re-wrap
  // asks it, so that a view that showed the end shows it afterwards.
  bool ShowsEnd() const { return FStore.Top() >= MaxTop(); }
  // After the page, the width or the decoding changed: rows are counted for
  // width cells read as decoding, those of the lines on screen at once and
  // the rest as Recount reaches them. showedEnd is ShowsEnd() taken before
  // the change; such a view goes back to the end, except that a page change
  // alone leaves a top row past the end where it is. True when the rows
  // changed (and Recount has work to do).
  bool Rewrap(int width, Decoding decoding, bool showedEnd);
  // Counts the rows of the lines on screen, so that what paints them reads
  // them without counting (a count can move the top row).
  void CountScreen();
  // Counts stale rows until the deadline; true when none is left.
  bool Recount(Store::Clock::time_point deadline) { return FStore.RecountSome(deadline); }
  // Clamped to the scroll limit.
  void SetTop(std::int64_t row);
  // A scroll step never moves against its direction, even from a top row
  // that a taller or wider view left past the limit.
  void ScrollBy(std::int64_t rows);
  void ShowCaret();
  // Selects [from, to) with the caret at its end and brings it into view:
  // the row of its end, and that of its start as well where both fit.
  void SelectInView(std::int64_t from, std::int64_t to);

  // Editing -----------------------------------------------------------
  // The writer's append: a last line in the colour of the selection's
  // attributes, written at the time last given to SetNow. Not an edit: a
  // search and the place it reached go on. Inline: a flood appends a line at
  // a time.
  void Append(std::string_view bytes) { FStore.Append(bytes, FColor); }
  void SetNow(Store::WallClock::time_point now) { FStore.SetNow(now); }
  // Replaces the selection with pieces joined by line breaks (at least one
  // piece); the caret ends after them, in view.
  void ReplaceSelection(const std::vector<std::string>& pieces);
  // Backspace and Delete: the selection, or the byte before or after the caret.
  void DeleteBeside(bool forward);
  // Empties the store: no line, nothing selected, the view at the top.
  void Clear();

  // What changed since the last call, so that the widget repaints only then.
  struct Changes {
    bool selection = false;      // anchor or caret moved
    bool selectionShown = false; // ...and the selection was or is not empty
    bool top = false;
    bool text = false;
  };
  Changes TakeChanges() {
    const unsigned char changed = FChanged;
    FChanged = 0;
    return {(changed & SelectionChanged) != 0, (changed & SelectionShownChanged) != 0,
            (changed & TopChanged) != 0, (changed & TextChanged) != 0};
  }

private:
  bool IsWord(char c) const { return FWordBytes[static_cast<unsigned char>(c)]; }

  Store& FStore;
  const WordBytes& FWordBytes;
  int FPage = 1;
  int FVisible = 1;
  TColor FColor = 0x80000008; // the window text colour
  std::int64_t FAnchor = 0;
  std::int64_t FCaret = 0;
  int FPreferredCol = -1;
  // What changed, as bits of one byte: the writer sets and takes them on
  // every line, and a struct of flags set one by one and then read as a
  // whole stalls the processor on each read.
  enum : unsigned char {
    SelectionChanged = 1,
    SelectionShownChanged = 2,
    TopChanged = 4,
    TextChanged = 8,
  };
  unsigned char FChanged = 0;
};

} // namespace richedit
