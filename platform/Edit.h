#pragma once
// The single-line edit. Qt key events are dispatched the way the program's
// controls expect: first the key-down handler (virtual key and shift state;
// setting the key to 0 swallows the event), then, for a key that yields a
// character, the character-key handler (the Windows-1252 byte; 0 swallows
// it). Both are virtual; an override calls the inherited one first, which
// fires OnKeyDown / OnKeyPress. Text goes in and out as bytes in the edit's
// Encoding: Windows-1252 (the character-key handler's byte is always the
// Windows-1252 one, "?" for a character the code page lacks) or UTF-8. The
// context menu offers the choice; picking one sets it and fires
// OnEncodingChange, so the owner can give it to the other components.
//
// A line break that reaches the text by any way other than the program's own
// SetText (a paste by keyboard, menu or mouse, a drop) acts as Enter: each
// complete line is entered in turn through the same two handlers, exactly as
// if it had been typed and Enter pressed, and the text after the last break
// stays in the edit. An edit never holds a line break of the user's making.
//
// Shift+F10 opens the context menu at the caret, as the Menu key does.
//
// The program may add entries of its own to the edit's context menu, each
// with a key that does the same from the edit (Ctrl+T, say); such a key is
// taken before the key handlers see it.

#include "Control.h"

#include <QLineEdit>

#include <functional>
#include <vector>

class QContextMenuEvent;

// An entry of the edit's own in its context menu, below Qt's standard ones.
struct TEditMenuItem {
  AnsiString Caption;   // Windows-1252
  Word ShortCutKey = 0; // virtual key ('A'..'Z', '0'..'9'), 0 for none
  TShiftState ShortCutShift = 0;
  std::function<void(TObject* Sender)> OnClick;
};

class TEdit : public TWinControl<QLineEdit> {
public:
  explicit TEdit(QWidget* parent);
  ~TEdit() override;
  Q_DISABLE_COPY_MOVE(TEdit)

  AnsiString Text() const;
  void SetText(const AnsiString& text);

  std::function<void(TObject* Sender, Word& Key, TShiftState Shift)> OnKeyDown;
  std::function<void(TObject* Sender, char& Key)> OnKeyPress;

  TTextEncoding Encoding() const { return FEncoding; }
  // What is shown stays; from now on it reads back in the new encoding (and
  // what Windows-1252 cannot hold shows as the "?" it is sent as).
  void SetEncoding(TTextEncoding encoding);
  std::function<void(TObject* Sender, TTextEncoding Encoding)> OnEncodingChange;

  void AddMenuItem(TEditMenuItem item);

  // The text size, in percent of the font's own (50 to 400).
  int TextScale() const { return FTextScale; }
  void SetTextScale(int percent);

protected:
  virtual void KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);

  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void Dispatch(QKeyEvent* event);
  void Edited();
  void EnterLines(const QString& current, int cursor);
  void KeepRepresentable();
  bool ShortCut(Word key, TShiftState shift);

  TTextEncoding FEncoding = teWindows1252;
  int FTextScale = 100;
  std::vector<TEditMenuItem> FMenuItems;
};
