#pragma once
// Colours and fonts as the form description gives them, and their Qt forms.

#include "Types.h"

#include <QColor>
#include <QFont>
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
QFont ToQFont(const TFont& font);
// True for a font name that stands for a fixed-pitch font.
bool IsFixedPitchName(const AnsiString& name);

} // namespace graphics
