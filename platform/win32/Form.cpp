#include "Gdi.h"

#include "Ansi.h"
#include "Application.h"
#include "Form.h"

TForm::TForm(TOwner* parent) : TWinControl(parent) {
  CreateHandle(nullptr, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
}

TForm::~TForm() = default;

AnsiString TForm::Caption() const {
  return FCaption;
}

void TForm::SetCaption(const AnsiString& caption) {
  FCaption = caption;
  ::SetWindowTextW(Handle(), ansi::ToWide(caption).c_str());
}

void TForm::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width - FrameWidth, height - FrameHeight);
}

void TForm::ApplyBounds() {
  if (!Handle())
    return;
  // The client area is the form's; the system's frame goes around it.
  RECT r{0, 0, Scale(FWidth), Scale(FHeight)};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(Handle(), GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(Handle(), GWL_EXSTYLE));
  ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ::GetWindowPlacement(Handle(), &placement);
  placement.rcNormalPosition = {Scale(FLeft), Scale(FTop), Scale(FLeft) + r.right - r.left,
                                Scale(FTop) + r.bottom - r.top};
  if (placement.showCmd == SW_SHOWMAXIMIZED || placement.showCmd == SW_SHOWMINIMIZED) {
    // The size comes back when the window is restored.
    ::SetWindowPlacement(Handle(), &placement);
    return;
  }
  ::SetWindowPos(Handle(), nullptr, placement.rcNormalPosition.left,
                 placement.rcNormalPosition.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client;
  ::GetClientRect(Handle(), &client);
  TakeClientSize(client.right, client.bottom);
  Realign();
}

void TForm::SetWindowState(TWindowState state) {
  FWindowState = state;
  if (Showing())
    ShowInState();
}

void TForm::ShowInState() {
  switch (FWindowState) {
  case wsMaximized:
    ::ShowWindow(Handle(), SW_SHOWMAXIMIZED);
    break;
  case wsMinimized:
    ::ShowWindow(Handle(), SW_SHOWMINIMIZED);
    break;
  case wsNormal:
    ::ShowWindow(Handle(), SW_SHOWNORMAL);
    break;
  }
}

TWindowState TForm::WindowState() const {
  if (!Showing())
    return FWindowState;
  if (::IsZoomed(Handle()))
    return wsMaximized;
  return ::IsIconic(Handle()) ? wsMinimized : wsNormal;
}

bool TForm::Showing() const {
  return Handle() && ::IsWindowVisible(Handle());
}

void TForm::Show() {
  if (FPosition == poScreenCenter) {
    // Centred in the work area of the monitor the window is on; the size
    // stays what the form description said, for when it is restored.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromWindow(Handle(), MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT area = info.rcWork;
    const int width = Width();
    const int height = Height();
    FLeft = Unscale((area.left + area.right) / 2) - width / 2;
    FTop = Unscale((area.top + area.bottom) / 2) - height / 2;
    ApplyBounds();
  }
  ShowInState();
  const auto chain = TabChain(this);
  if (!chain.empty())
    chain.front()->SetFocus();
  ::UpdateWindow(Handle());
}

void TForm::DoCreate() {
  if (OnCreate)
    OnCreate(this);
}

void TForm::Resized() {
  if (OnResize)
    OnResize(this);
}

std::intptr_t TForm::HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
  case WM_CLOSE: {
    TCloseAction action = caHide;
    if (OnClose)
      OnClose(this, action);
    if (action == caNone)
      return 0;
    if (action == caMinimize) {
      ::ShowWindow(Handle(), SW_MINIMIZE);
      return 0;
    }
    ::ShowWindow(Handle(), SW_HIDE);
    if (Application && Application->MainForm() == this)
      ::PostQuitMessage(0);
    return 0;
  }
  case WM_ACTIVATE:
    // Focus leaves with the window and comes back where it was.
    if (LOWORD(wParam) == WA_INACTIVE) {
      HWND focus = ::GetFocus();
      if (focus && ::IsChild(Handle(), focus))
        FLastFocus = focus;
    } else if (FLastFocus && ::IsWindow(FLastFocus)) {
      ::SetFocus(FLastFocus);
      return 0;
    }
    break;
  case WM_SETFOCUS:
    if (FLastFocus && ::IsWindow(FLastFocus)) {
      ::SetFocus(FLastFocus);
      return 0;
    }
    break;
  case WM_DPICHANGED: {
    // Moved to a monitor of another density: every control's font at the
    // new size, the system's suggested place (a maximised window stays as it
    // is: moved, the system would keep it maximised at another size than its
    // frame's), and every control placed again in the form's pixels of the
    // new monitor. A message that changes nothing moves nothing.
    const int dpi = HIWORD(wParam);
    if (dpi <= 0 || dpi == Dpi())
      return 0;
    SetDpi(dpi);
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    const bool iconic = ::IsIconic(Handle());
    if (suggested && !::IsZoomed(Handle()) && !iconic)
      ::SetWindowPos(Handle(), nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    // The same pixels of client area (a maximised window's) are another
    // size in the form's pixels. A minimised window has none: its size comes
    // back with it.
    if (!iconic) {
      RECT client;
      ::GetClientRect(Handle(), &client);
      TakeClientSize(client.right, client.bottom);
    }
    PlaceInside();
    Resized();
    // Moving a control keeps the pixels it had where they still fit, and a
    // label centred in its height would show its text twice: all of it is
    // drawn again.
    ::RedrawWindow(Handle(), nullptr, nullptr,
                   RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    return 0;
  }
  default:
    break;
  }
  return TWinControl::HandleMessage(msg, wParam, lParam);
}
