/*
 * Paints just the optional edge of a container window and leaves the other messages, the erase
 * that BeginPaint sends among them, to TWinControl.
 */
#include "Gdi.h"

#include "Panel.h"

TPanel::TPanel(TOwner* parent) : TWinControl(parent) {
  CreateHandle(nullptr, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
  SetColor(clBtnFace);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
  FBevelOuter = bevel;
  ::InvalidateRect(Handle(), nullptr, TRUE);
}

std::intptr_t TPanel::HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    // Needed even without an edge: until the window is validated, WM_PAINT keeps coming.
    HDC dc = ::BeginPaint(Handle(), &ps);
    if (FBevelOuter != bvNone) {
      RECT r;
      ::GetClientRect(Handle(), &r);
      ::DrawEdge(dc, &r, FBevelOuter == bvRaised ? BDR_RAISEDOUTER : BDR_SUNKENOUTER, BF_RECT);
    }
    ::EndPaint(Handle(), &ps);
    return 0;
  }
  return TWinControl::HandleMessage(msg, wParam, lParam);
}
