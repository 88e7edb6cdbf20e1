/*
 * Runs a search and then a count of its matches in short slices on two timers. Find sets the
 * search up and runs the first slice at once; Slice goes on from FTimer until the search ends,
 * selects the match and starts the count, which CountSlice carries on from FCountTimer. FMatchFrom
 * holds the place between searches until TextEdited drops it.
 */
#include "RichEditFind.h"

#include "Application.h"

#include <chrono>
#include <utility>

namespace richedit {

namespace {

// How long one slice of a search may hold the loop.
constexpr auto FindSlice = std::chrono::milliseconds(4);

} // namespace

FindDriver::FindDriver(EditModel& model, Hooks hooks) : FModel(model), FHooks(std::move(hooks)) {
  // An interval of 0 fires once the loop has handled its waiting events, so input and painting get
  // their turn between slices.
  FTimer.setInterval(0);
  QObject::connect(&FTimer, &QTimer::timeout, &FTimer,
                   [this] { TApplication::Guard([this] { Slice(); }); });
  FCountTimer.setInterval(0);
  QObject::connect(&FCountTimer, &QTimer::timeout, &FCountTimer,
                   [this] { TApplication::Guard([this] { CountSlice(); }); });
}

// The first position shown: where a search starts when nothing is selected.
std::int64_t FindDriver::TopPosition() {
  Store& store = FModel.TheStore();
  if (store.LineCount() == 0)
    return 0;
  const auto place = store.LocateRow(store.Top());
  const auto& starts = store.RowStarts(place.line);
  // A line starting at 100 with rows at 0 and 80, its second row on top, gives 180.
  return store.LineStart(place.line) + starts[static_cast<std::size_t>(place.sub)];
}

void FindDriver::Find(FindPattern pattern, TFindDirection direction) {
  FTimer.stop();
  FSearch.Cancel();
  StopCount();
  FMarking = !pattern.Empty();
  FMarks = std::move(pattern);
  FHooks.repaint();
  if (!FMarking) {
    FHooks.report(foNotFound); // nothing to look for, and the bar says nothing then
    return;
  }
  // Only fdNext steps past the current place, so that it does not find the same match again: a
  // match at 40 makes it start at 41.
  std::int64_t from = TopPosition();
  if (FMatchFrom >= 0)
    from = FMatchFrom + (direction == fdNext ? 1 : 0);
  else if (FModel.HasSelection())
    from = FModel.SelStart() + (direction == fdNext ? 1 : 0);
  FSearch.Start(FModel.TheStore(), FMarks, from, direction != fdPrevious);
  Slice();
}

void FindDriver::Slice() {
  if (!FSearch.Step(FModel.TheStore(), Search::Clock::now() + FindSlice)) {
    // The timer is inactive only after the first unfinished slice, so foSearching is reported
    // once, and not at all when that slice is enough.
    if (!FTimer.isActive()) {
      FTimer.start();
      FHooks.report(foSearching);
    }
    return;
  }
  FTimer.stop();
  if (!FSearch.Found()) {
    FHooks.report(foNotFound);
    return;
  }
  FHooks.prepareRows();
  // Set before the hooks run, so that they already see the new place.
  FMatchFrom = FSearch.MatchFrom();
  FModel.SelectInView(FMatchFrom, FSearch.MatchTo());
  FHooks.changed();
  FHooks.repaint();
  FHooks.report(!FSearch.Wrapped()  ? foFound
                : FSearch.Forward() ? foWrappedToTop
                                    : foWrappedToBottom);
  // The handler may have started another search.
  if (!FSearch.Running() && FMatchFrom >= 0) {
    FCount.Start(FModel.TheStore(), FSearch.Pattern(), FMatchFrom);
    CountSlice();
  }
}

void FindDriver::CountSlice() {
  if (!FCount.Step(FModel.TheStore(), MatchCount::Clock::now() + FindSlice)) {
    FCountTimer.start();
    return;
  }
  FCountTimer.stop();
  // Reported once, when the count is complete; partial totals are not passed on.
  FHooks.counted(FCount.Index(), FCount.Total());
}

void FindDriver::StopCount() {
  FCountTimer.stop();
  FCount.Cancel();
}

void FindDriver::End() {
  FTimer.stop();
  StopCount();
  FSearch.Cancel();
  // FMatchFrom is kept, so a later Find goes on from there, while MatchFrom() answers -1.
  FMarking = false;
  FHooks.repaint();
}

void FindDriver::TextEdited() {
  FMatchFrom = -1;
  StopCount();
  if (!FSearch.Running())
    return;
  FTimer.stop();
  FSearch.Cancel();
  // Gives a search that had reported foSearching a final outcome.
  FHooks.report(foNotFound);
}

} // namespace richedit
