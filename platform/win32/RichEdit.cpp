/*
 * Shows the transcript in a window that draws its own text, selection, caret and search marks,
 * over a store of lines and a model of caret, selection and top row. HandleMessage() takes keys,
 * mouse and timers to Impl, which changes the model and then calls sync(); painting reads store
 * and model back. New lines go from TRichEditLines::Add() straight to the store, so they disturb
 * no search. Re-counting rows, searching and counting matches run in short slices that queue their
 * own next one through QueueCall(). The page height is set by setRows(), which has to run before a
 * model call that depends on it.
 */
#include "Gdi.h"

#include "Ansi.h"
#include "Application.h"
#include "Edit.h"
#include "EditModel.h"
#include "EncodingMenu.h"
#include "Queue.h"
#include "RichEdit.h"
#include "RichEditStore.h"
#include "RichEditUia.h"
#include "ShownText.h"
#include "TextFind.h"
#include "TextScale.h"
#include "TranscriptFile.h"
#include "UiaTypes.h"
#include "../transcript/LineTimes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// How long one background slice of re-counting may hold the loop.
constexpr auto RecountSlice = std::chrono::milliseconds(4);
// How much of the re-count a resize does at once before leaving the rest to
// the background; small transcripts are done within it.
constexpr auto RecountAtOnce = std::chrono::milliseconds(2);
// How long one slice of a search may hold the loop.
constexpr auto FindSlice = std::chrono::milliseconds(4);
constexpr DWORD FrameMs = 16;
// Room left of the first cell, so that a caret at column 0 shows.
constexpr int Margin = 2;

// WM_TIMER tells these apart by number alone, so the number uia::Host gives its timer must differ
// from 1 and 2.
enum : UINT_PTR { FrameTimer = 1, BlinkTimer = 2, SpeechTimer = uia::Host::SpeechTimer };

// Numbering starts at 1 because TrackPopupMenu returns 0 when nothing was chosen. Entries added
// through AddMenuItem() get cmFirstItem plus their index, the third being 0x102, so new fixed
// commands must stay below 0x100 and clear of the encoding entries.
enum : unsigned {
  cmCut = 1,
  cmCopy,
  cmPaste,
  cmDelete,
  cmSelectAll,
  cmSave,
  cmClear,
  cmFirstItem = 0x100,
};

// The store counts in 64 bits and the public interface in int: 3,000,000,000 comes out as
// 2,147,483,647 instead of turning negative.
int ToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

std::size_t MemoryLimitFromEnvironment() {
  if (const char* set = std::getenv("LANTREL_TRANSCRIPT_LIMIT")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(set, &end, 10);
    // The whole value must be a decimal number above zero. "500" leaves end at the terminator and
    // is taken; "500k" leaves it at the k, and the default below is used.
    if (end && *end == '\0' && end != set && bytes > 0)
      return static_cast<std::size_t>(bytes);
  }
  // Half of the memory there is to have.
  MEMORYSTATUSEX status{};
  // The call fails unless the structure states its own size. On failure 4 GiB is assumed, which
  // makes the limit 2 GiB.
  status.dwLength = sizeof status;
  const unsigned long long memory =
      ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : (1ull << 32);
  return static_cast<std::size_t>(memory / 2);
}

// If the clipboard can't be opened nothing changes and its old content stays. Once it is emptied,
// each format is put on its own, so a failure with the HTML still leaves the plain text.
void PutOnClipboard(HWND owner, const std::wstring& text, const std::string& html) {
  if (!::OpenClipboard(owner))
    return;
  ::EmptyClipboard();
  auto put = [](UINT format, const void* data, std::size_t bytes) {
    // The clipboard takes only movable global memory.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block)
      return;
    if (void* to = ::GlobalLock(block)) {
      std::memcpy(to, data, bytes);
      ::GlobalUnlock(block);
      // After a successful call the block belongs to the system and must not be freed here; only a
      // refused block, or one that couldn't be locked, reaches GlobalFree.
      if (::SetClipboardData(format, block))
        return;
    }
    ::GlobalFree(block);
  };
  // The terminator goes along, since readers find the end by it: "abc" is four units, eight bytes.
  put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  // The system hands out one number for this name to every program, so registering it once per run
  // is enough.
  static const UINT htmlFormat = ::RegisterClipboardFormatW(L"HTML Format");
  if (htmlFormat) {
    const std::string wrapped = transcript::ClipboardHtml(html);
    put(htmlFormat, wrapped.c_str(), wrapped.size() + 1);
  }
  ::CloseClipboard();
}

// Returns an empty string both when there is no text and when the clipboard can't be opened;
// paste() then leaves the selection as it is.
std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(owner))
    return text;
  // The handle stays the clipboard's: it is locked, copied from and unlocked, but never freed, and
  // the copy must be made before CloseClipboard.
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

} // namespace

// The parts of the view and the state only the window has: focus, timers,
// the mouse. Every change to the text, the selection or the top row goes
// through the model; sync() turns what it reports into repaints.
struct TRichEdit::Impl final : uia::ViewAccess {
  explicit Impl(TRichEdit& owner)
      : q(owner), store(80), model(store, words), memoryLimit(MemoryLimitFromEnvironment()) {
    model.SetColor(clWindowText);
    setWords();
  }
  ~Impl() { uia.reset(); } // while the window is there to let go of it

  TRichEdit& q;
  // words and store are declared before model because the constructor passes both to it and
  // members are built in declaration order.
  richedit::WordBytes words{};
  richedit::Store store;
  richedit::EditModel model;
  // Full() compares the store with this. Add() doesn't look at it, so keeping to the limit is up
  // to whoever appends.
  std::size_t memoryLimit;
  bool readOnly = false;
  TTextEncoding encoding = teWindows1252;
  richedit::Decoding decoding() const {
    return encoding == teUtf8 ? richedit::Decoding::Utf8 : richedit::Decoding::Windows1252;
  }

  // Finding: the search under way and the text whose matches are marked.
  richedit::Search search;
  // What paint() marks on the visible lines. The marks stay after a search has ended or found
  // nothing, until EndFind() or an empty pattern clears marking.
  richedit::FindPattern marks;
  bool marking = false;
  bool findQueued = false;
  // The match last found, where the next search goes on from. -1: none.
  std::int64_t matchFrom = -1;
  bool recountQueued = false;
  richedit::MatchCount count;
  bool countQueued = false;

  int textScale = textscale::Normal;
  bool timestamps = false;
  int gutter = 0; // cells left of the text for the times
  TEdit* typingTarget = nullptr;
  std::optional<TColor> typedColor; // lines of it are not said
  // UI Automation's view of the transcript, made when a client first asks.
  std::unique_ptr<uia::Host> uia;
  bool selectionQueued = false;
  std::vector<TRichEditMenuItem> menuItems;
  // Owned here: updateMetrics() replaces it and deletes the one before, and the control's
  // destructor deletes the last.
  HFONT font = nullptr; // the control's font at the text size

  // The font's metrics, in the window's own pixels.
  int cellWidth = 8;
  int rowPixels = RowHeight;
  int baseline = 0;
  int margin = Margin;
  bool pictures = true;

  // True from requestPaint() until onPaint(); further requests in between are dropped, as the
  // coming paint shows their changes too.
  bool paintPending = false;
  DWORD lastPaint = 0;
  bool caretOn = true;
  bool focused = false;
  bool dragging = false;
  DWORD doubleClickAt = 0;
  POINT doubleClickPos{};
  int wheelRemainder = 0;
  wchar_t highSurrogate = 0;

  // Tells for each byte value whether it belongs to a word. Under UTF-8 every byte from 0x80 up
  // does, so a word is never split inside a multi-byte character. It depends on encoding and must
  // be filled again when that changes.
  void setWords() {
    for (int b = 0; b < 256; ++b) {
      const wchar_t c = ansi::ToChar(static_cast<unsigned char>(b));
      words[static_cast<std::size_t>(b)] = b == '_' || ::IsCharAlphaNumericW(c) ||
                                           (b >= 0x80 && encoding == teUtf8);
    }
  }

  // What UI Automation reads and does -------------------------------------
  richedit::EditModel& Model() override {
    // A client may ask at any moment, so the page height is brought up to date before the model is
    // handed out.
    setRows();
    return model;
  }
  const richedit::WordBytes& Words() const override { return words; }
  TTextEncoding Encoding() const override { return encoding; }
  HWND Window() const override { return q.Handle(); }
  std::wstring Name() const override { return ansi::ToWide(q.AccessibleName()); }
  bool IsReadOnly() const override { return readOnly; }
  // The left edge given is that of the text, past the times: margin 2, gutter 10 and cells of 8
  // pixels give 82.
  Cells Geometry() const override { return {margin + gutter * cellWidth, cellWidth, rowPixels}; }
  std::int64_t PositionAt(POINT client) override { return positionAt(client.x, client.y); }
  void Changed() override { sync(); }
  HWND InputLine() const override { return typingTarget ? typingTarget->Handle() : nullptr; }

  // However many changes come in between, the view paints at most once a
  // frame: a flood yields to the loop far more often than that.
  void requestPaint() {
    // Without a window no flag is set, or the first request after the window exists would be taken
    // for a repeat and dropped.
    if (paintPending || !q.Handle())
      return;
    paintPending = true;
    // Unsigned subtraction stays right when the tick count wraps to zero. With the last paint 5 ms
    // ago the timer is set for the remaining 11 ms; at 16 ms or more the window is invalidated at
    // once.
    const DWORD since = ::GetTickCount() - lastPaint;
    if (since >= FrameMs)
      ::InvalidateRect(q.Handle(), nullptr, FALSE);
    else
      ::SetTimer(q.Handle(), FrameTimer, FrameMs - since, nullptr);
  }

  // The caret shows at once wherever it goes, then blinks while focused.
  void restartBlink() {
    caretOn = true;
    // A blink time of 0 or INFINITE leaves the caret lit without a timer. Setting a timer that
    // already runs starts its interval again, so a caret on the move doesn't blink off.
    const UINT blink = ::GetCaretBlinkTime();
    if (!focused || blink == 0 || blink == INFINITE)
      ::KillTimer(q.Handle(), BlinkTimer);
    else
      ::SetTimer(q.Handle(), BlinkTimer, blink, nullptr);
  }

  void sync() {
    // TakeChanges() hands over what the model has gathered, so every path that changes the model
    // has to end here, or the change stays unpainted until some later call.
    const auto changes = model.TakeChanges();
    if (changes.selection && focused && uia && !selectionQueued) {
      // However often it moves in one turn, a screen reader is told once.
      selectionQueued = true;
      // The call is bound to the control and dropped if that is destroyed first, which is what
      // makes capturing this possible. Focus is asked again inside because it may have moved on
      // before the call runs.
      QueueCall(&q, [this] {
        selectionQueued = false;
        if (uia && focused)
          uia->SelectionMoved();
      });
    }
    // An edit moves the positions a search has reached; appends do not.
    if (changes.text) {
      matchFrom = -1;
      count.Cancel();
      if (search.Running())
        endSearch(foNotFound);
    }
    // An unfocused view reacts to a moved selection only when selectionShown is set; a focused one
    // reacts to every move, as its caret may have gone elsewhere.
    if (changes.text || (changes.selection && (changes.selectionShown || focused)))
      restartBlink();
    if (changes.text || changes.top || (changes.selection && (changes.selectionShown || focused)))
      requestPaint();
  }

  // A row's height in the form's pixels at the text size.
  int rowLogical() const { return textscale::ScaledPixels(RowHeight, textScale); }

  void setRows() {
    // Whole rows only: a height of 100 with rows of 16 gives 6, and the 4 pixels left over don't
    // count as a row, though paint() still draws into them.
    const int rows = q.Height() / rowLogical();
    model.SetRows(rows, rows);
  }

  int columnsFor(int logicalWidth) const {
    // The margin is taken off both sides and the gutter off the cells: 660 pixels with margin 2,
    // cells of 8 and a gutter of 10 give 82 - 10 = 72 columns. However narrow the window, one
    // column is left, so each row can hold something.
    return std::max(1, (q.Scale(logicalWidth) - 2 * margin) / std::max(1, cellWidth) - gutter);
  }

  // The order matters: the font is made for the current scale and dpi, the cell is measured with
  // it, and only then are the lines re-wrapped, since columnsFor() divides by the cell width.
  void updateMetrics() {
    rowPixels = std::max(1, q.Scale(rowLogical()));
    margin = q.Scale(Margin);
    TFont scaled = q.Font();
    // The sign is forced to minus because a negative height means the character height, whichever
    // way the font was given.
    scaled.Height = -textscale::ScaledPixels(std::abs(scaled.Height), textScale);
    // A font can be deleted only while no device context holds it; onPaint() and the measuring
    // below both select the old one back for that reason.
    if (font)
      ::DeleteObject(font);
    font = graphics::CreateFontFor(scaled, q.Dpi());
    HDC dc = ::GetDC(q.Handle());
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    SIZE zero{};
    ::GetTextExtentPoint32W(dc, L"0", 1, &zero);
    // The digit 0 sets the width of every cell. The fallbacks keep it at 1 or more, as
    // positionAt() divides by it.
    cellWidth = zero.cx > 0 ? static_cast<int>(zero.cx) : std::max<int>(1, tm.tmAveCharWidth);
    // In spite of the name this is the offset from a row's top to the top of its text: a row of 16
    // with text 12 high gives 2. It turns negative when the font is taller than the row.
    baseline = (rowPixels - tm.tmHeight) / 2;
    WORD glyph = 0;
    // Asks whether the font has the picture of control byte 1. A missing glyph comes back as
    // 0xFFFF, and drawSpan() then draws inverted letters in place of pictures.
    pictures = ::GetGlyphIndicesW(dc, L"\x2401", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
               glyph != 0xFFFF;
    ::SelectObject(dc, old);
    ::ReleaseDC(q.Handle(), dc);
    rewrap();
  }

  // Re-wraps for the current width, decoding and text size: what is on
  // screen now, the rest by slices. The view keeps what it showed: the end
  // if it showed the end (asked before the page is read again), else the
  // line at its top.
  void rewrap() {
    const bool showedEnd = model.ShowsEnd();
    setRows();
    if (model.Rewrap(columnsFor(q.Width()), decoding(), showedEnd)) {
      if (!model.Recount(richedit::Store::Clock::now() + RecountAtOnce))
        queueRecount();
    }
    // Asked for whatever the model reports: a new font or gutter changes the picture even when no
    // row moves.
    requestPaint();
    sync();
  }

  void queueRecount() {
    if (recountQueued)
      return;
    recountQueued = true;
    QueueCall(&q, [this] {
      // The flag is cleared first so that this slice can queue the next. A call queued from within
      // a queued call waits for the next turn, which lets keys and painting in between slices.
      recountQueued = false;
      if (!store.RecountSome(richedit::Store::Clock::now() + RecountSlice))
        queueRecount();
    });
  }

  std::int64_t positionAt(int x, int y) {
    setRows();
    // Rounded down and not toward zero, so that a drag just above the window counts as the row
    // above: y = -1 with rows of 16 gives -1, where integer division would give 0.
    const auto row = store.Top() + static_cast<std::int64_t>(std::floor(y / double(rowPixels)));
    // The column goes over with its fraction, x = 25 with margin 2 and cells of 8 being 2.875. A
    // point in the gutter gives a negative column.
    return model.PositionAt(row, (x - margin) / double(cellWidth) - gutter);
  }

  // Edits, refused as a whole by a read-only view.
  void replaceSelection(const std::vector<std::string>& pieces) {
    // Each piece is a line's worth of text, with a line break between neighbours. One empty piece
    // therefore deletes the selection, two put a line break in its place, and an empty list does
    // nothing.
    if (readOnly || pieces.empty())
      return;
    setRows();
    model.ReplaceSelection(pieces);
    sync();
  }
  void deleteBeside(bool forward) {
    if (readOnly)
      return;
    // Doesn't call sync(); key(), which calls this, does so at its end.
    model.DeleteBeside(forward);
  }

  // What a copy carries for bytes: a tab stays a tab, a control byte is its
  // picture; read as UTF-8 a valid sequence is its character.
  std::wstring copied(std::string_view bytes) const {
    std::wstring out;
    for (std::size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\n') {
        out += L"\r\n";
        ++i;
      } else {
        // Append returns the index after what it read, so a multi-byte character moves i on by its
        // whole length.
        i = shown::Append(out, bytes, i, encoding);
      }
    }
    return out;
  }

  void copy() {
    // With nothing selected the clipboard keeps what it had.
    if (!model.HasSelection())
      return;
    const std::string bytes =
        timestamps ? richedit::TextWithTimes(store, model.SelStart(), model.SelEnd(), "\n")
                   : model.SelText();
    PutOnClipboard(q.Handle(), copied(bytes), q.SelectionHtml());
  }
  void cut() {
    // Tested before the copy, so a cut in a read-only view leaves the clipboard alone as well.
    if (readOnly)
      return;
    copy();
    replaceSelection({std::string()});
  }
  // What a read-only view does with a key that would change its text: the
  // typing target takes it, and the focus.
  bool passOn(UINT msg, WPARAM wParam, LPARAM lParam) {
    // False means nothing was passed on and the caller goes on itself; that is the case for an
    // editable view and for one without a target window.
    if (!readOnly || !typingTarget || !typingTarget->Handle())
      return false;
    typingTarget->SetFocus();
    ::SendMessageW(typingTarget->Handle(), msg, wParam, lParam);
    return true;
  }

  void paste() {
    if (passOn(WM_PASTE, 0, 0))
      return;
    // A read-only view without a typing target gets this far too, and replaceSelection() refuses
    // it.
    const std::wstring text = ClipboardText(q.Handle());
    if (!text.empty())
      replaceSelection(richedit::SplitLines(ansi::FromWide(text, encoding)));
  }

  void scaleBy(int steps) {
    const int wanted = steps == 0 ? textscale::Normal : textscale::Step(textScale, steps);
    // With a handler set the size isn't changed here: the handler decides, and calls
    // SetTextScale() if the size is to hold. Zero steps ask for the normal size.
    if (const auto handler = q.OnTextScaleChange)
      handler(&q, wanted);
    else
      q.SetTextScale(wanted);
  }

  // True means the key is used up; false sends it on to TWinControl. The first switch holds the
  // keys that keep the remembered column, and the rest reach the second after ForgetColumn().
  bool key(WPARAM vk, LPARAM lParam) {
    setRows();
    const bool shift = ::GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
    // Keys that would change a read-only view's text are the input line's.
    if ((vk == VK_RETURN || vk == VK_BACK || vk == VK_DELETE) && !ctrl && readOnly) {
      // The key is used up even when there is no target to take it.
      passOn(WM_KEYDOWN, vk, lParam);
      return true;
    }
    // Up and down keep the column they started from; the clipboard keys and
    // a modifier pressed on its own are no move and leave it.
    bool keepsColumn = true;
    switch (vk) {
    case 'A':
      if (!ctrl)
        return false;
      model.SelectAll();
      break;
    case 'C':
      if (!ctrl)
        return false;
      copy();
      break;
    case 'X':
      if (!ctrl)
        return false;
      cut();
      break;
    case 'V':
      if (!ctrl)
        return false;
      paste();
      break;
    // Insert on its own does nothing but still counts as handled.
    case VK_INSERT:
      if (ctrl)
        copy();
      else if (shift)
        paste();
      break;
    case VK_UP:
    case VK_DOWN:
      // The second argument chooses between one row and a page, which is why setRows() ran at the
      // start.
      model.MoveRows(vk == VK_UP ? -1 : 1, false, shift);
      break;
    case VK_PRIOR:
    case VK_NEXT:
      model.MoveRows(vk == VK_PRIOR ? -1 : 1, true, shift);
      break;
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
      break;
    default:
      keepsColumn = false;
      break;
    }
    if (keepsColumn) {
      sync();
      return true;
    }
    model.ForgetColumn();
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
      model.MoveSideways(vk == VK_RIGHT, ctrl, shift);
      break;
    case VK_HOME:
    case VK_END:
      if (ctrl)
        model.MoveToTextEdge(vk == VK_END, shift);
      else
        model.MoveToRowEdge(vk == VK_END, shift);
      break;
    // With Ctrl held these keys get past the read-only test at the top; deleteBeside(), cut() and
    // replaceSelection() each refuse for themselves.
    case VK_BACK:
      deleteBeside(false);
      break;
    case VK_DELETE:
      if (shift)
        cut();
      else
        deleteBeside(true);
      break;
    case VK_RETURN:
      replaceSelection({std::string(), std::string()});
      break;
    default:
      return false;
    }
    sync();
    return true;
  }

  void character(wchar_t unit) {
    // A character beyond U+FFFF arrives as two messages. For U+1F600 the first, 0xD83D, is only
    // kept, and the second, 0xDE00, is typed together with it. Any other unit drops a kept half,
    // so it can't join a later character.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate = unit;
      return;
    }
    std::wstring typed;
    if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate)
      typed += highSurrogate;
    highSurrogate = 0;
    typed += unit;
    // Control characters come with their keys, handled there; Ctrl (without
    // Alt: AltGr arrives as both) makes a key a command.
    const bool command = ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_MENU) >= 0;
    if (readOnly) {
      // Typed into the record of the session: the input line takes it, the
      // character of Enter and Backspace too (their keys went before them).
      const bool typing = unit >= 32 ? unit != 127 : unit == '\r' || unit == '\b';
      if (typing && !command && typingTarget && typingTarget->Handle()) {
        typingTarget->SetFocus();
        for (const wchar_t c : typed)
          ::SendMessageW(typingTarget->Handle(), WM_CHAR, c, 1);
      }
      return;
    }
    // Ctrl+Backspace arrives as 127, above the usual control range, and so needs its own test.
    if (unit < 32 || unit == 127 || command)
      return;
    replaceSelection({ansi::FromWide(typed, encoding)});
  }

  // Painting -----------------------------------------------------------
  // Bytes [from, to) of a row from cell col on, in one call: every character
  // placed at its own cell. Returns the column after.
  int drawSpan(HDC dc, std::string_view bytes, std::size_t from, std::size_t to, int col, int y,
               int width, COLORREF color, COLORREF back) {
    std::wstring text;
    // One advance per UTF-16 unit, not per character, as ExtTextOutW expects. This keeps each
    // character on its cell whatever width the font gives it.
    std::vector<INT> dx;
    const int startCol = col;
    const richedit::Decoding dec = store.GetDecoding();
    std::vector<std::pair<int, wchar_t>> inverted;
    for (std::size_t i = from; i < to;) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      const richedit::CellStep step = richedit::StepCell(bytes, i, col, width, dec);
      const int w = step.cells * cellWidth;
      // Only a sequence of several bytes is decoded here. A stray byte that StepCell() steps over
      // on its own falls through to the single-byte branches.
      if (dec == richedit::Decoding::Utf8 && b >= 0x80 && step.next - i > 1) {
        // A character read from a UTF-8 sequence, in its one or two cells;
        // a control character as the replacement character.
        char32_t code = richedit::DecodeUtf8(bytes, i).code;
        if (code >= 0x80 && code < 0xA0)
          code = 0xFFFD;
        const std::size_t before = text.size();
        ansi::AppendWide(text, code);
        dx.push_back(w);
        // A surrogate pair is two units: the first carries the whole advance and the second none,
        // 16 and 0 for a character of two 8-pixel cells.
        if (text.size() - before == 2)
          dx.push_back(0);
      } else if (b == '\t') {
        // One space stretched over all the cells StepCell() gives the tab: 5 cells of 8 pixels
        // make an advance of 40.
        text += L' ';
        dx.push_back(w);
      } else if (shown::IsControlByte(b)) {
        if (pictures) {
          text += shown::ControlPicture(b);
        } else {
          // Without control pictures: the caret letter in an inverted cell.
          text += L' ';
          // The space keeps the cell free in the main run and the letter is drawn over it later.
          // Byte 1 becomes 65, the letter A; 127 has no such letter and shows as a question mark.
          inverted.emplace_back(col, static_cast<wchar_t>(b == 127 ? '?' : b + 64));
        }
        dx.push_back(w);
      } else {
        text += ansi::ToChar(b);
        dx.push_back(w);
      }
      col += step.cells;
      i = step.next;
    }
    if (!text.empty()) {
      ::SetTextColor(dc, color);
      ::ExtTextOutW(dc, margin + (gutter + startCol) * cellWidth, y + baseline, 0, nullptr,
                    text.c_str(),
                    static_cast<UINT>(text.size()), dx.data());
    }
    for (const auto& [at, letter] : inverted) {
      RECT cell{margin + (gutter + at) * cellWidth, y + 1, margin + (gutter + at + 1) * cellWidth,
                y + rowPixels - 1};
      HBRUSH brush = ::CreateSolidBrush(color);
      ::FillRect(dc, &cell, brush);
      ::DeleteObject(brush);
      ::SetTextColor(dc, back);
      ::ExtTextOutW(dc, cell.left, y + baseline, 0, nullptr, &letter, 1, nullptr);
    }
    // The next span of the row starts from this column, so its tabs and cells are measured from
    // the right place.
    return col;
  }

  // ExtTextOutW with ETO_OPAQUE and no text fills the rectangle with the background colour, so no
  // brush has to be made and deleted.
  void fill(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    const RECT r{left, top, right, bottom};
    ::SetBkColor(dc, color);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  }

  void paint(HDC dc, const RECT& client) {
    const COLORREF background = ::GetSysColor(COLOR_WINDOW);
    const COLORREF caretColor = ::GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF highlightText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    const COLORREF markColor = RGB(255, 226, 102);
    const COLORREF matchColor = RGB(255, 150, 50);
    fill(dc, client.left, client.top, client.right, client.bottom, background);
    ::SetBkMode(dc, TRANSPARENT);
    ::SelectObject(dc, font ? font : static_cast<HFONT>(q.FontHandle()));
    const bool showCaret = focused && !readOnly && caretOn;
    const int height = client.bottom;
    // Without rows there is nothing to locate. An empty transcript still shows its caret in the
    // first cell.
    if (store.LineCount() == 0 || store.Top() >= store.RowCount()) {
      if (showCaret && store.LineCount() == 0)
        fill(dc, margin, 0, margin + 1, rowPixels, caretColor);
      return;
    }
    const int width = store.Width();
    const richedit::Decoding dec = store.GetDecoding();
    const std::int64_t from = model.SelStart();
    const std::int64_t to = model.SelEnd();
    const std::int64_t caret = model.Caret();
    auto x = [this](int col) { return margin + (gutter + col) * cellWidth; };

    // The top row may lie in the middle of a wrapped line, so the first line starts at place.sub;
    // later lines start at row 0.
    const auto place = store.LocateRow(store.Top());
    std::int64_t line = place.line;
    auto sub = static_cast<std::size_t>(place.sub);
    std::int64_t lineStart = store.LineStart(line);
    int y = 0;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    while (y < height && line < store.LineCount()) {
      const std::string_view bytes = store.Bytes(line);
      const COLORREF color = graphics::ToColorRef(store.Color(line));
      const auto& starts = store.RowStarts(line);
      found.clear();
      // Matches are looked for in the whole line, so one that a wrap cuts in two is still found.
      // The next look starts after the last match: "aa" in "aaa" is marked once. marking is never
      // set for an empty pattern, which would keep this loop in one place.
      if (marking) {
        const std::size_t n = marks.bytes.size();
        for (auto at = richedit::FindForward(bytes, marks, 0); at;
             at = richedit::FindForward(bytes, marks, *at + n))
          found.emplace_back(*at, *at + n);
      }
      const bool lastLine = line + 1 == store.LineCount();
      for (; sub < starts.size() && y < height; ++sub, y += rowPixels) {
        const bool lastRow = sub + 1 == starts.size();
        const std::size_t a = starts[sub];
        const std::size_t b = lastRow ? bytes.size() : starts[sub + 1];
        // Pulls a text position into the row's bytes a to b. For a row of bytes 80 to 160 in a
        // line starting at 0, a selection from 100 to 500 becomes 100 to 160; for a row outside
        // the selection both ends come out equal and nothing is highlighted.
        auto clampToRow = [&](std::int64_t pos) {
          return static_cast<std::size_t>(std::clamp<std::int64_t>(
              pos - lineStart, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)));
        };
        for (const auto& [ma, mb] : found) {
          if (mb <= a || ma >= b)
            continue;
          const std::size_t ra = std::max(ma, a);
          const std::size_t rb = std::min(mb, b);
          const int c0 = richedit::CellsBetween(bytes, a, ra, width, dec);
          // c0 is passed on as the starting column because a tab's width depends on where it
          // begins.
          const int c1 = richedit::CellsBetween(bytes, ra, rb, width, dec, c0);
          const bool current = lineStart + static_cast<std::int64_t>(ma) == matchFrom;
          fill(dc, x(c0), y, x(c1), y + rowPixels, current ? matchColor : markColor);
        }
        // Only a line's first row carries its time; the rows it wraps into leave the gutter blank.
        if (timestamps && sub == 0) {
          const std::string stamp = richedit::StampOf(store, line);
          ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
          ::ExtTextOutA(dc, margin, y + baseline, 0, nullptr, stamp.data(),
                        static_cast<UINT>(stamp.size()), nullptr);
        }
        const std::size_t selA = clampToRow(from);
        const std::size_t selB = clampToRow(to);
        // The row is drawn in three spans, before, inside and after the selection, each going on
        // at the column the last one returned. Marks are filled before the text and the highlight
        // after them, so the selection covers a mark.
        int col = drawSpan(dc, bytes, a, selA, 0, y, width, color, background);
        if (selA < selB) {
          const int end = richedit::CellsBetween(bytes, selA, selB, width, dec, col);
          fill(dc, x(col), y, x(end), y + rowPixels, highlight);
          col = drawSpan(dc, bytes, selA, selB, col, y, width, highlightText, highlight);
        }
        col = drawSpan(dc, bytes, selB, b, col, y, width, color, background);
        // A line break takes up one position. For "abc" starting at 10 it is 13, and a selection
        // from 11 to 14 includes it, shown as half a cell after the text. The last line has no
        // break.
        const std::int64_t breakPos = lineStart + static_cast<std::int64_t>(bytes.size());
        if (lastRow && !lastLine && from <= breakPos && breakPos < to)
          fill(dc, x(col), y, x(col) + cellWidth / 2, y + rowPixels, highlight);
        if (showCaret) {
          const std::int64_t c = caret - lineStart;
          // A position where a line wraps is both the end of one row and the start of the next.
          // The caret is drawn at the start of the next, so it shows once; only the line's last
          // row shows it at its end.
          if (c >= static_cast<std::int64_t>(a) &&
              (c < static_cast<std::int64_t>(b) ||
               (lastRow && c == static_cast<std::int64_t>(b)))) {
            const int caretCol =
                richedit::CellsBetween(bytes, a, static_cast<std::size_t>(c), width, dec);
            fill(dc, x(caretCol), y, x(caretCol) + 1, y + rowPixels, caretColor);
          }
        }
      }
      // The extra one is the line break's position.
      lineStart += static_cast<std::int64_t>(bytes.size()) + 1;
      sub = 0;
      ++line;
    }
  }

  void onPaint() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(q.Handle(), &ps);
    // The system can ask for a paint by itself while the frame timer still runs; the timer is
    // stopped here, since its pending request is met by this paint.
    paintPending = false;
    ::KillTimer(q.Handle(), FrameTimer);
    lastPaint = ::GetTickCount();
    RECT client;
    ::GetClientRect(q.Handle(), &client);
    // Drawn off screen and put on it at once: no row ever flickers.
    HDC buffer = ::CreateCompatibleDC(dc);
    // A window with no client area still gets a bitmap of 1 by 1.
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, std::max<LONG>(1, client.right),
                                              std::max<LONG>(1, client.bottom));
    HGDIOBJ oldBitmap = ::SelectObject(buffer, bitmap);
    // paint() selects the control's font into the buffer. The earlier font is put back afterwards
    // so that updateMetrics() is free to delete ours.
    HGDIOBJ oldFont = ::GetCurrentObject(buffer, OBJ_FONT);
    paint(buffer, client);
    ::BitBlt(dc, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
    ::SelectObject(buffer, oldFont);
    ::SelectObject(buffer, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(buffer);
    ::EndPaint(q.Handle(), &ps);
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
    // Line start plus the row's byte offset: a line at 500 whose shown row starts at byte 80 gives
    // 580.
    return store.LineStart(place.line) + starts[static_cast<std::size_t>(place.sub)];
  }

  void find(richedit::FindPattern pattern, TFindDirection direction) {
    search.Cancel();
    count.Cancel();
    marking = !pattern.Empty();
    marks = std::move(pattern);
    requestPaint();
    if (!marking) {
      report(foNotFound); // nothing to look for, and the bar says nothing then
      return;
    }
    // From a match at 40, fdNext starts at 41 so as not to find it again, and fdPrevious goes back
    // from 40. Any other direction searches forward from 40 itself, so a pattern being typed can
    // stay on the match it already has.
    std::int64_t from = topPosition();
    if (matchFrom >= 0)
      from = matchFrom + (direction == fdNext ? 1 : 0);
    else if (model.HasSelection())
      from = model.SelStart() + (direction == fdNext ? 1 : 0);
    search.Start(store, marks, from, direction != fdPrevious);
    findSlice(true);
  }

  void findSlice(bool first) {
    if (!search.Running())
      return;
    // False means the time ran out before a result. Searching is reported after the first slice
    // only, so a long search reports it once.
    if (!search.Step(store, richedit::Search::Clock::now() + FindSlice)) {
      if (first)
        report(foSearching);
      queueFind();
      return;
    }
    if (!search.Found()) {
      report(foNotFound);
      return;
    }
    // The page height has to be current before SelectInView() chooses what to scroll to.
    setRows();
    matchFrom = search.MatchFrom();
    model.SelectInView(matchFrom, search.MatchTo());
    sync();
    requestPaint();
    report(!search.Wrapped() ? foFound : search.Forward() ? foWrappedToTop : foWrappedToBottom);
    // Counting starts only after the match is reported, so the jump to it never waits for the
    // total. OnFindCount is called once, when the count is complete.
    count.Start(store, marks, matchFrom);
    countSlice();
  }

  void countSlice() {
    // A slice still queued when the count is cancelled ends here without a report.
    if (!count.Running())
      return;
    if (!count.Step(store, richedit::MatchCount::Clock::now() + FindSlice)) {
      if (!countQueued) {
        countQueued = true;
        QueueCall(&q, [this] {
          countQueued = false;
          countSlice();
        });
      }
      return;
    }
    if (const auto handler = q.OnFindCount)
      handler(&q, count.Index(), count.Total());
  }

  void queueFind() {
    if (findQueued)
      return;
    findQueued = true;
    QueueCall(&q, [this] {
      findQueued = false;
      // If the search was cancelled meanwhile, findSlice() finds it not running and stops; if a
      // new one has begun, this call carries that one on.
      findSlice(false);
    });
  }

  void endSearch(TFindOutcome outcome) {
    search.Cancel();
    report(outcome);
  }

  // The context menu ---------------------------------------------------
  void contextMenu(int x, int y) {
    // Both coordinates are -1 when the menu was asked for from the keyboard; it then opens at the
    // view's top left corner.
    if (x == -1 && y == -1) {
      POINT p{0, 0};
      ::ClientToScreen(q.Handle(), &p);
      x = p.x;
      y = p.y;
    }
    const bool selected = model.HasSelection();
    HMENU menu = ::CreatePopupMenu();
    auto add = [menu](unsigned command, const wchar_t* text, bool enabled) {
      ::AppendMenuW(menu, MF_STRING | (enabled ? 0 : MF_GRAYED), command, text);
    };
    add(cmCut, L"Couper\tCtrl+X", selected && !readOnly);
    add(cmCopy, L"Copier\tCtrl+C", selected);
    // A read-only view's paste goes to its typing target.
    add(cmPaste, L"Coller\tCtrl+V",
        (!readOnly || typingTarget) && ::IsClipboardFormatAvailable(CF_UNICODETEXT) != 0);
    add(cmDelete, L"Supprimer", selected && !readOnly);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(cmSelectAll, L"Tout s\u00e9lectionner\tCtrl+A", store.Length() > 0);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    add(cmSave, L"Enregistrer la transcription\u2026\tCtrl+S", true);
    add(cmClear, L"Effacer la transcription", store.LineCount() > 0);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    encoding::AddEncodingMenu(menu, encoding);
    if (!menuItems.empty())
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (std::size_t i = 0; i < menuItems.size(); ++i) {
      // Asked afresh each time the menu opens, so the ticks need no updating in between.
      const bool ticked = menuItems[i].Checked && menuItems[i].Checked();
      ::AppendMenuW(menu, MF_STRING | (ticked ? MF_CHECKED : 0),
                    cmFirstItem + static_cast<unsigned>(i),
                    ansi::ToWide(menuItems[i].Caption).c_str());
    }
    // TPM_RETURNCMD gives the choice back here instead of sending WM_COMMAND. Messages keep
    // running while the menu is open, so text and selection may have changed by the time it
    // returns; the editing functions test them again.
    const auto command = static_cast<unsigned>(::TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, q.Handle(), nullptr));
    ::DestroyMenu(menu);
    TTextEncoding chosen = encoding;
    switch (command) {
    case 0:
      return;
    case cmCut:
      cut();
      return;
    case cmCopy:
      copy();
      return;
    case cmPaste:
      paste();
      return;
    case cmDelete:
      replaceSelection({std::string()});
      return;
    case cmSelectAll:
      model.SelectAll();
      sync();
      return;
    case cmSave:
      q.SaveAs();
      return;
    case cmClear:
      q.Clear();
      // Only the menu's command calls OnCleared; a call to Clear() from code doesn't.
      if (const auto handler = q.OnCleared)
        handler(&q);
      return;
    default:
      break;
    }
    if (encoding::Chosen(command, chosen)) {
      q.SetEncoding(chosen);
      if (const auto handler = q.OnEncodingChange)
        handler(&q, chosen);
      return;
    }
    if (command >= cmFirstItem && command - cmFirstItem < menuItems.size()) {
      // From a copy: the handler may change the entries.
      const auto handler = menuItems[command - cmFirstItem].OnClick;
      if (handler)
        handler(&q);
    }
  }
};

int TRichEditLines::Count() const {
  // These are the model's counted rows; the number of stored lines comes from StoredLineCount().
  return ToInt(FOwner.d->model.CountedRows());
}

void TRichEditLines::Add(std::string_view text) {
  auto& d = *FOwner.d;
  d.setRows();
  const std::int64_t rowsBefore = d.store.RowCount();
  // Set before Append so that the new text is stored with the present time.
  d.store.SetNow(std::chrono::system_clock::now());
  d.store.Append(text, d.model.Color());
  // Repaints only if the new text begins on the page or right below it. With the top at 100 and 30
  // rows visible, an append after 130 rows repaints and one after 131 does not.
  if (rowsBefore <= d.store.Top() + d.model.VisibleRows())
    d.requestPaint();
  // Text in the typed colour isn't announced. While no such colour has been set the comparison is
  // true for every colour, and all text is.
  if (d.uia && d.model.Color() != d.typedColor)
    d.uia->Appended(text);
}

void TRichEditLines::Add(std::span<const std::string_view> texts) {
  for (const std::string_view text : texts)
    Add(text);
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

// d is built before the window because HandleMessage(), FontChanged() and Resized() all rely on
// it.
TRichEdit::TRichEdit(TOwner* parent) : TWinControl(parent), d(std::make_unique<Impl>(*this)) {
  CreateHandle(nullptr, WS_TABSTOP, 0);
  SetColor(clWindow);
  SetFont({"Fixedsys", -12, charsetAnsi, clWindowText});
  // Ctrl+S saves from anywhere in the window, the input line included, and
  // the text size keys act from anywhere in it too (Ctrl+Plus is Ctrl+Shift+=
  // on many keyboards).
  control::AddWindowShortCut(this, 'S', ssCtrl, [this] { SaveAs(); });
  const struct {
    Word key;
    TShiftState shift;
    int steps;
  } sizes[] = {{VK_OEM_PLUS, ssCtrl, 1},  {VK_OEM_PLUS, ssCtrl | ssShift, 1},
               {VK_ADD, ssCtrl, 1},       {VK_OEM_MINUS, ssCtrl, -1},
               {VK_SUBTRACT, ssCtrl, -1}, {'0', ssCtrl, 0},
               {VK_NUMPAD0, ssCtrl, 0}};
  for (const auto& size : sizes)
    control::AddWindowShortCut(this, size.key, size.shift,
                               [this, steps = size.steps] { d->scaleBy(steps); });
}

TRichEdit::~TRichEdit() {
  // The shortcuts hold this and must go before the object does. Impl doesn't delete the font, so
  // that is done here while d still exists.
  control::RemoveWindowShortCuts(this);
  if (d->font)
    ::DeleteObject(d->font);
}

int TRichEdit::TextScale() const {
  return d->textScale;
}

void TRichEdit::SetTextScale(int percent) {
  // Bounded before the comparison, so a step past the largest or smallest size equals the present
  // one and costs no re-wrap.
  percent = textscale::Bounded(percent);
  if (percent == d->textScale)
    return;
  d->textScale = percent;
  // Whatever the size, the end stays in view when it was (the re-wrap sees to it).
  d->updateMetrics();
}

int TRichEdit::RowPixels() const {
  // In the form's pixels, unlike Impl's rowPixels, which is in the window's own.
  return d->rowLogical();
}

void TRichEdit::SetTypingTarget(TEdit* edit) {
  // Kept as a plain pointer and used on later keys, pastes and menus, so it must stay valid until
  // another target or null is set.
  d->typingTarget = edit;
}

void TRichEdit::SetTypedColor(TColor color) {
  d->typedColor = color;
}

std::chrono::system_clock::time_point TRichEdit::StoredLineTime(int index) const {
  // An index out of range gives the clock's zero time.
  if (index < 0 || index >= d->store.LineCount())
    return {};
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      d->store.LineTime(index));
}

bool TRichEdit::Timestamps() const {
  return d->timestamps;
}

void TRichEdit::SetTimestamps(bool shown) {
  if (shown == d->timestamps)
    return;
  d->timestamps = shown;
  // Set before the re-wrap, which takes the gutter off the columns.
  d->gutter = shown ? richedit::StampCells : 0;
  d->rewrap(); // rows are narrower or wider by the times
}

void TRichEdit::AddMenuItem(TRichEditMenuItem item) {
  d->menuItems.push_back(std::move(item));
}

void TRichEdit::FontChanged() {
  d->updateMetrics();
  d->requestPaint();
}

void TRichEdit::Resized() {
  d->rewrap();
}

int TRichEdit::SelStart() const {
  return ToInt(d->model.SelStart());
}

void TRichEdit::SetSelStart(int start) {
  // Drops any selection, so SetSelLength() has to be called after this and not before.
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
  // Two edit-control messages are answered, both in wrapped rows; any other returns 0.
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
  // The caret shows only in an editable view, so the picture changes.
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

AnsiString TRichEdit::Text() const {
  // The whole text has CRLF between lines, while SelText() uses a bare LF.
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
  return transcript::SelectionHtml(d->store, d->model.SelStart(), d->model.SelEnd(),
                                   d->encoding);
}

std::size_t TRichEdit::StoreBytes() const {
  return d->store.MemoryBytes();
}

std::size_t TRichEdit::MemoryLimit() const {
  return d->memoryLimit;
}

bool TRichEdit::Full() const {
  // Measured by HeldBytes(), not the MemoryBytes() that StoreBytes() returns, so the two need not
  // agree.
  return d->store.HeldBytes() >= d->memoryLimit;
}

void TRichEdit::Clear() {
  d->model.Clear();
  d->sync();
}

void TRichEdit::Find(const AnsiString& pattern, bool matchCase, TFindDirection direction) {
  d->find({pattern, matchCase, d->decoding()}, direction);
}

void TRichEdit::EndFind() {
  // Ends without calling OnFindDone. matchFrom is kept, so a later search goes on from the last
  // match.
  d->search.Cancel();
  d->count.Cancel();
  d->marking = false;
  d->requestPaint();
}

bool TRichEdit::Finding() const {
  return d->search.Running();
}

TTextEncoding TRichEdit::Encoding() const {
  return d->encoding;
}

void TRichEdit::SetEncoding(TTextEncoding encoding) {
  auto& s = *d;
  if (encoding == s.encoding)
    return;
  // The stored bytes stay as they are and only their reading changes. The new value must be in
  // place first, as setWords() and decoding() both read it.
  s.encoding = encoding;
  s.setWords();
  s.marks.decoding = s.decoding();
  // Every line is read afresh, so rows change as after a width change.
  s.rewrap();
}

void TRichEdit::SaveToFile(const std::string& fileName, TSaveFormat format) const {
  const auto& store = d->store;
  const TTextEncoding encoding = d->encoding;
  transcript::SaveWhole(fileName, [&store, format, encoding](const transcript::Writer& write) {
    if (format == sfHtml) {
      transcript::TranscriptHtml(store, encoding, write);
      return;
    }
    for (std::int64_t line = 0; line < store.LineCount(); ++line) {
      // The break goes before each line but the first, so the file doesn't end in one: three lines
      // have two. Bytes are written as stored, without conversion and without the times.
      if (line > 0)
        write("\r\n");
      write(store.Bytes(line));
    }
  });
}

void TRichEdit::SaveAs() {
  // Room for 1040 units, all zero, so the suggested name copied in is already terminated.
  std::wstring name(MAX_PATH * 4, L'\0');
  const std::wstring initial = L"transcription.txt";
  std::copy(initial.begin(), initial.end(), name.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = ::GetAncestor(Handle(), GA_ROOT);
  // The list must end in two nulls; the second is the literal's own terminator.
  ofn.lpstrFilter = L"Texte (*.txt)\0*.txt\0HTML (*.html, *.htm)\0*.html;*.htm\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrTitle = L"Enregistrer la transcription";
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!::GetSaveFileNameW(&ofn))
    return;
  // Cut at the terminator, or the name would carry the rest of the zeros.
  name.resize(std::wcslen(name.c_str()));
  std::wstring suffix;
  // A dot counts only if no slash follows it, so "C:\a.b\file" has no suffix.
  if (const auto dot = name.find_last_of(L'.');
      dot != std::wstring::npos && name.find_first_of(L"\\/", dot) == std::wstring::npos)
    suffix = name.substr(dot + 1);
  for (wchar_t& c : suffix)
    c = static_cast<wchar_t>(std::towlower(c));
  // The suffix goes before the chosen filter: "notes.txt" is saved as text even under the HTML
  // filter, while "notes.log" under that filter is saved as HTML.
  const bool asHtml =
      suffix == L"html" || suffix == L"htm" || (suffix != L"txt" && ofn.nFilterIndex == 2);
  SaveToFile(ansi::FromWide(name, teUtf8), asHtml ? sfHtml : sfText);
}

int TRichEdit::Columns() const {
  return d->store.Width();
}

int TRichEdit::WidthForColumns(int columns) const {
  // The reverse of columnsFor(): 80 columns of 8 pixels, no gutter and a margin of 2 need 644
  // pixels.
  return Unscale((columns + d->gutter) * d->cellWidth + 2 * d->margin);
}

bool TRichEdit::WrapPending() const {
  return d->store.Stale();
}

std::intptr_t TRichEdit::HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  auto& s = *d;
  switch (msg) {
  case WM_PAINT:
    s.onPaint();
    return 0;
  case WM_ERASEBKGND:
    // Claims the background is erased, as onPaint() covers the whole client area and erasing first
    // would flicker.
    return 1;
  case WM_TIMER:
    // A system timer repeats until it is stopped, and this one is meant to fire once.
    if (wParam == FrameTimer) {
      ::KillTimer(Handle(), FrameTimer);
      ::InvalidateRect(Handle(), nullptr, FALSE);
    } else if (wParam == SpeechTimer) {
      if (s.uia)
        s.uia->Speak();
    } else if (wParam == BlinkTimer) {
      s.caretOn = !s.caretOn;
      // Lets the request below through even when one is pending; at worst the frame timer is set
      // again.
      s.paintPending = false;
      s.requestPaint();
    }
    return 0;
  case WM_GETDLGCODE:
    return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
  case WM_KEYDOWN:
    if (s.key(wParam, lParam))
      return 0;
    break;
  case WM_CHAR:
    s.character(static_cast<wchar_t>(wParam));
    return 0;
  case WM_SETFOCUS:
    s.focused = true;
    s.restartBlink();
    s.requestPaint();
    return 0;
  case WM_KILLFOCUS:
    s.focused = false;
    s.restartBlink();
    s.requestPaint();
    return 0;
  case WM_SETCURSOR:
    if (LOWORD(lParam) == HTCLIENT) {
      ::SetCursor(::LoadCursorW(nullptr, IDC_IBEAM));
      return TRUE;
    }
    break;
  case WM_LBUTTONDOWN: {
    ::SetFocus(Handle());
    s.model.ForgetColumn();
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    const std::int64_t pos = s.positionAt(x, y);
    // A third press soon after a double click and close to it selects the whole line. Zero in
    // doubleClickAt means no double click is waiting, and it is reset below so that a fourth press
    // starts afresh.
    const bool triple = s.doubleClickAt != 0 &&
                        ::GetTickCount() - s.doubleClickAt < ::GetDoubleClickTime() &&
                        std::abs(x - s.doubleClickPos.x) <= ::GetSystemMetrics(SM_CXDOUBLECLK) &&
                        std::abs(y - s.doubleClickPos.y) <= ::GetSystemMetrics(SM_CYDOUBLECLK);
    s.doubleClickAt = 0;
    if (triple) {
      s.model.SelectLineAt(pos);
      s.sync();
      return 0;
    }
    // With Shift the anchor stays and the selection stretches to the press; without it the
    // selection collapses to the caret there.
    s.model.Select((wParam & MK_SHIFT) ? s.model.Anchor() : pos, pos);
    s.sync();
    s.dragging = true;
    ::SetCapture(Handle());
    s.requestPaint();
    return 0;
  }
  case WM_MOUSEMOVE:
    if (s.dragging && (wParam & MK_LBUTTON)) {
      const int y = GET_Y_LPARAM(lParam);
      // The scroll comes before positionAt() so that the position is read from the new top row.
      // The capture taken on the press is what brings moves from outside the window.
      if (y < 0)
        s.model.ScrollBy(-1);
      else if (y >= Scale(Height()))
        s.model.ScrollBy(1);
      s.model.Select(s.model.Anchor(), s.positionAt(GET_X_LPARAM(lParam), y));
      s.sync();
    }
    return 0;
  case WM_LBUTTONUP:
    if (s.dragging) {
      s.dragging = false;
      ::ReleaseCapture();
    }
    return 0;
  case WM_LBUTTONDBLCLK: {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    s.model.SelectWordAt(s.positionAt(p.x, p.y));
    s.sync();
    s.dragging = false;
    s.doubleClickAt = ::GetTickCount();
    s.doubleClickPos = p;
    return 0;
  }
  case WM_MOUSEWHEEL: {
    // Fine wheels send less than a full step of 120 at a time: three turns of 40 add up to one
    // step, and 300 at once gives two steps with 60 kept for later.
    s.wheelRemainder += GET_WHEEL_DELTA_WPARAM(wParam);
    const int steps = s.wheelRemainder / WHEEL_DELTA;
    s.wheelRemainder -= steps * WHEEL_DELTA;
    if (steps != 0 && (GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL)) {
      s.scaleBy(steps > 0 ? 1 : -1); // Ctrl with the wheel: the text size
    } else if (steps != 0) {
      // Stands if the system's setting can't be read.
      UINT lines = 3;
      ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      if (lines == WHEEL_PAGESCROLL)
        lines = static_cast<UINT>(std::max(1, s.model.Page()));
      s.setRows();
      // The cast keeps the product signed: one step of 3 lines is -3, where int times UINT would
      // wrap to 4294967293. Turning the wheel forward scrolls up.
      s.model.ScrollBy(-static_cast<std::int64_t>(steps) * lines);
      s.sync();
    }
    return 0;
  }
  case WM_CONTEXTMENU:
    s.contextMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return 0;
  case WM_GETOBJECT:
    // Only UI Automation's request makes anything; others (the name given
    // through the system's property service) go on as before.
    if (static_cast<LONG>(lParam) == uia::RootObjectId) {
      if (!s.uia)
        s.uia = std::make_unique<uia::Host>(s);
      return s.uia->Answer(wParam, lParam);
    }
    break;
  default:
    break;
  }
  return TWinControl::HandleMessage(msg, wParam, lParam);
}
