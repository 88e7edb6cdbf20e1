#include "Graphics.h"

#include "Ansi.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>

namespace graphics {

QColor ToQColor(TColor color) {
  if (color & 0x80000000u) {
    const QPalette palette = QGuiApplication::palette();
    switch (color) {
    case clBtnFace:
      return palette.color(QPalette::Button);
    case clWindow:
      return palette.color(QPalette::Base);
    case clWindowText:
      return palette.color(QPalette::Text);
    default:
      return palette.color(QPalette::WindowText);
    }
  }
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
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
