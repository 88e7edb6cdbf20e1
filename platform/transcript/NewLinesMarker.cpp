/*
 * Arriving lines add to one count, from which Show() makes the button's text, accessible name,
 * position and visibility. The first arrival calls it directly, later ones through a single-shot
 * timer; Followed() zeroes the count and hides the button.
 */
#include "NewLinesMarker.h"

#include "Application.h"

#include <QTimer>

namespace richedit {

namespace {
constexpr int FrameMs = 16;
constexpr int Gap = 6; // from the right edge
} // namespace

NewLinesMarker::NewLinesMarker(QWidget* view, int rowHeight, std::function<void()> onClick)
    : QToolButton(view), FRowHeight(rowHeight) {
  setFocusPolicy(Qt::NoFocus); // the keys stay where they were
  setCursor(Qt::PointingHandCursor);
  setAutoRaise(false);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  SetRowHeight(rowHeight);
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);
  setAutoFillBackground(true);
  // Hidden explicitly, so showing the view does not bring it up, and Arrived() finds it hidden for
  // the first line.
  hide();
  FCatchUp = new QTimer(this);
  FCatchUp->setSingleShot(true);
  FCatchUp->setInterval(FrameMs);
  connect(FCatchUp, &QTimer::timeout, this, [this] { Show(); });
  connect(this, &QToolButton::clicked, this,
          [onClick = std::move(onClick)] { TApplication::Guard(onClick); });
}

void NewLinesMarker::SetRowHeight(int rowHeight) {
  FRowHeight = rowHeight;
  QFont small = font();
  // A row of 16 gives 12-pixel text; rows under 10 stay at 6, since a pixel size must be positive.
  small.setPixelSize(std::max(6, rowHeight - 4));
  setFont(small);
  setFixedHeight(rowHeight);
  Place();
}

QString NewLinesMarker::TextFor(std::int64_t lines) {
  return lines == 1 ? QStringLiteral("1 nouvelle ligne \u25bc")
                    : QStringLiteral("%1 nouvelles lignes \u25bc").arg(lines);
}

void NewLinesMarker::Arrived(std::int64_t lines) {
  FUnseen += lines;
  // A running timer is not restarted, or a flood would keep putting the new count off.
  if (isHidden())
    Show(); // the first at once; the count then once a frame
  else if (!FCatchUp->isActive())
    FCatchUp->start();
}

void NewLinesMarker::Followed() {
  if (FUnseen == 0)
    return;
  FUnseen = 0;
  FCatchUp->stop();
  hide();
}

void NewLinesMarker::Show() {
  if (FUnseen == 0)
    return;
  const QString text = TextFor(FUnseen);
  setText(text);
  setAccessibleName(text);
  // Placed after setText(), because the width comes from the new text's size hint.
  Place();
  show();
}

void NewLinesMarker::Place() {
  auto* view = parentWidget();
  if (!view)
    return;
  // In a view 300 wide, a hint of 150 puts the left edge at 144; in one 100 wide, the width is cut
  // to 100 and the edge held at 0.
  const int width = std::min(sizeHint().width(), view->width());
  setGeometry(view->width() - width - Gap > 0 ? view->width() - width - Gap : 0,
              view->height() - FRowHeight, width, FRowHeight);
}

} // namespace richedit
