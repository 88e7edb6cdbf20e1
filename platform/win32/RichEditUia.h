#pragma once
// The transcript as UI Automation's clients (screen readers) reach it: a
// document, read-only when the view is, with the Text pattern over the
// view's own parts (the store, the editing model): its text as a copy
// carries it, by character, word (the view's words), line (a row as shown),
// paragraph (a stored line) and document; the selection, which a reader may
// also set; visible ranges, ranges from points, rectangles on screen, each
// line's colour. A range is two positions of the store, never a copy of
// text: it follows appends for free and is clamped after a Clear.
//
// Nothing of it exists until a client first asks the window for it
// (WM_GETOBJECT), so that a flood with nobody listening pays a pointer test
// a line. Objects a client still holds after the view is gone answer
// UIA_E_ELEMENTNOTAVAILABLE.
//
// New lines are said while a client listens and the input line has the
// focus, under SpokenLines' rule, as a notification event (where the system
// has it: Windows 10 1709 and later); while the view itself has the focus,
// the moves of its caret and selection are told instead, and that its text
// grew (once a burst), for the reader to read on.

#include "EditModel.h"
#include "../transcript/SpokenLines.h"
#include "Types.h"
#include "Win.h"

#include <uiautomationcore.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace uia {

// What the provider reads and does through the view that owns it.
class ViewAccess {
public:
  // The model, its rows per page brought up to date.
  virtual richedit::EditModel& Model() = 0;
  virtual const richedit::WordBytes& Words() const = 0;
  virtual TTextEncoding Encoding() const = 0;
  virtual HWND Window() const = 0;
  virtual std::wstring Name() const = 0;
  virtual bool IsReadOnly() const = 0;
  // Where cell column 0 of the top row is in the window's client area, and
  // the size of a cell.
  struct Cells {
    int left;
    int width;
    int height;
  };
  virtual Cells Geometry() const = 0;
  // The position nearest to a point of the client area.
  virtual std::int64_t PositionAt(POINT client) = 0;
  // After the provider moved the selection or the top row.
  virtual void Changed() = 0;
  // The input line whose focus lets new lines be said; null when none.
  virtual HWND InputLine() const = 0;

protected:
  ~ViewAccess() = default;
};

class Provider;

class Host final {
public:
  // The view's timer that says the lines waiting.
  static constexpr UINT_PTR SpeechTimer = 3;

  explicit Host(ViewAccess& view);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The answer to WM_GETOBJECT.
  LRESULT Answer(WPARAM wParam, LPARAM lParam);
  // A line appended, to be said (the view leaves out the typed echo), or,
  // while the view has the focus, its text told as changed.
  void Appended(std::string_view bytes);
  // The speech timer went off: the lines waiting are said, a change of the
  // text told.
  void Speak();
  // The caret or the selection moved while the view has the focus (at most
  // once a turn of the loop): a listening screen reader reads where it went.
  void SelectionMoved();

private:
  // Sets the speech timer, unless it is set already.
  void Later(long long milliseconds);

  ViewAccess& FView;
  Provider* FProvider;
  richedit::SpokenLines<std::wstring> FLines;
  bool FTimerSet = false;
  bool FTextChanged = false;
};

// Tests: the element that window's WM_GETOBJECT gave UI Automation, with a
// reference for the caller; null while no client has asked. Where the
// system's client does not carry the Text pattern, a test reads the element
// through its own interfaces.
IRawElementProviderSimple* ElementOf(HWND window);

// Tests: the events that would be raised go here instead (the event's
// identifier, and a notification's text), and a client counts as listening.
// nullptr gives the system back.
using EventSink = void (*)(int eventId, const std::wstring& text);
void SetEventSink(EventSink sink);

} // namespace uia
