#pragma once
// What each stored byte shows as in the transcript's cells, in one place for
// the painter, the clipboard and the word moves: its character, whether that
// character is one cell wide in the font (so it can go in a run of text), and
// whether it belongs to a word. A control byte shows as one cell holding its
// control picture, or, in a font without control pictures, its caret letter
// (@ for NUL, A for 1, ? for 127) in an inverted cell.

#include "EditModel.h"

#include <QChar>
#include <QString>

#include <array>
#include <string_view>

class QFontMetricsF;

namespace richedit {

// A byte that shows as a picture of itself: the C0 controls but the tab, and DEL.
inline bool IsControl(unsigned char b) {
  return (b < 32 && b != '\t') || b == 127;
}

class CellText final {
public:
  CellText();

  // Re-reads, for the font whose metrics are given, how each byte is drawn.
  void Update(const QFontMetricsF& fm, qreal cellWidth);

  QChar Shown(unsigned char b) const { return FShown[b]; }
  bool Plain(unsigned char b) const { return FPlain[b]; }
  // False when the font lacks control pictures: controls are then inverted.
  bool Pictures() const { return FPictures; }
  // The character a copy carries for a byte: a tab stays a tab, a control
  // byte is its picture whatever the font holds.
  QChar Copied(unsigned char b) const;
  const WordBytes& Words() const { return FWords; }

  // How bytes are read. Read as UTF-8, a valid sequence is one character
  // (Decoded) and every byte past ASCII belongs to words; a byte that is part
  // of no sequence shows as its Windows-1252 character all the same.
  Decoding GetDecoding() const { return FDecoding; }
  void SetDecoding(Decoding decoding);
  // The character of the valid sequence at bytes[i] (its length in length),
  // or 0 when none starts there or the bytes are read as Windows-1252. A
  // control character shows as the replacement character.
  char32_t Decoded(std::string_view bytes, std::size_t i, std::size_t& length) const;
  // The text bytes stand for, as a copy carries it.
  QString Text(std::string_view bytes) const;

private:
  void SetWords();

  std::array<QChar, 256> FShown{};
  std::array<bool, 256> FPlain{};
  WordBytes FWords{};
  bool FPictures = true;
  Decoding FDecoding = Decoding::Windows1252;
};

} // namespace richedit
