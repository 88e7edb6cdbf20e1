#pragma once
// The single-line edit, the system's EDIT control. Keys are dispatched the
// way the program's controls expect: first the key-down handler (virtual key
// and shift state; setting the key to 0 swallows the key and the character it
// would type), then, for a key that yields a character, the character-key
// handler (the Windows-1252 byte; 0 swallows it). Both are virtual; an
// override calls the inherited one first, which fires OnKeyDown /
// OnKeyPress. Text goes in and out as bytes in the edit's Encoding:
// Windows-1252 (the character-key handler's byte is always the Windows-1252
// one, "?" for a character the code page lacks) or UTF-8. The context menu
// offers the choice; picking one sets it and fires OnEncodingChange, so the
// owner can give it to the other components.
//
// A line break that reaches the text by any way other than the program's own
// SetText (a paste by keyboard or menu) acts as Enter: each complete line is
// entered in turn through the same two handlers, exactly as if it had been
// typed and Enter pressed, and the text after the last break stays in the
// edit. An edit never holds a line break of the user's making. The lines are
// entered a slice at a time from the loop, so that a paste of any size leaves
// the window answering; while a pasted line goes through the handlers,
// Text() and SetText() are that line's. Before each line the owner may say
// it has to wait (OnPasteWait); the line is then tried again a little later.
// A line whose handlers raise a failure is reported and dropped, and the
// paste goes on with the next.
//
// The program may add entries of its own to the edit's context menu, each
// with a key that does the same from the edit (Ctrl+T, say); such a key is
// taken before the key handlers see it.

#include "Control.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

// An entry of the edit's own in its context menu, below the standard ones.
struct TEditMenuItem {
  AnsiString Caption;   // Windows-1252
  Word ShortCutKey = 0; // virtual key ('A'..'Z', '0'..'9'), 0 for none
  TShiftState ShortCutShift = 0;
  std::function<void(TObject* Sender)> OnClick;
};

class TEdit : public TWinControl {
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
  bool Pasting() const { return !FPasted.empty() || FEnteringPaste; }
  // Whether the line going through the handlers now came from a paste.
  bool EnteringPaste() const { return FEnteringPaste; }
  std::function<void(TObject* Sender, bool& Wait)> OnPasteWait;

  // The text size, in percent of the font's own (50 to 400).
  int TextScale() const { return FTextScale; }
  void SetTextScale(int percent);
  // Fired when the user changed the text (not when SetText did).
  std::function<void(TObject* Sender)> OnChange;
  void SelectAll();

  bool TabStop() const override { return true; }
  std::intptr_t HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
  virtual void KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);

private:
  std::wstring WideText() const;
  void SetWideText(const std::wstring& text, std::size_t caret);
  void Character(char32_t typed, std::uintptr_t wParam, std::intptr_t lParam);
  void Paste();
  void ContinuePaste(unsigned delayMs);
  void EnterPasted();
  void EnterPastedLine(const std::wstring& line);
  void KeepRepresentable();
  bool ShortCut(Word key, TShiftState shift);
  void ContextMenu(int x, int y);

  TTextEncoding FEncoding = teWindows1252;
  std::vector<TEditMenuItem> FMenuItems;
  bool FSwallowChar = false;
  bool FSetting = false;
  wchar_t FHighSurrogate = 0;
  int FTextScale = 100;
  bool FScaled = false;
  TFont FUnscaledFont;
  // The pasted lines still to enter, and what a refused one left, typed in
  // front of the next.
  std::deque<std::wstring> FPasted;
  std::wstring FCarry;
  bool FEnteringPaste = false;
  bool FPasteQueued = false;
};

namespace edit {

// The modifiers held now.
TShiftState ShiftNow();

} // namespace edit
