#pragma once
// The single-line edit. Qt key events are dispatched the way the program's
// controls expect: first the key-down handler (virtual key and shift state;
// setting the key to 0 swallows the event), then, for a key that yields a
// character, the character-key handler (the Windows-1252 byte; 0 swallows
// it). Both are virtual; an override calls the inherited one first, which
// fires OnKeyDown / OnKeyPress. Text goes in and out as Windows-1252 bytes.
//
// A line break that reaches the text by any way other than the program's own
// SetText (a paste by keyboard, menu or mouse, a drop) acts as Enter: each
// complete line is entered in turn through the same two handlers, exactly as
// if it had been typed and Enter pressed, and the text after the last break
// stays in the edit. An edit never holds a line break of the user's making.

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
  void Edited();
  void EnterLines(const QString& current, int cursor);
  void KeepRepresentable();
};
