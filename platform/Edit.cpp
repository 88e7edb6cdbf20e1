#include "Edit.h"

#include "Ansi.h"
#include "Application.h"
#include "EncodingMenu.h"
#include "TextScale.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

Word VirtualKeyOf(const QKeyEvent* event) {
  const int key = event->key();
  switch (key) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return VK_RETURN;
  case Qt::Key_Backspace:
    return VK_BACK;
  case Qt::Key_Tab:
    return VK_TAB;
  case Qt::Key_Escape:
    return VK_ESCAPE;
  case Qt::Key_PageUp:
    return VK_PRIOR;
  case Qt::Key_PageDown:
    return VK_NEXT;
  case Qt::Key_End:
    return VK_END;
  case Qt::Key_Home:
    return VK_HOME;
  case Qt::Key_Left:
    return VK_LEFT;
  case Qt::Key_Up:
    return VK_UP;
  case Qt::Key_Right:
    return VK_RIGHT;
  case Qt::Key_Down:
    return VK_DOWN;
  case Qt::Key_Delete:
    return VK_DELETE;
  default:
    break;
  }
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
    return static_cast<Word>(key);
  if (key == Qt::Key_Space)
    return 32;
  return 0xFF; // a key with no code of its own; handlers see it but rarely care
}

TShiftState ShiftOf(const QKeyEvent* event) {
  const Qt::KeyboardModifiers m = event->modifiers();
  TShiftState s = 0;
  if (m & Qt::ShiftModifier)
    s |= ssShift;
  if (m & Qt::AltModifier)
    s |= ssAlt;
  if (m & Qt::ControlModifier)
    s |= ssCtrl;
  return s;
}

} // namespace

TEdit::TEdit(QWidget* parent) : TWinControl<QLineEdit>(parent) {
  // The edit holds any byte string, however long.
  setMaxLength(std::numeric_limits<int>::max());
  connect(this, &QLineEdit::textEdited, this, &TEdit::Edited);
}

TEdit::~TEdit() = default;

AnsiString TEdit::Text() const {
  return ansi::FromQString(text(), FEncoding);
}

void TEdit::SetText(const AnsiString& text) {
  setText(ansi::ToQString(text, FEncoding));
}

void TEdit::SetEncoding(TTextEncoding encoding) {
  FEncoding = encoding;
  KeepRepresentable();
}

void TEdit::SetTextScale(int percent) {
  FTextScale = textscale::Bounded(percent);
  setFont(textscale::Scaled(graphics::ToQFont(Font()), FTextScale));
}

void TEdit::KeyDown(Word& Key, TShiftState Shift) {
  if (OnKeyDown)
    OnKeyDown(this, Key, Shift);
}

void TEdit::KeyPress(char& Key) {
  if (OnKeyPress)
    OnKeyPress(this, Key);
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  TApplication::Guard([this, event] { Dispatch(event); });
}

void TEdit::Dispatch(QKeyEvent* event) {
  event->accept();
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    // The context menu from the keyboard, at the caret, as the Menu key gives it.
    const QPoint at = cursorRect().bottomLeft();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
    QCoreApplication::sendEvent(this, &menu);
    return;
  }
  Word key = VirtualKeyOf(event);
  if (ShortCut(key, ShiftOf(event)))
    return;
  KeyDown(key, ShiftOf(event));
  if (key == 0)
    return;

  // The character the key yields, as the program sees it: Enter is CR, and a
  // character the code page cannot hold arrives as '?'.
  const QString typed = event->text();
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool printable = !typed.isEmpty() && typed.toUcs4().size() == 1 && typed.at(0).isPrint();
  if (!isReturn && !printable) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const char original = isReturn ? '\r' : ansi::FromChar(typed.toUcs4().front());
  char ch = original;
  KeyPress(ch);
  if (ch == 0)
    return;
  if (ch == original && (isReturn || ansi::Representable(typed, FEncoding))) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // A handler replaced the character (or it could not be held): insert what
  // the program asked for instead of what was typed.
  if (ch != '\r')
    insert(QString(ansi::ToChar(static_cast<unsigned char>(ch))));
}

void TEdit::Edited() {
  // Reached from Qt's own editing code (a paste from the menu, a drop), so
  // nothing the program's handlers raise may leave here.
  TApplication::Guard([this] {
    const QString current = text();
    if (current.contains(QLatin1Char('\n')) || current.contains(QLatin1Char('\r')))
      EnterLines(current, cursorPosition());
    else
      KeepRepresentable();
  });
}

void TEdit::EnterLines(const QString& current, int cursor) {
  // CR LF, CR and LF each end a line. The text is cut once, so a paste of
  // many lines costs its length and not its length times its lines.
  std::vector<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < current.size(); ++i) {
    const QChar c = current.at(i);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
      continue;
    lines.push_back(QStringView(current).mid(start, i - start));
    if (c == QLatin1Char('\r') && i + 1 < current.size() && current.at(i + 1) == QLatin1Char('\n'))
      ++i;
    start = i + 1;
  }
  const QString rest = current.mid(start);
  // The caret stood after what was inserted, in the text after the last break.
  const qsizetype caretInRest = std::max<qsizetype>(0, cursor - start);

  // The first line already holds what stood before the insertion.
  clear();
  for (const QStringView line : lines) {
    // What a refused line left in the edit is typed after, as a person
    // typing the next line would.
    setText(text() + ansi::ToQString(ansi::FromQString(line.toString(), FEncoding), FEncoding));
    setCursorPosition(static_cast<int>(text().size()));
    Word key = VK_RETURN;
    KeyDown(key, 0);
    if (key == 0)
      continue;
    char ch = '\r';
    KeyPress(ch);
  }
  const QString kept = text();
  setText(kept + rest);
  setCursorPosition(static_cast<int>(kept.size() + caretInRest));
  KeepRepresentable();
}

void TEdit::AddMenuItem(TEditMenuItem item) {
  FMenuItems.push_back(std::move(item));
}

bool TEdit::ShortCut(Word key, TShiftState shift) {
  for (const TEditMenuItem& item : FMenuItems) {
    if (item.ShortCutKey == 0 || item.ShortCutKey != key || item.ShortCutShift != shift)
      continue;
    // From a copy: the handler may replace the entries.
    const auto handler = item.OnClick;
    if (handler)
      handler(this);
    return true;
  }
  return false;
}

void TEdit::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu(createStandardContextMenu());
  menu->addSeparator();
  encoding::AddEncodingMenu(*menu, FEncoding, [this](TTextEncoding chosen) {
    SetEncoding(chosen);
    if (OnEncodingChange)
      OnEncodingChange(this, chosen);
  });
  if (!FMenuItems.empty())
    menu->addSeparator();
  for (const TEditMenuItem& item : FMenuItems) {
    QAction* action = menu->addAction(ansi::ToQString(item.Caption));
    if (item.ShortCutKey != 0) {
      // Shown in the menu only; the edit answers the key itself.
      int combination = item.ShortCutKey;
      if (item.ShortCutShift & ssCtrl)
        combination |= Qt::CTRL;
      if (item.ShortCutShift & ssShift)
        combination |= Qt::SHIFT;
      if (item.ShortCutShift & ssAlt)
        combination |= Qt::ALT;
      action->setShortcut(QKeySequence(combination));
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    const auto handler = item.OnClick;
    connect(action, &QAction::triggered, this, [this, handler] {
      if (handler)
        TApplication::Guard([this, &handler] { handler(this); });
    });
  }
  menu->exec(event->globalPos());
}

void TEdit::KeepRepresentable() {
  // Pasted or composed text must read back as the bytes shown.
  const QString current = text();
  if (ansi::Representable(current, FEncoding))
    return;
  const int cursor = cursorPosition();
  setText(ansi::ToQString(ansi::FromQString(current, FEncoding), FEncoding));
  setCursorPosition(cursor);
}
