/*
 * Runs a top-level window on a QWidget, turning outer sizes into client sizes and Qt's resize and
 * close events into calls of the owner's handlers. A state asked for before the window is visible
 * is only stored. Show then settles position and tab order first and applies that state last,
 * which is what makes the window appear.
 */
#include "Form.h"

#include "Ansi.h"
#include "Application.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QScreen>

namespace {

// A screen reader meets a form as a window, named by its caption.
QAccessibleInterface* FormInterface(const QString&, QObject* object) {
  if (auto* form = dynamic_cast<TForm*>(object))
    return new QAccessibleWidget(form, QAccessible::Window);
  return nullptr;
}

} // namespace

TForm::TForm(TOwner* parent) : TWinControl<QWidget>(parent, Qt::Window) {
  // The factory serves the whole process, so the static's initialiser installs it once, with the
  // first form built.
  static const bool installed = [] {
    QAccessible::installFactory(&FormInterface);
    return true;
  }();
  (void)installed;
}

TForm::~TForm() = default;

AnsiString TForm::Caption() const {
  return ansi::FromQString(windowTitle());
}

void TForm::SetCaption(const AnsiString& caption) {
  setWindowTitle(ansi::ToQString(caption));
}

void TForm::SetBounds(int left, int top, int width, int height) {
  move(left, top);
  // An outer size of 408 by 327 gives a client area of 400 by 300, whatever frame the desktop
  // really draws.
  resize(width - FrameWidth, height - FrameHeight);
}

void TForm::SetWindowState(TWindowState state) {
  FWindowState = state;
  if (isVisible())
    ShowInState();
}

void TForm::ShowInState() {
  switch (FWindowState) {
  case wsMaximized:
    showMaximized();
    break;
  case wsMinimized:
    showMinimized();
    break;
  case wsNormal:
    showNormal();
    break;
  }
}

TWindowState TForm::WindowState() const {
  // Once visible, the window itself is asked, as the user may have maximized or restored it since
  // FWindowState was set.
  if (isVisible())
    return isMaximized() ? wsMaximized : isMinimized() ? wsMinimized : wsNormal;
  return FWindowState;
}

void TForm::Show() {
  if (FPosition == poScreenCenter) {
    if (const QScreen* s = screen()) {
      const QRect area = s->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  control::ApplyTabOrder(this);
  ShowInState();
}

void TForm::DoCreate() {
  if (OnCreate)
    OnCreate(this);
}

void TForm::resizeEvent(QResizeEvent* event) {
  TWinControl<QWidget>::resizeEvent(event);
  if (OnResize)
    TApplication::Guard([this] { OnResize(this); });
}

void TForm::closeEvent(QCloseEvent* event) {
  // With no handler the close is accepted; a handler refuses it by setting caNone.
  TCloseAction action = caHide;
  if (OnClose)
    TApplication::Guard([this, &action] { OnClose(this, action); });
  if (action == caNone)
    event->ignore();
  else
    event->accept();
}
