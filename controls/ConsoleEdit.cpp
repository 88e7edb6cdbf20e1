/*
 * Enter and the arrow keys move one cursor, FHistIndex, from 0 for the oldest entry to
 * HistoryCount() for the line being typed. A line accepted into history puts it at that end. Up
 * and Down step it, then load the matching text.
 */
#include "ConsoleEdit.h"

TConsoleEdit::TConsoleEdit(TOwner* owner) : TEdit(owner) {}

TConsoleEdit::~TConsoleEdit() = default;

void TConsoleEdit::KeyPress(char& Key) {
  TEdit::KeyPress(Key);
  if (Key != '\r')
    return;
  Key = 0;
  bool canHist = true;
  AnsiString s = Text();
  // A failure raised by the owner leaves here at once: no history entry and
  // the line stays as typed.
  if (FOnTextSent)
    FOnTextSent(this, s, canHist);
  if (!canHist)
    return;
  FHistory.push_back(std::make_unique<TStr>(s));
  const auto keep = static_cast<std::size_t>(FMaxHist < 0 ? 0 : FMaxHist);
  // With 101 entries and a limit of 100, one goes, the oldest; a limit of 0 or less empties the
  // history.
  if (FHistory.size() > keep)
    FHistory.erase(FHistory.begin(),
                   FHistory.begin() + static_cast<std::ptrdiff_t>(FHistory.size() - keep));
  // Must follow the trimming, which changes the count.
  FHistIndex = HistoryCount();
  SetText({});
}

void TConsoleEdit::KeyDown(Word& Key, TShiftState Shift) {
  TEdit::KeyDown(Key, Shift);
  if (Key == VK_UP) {
    Key = 0;
    HistoryUp();
  } else if (Key == VK_DOWN) {
    Key = 0;
    HistoryDown();
  }
}

void TConsoleEdit::HistoryUp() {
  if (FHistory.empty())
    return;
  bool moved = false;
  // Later Ups skip this, so a recalled entry never replaces the saved line.
  if (FHistIndex == HistoryCount())
    FSavedText = Text();
  if (FHistIndex > 0) {
    --FHistIndex;
    moved = true;
  }
  SetText(HistoryEntry(FHistIndex));
  if (moved && FOnHistMoveUp)
    FOnHistMoveUp(this);
}

void TConsoleEdit::HistoryDown() {
  if (FHistory.empty())
    return;
  bool moved = false;
  if (FHistIndex < HistoryCount()) {
    ++FHistIndex;
    moved = true;
  }
  SetText(FHistIndex == HistoryCount() ? FSavedText : HistoryEntry(FHistIndex));
  if (moved && FOnHistMoveDown)
    FOnHistMoveDown(this);
}
