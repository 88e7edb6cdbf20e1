#pragma once
// The marker at the foot of the transcript that tells a reader who scrolled
// back how many lines came below since ("12 nouvelles lignes ▼"); clicking
// it brings the end back into view. It stays within the bottom row of the
// view: at the end that row is always empty (the last row stops one above
// the bottom), and anywhere else whatever it covers scrolls out from under
// it, so it hides nothing for good. It is gone while the end is followed.
//
// A flood adds lines far more often than the text is worth changing, so the
// count shown catches up at most once a frame.

#include "Types.h"

#include <QToolButton>

#include <cstdint>
#include <functional>

class QTimer;

namespace richedit {

class NewLinesMarker final : public QToolButton {
public:
  // view: the viewport it sits at the foot of; rowHeight: the height it keeps to.
  NewLinesMarker(QWidget* view, int rowHeight, std::function<void()> onClick);
  LANTREL_NO_COPY(NewLinesMarker);

  // Lines that came while the end was not in view.
  void Arrived(std::int64_t lines);
  // The end is in view again: nothing is new any more.
  void Followed();
  std::int64_t Unseen() const { return FUnseen; }
  // Puts it back at the foot after the view changed size.
  void Place();
  // The height of the view's rows, which it keeps to, after the text size changed.
  void SetRowHeight(int rowHeight);

  static QString TextFor(std::int64_t lines);

private:
  void Show();

  int FRowHeight;
  std::int64_t FUnseen = 0;
  QTimer* FCatchUp = nullptr;
};

} // namespace richedit
