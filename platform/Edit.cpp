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
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Pasted text on its way to being entered line by line: the text as given
// (shared with the clipboard's copy as far as Qt shares it), turned into
// bytes a piece at a time as lines are taken, into blocks of whole lines
// that go as soon as their lines are entered. So a paste of any size costs
// its text and about a block of bytes, and no step of it takes long.
class TPastedText final {
public:
  bool Empty() const { return FBlocks.empty() && FSources.empty(); }

  // text up to end, in the edit's encoding then; startsPaste: the first
  // text of a paste (a break at its start is not the end of a CR LF before).
  void Add(QString text, qsizetype end, TTextEncoding encoding, bool startsPaste) {
    if (end > 0)
      FSources.push_back({std::move(text), 0, end, encoding, startsPaste});
  }

  // Appends the next whole line to line (without its break) and says true;
  // or turns a further piece of text into bytes and says false, for a line
  // that is not whole yet.
  bool Take(AnsiString& line) {
    if (!FBlocks.empty()) {
      const std::string& block = FBlocks.front();
      const std::size_t end = block.find('\n', FNext);
      if (end != std::string::npos || FSources.empty()) {
        const std::size_t stop = end == std::string::npos ? block.size() : end;
        line.append(block, FNext, stop - FNext);
        FNext = stop + 1;
        if (FNext >= block.size()) {
          FBlocks.pop_front();
          FNext = 0;
        }
        return true;
      }
    }
    ConvertPiece();
    return false;
  }

private:
  static constexpr std::size_t BlockBytes = std::size_t{1} << 20;
  static constexpr qsizetype Piece = qsizetype{1} << 18;

  struct Source {
    QString text;
    qsizetype next;
    qsizetype end;
    TTextEncoding encoding;
    bool startsPaste;
  };

  // Each break (CR LF, CR or LF) becomes one LF; a block ends only after one.
  void ConvertPiece() {
    Source& source = FSources.front();
    if (source.startsPaste && source.next == 0) {
      FAfterCR = false;
      FNewBlock = true;
    }
    const QChar* p = source.text.constData() + source.next;
    const QChar* const end = source.text.constData() + std::min(source.end, source.next + Piece);
    const QChar* const last = source.text.constData() + source.end;
    while (p != end) {
      // A run of plain ASCII goes in at once.
      const QChar* run = p;
      while (p != end && p->unicode() < 0x80 && p->unicode() != '\r' && p->unicode() != '\n')
        ++p;
      if (p != run) {
        FAfterCR = false;
        if (FNewBlock || FBlocks.empty()) {
          FBlocks.emplace_back().reserve(BlockBytes + 256);
          FNewBlock = false;
        }
        std::string& block = FBlocks.back();
        const std::size_t at = block.size();
        block.resize(at + static_cast<std::size_t>(p - run));
        char* d = block.data() + at;
        for (; run != p; ++run)
          *d++ = static_cast<char>(run->unicode());
        continue;
      }
      const char16_t u = p->unicode();
      ++p;
      if (u == '\n' && FAfterCR) {
        FAfterCR = false;
        continue;
      }
      FAfterCR = u == '\r';
      if (FNewBlock || FBlocks.empty()) {
        FBlocks.emplace_back().reserve(BlockBytes + 256);
        FNewBlock = false;
      }
      std::string& block = FBlocks.back();
      if (u < 0x80) {
        if (u == '\r' || u == '\n') {
          block.push_back('\n');
          FNewBlock = block.size() >= BlockBytes;
        } else {
          block.push_back(static_cast<char>(u));
        }
        continue;
      }
      char32_t cp = u;
      if (QChar::isSurrogate(u)) {
        if (QChar::isHighSurrogate(u) && p != last && p->isLowSurrogate()) {
          cp = QChar::surrogateToUcs4(u, p->unicode());
          ++p; // a pair stays whole, even across the piece's end
        } else {
          cp = 0xFFFD; // a lone surrogate, as the encoders take it
        }
      }
      if (source.encoding == teUtf8)
        block += ansi::FromQString(QString::fromUcs4(&cp, 1), teUtf8);
      else
        block.push_back(ansi::FromChar(cp));
    }
    source.next = p - source.text.constData();
    if (source.next >= source.end)
      FSources.pop_front();
  }

  std::deque<Source> FSources;
  std::deque<std::string> FBlocks;
  std::size_t FNext = 0; // in the first block
  bool FAfterCR = false;
  bool FNewBlock = true;
};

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

TEdit::TEdit(TOwner* parent)
    : TWinControl<QLineEdit>(parent), FPasted(std::make_unique<TPastedText>()) {
  // The edit holds any byte string, however long.
  setMaxLength(std::numeric_limits<int>::max());
  connect(this, &QLineEdit::textEdited, this, &TEdit::Edited);
}

TEdit::~TEdit() = default;

namespace {

// Characters an edit lays out at most; beyond that it holds the start back
// and shows about half as many.
constexpr qsizetype ShownMost = 16384;
constexpr qsizetype ShownKept = ShownMost / 2;

// Where a cut of bytes falls at or after at without splitting a character.
std::size_t CharacterStart(const AnsiString& bytes, std::size_t at, TTextEncoding encoding) {
  if (encoding == teUtf8)
    while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80)
      ++at;
  return at;
}

} // namespace

AnsiString TEdit::Text() const {
  if (FEnteringPaste)
    return FEnteringText;
  return FHeld + ansi::FromQString(text(), FEncoding);
}

void TEdit::SetText(const AnsiString& text) {
  if (FEnteringPaste) {
    FEnteringText = text;
    return;
  }
  FHeld.clear();
  if (text.size() <= static_cast<std::size_t>(ShownMost)) {
    setText(ansi::ToQString(text, FEncoding));
    ShowHeldMark();
    return;
  }
  const std::size_t cut =
      CharacterStart(text, text.size() - static_cast<std::size_t>(ShownKept), FEncoding);
  FHeld.assign(text, 0, cut);
  setText(ansi::ToQString(std::string_view(text).substr(cut), FEncoding));
  ShowHeldMark();
}

void TEdit::SetEncoding(TTextEncoding encoding) {
  if (!FHeld.empty())
    FHeld = ansi::FromQString(ansi::ToQString(FHeld, FEncoding), encoding);
  FEncoding = encoding;
  KeepRepresentable();
}

void TEdit::SetTextScale(int percent) {
  FTextScale = textscale::Bounded(percent);
  setFont(textscale::Scaled(graphics::ToQFont(Font()), FTextScale));
}

void TEdit::Place(const QString& before, const QString& after) {
  if (before.size() + after.size() <= ShownMost) {
    setText(before + after);
    setCursorPosition(static_cast<int>(before.size()));
    return;
  }
  qsizetype cut = std::max<qsizetype>(0, before.size() - ShownKept);
  if (cut > 0 && before.at(cut).isLowSurrogate())
    --cut; // a pair stays whole
  for (qsizetype at = 0; at < cut; at += qsizetype{1} << 16)
    FHeld += ansi::FromQString(before.mid(at, std::min(cut - at, qsizetype{1} << 16)), FEncoding);
  setText(before.mid(cut) + after);
  setCursorPosition(static_cast<int>(before.size() - cut));
  ShowHeldMark();
}

// Keeps what is shown between a quarter and all of ShownMost while a line is
// held back.
void TEdit::Rebalance() {
  const QString current = text();
  const int cursor = cursorPosition();
  if (current.size() > ShownMost && cursor > ShownKept / 2) {
    qsizetype cut = std::min<qsizetype>(current.size() - ShownKept, cursor);
    if (cut > 0 && cut < current.size() && current.at(cut).isLowSurrogate())
      --cut;
    FHeld += ansi::FromQString(current.left(cut), FEncoding);
    setText(current.mid(cut));
    setCursorPosition(static_cast<int>(cursor - cut));
  } else if (!FHeld.empty() && current.size() < ShownMost / 4) {
    const std::size_t want = static_cast<std::size_t>(ShownKept - current.size());
    const std::size_t cut =
        CharacterStart(FHeld, FHeld.size() > want ? FHeld.size() - want : 0, FEncoding);
    const QString back = ansi::ToQString(std::string_view(FHeld).substr(cut), FEncoding);
    FHeld.resize(cut);
    setText(back + current);
    setCursorPosition(static_cast<int>(back.size()) + cursor);
  }
  ShowHeldMark();
}

void TEdit::ShowHeldMark() {
  const bool held = !FHeld.empty();
  const int margin = held ? fontMetrics().horizontalAdvance(QStringLiteral("\u2026 ")) : 0;
  if (textMargins().left() != margin)
    setTextMargins(margin, 0, 0, 0);
  const QString note =
      held ? QStringLiteral("Le d\u00e9but de la ligne (%1 octets) n'est pas affich\u00e9 ; "
                            "Entr\u00e9e envoie la ligne enti\u00e8re.")
                 .arg(FHeld.size())
           : QString();
  if (toolTip() != note) {
    setToolTip(note);
    setAccessibleDescription(note);
  }
}

void TEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  if (FHeld.empty())
    return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(QRect(2, 0, textMargins().left(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("\u2026"));
}

// Qt's own handling of a key, with the held start of a long line kept in
// step: Backspace at the start of what is shown takes its last character, and
// a key that replaces everything shown replaces it too.
void TEdit::PassOn(QKeyEvent* event) {
  if (FHeld.empty() || isReadOnly()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  if (event->key() == Qt::Key_Backspace && !hasSelectedText() && cursorPosition() == 0) {
    std::size_t cut = FHeld.size() - 1;
    if (FEncoding == teUtf8)
      while (cut > 0 && (static_cast<unsigned char>(FHeld[cut]) & 0xC0) == 0x80)
        --cut;
    FHeld.resize(cut);
    Rebalance();
    return;
  }
  const bool everything = hasSelectedText() && selectionStart() == 0 &&
                          selectedText().size() == text().size() &&
                          !event->matches(QKeySequence::Cut) && !event->matches(QKeySequence::Copy);
  const QString before = text();
  FPassingOn = true; // the edit's own signals leave the held part alone meanwhile
  QLineEdit::keyPressEvent(event);
  FPassingOn = false;
  if (everything && text() != before)
    FHeld.clear();
  Rebalance();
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
    PassOn(event);
    return;
  }
  const char original = isReturn ? '\r' : ansi::FromChar(typed.toUcs4().front());
  char ch = original;
  KeyPress(ch);
  if (ch == 0)
    return;
  if (ch == original && (isReturn || ansi::Representable(typed, FEncoding))) {
    PassOn(event);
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
      QueuePaste({}, current, cursor, current.mid(cursor));
    } else {
      KeepRepresentable();
      if (!FPassingOn)
        Rebalance();
    }
  });
}

void TEdit::Paste(const QString& pasted) {
  const QString current = text();
  const int from = hasSelectedText() ? selectionStart() : cursorPosition();
  const int to = hasSelectedText() ? from + static_cast<int>(selectedText().size()) : from;
  if (hasSelectedText() && from == 0 && to == current.size())
    FHeld.clear(); // replacing everything shown replaces what is held too
  if (!pasted.contains(QLatin1Char('\n')) && !pasted.contains(QLatin1Char('\r'))) {
    if (current.size() + pasted.size() <= ShownMost) {
      insert(pasted); // an ordinary paste, which Qt can undo
      return;
    }
    if (pasted.size() <= ShownKept) {
      Place(current.left(from) + ansi::ToQString(ansi::FromQString(pasted, FEncoding), FEncoding),
            current.mid(to));
      return;
    }
    // Straight into the held bytes, a piece at a time, but for its end.
    FHeld += ansi::FromQString(current.left(from), FEncoding);
    qsizetype cut = pasted.size() - ShownKept;
    if (pasted.at(cut).isLowSurrogate())
      --cut;
    for (qsizetype at = 0; at < cut; at += qsizetype{1} << 16)
      FHeld += ansi::FromQString(pasted.mid(at, std::min(cut - at, qsizetype{1} << 16)), FEncoding);
    Place(ansi::ToQString(ansi::FromQString(pasted.mid(cut), FEncoding), FEncoding),
          current.mid(to));
    ShowHeldMark();
    return;
  }
  QueuePaste(current.left(from), pasted, pasted.size(), current.mid(to));
}

bool TEdit::Pasting() const {
  return !FPasted->Empty() || FEnteringPaste;
}

namespace {

// How long one slice of a paste enters lines before the loop gets its turn,
// how often it asks the clock, and how soon a line the owner held back is
// tried again.
constexpr std::chrono::milliseconds PasteSlice{8};
constexpr unsigned PastedLinesBetweenClocks = 16;
constexpr std::size_t LongPastedLine = 4096;
constexpr int PasteRetryMs = 10;

} // namespace

void TEdit::QueuePaste(const QString& before, const QString& source, qsizetype sourceEnd,
                       const QString& after) {
  qsizetype lastBreak = sourceEnd - 1;
  while (source.at(lastBreak) != QLatin1Char('\n') && source.at(lastBreak) != QLatin1Char('\r'))
    --lastBreak;
  // The start of a long line held back goes first.
  const QString held = ansi::ToQString(FHeld, FEncoding);
  FPasted->Add(held, held.size(), FEncoding, true);
  FPasted->Add(before, before.size(), FEncoding, held.isEmpty());
  FPasted->Add(source, lastBreak + 1, FEncoding, held.isEmpty() && before.isEmpty());
  // What follows the last break is the user's to finish, at once.
  const QString rest = ansi::ToQString(
      ansi::FromQString(source.mid(lastBreak + 1, sourceEnd - lastBreak - 1), FEncoding),
      FEncoding);
  FHeld.clear(); // it went into the first pasted line
  Place(rest, after);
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
  while (!FPasted->Empty()) {
    bool wait = false;
    if (OnPasteWait)
      OnPasteWait(this, wait);
    if (wait) {
      ContinuePaste(PasteRetryMs);
      return;
    }
    AnsiString line;
    if (!FPasted->Take(line)) {
      if (std::chrono::steady_clock::now() >= deadline)
        break;
      continue;
    }
    const std::size_t length = line.size();
    line.insert(0, FCarry);
    FCarry.clear();
    EnterPastedLine(std::move(line));
    if ((++lines % PastedLinesBetweenClocks == 0 || length >= LongPastedLine) &&
        std::chrono::steady_clock::now() >= deadline)
      break;
  }
  if (!FPasted->Empty()) {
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
  if (FCarry.empty())
    return;
  if (!FHeld.empty()) {
    FHeld.insert(0, FCarry);
    FCarry.clear();
    ShowHeldMark();
    return;
  }
  const QString carried = ansi::ToQString(FCarry, FEncoding);
  FCarry.clear();
  const QString current = text();
  const int cursor = cursorPosition();
  Place(carried + current.left(cursor), current.mid(cursor));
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
