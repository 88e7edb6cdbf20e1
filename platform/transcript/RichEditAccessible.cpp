/*
 * Connects a TRichEdit with Qt's accessibility layer in both directions. For questions, a factory
 * wraps the view in an interface that fetches the view's parts afresh on a call and converts
 * between shown character offsets and store byte positions. For news, the Announcer gathers
 * appended text and caret and selection moves, and sends them as events once the event loop turns;
 * a replacement first flushes what is waiting, so events leave in the order of the changes. Events
 * go through Announce, either to a sink or to Qt. InstallAccessibility has to run before Qt can
 * find the factory.
 */
#include "RichEditAccessible.h"

#include "EditModel.h"
#include "Graphics.h"
#include "RichEdit.h"
#include "RichEditCells.h"
#include "RichEditPainter.h"
#include "TextUnits.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace richedit {

// False until InstallAccessibility copies Qt's current state here; from then on the activation
// observer keeps it up to date.
bool ListeningNow = false;

namespace {

// While this is null, events go to Qt itself.
AnnounceSink sink = nullptr;

} // namespace

// The callers here build their events on the stack, so a sink must not keep the pointer after it
// returns.
void Announce(QAccessibleEvent& event) {
  if (sink)
    sink(&event);
  else
    QAccessible::updateAccessibility(&event);
}

namespace {

class ActivationObserver final : public QAccessible::ActivationObserver {
public:
  void accessibilityActiveChanged(bool active) override { ListeningNow = active; }
};

// Qt's interfaces take int while positions are 64 bits wide. A value out of range is pinned rather
// than wrapped: 3000000000 becomes 2147483647, and -5 becomes 0.
int ToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
}

class AccessibleView final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
  explicit AccessibleView(TRichEdit* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The result travels as void*, so the cast to the text base must happen here. With two base
    // classes that part of the object has its own address, and a plain this would be read as the
    // wrong type.
    if (type == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.readOnly = View()->ReadOnly();
    s.editable = !View()->ReadOnly();
    return s;
  }

  QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

  // The text is the whole of it: the viewport and the scroll bars that are
  // never shown stay out of the screen reader's way.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  // Selection and caret ------------------------------------------------
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    const auto parts = View()->Parts();
    // There is at most one selection, at index 0. Another index, or no selection, answers 0 and 0.
    const bool any = selectionIndex == 0 && parts.model.HasSelection();
    *startOffset = any ? Out(parts, parts.model.SelStart()) : 0;
    *endOffset = any ? Out(parts, parts.model.SelEnd()) : 0;
  }
  int selectionCount() const override { return View()->Parts().model.HasSelection() ? 1 : 0; }
  // The model holds a single selection, so adding one replaces what was selected before.
  void addSelection(int startOffset, int endOffset) override {
    const auto parts = View()->Parts();
    Select(In(parts, startOffset), In(parts, endOffset));
  }
  // Collapses the selection onto the caret, which therefore stays where it is.
  void removeSelection(int selectionIndex) override {
    if (selectionIndex != 0)
      return;
    const std::int64_t caret = View()->Parts().model.Caret();
    Select(caret, caret);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    const auto parts = View()->Parts();
    if (selectionIndex == 0)
      Select(In(parts, startOffset), In(parts, endOffset));
  }
  int cursorPosition() const override {
    const auto parts = View()->Parts();
    return Out(parts, parts.model.Caret());
  }
  void setCursorPosition(int position) override {
    const std::int64_t pos = In(View()->Parts(), position);
    Select(pos, pos);
  }

  // Text ----------------------------------------------------------------
  QString text(int startOffset, int endOffset) const override {
    const auto parts = View()->Parts();
    return AccessibleText(parts.store, parts.painter.Cells(), In(parts, startOffset),
                          In(parts, endOffset));
  }
  int characterCount() const override { return ToInt(View()->Parts().store.ShownLength()); }

  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override {
    const auto parts = View()->Parts();
    return Answer(parts, Segment(parts, In(parts, offset), boundaryType), startOffset, endOffset);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override {
    const auto parts = View()->Parts();
    const Range at = Segment(parts, In(parts, offset), boundaryType);
    // Steps back over the start of the piece at the offset and takes the piece found there. With
    // one-byte characters and CharBoundary, offset 5 gives the piece 5 to 6, the step back lands
    // on 4, and the answer is 4 to 5. A first piece has nothing before it, nor has the whole text.
    if (at.from <= 0 || boundaryType == QAccessible::NoBoundary)
      return Answer(parts, {0, 0}, startOffset, endOffset);
    return Answer(parts, Segment(parts, parts.model.CharEdge(at.from, false), boundaryType),
                  startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override {
    const auto parts = View()->Parts();
    const std::int64_t length = parts.store.Length();
    const std::int64_t pos = In(parts, offset);
    const Range at = Segment(parts, pos, boundaryType);
    // Goes at least one character beyond pos, even where the piece found ends no later than pos,
    // so the next piece is not the same one again.
    const std::int64_t next = std::max(at.to, parts.model.CharEdge(pos, true));
    if (next >= length || boundaryType == QAccessible::NoBoundary)
      return Answer(parts, {length, length}, startOffset, endOffset);
    return Answer(parts, Segment(parts, next, boundaryType), startOffset, endOffset);
  }

  // Geometry --------------------------------------------------------------
  QRect characterRect(int offset) const override {
    const QRect local = graphics::ToQRect(View()->CharRect(ToInt(In(View()->Parts(), offset))));
    // The rectangle is relative to the viewport, while Qt expects screen coordinates; the size
    // needs no mapping.
    return QRect(View()->viewport()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    if (!View()->viewport()->rect().contains(local))
      return -1;
    const auto parts = View()->Parts();
    const std::int64_t row = parts.store.Top() + local.y() / View()->RowPixels();
    // Measuring from the x of column 0 turns pixels into a column: with x 35, column 0 at 5 and
    // cells 10 wide, the column is 3.
    return Out(parts, parts.model.PositionAt(row, (local.x() - parts.painter.XOf(0)) /
                                                      parts.painter.CellWidth()));
  }
  void scrollToSubstring(int startIndex, int) override {
    const auto parts = View()->Parts();
    if (parts.store.LineCount() == 0)
      return;
    const std::int64_t row = parts.model.RowColOf(In(parts, startIndex)).row;
    // Leaves the view alone if the row is already showing. With a top of 10 and 5 visible rows,
    // rows 10 to 14 stay put, while row 15 becomes the new top.
    if (row < parts.model.Top() || row >= parts.model.Top() + parts.model.VisibleRows())
      parts.model.SetTop(row);
    View()->PartsChanged();
  }

  // A line's colour, over the whole line and its line break.
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    const auto parts = View()->Parts();
    // Without lines there is none to locate or take a colour from, so the empty case must leave
    // before the lookups below.
    if (parts.store.LineCount() == 0) {
      *startOffset = *endOffset = 0;
      return {};
    }
    const std::int64_t line = parts.store.LocatePos(In(parts, offset)).line;
    *startOffset = Out(parts, parts.store.LineStart(line));
    *endOffset = Out(parts, LineEndWithBreak(parts.store, line));
    const QColor color = graphics::ToQColor(parts.store.Color(line));
    return QStringLiteral("color:rgb(%1,%2,%3);")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
  }

private:
  // The cast holds because MakeInterface builds this class only for objects that passed a
  // dynamic_cast to TRichEdit.
  TRichEdit* View() const { return static_cast<TRichEdit*>(widget()); }

  // Takes store positions, not shown offsets, so callers convert with In first. Equal arguments
  // place the caret with nothing selected.
  void Select(std::int64_t anchor, std::int64_t caret) {
    const auto parts = View()->Parts();
    parts.model.Select(anchor, caret);
    parts.model.ForgetColumn();
    View()->PartsChanged();
  }

  // Offsets are characters as shown; everything below works on the store's
  // byte positions. In maps an offset to where its character starts.
  static std::int64_t In(const TRichEdit::TParts& parts, int offset) {
    return parts.store.PosOfShown(offset);
  }
  static int Out(const TRichEdit::TParts& parts, std::int64_t pos) {
    return ToInt(parts.store.ShownOf(pos));
  }

  // Reports the bounds as shown offsets but reads the text by store positions, both from the same
  // range, so that offsets and text agree.
  static QString Answer(const TRichEdit::TParts& parts, Range range, int* startOffset,
                        int* endOffset) {
    *startOffset = Out(parts, range.from);
    *endOffset = Out(parts, range.to);
    return AccessibleText(parts.store, parts.painter.Cells(), range.from, range.to);
  }

  // The piece of text of the given kind that holds pos; empty only at the
  // very end. Every piece is at least one position long otherwise, so that a
  // reader walking the text piece by piece always moves on.
  static Range Segment(const TRichEdit::TParts& parts, std::int64_t pos,
                       QAccessible::TextBoundaryType boundaryType) {
    Store& store = parts.store;
    const std::int64_t length = store.Length();
    if (store.LineCount() == 0)
      return {0, 0};
    switch (boundaryType) {
    case QAccessible::CharBoundary:
      return pos < length ? Range{pos, parts.model.CharEdge(pos, true)} : Range{length, length};
    case QAccessible::WordBoundary:
      return WordUnitAt(store, parts.painter.Cells().Words(), pos);
    case QAccessible::LineBoundary:
      // Rows come from the model and lines from the store, so this piece and a paragraph may
      // differ in extent.
      return RowUnitAt(parts.model, pos);
    // Sentences are not detected; a whole line stands in for one.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
      return LineUnitAt(store, pos);
    case QAccessible::NoBoundary:
      break;
    }
    // Reached for NoBoundary and for a value the switch does not list: the piece is the entire
    // text.
    return {0, length};
  }
};

QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
  if (auto* view = dynamic_cast<TRichEdit*>(object))
    return new AccessibleView(view);
  // Null tells Qt that this factory does not handle the object, so it can try others.
  return nullptr;
}

} // namespace

// Appends the character at i and returns the index just after it; i must lie inside bytes. A
// decoded character may span several bytes: one of 4 bytes at index 3 returns 7. If Decoded gives
// zero, the single byte goes through Copied instead.
std::size_t AppendShown(QString& out, std::string_view bytes, std::size_t i,
                        const CellText& cells) {
  std::size_t length = 1;
  if (const char32_t decoded = cells.Decoded(bytes, i, length)) {
    // A QChar holds 16 bits, so a code point above U+FFFF takes two of them.
    if (QChar::requiresSurrogates(decoded)) {
      out += QChar(QChar::highSurrogate(decoded));
      out += QChar(QChar::lowSurrogate(decoded));
    } else {
      out += QChar(static_cast<char16_t>(decoded));
    }
    return i + length;
  }
  out += cells.Copied(static_cast<unsigned char>(bytes[i]));
  return i + 1;
}

QString AccessibleText(const Store& store, const CellText& cells, std::int64_t from,
                       std::int64_t to) {
  QString out;
  const std::int64_t length = store.Length();
  from = std::clamp<std::int64_t>(from, 0, length);
  // The lower bound is the clamped from, so a reversed range comes out empty. With length 10, 8 to
  // 3 becomes 8 to 8, and 4 to 99 becomes 4 to 10.
  to = std::clamp<std::int64_t>(to, from, length);
  if (store.LineCount() == 0 || from >= to)
    return out;
  out.reserve(ToInt(to - from));
  store.ForEachLineIn(
      from, to,
      [&](std::int64_t, std::string_view bytes, std::size_t start, std::size_t end, bool last) {
        for (std::size_t i = start; i < end;)
          i = AppendShown(out, bytes, i, cells);
        // Breaks go between lines, not after the last: "ab" and "cd" give "ab", a break, "cd".
        if (!last)
          out += QLatin1Char('\n');
      });
  return out;
}

void Announcer::Appended(std::int64_t start, bool first, std::string_view bytes,
                         const CellText& cells) {
  if (!FCopiedMade) {
    // What a copy carries for a byte does not depend on the font.
    for (int b = 0; b < 256; ++b)
      FCopied[static_cast<std::size_t>(b)] = cells.Copied(static_cast<unsigned char>(b));
    FCopiedMade = true;
  }
  // A line that is not the first brings the break before it along, and that break sits one
  // position earlier: for start 11 the piece begins at 10.
  const std::int64_t pos = first ? start : start - 1;
  // One event can carry only contiguous text. With 10 characters waiting from position 0, a piece
  // at 10 joins them, but a piece at 25 sends them off first.
  if (!FPending.isEmpty() && FPendingPos + FPendingShown != pos)
    SendText();
  if (FPending.isEmpty())
    FPendingPos = pos;
  if (!first) {
    MakeRoom();
    FPending += QLatin1Char('\n');
    ++FPendingShown;
  }
  // In UTF-8 a character can span bytes and must be decoded; otherwise each byte maps to one QChar
  // through the table.
  if (cells.GetDecoding() == Decoding::Utf8)
    PutDecoded(bytes, cells);
  else
    Put(bytes);
  Later();
}

void Announcer::MakeRoom() {
  if (FPending.size() < MaxInsert)
    return;
  // Must be worked out before SendText, which resets FPendingShown. With position 100 and 50
  // characters shown, the following piece starts at 150.
  const std::int64_t next = FPendingPos + FPendingShown;
  SendText();
  FPendingPos = next;
}

// Fills the pending text in chunks no larger than the room left. MakeRoom guarantees space for at
// least one QChar, so each round moves forward. Every byte counts as one shown character here.
void Announcer::Put(std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    MakeRoom();
    const std::size_t take =
        std::min(static_cast<std::size_t>(MaxInsert - FPending.size()), bytes.size() - done);
    const qsizetype old = FPending.size();
    FPending.resize(old + static_cast<qsizetype>(take));
    // Taken after the resize, which may move the buffer.
    QChar* out = FPending.data() + old;
    for (std::size_t i = 0; i < take; ++i)
      out[i] = FCopied[static_cast<unsigned char>(bytes[done + i])];
    done += take;
    FPendingShown += static_cast<std::int64_t>(take);
  }
}

void Announcer::PutDecoded(std::string_view bytes, const CellText& cells) {
  // FPendingShown counts characters, while FPending.size() counts 16-bit units. An "a" followed by
  // a surrogate pair adds 2 to the first and 3 to the second, so the size cannot serve for working
  // out positions.
  for (std::size_t i = 0; i < bytes.size(); ++FPendingShown) {
    // Room for a surrogate pair: a piece never ends inside one.
    if (FPending.size() + 1 >= MaxInsert) {
      const std::int64_t next = FPendingPos + FPendingShown;
      SendText();
      FPendingPos = next;
    }
    i = AppendShown(FPending, bytes, i, cells);
  }
}

void Announcer::Later() {
  if (!FTimer) {
    // The view owns the timer as its child. The connected lambda holds a bare this, so the
    // Announcer must stay at its address for as long as the timer can fire.
    FTimer = new QTimer(&FView);
    FTimer->setSingleShot(true);
    FTimer->setInterval(0);
    QObject::connect(FTimer, &QTimer::timeout, &FView, [this] { Flush(); });
  }
  // A zero interval fires once control returns to the event loop, so a burst of changes shares one
  // Flush.
  if (!FTimer->isActive())
    FTimer->start();
}

void Announcer::SendText() {
  if (FPending.isEmpty())
    return;
  QAccessibleTextInsertEvent event(&FView, ToInt(FPendingPos), FPending);
  // The event keeps its own reference to the text, so clearing does not affect it. Clearing comes
  // before Announce so that a call made back into the Announcer finds nothing left to send twice.
  FPending.clear();
  FPendingShown = 0;
  Announce(event);
  FPending.reserve(MaxInsert);
}

void Announcer::Flush() {
  // Text goes first, because the caret and selection offsets refer to the text with those
  // insertions made.
  SendText();
  if (FCaretMoved) {
    // Reset before announcing, so that a move reported during the event is kept for the next Flush
    // instead of being lost.
    FCaretMoved = false;
    QAccessibleTextCursorEvent event(&FView, ToInt(FCaret));
    Announce(event);
  }
  if (FSelectionMoved) {
    FSelectionMoved = false;
    QAccessibleTextSelectionEvent event(&FView, ToInt(FSelFrom), ToInt(FSelTo));
    Announce(event);
  }
}

void Announcer::Replaced(std::int64_t pos, const QString& removed, const QString& inserted) {
  // Waiting insertions carry positions from before this replacement, so they must go out first.
  // This happens even if both strings are empty.
  Flush();
  if (removed.isEmpty() && inserted.isEmpty())
    return;
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent event(&FView, ToInt(pos), inserted);
    Announce(event);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent event(&FView, ToInt(pos), removed);
    Announce(event);
  } else {
    QAccessibleTextUpdateEvent event(&FView, ToInt(pos), removed, inserted);
    Announce(event);
  }
}

// Keeps just the latest values, so several moves before a Flush are announced as one. Caret moves
// count only while the view has focus; selection changes count regardless.
void Announcer::SelectionMoved(std::int64_t from, std::int64_t to, std::int64_t caret,
                               bool focused) {
  if (focused) {
    FCaretMoved = true;
    FCaret = caret;
  }
  const bool any = from != to;
  // A selection that vanishes is news too. Going from 3 to 7 to a bare caret at 5 sends one event
  // with 5 and 5; further caret moves then send no selection event.
  if (any || FHadSelection) {
    FSelectionMoved = true;
    FSelFrom = from;
    FSelTo = to;
  }
  FHadSelection = any;
  if (FCaretMoved || FSelectionMoved)
    Later();
}

// Passing null hands the events back to Qt.
void SetAnnounceSink(AnnounceSink announceSink) {
  sink = announceSink;
}

void InstallAccessibility() {
  // The initializer of a static local runs once, so repeated calls do not install the factory or
  // observer again.
  static const bool installed = [] {
    QAccessible::installFactory(&MakeInterface);
    // Never removed: Qt may report a change until it shuts down.
    static ActivationObserver* const observer = new ActivationObserver;
    QAccessible::installActivationObserver(observer);
    // The observer hears of later changes only, so the state at this moment has to be read
    // directly.
    ListeningNow = QAccessible::isActive();
    return true;
  }();
  (void)installed;
}

} // namespace richedit
