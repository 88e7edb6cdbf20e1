/*
 * Turns the form description's colours and fonts into GDI ones. A TFont keeps only its height and
 * whether its name is a fixed-pitch one: the font mapper or the system's message font supplies the
 * face.
 */
#include "Gdi.h"

namespace graphics {

COLORREF ToColorRef(TColor color) {
  if (color & 0x80000000u)
    return ::GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

bool IsFixedPitchName(const AnsiString& name) {
  return name == "Fixedsys" || name == "Courier" || name == "Courier New" || name == "Terminal";
}

HFONT CreateFontFor(const TFont& font, int dpi) {
  const int pixels = font.Height < 0 ? -font.Height : font.Height;
  // A Height of 0 counts as 11. The result is negative because GDI then takes it as the character
  // height, without the internal leading: 12 at 144 dots an inch gives -18.
  const int height = -::MulDiv(pixels > 0 ? pixels : 11, dpi, 96);
  if (IsFixedPitchName(font.Name)) {
    // No face name: the system's mapper picks its fixed-pitch font that
    // holds the code page, at the height asked for.
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    return ::CreateFontIndirectW(&lf);
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW lf{};
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    lf = metrics.lfMessageFont;
  else
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  lf.lfHeight = height;
  lf.lfWidth = 0;
  return ::CreateFontIndirectW(&lf);
}

} // namespace graphics
