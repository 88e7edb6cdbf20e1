#pragma once
// A top-level window. Width and Height are the outer size as the form
// description gives it; the client area is that less a nominal frame, as on
// every system the program runs on, whatever frame this one draws.

#include "Control.h"

#include <functional>

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition { poDesigned, poScreenCenter };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

class TForm : public TWinControl {
public:
  // The frame a window of the form description's era had around its client area.
  static constexpr int FrameWidth = 8;
  static constexpr int FrameHeight = 27;

  explicit TForm(TOwner* parent = nullptr);
  ~TForm() override;
  LANTREL_NO_COPY(TForm);

  AnsiString Caption() const;
  void SetCaption(const AnsiString& caption);

  int Width() const { return FWidth + FrameWidth; }
  int Height() const { return FHeight + FrameHeight; }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, Height()); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, Width(), v); }
  void SetBounds(int left, int top, int width, int height);
  int ClientWidth() const { return FWidth; }
  int ClientHeight() const { return FHeight; }

  void SetPosition(TPosition position) { FPosition = position; }
  TPosition Position() const { return FPosition; }
  void SetWindowState(TWindowState state);
  TWindowState WindowState() const;

  // Shows the window as its Position and WindowState ask, the first control
  // in Tab's order focused.
  void Show();
  // Runs OnCreate; the application object calls it once the form is built.
  void DoCreate();
  // Whether the window is shown.
  bool Showing() const;

  std::function<void(TObject* Sender)> OnCreate;
  std::function<void(TObject* Sender)> OnResize;
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;

  std::intptr_t HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
  void ApplyBounds() override;
  void Resized() override;

private:
  void ShowInState();

  TPosition FPosition = poDesigned;
  TWindowState FWindowState = wsNormal;
  AnsiString FCaption;
  HWND FLastFocus = nullptr;
};
