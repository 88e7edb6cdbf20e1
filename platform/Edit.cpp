#include "Edit.h"

#include "Ansi.h"
#include "Application.h"
#include "EncodingMenu.h"
#include "Queue.h"
#include "TextScale.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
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
  if (FEnteringPaste)
    return FEnteringText;
  return ansi::FromQString(text(), FEncoding);
}

void TEdit::SetText(const AnsiString& text) {
  if (FEnteringPaste) {
    FEnteringText = text;
    return;
  }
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
  if (event->matches(QKeySequence::Paste)) {
    if (!isReadOnly())
      Paste(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
    return;
  }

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
  // Reached from Qt's own editing code (a paste by the mouse, a drop), so
  // nothing the program's handlers raise may leave here. What Qt inserted
  // ends at the caret, and only it can hold a line break.
  TApplication::Guard([this] {
    const QString current = text();
    if (current.contains(QLatin1Char('\n')) || current.contains(QLatin1Char('\r'))) {
      const int cursor = cursorPosition();
      QueuePaste({}, QStringView(current).left(cursor), current.mid(cursor));
    } else {
      KeepRepresentable();
    }
  });
}

void TEdit::Paste(const QString& pasted) {
  if (!pasted.contains(QLatin1Char('\n')) && !pasted.contains(QLatin1Char('\r'))) {
    insert(pasted); // an ordinary paste, which Qt can undo
    return;
  }
  const QString current = text();
  const int from = hasSelectedText() ? selectionStart() : cursorPosition();
  const int to = hasSelectedText() ? from + static_cast<int>(selectedText().size()) : from;
  QueuePaste(current.left(from), pasted, current.mid(to));
}

namespace {

// text as bytes, a piece at a time, so that a paste of any size never exists
// at once as the four bytes a character of its whole that a conversion
// through UCS-4 would take.
void AppendBytes(std::string& out, QStringView text, TTextEncoding encoding) {
  constexpr qsizetype Piece = qsizetype{1} << 16;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype n = std::min(Piece, text.size() - start);
    if (start + n < text.size() && text.at(start + n - 1).isHighSurrogate())
      --n; // a pair stays whole
    out += ansi::FromQString(text.mid(start, n).toString(), encoding);
    start += n;
  }
}

// CR LF, CR and LF each become one LF, in place.
void OneLineFeedABreak(std::string& bytes, std::size_t from) {
  std::size_t to = from;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      bytes[to++] = '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
        ++i;
    } else {
      bytes[to++] = c;
    }
  }
  bytes.resize(to);
}

// How long one slice of a paste enters lines before the loop gets its turn,
// how often it asks the clock, and how soon a line the owner held back is
// tried again.
constexpr std::chrono::milliseconds PasteSlice{8};
constexpr unsigned PastedLinesBetweenClocks = 16;
constexpr std::size_t LongPastedLine = 4096;
constexpr int PasteRetryMs = 10;

} // namespace

void TEdit::QueuePaste(const QString& before, QStringView pasted, const QString& after) {
  qsizetype lastBreak = pasted.size() - 1;
  while (pasted.at(lastBreak) != QLatin1Char('\n') && pasted.at(lastBreak) != QLatin1Char('\r'))
    --lastBreak;
  // The entered part of the buffer goes first, so that it never holds more
  // than what still waits.
  FPasted.erase(0, FPastedNext);
  FPastedNext = 0;
  const std::size_t from = FPasted.size();
  FPasted.reserve(from + static_cast<std::size_t>(before.size() + lastBreak + 1));
  AppendBytes(FPasted, before, FEncoding);
  AppendBytes(FPasted, pasted.left(lastBreak + 1), FEncoding);
  OneLineFeedABreak(FPasted, from);
  // What follows the last break is the user's to finish, at once.
  const QString rest = ansi::ToQString(
      ansi::FromQString(pasted.mid(lastBreak + 1).toString(), FEncoding), FEncoding);
  setText(rest + after);
  setCursorPosition(static_cast<int>(rest.size()));
  KeepRepresentable();
  ContinuePaste(0);
}

void TEdit::ContinuePaste(int delayMs) {
  if (FPasteQueued)
    return;
  FPasteQueued = true;
  auto next = [this] {
    FPasteQueued = false;
    EnterPasted();
  };
  if (delayMs == 0)
    QueueCall(this, next);
  else
    QTimer::singleShot(delayMs, this, [next] { TApplication::Guard(next); });
}

void TEdit::EnterPasted() {
  // A report shown for a failed line runs a loop of its own; the slice that
  // showed it goes on once it is closed.
  if (FPasteRunning)
    return;
  FPasteRunning = true;
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{FPasteRunning};

  const auto deadline = std::chrono::steady_clock::now() + PasteSlice;
  unsigned lines = 0;
  while (FPastedNext < FPasted.size()) {
    bool wait = false;
    if (OnPasteWait)
      OnPasteWait(this, wait);
    if (wait) {
      ContinuePaste(PasteRetryMs);
      return;
    }
    const std::size_t end = FPasted.find('\n', FPastedNext);
    const std::size_t length = end - FPastedNext;
    AnsiString line = std::move(FCarry);
    FCarry.clear();
    line.append(FPasted, FPastedNext, length);
    FPastedNext = end + 1;
    EnterPastedLine(std::move(line));
    if ((++lines % PastedLinesBetweenClocks == 0 || length >= LongPastedLine) &&
        std::chrono::steady_clock::now() >= deadline)
      break;
  }
  if (FPastedNext < FPasted.size()) {
    // What was entered gives its memory back as the paste goes.
    if (FPastedNext > FPasted.size() / 2 && FPastedNext >= (std::size_t{1} << 20)) {
      FPasted.erase(0, FPastedNext);
      FPasted.shrink_to_fit();
      FPastedNext = 0;
    }
    ContinuePaste(0);
    return;
  }
  FinishPaste();
}

void TEdit::EnterPastedLine(AnsiString line) {
  FEnteringText = std::move(line);
  FEnteringPaste = true;
  bool failed = true;
  TApplication::Guard([this, &failed] {
    Word key = VK_RETURN;
    KeyDown(key, 0);
    if (key != 0) {
      char ch = '\r';
      KeyPress(ch);
    }
    failed = false;
  });
  FEnteringPaste = false;
  // A refused line stays, as after a typed Enter, and the next line is typed
  // after it; a failed one was reported, and the next line starts afresh.
  FCarry = failed ? AnsiString() : std::move(FEnteringText);
  FEnteringText.clear();
}

void TEdit::FinishPaste() {
  FPasted.clear();
  FPasted.shrink_to_fit();
  FPastedNext = 0;
  if (FCarry.empty())
    return;
  const QString carried = ansi::ToQString(FCarry, FEncoding);
  FCarry.clear();
  const int cursor = cursorPosition();
  setText(carried + text());
  setCursorPosition(static_cast<int>(carried.size()) + cursor);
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
  // The menu's paste goes the way of every other paste.
  for (QAction* action : menu->actions()) {
    if (action->text().section(QLatin1Char('\t'), 0, 0) != QLineEdit::tr("&Paste"))
      continue;
    action->setObjectName(QStringLiteral("edit-paste"));
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, [this] {
      TApplication::Guard([this] { Paste(QGuiApplication::clipboard()->text()); });
    });
  }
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
