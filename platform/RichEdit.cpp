/*
 * Shows and edits a coloured transcript of byte text on a grid of equal cells, with the wrapped
 * lines held in richedit::Store and the view state in Impl. Positions are 64-bit byte offsets in
 * which a line break counts as one; rowColOf turns them into a row and column, and positionAt
 * turns them back. Key, mouse and menu events go through moveCaret, select and replaceSelection,
 * which change the state and ask requestPaint for a later paintEvent. A new width or font re-wraps
 * through relayout, which may leave the rest of the counting to recountTimer. Row numbers belong
 * to one width and must not be kept across a re-wrap.
 */
#include "RichEdit.h"

#include "Ansi.h"
#include "RichEditStore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace {

// Room left of the first cell, so that a caret at column 0 shows.
constexpr int Margin = 2;
// How long one background slice of re-counting may hold the loop.
constexpr auto RecountSlice = std::chrono::milliseconds(4);
// How much of the re-count a resize does at once before leaving the rest to
// the background; small transcripts are done within it.
constexpr auto RecountAtOnce = std::chrono::milliseconds(2);
// The least time between the starts of two paints asked for through requestPaint, about 60 a
// second.
constexpr qint64 FrameMs = 16;

// Positions and row counts are 64-bit inside, while the public methods speak int. A value out of
// range sticks at INT_MAX or INT_MIN instead of wrapping round to the other sign.
int ToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The control picture that stands for a control byte.
QChar ControlPicture(unsigned char b) {
  // Valid for control bytes alone: 1 gives U+2401, and 127 needs its own case because its picture
  // is U+2421, not 0x2400 + 127.
  return QChar(static_cast<char16_t>(b == 127 ? 0x2421 : 0x2400 + b));
}

// Tab is left out because it is laid out as an advance over cells, not drawn as a character.
bool IsControl(unsigned char b) {
  return (b < 32 && b != '\t') || b == 127;
}

// Judged by the character the byte stands for, so an accented letter is part of a word just as an
// ASCII one is. Takes an unsigned byte: a plain char from 128 up could be negative.
bool IsWordByte(unsigned char b) {
  return b == '_' || ansi::ToChar(b).isLetterOrNumber();
}

// Text typed or pasted, as the pieces between its line breaks.
std::vector<std::string> SplitLines(const AnsiString& text) {
  // Starts with one piece, so the result is never empty: "" gives one empty piece, and n line
  // feeds give n + 1 pieces. "a\r\nb" gives "a" and "b"; "a\n" gives "a" and an empty piece, which
  // is what makes replaceSelection insert the final break.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      // A carriage return goes only when a line feed follows it directly; a lone one stays in the
      // piece as a control byte.
      if (!pieces.back().empty() && pieces.back().back() == '\r')
        pieces.back().pop_back();
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

} // namespace

// The state behind the widget. A line is a stored line of text and a row is one wrapped slice of
// it, both counted from 0. The anchor and the caret are positions from 0 to store.Length(); code
// that shortens the text must bring both back into that range, as replaceSelection does.
struct TRichEdit::Impl {
  // The 80 columns stand until the first relayout measures the real width. The owner is still
  // under construction here, so it is only bound, not used.
  explicit Impl(TRichEdit& owner) : q(owner), store(80) {}

  TRichEdit& q;
  richedit::Store store;
  // The colour given to lines added or text inserted from now on. Setting it does not recolour
  // what is stored.
  TColor attrColor = clWindowText;
  // The end of the selection that stays put, while the caret is the end that moves; either may be
  // the smaller. Equal values mean no selection, and selStart and selEnd give the two in order.
  std::int64_t anchor = 0;
  std::int64_t caret = 0;
  bool readOnly = false;
  // True from a request until paintEvent clears it; while it is set, further requests return at
  // once.
  bool updatePending = false;

  // Font metrics, and how each byte is drawn: its character, and whether
  // that character's advance is one cell (so it can go in a run of text).
  qreal cellWidth = 8;
  qreal baseline = 12;
  std::array<QChar, 256> shown{};
  std::array<bool, 256> plain{};
  bool pictures = true;
  // Colours already converted, kept as a short list and searched in order. A palette change
  // empties it, so that each is converted again.
  std::vector<std::pair<TColor, QColor>> colors;

  QTimer* recountTimer = nullptr;
  QTimer* frameTimer = nullptr;
  QTimer* blinkTimer = nullptr;
  bool caretOn = true;
  bool focused = false; // kept by the focus events: asked on every line of a flood
  // Runs from the start of the last paint. It is not valid before the first one, and requestPaint
  // takes that as a full frame gone by, so the first request is not delayed.
  QElapsedTimer sincePaint;
  // The cell column that up and down aim for, or -1 when the next vertical move must take it from
  // the caret. Without it, passing through a short row would pull the caret left for good.
  int preferredCol = -1; // kept while the caret moves up and down
  bool dragging = false;
  QElapsedTimer sinceDoubleClick;
  QPoint doubleClickPos;
  // Wheel movement not yet worth a whole step, carrying the sign of its direction.
  int wheelRemainder = 0;

  // Layout --------------------------------------------------------------

  int page() const { return std::max(1, q.Height() / RowHeight); }
  // Never below 1, so that paging still moves when the view is lower than one row.
  int visibleRows() const { return std::max(1, q.contentsRect().height() / RowHeight); }
  // An empty last line, the one after a final line break, shows as a row but
  // is not counted: the row count and the scroll limit both leave it out.
  std::int64_t countedRows() const {
    const std::int64_t lines = store.LineCount();
    const bool emptyLast = lines > 1 && store.Bytes(lines - 1).empty();
    return store.RowCount() - (emptyLast ? 1 : 0);
  }
  // The + 1 leaves one row free under the last counted one, where an empty last line shows. With
  // 100 counted rows and a page of 20 the limit is 81: rows 81 to 99 fill 19 places and the empty
  // line takes the twentieth.
  std::int64_t maxTop() const { return std::max<std::int64_t>(0, countedRows() - page() + 1); }
  // The margin is taken off both sides and a part of a cell does not count: with cells of 8
  // pixels, 644 pixels hold 80 columns and 643 hold 79. At least 1, so the store is never given a
  // width of zero or less.
  int columnsFor(int pixels) const {
    return std::max(1, static_cast<int>(std::floor((pixels - 2 * Margin) / cellWidth)));
  }

  // However many changes come in between, the view paints at most once a
  // frame: a flood yields to the loop far more often than that.
  void requestPaint() {
    if (updatePending)
      return;
    updatePending = true;
    // If the last paint began 5 ms ago, the timer is set for the remaining 11 ms; after 16 ms or
    // more the update is asked for directly.
    const qint64 since = sincePaint.isValid() ? sincePaint.elapsed() : FrameMs;
    if (since >= FrameMs)
      q.viewport()->update();
    else
      frameTimer->start(static_cast<int>(FrameMs - since));
  }

  // Clamps to the scroll limit, so it may move the view up as well as down, unlike scrollBy. No
  // paint is requested when the row stays the same, so a caller that changed the text must request
  // one itself.
  void setTop(std::int64_t row) {
    row = std::clamp<std::int64_t>(row, 0, maxTop());
    if (row != store.Top()) {
      store.SetTop(row);
      requestPaint();
    }
  }

  // A scroll step never moves against its direction, even from a top row that
  // a taller or wider view left past the limit.
  void scrollBy(std::int64_t rows) {
    // Compared before adding, so that a step as large as the message can
    // carry cannot overflow.
    const std::int64_t top = store.Top();
    // With a top of 90 and a limit of 81, as after the view grew, scrolling down gives max(90, 81)
    // and stays at 90, while scrolling up by 2 gives 88.
    const std::int64_t limit = maxTop();
    std::int64_t next = top;
    if (rows > 0)
      next = std::max(top, rows > limit - top ? limit : top + rows);
    else if (rows < 0)
      next = std::min(top, rows < -top ? std::int64_t{0} : top + rows);
    if (next != top) {
      store.SetTop(next);
      requestPaint();
    }
  }

  // Must run again after each font change, because the cell width, the baseline and both byte
  // tables come from the font. It ends in relayout, since another cell width means another number
  // of columns.
  void updateMetrics() {
    const QFontMetricsF fm(q.font());
    cellWidth = fm.horizontalAdvance(QLatin1Char('0'));
    if (cellWidth <= 0)
      cellWidth = 8;
    // Centres the font's height in the row. A font taller than RowHeight gives a negative first
    // term, so it overhangs above and below equally.
    baseline = (RowHeight - fm.height()) / 2 + fm.ascent();
    // Without control pictures in the font, a control byte shows as its
    // caret letter (@ for NUL, A for 1, ? for 127) in an inverted cell.
    pictures = fm.inFontUcs4(0x2401);
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      QChar c = ansi::ToChar(byte);
      // The order matters: the bytes caught by IsControl get a picture or a letter, and what
      // remains in the control category, such as a byte from 128 up that maps to a control
      // character, gets the replacement character.
      if (IsControl(byte))
        c = pictures ? ControlPicture(byte) : QChar(static_cast<char16_t>(b == 127 ? '?' : b + 64));
      else if (c.category() == QChar::Other_Control)
        c = QChar(QChar::ReplacementCharacter);
      shown[static_cast<std::size_t>(b)] = c;
      // A character whose advance differs from the cell by 0.01 pixel or more is drawn alone in
      // its own cell; inside a run it would shift all that follows it off the grid.
      plain[static_cast<std::size_t>(b)] =
          !IsControl(byte) && std::abs(fm.horizontalAdvance(c) - cellWidth) < 0.01;
    }
    relayout();
  }

  // Re-wraps for the current width: what is on screen now, the rest by slices.
  // The rows are numbered afresh, so the view keeps what it showed: the end
  // if it showed the end, else the line at its top. A change of height alone
  // leaves the top row as it is, even when a taller view puts it past the end.
  void relayout() {
    const int columns = columnsFor(q.contentsRect().width());
    if (columns == store.Width())
      return;
    // Has to be read before SetWidth, because both the top row and maxTop() speak of rows at the
    // old width.
    const bool atEnd = store.LineCount() > 0 && store.Top() == maxTop();
    store.SetWidth(columns);
    ensureScreen();
    if (atEnd)
      store.SetTop(maxTop());
    // RecountSome returns true when nothing is left to count. Otherwise the timer takes over with
    // recountSlice, which stops it by the same answer.
    if (!store.RecountSome(richedit::Store::Clock::now() + RecountAtOnce))
      recountTimer->start();
    requestPaint();
  }

  void ensureScreen() {
    if (store.LineCount() == 0)
      return;
    store.Rows(store.LineCount() - 1);
    const auto place = store.LocateRow(store.Top());
    // Starts below zero because the rows of the top line above the view fill nothing on screen: a
    // top line of 5 rows that begins 2 rows higher adds 3. The loop goes one row past
    // visibleRows(), to cover a row cut off at the bottom.
    std::int64_t rows = -place.sub;
    for (std::int64_t line = place.line; line < store.LineCount() && rows <= visibleRows(); ++line)
      rows += store.Rows(line);
  }

  void recountSlice() {
    if (store.RecountSome(richedit::Store::Clock::now() + RecountSlice))
      recountTimer->stop();
  }

  // Geometry of positions -----------------------------------------------

  int cellsBetween(std::string_view bytes, std::size_t from, std::size_t to, int col = 0) const {
    // The advance of a byte can depend on its column, as for a tab, so the cells must be added up
    // in order from a known column. The caller passes in col the column at which from stands,
    // counted from the start of the row.
    const int width = store.Width();
    for (std::size_t i = from; i < to; ++i)
      col += richedit::CellAdvance(bytes[i], col, width);
    return col;
  }

  struct RowCol {
    std::int64_t row = 0;
    int col = 0;
  };
  // Finds the row by binary search in the byte offsets at which the rows of the line start. With
  // starts 0, 10 and 20, offset 10 makes upper_bound point at 20, so sub is 1: a position on a
  // wrap belongs to the row it begins, not to the one it ends. The search relies on the first
  // start being 0.
  RowCol rowColOf(std::int64_t pos) {
    if (store.LineCount() == 0)
      return {};
    const auto place = store.LocatePos(pos);
    const auto& starts = store.RowStarts(place.line);
    const auto it =
        std::upper_bound(starts.begin(), starts.end(), static_cast<std::uint32_t>(place.col));
    const auto sub = static_cast<std::size_t>(it - starts.begin()) - 1;
    const std::size_t rowStart = starts[sub];
    const int col =
        cellsBetween(store.Bytes(place.line), rowStart, static_cast<std::size_t>(place.col));
    return {store.RowOfLine(place.line) + static_cast<std::int64_t>(sub), col};
  }

  // The position nearest to cell column cells (fractional) of row.
  std::int64_t positionAt(std::int64_t row, qreal cells) {
    // Out of range gives the nearest end of the text: a row above the first gives 0, and one past
    // the last gives the length.
    if (store.LineCount() == 0 || row < 0)
      return 0;
    if (row >= store.RowCount())
      return store.Length();
    const auto place = store.LocateRow(row);
    const auto& starts = store.RowStarts(place.line);
    const auto sub = static_cast<std::size_t>(place.sub);
    const std::string_view bytes = store.Bytes(place.line);
    const std::size_t a = starts[sub];
    const bool lastRow = sub + 1 == starts.size();
    const std::size_t b = lastRow ? bytes.size() : starts[sub + 1];
    const std::int64_t lineStart = store.LineStart(place.line);
    int col = 0;
    for (std::size_t i = a; i < b; ++i) {
      // The middle of a character decides the side. With cells one column wide, 2.4 falls before
      // the third byte and 2.6 after it; a tab four cells wide at column 0 turns at 2.
      const int w = richedit::CellAdvance(bytes[i], col, store.Width());
      if (cells < col + w / 2.0)
        return lineStart + static_cast<std::int64_t>(i);
      col += w;
    }
    // Past the end of a wrapped row: before the space it hangs, if any.
    if (!lastRow && b > a && (bytes[b - 1] == ' ' || bytes[b - 1] == '\t'))
      return lineStart + static_cast<std::int64_t>(b - 1);
    return lineStart + static_cast<std::int64_t>(b);
  }

  std::int64_t positionAt(QPoint p) {
    // floor rather than a plain cast, which rounds towards zero: a point 5 pixels above the view
    // must give the row before the top one, as a drag upwards needs.
    const auto row = store.Top() + static_cast<std::int64_t>(std::floor(p.y() / qreal(RowHeight)));
    return positionAt(row, (p.x() - Margin) / cellWidth);
  }

  // Selection and editing -----------------------------------------------

  std::int64_t selStart() const { return std::min(anchor, caret); }
  std::int64_t selEnd() const { return std::max(anchor, caret); }

  // The caret shows at once wherever it goes, then blinks while focused. The
  // timer runs on rather than restarting: the writer moves the caret on every
  // line of a flood.
  void restartBlink() {
    // Set before the early return, so a caret that moves in the dark half of a blink shows at the
    // next paint.
    caretOn = true;
    if (blinkTimer->isActive() && focused)
      return;
    // The flash time covers a whole cycle, dark and lit, so the timer toggles at half of it: 1000
    // ms gives a change each 500 ms. Zero or less means no blinking, and the caret stays lit.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (!focused || flash <= 0)
      blinkTimer->stop();
    else if (!blinkTimer->isActive())
      blinkTimer->start(flash / 2);
  }

  // from becomes the anchor and to the caret, so from may be the larger. Both are clamped to the
  // text, and an unchanged selection costs nothing.
  void select(std::int64_t from, std::int64_t to) {
    const std::int64_t length = store.Length();
    from = std::clamp<std::int64_t>(from, 0, length);
    to = std::clamp<std::int64_t>(to, 0, length);
    if (from == anchor && to == caret)
      return;
    // Worked out before the old values are overwritten, because a selection that disappears must
    // be repainted too. A bare caret moving in a view without focus asks for no paint.
    const bool visible = anchor != caret || from != to || focused;
    anchor = from;
    caret = to;
    if (visible) {
      restartBlink();
      requestPaint();
    }
  }

  // Moves the caret as the user asked, dragging the view along to show it.
  void moveCaret(std::int64_t pos, bool extend) {
    // Extending keeps the anchor; otherwise both ends go to pos and the selection collapses.
    select(extend ? anchor : pos, pos);
    ensureCaretVisible();
  }

  void ensureCaretVisible() {
    if (store.LineCount() == 0)
      return;
    // Moves the view by the least that shows the caret. With 20 visible rows and the caret on row
    // 100, the top becomes 81, which puts the caret on the last full row.
    const std::int64_t row = rowColOf(caret).row;
    const std::int64_t top = store.Top();
    if (row < top)
      setTop(row);
    else if (row >= top + visibleRows())
      setTop(row - visibleRows() + 1);
  }

  // Joins the bytes between two positions, with lineBreak between lines. Both ends must lie within
  // the text; an empty or reversed range gives an empty string. A break counts as one position
  // whatever lineBreak is, so the result has to - from bytes only with a break of one byte.
  AnsiString textOf(std::int64_t from, std::int64_t to, std::string_view lineBreak) const {
    AnsiString out;
    if (store.LineCount() == 0 || from >= to)
      return out;
    const auto a = store.LocatePos(from);
    const auto b = store.LocatePos(to);
    out.reserve(static_cast<std::size_t>(to - from));
    for (std::int64_t line = a.line; line <= b.line; ++line) {
      const std::string_view bytes = store.Bytes(line);
      const std::size_t start = line == a.line ? static_cast<std::size_t>(a.col) : 0;
      const std::size_t end = line == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
      out.append(bytes.substr(start, end - start));
      if (line != b.line)
        out.append(lineBreak);
    }
    return out;
  }

  // The one way by which keys, paste and menu change the text, so the read-only test here covers
  // them all. Neighbouring pieces are separated by one line break: a single empty piece deletes
  // the selection, and two empty pieces insert a bare break.
  void replaceSelection(const std::vector<std::string>& pieces) {
    if (readOnly)
      return;
    const std::int64_t from = selStart();
    const std::int64_t to = selEnd();
    const bool nothing = pieces.size() == 1 && pieces[0].empty();
    if (nothing && from == to)
      return;
    store.Replace(from, to, pieces, attrColor);
    // Each break between pieces counts as one position: the pieces "ab" and "c" insert 3 bytes and
    // 1 break, so the caret lands 4 after from.
    std::int64_t inserted = static_cast<std::int64_t>(pieces.size()) - 1;
    for (const std::string& p : pieces)
      inserted += static_cast<std::int64_t>(p.size());
    anchor = caret = std::min(from + inserted, store.Length());
    restartBlink();
    // Deleting can leave the top row past the new limit, so it is clamped before the caret is
    // looked for. The paint below is still needed when the top does not change.
    setTop(store.Top());
    ensureCaretVisible();
    requestPaint();
  }

  void deleteBeside(bool forward) {
    if (anchor == caret) {
      if (forward && caret < store.Length())
        caret += 1;
      else if (!forward && caret > 0)
        caret -= 1;
    }
    replaceSelection({std::string()});
  }

  // Forward goes past the rest of the word and the gap after it, to the start of the next word;
  // backward goes past the gap and then to the start of the word before it. In "ab  cd", forward
  // from 0 and backward from 6 both give 4. The search stays in its line: at the line's edge it
  // steps over the break alone.
  std::int64_t wordEdge(std::int64_t pos, bool forward) const {
    if (store.LineCount() == 0)
      return 0;
    const auto place = store.LocatePos(pos);
    const std::string_view bytes = store.Bytes(place.line);
    auto col = static_cast<std::size_t>(place.col);
    const std::int64_t lineStart = pos - place.col;
    auto word = [&bytes](std::size_t i) {
      return IsWordByte(static_cast<unsigned char>(bytes[i]));
    };
    if (forward) {
      if (col == bytes.size())
        return std::min(pos + 1, store.Length());
      while (col < bytes.size() && word(col))
        ++col;
      while (col < bytes.size() && !word(col))
        ++col;
    } else {
      if (col == 0)
        return std::max<std::int64_t>(pos - 1, 0);
      while (col > 0 && !word(col - 1))
        --col;
      while (col > 0 && word(col - 1))
        --col;
    }
    return lineStart + static_cast<std::int64_t>(col);
  }

  void selectWordAt(std::int64_t pos) {
    if (store.LineCount() == 0)
      return;
    const auto place = store.LocatePos(pos);
    const std::string_view bytes = store.Bytes(place.line);
    const std::int64_t lineStart = pos - place.col;
    auto col = static_cast<std::size_t>(place.col);
    auto word = [&bytes](std::size_t i) {
      return IsWordByte(static_cast<unsigned char>(bytes[i]));
    };
    // A position just behind a word still means that word: in "ab, c", position 2 stands before
    // the comma, yet "ab" is selected.
    if ((col == bytes.size() || !word(col)) && col > 0 && word(col - 1))
      --col;
    // Reached on an empty line, or at the end of a line that does not end in a word: there is no
    // byte to select, so the caret is just placed.
    if (col >= bytes.size()) {
      select(pos, pos);
      return;
    }
    // A byte that is not part of a word is selected by itself.
    std::size_t from = col;
    std::size_t to = col + 1;
    if (word(col)) {
      while (from > 0 && word(from - 1))
        --from;
      while (to < bytes.size() && word(to))
        ++to;
    }
    select(lineStart + static_cast<std::int64_t>(from), lineStart + static_cast<std::int64_t>(to));
  }

  void selectLineAt(std::int64_t pos) {
    if (store.LineCount() == 0)
      return;
    const auto place = store.LocatePos(pos);
    const std::int64_t lineStart = pos - place.col;
    const auto length = static_cast<std::int64_t>(store.Bytes(place.line).size());
    const bool last = place.line + 1 == store.LineCount();
    // The break is taken along, so that deleting the selection removes the line and leaves no
    // empty one. The last line has no break to take.
    select(lineStart, lineStart + length + (last ? 0 : 1));
  }

  QColor colorOf(TColor color) {
    for (const auto& [key, value] : colors)
      if (key == color)
        return value;
    // Returned by value: a reference into the vector could dangle once a later colour makes it
    // grow.
    colors.emplace_back(color, graphics::ToQColor(color));
    return colors.back().second;
  }

  // One span for each line in its stored colour, inside a pre element that keeps spaces and line
  // breaks. The fragment comments mark the part that a paste should take.
  QString selectionHtml() {
    const std::int64_t from = selStart();
    const std::int64_t to = selEnd();
    QString html = QStringLiteral("<html><body><!--StartFragment--><pre>");
    if (store.LineCount() > 0 && from < to) {
      const auto a = store.LocatePos(from);
      const auto b = store.LocatePos(to);
      for (std::int64_t line = a.line; line <= b.line; ++line) {
        const std::string_view bytes = store.Bytes(line);
        const std::size_t start = line == a.line ? static_cast<std::size_t>(a.col) : 0;
        const std::size_t end = line == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
        html += QStringLiteral("<span style=\"color:%1\">")
                    .arg(colorOf(store.Color(line)).name(QColor::HexRgb));
        // Control bytes become their pictures here even if the view's font has none. Markup
        // characters are escaped, and all beyond printable ASCII is written as a number, é as
        // &#233;, so the result is pure ASCII and does not depend on the encoding in which it is
        // read.
        for (std::size_t i = start; i < end; ++i) {
          const auto byte = static_cast<unsigned char>(bytes[i]);
          const QChar c = byte == '\t'      ? QChar(u'\t')
                          : IsControl(byte) ? ControlPicture(byte)
                                            : shown[byte];
          if (c == u'<')
            html += QStringLiteral("&lt;");
          else if (c == u'>')
            html += QStringLiteral("&gt;");
          else if (c == u'&')
            html += QStringLiteral("&amp;");
          else if (c == u'"')
            html += QStringLiteral("&quot;");
          else if (c == u'\'')
            html += QStringLiteral("&#39;");
          else if (c == u'\t' || (c.unicode() >= 0x20 && c.unicode() < 0x7F))
            html += c;
          else
            html += QStringLiteral("&#%1;").arg(c.unicode());
        }
        html += QStringLiteral("</span>");
        if (line != b.line)
          html += QLatin1Char('\n');
      }
    }
    html += QStringLiteral("</pre><!--EndFragment--></body></html>");
    return html;
  }

  void copy() {
    // An empty selection leaves the clipboard as it was.
    if (anchor == caret)
      return;
    auto mime = std::make_unique<QMimeData>();
    mime->setText(ansi::ToQString(textOf(selStart(), selEnd(), "\n")));
    mime->setHtml(selectionHtml());
    // The clipboard takes ownership of the data, hence release().
    QGuiApplication::clipboard()->setMimeData(mime.release());
  }

  void paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
      replaceSelection(SplitLines(ansi::FromQString(text)));
  }

  // Painting ------------------------------------------------------------

  qreal xOf(int col) const { return Margin + col * cellWidth; }

  // Draws bytes [from, to) of a row from cell col on; returns the column after.
  int drawSpan(QPainter& p, std::string_view bytes, std::size_t from, std::size_t to, int col,
               int y, const QColor& color, const QColor& back) const {
    // Bytes of plain width are gathered into one string and drawn together, which saves a drawing
    // call for each. Anything else ends the run with flush and is placed in its own cell, so
    // errors of width do not add up.
    p.setPen(color);
    const int width = store.Width();
    const qreal base = y + baseline;
    QString run;
    int runCol = col;
    auto flush = [&] {
      if (!run.isEmpty()) {
        p.drawText(QPointF(xOf(runCol), base), run);
        run.clear();
      }
    };
    for (std::size_t i = from; i < to; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      const int w = richedit::CellAdvance(bytes[i], col, width);
      // Tested before plain, whose entry for a tab speaks of a replacement character, not of the
      // cells a tab spans. A tab draws nothing; the ground beneath it is already filled.
      if (byte == '\t') {
        flush();
      } else if (plain[byte]) {
        if (run.isEmpty())
          runCol = col;
        run += shown[byte];
      } else {
        flush();
        if (!pictures && IsControl(byte)) {
          p.fillRect(QRectF(xOf(col), y + 1, cellWidth, RowHeight - 2), color);
          // The letter takes the ground colour on a cell filled with the text colour. The pen must
          // go back to color afterwards, because later runs rely on it.
          p.setPen(back);
          p.drawText(QPointF(xOf(col), base), QString(shown[byte]));
          p.setPen(color);
        } else {
          p.drawText(QPointF(xOf(col), base), QString(shown[byte]));
        }
      }
      col += w;
    }
    flush();
    return col;
  }

  void paint(QPainter& p, const QRect& area) {
    const QPalette& pal = q.palette();
    p.fillRect(area, pal.color(QPalette::Base));
    p.setFont(q.font());
    const bool showCaret = q.hasFocus() && !readOnly && caretOn;
    const QColor caretColor = pal.color(QPalette::Text);
    // Without a line to draw, the caret of an empty text still has to show, at row 0 and column 0.
    if (store.LineCount() == 0 || store.Top() >= store.RowCount()) {
      if (showCaret && store.LineCount() == 0)
        p.fillRect(QRectF(xOf(0), 0, 1, RowHeight), caretColor);
      return;
    }
    const int height = q.viewport()->height();
    const std::int64_t from = selStart();
    const std::int64_t to = selEnd();
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor background = pal.color(QPalette::Base);
    const QColor highlightText = pal.color(QPalette::HighlightedText);

    const auto place = store.LocateRow(store.Top());
    std::int64_t line = place.line;
    auto sub = static_cast<std::size_t>(place.sub);
    std::int64_t lineStart = store.LineStart(line);
    int y = 0;
    while (y < height && line < store.LineCount()) {
      const std::string_view bytes = store.Bytes(line);
      const QColor color = colorOf(store.Color(line));
      const auto& starts = store.RowStarts(line);
      const bool lastLine = line + 1 == store.LineCount();
      for (; sub < starts.size() && y < height; ++sub, y += RowHeight) {
        // The rows outside the area to repaint are skipped, but y and sub still advance with them,
        // so the rows after them keep their places.
        if (y + RowHeight <= area.top() || y > area.bottom())
          continue;
        const bool lastRow = sub + 1 == starts.size();
        const std::size_t a = starts[sub];
        const std::size_t b = lastRow ? bytes.size() : starts[sub + 1];
        // Cuts the selection to this row, so the three spans below cover it without gap or
        // overlap. For a line starting at 100 and a row of bytes 10 to 20, a selection from 105 to
        // 115 gives 10 and 15; one wholly outside gives two equal ends and no highlight.
        auto clampToRow = [&](std::int64_t pos) {
          return static_cast<std::size_t>(std::clamp<std::int64_t>(
              pos - lineStart, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)));
        };
        const std::size_t selA = clampToRow(from);
        const std::size_t selB = clampToRow(to);
        int col = drawSpan(p, bytes, a, selA, 0, y, color, background);
        if (selA < selB) {
          const int end = cellsBetween(bytes, selA, selB, col);
          p.fillRect(QRectF(xOf(col), y, (end - col) * cellWidth, RowHeight), highlight);
          col = drawSpan(p, bytes, selA, selB, col, y, highlightText, highlight);
        }
        col = drawSpan(p, bytes, selB, b, col, y, color, background);
        const std::int64_t breakPos = lineStart + static_cast<std::int64_t>(bytes.size());
        // A selected line break has no character, so it shows as half a cell of highlight behind
        // the last row of its line. This also makes selected empty lines visible.
        if (lastRow && !lastLine && from <= breakPos && breakPos < to)
          p.fillRect(QRectF(xOf(col), y, cellWidth / 2, RowHeight), highlight);
        if (showCaret) {
          const std::int64_t c = caret - lineStart;
          // A caret on a wrap is drawn at the start of the lower row and not at the end of the
          // upper one as well, in step with rowColOf. Only the last row of a line owns its end
          // position.
          if (c >= static_cast<std::int64_t>(a) &&
              (c < static_cast<std::int64_t>(b) ||
               (lastRow && c == static_cast<std::int64_t>(b)))) {
            const int caretCol = cellsBetween(bytes, a, static_cast<std::size_t>(c));
            p.fillRect(QRectF(xOf(caretCol), y, 1, RowHeight), caretColor);
          }
        }
      }
      // The + 1 steps over the line break, as in all positions.
      lineStart += static_cast<std::int64_t>(bytes.size()) + 1;
      sub = 0;
      ++line;
    }
  }
};

// Counts wrapped rows, so it changes with the width; StoredLineCount gives the lines as stored.
int TRichEditLines::Count() const {
  return ToInt(FOwner.d->countedRows());
}

// Goes straight to the store: it works in a read-only view and leaves the selection alone. No
// scrolling is done here; EM_LINESCROLL through Perform does that.
void TRichEditLines::Add(const AnsiString& text) {
  auto& d = *FOwner.d;
  const std::int64_t rowsBefore = d.store.RowCount();
  d.store.Append(text, d.attrColor);
  // Text added below the view needs no paint. With top 80 and 20 visible rows, an append behind
  // 150 rows is skipped, while one behind 100 rows is painted, as a part of row 100 may show at
  // the bottom.
  if (rowsBefore <= d.store.Top() + d.visibleRows())
    d.requestPaint();
}

TColor TTextAttributes::Color() const {
  return FOwner.d->attrColor;
}
void TTextAttributes::SetColor(TColor color) {
  FOwner.d->attrColor = color;
}

TRichEdit::TRichEdit(QWidget* parent)
    : TWinControl<QAbstractScrollArea>(parent), d(std::make_unique<Impl>(*this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  // paint fills its area with the base colour itself, so a fill by Qt beforehand would be wasted.
  viewport()->setAutoFillBackground(false);
  // The timers must exist before updateMetrics, because relayout and requestPaint use them without
  // a test for null. The widget owns them as their parent.
  d->recountTimer = new QTimer(this);
  // An interval of 0 fires whenever the loop has no other events waiting, so the re-count uses
  // idle time, one slice per turn.
  d->recountTimer->setInterval(0);
  connect(d->recountTimer, &QTimer::timeout, this, [this] { d->recountSlice(); });
  d->frameTimer = new QTimer(this);
  d->frameTimer->setSingleShot(true);
  d->frameTimer->setTimerType(Qt::PreciseTimer);
  connect(d->frameTimer, &QTimer::timeout, this, [this] { viewport()->update(); });
  d->blinkTimer = new QTimer(this);
  connect(d->blinkTimer, &QTimer::timeout, this, [this] {
    d->caretOn = !d->caretOn;
    d->requestPaint();
  });
  SetFont({"Fixedsys", -12, ANSI_CHARSET, clWindowText});
  d->updateMetrics();
}

// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
TRichEdit::~TRichEdit() = default;

int TRichEdit::SelStart() const {
  return ToInt(d->selStart());
}

void TRichEdit::SetSelStart(int start) {
  d->select(start, start);
  d->preferredCol = -1;
}

int TRichEdit::SelLength() const {
  return ToInt(d->selEnd() - d->selStart());
}

// Measures from the smaller end of the present selection, so SetSelStart has to come first. The
// sum is made in 64 bits and then clamped, so a huge length selects up to the end of the text.
void TRichEdit::SetSelLength(int length) {
  const std::int64_t start = d->selStart();
  d->select(start, start + length);
  d->preferredCol = -1;
}

// Answers two edit-control messages and returns 0 for the others. The first visible line is a
// wrapped row, not a stored line. A scroll takes its signed number of rows from LParam, negative
// for up; the middle parameter is not read.
std::intptr_t TRichEdit::Perform(unsigned Msg, std::intptr_t, std::intptr_t LParam) {
  if (Msg == EM_GETFIRSTVISIBLELINE)
    return ToInt(d->store.Top());
  if (Msg == EM_LINESCROLL) {
    d->scrollBy(LParam);
    return 1;
  }
  return 0;
}

bool TRichEdit::ReadOnly() const {
  return d->readOnly;
}

void TRichEdit::SetReadOnly(bool readOnly) {
  d->readOnly = readOnly;
  d->requestPaint();
}

int TRichEdit::StoredLineCount() const {
  return ToInt(d->store.LineCount());
}

// The index is that of a stored line, not of a row. Out of range gives an empty string, the same
// as an empty line.
AnsiString TRichEdit::StoredLine(int index) const {
  if (index < 0 || index >= d->store.LineCount())
    return {};
  return AnsiString(d->store.Bytes(index));
}

TColor TRichEdit::StoredLineColor(int index) const {
  if (index < 0 || index >= d->store.LineCount())
    return d->attrColor;
  return d->store.Color(index);
}

// Breaks are two bytes here and one in SelText, so offsets into this string run ahead of SelStart
// by one for each line before them.
AnsiString TRichEdit::Text() const {
  return d->textOf(0, d->store.Length(), "\r\n");
}

AnsiString TRichEdit::SelText() const {
  return d->textOf(d->selStart(), d->selEnd(), "\n");
}

QString TRichEdit::SelectionHtml() const {
  return d->selectionHtml();
}

std::size_t TRichEdit::StoreBytes() const {
  return d->store.MemoryBytes();
}

int TRichEdit::Columns() const {
  return d->store.Width();
}

// The reverse of columnsFor, with the frame's width added: 80 columns of 8 pixels need 640 + 4
// pixels and the frame. Rounded up, because a part of a pixel missing would cost a column.
int TRichEdit::WidthForColumns(int columns) const {
  return static_cast<int>(std::ceil(columns * d->cellWidth)) + 2 * Margin +
         (width() - contentsRect().width());
}

bool TRichEdit::WrapPending() const {
  return d->store.Stale();
}

// In viewport coordinates, relative to the present top row; a position scrolled off above the view
// has a negative y.
QRect TRichEdit::CharRect(int pos) const {
  const auto place = d->rowColOf(pos);
  const auto y = static_cast<qreal>((place.row - d->store.Top()) * RowHeight);
  return QRectF(d->xOf(place.col), y, d->cellWidth, RowHeight).toRect();
}

void TRichEdit::paintEvent(QPaintEvent* event) {
  // The request is closed before drawing, so one made from here on is not lost. The paint may come
  // from the system rather than from requestPaint; either way it shows the current state, so a
  // waiting frameTimer is no longer needed.
  d->updatePending = false;
  d->frameTimer->stop();
  d->sincePaint.start();
  QPainter painter(viewport());
  d->paint(painter, event->rect());
}

void TRichEdit::resizeEvent(QResizeEvent* event) {
  TWinControl<QAbstractScrollArea>::resizeEvent(event);
  d->relayout();
}

void TRichEdit::changeEvent(QEvent* event) {
  TWinControl<QAbstractScrollArea>::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The explicit request is needed because relayout returns without one when the new font gives
    // the same number of columns.
    d->updateMetrics();
    d->requestPaint();
  } else if (event->type() == QEvent::PaletteChange) {
    d->colors.clear();
    d->requestPaint();
  }
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
  auto& s = *d;
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  const int key = event->key();

  if (event->matches(QKeySequence::SelectAll)) {
    s.select(0, s.store.Length());
    return;
  }
  if (event->matches(QKeySequence::Copy) || (ctrl && key == Qt::Key_Insert)) {
    s.copy();
    return;
  }
  if (event->matches(QKeySequence::Cut) || (shift && key == Qt::Key_Delete)) {
    if (!s.readOnly) {
      s.copy();
      s.replaceSelection({std::string()});
    }
    return;
  }
  if (event->matches(QKeySequence::Paste) || (shift && key == Qt::Key_Insert)) {
    if (!s.readOnly)
      s.paste();
    return;
  }

  // The vertical moves come first because they keep preferredCol; nearly all keys handled further
  // down reset it.
  const bool vertical =
      key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  if (vertical) {
    const auto here = s.rowColOf(s.caret);
    if (s.preferredCol < 0)
      s.preferredCol = here.col;
    const std::int64_t step = key == Qt::Key_Up || key == Qt::Key_Down ? 1 : s.visibleRows();
    const std::int64_t sign = key == Qt::Key_Up || key == Qt::Key_PageUp ? -1 : 1;
    // A page move scrolls the view by as much as the caret goes, so the caret keeps its place on
    // screen where the limits allow. Scrolling changes no row numbers, so here.row still holds.
    if (step > 1)
      s.scrollBy(sign * step);
    const std::int64_t row = here.row + sign * step;
    // Going up past the first row ends at position 0; positionAt does the like at the bottom and
    // gives the end of the text.
    const std::int64_t pos = row < 0 ? 0 : s.positionAt(row, s.preferredCol);
    const int keep = s.preferredCol;
    s.moveCaret(pos, shift);
    s.preferredCol = keep;
    return;
  }
  // A modifier pressed on its own (Shift before Shift+Down) is no move: the
  // column kept for up and down must survive it.
  const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                            key == Qt::Key_AltGr || key == Qt::Key_Meta;
  if (modifierOnly) {
    TWinControl<QAbstractScrollArea>::keyPressEvent(event);
    return;
  }
  s.preferredCol = -1;

  switch (key) {
  case Qt::Key_Left:
    // A plain arrow key with a selection drops it and puts the caret at that end of it, without a
    // further step. With Ctrl the word move starts from the caret instead.
    if (!shift && s.anchor != s.caret && !ctrl)
      s.moveCaret(s.selStart(), false);
    else
      s.moveCaret(ctrl ? s.wordEdge(s.caret, false) : std::max<std::int64_t>(s.caret - 1, 0),
                  shift);
    return;
  case Qt::Key_Right:
    if (!shift && s.anchor != s.caret && !ctrl)
      s.moveCaret(s.selEnd(), false);
    else
      s.moveCaret(ctrl ? s.wordEdge(s.caret, true) : std::min(s.caret + 1, s.store.Length()),
                  shift);
    return;
  case Qt::Key_Home:
  case Qt::Key_End: {
    const bool home = key == Qt::Key_Home;
    if (ctrl) {
      s.moveCaret(home ? 0 : s.store.Length(), shift);
      // The very end puts the view where the writer follows new lines again.
      s.setTop(home ? 0 : s.maxTop());
      return;
    }
    const auto here = s.rowColOf(s.caret);
    // Home and End stay within the wrapped row, not the whole line. The huge column lies beyond
    // any row, so positionAt runs to the row's end.
    s.moveCaret(s.positionAt(here.row, home ? 0 : INT_MAX / 2), shift);
    return;
  }
  case Qt::Key_Backspace:
    s.deleteBeside(false);
    return;
  case Qt::Key_Delete:
    s.deleteBeside(true);
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // Two empty pieces have one break between them.
    s.replaceSelection({std::string(), std::string()});
    return;
  default:
    break;
  }

  const QString text = event->text();
  // AltGr may arrive as Ctrl with Alt, so Ctrl counts as a command only without Alt; otherwise
  // characters typed with AltGr would be lost.
  const bool command = (ctrl && !(mods & Qt::AltModifier)) || (mods & Qt::MetaModifier);
  // An empty text must be ruled out first, as all_of is true for it. Surrogates are let through
  // because one character may arrive as two of them, neither printable alone.
  const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c.isPrint() || c.isSurrogate();
  });
  if (!command && printable && !s.readOnly) {
    s.replaceSelection({ansi::FromQString(text)});
    return;
  }
  TWinControl<QAbstractScrollArea>::keyPressEvent(event);
}

void TRichEdit::mousePressEvent(QMouseEvent* event) {
  auto& s = *d;
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  s.preferredCol = -1;
  const QPoint p = event->position().toPoint();
  const std::int64_t pos = s.positionAt(p);
  // Qt reports no triple click, so a press soon after a double click and near it is taken as one.
  // The timer is invalidated right after the test, so a fourth press is an ordinary one.
  const bool triple =
      s.sinceDoubleClick.isValid() &&
      s.sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (p - s.doubleClickPos).manhattanLength() <
          QGuiApplication::styleHints()->startDragDistance() + 2;
  s.sinceDoubleClick.invalidate();
  if (triple) {
    s.selectLineAt(pos);
    return;
  }
  // Shift keeps the anchor and extends the selection to the click. A drag that follows keeps the
  // same anchor.
  s.select(event->modifiers() & Qt::ShiftModifier ? s.anchor : pos, pos);
  s.dragging = true;
  s.requestPaint();
}

void TRichEdit::mouseMoveEvent(QMouseEvent* event) {
  auto& s = *d;
  if (!s.dragging || !(event->buttons() & Qt::LeftButton))
    return;
  const QPoint p = event->position().toPoint();
  // Outside the view, each mouse move scrolls by one row, so movement drives the scrolling and no
  // timer does. The scroll comes before positionAt, which counts from the new top row.
  if (p.y() < 0)
    s.scrollBy(-1);
  else if (p.y() >= viewport()->height())
    s.scrollBy(1);
  s.select(s.anchor, s.positionAt(p));
}

void TRichEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    d->dragging = false;
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  auto& s = *d;
  if (event->button() != Qt::LeftButton)
    return;
  const QPoint p = event->position().toPoint();
  s.selectWordAt(s.positionAt(p));
  // Ends the drag begun by the first press, so a small movement before the button is let go does
  // not replace the word just selected.
  s.dragging = false;
  s.sinceDoubleClick.start();
  s.doubleClickPos = p;
}

void TRichEdit::wheelEvent(QWheelEvent* event) {
  auto& s = *d;
  // A full step is 120 units, and finer devices send less at a time. Three moves of 50 make 150:
  // one step, with 30 carried over. Division rounds towards zero, so movement the other way
  // behaves alike. A positive delta means up, hence the minus sign.
  s.wheelRemainder += event->angleDelta().y();
  const int steps = s.wheelRemainder / 120;
  s.wheelRemainder -= steps * 120;
  if (steps != 0)
    s.scrollBy(-static_cast<std::int64_t>(steps) * QApplication::wheelScrollLines());
  event->accept();
}

void TRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  auto& s = *d;
  // popup returns at once, so the menu outlives this call and deletes itself on closing. What is
  // enabled reflects the moment of opening; copy and replaceSelection test the selection and the
  // read-only flag again when an entry is chosen.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool selected = s.anchor != s.caret;
  QAction* cut = menu->addAction(QStringLiteral("Couper"));
  cut->setEnabled(selected && !s.readOnly);
  connect(cut, &QAction::triggered, this, [this] {
    d->copy();
    d->replaceSelection({std::string()});
  });
  QAction* copy = menu->addAction(QStringLiteral("Copier"));
  copy->setEnabled(selected);
  connect(copy, &QAction::triggered, this, [this] { d->copy(); });
  QAction* paste = menu->addAction(QStringLiteral("Coller"));
  paste->setEnabled(!s.readOnly && !QGuiApplication::clipboard()->text().isEmpty());
  connect(paste, &QAction::triggered, this, [this] { d->paste(); });
  QAction* erase = menu->addAction(QStringLiteral("Supprimer"));
  erase->setEnabled(selected && !s.readOnly);
  connect(erase, &QAction::triggered, this, [this] { d->replaceSelection({std::string()}); });
  menu->addSeparator();
  QAction* all = menu->addAction(QStringLiteral("Tout s\u00e9lectionner"));
  all->setEnabled(s.store.Length() > 0);
  connect(all, &QAction::triggered, this, [this] { d->select(0, d->store.Length()); });
  menu->popup(event->globalPos());
}

void TRichEdit::focusInEvent(QFocusEvent* event) {
  TWinControl<QAbstractScrollArea>::focusInEvent(event);
  // Set before restartBlink, which reads it to decide whether the timer runs.
  d->focused = true;
  d->restartBlink();
  d->requestPaint();
}

void TRichEdit::focusOutEvent(QFocusEvent* event) {
  TWinControl<QAbstractScrollArea>::focusOutEvent(event);
  // With the flag off, restartBlink stops the timer, and the paint removes the caret.
  d->focused = false;
  d->restartBlink();
  d->requestPaint();
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
  // Takes the text that the input method has committed. It may contain line breaks, so it is split
  // as in a paste.
  if (!event->commitString().isEmpty() && !d->readOnly)
    d->replaceSelection(SplitLines(ansi::FromQString(event->commitString())));
  event->accept();
}
