#pragma once
// What each stored byte shows as in the transcript's cells, in one place for
// the painter, the clipboard and the word moves: its character, whether that
// character is one cell wide in the font (so it can go in a run of text), and
// whether it belongs to a word. A control byte shows as one cell holding its
// control picture, or, in a font without control pictures, its caret letter
// (@ for NUL, A for 1, ? for 127) in an inverted cell.

#include "EditModel.h"

#include <QChar>

#include <array>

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

private:
  std::array<QChar, 256> FShown{};
  std::array<bool, 256> FPlain{};
  WordBytes FWords{};
  bool FPictures = true;
};

} // namespace richedit
