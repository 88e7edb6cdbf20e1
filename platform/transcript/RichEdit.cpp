#include "RichEdit.h"

#include "Ansi.h"
#include "Application.h"
#include "EditModel.h"
#include "EncodingMenu.h"
#include "RichEditAccessible.h"
#include "RichEditClipboard.h"
#include "RichEditPainter.h"
#include "SaveFile.h"
#include "TextFind.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// How long one background slice of re-counting may hold the loop.
constexpr auto RecountSlice = std::chrono::milliseconds(4);
// How much of the re-count a resize does at once before leaving the rest to
// the background; small transcripts are done within it.
constexpr auto RecountAtOnce = std::chrono::milliseconds(2);
// How long one slice of a search may hold the loop.
constexpr auto FindSlice = std::chrono::milliseconds(4);
constexpr qint64 FrameMs = 16;
constexpr int Margin = richedit::Painter::Margin;

int ToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

// The parts of the view and the state only the widget has: focus, timers,
// the mouse. Every change to the text, the selection or the top row goes
// through the model; sync() turns what it reports into repaints.
namespace {

// Half of the memory there is to have: the machine's, or less where a
// control group limits the program.
std::size_t DefaultMemoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                         static_cast<std::uint64_t>(pageSize)
                                                   : std::uint64_t{1} << 32;
  std::ifstream group("/sys/fs/cgroup/memory.max");
  std::uint64_t groupLimit = 0;
  if (group >> groupLimit && groupLimit > 0)
    memory = std::min(memory, groupLimit);
  return static_cast<std::size_t>(memory / 2);
}

std::size_t MemoryLimitFromEnvironment() {
  const QByteArray set = qgetenv("LANTREL_TRANSCRIPT_LIMIT");
  bool ok = false;
  const qulonglong bytes = set.toULongLong(&ok);
  return ok && bytes > 0 ? static_cast<std::size_t>(bytes) : DefaultMemoryLimit();
}

} // namespace

struct TRichEdit::Impl {
  explicit Impl(TRichEdit& owner)
      : q(owner), store(80), model(store, painter.Cells().Words()),
        memoryLimit(MemoryLimitFromEnvironment()) {
    model.SetColor(clWindowText);
  }

  TRichEdit& q;
  richedit::Painter painter;
  richedit::Store store;
  richedit::EditModel model;
  std::size_t memoryLimit;
  richedit::Announcer announcer{q};
  bool readOnly = false;
  bool updatePending = false;
  TTextEncoding encoding = teWindows1252;
  richedit::Decoding decoding() const {
    return encoding == teUtf8 ? richedit::Decoding::Utf8 : richedit::Decoding::Windows1252;
  }

  // Finding: the search under way and the text whose matches are marked.
  richedit::Search search;
  richedit::FindPattern marks;
  bool marking = false;
  QTimer* findTimer = nullptr;
  // The match last found, where the next search goes on from: the writer
  // collapses the selection with every line it appends, so the selection
  // alone would lose the place during a flood. -1: none (or an edit moved it).
  std::int64_t matchFrom = -1;

  QTimer* recountTimer = nullptr;
  QTimer* frameTimer = nullptr;
  QTimer* blinkTimer = nullptr;
  bool caretOn = true;
  bool focused = false; // kept by the focus events: asked on every line of a flood
  QElapsedTimer sincePaint;
  bool dragging = false;
  QElapsedTimer sinceDoubleClick;
  QPoint doubleClickPos;
  int wheelRemainder = 0;

  // However many changes come in between, the view paints at most once a
  // frame: a flood yields to the loop far more often than that.
  void requestPaint() {
    if (updatePending)
      return;
    updatePending = true;
    const qint64 since = sincePaint.isValid() ? sincePaint.elapsed() : FrameMs;
    if (since >= FrameMs)
      q.viewport()->update();
    else
      frameTimer->start(static_cast<int>(FrameMs - since));
  }

  // The caret shows at once wherever it goes, then blinks while focused. The
  // timer runs on rather than restarting: the writer moves the caret on every
  // line of a flood.
  void restartBlink() {
    caretOn = true;
    if (blinkTimer->isActive() && focused)
      return;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (!focused || flash <= 0)
      blinkTimer->stop();
    else if (!blinkTimer->isActive())
      blinkTimer->start(flash / 2);
  }

  // Repaints after what the model changed. An empty selection moving in an
  // unfocused view shows nothing, so the writer's own selection calls cost
  // no paint.
  void sync() {
    const auto changes = model.TakeChanges();
    // An edit moves the positions a search has reached; appends do not.
    if (changes.text) {
      matchFrom = -1;
      if (search.Running())
        endSearch(foNotFound);
    }
    if (changes.selection && richedit::Listening())
      announcer.SelectionMoved(store.ShownOf(model.SelStart()), store.ShownOf(model.SelEnd()),
                               store.ShownOf(model.Caret()), focused);
    if (changes.text || (changes.selection && (changes.selectionShown || focused)))
      restartBlink();
    if (changes.text || changes.top || (changes.selection && (changes.selectionShown || focused)))
      requestPaint();
  }

  // Read afresh before anything that scrolls: a hidden widget is resized
  // without a resize event. The frame's share of the height is kept from the
  // last layout, since asking for the contents rectangle on every line of a
  // flood costs more than the append itself.
  int frameHeight = 0;
  void setRows() { model.SetRows(q.height() / RowHeight, (q.height() - frameHeight) / RowHeight); }

  int columnsFor(int pixels) const {
    return std::max(1, static_cast<int>(std::floor((pixels - 2 * Margin) / painter.CellWidth())));
  }

  void updateMetrics() {
    painter.SetFont(q.font());
    relayout();
  }

  // Re-wraps for the current width: what is on screen now, the rest by slices.
  // The rows are numbered afresh, so the view keeps what it showed: the end
  // if it showed the end, else the line at its top. Whether it showed the end
  // is the writer's own test (the top row at Count - Page + 1 or past it),
  // taken with the page and rows from before the resize: a shorter page
  // that left the top row where it was would put the last rows below the
  // bottom, and the writer would stop following. A taller page alone leaves
  // the top row as it is, past the end, which still counts as the end.
  void relayout() {
    const bool atEnd = store.LineCount() > 0 && store.Top() >= model.MaxTop();
    frameHeight = q.height() - q.contentsRect().height();
    setRows();
    const int columns = columnsFor(q.contentsRect().width());
    if (columns == store.Width()) {
      if (atEnd && store.Top() < model.MaxTop()) {
        store.SetTop(model.MaxTop());
        requestPaint();
      }
      return;
    }
    store.SetWidth(columns);
    ensureScreen();
    if (atEnd)
      store.SetTop(model.MaxTop());
    if (!store.RecountSome(richedit::Store::Clock::now() + RecountAtOnce))
      recountTimer->start();
    requestPaint();
  }

  void ensureScreen() {
    if (store.LineCount() == 0)
      return;
    store.Rows(store.LineCount() - 1);
    const auto place = store.LocateRow(store.Top());
    std::int64_t rows = -place.sub;
    for (std::int64_t line = place.line; line < store.LineCount() && rows <= model.VisibleRows();
         ++line)
      rows += store.Rows(line);
  }

  void recountSlice() {
    if (store.RecountSome(richedit::Store::Clock::now() + RecountSlice))
      recountTimer->stop();
  }

  std::int64_t positionAt(QPoint p) {
    setRows();
    const auto row = store.Top() + static_cast<std::int64_t>(std::floor(p.y() / qreal(RowHeight)));
    return model.PositionAt(row, (p.x() - Margin) / painter.CellWidth());
  }

  // Edits, refused as a whole by a read-only view.
  void replaceSelection(const std::vector<std::string>& pieces) {
    if (readOnly || pieces.empty())
      return;
    setRows();
    store.SetNow(richedit::Store::WallClock::now()); // for the lines of an empty transcript
    const std::int64_t from = model.SelStart();
    const QString removed = accessibleText(from, model.SelEnd());
    model.ReplaceSelection(pieces);
    if (richedit::Listening())
      announcer.Replaced(store.ShownOf(from), removed, accessibleText(from, model.Caret()));
    sync();
  }
  void deleteBeside(bool forward) {
    if (readOnly)
      return;
    const std::int64_t caret = model.Caret();
    const bool selected = model.HasSelection();
    // A character read as UTF-8 goes whole.
    const std::int64_t from = selected  ? model.SelStart()
                              : forward ? caret
                                        : model.CharEdge(caret, false);
    const std::int64_t to = selected  ? model.SelEnd()
                            : forward ? model.CharEdge(caret, true)
                                      : caret;
    const QString removed = accessibleText(from, to);
    model.DeleteBeside(forward);
    if (richedit::Listening())
      announcer.Replaced(store.ShownOf(from), removed, QString());
  }
  // What an edit changed, for the screen reader; nothing is read while none listens.
  QString accessibleText(std::int64_t from, std::int64_t to) const {
    if (!richedit::Listening())
      return {};
    return richedit::AccessibleText(store, painter.Cells(), from, to);
  }
  void copy() { richedit::CopySelection(model, painter.Cells()); }
  void cut() {
    if (readOnly)
      return;
    copy();
    replaceSelection({std::string()});
  }
  void paste() { replaceSelection(richedit::PastedPieces(encoding)); }

  // The keyboard: a table from keys to actions, tried in order; the first
  // rule that matches acts. A standard key sequence matches as the platform
  // defines it; otherwise the key matches with at least the listed modifiers
  // held (the action itself looks at Shift and Ctrl).
  struct Keys {
    bool shift = false;
    bool ctrl = false;
  };
  using Action = void (*)(Impl&, Keys);
  struct KeyRule {
    QKeySequence::StandardKey standard;
    int key;
    Qt::KeyboardModifiers held;
    // Up and down keep the column they started from; the clipboard keys and
    // a modifier pressed on its own (Shift before Shift+Down) are no move
    // and leave it; any other key forgets it.
    bool keepsColumn;
    Action action;
  };
  static const std::vector<KeyRule>& keyRules();

  bool dispatchKey(QKeyEvent* event) {
    setRows();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const Keys keys{(mods & Qt::ShiftModifier) != 0, (mods & Qt::ControlModifier) != 0};
    for (const KeyRule& rule : keyRules()) {
      const bool matches = rule.standard != QKeySequence::UnknownKey
                               ? event->matches(rule.standard)
                               : event->key() == rule.key && (mods & rule.held) == rule.held;
      if (!matches)
        continue;
      if (!rule.keepsColumn)
        model.ForgetColumn();
      if (!rule.action)
        return false;
      rule.action(*this, keys);
      sync();
      return true;
    }
    model.ForgetColumn();
    return typeText(event);
  }

  // A key that carries printable text types it, unless Ctrl (without Alt:
  // AltGr arrives as both) or Meta makes it a command.
  bool typeText(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    const QString text = event->text();
    const bool command =
        ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) || (mods & Qt::MetaModifier);
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
      return c.isPrint() || c.isSurrogate();
    });
    if (command || !printable || readOnly)
      return false;
    replaceSelection({ansi::FromQString(text, encoding)});
    return true;
  }

  void paint(QPainter& p, const QRect& area) {
    const richedit::Painter::Frame frame{q.palette(),
                                         q.viewport()->height(),
                                         model.SelStart(),
                                         model.SelEnd(),
                                         model.Caret(),
                                         q.hasFocus() && !readOnly && caretOn,
                                         marking ? &marks : nullptr,
                                         marking ? matchFrom : -1};
    painter.Paint(p, area, store, frame);
  }

  // Finding ------------------------------------------------------------
  void report(TFindOutcome outcome) {
    // From a copy: the handler may replace itself.
    if (const auto handler = q.OnFindDone)
      handler(&q, outcome);
  }

  // The first position shown: where a search starts when nothing is selected.
  std::int64_t topPosition() {
    if (store.LineCount() == 0)
      return 0;
    const auto place = store.LocateRow(store.Top());
    const auto& starts = store.RowStarts(place.line);
    return store.LineStart(place.line) + starts[static_cast<std::size_t>(place.sub)];
  }

  void find(richedit::FindPattern pattern, TFindDirection direction) {
    findTimer->stop();
    search.Cancel();
    marking = !pattern.Empty();
    marks = std::move(pattern);
    requestPaint();
    if (!marking) {
      report(foNotFound); // nothing to look for, and the bar says nothing then
      return;
    }
    std::int64_t from = topPosition();
    if (matchFrom >= 0)
      from = matchFrom + (direction == fdNext ? 1 : 0);
    else if (model.HasSelection())
      from = model.SelStart() + (direction == fdNext ? 1 : 0);
    search.Start(store, marks, from, direction != fdPrevious);
    findSlice();
  }

  void findSlice() {
    if (!search.Step(store, richedit::Search::Clock::now() + FindSlice)) {
      if (!findTimer->isActive()) {
        findTimer->start();
        report(foSearching);
      }
      return;
    }
    findTimer->stop();
    if (!search.Found()) {
      report(foNotFound);
      return;
    }
    setRows();
    matchFrom = search.MatchFrom();
    model.SelectInView(matchFrom, search.MatchTo());
    sync();
    requestPaint();
    report(!search.Wrapped() ? foFound : search.Forward() ? foWrappedToTop : foWrappedToBottom);
  }

  void endSearch(TFindOutcome outcome) {
    findTimer->stop();
    search.Cancel();
    report(outcome);
  }

  // Saving -------------------------------------------------------------
  void save(const QString& fileName, TSaveFormat format) {
    savefile::Save(fileName, [this, format](QIODevice& file) {
      if (format == sfHtml) {
        richedit::TranscriptHtml(store, painter.Cells(),
                                 [&file](const QString& piece) { file.write(piece.toUtf8()); });
        return;
      }
      for (std::int64_t line = 0; line < store.LineCount(); ++line) {
        if (line > 0)
          file.write("\r\n", 2);
        const std::string_view bytes = store.Bytes(line);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
      }
    });
  }
};

const std::vector<TRichEdit::Impl::KeyRule>& TRichEdit::Impl::keyRules() {
  using Std = QKeySequence;
  constexpr auto none = Std::UnknownKey;
  constexpr Qt::KeyboardModifiers any{};
  static const std::vector<KeyRule> rules = {
      {Std::SelectAll, 0, any, true, [](Impl& s, Keys) { s.model.SelectAll(); }},
      {Std::Copy, 0, any, true, [](Impl& s, Keys) { s.copy(); }},
      {none, Qt::Key_Insert, Qt::ControlModifier, true, [](Impl& s, Keys) { s.copy(); }},
      {Std::Cut, 0, any, true, [](Impl& s, Keys) { s.cut(); }},
      {none, Qt::Key_Delete, Qt::ShiftModifier, true, [](Impl& s, Keys) { s.cut(); }},
      {Std::Paste, 0, any, true, [](Impl& s, Keys) { s.paste(); }},
      {none, Qt::Key_Insert, Qt::ShiftModifier, true, [](Impl& s, Keys) { s.paste(); }},
      {none, Qt::Key_Up, any, true, [](Impl& s, Keys k) { s.model.MoveRows(-1, false, k.shift); }},
      {none, Qt::Key_Down, any, true, [](Impl& s, Keys k) { s.model.MoveRows(1, false, k.shift); }},
      {none, Qt::Key_PageUp, any, true,
       [](Impl& s, Keys k) { s.model.MoveRows(-1, true, k.shift); }},
      {none, Qt::Key_PageDown, any, true,
       [](Impl& s, Keys k) { s.model.MoveRows(1, true, k.shift); }},
      {none, Qt::Key_Shift, any, true, nullptr},
      {none, Qt::Key_Control, any, true, nullptr},
      {none, Qt::Key_Alt, any, true, nullptr},
      {none, Qt::Key_AltGr, any, true, nullptr},
      {none, Qt::Key_Meta, any, true, nullptr},
      {none, Qt::Key_Left, any, false,
       [](Impl& s, Keys k) { s.model.MoveSideways(false, k.ctrl, k.shift); }},
      {none, Qt::Key_Right, any, false,
       [](Impl& s, Keys k) { s.model.MoveSideways(true, k.ctrl, k.shift); }},
      {none, Qt::Key_Home, any, false,
       [](Impl& s, Keys k) {
         if (k.ctrl)
           s.model.MoveToTextEdge(false, k.shift);
         else
           s.model.MoveToRowEdge(false, k.shift);
       }},
      {none, Qt::Key_End, any, false,
       [](Impl& s, Keys k) {
         if (k.ctrl)
           s.model.MoveToTextEdge(true, k.shift);
         else
           s.model.MoveToRowEdge(true, k.shift);
       }},
      {none, Qt::Key_Backspace, any, false, [](Impl& s, Keys) { s.deleteBeside(false); }},
      {none, Qt::Key_Delete, any, false, [](Impl& s, Keys) { s.deleteBeside(true); }},
      {none, Qt::Key_Return, any, false,
       [](Impl& s, Keys) {
         s.replaceSelection({std::string(), std::string()});
       }},
      {none, Qt::Key_Enter, any, false,
       [](Impl& s, Keys) {
         s.replaceSelection({std::string(), std::string()});
       }},
  };
  return rules;
}

int TRichEditLines::Count() const {
  return ToInt(FOwner.d->model.CountedRows());
}

void TRichEditLines::Add(std::string_view text) {
  Add(std::span<const std::string_view>(&text, 1));
}

void TRichEditLines::Add(std::span<const std::string_view> texts) {
  auto& d = *FOwner.d;
  if (texts.empty())
    return;
  d.setRows();
  // Painted when the first new row lands on screen (every later one comes
  // below it), also when a later line is refused.
  struct PaintIfShown {
    TRichEdit::Impl& d;
    std::int64_t rowsBefore = d.store.RowCount();
    ~PaintIfShown() {
      if (rowsBefore <= d.store.Top() + d.model.VisibleRows())
        d.requestPaint();
    }
  } paint{d};
  // One time for the whole batch: they are written in the same instant.
  d.store.SetNow(richedit::Store::WallClock::now());
  const TColor color = d.model.Color();
  const bool listening = richedit::Listening();
  for (const std::string_view text : texts) {
    d.store.Append(text, color);
    if (listening) {
      // Counted back from the end, so that a flood pays for its own line only.
      const std::size_t shown = d.store.GetDecoding() == richedit::Decoding::Utf8
                                    ? richedit::Utf8Chars(text, text.size())
                                    : text.size();
      const std::int64_t start = d.store.ShownLength() - static_cast<std::int64_t>(shown);
      d.announcer.Appended(start, d.store.LineCount() == 1, text, d.painter.Cells());
    }
  }
}

bool TRichEditLines::Prepare(std::string_view text,
                             std::chrono::steady_clock::time_point deadline) {
  return FOwner.d->store.Prepare(text, deadline);
}

void TRichEditLines::DropPrepared() {
  FOwner.d->store.DropPrepared();
}

TColor TTextAttributes::Color() const {
  return FOwner.d->model.Color();
}
void TTextAttributes::SetColor(TColor color) {
  FOwner.d->model.SetColor(color);
}

TRichEdit::TRichEdit(QWidget* parent)
    : TWinControl<QAbstractScrollArea>(parent), d(std::make_unique<Impl>(*this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  d->recountTimer = new QTimer(this);
  d->recountTimer->setInterval(0);
  connect(d->recountTimer, &QTimer::timeout, this, [this] { d->recountSlice(); });
  d->frameTimer = new QTimer(this);
  d->frameTimer->setSingleShot(true);
  d->frameTimer->setTimerType(Qt::PreciseTimer);
  connect(d->frameTimer, &QTimer::timeout, this, [this] { viewport()->update(); });
  d->findTimer = new QTimer(this);
  d->findTimer->setInterval(0);
  connect(d->findTimer, &QTimer::timeout, this,
          [this] { TApplication::Guard([this] { d->findSlice(); }); });
  // Ctrl+S saves from anywhere in the window, the input line included.
  auto* save = new QShortcut(QKeySequence::Save, this);
  save->setContext(Qt::WindowShortcut);
  connect(save, &QShortcut::activated, this, [this] { TApplication::Guard([this] { SaveAs(); }); });
  d->blinkTimer = new QTimer(this);
  connect(d->blinkTimer, &QTimer::timeout, this, [this] {
    d->caretOn = !d->caretOn;
    d->requestPaint();
  });
  SetFont({"Fixedsys", -12, ANSI_CHARSET, clWindowText});
  d->updateMetrics();
  richedit::InstallAccessibility();
}

TRichEdit::~TRichEdit() = default;

int TRichEdit::SelStart() const {
  return ToInt(d->model.SelStart());
}

void TRichEdit::SetSelStart(int start) {
  d->model.Select(start, start);
  d->model.ForgetColumn();
  d->sync();
}

int TRichEdit::SelLength() const {
  return ToInt(d->model.SelEnd() - d->model.SelStart());
}

void TRichEdit::SetSelLength(int length) {
  const std::int64_t start = d->model.SelStart();
  d->model.Select(start, start + length);
  d->model.ForgetColumn();
  d->sync();
}

std::intptr_t TRichEdit::Perform(unsigned Msg, std::intptr_t, std::intptr_t LParam) {
  if (Msg == EM_GETFIRSTVISIBLELINE)
    return ToInt(d->store.Top());
  if (Msg == EM_LINESCROLL) {
    d->setRows();
    d->model.ScrollBy(LParam);
    d->sync();
    return 1;
  }
  return 0;
}

bool TRichEdit::ReadOnly() const {
  return d->readOnly;
}

void TRichEdit::SetReadOnly(bool readOnly) {
  d->readOnly = readOnly;
  d->requestPaint();
}

int TRichEdit::StoredLineCount() const {
  return ToInt(d->store.LineCount());
}

AnsiString TRichEdit::StoredLine(int index) const {
  if (index < 0 || index >= d->store.LineCount())
    return {};
  return AnsiString(d->store.Bytes(index));
}

TColor TRichEdit::StoredLineColor(int index) const {
  if (index < 0 || index >= d->store.LineCount())
    return d->model.Color();
  return d->store.Color(index);
}

std::chrono::system_clock::time_point TRichEdit::StoredLineTime(int index) const {
  if (index < 0 || index >= d->store.LineCount())
    return {};
  return d->store.LineTime(index);
}

AnsiString TRichEdit::Text() const {
  return d->model.TextOf(0, d->store.Length(), "\r\n");
}

AnsiString TRichEdit::SelText() const {
  return d->model.SelText();
}

QString TRichEdit::SelectionHtml() const {
  return richedit::SelectionHtml(d->store, d->model.SelStart(), d->model.SelEnd(),
                                 d->painter.Cells());
}

std::size_t TRichEdit::StoreBytes() const {
  return d->store.MemoryBytes();
}

void TRichEdit::Clear() {
  d->model.Clear();
  d->recountTimer->stop();
  d->sync();
#if defined(__GLIBC__)
  // The store's chunks and records went back to the allocator, which keeps
  // most of them for later unless asked to hand the free pages back.
  ::malloc_trim(0);
#endif
}

void TRichEdit::Find(const AnsiString& pattern, bool matchCase, TFindDirection direction) {
  d->find({pattern, matchCase, d->decoding()}, direction);
}

TTextEncoding TRichEdit::Encoding() const {
  return d->encoding;
}

void TRichEdit::SetEncoding(TTextEncoding encoding) {
  auto& s = *d;
  if (encoding == s.encoding)
    return;
  s.encoding = encoding;
  s.painter.SetDecoding(s.decoding());
  s.marks.decoding = s.decoding();
  // Every line is read afresh, so rows change as after a width change: what
  // is on screen at once, the rest in slices; the end stays the end.
  s.setRows();
  const bool atEnd = s.store.LineCount() > 0 && s.store.Top() == s.model.MaxTop();
  s.store.SetDecoding(s.decoding());
  s.ensureScreen();
  if (atEnd)
    s.store.SetTop(s.model.MaxTop());
  if (!s.store.RecountSome(richedit::Store::Clock::now() + RecountAtOnce))
    s.recountTimer->start();
  s.requestPaint();
}

void TRichEdit::EndFind() {
  d->findTimer->stop();
  d->search.Cancel();
  d->marking = false;
  d->requestPaint();
}

bool TRichEdit::Finding() const {
  return d->search.Running();
}

void TRichEdit::SaveToFile(const QString& fileName, TSaveFormat format) const {
  d->save(fileName, format);
}

void TRichEdit::SaveAs() {
  // The program keeps nothing between runs, so the dialog's own history
  // (which Qt would write to the user's settings) goes nowhere.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("/dev/null/nowhere"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QStringLiteral("/dev/null/nowhere"));
  const QString text = QStringLiteral("Texte (*.txt)");
  const QString html = QStringLiteral("HTML (*.html *.htm)");
  QFileDialog dialog(window(), QStringLiteral("Enregistrer la transcription"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({text, html});
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.selectFile(QStringLiteral("transcription.txt"));
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &html](const QString& f) {
    dialog.setDefaultSuffix(f == html ? QStringLiteral("html") : QStringLiteral("txt"));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;
  const QString name = dialog.selectedFiles().constFirst();
  const QString suffix = QFileInfo(name).suffix().toLower();
  const bool asHtml = suffix == QLatin1String("html") || suffix == QLatin1String("htm") ||
                      (suffix != QLatin1String("txt") && dialog.selectedNameFilter() == html);
  SaveToFile(name, asHtml ? sfHtml : sfText);
}

std::size_t TRichEdit::MemoryLimit() const {
  return d->memoryLimit;
}

bool TRichEdit::Full() const {
  return d->store.HeldBytes() >= d->memoryLimit;
}

int TRichEdit::Columns() const {
  return d->store.Width();
}

int TRichEdit::WidthForColumns(int columns) const {
  return static_cast<int>(std::ceil(columns * d->painter.CellWidth())) + 2 * Margin +
         (width() - contentsRect().width());
}

bool TRichEdit::WrapPending() const {
  return d->store.Stale();
}

QRect TRichEdit::CharRect(int pos) const {
  const auto place = d->model.RowColOf(pos);
  const auto y = static_cast<qreal>((place.row - d->store.Top()) * RowHeight);
  qreal width = d->painter.CellWidth();
  // A character read as UTF-8 may take two cells.
  const std::int64_t next = d->model.CharEdge(pos, true);
  if (next - pos > 1) {
    const auto after = d->model.RowColOf(next);
    if (after.row == place.row && after.col > place.col)
      width = d->painter.XOf(after.col) - d->painter.XOf(place.col);
  }
  return QRectF(d->painter.XOf(place.col), y, width, RowHeight).toRect();
}

TRichEdit::TParts TRichEdit::Parts() {
  d->setRows();
  return {d->store, d->model, d->painter};
}

void TRichEdit::PartsChanged() {
  d->sync();
}

void TRichEdit::paintEvent(QPaintEvent* event) {
  d->updatePending = false;
  d->frameTimer->stop();
  d->sincePaint.start();
  QPainter painter(viewport());
  d->paint(painter, event->rect());
}

void TRichEdit::resizeEvent(QResizeEvent* event) {
  TWinControl<QAbstractScrollArea>::resizeEvent(event);
  d->relayout();
}

void TRichEdit::changeEvent(QEvent* event) {
  TWinControl<QAbstractScrollArea>::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    d->updateMetrics();
    d->requestPaint();
  } else if (event->type() == QEvent::PaletteChange) {
    d->painter.ForgetColors();
    d->requestPaint();
  }
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
  if (!d->dispatchKey(event))
    TWinControl<QAbstractScrollArea>::keyPressEvent(event);
}

void TRichEdit::mousePressEvent(QMouseEvent* event) {
  auto& s = *d;
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  s.model.ForgetColumn();
  const QPoint p = event->position().toPoint();
  const std::int64_t pos = s.positionAt(p);
  const bool triple =
      s.sinceDoubleClick.isValid() &&
      s.sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (p - s.doubleClickPos).manhattanLength() <
          QGuiApplication::styleHints()->startDragDistance() + 2;
  s.sinceDoubleClick.invalidate();
  if (triple) {
    s.model.SelectLineAt(pos);
    s.sync();
    return;
  }
  s.model.Select(event->modifiers() & Qt::ShiftModifier ? s.model.Anchor() : pos, pos);
  s.sync();
  s.dragging = true;
  s.requestPaint();
}

void TRichEdit::mouseMoveEvent(QMouseEvent* event) {
  auto& s = *d;
  if (!s.dragging || !(event->buttons() & Qt::LeftButton))
    return;
  const QPoint p = event->position().toPoint();
  if (p.y() < 0)
    s.model.ScrollBy(-1);
  else if (p.y() >= viewport()->height())
    s.model.ScrollBy(1);
  s.model.Select(s.model.Anchor(), s.positionAt(p));
  s.sync();
}

void TRichEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    d->dragging = false;
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  auto& s = *d;
  if (event->button() != Qt::LeftButton)
    return;
  const QPoint p = event->position().toPoint();
  s.model.SelectWordAt(s.positionAt(p));
  s.sync();
  s.dragging = false;
  s.sinceDoubleClick.start();
  s.doubleClickPos = p;
}

void TRichEdit::wheelEvent(QWheelEvent* event) {
  auto& s = *d;
  s.wheelRemainder += event->angleDelta().y();
  const int steps = s.wheelRemainder / 120;
  s.wheelRemainder -= steps * 120;
  if (steps != 0) {
    s.setRows();
    s.model.ScrollBy(-static_cast<std::int64_t>(steps) * QApplication::wheelScrollLines());
    s.sync();
  }
  event->accept();
}

void TRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  auto& s = *d;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool selected = s.model.HasSelection();
  QAction* cut = menu->addAction(QStringLiteral("Couper"));
  cut->setEnabled(selected && !s.readOnly);
  connect(cut, &QAction::triggered, this, [this] { d->cut(); });
  QAction* copy = menu->addAction(QStringLiteral("Copier"));
  copy->setEnabled(selected);
  connect(copy, &QAction::triggered, this, [this] { d->copy(); });
  QAction* paste = menu->addAction(QStringLiteral("Coller"));
  paste->setEnabled(!s.readOnly && richedit::ClipboardHasText());
  connect(paste, &QAction::triggered, this, [this] { d->paste(); });
  QAction* erase = menu->addAction(QStringLiteral("Supprimer"));
  erase->setEnabled(selected && !s.readOnly);
  connect(erase, &QAction::triggered, this, [this] { d->replaceSelection({std::string()}); });
  menu->addSeparator();
  QAction* all = menu->addAction(QStringLiteral("Tout s\u00e9lectionner"));
  all->setEnabled(s.store.Length() > 0);
  connect(all, &QAction::triggered, this, [this] {
    d->model.SelectAll();
    d->sync();
  });
  menu->addSeparator();
  QAction* save = menu->addAction(QStringLiteral("Enregistrer la transcription\u2026"));
  save->setShortcut(QKeySequence::Save);
  save->setShortcutContext(Qt::WidgetShortcut); // shown only: the view's own shortcut answers
  connect(save, &QAction::triggered, this, [this] { TApplication::Guard([this] { SaveAs(); }); });
  QAction* clear = menu->addAction(QStringLiteral("Effacer la transcription"));
  clear->setEnabled(s.store.LineCount() > 0);
  connect(clear, &QAction::triggered, this, [this] {
    TApplication::Guard([this] {
      Clear();
      if (const auto handler = OnCleared)
        handler(this);
    });
  });
  menu->addSeparator();
  encoding::AddEncodingMenu(*menu, s.encoding, [this](TTextEncoding chosen) {
    SetEncoding(chosen);
    if (const auto handler = OnEncodingChange)
      handler(this, chosen);
  });
  menu->popup(event->globalPos());
}

void TRichEdit::focusInEvent(QFocusEvent* event) {
  TWinControl<QAbstractScrollArea>::focusInEvent(event);
  d->focused = true;
  d->restartBlink();
  d->requestPaint();
}

void TRichEdit::focusOutEvent(QFocusEvent* event) {
  TWinControl<QAbstractScrollArea>::focusOutEvent(event);
  d->focused = false;
  d->restartBlink();
  d->requestPaint();
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty())
    d->replaceSelection(
        richedit::SplitLines(ansi::FromQString(event->commitString(), d->encoding)));
  event->accept();
}
