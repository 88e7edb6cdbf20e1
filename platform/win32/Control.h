#pragma once
// What every visible component shares: its window, position and size,
// alignment inside its parent, tab order, font and colour, as the form
// description sets them. Sizes are the form description's pixels (96 dots an
// inch); the window itself is scaled to its monitor's DPI.

#include "Component.h"
#include "Graphics.h"

#include <cstdint>
#include <functional>
#include <vector>

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TWinControl : public TComponent {
public:
  // A control inside parent; a form passes none.
  explicit TWinControl(TWinControl* parent);
  ~TWinControl() override;
  LANTREL_NO_COPY(TWinControl);

  HWND Handle() const { return FHandle; }
  TWinControl* Parent() const { return FParent; }

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int order) { FTabOrder = order; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  void SetFocus();
  bool Focused() const;
  // The name a screen reader gives the control.
  void SetAccessibleName(const AnsiString& name);
  const AnsiString& AccessibleName() const { return FAccessibleName; }

  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& font);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);

  // The dots an inch of the monitor the control's window is on, as the
  // system last told its top-level window; a form description's pixels on it.
  int Dpi() const;
  int Scale(int pixels) const;
  int Unscale(int pixels) const;

  // Whether Tab stops here.
  virtual bool TabStop() const { return false; }

  // The control a window handle belongs to, if any.
  static TWinControl* FromHandle(HWND handle);
  // Every message of the control's window comes here first; the layer's
  // message procedure guards it.
  virtual std::intptr_t HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

  // The controls of a window in Tab's order: depth first, siblings by their
  // TabOrder, so that a panel's controls come in the panel's place.
  static std::vector<TWinControl*> TabChain(TWinControl* root);
  const std::vector<TWinControl*>& Children() const { return FChildren; }

protected:
  // Makes the window: of the layer's own class when systemClass is null,
  // else a system control whose messages come here first.
  void CreateHandle(const wchar_t* systemClass, unsigned long style, unsigned long exStyle);
  std::intptr_t DefaultHandler(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
  // Places the window at the control's bounds.
  virtual void ApplyBounds();
  // After the size changed, the children realigned.
  virtual void Resized() {}
  virtual void FontChanged() {}
  void Realign();
  void* FontHandle() const { return FFontHandle; }
  void* BackgroundBrush() const { return FBrush; }
  // The size the window reports, taken as the control's own.
  void TakeClientSize(int physicalWidth, int physicalHeight);
  // A top-level window now on a monitor of dpi dots an inch: the fonts of
  // every control inside made again for it, then (once the window has its
  // new size) every control placed again at its bounds.
  void SetDpi(int dpi);
  void PlaceInside();

  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;

private:
  friend std::intptr_t ControlProcedure(HWND, unsigned, std::uintptr_t, std::intptr_t);
  void RemakeFont();

  HWND FHandle = nullptr;
  TWinControl* FParent;
  std::vector<TWinControl*> FChildren;
  void* FSystemProc = nullptr;
  TAlign FAlign = alNone;
  int FTabOrder = 0;
  bool FVisible = true;
  AnsiString FAccessibleName;
  TFont FFont;
  void* FFontHandle = nullptr;
  TColor FColor = clBtnFace;
  void* FBrush = nullptr;
  bool FPlacing = false;
  int FDpi = 0; // a top-level window's, 0 inside
};

namespace control {

// A key that acts from anywhere in the window owner is in (Ctrl+S, Ctrl+F,
// F3): taken before the focused control sees it, even while owner is hidden.
void AddWindowShortCut(TWinControl* owner, Word key, TShiftState shift,
                       std::function<void()> action);
void RemoveWindowShortCuts(TWinControl* owner);
// Runs the window shortcut that a key down message of the focused window
// matches; true when one did.
bool WindowShortCut(HWND focus, Word key, TShiftState shift);

} // namespace control
