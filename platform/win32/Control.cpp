#include "Gdi.h"

#include "Ansi.h"
#include "Application.h"
#include "Control.h"

#include <oleacc.h>

#include <algorithm>

namespace {

constexpr wchar_t ControlClass[] = L"LantrelControl";
constexpr wchar_t ControlProperty[] = L"LantrelControl";

using DpiForWindow = UINT(WINAPI*)(HWND);

// The function is looked up once, at run time, so the program still starts on a system whose
// user32 lacks it. A null handle, or a 0 from the call, falls through to the screen's value, and
// 96 is the last resort.
UINT WindowDpi(HWND handle) {
  // Windows 10's call where there is one; the screen's otherwise.
  static const auto forWindow = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (forWindow && handle) {
    const UINT dpi = forWindow(handle);
    if (dpi > 0)
      return dpi;
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void RegisterControlClass();

} // namespace

// The object is found through the window property. A window of the layer's own class gets it at
// WM_NCCREATE, from the pointer CreateHandle passed as creation parameter; messages that come
// earlier, such as WM_GETMINMAXINFO, find no object and get the system's default.
std::intptr_t ControlProcedure(HWND handle, unsigned msg, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  auto* control = static_cast<TWinControl*>(::GetPropW(handle, ControlProperty));
  if (!control && msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    control = static_cast<TWinControl*>(create->lpCreateParams);
    if (control) {
      control->FHandle = handle;
      ::SetPropW(handle, ControlProperty, control);
    }
  }
  if (!control)
    return ::DefWindowProcW(handle, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    // Runs first because DefaultHandler still needs FHandle. Clearing FHandle afterwards keeps the
    // destructor from destroying a window that already went with its parent's.
    const std::intptr_t result = control->DefaultHandler(msg, wParam, lParam);
    ::RemovePropW(handle, ControlProperty);
    control->FHandle = nullptr;
    return result;
  }
  // No failure of the program's handlers ever unwinds through the system's
  // frames: it goes to the application's error report here.
  try {
    return control->HandleMessage(msg, wParam, lParam);
  } catch (...) {
    TApplication::ReportCurrentException();
    return 0;
  }
}

namespace {

LRESULT CALLBACK WindowProcedure(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ControlProcedure(handle, msg, wParam, lParam);
}

void RegisterControlClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without this style the window would get no double-click messages.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WindowProcedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = ControlClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

} // namespace

TWinControl::TWinControl(TWinControl* parent) : TComponent(parent), FParent(parent) {
  if (FParent)
    FParent->FChildren.push_back(this);
}

// Order matters: each child's destructor erases itself from this FChildren, so the children go
// while the list exists. The window goes before the font and brush it may still be using.
TWinControl::~TWinControl() {
  // The controls inside go while this window is still whole.
  DestroyOwned();
  if (FParent) {
    auto& siblings = FParent->FChildren;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  if (FHandle)
    ::DestroyWindow(FHandle);
  if (FFontHandle)
    ::DeleteObject(static_cast<HFONT>(FFontHandle));
  if (FBrush)
    ::DeleteObject(static_cast<HBRUSH>(FBrush));
}

void TWinControl::CreateHandle(const wchar_t* systemClass, unsigned long style,
                               unsigned long exStyle) {
  RegisterControlClass();
  HWND parent = FParent ? FParent->Handle() : nullptr;
  if (FParent)
    style |= WS_CHILD | WS_CLIPSIBLINGS | (FVisible ? WS_VISIBLE : 0);
  HWND handle = ::CreateWindowExW(exStyle, systemClass ? systemClass : ControlClass, L"", style, 0,
                                  0, 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), this);
  if (!handle)
    throw Exception("La fen\xEAtre ne peut pas \xEAtre cr\xE9\xE9" "e.");
  // The monitor it is made on; WM_DPICHANGED tells of every other.
  if (!FParent)
    FDpi = static_cast<int>(WindowDpi(handle));
  if (systemClass) {
    FHandle = handle;
    ::SetPropW(handle, ControlProperty, this);
    FSystemProc = reinterpret_cast<void*>(
        ::SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure)));
  }
  RemakeFont();
  ApplyBounds();
}

std::intptr_t TWinControl::DefaultHandler(unsigned msg, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  if (FSystemProc)
    return ::CallWindowProcW(reinterpret_cast<WNDPROC>(FSystemProc), FHandle, msg, wParam,
                             lParam);
  return ::DefWindowProcW(FHandle, msg, wParam, lParam);
}

TWinControl* TWinControl::FromHandle(HWND handle) {
  return handle ? static_cast<TWinControl*>(::GetPropW(handle, ControlProperty)) : nullptr;
}

int TWinControl::Dpi() const {
  // Every control follows its window's density, which is the one the
  // system last gave the window: the same as GetDpiForWindow says inside the
  // window's WM_DPICHANGED, and the one that message gave after it, however
  // it came.
  const TWinControl* top = this;
  while (top->FParent)
    top = top->FParent;
  return top->FDpi > 0 ? top->FDpi : static_cast<int>(WindowDpi(top->FHandle));
}

void TWinControl::SetDpi(int dpi) {
  FDpi = dpi;
  auto refont = [](auto&& self, TWinControl* c) -> void {
    c->RemakeFont();
    for (TWinControl* child : c->FChildren)
      self(self, child);
  };
  refont(refont, this);
}

void TWinControl::PlaceInside() {
  // Parents first: an aligned control's place comes from its parent's size.
  Realign();
  for (TWinControl* child : FChildren) {
    if (child->FAlign == alNone)
      child->ApplyBounds();
    child->PlaceInside();
  }
}

// MulDiv rounds to the nearest pixel: at 144 DPI, 100 becomes 150, and 25 (37.5) becomes 38.
int TWinControl::Scale(int pixels) const {
  return ::MulDiv(pixels, Dpi(), 96);
}

int TWinControl::Unscale(int pixels) const {
  return ::MulDiv(pixels, 96, Dpi());
}

// For an aligned control the parent's Realign then overrides most of this: an alTop strip keeps
// only its height, an alLeft one only its width.
void TWinControl::SetBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = std::max(0, width);
  FHeight = std::max(0, height);
  ApplyBounds();
  if (FParent && FAlign != alNone)
    FParent->Realign();
}

void TWinControl::ApplyBounds() {
  if (!FHandle)
    return;
  // MoveWindow sends WM_SIZE before it returns. The flag makes HandleMessage ignore it: it reports
  // the client area, which in a bordered window is smaller than the bounds just set, and the
  // layout is run once below anyway.
  FPlacing = true;
  ::MoveWindow(FHandle, Scale(FLeft), Scale(FTop), Scale(FWidth), Scale(FHeight), TRUE);
  FPlacing = false;
  Realign();
  Resized();
}

// A stored size that already scales to the reported one is left alone, so rounding cannot shift
// it. At 144 DPI a width of 100 stays for a reported 150, while 151 gives 101.
void TWinControl::TakeClientSize(int physicalWidth, int physicalHeight) {
  if (Scale(FWidth) != physicalWidth)
    FWidth = Unscale(physicalWidth);
  if (Scale(FHeight) != physicalHeight)
    FHeight = Unscale(physicalHeight);
}

void TWinControl::SetAlign(TAlign align) {
  FAlign = align;
  if (FParent)
    FParent->Realign();
}

void TWinControl::SetVisible(bool visible) {
  FVisible = visible;
  // SW_SHOWNA shows the window without activating it.
  if (FHandle)
    ::ShowWindow(FHandle, visible ? SW_SHOWNA : SW_HIDE);
  if (FParent)
    FParent->Realign();
}

// In a 400 by 300 parent, an alTop strip 30 high moves top to 30, an alLeft strip 80 wide then
// gets 80 by 270 and moves left to 80, and the client control ends at (80, 30) with 320 by 270.
// Creating the two strips in the other order would give the left one the full height.
void TWinControl::Realign() {
  // Strips take their edge in creation order; the client area gets the rest.
  int left = 0;
  int top = 0;
  int right = FWidth;
  int bottom = FHeight;
  std::vector<TWinControl*> client;
  auto place = [](TWinControl* c, int l, int t, int w, int h) {
    c->FLeft = l;
    c->FTop = t;
    c->FWidth = std::max(0, w);
    c->FHeight = std::max(0, h);
    // ApplyBounds, not SetBounds: the latter would call this parent's Realign again, without end.
    c->ApplyBounds();
  };
  for (TWinControl* c : FChildren) {
    // A hidden strip takes no room.
    if (!c->FVisible)
      continue;
    switch (c->FAlign) {
    case alTop:
      place(c, left, top, right - left, c->FHeight);
      top += c->FHeight;
      break;
    case alBottom:
      place(c, left, bottom - c->FHeight, right - left, c->FHeight);
      bottom -= c->FHeight;
      break;
    case alLeft:
      place(c, left, top, c->FWidth, bottom - top);
      left += c->FWidth;
      break;
    case alRight:
      place(c, right - c->FWidth, top, c->FWidth, bottom - top);
      right -= c->FWidth;
      break;
    case alClient:
      // Held back until the loop ends, because strips created later still take their room. Several
      // client controls get the same rectangle.
      client.push_back(c);
      break;
    case alNone:
      break;
    }
  }
  for (TWinControl* c : client)
    place(c, left, top, right - left, bottom - top);
}

std::vector<TWinControl*> TWinControl::TabChain(TWinControl* root) {
  std::vector<TWinControl*> chain;
  auto walk = [&chain](auto&& self, TWinControl* parent) -> void {
    // Sorted in a copy, as Realign depends on the creation order of FChildren. Equal tab orders
    // keep that order.
    std::vector<TWinControl*> kids = parent->FChildren;
    std::stable_sort(kids.begin(), kids.end(), [](const TWinControl* a, const TWinControl* b) {
      return a->FTabOrder < b->FTabOrder;
    });
    for (TWinControl* c : kids) {
      // Skips the whole subtree, so nothing inside a hidden panel can be reached by Tab.
      if (!c->FVisible)
        continue;
      if (c->TabStop())
        chain.push_back(c);
      self(self, c);
    }
  };
  walk(walk, root);
  return chain;
}

void TWinControl::SetFocus() {
  if (FHandle)
    ::SetFocus(FHandle);
}

bool TWinControl::Focused() const {
  return FHandle && ::GetFocus() == FHandle;
}

void TWinControl::SetAccessibleName(const AnsiString& name) {
  FAccessibleName = name;
  if (!FHandle)
    return;
  // Given to the system's accessibility layer, which names the control's
  // client object with it.
  IAccPropServices* services = nullptr;
  // Needs COM initialised on this thread; if the call fails, the name is only kept in
  // FAccessibleName.
  if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IAccPropServices, reinterpret_cast<void**>(&services))) &&
      services) {
    std::wstring wide = ansi::ToWide(name);
    services->SetHwndPropStr(FHandle, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                             PROPID_ACC_NAME, wide.c_str());
    services->Release();
  }
}

void TWinControl::SetFont(const TFont& font) {
  FFont = font;
  RemakeFont();
}

void TWinControl::RemakeFont() {
  if (!FHandle)
    return;
  // The window receives the new font before the old one is deleted, so it never holds a dead
  // handle. Before the window exists nothing is made; CreateHandle calls this again.
  HFONT font = graphics::CreateFontFor(FFont, Dpi());
  ::SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (FFontHandle)
    ::DeleteObject(static_cast<HFONT>(FFontHandle));
  FFontHandle = font;
  FontChanged();
}

void TWinControl::SetColor(TColor color) {
  FColor = color;
  if (FBrush)
    ::DeleteObject(static_cast<HBRUSH>(FBrush));
  FBrush = ::CreateSolidBrush(graphics::ToColorRef(color));
  if (FHandle)
    ::InvalidateRect(FHandle, nullptr, TRUE);
}

std::intptr_t TWinControl::HandleMessage(unsigned msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  switch (msg) {
  case WM_SIZE:
    // A minimised window reports a size of zero, which would squash the layout.
    if (!FPlacing && wParam != SIZE_MINIMIZED) {
      TakeClientSize(LOWORD(lParam), HIWORD(lParam));
      Realign();
      Resized();
    }
    break;
  case WM_ERASEBKGND:
    // System controls paint their own background, so they are left to their own procedure.
    if (FBrush && !FSystemProc) {
      RECT r;
      ::GetClientRect(FHandle, &r);
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(FBrush));
      return 1;
    }
    break;
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
    // Labels and check boxes on a strip take the strip's colour.
    if (FBrush) {
      ::SetBkColor(reinterpret_cast<HDC>(wParam), graphics::ToColorRef(FColor));
      // The system only borrows the brush; it stays owned by this control.
      return reinterpret_cast<std::intptr_t>(FBrush);
    }
    break;
  case WM_COMMAND:
  case WM_NOTIFY:
    // A system control tells its parent; the control itself answers.
    if (lParam) {
      HWND from = msg == WM_COMMAND ? reinterpret_cast<HWND>(lParam)
                                    : reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
      // The offset turns WM_COMMAND, 0x0111, into 0x2111, so the child does not take it for a
      // command from a child of its own and reflect it again. TEdit picks up its change notice
      // this way. Menu commands carry no window in lParam and go to the default.
      if (TWinControl* c = FromHandle(from); c && c != this)
        return c->HandleMessage(msg + 0x2000 /* reflected */, wParam, lParam);
    }
    break;
  default:
    break;
  }
  return DefaultHandler(msg, wParam, lParam);
}

namespace control {
namespace {

// The owner is a bare pointer that WindowShortCut dereferences, so RemoveWindowShortCuts must run
// before the owner is destroyed.
struct ShortCut {
  TWinControl* owner;
  Word key;
  TShiftState shift;
  std::function<void()> action;
};

std::vector<ShortCut>& ShortCuts() {
  static std::vector<ShortCut> all;
  return all;
}

} // namespace

void AddWindowShortCut(TWinControl* owner, Word key, TShiftState shift,
                       std::function<void()> action) {
  ShortCuts().push_back({owner, key, shift, std::move(action)});
}

void RemoveWindowShortCuts(TWinControl* owner) {
  auto& all = ShortCuts();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [owner](const ShortCut& s) { return s.owner == owner; }),
            all.end());
}

// The first entry added wins, and the modifiers must match exactly: Ctrl+Shift+S does not run an
// entry for Ctrl+S.
bool WindowShortCut(HWND focus, Word key, TShiftState shift) {
  if (!focus)
    return false;
  HWND window = ::GetAncestor(focus, GA_ROOT);
  for (const ShortCut& s : ShortCuts()) {
    if (s.key != key || s.shift != shift || !s.owner->Handle() ||
        ::GetAncestor(s.owner->Handle(), GA_ROOT) != window)
      continue;
    // From a copy: the action may change the shortcuts.
    const auto action = s.action;
    TApplication::Guard(action);
    // Leaves the loop at once, since an action that changed the list may have invalidated its
    // iterators.
    return true;
  }
  return false;
}

} // namespace control
