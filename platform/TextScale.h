#pragma once
// The text size a person picks for the transcript and the input line, in
// percent of the size the form gives: Ctrl+Plus and Ctrl+Minus step through
// the sizes below, Ctrl+0 goes back to 100, and so does Ctrl with the wheel.
// Nothing of it is stored.

#include "TextSteps.h"

#include <QFont>
#include <QObject>

#include <functional>

class QWidget;

namespace textscale {

// font at percent of its size.
QFont Scaled(const QFont& font, int percent);

// Watches a window for the keys and for Ctrl with the wheel, wherever the
// focus or the pointer is in it, and calls back with the size wanted: a
// step up or down, or back to Normal.
class Watcher final : public QObject {
public:
  // wanted(steps): +1, -1, or 0 for back to Normal.
  Watcher(QWidget* window, std::function<void(int steps)> wanted);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* FWindow;
  std::function<void(int)> FWanted;
  int FWheelRemainder = 0;
};

} // namespace textscale
