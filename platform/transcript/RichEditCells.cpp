/*
 * Keeps tables with one entry per byte value, and decodes UTF-8 sequences on request. Update fills
 * the tables that depend on the font, SetWords the one that depends on the decoding; Shown and
 * Copied read the former, so Update has to come before them.
 */
#include "RichEditCells.h"

#include "Ansi.h"

#include <QFontMetricsF>

#include <cmath>

namespace richedit {

namespace {

QChar ControlPicture(unsigned char b) {
  return QChar(static_cast<char16_t>(b == 127 ? 0x2421 : 0x2400 + b));
}

} // namespace

CellText::CellText() {
  SetWords();
}

void CellText::SetWords() {
  for (int b = 0; b < 256; ++b)
    FWords[static_cast<std::size_t>(b)] =
        b == '_' || ansi::ToChar(static_cast<unsigned char>(b)).isLetterOrNumber() ||
        (b >= 0x80 && FDecoding == Decoding::Utf8);
}

void CellText::SetDecoding(Decoding decoding) {
  FDecoding = decoding;
  SetWords();
}

// On a result of 0, length is left untouched, so the caller sets its own default. The bytes C2 85,
// a control character, give the replacement character with length 2.
char32_t CellText::Decoded(std::string_view bytes, std::size_t i, std::size_t& length) const {
  if (FDecoding == Decoding::Windows1252 || static_cast<unsigned char>(bytes[i]) < 0x80)
    return 0;
  const Utf8Char c = DecodeUtf8(bytes, i);
  if (c.length == 0)
    return 0;
  length = c.length;
  if (QChar::category(c.code) == QChar::Other_Control)
    return QChar::ReplacementCharacter;
  return c.code;
}

QString CellText::Text(std::string_view bytes) const {
  return ansi::ToQString(bytes, FDecoding == Decoding::Utf8 ? teUtf8 : teWindows1252);
}

void CellText::Update(const QFontMetricsF& fm, qreal cellWidth) {
  FPictures = fm.inFontUcs4(0x2401);
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    QChar c = ansi::ToChar(byte);
    if (IsControl(byte))
      c = FPictures ? ControlPicture(byte) : QChar(static_cast<char16_t>(b == 127 ? '?' : b + 64));
    else if (c.category() == QChar::Other_Control)
      c = QChar(QChar::ReplacementCharacter);
    FShown[byte] = c;
    FPlain[byte] = !IsControl(byte) && std::abs(fm.horizontalAdvance(c) - cellWidth) < 0.01;
  }
}

QChar CellText::Copied(unsigned char b) const {
  // Taken first because IsControl leaves the tab out, and Update puts the replacement character in
  // FShown for other characters of the control category.
  if (b == '\t')
    return QChar(u'\t');
  return IsControl(b) ? ControlPicture(b) : FShown[b];
}

} // namespace richedit
