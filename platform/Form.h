#pragma once
// A top-level window. Width and Height are the outer size as the form
// description gives it; the client area is that less a nominal frame.

#include "Control.h"

#include <functional>

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition { poDesigned, poScreenCenter };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

class TForm : public TWinControl<QWidget> {
public:
  // The frame a window of the form description's era had around its client area.
  static constexpr int FrameWidth = 8;
  static constexpr int FrameHeight = 27;

  explicit TForm(TOwner* parent = nullptr);
  ~TForm() override;
  LANTREL_NO_COPY(TForm);

  AnsiString Caption() const;
  void SetCaption(const AnsiString& caption);

  int Width() const { return width() + FrameWidth; }
  int Height() const { return height() + FrameHeight; }
  void SetWidth(int v) { resize(v - FrameWidth, height()); }
  void SetHeight(int v) { resize(width(), v - FrameHeight); }
  void SetBounds(int left, int top, int width, int height);
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }

  void SetPosition(TPosition position) { FPosition = position; }
  TPosition Position() const { return FPosition; }
  void SetWindowState(TWindowState state);
  TWindowState WindowState() const;

  // Shows the window as its Position and WindowState ask.
  void Show();
  // Runs OnCreate; the application object calls it once the form is built.
  void DoCreate();

  std::function<void(TObject* Sender)> OnCreate;
  std::function<void(TObject* Sender)> OnResize;
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void ShowInState();

  TPosition FPosition = poDesigned;
  TWindowState FWindowState = wsNormal;
};
