#pragma once
// The transcript view: a child window of our own, painted with GDI, over the
// shared line store, editing model and search (store/): lines live in a
// compact store, rows are the lines word-wrapped at the view's width in
// cells of the fixed-pitch font, 15 pixels high (at 96 dots an inch); only
// the visible rows are painted, into a buffer, at most once a frame. Bytes
// are only ever painted as characters, never parsed as markup: a control
// byte shows as one cell holding its control picture, a tab reaches the next
// multiple of 8 cells. Placing the selection never scrolls the view;
// scrolling is done by the wheel, the keyboard and EM_LINESCROLL.
//
// How far down it scrolls: the top row goes down to Count - Page + 1 (Page
// being Height div 15), the last row then one above the bottom. That is the
// very position the writer counts as "at the end", so a reader who scrolls to
// the bottom (wheel, Page Down, Ctrl+End) is followed by new lines again.
//
// This window turns the system's messages into calls on the model and
// repaints after what the model reports changed; drawing, keys, the mouse,
// the clipboard and saving are its own.

#include "Control.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Messages the view answers through Perform. The system's headers, where
// they come first, define the same values.
#ifndef EM_LINESCROLL
inline constexpr unsigned EM_LINESCROLL = 0xB6;
inline constexpr unsigned EM_GETFIRSTVISIBLELINE = 0xCE;
#endif

class TRichEdit;
class TEdit;

// The view's lines, as the program sees them.
class TRichEditLines final {
public:
  explicit TRichEditLines(TRichEdit& owner) : FOwner(owner) {}
  // Rows as shown, with word wrap; an empty last row after a final line break
  // is not counted.
  int Count() const;
  // Appends text as a new last line, in the colour of the selection's attributes.
  void Add(std::string_view text);
  // Appends each of texts as a new last line in turn, as Add does.
  void Add(std::span<const std::string_view> texts);
  // Makes a text of megabytes ready to be added, until the deadline: true
  // once its Add takes no longer than that of a short line. Its bytes must
  // stay where they are until then. DropPrepared forgets the work.
  bool Prepare(std::string_view text, std::chrono::steady_clock::time_point deadline);
  void DropPrepared();

private:
  TRichEdit& FOwner;
};

// The character attributes of the selection: the colour given to text
// inserted there.
class TTextAttributes final {
public:
  explicit TTextAttributes(TRichEdit& owner) : FOwner(owner) {}
  TColor Color() const;
  void SetColor(TColor color);

private:
  TRichEdit& FOwner;
};

// An entry of the owner's in the view's context menu, below the view's own.
struct TRichEditMenuItem {
  AnsiString Caption; // Windows-1252
  // Whether the entry shows ticked, asked each time the menu opens; unset
  // for an entry that is no tick box.
  std::function<bool()> Checked;
  std::function<void(TObject* Sender)> OnClick;
};

class TRichEdit final : public TWinControl {
public:
  static constexpr int RowHeight = 15;
  // A selection start past every text: SetSelStart(EndOfText) puts an empty
  // selection at the very end, where the writer appends.
  static constexpr int EndOfText = 1000000000;

  explicit TRichEdit(TOwner* parent);
  ~TRichEdit() override;
  LANTREL_NO_COPY(TRichEdit);

  TRichEditLines& Lines() { return FLines; }
  TTextAttributes& SelAttributes() { return FSelAttributes; }

  // Character positions count every stored byte, with one position for each
  // line break between lines.
  int SelStart() const;
  void SetSelStart(int start); // past the end lands at the end
  int SelLength() const;
  void SetSelLength(int length); // 0 collapses the selection at its start

  // EM_GETFIRSTVISIBLELINE: the 0-based first visible row.
  // EM_LINESCROLL: scrolls LParam rows down (up when negative) and returns 1.
  // WParam, the characters to scroll sideways, is accepted and does nothing:
  // rows are always wrapped. Any other message does nothing and returns 0.
  std::intptr_t Perform(unsigned Msg, std::intptr_t WParam, std::intptr_t LParam);

  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);

  // The text size, in percent of the font's own (50 to 400): the characters
  // and the rows grow with it, a row RowHeight pixels at 100 and RowPixels()
  // now. Ctrl+Plus, Ctrl+Minus, Ctrl+0 and Ctrl with the wheel in the view
  // change it and fire OnTextScaleChange. The end stays in view when it was.
  int TextScale() const;
  void SetTextScale(int percent);
  int RowPixels() const;
  std::function<void(TObject* Sender, int Percent)> OnTextScaleChange;

  // Where a read-only view sends what is typed into it: a character, Enter,
  // Backspace, Delete, Ctrl+V, Shift+Insert and the menu's paste go to that
  // edit as if typed there, and the focus with them. None: they do nothing.
  void SetTypingTarget(TEdit* edit);
  // Lines of this colour echo what was typed: a screen reader, which has
  // read them as they were typed, is not told of them again.
  void SetTypedColor(TColor color);
  // When a stored line was written, to the millisecond; the epoch for an
  // index that names no line.
  std::chrono::system_clock::time_point StoredLineTime(int index) const;
  // Whether each line shows the time it was written ("HH:MM:SS.mmm " before
  // it); copies, Text, SelText and saved files then carry the times too.
  bool Timestamps() const;
  void SetTimestamps(bool shown);
  void AddMenuItem(TRichEditMenuItem item);

  // The store, line by line, exactly as given.
  int StoredLineCount() const;
  AnsiString StoredLine(int index) const;
  TColor StoredLineColor(int index) const;
  // The whole text, lines joined by CR LF.
  AnsiString Text() const;
  // What a copy of the selection puts on the clipboard: its bytes, and the
  // HTML fragment (UTF-8) in which each line keeps its colour.
  AnsiString SelText() const;
  std::string SelectionHtml() const;
  // Bytes of memory the store holds.
  std::size_t StoreBytes() const;
  // How much memory the store may hold before the view counts as full: half
  // of the machine's physical memory, or LANTREL_TRANSCRIPT_LIMIT bytes when
  // that is set. The view never refuses a line or drops one; whoever feeds
  // it a flood asks Full() and stops.
  std::size_t MemoryLimit() const;
  bool Full() const;

  // How the stored bytes are read for display, copy and HTML, and how typed
  // or pasted text becomes bytes: Windows-1252, or UTF-8 where bytes form
  // valid sequences (a wide character in two cells) and Windows-1252 for
  // every byte that belongs to none. The context menu's "Encodage" sets it
  // and fires OnEncodingChange.
  TTextEncoding Encoding() const;
  void SetEncoding(TTextEncoding encoding);
  std::function<void(TObject* Sender, TTextEncoding Encoding)> OnEncodingChange;

  // Empties the transcript (the context menu's "Effacer la transcription").
  void Clear();
  // Fired after the user has cleared the transcript from its menu.
  std::function<void(TObject* Sender)> OnCleared;

  // Finding text: looks for pattern (bytes, as shown) from the current match,
  // or from the top of the view when nothing is selected, in slices from the
  // loop. The match found becomes the selection, brought into view, and
  // OnFindDone tells the outcome (foSearching first, when it takes more than
  // a slice). While a pattern is set, every match on screen is marked; an
  // empty pattern or EndFind stops the search and the marking.
  void Find(const AnsiString& pattern, bool matchCase, TFindDirection direction);
  void EndFind();
  bool Finding() const;
  std::function<void(TObject* Sender, TFindOutcome Outcome)> OnFindDone;
  // After a match is found, the matches are counted in slices from the loop;
  // OnFindCount then tells which of them (1 for the first) of how many is
  // the one shown. A new search, EndFind or an edit drops a count under way.
  std::function<void(TObject* Sender, std::int64_t Index, std::int64_t Total)> OnFindCount;

  // Saving the transcript: as plain text, the stored bytes exactly with CR LF
  // between lines, or as HTML, each line in its colour as a copy makes it.
  // The file (a UTF-8 path) is written whole or not at all; a failure raises
  // Exception with a French message naming the file and the reason. SaveAs
  // first asks for the name (Ctrl+S, and the context menu's "Enregistrer la
  // transcription..."), the format following the file type chosen or the
  // name's extension.
  enum TSaveFormat { sfText, sfHtml };
  void SaveToFile(const std::string& fileName, TSaveFormat format) const;
  void SaveAs();

  // Cells a row holds at the current width, and the width in pixels that
  // holds exactly columns cells.
  int Columns() const;
  int WidthForColumns(int columns) const;
  // True while rows of lines off screen are still counted at an earlier width.
  bool WrapPending() const;

  bool TabStop() const override { return true; }
  std::intptr_t HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
  void Resized() override;
  void FontChanged() override;

private:
  friend class TRichEditLines;
  friend class TTextAttributes;
  struct Impl;
  std::unique_ptr<Impl> d;
  TRichEditLines FLines{*this};
  TTextAttributes FSelAttributes{*this};
};
