#pragma once
// The input line: a one-line edit that behaves like a console prompt. Enter
// hands a copy of the text to the owner through OnTextSent; when the owner
// leaves CanHist true the (possibly changed) text joins a bounded history and
// the line is cleared. Up and Down walk the history, whatever the modifiers;
// the text being typed is saved by the Up that starts a walk back and comes
// back with the Down that walks past the newest entry. The control talks to
// its owner only through its events.

#include "Edit.h"

#include <functional>
#include <memory>
#include <vector>

using TTextSentEvent = std::function<void(TObject* Sender, AnsiString& TheText, bool& CanHist)>;
using THistMoveEvent = std::function<void(TObject* Sender)>;

// One history entry.
class TStr final {
public:
  explicit TStr(const AnsiString& value) : Value(value) {}
  AnsiString Value;
};

class TConsoleEdit final : public TEdit {
public:
  explicit TConsoleEdit(TOwner* owner);
  ~TConsoleEdit() override;
  LANTREL_NO_COPY(TConsoleEdit);

  const TTextSentEvent& OnTextSent() const { return FOnTextSent; }
  void SetOnTextSent(TTextSentEvent handler) { FOnTextSent = std::move(handler); }
  const THistMoveEvent& OnHistMoveUp() const { return FOnHistMoveUp; }
  void SetOnHistMoveUp(THistMoveEvent handler) { FOnHistMoveUp = std::move(handler); }
  const THistMoveEvent& OnHistMoveDown() const { return FOnHistMoveDown; }
  void SetOnHistMoveDown(THistMoveEvent handler) { FOnHistMoveDown = std::move(handler); }
  int MaxHist() const { return FMaxHist; }
  void SetMaxHist(int maxHist) { FMaxHist = maxHist; }

  // A look at the history, oldest first, for the owner and for tests.
  int HistoryCount() const { return static_cast<int>(FHistory.size()); }
  const AnsiString& HistoryEntry(int index) const {
    return FHistory.at(static_cast<std::size_t>(index))->Value;
  }
  int HistIndex() const { return FHistIndex; }

protected:
  void KeyPress(char& Key) override;
  void KeyDown(Word& Key, TShiftState Shift) override;

private:
  void HistoryUp();
  void HistoryDown();

  TTextSentEvent FOnTextSent;
  THistMoveEvent FOnHistMoveUp;
  THistMoveEvent FOnHistMoveDown;
  int FMaxHist = 100;
  std::vector<std::unique_ptr<TStr>> FHistory;
  int FHistIndex = 0;
  AnsiString FSavedText;
};
