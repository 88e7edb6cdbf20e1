#pragma once
// Colours and fonts as the form description gives them, and their Qt forms.

#include "Types.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>

enum TFontCharset { DEFAULT_CHARSET, ANSI_CHARSET };

// A font as the form description states it. A negative height is the
// character height in pixels; the name may be a font this system lacks
// ("Fixedsys", "MS Sans Serif"), which then falls back to the system's
// fixed-pitch or general font at that pixel height.
struct TFont {
  AnsiString Name;
  int Height = -11;
  TFontCharset Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
};

namespace graphics {

QColor ToQColor(TColor color);
inline QRect ToQRect(const TRect& r) {
  return QRect(r.Left, r.Top, r.Width(), r.Height());
}
inline TRect FromQRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
// Whether color names one of the system's colours (clBtnFace, clWindowText,
// ...), and the role of the palette that holds it.
inline bool IsSystemColor(TColor color) {
  return (color & 0x80000000u) != 0;
}
QPalette::ColorRole RoleOf(TColor color);
QFont ToQFont(const TFont& font);
// The contrast ratio of two colours, from 1 (the same) to 21 (black and
// white), as accessibility guidelines measure it.
double Contrast(const QColor& a, const QColor& b);
// The colour in which text of colour color is drawn on background: color
// itself wherever it stands out from background as much as it does from
// white (and always where it reaches 4.5:1, the ratio body text needs),
// else the nearest lighter shade (darker on a light background) that does.
// On white every colour stays exactly as it is; on a dark desktop a dark
// blue becomes a light one.
QColor Readable(const QColor& color, const QColor& background);
// True for a font name that stands for a fixed-pitch font.
bool IsFixedPitchName(const AnsiString& name);

} // namespace graphics
