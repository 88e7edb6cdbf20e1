#pragma once
// Finding in the transcript, driven from the loop: a search runs in slices of
// a few milliseconds from a timer, so that a long transcript never holds the
// window; the match found becomes the selection, brought into view; while a
// pattern is set, every match on screen is marked. The driver keeps the place
// the last match was found, where the next search goes on from: the writer
// collapses the selection with every line it appends, so the selection alone
// would lose the place during a flood. Once a match is found, the matches
// are counted in slices too, and the count tells which of how many is shown.

#include "EditModel.h"
#include "TextFind.h"
#include "Types.h"

#include <QTimer>

#include <cstdint>
#include <functional>

namespace richedit {

class FindDriver final {
public:
  // What the driver needs of the view: the rows made current before the
  // selection moves, the view told that the model changed (it repaints), and
  // the outcome reported (from a copy of the handler: it may replace itself).
  struct Hooks {
    std::function<void()> prepareRows;
    std::function<void()> changed;
    std::function<void()> repaint;
    std::function<void(TFindOutcome)> report;
    std::function<void(std::int64_t index, std::int64_t total)> counted;
  };

  FindDriver(EditModel& model, Hooks hooks);
  FindDriver(const FindDriver&) = delete;
  FindDriver& operator=(const FindDriver&) = delete;

  // Looks for pattern from the current match, or from the selection, or from
  // the top of the view when there is neither. An empty pattern stops the
  // search and the marking, and reports foNotFound.
  void Find(FindPattern pattern, TFindDirection direction);
  // Stops the search, the count and the marking.
  void End();
  bool Running() const { return FSearch.Running(); }
  // An edit moved the positions a search has reached: the place is lost and
  // a search under way ends, not found, and a count under way is dropped.
  // Appends move nothing.
  void TextEdited();
  void SetDecoding(Decoding decoding) { FMarks.decoding = decoding; }

  // What painting marks: the pattern (null while none is set) and where the
  // last match starts (-1: none).
  const FindPattern* Marks() const { return FMarking ? &FMarks : nullptr; }
  std::int64_t MatchFrom() const { return FMarking ? FMatchFrom : -1; }

private:
  void Slice();
  void CountSlice();
  void StopCount();
  std::int64_t TopPosition();

  EditModel& FModel;
  Hooks FHooks;
  Search FSearch;
  FindPattern FMarks;
  bool FMarking = false;
  // -1: none (or an edit moved it).
  std::int64_t FMatchFrom = -1;
  QTimer FTimer;
  MatchCount FCount;
  QTimer FCountTimer;
};

} // namespace richedit
