// The transcript under a flood: a million 78-byte lines written one at a time
// through the main window's own writer into a shown view, yielding to the
// event loop every so often as a socket read would. Prints the append rate,
// the memory a line costs, whether the cost stays flat as the transcript
// grows, and the time of one repaint with the million lines held; and, for
// scale, the same bytes appended to a plain vector of strings.

#include "Application.h"
#include "BenchCommon.h"
#include "MainUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& t, TColor c) { m.WriteLine(t, c); }
};

namespace {

using bench::Clock;
using bench::residentBytes;
using bench::seconds;

constexpr int Lines = 1'000'000;
constexpr int LineBytes = 78;
constexpr int YieldEvery = 800; // about one 64 KiB read of such lines
constexpr int Slice = 100'000;

// Line i: its number, then filler words, LineBytes bytes in all.
void makeLine(AnsiString& line, int i) {
  bench::makeLine(line, i, LineBytes);
}

} // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);

  AnsiString line;
  line.reserve(LineBytes);

  TMain main;
  bench::showAtFormSize(main);
  QCoreApplication::processEvents();
  TRichEdit& view = *main.Sort;
  const int viewWidth = view.Width();
  const int viewHeight = view.Height();

  const std::size_t residentBefore = residentBytes();
  Clock::duration appendTime{};
  Clock::duration eventTime{};
  std::vector<double> sliceSeconds;
  Clock::duration sliceTime{};
  for (int i = 0; i < Lines; ++i) {
    makeLine(line, i);
    const auto start = Clock::now();
    TMainProbe::WriteLine(main, line, clReceived);
    const auto spent = Clock::now() - start;
    appendTime += spent;
    sliceTime += spent;
    if ((i + 1) % Slice == 0) {
      sliceSeconds.push_back(seconds(sliceTime));
      sliceTime = {};
    }
    if ((i + 1) % YieldEvery == 0) {
      const auto eventsStart = Clock::now();
      QCoreApplication::processEvents();
      eventTime += Clock::now() - eventsStart;
    }
  }
  const std::size_t residentAfter = residentBytes();

  // One full repaint of the visible rows, with the million lines held.
  QCoreApplication::processEvents();
  constexpr int Repaints = 50;
  double worstRepaint = 0;
  double totalRepaint = 0;
  for (int i = 0; i < Repaints; ++i) {
    QElapsedTimer t;
    t.start();
    view.viewport()->repaint();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    worstRepaint = std::max(worstRepaint, ms);
    totalRepaint += ms;
  }

  // A resize that makes every line wrap: what it costs at once, and how long
  // the background takes to re-count the rest while the loop runs.
  const int rowsBefore = view.Lines().Count();
  const auto resizeStart = Clock::now();
  main.SetBounds(0, 0, 400, 640);
  QCoreApplication::processEvents();
  const double resizeMs = seconds(Clock::now() - resizeStart) * 1e3;
  const auto rewrapStart = Clock::now();
  double longestLoopPassMs = 0;
  while (view.WrapPending()) {
    const auto pass = Clock::now();
    QCoreApplication::processEvents();
    longestLoopPassMs = std::max(longestLoopPassMs, seconds(Clock::now() - pass) * 1e3);
  }
  const double rewrapMs = seconds(Clock::now() - rewrapStart) * 1e3;

  // Reference: the same bytes into a vector of strings.
  double referenceSeconds = 0;
  std::size_t referenceResident = 0;
  {
    const std::size_t before = residentBytes();
    std::vector<std::string> plain;
    const auto start = Clock::now();
    for (int i = 0; i < Lines; ++i) {
      makeLine(line, i);
      plain.push_back(line);
    }
    referenceSeconds = seconds(Clock::now() - start);
    referenceResident = residentBytes() - before;
  }

  const double appendRate = Lines / seconds(appendTime);
  const double overallRate = Lines / seconds(appendTime + eventTime);
  const double referenceRate = Lines / referenceSeconds;
  std::printf("transcript: %d lines of %d bytes through TMain::WriteLine, shown %dx%d view\n",
              Lines, LineBytes, viewWidth, viewHeight);
  std::printf("  appends alone          %12.0f lines/s   (target >= 2000000), %.0f ns a line\n",
              appendRate, 1e9 / appendRate);
  std::printf("  with event processing  %12.0f lines/s\n", overallRate);
  std::printf("  reference vector<string> push_back %12.0f lines/s, view/reference %.2f\n",
              referenceRate, appendRate / referenceRate);
  std::printf("  store                  %12.1f bytes/line (target <= 100)\n",
              static_cast<double>(view.StoreBytes()) / Lines);
  std::printf("  resident growth        %12.1f bytes/line (reference %.1f bytes/line)\n",
              static_cast<double>(residentAfter - residentBefore) / Lines,
              static_cast<double>(referenceResident) / Lines);
  std::printf("  first %d lines %.3f s, last %d lines %.3f s, last/first %.2f (flat is 1)\n", Slice,
              sliceSeconds.front(), Slice, sliceSeconds.back(),
              sliceSeconds.back() / sliceSeconds.front());
  std::printf("  repaint of the visible rows: mean %.3f ms, worst %.3f ms (target < 5)\n",
              totalRepaint / Repaints, worstRepaint);
  std::printf("  resize to 400 px: %.2f ms at once; rows %d -> %d re-counted in %.1f ms, longest "
              "loop pass %.2f ms\n",
              resizeMs, rowsBefore, view.Lines().Count(), rewrapMs, longestLoopPassMs);
  std::printf("  rows %d, first visible row %d, page %d\n", view.Lines().Count(),
              static_cast<int>(view.Perform(EM_GETFIRSTVISIBLELINE, 0, 0)),
              view.Height() / TRichEdit::RowHeight);
  return 0;
}
