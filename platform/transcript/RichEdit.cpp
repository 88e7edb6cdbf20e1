#include "RichEdit.h"

#include "Ansi.h"
#include "Application.h"
#include "Edit.h"
#include "EditModel.h"
#include "Graphics.h"
#include "MemoryLimit.h"
#include "LineTimes.h"
#include "NewLinesMarker.h"
#include "RichEditAccessible.h"
#include "RichEditClipboard.h"
#include "RichEditFind.h"
#include "RichEditMenu.h"
#include "RichEditPainter.h"
#include "RichEditSave.h"
#include "RichEditSpeech.h"
#include "RichEditTyping.h"
#include "TextScale.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// How long one background slice of re-counting may hold the loop.
constexpr auto RecountSlice = std::chrono::milliseconds(4);
// How much of the re-count a re-wrap does at once before leaving the rest to
// the background; small transcripts are done within it.
constexpr auto RecountAtOnce = std::chrono::milliseconds(2);
constexpr qint64 FrameMs = 16;
constexpr int Margin = richedit::Painter::Margin;

int ToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

// The parts of the view and the state only the widget has: focus, timers,
// the mouse. Every change to the text, the selection or the top row goes
// through the model; sync() turns what it reports into repaints.
struct TRichEdit::Impl {
  explicit Impl(TRichEdit& owner)
      : q(owner), store(80), model(store, painter.Cells().Words()),
        memoryLimit(richedit::TranscriptMemoryLimit()),
        finder(model, {[this] { setRows(); }, [this] { sync(); }, [this] { requestPaint(); },
                       [this](TFindOutcome outcome) { report(outcome); },
                       [this](std::int64_t index, std::int64_t total) {
                         if (const auto handler = q.OnFindCount)
                           handler(&q, index, total);
                       }}) {
    model.SetColor(clWindowText);
  }

  TRichEdit& q;
  richedit::Painter painter;
  richedit::Store store;
  richedit::EditModel model;
  std::size_t memoryLimit;
  richedit::Announcer announcer{q};
  richedit::Speaker speaker{q};
  std::optional<TColor> typedColor; // lines of it are not spoken
  bool readOnly = false;
  int textScale = textscale::Normal;
  int rowHeight = RowHeight;    // at textScale
  QPointer<TEdit> typingTarget; // where a read-only view's typing goes
  TEdit* typingTo() const { return readOnly ? typingTarget.data() : nullptr; }
  bool updatePending = false;
  std::vector<TRichEditMenuItem> menuItems;
  TTextEncoding encoding = teWindows1252;
  richedit::Decoding decoding() const {
    return encoding == teUtf8 ? richedit::Decoding::Utf8 : richedit::Decoding::Windows1252;
  }

  richedit::FindDriver finder;
  richedit::NewLinesMarker* marker = nullptr;
  // Whether each line shows the time it was written.
  bool timestamps = false;

  QTimer* recountTimer = nullptr;
  // The time lines are written at: read from the clock once a turn of the
  // loop (and again after ClockLines lines within one), since a flood's
  // lines come one call each and the clock costs as much as the append.
  QTimer* clockTimer = nullptr;
  bool timeRead = false;
  int linesSinceClock = 0;
  static constexpr int ClockLines = 256;
  void stampLines(std::size_t lines) {
    linesSinceClock += static_cast<int>(std::min<std::size_t>(lines, ClockLines));
    if (timeRead && linesSinceClock < ClockLines)
      return;
    model.SetNow(richedit::Store::WallClock::now());
    timeRead = true;
    linesSinceClock = 0;
    clockTimer->start();
  }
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
    if (changes.text)
      finder.TextEdited();
    if (changes.selection && richedit::Listening())
      announcer.SelectionMoved(store.ShownOf(model.SelStart()), store.ShownOf(model.SelEnd()),
                               store.ShownOf(model.Caret()), focused);
    if (changes.text || (changes.selection && (changes.selectionShown || focused)))
      restartBlink();
    if (changes.text || changes.top || (changes.selection && (changes.selectionShown || focused)))
      requestPaint();
    if (changes.text || changes.top)
      seeIfFollowed();
  }
  // Lines counted below a view scrolled back are seen once it shows the end.
  void seeIfFollowed() {
    if (marker->Unseen() > 0 && model.ShowsEnd())
      marker->Followed();
  }

  // Read afresh before anything that scrolls: a hidden widget is resized
  // without a resize event. The frame's share of the height is kept from the
  // last layout, since asking for the contents rectangle on every line of a
  // flood costs more than the append itself.
  int frameHeight = 0;
  void setRows() { model.SetRows(q.height() / rowHeight, (q.height() - frameHeight) / rowHeight); }

  int columnsFor(int pixels) const {
    return std::max(1, static_cast<int>(std::floor((pixels - 2 * Margin) / painter.CellWidth())) -
                           painter.Gutter());
  }

  void updateMetrics() {
    rowHeight = textscale::ScaledPixels(RowHeight, textScale);
    painter.SetFont(textscale::Scaled(q.font(), textScale), rowHeight);
    if (marker)
      marker->SetRowHeight(rowHeight);
    rewrap();
  }

  // Re-wraps for the current width and decoding: what is on screen now, the
  // rest by slices. The rows are numbered afresh, so the view keeps what it
  // showed: the end if it showed the end, else the line at its top. Whether
  // it showed the end is asked before the page and rows are read again: a
  // shorter page that left the top row where it was would put the last rows
  // below the bottom, and the writer would stop following.
  void rewrap() {
    const bool showedEnd = model.ShowsEnd();
    frameHeight = q.height() - q.contentsRect().height();
    setRows();
    marker->Place();
    if (model.Rewrap(columnsFor(q.contentsRect().width()), decoding(), showedEnd)) {
      if (!model.Recount(richedit::Store::Clock::now() + RecountAtOnce))
        recountTimer->start();
      requestPaint();
    }
    sync();
    seeIfFollowed();
  }

  void recountSlice() {
    if (model.Recount(richedit::Store::Clock::now() + RecountSlice))
      recountTimer->stop();
  }

  std::int64_t positionAt(QPoint p) {
    setRows();
    const auto row = store.Top() + static_cast<std::int64_t>(std::floor(p.y() / qreal(rowHeight)));
    return model.PositionAt(row, (p.x() - painter.XOf(0)) / painter.CellWidth());
  }

  // Edits, refused as a whole by a read-only view.
  void replaceSelection(const std::vector<std::string>& pieces) {
    if (readOnly || pieces.empty())
      return;
    setRows();
    model.SetNow(richedit::Store::WallClock::now()); // for the lines of an empty transcript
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
  void copy() { richedit::CopySelection(model, painter.Cells(), timestamps); }
  void setPrimary() { richedit::SetPrimarySelection(model, painter.Cells(), timestamps); }
  // The context menu asked for from the keyboard (Shift+F10), at the caret.
  void keyboardMenu() {
    const QRect caret = graphics::ToQRect(
        q.CharRect(static_cast<int>(std::min<std::int64_t>(model.Caret(), INT_MAX))));
    QPoint at = caret.bottomLeft();
    if (!q.viewport()->rect().contains(at))
      at = QPoint(Margin, 0);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, q.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(q.viewport(), &event);
  }
  void cut() {
    if (readOnly)
      return;
    copy();
    replaceSelection({std::string()});
  }
  void paste() {
    if (TEdit* edit = typingTo())
      richedit::PasteInto(*edit);
    else
      replaceSelection(richedit::PastedPieces(encoding));
  }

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
    if (TEdit* edit = typingTo(); edit && richedit::ChangesText(*event)) {
      richedit::TypeInto(*edit, *event);
      return true;
    }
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
    const richedit::Painter::Frame frame{
        q.palette(),      q.viewport()->height(),
        model.SelStart(), model.SelEnd(),
        model.Caret(),    q.hasFocus() && (!readOnly || typingTarget) && caretOn,
        finder.Marks(),   finder.MatchFrom(),
        timestamps};
    // Counted here, so that painting only reads.
    setRows();
    model.CountScreen();
    painter.Paint(p, area, store, frame);
  }

  void report(TFindOutcome outcome) {
    // From a copy: the handler may replace itself.
    if (const auto handler = q.OnFindDone)
      handler(&q, outcome);
  }

  void saveAs() {
    if (const auto choice = richedit::AskWhereToSave(q.window()))
      richedit::SaveTranscript(choice->fileName, choice->format, store, painter.Cells(),
                               timestamps);
  }

  void contextMenu(QPoint globalPos) {
    const richedit::MenuState state{model.HasSelection(),
                                    readOnly,
                                    (!readOnly || typingTo()) && richedit::ClipboardHasText(),
                                    store.Length() > 0,
                                    store.LineCount() > 0,
                                    encoding};
    richedit::MenuActions actions;
    actions.cut = [this] { cut(); };
    actions.copy = [this] { copy(); };
    actions.paste = [this] { paste(); };
    actions.erase = [this] { replaceSelection({std::string()}); };
    actions.selectAll = [this] {
      model.SelectAll();
      sync();
    };
    actions.save = [this] { TApplication::Guard([this] { saveAs(); }); };
    actions.clear = [this] {
      TApplication::Guard([this] {
        q.Clear();
        if (const auto handler = q.OnCleared)
          handler(&q);
      });
    };
    actions.encoding = [this](TTextEncoding chosen) {
      q.SetEncoding(chosen);
      if (const auto handler = q.OnEncodingChange)
        handler(&q, chosen);
    };
    std::vector<richedit::MenuEntry> entries;
    for (const TRichEditMenuItem& item : menuItems)
      entries.push_back(
          {ansi::ToQString(item.Caption), item.Checked, [this, handler = item.OnClick] {
             if (handler)
               TApplication::Guard([this, &handler] { handler(&q); });
           }});
    richedit::PopupContextMenu(&q, globalPos, state, std::move(actions), entries);
  }
};

const std::vector<TRichEdit::Impl::KeyRule>& TRichEdit::Impl::keyRules() {
  using Std = QKeySequence;
  constexpr auto none = Std::UnknownKey;
  constexpr Qt::KeyboardModifiers any{};
  static const std::vector<KeyRule> rules = {
      {none, Qt::Key_F10, Qt::ShiftModifier, true, [](Impl& s, Keys) { s.keyboardMenu(); }},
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
  // Lines that come below a view that does not show the end are counted for
  // the reader who scrolled away.
  const bool followed = d.model.ShowsEnd() || d.store.LineCount() == 0;
  // One time for the whole batch: they are written in the same instant.
  d.stampLines(texts.size());
  const TColor color = d.model.Color();
  const bool listening = richedit::Listening();
  for (const std::string_view text : texts) {
    d.model.Append(text);
    if (!followed)
      d.marker->Arrived(1);
    if (listening) {
      // Counted back from the end, so that a flood pays for its own line only.
      const std::size_t shown = d.store.GetDecoding() == richedit::Decoding::Utf8
                                    ? richedit::Utf8Chars(text, text.size())
                                    : text.size();
      const std::int64_t start = d.store.ShownLength() - static_cast<std::int64_t>(shown);
      d.announcer.Appended(start, d.store.LineCount() == 1, text, d.painter.Cells());
      if (color != d.typedColor) {
        QString said;
        for (std::size_t i = 0; i < text.size();)
          i = richedit::AppendShown(said, text, i, d.painter.Cells());
        d.speaker.Line(said);
      }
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

TRichEdit::TRichEdit(TOwner* parent)
    : TWinControl<QAbstractScrollArea>(parent), d(std::make_unique<Impl>(*this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  d->clockTimer = new QTimer(this);
  d->clockTimer->setSingleShot(true);
  d->clockTimer->setInterval(0);
  connect(d->clockTimer, &QTimer::timeout, this, [this] { d->timeRead = false; });
  d->recountTimer = new QTimer(this);
  d->recountTimer->setInterval(0);
  connect(d->recountTimer, &QTimer::timeout, this, [this] { d->recountSlice(); });
  d->frameTimer = new QTimer(this);
  d->frameTimer->setSingleShot(true);
  d->frameTimer->setTimerType(Qt::PreciseTimer);
  connect(d->frameTimer, &QTimer::timeout, this, [this] { viewport()->update(); });
  d->marker = new richedit::NewLinesMarker(viewport(), RowHeight, [this] {
    d->setRows();
    d->model.SetTop(d->model.MaxTop());
    d->sync();
  });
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
  new textscale::Watcher(window(), [this](int steps) {
    const int wanted = steps == 0 ? textscale::Normal : textscale::Step(d->textScale, steps);
    if (wanted == d->textScale)
      return;
    SetTextScale(wanted);
    if (const auto handler = OnTextScaleChange)
      handler(this, wanted);
  });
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

int TRichEdit::TextScale() const {
  return d->textScale;
}

void TRichEdit::SetTextScale(int percent) {
  percent = textscale::Bounded(percent);
  if (percent == d->textScale)
    return;
  // Rows of another height are other rows: a view that showed the end shows
  // it again, the last row at the bottom.
  d->setRows();
  const bool atEnd = d->store.LineCount() > 0 && d->store.Top() >= d->model.MaxTop();
  d->textScale = percent;
  d->updateMetrics();
  if (atEnd)
    d->store.SetTop(d->model.MaxTop());
  d->requestPaint();
}

int TRichEdit::RowPixels() const {
  return d->rowHeight;
}

bool TRichEdit::ReadOnly() const {
  return d->readOnly;
}

void TRichEdit::SetReadOnly(bool readOnly) {
  d->readOnly = readOnly;
  d->requestPaint();
}

void TRichEdit::SetTypedColor(TColor color) {
  d->typedColor = color;
}

QWidget* TRichEdit::SpokenNotice() const {
  return d->speaker.Notice();
}

void TRichEdit::SetTypingTarget(TEdit* edit) {
  d->typingTarget = edit;
  setAcceptDrops(edit != nullptr);
  viewport()->setAcceptDrops(edit != nullptr);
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
  if (d->timestamps)
    return richedit::TextWithTimes(d->store, 0, d->store.Length(), "\r\n");
  return d->model.TextOf(0, d->store.Length(), "\r\n");
}

AnsiString TRichEdit::SelText() const {
  if (d->timestamps)
    return richedit::TextWithTimes(d->store, d->model.SelStart(), d->model.SelEnd(), "\n");
  return d->model.SelText();
}

std::string TRichEdit::SelectionHtml() const {
  return richedit::SelectionHtml(d->store, d->model.SelStart(), d->model.SelEnd(),
                                 d->painter.Cells(), d->timestamps)
      .toStdString();
}

bool TRichEdit::Timestamps() const {
  return d->timestamps;
}

void TRichEdit::SetTimestamps(bool shown) {
  if (shown == d->timestamps)
    return;
  d->timestamps = shown;
  d->painter.SetGutter(shown ? richedit::StampCells : 0);
  d->rewrap(); // rows are narrower or wider by the times
  d->requestPaint();
}

std::size_t TRichEdit::StoreBytes() const {
  return d->store.MemoryBytes();
}

void TRichEdit::AddMenuItem(TRichEditMenuItem item) {
  d->menuItems.push_back(std::move(item));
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
  d->finder.Find({pattern, matchCase, d->decoding()}, direction);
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
  s.finder.SetDecoding(s.decoding());
  // Every line is read afresh, so rows change as after a width change.
  s.rewrap();
}

void TRichEdit::EndFind() {
  d->finder.End();
}

bool TRichEdit::Finding() const {
  return d->finder.Running();
}

void TRichEdit::SaveToFile(const std::string& fileName, TSaveFormat format) const {
  richedit::SaveTranscript(QString::fromStdString(fileName),
                           format == sfHtml ? richedit::SaveFormat::Html
                                            : richedit::SaveFormat::Text,
                           d->store, d->painter.Cells(), d->timestamps);
}

void TRichEdit::SaveAs() {
  d->saveAs();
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
  return static_cast<int>(std::ceil((columns + d->painter.Gutter()) * d->painter.CellWidth())) +
         2 * Margin + (width() - contentsRect().width());
}

bool TRichEdit::WrapPending() const {
  return d->store.Stale();
}

TRect TRichEdit::CharRect(int pos) const {
  const auto place = d->model.RowColOf(pos);
  const auto y = static_cast<qreal>((place.row - d->store.Top()) * d->rowHeight);
  qreal width = d->painter.CellWidth();
  // A character read as UTF-8 may take two cells.
  const std::int64_t next = d->model.CharEdge(pos, true);
  if (next - pos > 1) {
    const auto after = d->model.RowColOf(next);
    if (after.row == place.row && after.col > place.col)
      width = d->painter.XOf(after.col) - d->painter.XOf(place.col);
  }
  return graphics::FromQRect(QRectF(d->painter.XOf(place.col), y, width, d->rowHeight).toRect());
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
  d->rewrap();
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
    s.setPrimary();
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
  if (event->button() != Qt::LeftButton || !d->dragging)
    return;
  d->dragging = false;
  d->setPrimary();
}

void TRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  auto& s = *d;
  if (event->button() != Qt::LeftButton)
    return;
  const QPoint p = event->position().toPoint();
  s.model.SelectWordAt(s.positionAt(p));
  s.sync();
  s.setPrimary();
  s.dragging = false;
  s.sinceDoubleClick.start();
  s.doubleClickPos = p;
}

void TRichEdit::wheelEvent(QWheelEvent* event) {
  auto& s = *d;
  if (event->modifiers() & Qt::ControlModifier) {
    event->ignore(); // the text size's, which the window takes
    return;
  }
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
  d->contextMenu(event->globalPos());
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
  if (TEdit* edit = d->typingTo(); edit && !event->commitString().isEmpty())
    richedit::InsertInto(*edit, event->commitString());
  else if (!event->commitString().isEmpty())
    d->replaceSelection(
        richedit::SplitLines(ansi::FromQString(event->commitString(), d->encoding)));
  event->accept();
}

void TRichEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (d->typingTo() && richedit::CanDrop(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TRichEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (d->typingTo() && richedit::CanDrop(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TRichEdit::dropEvent(QDropEvent* event) {
  TEdit* edit = d->typingTo();
  if (!edit || !richedit::CanDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  TApplication::Guard([edit, &event] { richedit::InsertInto(*edit, event->mimeData()->text()); });
}
