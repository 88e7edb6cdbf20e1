#pragma once
// The transcript as screen readers reach it, through Qt's accessibility
// interfaces, read from the view's parts (the store, the editing model and
// the painter's geometry):
// - its text, lines joined by LF, each character as a copy carries it
//   (a control byte as its picture: a screen reader can name it, and the
//   accessibility bus cannot carry a NUL); the character count; the caret and
//   the selection, which a screen reader may also set;
// - text by character, word (the view's own words, as a double click takes
//   them), line as shown (one row of the wrapped text), stored line (for
//   sentence and paragraph) or all of it; each line's colour as its text
//   attribute; where a character is on screen and which is at a point.
// Offsets are characters as shown, one a line break: a byte read as
// Windows-1252; read as UTF-8, a valid sequence or a byte outside any (the
// store maps them to and from its byte positions). A character past U+FFFF
// is one offset and two UTF-16 units of the text.
//
// What changes is announced only while an assistive technology listens, so
// that otherwise a flood pays one test a line.
// New lines become text inserted at the end; the lines of one burst are
// announced together when the loop next turns, in pieces of at most
// MaxInsert characters, so that a flood does not turn into as many messages
// to the screen reader.

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

class QAccessibleEvent;
class QTimer;
class TRichEdit;

namespace richedit {

// True while an assistive technology listens. Kept by an observer of Qt's
// activation (InstallAccessibility), so that asking costs a load, not a call
// into the platform, on every line a flood appends.
extern bool ListeningNow;
inline bool Listening() {
  return ListeningNow;
}

// Where announcements go: Qt's accessibility, or, in tests, a recorder
// (nullptr puts Qt's back). Qt drops every event while its platform has no
// screen reader attached, which a test cannot attach.
using AnnounceSink = void (*)(QAccessibleEvent* event);
void SetAnnounceSink(AnnounceSink sink);
// Sends event to the sink, or to Qt's accessibility.
void Announce(QAccessibleEvent& event);

class CellText;
class Store;

// Appends the character shown at bytes[i] to out; returns where the next
// one starts.
std::size_t AppendShown(QString& out, std::string_view bytes, std::size_t i, const CellText& cells);

// The transcript's text from byte position from to byte position to, as the
// accessibility interface gives it.
QString AccessibleText(const Store& store, const CellText& cells, std::int64_t from,
                       std::int64_t to);

class Announcer final {
public:
  static constexpr int MaxInsert = 64 * 1024;

  explicit Announcer(TRichEdit& view) : FView(view) {}
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // A line appended at the end of the text; start is its first character's
  // offset as shown.
  void Appended(std::int64_t start, bool first, std::string_view bytes, const CellText& cells);
  // Text removed and inserted at offset pos (as shown) by an edit in the view.
  void Replaced(std::int64_t pos, const QString& removed, const QString& inserted);
  // The caret or the selection moved (offsets as shown). Announced with the text held back,
  // after it, the caret only while the view has the focus: the writer moves
  // it on every line it appends.
  void SelectionMoved(std::int64_t from, std::int64_t to, std::int64_t caret, bool focused);
  // Sends what is held back: the text inserted, then where the caret and the
  // selection went. Runs when the loop next turns.
  void Flush();

private:
  void MakeRoom();
  void Put(std::string_view bytes);
  void PutDecoded(std::string_view bytes, const CellText& cells);
  void SendText();
  void Later();

  TRichEdit& FView;
  std::int64_t FPendingPos = 0;
  QString FPending;
  std::int64_t FPendingShown = 0; // characters in FPending, which may hold surrogate pairs
  bool FCaretMoved = false;
  std::int64_t FCaret = 0;
  bool FSelectionMoved = false;
  std::int64_t FSelFrom = 0;
  std::int64_t FSelTo = 0;
  bool FHadSelection = false;
  QTimer* FTimer = nullptr; // made with the first announcement
  std::array<QChar, 256> FCopied{};
  bool FCopiedMade = false;
};

// Lets Qt give every TRichEdit the interface above and starts following
// whether a screen reader listens; the view calls it, the first one acts.
void InstallAccessibility();

} // namespace richedit
