#pragma once
// Paints the transcript's visible rows: each row's bytes in their line's
// colour (made readable on the theme's background, see graphics::Readable),
// the selection inverted, the caret as a one-pixel bar. Bytes are
// only ever drawn as the characters CellText gives them, never as markup.
// Runs of one-cell characters go out in one call; a tab leaves its cells
// empty, and a character of another width is drawn in its cell alone. While
// text is being looked for, its matches on screen are marked behind the text.

#include "LineTimes.h"
#include "RichEditCells.h"
#include "TextFind.h"

#include <QColor>
#include <QFont>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;
class QPalette;
class QRect;

namespace richedit {

class Painter final {
public:
  // A row's height at the text's own size; rows grow and shrink with it.
  static constexpr int RowHeight = 15;
  // Room left of the first cell, so that a caret at column 0 shows.
  static constexpr int Margin = 2;

  // Takes the font's metrics: the cell width of its '0' and the baseline
  // that centres its height in a row of rowHeight pixels.
  void SetFont(const QFont& font, int rowHeight = RowHeight);
  int RowPixels() const { return FRowHeight; }
  void ForgetColors() { FColors.clear(); }
  void SetDecoding(Decoding decoding) { FCells.SetDecoding(decoding); }

  qreal CellWidth() const { return FCellWidth; }
  // Cells left of every row for the lines' times; 0 while they are hidden.
  void SetGutter(int cells) { FGutter = cells; }
  int Gutter() const { return FGutter; }
  qreal XOf(int col) const { return Margin + (FGutter + col) * FCellWidth; }
  const CellText& Cells() const { return FCells; }

  // What one paint needs to know of the view.
  struct Frame {
    const QPalette& palette;
    int height = 0; // of the viewport
    std::int64_t selFrom = 0;
    std::int64_t selTo = 0;
    std::int64_t caret = 0;
    bool showCaret = false;
    // The text being looked for, every match on screen marked; none when null.
    const FindPattern* marks = nullptr;
    // Where the match found last starts, marked more strongly; -1: none.
    std::int64_t matchFrom = -1;
    // Whether the lines' times show, in the gutter on each line's first row.
    bool times = false;
  };
  // Paints the rows from the store's top row that meet area. Reads the store
  // only: the rows on screen are counted before (EditModel::CountScreen).
  void Paint(QPainter& p, const QRect& area, const Store& store, const Frame& frame);

private:
  QColor ColorOf(TColor color);
  // A line's colour as drawn behind a find mark: kept readable there too.
  QColor MarkedColorOf(TColor color, const QColor& behind) const;
  // Draws bytes [from, to) of a row from cell col on; returns the column after.
  int DrawSpan(QPainter& p, std::string_view bytes, std::size_t from, std::size_t to, int col,
               int y, int width, const QColor& color, const QColor& back) const;

  QFont FFont;
  int FRowHeight = RowHeight;
  qreal FCellWidth = 8;
  int FGutter = 0;
  qreal FBaseline = 12;
  CellText FCells;
  // Each colour as drawn on FBackground: kept readable on any theme.
  QColor FBackground = Qt::white;
  std::vector<std::pair<TColor, QColor>> FColors;
  // The same behind the marks, asked for every mark painted: a pure function
  // of the two colours, so never stale.
  struct MarkedColor {
    TColor color;
    QRgb behind;
    QColor shade;
  };
  mutable std::vector<MarkedColor> FMarkedColors;
};

} // namespace richedit
