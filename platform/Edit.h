#pragma once
// The single-line edit. Qt key events are dispatched the way the program's
// controls expect: first the key-down handler (virtual key and shift state;
// setting the key to 0 swallows the event), then, for a key that yields a
// character, the character-key handler (the Windows-1252 byte; 0 swallows
// it). Both are virtual; an override calls the inherited one first, which
// fires OnKeyDown / OnKeyPress. Text goes in and out as Windows-1252 bytes.

#include "Control.h"

#include <QLineEdit>

#include <functional>

class TEdit : public TWinControl<QLineEdit> {
public:
  explicit TEdit(QWidget* parent);
  ~TEdit() override;
  Q_DISABLE_COPY_MOVE(TEdit)

  AnsiString Text() const;
  void SetText(const AnsiString& text);

  std::function<void(TObject* Sender, Word& Key, TShiftState Shift)> OnKeyDown;
  std::function<void(TObject* Sender, char& Key)> OnKeyPress;

protected:
  virtual void KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);

  void keyPressEvent(QKeyEvent* event) override;

private:
  void Dispatch(QKeyEvent* event);
  void KeepRepresentable();
};
