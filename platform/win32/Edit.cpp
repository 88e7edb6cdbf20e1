#include "Win.h"

#include "Ansi.h"
#include "Application.h"
#include "Edit.h"
#include "EncodingMenu.h"
#include "Queue.h"
#include "TextScale.h"

#include <chrono>

#include <algorithm>

namespace edit {

TShiftState ShiftNow() {
  TShiftState s = 0;
  if (::GetKeyState(VK_SHIFT) < 0)
    s |= ssShift;
  if (::GetKeyState(VK_MENU) < 0)
    s |= ssAlt;
  if (::GetKeyState(VK_CONTROL) < 0)
    s |= ssCtrl;
  return s;
}

} // namespace edit

namespace {

// The menu's own commands; the encodings and the program's entries follow.
enum : unsigned {
  cmUndo = 1,
  cmCut,
  cmCopy,
  cmPaste,
  cmDelete,
  cmSelectAll,
  cmFirstItem = 0x100,
};

// The edit's own timer, for a paste that waits for its owner.
constexpr UINT_PTR PasteTimer = 0x4C50;
// How long one slice of a paste may hold the loop, and how long a paste
// that its owner holds back waits before it asks again.
constexpr auto PasteSlice = std::chrono::milliseconds(4);
constexpr unsigned PasteRetryMs = 20;

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(owner))
    return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

std::wstring ShortCutText(Word key, TShiftState shift) {
  std::wstring text;
  if (shift & ssCtrl)
    text += L"Ctrl+";
  if (shift & ssShift)
    text += L"Maj+";
  if (shift & ssAlt)
    text += L"Alt+";
  text += static_cast<wchar_t>(key);
  return text;
}

} // namespace

TEdit::TEdit(TOwner* parent) : TWinControl(parent) {
  CreateHandle(L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE);
  // The edit holds any byte string, however long.
  ::SendMessageW(Handle(), EM_SETLIMITTEXT, 0, 0);
}

TEdit::~TEdit() = default;

std::wstring TEdit::WideText() const {
  const int length = ::GetWindowTextLengthW(Handle());
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(Handle(), text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, got)));
  return text;
}

void TEdit::SetWideText(const std::wstring& text, std::size_t caret) {
  FSetting = true;
  ::SetWindowTextW(Handle(), text.c_str());
  FSetting = false;
  const auto at = static_cast<WPARAM>(std::min(caret, text.size()));
  ::SendMessageW(Handle(), EM_SETSEL, at, static_cast<LPARAM>(at));
}

AnsiString TEdit::Text() const {
  return ansi::FromWide(WideText(), FEncoding);
}

void TEdit::SetText(const AnsiString& text) {
  const std::wstring wide = ansi::ToWide(text, FEncoding);
  // The caret after the text, where typing goes on.
  SetWideText(wide, wide.size());
}

void TEdit::SetEncoding(TTextEncoding encoding) {
  FEncoding = encoding;
  KeepRepresentable();
}

void TEdit::KeyDown(Word& Key, TShiftState Shift) {
  if (OnKeyDown)
    OnKeyDown(this, Key, Shift);
}

void TEdit::KeyPress(char& Key) {
  if (OnKeyPress)
    OnKeyPress(this, Key);
}

void TEdit::SetTextScale(int percent) {
  if (!FScaled) {
    FUnscaledFont = Font();
    FScaled = true;
  }
  FTextScale = textscale::Bounded(percent);
  TFont scaled = FUnscaledFont;
  scaled.Height = -textscale::ScaledPixels(std::abs(scaled.Height), FTextScale);
  SetFont(scaled);
}

void TEdit::SelectAll() {
  ::SendMessageW(Handle(), EM_SETSEL, 0, -1);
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

std::intptr_t TEdit::HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
  case WM_KEYDOWN: {
    FSwallowChar = false;
    FHighSurrogate = 0;
    auto key = static_cast<Word>(wParam);
    const TShiftState shift = edit::ShiftNow();
    if (ShortCut(key, shift)) {
      FSwallowChar = true;
      return 0;
    }
    KeyDown(key, shift);
    if (key == 0) {
      FSwallowChar = true;
      return 0;
    }
    break;
  }
  case WM_CHAR: {
    if (FSwallowChar) {
      FSwallowChar = false;
      return 0;
    }
    const auto unit = static_cast<wchar_t>(wParam);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      FHighSurrogate = unit;
      return 0;
    }
    char32_t code = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF && FHighSurrogate) {
      code = 0x10000 + ((static_cast<char32_t>(FHighSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
    }
    FHighSurrogate = 0;
    // Control characters (Backspace, the clipboard's keys) are the edit's own.
    if (code < 32 && code != '\r')
      break;
    if (code == 127)
      break;
    Character(code, wParam, lParam);
    return 0;
  }
  case WM_PASTE:
    Paste();
    return 0;
  case WM_TIMER:
    if (wParam == PasteTimer) {
      ::KillTimer(Handle(), PasteTimer);
      ContinuePaste(0);
      return 0;
    }
    break;
  case WM_CONTEXTMENU:
    ContextMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return 0;
  case WM_COMMAND + 0x2000: // reflected by the parent
    if (HIWORD(wParam) == EN_CHANGE && !FSetting && OnChange)
      OnChange(this);
    return 0;
  case WM_GETDLGCODE:
    return DLGC_WANTALLKEYS | DefaultHandler(msg, wParam, lParam);
  default:
    break;
  }
  return TWinControl::HandleMessage(msg, wParam, lParam);
}

void TEdit::Character(char32_t typed, std::uintptr_t wParam, std::intptr_t lParam) {
  // The character the key yields, as the program sees it: Enter is CR, and a
  // character the code page cannot hold arrives as '?'.
  const bool isReturn = typed == '\r';
  const char original = isReturn ? '\r' : ansi::FromChar(typed);
  char ch = original;
  KeyPress(ch);
  if (ch == 0 || ch == '\r')
    return;
  std::wstring wide;
  ansi::AppendWide(wide, typed);
  if (ch == original && ansi::Representable(wide, FEncoding)) {
    if (wide.size() == 2)
      DefaultHandler(WM_CHAR, static_cast<WPARAM>(wide[0]), lParam);
    DefaultHandler(WM_CHAR, wide.size() == 2 ? static_cast<WPARAM>(wide[1]) : wParam, lParam);
    return;
  }
  // A handler replaced the character (or it could not be held): insert what
  // the program asked for instead of what was typed.
  const std::wstring instead(1, ansi::ToChar(static_cast<unsigned char>(ch)));
  ::SendMessageW(Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(instead.c_str()));
}

void TEdit::Paste() {
  const std::wstring pasted = ClipboardText(Handle());
  if (pasted.find_first_of(L"\r\n") == std::wstring::npos) {
    ::SendMessageW(Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pasted.c_str()));
    KeepRepresentable();
    return;
  }
  DWORD from = 0;
  DWORD to = 0;
  ::SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  std::wstring current = WideText();
  from = std::min<DWORD>(from, static_cast<DWORD>(current.size()));
  to = std::clamp<DWORD>(to, from, static_cast<DWORD>(current.size()));
  const std::wstring after = current.substr(to);
  current.replace(from, current.size() - from, pasted);
  // CR LF, CR and LF each end a line. The first line holds what stood
  // before the insertion; what follows the last break stays in the edit,
  // with what stood after the insertion, the caret between them.
  std::size_t start = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const wchar_t c = current[i];
    if (c != L'\r' && c != L'\n')
      continue;
    FPasted.push_back(current.substr(start, i - start));
    if (c == L'\r' && i + 1 < current.size() && current[i + 1] == L'\n')
      ++i;
    start = i + 1;
  }
  const std::wstring rest = current.substr(start);
  SetWideText(rest + after, rest.size());
  KeepRepresentable();
  ContinuePaste(0);
}

void TEdit::ContinuePaste(unsigned delayMs) {
  if (delayMs > 0) {
    ::SetTimer(Handle(), PasteTimer, delayMs, nullptr);
    return;
  }
  if (FPasteQueued)
    return;
  FPasteQueued = true;
  QueueCall(this, [this] {
    FPasteQueued = false;
    EnterPasted();
  });
}

void TEdit::EnterPasted() {
  const auto deadline = std::chrono::steady_clock::now() + PasteSlice;
  while (!FPasted.empty()) {
    bool wait = false;
    if (OnPasteWait)
      OnPasteWait(this, wait);
    if (wait) {
      ContinuePaste(PasteRetryMs);
      return;
    }
    const std::wstring line = std::move(FPasted.front());
    FPasted.pop_front();
    EnterPastedLine(line);
    if (std::chrono::steady_clock::now() >= deadline && !FPasted.empty()) {
      ContinuePaste(0);
      return;
    }
  }
  // What the last refused line left goes in front of what the user types.
  if (!FCarry.empty()) {
    const std::wstring shown = WideText();
    SetWideText(FCarry + shown, FCarry.size() + shown.size());
    FCarry.clear();
  }
}

void TEdit::EnterPastedLine(const std::wstring& line) {
  // The line goes through the handlers as if typed: the edit holds it (and
  // what a refused line before it left) while they run, and then shows
  // again what the user may go on typing.
  const std::wstring shown = WideText();
  DWORD from = 0;
  ::SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), 0);
  const std::wstring typed = FCarry + ansi::ToWide(ansi::FromWide(line, FEncoding), FEncoding);
  FCarry.clear();
  FEnteringPaste = true;
  SetWideText(typed, typed.size());
  try {
    Word key = VK_RETURN;
    KeyDown(key, 0);
    if (key != 0) {
      char ch = '\r';
      KeyPress(ch);
    }
    FCarry = WideText();
  } catch (...) {
    TApplication::ReportCurrentException();
  }
  FEnteringPaste = false;
  SetWideText(shown, from);
}

void TEdit::KeepRepresentable() {
  // Pasted or composed text must read back as the bytes shown.
  const std::wstring current = WideText();
  if (ansi::Representable(current, FEncoding))
    return;
  DWORD from = 0;
  ::SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), 0);
  SetWideText(ansi::ToWide(ansi::FromWide(current, FEncoding), FEncoding), from);
}

void TEdit::ContextMenu(int x, int y) {
  if (x == -1 && y == -1) {
    // From the keyboard: at the control's top left corner.
    POINT p{0, 0};
    ::ClientToScreen(Handle(), &p);
    x = p.x;
    y = p.y;
  }
  ::SetFocus(Handle());
  DWORD from = 0;
  DWORD to = 0;
  ::SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  const bool selected = from != to;
  const bool hasText = ::GetWindowTextLengthW(Handle()) > 0;
  HMENU menu = ::CreatePopupMenu();
  auto add = [menu](unsigned command, const wchar_t* text, bool enabled) {
    ::AppendMenuW(menu, MF_STRING | (enabled ? 0 : MF_GRAYED), command, text);
  };
  add(cmUndo, L"Annuler\tCtrl+Z", ::SendMessageW(Handle(), EM_CANUNDO, 0, 0) != 0);
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(cmCut, L"Couper\tCtrl+X", selected);
  add(cmCopy, L"Copier\tCtrl+C", selected);
  add(cmPaste, L"Coller\tCtrl+V", ::IsClipboardFormatAvailable(CF_UNICODETEXT) != 0);
  add(cmDelete, L"Supprimer", selected);
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(cmSelectAll, L"Tout s\u00e9lectionner\tCtrl+A", hasText);
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  encoding::AddEncodingMenu(menu, FEncoding);
  if (!FMenuItems.empty())
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  for (std::size_t i = 0; i < FMenuItems.size(); ++i) {
    std::wstring caption = ansi::ToWide(FMenuItems[i].Caption);
    if (FMenuItems[i].ShortCutKey != 0)
      caption += L"\t" + ShortCutText(FMenuItems[i].ShortCutKey, FMenuItems[i].ShortCutShift);
    add(cmFirstItem + static_cast<unsigned>(i), caption.c_str(), true);
  }
  const auto command = static_cast<unsigned>(::TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, Handle(), nullptr));
  ::DestroyMenu(menu);
  TTextEncoding chosen = FEncoding;
  switch (command) {
  case 0:
    return;
  case cmUndo:
    ::SendMessageW(Handle(), EM_UNDO, 0, 0);
    return;
  case cmCut:
    ::SendMessageW(Handle(), WM_CUT, 0, 0);
    return;
  case cmCopy:
    ::SendMessageW(Handle(), WM_COPY, 0, 0);
    return;
  case cmPaste:
    Paste();
    return;
  case cmDelete:
    ::SendMessageW(Handle(), WM_CLEAR, 0, 0);
    return;
  case cmSelectAll:
    ::SendMessageW(Handle(), EM_SETSEL, 0, -1);
    return;
  default:
    break;
  }
  if (encoding::Chosen(command, chosen)) {
    SetEncoding(chosen);
    if (OnEncodingChange)
      OnEncodingChange(this, chosen);
    return;
  }
  if (command >= cmFirstItem && command - cmFirstItem < FMenuItems.size()) {
    const auto handler = FMenuItems[command - cmFirstItem].OnClick;
    if (handler)
      handler(this);
  }
}
