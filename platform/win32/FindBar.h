#pragma once
// The find bar, a strip between the transcript and the input line. What is
// typed in it is looked for as it is typed; Enter and F3 go on to the next
// match, Shift+Enter and Shift+F3 back to the previous one, Escape closes the
// bar. Ctrl+F opens it from anywhere in the window, F3 and Shift+F3 search
// from anywhere too. The bar searches nothing itself: it asks its owner
// through OnFind, which looks in the transcript and tells the bar the
// outcome with ShowOutcome. OnClose lets the owner put the focus back.

#include "Control.h"

#include <cstdint>
#include <functional>

class TEdit;

class TFindBar final : public TWinControl {
public:
  static constexpr int BarHeight = 27;

  explicit TFindBar(TOwner* parent);
  ~TFindBar() override;
  LANTREL_NO_COPY(TFindBar);

  // The text looked for, as bytes in the bar's encoding (the transcript's).
  AnsiString FindText() const;
  void SetFindText(const AnsiString& text);
  bool MatchCase() const;
  void SetMatchCase(bool matchCase);
  TTextEncoding Encoding() const;
  void SetEncoding(TTextEncoding encoding);

  bool IsOpen() const { return Visible(); }
  // Shows the bar (making room for it) with its text selected, focused.
  void Open();
  // Hides it and fires OnClose.
  void Close();
  // Asks for the next or previous match, opening the bar first if need be.
  void FindAgain(TFindDirection direction);
  // Says how the search went; any count shown goes with it.
  void ShowOutcome(TFindOutcome outcome);
  // Says which match (1 for the first) of how many is shown ("3 sur 17");
  // nothing for an index of 0.
  void ShowCount(std::int64_t index, std::int64_t total);
  // What the bar says about the last search and its count.
  AnsiString OutcomeText() const;
  AnsiString CountText() const;

  std::function<void(TObject* Sender, TFindDirection Direction)> OnFind;
  std::function<void(TObject* Sender)> OnClose;

  std::intptr_t HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
  void Resized() override;
  void FontChanged() override;

private:
  void Find(TFindDirection direction);

  TEdit* FText = nullptr;
  HWND FLabel = nullptr;
  HWND FPrevious = nullptr;
  HWND FNext = nullptr;
  HWND FMatchCase = nullptr;
  HWND FOutcome = nullptr;
  HWND FClose = nullptr;
  AnsiString FOutcomeText;
  AnsiString FCountText;
};
