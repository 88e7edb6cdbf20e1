// Finding text in a long transcript: a million 78-byte lines in the shown
// main window, then searches through the transcript's own Find, driven by the
// event loop as the find bar drives it. Prints for each search the time to its
// outcome and the longest single pass of the loop meanwhile (what decides
// whether the window answers), the bytes searched a second, and the repaint
// of the visible rows with and without every match on screen marked.

#include "Application.h"
#include "BenchCommon.h"
#include "MainUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>

struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& t, TColor c) { m.WriteLine(t, c); }
};

namespace {

using bench::Clock;
using bench::seconds;

constexpr int Lines = 1'000'000;
constexpr int LineBytes = 78;

void makeLine(AnsiString& line, int i) {
  bench::makeLine(line, i, LineBytes);
}

struct Outcome {
  TFindOutcome outcome = foSearching;
  double totalMs = 0;
  double longestPassMs = 0;
  int passes = 0;
};

// Runs one search to its outcome, turning the loop as the window would.
Outcome search(TMain& main, const AnsiString& pattern, bool matchCase, TFindDirection direction) {
  Outcome o;
  bool done = false;
  main.Sort->OnFindDone = [&o, &done](TObject*, TFindOutcome outcome) {
    o.outcome = outcome;
    done = outcome != foSearching;
  };
  const auto start = Clock::now();
  auto pass = start;
  main.Sort->Find(pattern, matchCase, direction);
  o.longestPassMs = seconds(Clock::now() - pass) * 1e3;
  while (!done) {
    pass = Clock::now();
    QCoreApplication::processEvents();
    o.longestPassMs = std::max(o.longestPassMs, seconds(Clock::now() - pass) * 1e3);
    ++o.passes;
  }
  o.totalMs = seconds(Clock::now() - start) * 1e3;
  return o;
}

double repaintMs(TRichEdit& view) {
  constexpr int Repaints = 50;
  double total = 0;
  for (int i = 0; i < Repaints; ++i) {
    QElapsedTimer t;
    t.start();
    view.viewport()->repaint();
    total += static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  return total / Repaints;
}

const char* name(TFindOutcome o) {
  switch (o) {
  case foFound:
    return "found";
  case foWrappedToTop:
    return "found, wrapped to the top";
  case foWrappedToBottom:
    return "found, wrapped to the end";
  case foNotFound:
    return "not found";
  case foSearching:
    break;
  }
  return "searching";
}

} // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  TMain main;
  bench::showAtFormSize(main);
  QCoreApplication::processEvents();

  AnsiString line;
  for (int i = 0; i < Lines; ++i) {
    makeLine(line, i);
    if (i == Lines - 10)
      line.replace(line.size() - 6, 6, "NEEDLE");
    TMainProbe::WriteLine(main, line, clReceived);
    if (i % 800 == 0)
      QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  main.Sort->Perform(EM_LINESCROLL, 0, -main.Sort->Lines().Count()); // from the top
  const double plainRepaint = repaintMs(*main.Sort);
  const double bytes = static_cast<double>(Lines) * LineBytes;

  std::printf("find: %d lines of %d bytes in the shown window, searched from the top\n", Lines,
              LineBytes);
  struct Case {
    const char* what;
    AnsiString pattern;
    bool matchCase;
  };
  const Case cases[] = {
      {"a match 10 lines from the end, case ignored", "needle", false},
      {"no match, case ignored (every line read)", "zebra", false},
      {"no match, case asked for", "zebra", true},
      {"no match, first byte everywhere ('t', case ignored)", "thx", false},
  };
  // Each case from the top, nothing selected.
  const auto run = [&main, bytes](const Case& c) {
    main.Sort->SetSelLength(0);
    main.Sort->SetSelStart(0);
    main.Sort->Perform(EM_LINESCROLL, 0, -main.Sort->Lines().Count());
    const Outcome o = search(main, c.pattern, c.matchCase, fdHere);
    std::printf("  %-52s %-26s %8.1f ms (%6.0f MB/s), %4d loop passes, longest %.2f ms\n", c.what,
                name(o.outcome), o.totalMs, bytes / (o.totalMs / 1e3) / 1e6, o.passes,
                o.longestPassMs);
  };
  for (const Case& c : cases)
    run(c);
  // Read as UTF-8: ASCII first bytes skip ahead as before; a pattern that
  // starts past ASCII is compared at every place.
  main.Sort->SetEncoding(teUtf8);
  QCoreApplication::processEvents();
  const Case utf8Cases[] = {
      {"UTF-8, no match, case ignored", "zebra", false},
      {"UTF-8, no match, starting past ASCII, case ignored", "\xC3\xA9t\xC3\xA9", false},
  };
  for (const Case& c : utf8Cases)
    run(c);
  main.Sort->SetEncoding(teWindows1252);
  QCoreApplication::processEvents();

  // Every visible line holds a match: the marking's cost on a repaint.
  main.Sort->Perform(EM_LINESCROLL, 0, -main.Sort->Lines().Count());
  search(main, "the", false, fdHere);
  const double markedRepaint = repaintMs(*main.Sort);
  std::printf("  repaint of the visible rows: %.3f ms plain, %.3f ms with every match marked\n",
              plainRepaint, markedRepaint);
  return 0;
}
