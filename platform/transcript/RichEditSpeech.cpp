#include "RichEditSpeech.h"

#include "RichEditAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace richedit {

namespace {

// The status bar and the notification inside it: no size, nothing drawn.
class SpokenBar final : public QWidget {
public:
  using QWidget::QWidget;
};
class SpokenLine final : public QWidget {
public:
  using QWidget::QWidget;
};

QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
  if (auto* bar = dynamic_cast<SpokenBar*>(object))
    return new QAccessibleWidget(bar, QAccessible::StatusBar);
  if (auto* line = dynamic_cast<SpokenLine*>(object))
    return new QAccessibleWidget(line, QAccessible::Notification);
  return nullptr;
}

} // namespace

void InstallSpeechAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeInterface);
    return true;
  }();
  (void)installed;
}

Speaker::~Speaker() {
  // Made on the window, which may outlive the view.
  delete FBar.data();
}

void Speaker::Line(const QString& text) {
  QWidget* window = FView.window();
  if (text.isEmpty() || QApplication::activeWindow() != window)
    return;
  if (!FNotice) {
    InstallSpeechAccessibility();
    FBar = new SpokenBar(window);
    FBar->setGeometry(0, 0, 0, 0);
    FNotice = new SpokenLine(FBar);
    FNotice->setGeometry(0, 0, 0, 0);
    FBar->show();
    FNotice->show();
    FTimer = new QTimer(FBar);
    FTimer->setSingleShot(true);
    QObject::connect(FTimer, &QTimer::timeout, FBar, [this] { Speak(); });
  }
  FWaiting.Add(text.left(MaxLength));
  if (FTimer->isActive())
    return;
  // The lines of one burst go together: the first waits for the loop to turn.
  FTimer->start(FWaiting.Wait(SpokenLines<QString>::Clock::now()));
}

void Speaker::Speak() {
  if (FWaiting.Empty() || !FNotice)
    return;
  FNotice->setAccessibleName(FWaiting.Take(SpokenLines<QString>::Clock::now()));
  // Shown anew, as far as the screen reader can tell: that is when it reads
  // a notification.
  QAccessibleEvent shown(FNotice.data(), QAccessible::ObjectShow);
  Announce(shown);
}

} // namespace richedit
