/*
 * Scales fonts, and turns the zoom keys and Ctrl with the wheel in one window into calls of a
 * single callback. The Watcher keeps only the wheel movement not yet used up; the current
 * percentage is the callback's concern. Both kinds of input run the callback inside
 * TApplication::Guard.
 */
#include "TextScale.h"

#include "Application.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace textscale {

QFont Scaled(const QFont& font, int percent) {
  QFont scaled = font;
  if (percent == Normal)
    return scaled;
  // A QFont has its size in pixels or in points, and the unit not in use reads as -1. 12 pixels at
  // 125 percent become 15.
  if (font.pixelSize() > 0)
    scaled.setPixelSize(ScaledPixels(font.pixelSize(), percent));
  else if (font.pointSizeF() > 0)
    scaled.setPointSizeF(font.pointSizeF() * percent / 100.0);
  return scaled;
}

Watcher::Watcher(QWidget* window, std::function<void(int)> wanted)
    : QObject(window), FWindow(window), FWanted(std::move(wanted)) {
  // On the application: a wheel event reaches the window only when no part
  // of it takes the event, and only when it comes from the system.
  QCoreApplication::instance()->installEventFilter(this);
  const auto keys = {std::pair{QKeySequence(QKeySequence::ZoomIn), 1},
                     std::pair{QKeySequence(Qt::CTRL | Qt::Key_Equal), 1},
                     std::pair{QKeySequence(QKeySequence::ZoomOut), -1},
                     std::pair{QKeySequence(Qt::CTRL | Qt::Key_0), 0}};
  for (const auto& [sequence, steps] : keys) {
    auto* shortcut = new QShortcut(sequence, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this,
            [this, steps = steps] { TApplication::Guard([this, steps] { FWanted(steps); }); });
  }
}

bool Watcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel)
    return false;
  auto* wheel = static_cast<QWheelEvent*>(event);
  auto* over = qobject_cast<QWidget*>(watched);
  if (!(wheel->modifiers() & Qt::ControlModifier) || !over || over->window() != FWindow)
    return false;
  // Small movements add up: three of 50 give no step, no step, then one step with 30 left over.
  // Division truncates towards zero, so downward movement mirrors this.
  FWheelRemainder += wheel->angleDelta().y();
  const int steps = FWheelRemainder / 120;
  FWheelRemainder -= steps * 120;
  for (int i = 0; i < std::abs(steps); ++i)
    TApplication::Guard([this, steps] { FWanted(steps > 0 ? 1 : -1); });
  wheel->accept();
  // Taken even when no step is complete, so the text does not scroll meanwhile.
  return true;
}

} // namespace textscale
