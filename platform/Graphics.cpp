/*
 * Turns the form description's colours and fonts into Qt's, and adjusts text colours so that they
 * stay legible on their background. System colours are looked up in the application's palette at
 * each call, so they follow the desktop theme. Readable measures with Contrast, which rests on
 * Luminance, and searches with Towards for the smallest change that suffices.
 */
#include "Graphics.h"

#include "Ansi.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace graphics {

QPalette::ColorRole RoleOf(TColor color) {
  switch (color) {
  case clBtnFace:
    return QPalette::Button;
  case clWindow:
    return QPalette::Base;
  case clWindowText:
    return QPalette::Text;
  default:
    return QPalette::WindowText;
  }
}

QColor ToQColor(TColor color) {
  if (IsSystemColor(color))
    return QGuiApplication::palette().color(RoleOf(color));
  // Red is in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

namespace {

double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
  const QColor rgb = c.toRgb();
  return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

QColor Mix(const QColor& from, const QColor& to, double t) {
  auto channel = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  const QColor f = from.toRgb();
  const QColor g = to.toRgb();
  return QColor(channel(f.red(), g.red()), channel(f.green(), g.green()),
                channel(f.blue(), g.blue()));
}

// The least shift of color towards end that reaches the wanted contrast
// with background; end itself when nothing less does.
QColor Towards(const QColor& color, const QColor& end, const QColor& background, double wanted) {
  // Bisection over the share of end in the mix: lo stays at a share that falls short (the caller
  // has checked color itself), hi at one that suffices or at 1. Returning hi therefore gives end
  // itself when no share tried was enough.
  double lo = 0;
  double hi = 1;
  for (int i = 0; i < 24; ++i) {
    const double mid = (lo + hi) / 2;
    if (Contrast(Mix(color, end, mid), background) >= wanted)
      hi = mid;
    else
      lo = mid;
  }
  return Mix(color, end, hi);
}

} // namespace

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Readable(const QColor& color, const QColor& background) {
  constexpr double BodyText = 4.5;
  // A colour faint even on white is not held to 4.5: pure yellow has about 1.07 there, so 1.07 is
  // all it needs elsewhere.
  const double wanted = std::min(BodyText, Contrast(color, Qt::white));
  if (Contrast(color, background) >= wanted)
    return color;
  // At luminance 0.18 white text reaches 1.05 / 0.23, about 4.57, and black 0.23 / 0.05, or 4.6,
  // so the better end changes over about here.
  const bool dark = Luminance(background) < 0.18; // nearer black than white, as the eye sees it
  const QColor first = Towards(color, dark ? Qt::white : Qt::black, background, wanted);
  if (Contrast(first, background) >= wanted)
    return first;
  const QColor other = Towards(color, dark ? Qt::black : Qt::white, background, wanted);
  return Contrast(other, background) > Contrast(first, background) ? other : first;
}

bool IsFixedPitchName(const AnsiString& name) {
  return name == "Fixedsys" || name == "Courier" || name == "Courier New" || name == "Terminal";
}

QFont ToQFont(const TFont& font) {
  const QString family = ansi::ToQString(font.Name);
  QFont result;
  if (!family.isEmpty() && QFontDatabase::hasFamily(family)) {
    result = QFont(family);
  } else {
    result = QFontDatabase::systemFont(IsFixedPitchName(font.Name) ? QFontDatabase::FixedFont
                                                                   : QFontDatabase::GeneralFont);
  }
  // The sign is dropped, so -11 and 11 both give 11 pixels; 0 leaves the font at its own size.
  const int pixels = font.Height < 0 ? -font.Height : font.Height;
  if (pixels > 0)
    result.setPixelSize(pixels);
  if (IsFixedPitchName(font.Name)) {
    result.setStyleHint(QFont::Monospace);
    result.setFixedPitch(true);
  }
  return result;
}

} // namespace graphics
