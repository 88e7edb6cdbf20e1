// The transcript view against a model of plain strings. A seeded stream of
// appends, selection calls, colours, keys, clipboard, mouse, scrolls and
// resizes goes to a shown view and to the model alike; after every step the
// view's bytes, colours, selection, row count, top row and caret row must be
// what the model works out the slow, obvious way (lines as std::string, rows
// found by walking each line cell by cell). Where a click or a move lands
// inside a row, and where words end, is the view's to say (hand-worked tables
// check those on the editing model); the model takes the view's caret there
// once it is on the right row and the anchor is where it must be. A failure names the seed, the
// step and the last operations, so that it can be replayed.

#include "Ansi.h"
#include "Application.h"
#include "RichEdit.h"
#include "TestMain.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Pos = std::int64_t;

// A generator of our own, so that a seed replays the same run with any
// standard library.
class Random final {
public:
  explicit Random(std::uint64_t seed) : FState(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }

private:
  std::uint64_t FState;
};

// Cells a byte takes at column col of a row width cells wide.
int cellAdvance(char c, int col, int width) {
  if (c != '\t')
    return 1;
  const int toStop = 8 - col % 8;
  return col < width && col + toStop > width ? width - col : toStop;
}

bool isBreak(char c) {
  return c == ' ' || c == '\t';
}

bool isWordByte(char c) {
  return c == '_' || ansi::ToChar(static_cast<unsigned char>(c)).isLetterOrNumber();
}

// Where each row of a line starts at width cells: a row ends after the last
// space or tab that fits, a space or tab that meets the edge hangs past it,
// and a word longer than the row is cut at the edge. The walk may stop
// early, once a start lies past upTo or there are maxRows of them.
std::vector<std::size_t> rowStarts(const std::string& bytes, int width,
                                   std::size_t upTo = std::string::npos,
                                   std::size_t maxRows = std::string::npos) {
  std::vector<std::size_t> starts{0};
  std::size_t start = 0;
  while (start <= upTo && starts.size() < maxRows) {
    int col = 0;
    std::size_t lastBreak = start;
    std::size_t end = bytes.size();
    for (std::size_t i = start; i < bytes.size(); ++i) {
      const int w = cellAdvance(bytes[i], col, width);
      if (col + w > width) {
        end = isBreak(bytes[i]) ? i + 1 : lastBreak > start ? lastBreak : std::max(i, start + 1);
        break;
      }
      col += w;
      if (isBreak(bytes[i]))
        lastBreak = i + 1;
    }
    if (end >= bytes.size())
      return starts;
    starts.push_back(end);
    start = end;
  }
  return starts;
}

struct Line {
  std::string bytes;
  TColor color = clWindowText;
  mutable int rows = 0;
  mutable int rowsWidth = 0;
};

struct RowCol {
  Pos row = 0;
  int col = 0;
};

// What the view holds and where its selection is, kept in the plainest form.
class Model final {
public:
  std::vector<Line> lines;
  Pos anchor = 0;
  Pos caret = 0;
  TColor attr = clWindowText;
  int preferredCol = -1;
  int width = 1; // columns; set through setWidth
  // The text a copy put on the clipboard, and the lines a paste makes of it.
  struct Clip {
    std::string text;
    std::vector<std::string> pieces;
  };
  std::optional<Clip> clipboard;
  int wheelRemainder = 0;
  // The range of lines the last change wrote, for the cheap per-step check.
  std::size_t dirtyFrom = 0;
  std::size_t dirtyTo = 0;

  Pos length() const {
    Pos n = 0;
    for (const Line& l : lines)
      n += static_cast<Pos>(l.bytes.size()) + 1;
    return n > 0 ? n - 1 : 0;
  }

  int rowsOf(std::size_t line) const {
    const Line& l = lines[line];
    if (l.rowsWidth != width) {
      l.rows = static_cast<int>(rowStarts(l.bytes, width).size());
      l.rowsWidth = width;
    }
    return l.rows;
  }

  Pos physicalRows() const {
    if (FRows < 0) {
      FRows = 0;
      for (std::size_t i = 0; i < lines.size(); ++i)
        FRows += rowsOf(i);
    }
    return FRows;
  }

  void setWidth(int columns) {
    width = columns;
    FRows = -1;
  }

  // Rows as the program counts them: an empty last row after a final line
  // break is not one of them.
  Pos countedRows() const {
    const Pos rows = physicalRows();
    return lines.size() > 1 && lines.back().bytes.empty() ? rows - 1 : rows;
  }

  Pos maxTop(int page) const { return std::max<Pos>(0, countedRows() - page + 1); }

  struct Place {
    std::size_t line = 0;
    Pos col = 0;
  };
  Place locate(Pos pos) const {
    pos = std::clamp<Pos>(pos, 0, length());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto size = static_cast<Pos>(lines[i].bytes.size());
      if (pos <= size)
        return {i, pos};
      pos -= size + 1;
    }
    return {};
  }

  Pos lineStart(std::size_t line) const {
    Pos pos = 0;
    for (std::size_t i = 0; i < line; ++i)
      pos += static_cast<Pos>(lines[i].bytes.size()) + 1;
    return pos;
  }

  Pos rowOfLine(std::size_t line) const {
    Pos row = 0;
    for (std::size_t i = 0; i < line; ++i)
      row += rowsOf(i);
    return row;
  }

  // The line that shows row, and the row's index inside it.
  std::pair<std::size_t, Pos> lineOfRow(Pos row) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (row < rowsOf(i))
        return {i, row};
      row -= rowsOf(i);
    }
    return {lines.size(), 0};
  }

  RowCol rowColOf(Pos pos) const {
    if (lines.empty())
      return {};
    const Place p = locate(pos);
    const std::string& bytes = lines[p.line].bytes;
    const auto starts = rowStarts(bytes, width, static_cast<std::size_t>(p.col));
    const auto sub = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), static_cast<std::size_t>(p.col)) -
        starts.begin() - 1);
    int col = 0;
    for (auto i = starts[sub]; i < static_cast<std::size_t>(p.col); ++i)
      col += cellAdvance(bytes[i], col, width);
    return {rowOfLine(p.line) + static_cast<Pos>(sub), col};
  }

  std::string textOf(Pos from, Pos to, const std::string& lineBreak) const {
    std::string out;
    if (lines.empty() || from >= to)
      return out;
    const Place a = locate(from);
    const Place b = locate(to);
    for (std::size_t i = a.line; i <= b.line; ++i) {
      const std::string& bytes = lines[i].bytes;
      const std::size_t s = i == a.line ? static_cast<std::size_t>(a.col) : 0;
      const std::size_t e = i == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
      out.append(bytes, s, e - s);
      if (i != b.line)
        out += lineBreak;
    }
    return out;
  }

  Pos selStart() const { return std::min(anchor, caret); }
  Pos selEnd() const { return std::max(anchor, caret); }
  std::string selText() const { return textOf(selStart(), selEnd(), "\n"); }

  // What pasting the selection copied gives back, stated from the lines: the
  // selected part of each line in turn, every LF byte inside a part one more
  // line break, and a CR just before a break (an LF inside a part, or a part's
  // end before the next line) gone with it, as a CR LF pair is one break.
  std::vector<std::string> selPieces() const {
    std::vector<std::string> pieces;
    if (lines.empty() || selStart() >= selEnd())
      return {std::string()};
    const Place a = locate(selStart());
    const Place b = locate(selEnd());
    for (std::size_t i = a.line; i <= b.line; ++i) {
      const std::string& bytes = lines[i].bytes;
      const std::size_t s = i == a.line ? static_cast<std::size_t>(a.col) : 0;
      const std::size_t e = i == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
      const std::string part = bytes.substr(s, e - s);
      for (std::size_t from = 0;;) {
        const std::size_t lf = part.find('\n', from);
        std::string piece =
            part.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
        const bool breakFollows = lf != std::string::npos || i != b.line;
        if (breakFollows && !piece.empty() && piece.back() == '\r')
          piece.pop_back();
        pieces.push_back(std::move(piece));
        if (lf == std::string::npos)
          break;
        from = lf + 1;
      }
    }
    return pieces;
  }

  void select(Pos from, Pos to) {
    const Pos n = length();
    anchor = std::clamp<Pos>(from, 0, n);
    caret = std::clamp<Pos>(to, 0, n);
  }

  void append(const std::string& bytes) {
    lines.push_back({bytes, attr});
    FRows = -1;
    dirtyFrom = lines.size() - 1;
    dirtyTo = lines.size();
  }

  // Replaces the selection with pieces joined by line breaks; false when
  // there was nothing to do. The new lines take the colour of the line the
  // selection starts in; nothing left but one empty line is no lines at all.
  bool replaceSelection(const std::vector<std::string>& pieces) {
    const Pos from = selStart();
    const Pos to = selEnd();
    if (pieces.size() == 1 && pieces[0].empty() && from == to)
      return false;
    FRows = -1;
    if (lines.empty()) {
      for (const std::string& p : pieces)
        lines.push_back({p, attr});
      dirtyFrom = 0;
      dirtyTo = lines.size();
    } else {
      const Place a = locate(from);
      const Place b = locate(to);
      const TColor color = lines[a.line].color;
      const std::string head = lines[a.line].bytes.substr(0, static_cast<std::size_t>(a.col));
      const std::string tail = lines[b.line].bytes.substr(static_cast<std::size_t>(b.col));
      std::vector<Line> made;
      for (std::size_t i = 0; i < pieces.size(); ++i)
        made.push_back({(i == 0 ? head : std::string()) + pieces[i] +
                            (i + 1 == pieces.size() ? tail : std::string()),
                        color});
      const auto at = lines.begin() + static_cast<std::ptrdiff_t>(a.line);
      lines.erase(at, lines.begin() + static_cast<std::ptrdiff_t>(b.line) + 1);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(a.line), made.begin(), made.end());
      if (lines.size() == 1 && lines[0].bytes.empty())
        lines.clear();
      dirtyFrom = a.line > 0 ? a.line - 1 : 0;
      dirtyTo = std::min(lines.size(), a.line + made.size() + 1);
    }
    Pos inserted = static_cast<Pos>(pieces.size()) - 1;
    for (const std::string& p : pieces)
      inserted += static_cast<Pos>(p.size());
    anchor = caret = std::min(from + inserted, length());
    return true;
  }

  // A third click: the whole line with its line break.
  void selectLine(std::size_t line) {
    if (lines.empty())
      return;
    const Pos start = lineStart(line);
    const auto size = static_cast<Pos>(lines[line].bytes.size());
    select(start, start + size + (line + 1 == lines.size() ? 0 : 1));
  }

  // The start of row, found from the plain lines.
  Pos rowStart(Pos row) const {
    const auto [line, sub] = lineOfRow(row);
    const auto starts = rowStarts(lines[line].bytes, width);
    return lineStart(line) + static_cast<Pos>(starts[static_cast<std::size_t>(sub)]);
  }

private:
  mutable Pos FRows = -1; // physical rows, counted again after each change
};

std::string printable(const std::string& bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size() && i < 60; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\')
      out << static_cast<char>(b);
    else
      out << "\\x"
          << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
  }
  if (bytes.size() > 60)
    out << "...(" << bytes.size() << " bytes)";
  return out.str();
}

// What the top row must be after a step.
struct TopRule {
  enum Kind { Exact, CaretShown } kind = Exact;
  Pos row = 0;
};

class Session final {
public:
  Session(std::uint64_t seed, TRichEdit& view) : FRandom(seed), FView(view) {
    const QFontMetricsF fm(view.font());
    FCellWidth = fm.horizontalAdvance(QLatin1Char('0'));
    FMargin = view.WidthForColumns(0) / 2;
    FModel.setWidth(view.Columns());
  }

  // Runs one step and checks the view against the model; an empty result
  // means they agree.
  std::string step() {
    FFailure.clear();
    const Pos topBefore = top();
    TopRule rule{TopRule::Exact, topBefore};
    FCopied = false;
    pickAndRun(rule);
    if (FFailure.empty())
      checkAll(rule);
    return FFailure;
  }

  const std::deque<std::string>& recent() const { return FRecent; }
  std::size_t lineCount() const { return FModel.lines.size(); }
  bool fullCheckDue = false;

private:
  Random FRandom;
  TRichEdit& FView;
  Model FModel;
  qreal FCellWidth = 8;
  int FMargin = 2;
  std::string FFailure;
  std::deque<std::string> FRecent;
  bool FCopied = false;

  Pos top() const { return static_cast<Pos>(FView.Perform(EM_GETFIRSTVISIBLELINE, 0, 0)); }
  int page() const { return std::max(1, FView.Height() / TRichEdit::RowHeight); }
  int visibleRows() const { return std::max(1, FView.height() / TRichEdit::RowHeight); }

  void note(std::string what) {
    FRecent.push_back(std::move(what));
    if (FRecent.size() > 8)
      FRecent.pop_front();
  }

  void expect(bool ok, const std::string& what) {
    if (!ok && FFailure.empty())
      FFailure = what;
  }

  // The view's scroll step: never against its direction, never past the
  // limit from below it.
  Pos scrolled(Pos from, Pos rows) const {
    const Pos limit = FModel.maxTop(page());
    if (rows > 0)
      return std::max(from, rows > limit - from ? limit : from + rows);
    return std::min(from, rows < -from ? Pos{0} : from + rows);
  }

  Pos clampTop(Pos row) const { return std::clamp<Pos>(row, 0, FModel.maxTop(page())); }

  // The top row after the caret was moved and dragged the view along.
  Pos followCaret(Pos from) const {
    if (FModel.lines.empty())
      return from;
    const Pos row = FModel.rowColOf(FModel.caret).row;
    if (row < from)
      return clampTop(row);
    if (row >= from + visibleRows())
      return clampTop(row - visibleRows() + 1);
    return from;
  }

  Pos rowAtPoint(QPoint p, Pos topRow) const {
    return topRow + static_cast<Pos>(std::floor(p.y() / qreal(TRichEdit::RowHeight)));
  }

  // The line a point on row falls in: the first above every row, the last
  // below them.
  std::size_t lineAtRow(Pos row) const {
    const Model& m = FModel;
    if (m.lines.empty() || row < 0)
      return 0;
    if (row >= m.physicalRows())
      return m.lines.size() - 1;
    return m.lineOfRow(row).first;
  }

  // Where exactly a point or a move lands inside a row is checked by the
  // editing model's hand-worked tables, not by a second copy of the walk. Here
  // the view's caret is taken into the model once it holds what is simple to
  // know: the anchor stays when the move extends (the selection collapses when
  // it does not), and the caret lies on the row aimed at, or at the start of
  // the next one (past the end of a row whose word was cut at the edge).
  Pos takeCaret(bool extend) {
    Model& m = FModel;
    const Pos start = FView.SelStart();
    const Pos end = start + FView.SelLength();
    if (!extend) {
      expect(start == end, "a move without Shift left a selection");
      m.select(start, start);
      return start;
    }
    expect(start == m.anchor || end == m.anchor,
           "the anchor " + std::to_string(m.anchor) + " left the selection " +
               std::to_string(start) + "-" + std::to_string(end));
    const Pos caret = start == m.anchor ? end : start;
    m.select(m.anchor, caret);
    return caret;
  }

  void expectOnRow(Pos pos, Pos row, const std::string& what) {
    const Model& m = FModel;
    if (m.lines.empty() || row < 0) {
      expect(pos == 0, what + ": position " + std::to_string(pos) + " above every row");
      return;
    }
    if (row >= m.physicalRows()) {
      expect(pos == m.length(), what + ": position " + std::to_string(pos) + " below every row");
      return;
    }
    const RowCol rc = m.rowColOf(pos);
    expect(rc.row == row || (rc.row == row + 1 && rc.col == 0),
           what + ": position " + std::to_string(pos) + " on row " + std::to_string(rc.row) +
               ", aimed at row " + std::to_string(row));
  }

  // A point in or near the view. Never (0, 0): the test library takes a null
  // point for "the middle of the widget".
  QPoint randomPoint() {
    const int w = std::max(1, FView.width());
    const int h = std::max(1, FView.height());
    QPoint p(FRandom.between(-30, w + 30), FRandom.between(-30, h + 30));
    if (FRandom.chance(85))
      p = {FRandom.below(w), FRandom.below(h)};
    return p.isNull() ? QPoint(1, 0) : p;
  }

  std::string randomLine() {
    std::string s;
    switch (FRandom.below(24)) {
    case 0:
      return s;
    case 1: { // any byte at all
      const int n = FRandom.between(1, 300);
      for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>(FRandom.below(256)));
      return s;
    }
    case 2: { // a long line of words
      const int n = FRandom.between(200, 3000);
      while (static_cast<int>(s.size()) < n)
        s += std::string(static_cast<std::size_t>(FRandom.between(1, 12)),
                         static_cast<char>('a' + FRandom.below(26))) +
             ' ';
      return s;
    }
    case 3: { // a long line without a single break
      const int n = FRandom.between(200, 3000);
      for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>(FRandom.chance(10) ? 0x80 + FRandom.below(128)
                                                         : 'A' + FRandom.below(26)));
      return s;
    }
    case 4: { // tabs among short words and runs of spaces
      const int n = FRandom.between(1, 80);
      for (int i = 0; i < n; ++i) {
        const int k = FRandom.below(6);
        s.push_back(k == 0 ? '\t' : k == 1 ? ' ' : static_cast<char>('a' + FRandom.below(26)));
      }
      return s;
    }
    case 5: { // control bytes, CR and LF among them
      const int n = FRandom.between(1, 40);
      for (int i = 0; i < n; ++i) {
        const int b = FRandom.below(34);
        s.push_back(static_cast<char>(b == 32 ? 127 : b == 33 ? 'x' : b));
      }
      return s;
    }
    case 6:
      return testing::allBytes();
    default: { // a short line as a server would send it
      const int n = FRandom.between(1, 60);
      for (int i = 0; i < n; ++i)
        s.push_back(FRandom.chance(15) ? ' ' : static_cast<char>(FRandom.between(0x21, 0x7E)));
      return s;
    }
    }
  }

  TColor randomColor() {
    static const TColor colors[] = {clRed,   0x00B000, 0xB00000, 0xFF0080, clWindowText,
                                    clBlack, clWhite,  0x123456, 0x00FFFF, 0x808080};
    return colors[FRandom.below(static_cast<int>(std::size(colors)))];
  }

  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(&FView, static_cast<Qt::Key>(k), mods);
  }

  // An edit by key or clipboard: the caret must end in view and the top row
  // within its limit.
  void edited(bool changed, TopRule& rule) {
    if (changed)
      rule.kind = TopRule::CaretShown;
  }

  void pickAndRun(TopRule& rule) {
    Model& m = FModel;
    // A transcript that has grown large starts again, as select all and
    // delete leave it.
    if (m.lines.size() > 2000 || m.length() > 400000) {
      note("Ctrl+A, Delete (reset)");
      key(Qt::Key_A, Qt::ControlModifier);
      key(Qt::Key_Delete);
      m.select(0, m.length());
      edited(m.replaceSelection({std::string()}), rule);
      m.preferredCol = -1;
      fullCheckDue = true;
      return;
    }
    const int roll = FRandom.below(100);
    if (roll < 20) {
      const int n = FRandom.chance(75) ? 1 : FRandom.between(2, 60);
      for (int i = 0; i < n; ++i) {
        const std::string line = randomLine();
        note("Add(\"" + printable(line) + "\")");
        FView.Lines().Add(line);
        m.append(line);
      }
      if (n > 1)
        fullCheckDue = true;
    } else if (roll < 25) {
      const int choice = FRandom.below(6);
      const Pos len = m.length();
      const int start = choice == 0   ? -FRandom.between(1, 1000)
                        : choice == 1 ? INT_MIN
                        : choice == 2 ? INT_MAX
                        : choice == 3 ? static_cast<int>(len) + FRandom.between(0, 5)
                                      : FRandom.between(0, static_cast<int>(len));
      note("SetSelStart(" + std::to_string(start) + ")");
      FView.SetSelStart(start);
      m.select(start, start);
      m.preferredCol = -1;
    } else if (roll < 30) {
      const int choice = FRandom.below(6);
      const int length = choice == 0   ? -FRandom.between(1, 50)
                         : choice == 1 ? INT_MIN
                         : choice == 2 ? INT_MAX
                         : choice == 3 ? 0
                                       : FRandom.between(0, 200);
      note("SetSelLength(" + std::to_string(length) + ")");
      FView.SetSelLength(length);
      const Pos start = m.selStart();
      m.select(start, start + length);
      m.preferredCol = -1;
    } else if (roll < 33) {
      const TColor color = randomColor();
      note("SetColor(" + std::to_string(color) + ")");
      FView.SelAttributes().SetColor(color);
      m.attr = color;
    } else if (roll < 43) {
      typeSome(rule);
    } else if (roll < 52) {
      editKeys(rule);
    } else if (roll < 64) {
      moveKeys(rule);
    } else if (roll < 70) {
      clipboardKeys(rule);
    } else if (roll < 76) {
      lineScroll(rule);
    } else if (roll < 79) {
      wheel(rule);
    } else if (roll < 83) {
      resize(rule);
    } else if (roll < 90) {
      click(rule);
    } else if (roll < 96) {
      drag(rule);
    } else {
      doubleClick(rule);
    }
  }

  void typeSome(TopRule& rule) {
    struct Typed {
      const char16_t* text;
      const char* bytes;
    };
    static const Typed beyondAscii[] = {
        {u"\u00e9", "\xE9"}, {u"\u20ac", "\x80"}, {u"\u00ff", "\xFF"},
        {u"\u0152", "\x8C"}, {u"\u65e5", "?"},    {u"\U0001F600", "?"},
    };
    const int n = FRandom.between(1, 4);
    for (int i = 0; i < n; ++i) {
      std::string bytes;
      if (FRandom.chance(25)) {
        const Typed& t = beyondAscii[FRandom.below(static_cast<int>(std::size(beyondAscii)))];
        testing::typeText(&FView, QString::fromUtf16(t.text));
        bytes = t.bytes;
      } else {
        const char c = static_cast<char>(FRandom.between(0x20, 0x7E));
        QTest::keyClick(&FView, c);
        bytes = std::string(1, c);
      }
      note("type \"" + printable(bytes) + "\"");
      edited(FModel.replaceSelection({bytes}), rule);
      FModel.preferredCol = -1;
    }
  }

  void editKeys(TopRule& rule) {
    Model& m = FModel;
    const int k = FRandom.below(3);
    if (k == 0) {
      note("Backspace");
      key(Qt::Key_Backspace);
      if (m.anchor == m.caret && m.caret > 0)
        m.caret -= 1;
      edited(m.replaceSelection({std::string()}), rule);
    } else if (k == 1) {
      note("Delete");
      key(Qt::Key_Delete);
      if (m.anchor == m.caret && m.caret < m.length())
        m.caret += 1;
      edited(m.replaceSelection({std::string()}), rule);
    } else {
      const bool pad = FRandom.chance(20);
      note(pad ? "Enter (keypad)" : "Return");
      key(pad ? Qt::Key_Enter : Qt::Key_Return);
      edited(m.replaceSelection({std::string(), std::string()}), rule);
    }
    m.preferredCol = -1;
  }

  void moveKeys(TopRule& rule) {
    Model& m = FModel;
    const bool shift = FRandom.chance(40);
    const bool ctrl = FRandom.chance(25);
    Qt::KeyboardModifiers mods;
    if (shift)
      mods |= Qt::ShiftModifier;
    if (ctrl)
      mods |= Qt::ControlModifier;
    const std::string modText = std::string(shift ? "Shift+" : "") + (ctrl ? "Ctrl+" : "");
    auto moveTo = [&](Pos pos) { m.select(shift ? m.anchor : pos, pos); };
    const int k = FRandom.below(8);
    if (k < 4) {
      static const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown};
      static const char* names[] = {"Up", "Down", "PageUp", "PageDown"};
      note(modText + names[k]);
      const Pos before = top();
      key(keys[k], mods);
      const RowCol here = m.rowColOf(m.caret);
      if (m.preferredCol < 0)
        m.preferredCol = here.col;
      const Pos stepRows = k < 2 ? 1 : visibleRows();
      const Pos sign = k == 0 || k == 2 ? -1 : 1;
      Pos t = stepRows > 1 ? scrolled(before, sign * stepRows) : before;
      const Pos row = here.row + sign * stepRows;
      expectOnRow(takeCaret(shift), row, names[k]);
      rule = {TopRule::Exact, followCaret(t)};
      return;
    }
    m.preferredCol = -1;
    const Pos before = top();
    if (k == 4 || k == 5) {
      const bool left = k == 4;
      note(modText + (left ? "Left" : "Right"));
      key(left ? Qt::Key_Left : Qt::Key_Right, mods);
      if (!shift && m.anchor != m.caret && !ctrl)
        moveTo(left ? m.selStart() : m.selEnd());
      else if (ctrl) {
        const Pos from = m.caret;
        const Pos pos = takeCaret(shift);
        expect(left ? pos < from || from == 0 : pos > from || from == m.length(),
               "Ctrl+arrow from " + std::to_string(from) + " to " + std::to_string(pos));
      } else
        moveTo(left ? std::max<Pos>(m.caret - 1, 0) : std::min(m.caret + 1, m.length()));
      rule = {TopRule::Exact, followCaret(before)};
      return;
    }
    const bool home = k == 6;
    note(modText + (home ? "Home" : "End"));
    key(home ? Qt::Key_Home : Qt::Key_End, mods);
    if (ctrl) {
      moveTo(home ? 0 : m.length());
      rule = {TopRule::Exact, home ? 0 : m.maxTop(page())};
      return;
    }
    const RowCol here = m.rowColOf(m.caret);
    const Pos pos = takeCaret(shift);
    if (home && !m.lines.empty())
      expect(pos == m.rowStart(here.row), "Home to " + std::to_string(pos) +
                                              ", the row starts at " +
                                              std::to_string(m.rowStart(here.row)));
    else
      expectOnRow(pos, here.row, "End");
    rule = {TopRule::Exact, followCaret(before)};
  }

  void copied() {
    if (FModel.anchor != FModel.caret) {
      FModel.clipboard = Model::Clip{FModel.selText(), FModel.selPieces()};
      FCopied = true;
    }
  }

  void clipboardKeys(TopRule& rule) {
    Model& m = FModel;
    const int k = FRandom.below(8);
    if (k == 0) {
      note("Ctrl+A");
      key(Qt::Key_A, Qt::ControlModifier);
      m.select(0, m.length());
    } else if (k <= 2) {
      const bool insert = k == 2;
      note(insert ? "Ctrl+Insert" : "Ctrl+C");
      key(insert ? Qt::Key_Insert : Qt::Key_C, Qt::ControlModifier);
      copied();
    } else if (k <= 5) {
      const bool insert = k == 5;
      note(insert ? "Shift+Insert" : "Ctrl+V");
      if (insert)
        key(Qt::Key_Insert, Qt::ShiftModifier);
      else
        key(Qt::Key_V, Qt::ControlModifier);
      if (m.clipboard && !m.clipboard->text.empty())
        edited(m.replaceSelection(m.clipboard->pieces), rule);
    } else {
      const bool del = k == 7;
      note(del ? "Shift+Delete" : "Ctrl+X");
      if (del)
        key(Qt::Key_Delete, Qt::ShiftModifier);
      else
        key(Qt::Key_X, Qt::ControlModifier);
      copied();
      edited(m.replaceSelection({std::string()}), rule);
    }
    // The clipboard keys leave the column kept for up and down as it was.
  }

  void lineScroll(TopRule& rule) {
    const int choice = FRandom.below(10);
    const std::intptr_t rows = choice == 0   ? INTPTR_MAX
                               : choice == 1 ? INTPTR_MIN
                               : choice == 2 ? FRandom.between(-1000000, 1000000)
                                             : FRandom.between(-30, 30);
    note("EM_LINESCROLL " + std::to_string(rows));
    const Pos before = top();
    FView.Perform(EM_LINESCROLL, FRandom.between(-3, 3), rows);
    rule = {TopRule::Exact, scrolled(before, rows)};
  }

  void wheel(TopRule& rule) {
    static const int deltas[] = {120, -120, 240, -360, 60, -60, 30, 1200, -1200};
    const int dy = deltas[FRandom.below(static_cast<int>(std::size(deltas)))];
    note("wheel " + std::to_string(dy));
    const Pos before = top();
    const QPointF at(5, 5);
    QWheelEvent event(at, FView.viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(FView.viewport(), &event);
    FModel.wheelRemainder += dy;
    const int steps = FModel.wheelRemainder / 120;
    FModel.wheelRemainder -= steps * 120;
    rule = {TopRule::Exact,
            steps != 0 ? scrolled(before, -Pos{steps} * QApplication::wheelScrollLines()) : before};
  }

  void resize(TopRule& rule) {
    static const int widths[] = {0, 1, 3, 5, 8, 12, 20};
    static const int heights[] = {0, 1, 14, 15, 29, 30, 44};
    const int w = FRandom.chance(30) ? widths[FRandom.below(7)] : FRandom.between(30, 700);
    const int h = FRandom.chance(30) ? heights[FRandom.below(7)] : FRandom.between(45, 400);
    note("resize " + std::to_string(w) + "x" + std::to_string(h));
    Model& m = FModel;
    const Pos before = top();
    const Pos rowsBefore = m.physicalRows();
    const Pos countedBefore = m.countedRows();
    // Whether it showed the end is judged as the writer judges it, with the
    // page from before the resize: the top row at Count - Page + 1 or past it.
    const bool atEnd = !m.lines.empty() && before >= std::max<Pos>(0, countedBefore - page() + 1);
    const auto [topLine, topSub] = m.lineOfRow(before);
    FView.resize(w, h);
    waitForWrap();
    const int columns =
        std::max(1, static_cast<int>(std::floor((FView.width() - 2 * FMargin) / FCellWidth)));
    expect(FView.Columns() == columns, "Columns() " + std::to_string(FView.Columns()) +
                                           ", the width holds " + std::to_string(columns));
    if (columns == m.width) {
      // A shorter page brings the top row down to the new end; a taller one
      // leaves it past the end.
      rule = {TopRule::Exact, atEnd ? std::max(before, m.maxTop(page())) : before};
      return;
    }
    m.setWidth(columns);
    if (atEnd)
      rule = {TopRule::Exact, m.maxTop(page())};
    else if (before >= rowsBefore)
      rule = {TopRule::Exact, before + m.physicalRows() - rowsBefore};
    else
      rule = {TopRule::Exact, m.rowOfLine(topLine) + std::min<Pos>(topSub, m.rowsOf(topLine) - 1)};
  }

  void click(TopRule& rule) {
    Model& m = FModel;
    const QPoint p = randomPoint();
    const bool shift = FRandom.chance(25);
    note(std::string(shift ? "shift-" : "") + "click " + std::to_string(p.x()) + "," +
         std::to_string(p.y()));
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QTest::mouseClick(FView.viewport(), Qt::LeftButton, mods, p);
    expectOnRow(takeCaret(shift), rowAtPoint(p, top()), "click");
    m.preferredCol = -1;
    rule = {TopRule::Exact, rule.row};
  }

  void drag(TopRule& rule) {
    Model& m = FModel;
    QWidget* vp = FView.viewport();
    const QPoint from = randomPoint();
    note("drag from " + std::to_string(from.x()) + "," + std::to_string(from.y()));
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    Pos t = top();
    expectOnRow(takeCaret(false), rowAtPoint(from, t), "press");
    m.preferredCol = -1;
    const int moves = FRandom.between(1, 4);
    QPoint to = from;
    for (int i = 0; i < moves; ++i) {
      to = randomPoint();
      note("  to " + std::to_string(to.x()) + "," + std::to_string(to.y()));
      QTest::mouseMove(vp, to);
      if (to.y() < 0)
        t = scrolled(t, -1);
      else if (to.y() >= vp->height())
        t = scrolled(t, 1);
      expectOnRow(takeCaret(true), rowAtPoint(to, t), "drag");
    }
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    rule = {TopRule::Exact, t};
  }

  // A double click, then a press on the same spot: a third click if it comes
  // soon enough, which the clock decides, so either outcome is taken.
  void doubleClick(TopRule& rule) {
    Model& m = FModel;
    QWidget* vp = FView.viewport();
    const QPoint p = randomPoint();
    note("double click " + std::to_string(p.x()) + "," + std::to_string(p.y()));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, p);
    const Pos row = rowAtPoint(p, top());
    // A word (a run of word bytes that the line does not go on with) or one
    // byte, in the line under the point.
    m.select(FView.SelStart(), FView.SelStart() + FView.SelLength());
    if (m.anchor != m.caret) {
      const Model::Place a = m.locate(m.anchor);
      const std::string& bytes = m.lines[a.line].bytes;
      const auto from = static_cast<std::size_t>(a.col);
      const auto to = from + static_cast<std::size_t>(m.caret - m.anchor);
      bool word = to <= bytes.size() && (to - from == 1 || isWordByte(bytes[from]));
      for (std::size_t i = from; word && to - from > 1 && i < to; ++i)
        word = isWordByte(bytes[i]);
      if (word && isWordByte(bytes[from]))
        word = (from == 0 || !isWordByte(bytes[from - 1])) &&
               (to == bytes.size() || !isWordByte(bytes[to]));
      expect(word && a.line == lineAtRow(row),
             "double click selected \"" + printable(m.selText()) + "\"");
    }
    QTest::mousePress(vp, Qt::LeftButton, {}, p);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, p);
    m.preferredCol = -1;
    Model third = m;
    third.selectLine(lineAtRow(row));
    if (FView.SelStart() == third.selStart() &&
        FView.SelLength() == third.selEnd() - third.selStart()) {
      note("  (a third click)");
      m.select(third.anchor, third.caret);
    } else {
      expectOnRow(takeCaret(false), row, "click after a double click");
    }
    rule = {TopRule::Exact, rule.row};
  }

  // Re-counting rows in the background takes slices of the loop; only a view
  // that never finishes it fails here.
  void waitForWrap() {
    if (FView.WrapPending() && !QTest::qWaitFor([this] { return !FView.WrapPending(); }, 600000))
      expect(false, "the rows are never re-counted");
  }

  void expectSelection(const std::string& when) {
    const Model& m = FModel;
    expect(FView.SelStart() == m.selStart() && FView.SelLength() == m.selEnd() - m.selStart(),
           "selection " + std::to_string(FView.SelStart()) + "+" +
               std::to_string(FView.SelLength()) + ", expected " + std::to_string(m.selStart()) +
               "+" + std::to_string(m.selEnd() - m.selStart()) + " " + when);
  }

  void checkLine(std::size_t i) {
    const Line& l = FModel.lines[i];
    const int index = static_cast<int>(i);
    const AnsiString got = FView.StoredLine(index);
    if (got != l.bytes)
      expect(false, "line " + std::to_string(i) + " is \"" + printable(got) + "\", expected \"" +
                        printable(l.bytes) + "\"");
    const TColor color = FView.StoredLineColor(index);
    if (color != l.color)
      expect(false, "line " + std::to_string(i) + " colour " + std::to_string(color) +
                        ", expected " + std::to_string(l.color));
  }

  void checkAll(const TopRule& rule) {
    const Model& m = FModel;
    // Painting runs through the same row layout; now and then is enough.
    if (FRandom.chance(20))
      FView.viewport()->repaint();
    expect(Application && FView.isVisible(), "the view is gone");

    // Bytes and colours: the lines the step wrote every time, all of them now
    // and then.
    expect(FView.StoredLineCount() == static_cast<int>(m.lines.size()),
           "StoredLineCount " + std::to_string(FView.StoredLineCount()) + ", expected " +
               std::to_string(m.lines.size()));
    if (!FFailure.empty())
      return;
    const bool full = fullCheckDue || m.lines.size() <= 40;
    if (full) {
      for (std::size_t i = 0; i < m.lines.size(); ++i)
        checkLine(i);
      std::string text;
      for (std::size_t i = 0; i < m.lines.size(); ++i)
        text += (i ? "\r\n" : "") + m.lines[i].bytes;
      expect(FView.Text() == text, "Text() differs from the lines");
      fullCheckDue = false;
    } else {
      for (std::size_t i = m.dirtyFrom; i < m.dirtyTo && i < m.lines.size(); ++i)
        checkLine(i);
      if (!m.lines.empty())
        checkLine(m.locate(m.caret).line);
    }

    // The selection, its text, and what a copy put on the clipboard.
    const Pos length = m.length();
    expect(FView.SelStart() >= 0 && FView.SelLength() >= 0 &&
               FView.SelStart() + Pos{FView.SelLength()} <= length,
           "selection out of the text");
    expectSelection("");
    const std::string selected = m.selText();
    const AnsiString shown = FView.SelText();
    if (shown != selected)
      expect(false,
             "SelText \"" + printable(shown) + "\", expected \"" + printable(selected) + "\"");
    if (FCopied) {
      const QString clip = QGuiApplication::clipboard()->text();
      expect(clip == ansi::ToQString(m.clipboard->text),
             "the clipboard does not hold the selection");
      expect(ansi::FromQString(clip) == m.clipboard->text, "the clipboard's text loses bytes");
    }

    // Rows: the count at the current width, the top row, the caret's row.
    waitForWrap();
    expect(FView.Columns() == m.width, "Columns() " + std::to_string(FView.Columns()) +
                                           ", expected " + std::to_string(m.width));
    const Pos counted = m.countedRows();
    expect(FView.Lines().Count() == counted, "Lines().Count() " +
                                                 std::to_string(FView.Lines().Count()) +
                                                 ", expected " + std::to_string(counted));
    const Pos t = top();
    const Pos limit = m.maxTop(page());
    expect(t >= 0 && t <= std::max<Pos>(limit, m.physicalRows()),
           "top row " + std::to_string(t) + " past every row");
    if (rule.kind == TopRule::Exact) {
      expect(t == rule.row,
             "top row " + std::to_string(t) + ", expected " + std::to_string(rule.row));
    } else {
      expect(t <= limit, "top row " + std::to_string(t) + " past the end after an edit (limit " +
                             std::to_string(limit) + ")");
      const int y = FView.CharRect(static_cast<int>(m.caret)).Top;
      expect(y >= 0 && y < visibleRows() * TRichEdit::RowHeight,
             "the caret is out of view after an edit (y " + std::to_string(y) + ")");
    }
    if (!FFailure.empty())
      return;
    for (const Pos pos :
         {m.caret, static_cast<Pos>(FRandom.between(0, static_cast<int>(length)))}) {
      const RowCol rc = m.rowColOf(pos);
      const int y = FView.CharRect(static_cast<int>(pos)).Top;
      expect(y == (rc.row - t) * TRichEdit::RowHeight,
             "position " + std::to_string(pos) + " shows at y " + std::to_string(y) +
                 ", expected row " + std::to_string(rc.row) + " (top " + std::to_string(t) + ")");
    }
  }
};

} // namespace

class TestRichEditModel final : public QObject {
  Q_OBJECT

  std::vector<AnsiString> FReports;

private Q_SLOTS:
  void initTestCase() {
    Application->SetErrorReport([this](const AnsiString& message) { FReports.push_back(message); });
  }

  void init() {
    QGuiApplication::clipboard()->clear();
    FReports.clear();
  }

  void randomSession_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("seed 1, ordinary view") << 1u << 2500 << 400 << 150;
    QTest::newRow("seed 2, ordinary view") << 2u << 2500 << 400 << 150;
    QTest::newRow("seed 3, narrow view") << 3u << 2500 << 60 << 100;
    QTest::newRow("seed 4, one row high") << 4u << 2500 << 300 << 20;
    QTest::newRow("seed 5, wide and tall") << 5u << 2500 << 700 << 400;
  }

  void randomSession() {
    QFETCH(unsigned, seed);
    QFETCH(int, steps);
    QFETCH(int, width);
    QFETCH(int, height);
    QWidget window;
    window.resize(800, 600);
    auto* view = new TRichEdit(&window);
    view->setGeometry(0, 0, width, height);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    view->setFocus();

    Session session(seed, *view);
    for (int step = 0; step < steps; ++step) {
      if (step % 25 == 0)
        session.fullCheckDue = true;
      std::string failure = session.step();
      if (failure.empty() && !FReports.empty())
        failure = "error report: " + FReports.front();
      if (!failure.empty()) {
        std::string history;
        for (const std::string& op : session.recent())
          history += "\n    " + op;
        QFAIL(
            qPrintable(QStringLiteral("seed %1, step %2: %3\n  last operations:%4")
                           .arg(seed)
                           .arg(step)
                           .arg(QString::fromStdString(failure), QString::fromStdString(history))));
      }
    }
  }
};

LANTREL_TEST_MAIN(TestRichEditModel)
#include "tst_richedit_model.moc"
