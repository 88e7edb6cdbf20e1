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
// The lines wait in one buffer of their bytes and are entered a slice at a
// time from the loop, so that a paste of any size leaves the window
// answering; the text after the last break is in the edit at once. While a
// pasted line goes through the handlers, Text() and SetText() are that line's
// and the edit shows what the user may go on typing. Before each line the
// owner may say it has to wait (its output is backed up); the line is then
// tried again a little later. A line whose handlers raise a failure is
// reported and dropped, and the paste goes on with the next line, as a person
// who typed it would go on once the report is closed.
//
// Shift+F10 opens the context menu at the caret, as the Menu key does.
//
// A line too long to lay out at every key (a paste of megabytes with no
// break) is held in part: the edit shows its last few thousand characters,
// with a mark at its start, and holds the bytes before them; Text() is the
// whole line, and Backspace at the start of what is shown takes from what is
// held. So typing stays quick and the line costs its bytes.
//
// The program may add entries of its own to the edit's context menu, each
// with a key that does the same from the edit (Ctrl+T, say); such a key is
// taken before the key handlers see it.

#include "Control.h"

#include <QLineEdit>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QContextMenuEvent;
class QPaintEvent;
class TPastedText;

// An entry of the edit's own in its context menu, below Qt's standard ones.
struct TEditMenuItem {
  AnsiString Caption;   // Windows-1252
  Word ShortCutKey = 0; // virtual key ('A'..'Z', '0'..'9'), 0 for none
  TShiftState ShortCutShift = 0;
  std::function<void(TObject* Sender)> OnClick;
};

class TEdit : public TWinControl<QLineEdit> {
public:
  explicit TEdit(TOwner* parent);
  ~TEdit() override;
  LANTREL_NO_COPY(TEdit);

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

  // Whether pasted lines wait to be entered (or one is being entered).
  bool Pasting() const;
  // Whether the line going through the handlers now came from a paste.
  bool EnteringPaste() const { return FEnteringPaste; }
  std::function<void(TObject* Sender, bool& Wait)> OnPasteWait;

  // The text size, in percent of the font's own (50 to 400).
  int TextScale() const { return FTextScale; }
  void SetTextScale(int percent);

protected:
  virtual void KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);

  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void Dispatch(QKeyEvent* event);
  void PassOn(QKeyEvent* event);
  // Shows before + after with the caret between, holding back the start of
  // a line too long to show whole.
  void Place(const QString& before, const QString& after);
  void Rebalance();
  void ShowHeldMark();
  void Edited();
  void Paste(const QString& pasted);
  // source up to sourceEnd holds a line break; what stood before it and after
  // it in the edit go with it.
  void QueuePaste(const QString& before, const QString& source, qsizetype sourceEnd,
                  const QString& after);
  void ContinuePaste(int delayMs);
  void EnterPasted();
  void EnterPastedLine(AnsiString line);
  void FinishPaste();
  void KeepRepresentable();
  bool ShortCut(Word key, TShiftState shift);

  TTextEncoding FEncoding = teWindows1252;
  int FTextScale = 100;
  std::vector<TEditMenuItem> FMenuItems;
  // The start of a long line that the edit does not show, as bytes.
  AnsiString FHeld;
  bool FPassingOn = false;

  // The pasted lines still to enter.
  std::unique_ptr<TPastedText> FPasted;
  // What a refused pasted line left: typed in front of the next one.
  AnsiString FCarry;
  AnsiString FEnteringText;
  bool FEnteringPaste = false;
  bool FPasteQueued = false;
  bool FPasteRunning = false;
};
