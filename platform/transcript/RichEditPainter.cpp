/*
 * Draws the store's visible rows on a grid of cells, from the top row down. For each row Paint
 * lays the find marks and the time stamp first, then cuts the row where the selection or a
 * recoloured mark begins or ends, and hands each piece to DrawSpan, which returns the column where
 * the next one starts. Text colours come from two caches, one for the plain background and one for
 * the marks. SetFont supplies the cell width, row height and baseline that all of this is measured
 * with.
 */
#include "RichEditPainter.h"

#include "Graphics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace richedit {

void Painter::SetFont(const QFont& font, int rowHeight) {
  FFont = font;
  // At least 1, since Paint moves down by this height: with 0 it would never reach the bottom and
  // would walk the whole store.
  FRowHeight = std::max(1, rowHeight);
  const QFontMetricsF fm(font);
  FCellWidth = fm.horizontalAdvance(QLatin1Char('0'));
  if (FCellWidth <= 0)
    FCellWidth = 8;
  // The spare height is split evenly above and below: a row of 15 with a font of height 13 and
  // ascent 10 puts the baseline at 1 + 10 = 11.
  FBaseline = (FRowHeight - fm.height()) / 2 + fm.ascent();
  FCells.Update(fm, FCellWidth);
}

QColor Painter::ColorOf(TColor color) {
  // The cached shades hold for the current FBackground only; Paint empties the list when the
  // background changes.
  for (const auto& [key, value] : FColors)
    if (key == color)
      return value;
  FColors.emplace_back(color, graphics::Readable(graphics::ToQColor(color), FBackground));
  return FColors.back().second;
}

QColor Painter::MarkedColorOf(TColor color, const QColor& behind) const {
  for (const MarkedColor& m : FMarkedColors)
    if (m.color == color && m.behind == behind.rgba())
      return m.shade;
  // Keeps the linear search short: a new pair that finds 64 entries empties the cache, and shades
  // are computed again as needed.
  if (FMarkedColors.size() >= 64)
    FMarkedColors.clear();
  FMarkedColors.push_back({color, behind.rgba(), graphics::Readable(graphics::ToQColor(color), behind)});
  return FMarkedColors.back().shade;
}

int Painter::DrawSpan(QPainter& p, std::string_view bytes, std::size_t from, std::size_t to,
                      int col, int y, int width, const QColor& color, const QColor& back) const {
  p.setPen(color);
  const qreal base = y + FBaseline;
  QString run;
  int runCol = col;
  // Plain characters gather in run, which began at column runCol. Whatever is not plain flushes it
  // first, so that the text before lands in its own cells.
  auto flush = [&] {
    if (!run.isEmpty()) {
      p.drawText(QPointF(XOf(runCol), base), run);
      run.clear();
    }
  };
  const Decoding decoding = FCells.GetDecoding();
  for (std::size_t i = from; i < to; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    if (const char32_t decoded = FCells.Decoded(bytes, i, length)) {
      // A character read from a UTF-8 sequence, in its one or two cells.
      flush();
      p.drawText(QPointF(XOf(col), base), QString::fromUcs4(&decoded, 1));
      col += CharCells(decoded);
      i += length - 1;
      continue;
    }
    // The step depends on the column as well as the byte, so a piece must start at the column the
    // one before it returned.
    const int w = StepCell(bytes, i, col, width, decoding).cells;
    if (byte == '\t') {
      flush();
    } else if (FCells.Plain(byte)) {
      if (run.isEmpty())
        runCol = col;
      run += FCells.Shown(byte);
    } else {
      flush();
      if (!FCells.Pictures() && IsControl(byte)) {
        // A control byte shown without pictures is inverted: a box in the text colour, one pixel
        // short at top and bottom, with its character in the background colour. The pen is then
        // set back for what follows.
        p.fillRect(QRectF(XOf(col), y + 1, FCellWidth, FRowHeight - 2), color);
        p.setPen(back);
        p.drawText(QPointF(XOf(col), base), QString(FCells.Shown(byte)));
        p.setPen(color);
      } else {
        p.drawText(QPointF(XOf(col), base), QString(FCells.Shown(byte)));
      }
    }
    col += w;
  }
  flush();
  return col;
}

void Painter::Paint(QPainter& p, const QRect& area, const Store& store, const Frame& frame) {
  const QPalette& pal = frame.palette;
  if (pal.color(QPalette::Base) != FBackground) {
    FBackground = pal.color(QPalette::Base);
    FColors.clear();
  }
  p.fillRect(area, FBackground);
  p.setFont(FFont);
  const QColor caretColor = pal.color(QPalette::Text);
  // With no rows to draw, only an empty store shows a caret, in the first cell.
  if (store.LineCount() == 0 || store.Top() >= store.RowCount()) {
    if (frame.showCaret && store.LineCount() == 0)
      p.fillRect(QRectF(XOf(0), 0, 1, FRowHeight), caretColor);
    return;
  }
  const int width = store.Width();
  const Decoding decoding = store.GetDecoding();
  const std::int64_t from = frame.selFrom;
  const std::int64_t to = frame.selTo;
  const QColor highlight = pal.color(QPalette::Highlight);
  const QColor background = pal.color(QPalette::Base);
  const QColor highlightText = pal.color(QPalette::HighlightedText);

  const auto place = store.LocateRow(store.Top());
  std::int64_t line = place.line;
  // The top row may be a later row of a wrapped line; the lines after it start at row 0.
  auto sub = static_cast<std::size_t>(place.sub);
  std::int64_t lineStart = store.LineStart(line);
  int y = 0;
  const QColor markColor(255, 226, 102);
  const QColor matchColor(255, 150, 50);
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  std::vector<std::size_t> edges;
  while (y < frame.height && line < store.LineCount()) {
    const std::string_view bytes = store.Bytes(line);
    const QColor color = ColorOf(store.Color(line));
    const auto& starts = store.RowStarts(line);
    marks.clear();
    if (frame.marks) {
      // Matches are sought in the whole line, not row by row, so one that wraps is found too. The
      // search resumes after each match, so they do not overlap: "aa" in "aaaa" gives 0 and 2.
      const std::size_t n = frame.marks->bytes.size();
      for (auto at = FindForward(bytes, *frame.marks, 0); at;
           at = FindForward(bytes, *frame.marks, *at + n))
        marks.emplace_back(*at, *at + n);
    }
    // Text on a mark keeps the line's colour where that reads there (always
    // on a light theme): the row is then drawn in as few pieces as without
    // marks.
    const TColor own = store.Color(line);
    const bool recolorMarks = !marks.empty() && (MarkedColorOf(own, markColor) != color ||
                                                 MarkedColorOf(own, matchColor) != color);
    const bool lastLine = line + 1 == store.LineCount();
    for (; sub < starts.size() && y < frame.height; ++sub, y += FRowHeight) {
      // A row outside area is skipped, but the loop still advances y, so the rows below keep their
      // places.
      if (y + FRowHeight <= area.top() || y > area.bottom())
        continue;
      const bool lastRow = sub + 1 == starts.size();
      const std::size_t a = starts[sub];
      const std::size_t b = lastRow ? bytes.size() : starts[sub + 1];
      // A selection that misses the row collapses to one of its ends and leaves nothing selected.
      // For a line at 100 and a row of bytes 0 to 80, a selection from 150 to 300 becomes 50 to
      // 80.
      auto clampToRow = [&](std::int64_t pos) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(
            pos - lineStart, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)));
      };
      for (const auto& [ma, mb] : marks) {
        if (mb <= a || ma >= b)
          continue;
        // The part of the match on this row: with a row ending at 80, a match from 78 to 83 is
        // marked 78 to 80 here and 80 to 83 on the next.
        const std::size_t ra = std::max(ma, a);
        const std::size_t rb = std::min(mb, b);
        const int c0 = CellsBetween(bytes, a, ra, width, decoding);
        const int c1 = CellsBetween(bytes, ra, rb, width, decoding, c0);
        const bool current = lineStart + static_cast<std::int64_t>(ma) == frame.matchFrom;
        p.fillRect(QRectF(XOf(c0), y, (c1 - c0) * FCellWidth, FRowHeight),
                   current ? matchColor : markColor);
      }
      if (frame.times && sub == 0) {
        const std::string stamp = StampOf(store, line);
        p.setPen(pal.color(QPalette::PlaceholderText));
        // Drawn from Margin and not XOf, which already starts to the right of the gutter.
        p.drawText(QPointF(Margin, y + FBaseline),
                   QString::fromLatin1(stamp.data(), static_cast<int>(stamp.size())));
      }
      const std::size_t selA = clampToRow(from);
      const std::size_t selB = clampToRow(to);
      // The row in pieces of one look each: selected, on a mark, or plain.
      edges.assign({a, b, selA, selB});
      if (recolorMarks)
        for (const auto& [ma, mb] : marks)
          for (const std::size_t e : {ma, mb})
            if (e > a && e < b)
              edges.push_back(e);
      // Sorted and without duplicates, neighbouring edges bound one piece each: a row of 0 to 80
      // selected from 10 to 20 gives 0-10, 10-20 and 20-80. An empty row has a single edge and
      // draws no text.
      std::sort(edges.begin(), edges.end());
      edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
      int col = 0;
      for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const std::size_t x = edges[k];
        const std::size_t y2 = edges[k + 1];
        if (x < a || y2 > b)
          continue;
        // Testing the first byte is enough, because the selection's ends are edges. The selection
        // is tested before the marks, so its highlight covers them.
        if (x >= selA && x < selB) {
          const int end = CellsBetween(bytes, x, y2, width, decoding, col);
          p.fillRect(QRectF(XOf(col), y, (end - col) * FCellWidth, FRowHeight), highlight);
          col = DrawSpan(p, bytes, x, y2, col, y, width, highlightText, highlight);
          continue;
        }
        // Without recolouring, the marks are not edges and the text runs across them in the line's
        // colour; their rectangles are already painted.
        const auto mark =
            !recolorMarks ? marks.end() : std::find_if(marks.begin(), marks.end(), [x](const auto& m) {
              return m.first <= x && x < m.second;
            });
        if (mark == marks.end()) {
          col = DrawSpan(p, bytes, x, y2, col, y, width, color, background);
          continue;
        }
        const bool current = lineStart + static_cast<std::int64_t>(mark->first) == frame.matchFrom;
        const QColor behind = current ? matchColor : markColor;
        // Made readable from the line's own colour, not from its shade for the background.
        const QColor onMark = MarkedColorOf(own, behind);
        col = DrawSpan(p, bytes, x, y2, col, y, width, onMark, behind);
      }
      // The line break has a position of its own, shown as half a cell when selected: a line at
      // 100 with 5 bytes has it at 105, so a selection from 100 to 106 includes it.
      const std::int64_t breakPos = lineStart + static_cast<std::int64_t>(bytes.size());
      if (lastRow && !lastLine && from <= breakPos && breakPos < to)
        p.fillRect(QRectF(XOf(col), y, FCellWidth / 2, FRowHeight), highlight);
      if (frame.showCaret) {
        const std::int64_t c = frame.caret - lineStart;
        // A caret at the end of a wrapped row belongs to the start of the next one; only the
        // line's last row takes it at b, so it is drawn once.
        if (c >= static_cast<std::int64_t>(a) &&
            (c < static_cast<std::int64_t>(b) || (lastRow && c == static_cast<std::int64_t>(b)))) {
          const int caretCol = CellsBetween(bytes, a, static_cast<std::size_t>(c), width, decoding);
          p.fillRect(QRectF(XOf(caretCol), y, 1, FRowHeight), caretColor);
        }
      }
    }
    // The extra 1 is the line break's position.
    lineStart += static_cast<std::int64_t>(bytes.size()) + 1;
    sub = 0;
    ++line;
  }
}

} // namespace richedit
