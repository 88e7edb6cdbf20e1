// What each line record of the store keeps beside the bytes: the time the
// line was written, and its rows when there are more than the record holds.
#include "RichEditStore.h"

#include <doctest/doctest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using richedit::Store;
using namespace std::chrono_literals;

// Now, to the millisecond: a time after the store's epoch.
Store::WallClock::time_point Now() {
  return Store::WallClock::time_point(
      std::chrono::floor<std::chrono::milliseconds>(Store::WallClock::now().time_since_epoch()));
}

// The rows every line has, and where each row starts, as the store counts
// them line by line from its bytes.
std::vector<std::uint32_t> RowsOfEveryLine(Store& store) {
  std::vector<std::uint32_t> rows;
  for (std::int64_t line = 0; line < store.LineCount(); ++line)
    rows.push_back(store.Rows(line));
  return rows;
}

} // namespace

TEST_CASE("every line keeps the time it was written, to the millisecond") {
  Store store(80);
  const Store::WallClock::time_point t0 = Now();
  store.SetNow(t0);
  store.Append("first", 1);
  store.Append("same batch", 1);
  store.SetNow(t0 + 1234ms);
  store.Append("later", 2);
  CHECK(store.LineTime(0) == t0);
  CHECK(store.LineTime(1) == t0);
  CHECK(store.LineTime(2) == t0 + 1234ms);

  SUBCASE("the lines of an edit keep the time of the line it starts in") {
    store.SetNow(t0 + 9s);
    // "first" + break + "same batch": split into three lines from inside "first".
    store.Replace(2, 2, {"", "x", ""}, 3);
    REQUIRE(store.LineCount() == 5);
    for (std::int64_t line = 0; line < 3; ++line)
      CHECK(store.LineTime(line) == t0);
    CHECK(store.LineTime(3) == t0);
    CHECK(store.LineTime(4) == t0 + 1234ms);
  }
  SUBCASE("times stay from the epoch to about 49 days on, and no further") {
    // The epoch is when the store was made: a clock set back gives it.
    store.SetNow(t0 - 24h * 365);
    store.Append("before the epoch", 1);
    CHECK(store.LineTime(3) <= t0);
    CHECK(store.LineTime(3) >= t0 - 1min);
    store.SetNow(t0 + 24h * 40);
    store.Append("forty days on", 1);
    CHECK(store.LineTime(4) == t0 + 24h * 40);
    store.SetNow(t0 + 24h * 400);
    store.Append("past the field's reach", 1);
    CHECK(store.LineTime(5) > t0 + 24h * 49);
    CHECK(store.LineTime(5) < t0 + 24h * 50);
  }
  SUBCASE("clearing starts the epoch again") {
    store.Clear();
    store.SetNow(Store::WallClock::now() + 24h * 45);
    store.Append("45 days after the clear", 1);
    CHECK(store.LineTime(0) > t0 + 24h * 44);
  }
}

// A record holds up to a thousand rows or so; a line of more keeps its count
// aside. Every way of reaching a line's rows must see the same count: the
// line's own, the row count, the top row's line, the row of a line, and the
// re-count after a width change.
TEST_CASE("lines of more rows than a record holds") {
  struct Case {
    const char* what;
    int width;
    std::size_t length;
    int newWidth;
  };
  const Case cases[] = {
      {"one cell wide", 1, 5000, 3},
      {"ordinary width, a long line", 80, 200000, 40},
      {"just below the record's reach", 1, 1022, 1},
      {"just at it", 1, 1023, 2},
      {"from many rows to few", 1, 4000, 1000},
      {"from few to many", 1000, 4000, 1},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    Store store(c.width);
    std::string longLine;
    for (std::size_t i = 0; i < c.length; ++i)
      longLine += i % 7 == 6 ? ' ' : static_cast<char>('a' + i % 26);
    // Lines before and after it, in more than one block.
    for (int i = 0; i < 700; ++i)
      store.Append("short " + std::to_string(i), 1);
    store.Append(longLine, 2);
    store.Append(longLine + " and more", 2);
    for (int i = 0; i < 700; ++i)
      store.Append("after " + std::to_string(i), 1);

    for (const int width : {c.width, c.newWidth}) {
      CAPTURE(width);
      store.SetWidth(width);
      while (!store.RecountSome(Store::Clock::now() + 1s)) {
      }
      const std::uint32_t expected = richedit::CountRows(longLine, width, false);
      CHECK(store.Rows(700) == expected);
      CHECK(store.Rows(701) == richedit::CountRows(longLine + " and more", width, false));
      const std::vector<std::uint32_t> rows = RowsOfEveryLine(store);
      std::int64_t total = 0;
      for (const std::uint32_t r : rows)
        total += r;
      CHECK(store.RowCount() == total);
      // The rows of the long line, its last one, and the line after both.
      const std::int64_t start = store.RowOfLine(700);
      CHECK(store.RowOfLine(701) == start + expected);
      const Store::RowPlace last = store.LocateRow(start + expected - 1);
      CHECK(last.line == 700);
      CHECK(last.sub == expected - 1);
      const Store::RowPlace after = store.LocateRow(store.RowOfLine(702));
      CHECK(after.line == 702);
      CHECK(after.sub == 0);
      CHECK(store.RowStarts(700).size() == expected);
    }
    // An edit inside the long line, which is then counted afresh.
    const std::int64_t inside = store.LineStart(700) + 10;
    store.Replace(inside, inside + 1, {"Z"}, 3);
    CHECK(store.Rows(700) == richedit::CountRows(store.Bytes(700), c.newWidth, false));
  }
}

// A line of megabytes made ready a slice at a time, then appended, is the
// line appended at once: its bytes, rows, row starts and flags, whatever
// happens between the slices.
TEST_CASE("a long line prepared in slices is the line appended at once") {
  // Words, tabs now and then, bytes past ASCII: every way of counting rows.
  std::string line;
  for (std::size_t i = 0; line.size() < 3 * Store::LongLine; ++i) {
    line += "word" + std::to_string(i % 97);
    line += i % 13 == 0 ? "\t" : i % 7 == 0 ? "\xC3\xA9 " : " ";
  }
  struct Case {
    const char* what;
    int width;
    int widthBetween; // 0: none
    bool clearBetween;
    bool otherLineBetween;
    bool appendEarly; // appended before Prepare has finished
    richedit::Decoding decoding;
  };
  const Case cases[] = {
      {"in slices", 80, 0, false, false, false, richedit::Decoding::Windows1252},
      {"read as UTF-8", 80, 0, false, false, false, richedit::Decoding::Utf8},
      {"one cell wide", 1, 0, false, false, false, richedit::Decoding::Windows1252},
      {"a width change between slices", 80, 33, false, false, false,
       richedit::Decoding::Windows1252},
      {"a clear between slices", 80, 0, true, false, false, richedit::Decoding::Windows1252},
      {"another line appended between slices", 80, 0, false, true, false, richedit::Decoding::Utf8},
      {"appended before it is ready", 80, 0, false, false, true, richedit::Decoding::Windows1252},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    Store store(c.width);
    Store atOnce(c.width);
    store.SetDecoding(c.decoding);
    atOnce.SetDecoding(c.decoding);
    store.Append("before", 1);
    atOnce.Append("before", 1);
    int slices = 0;
    // A deadline already past: each call does one step of the work.
    while (!store.Prepare(line, Store::Clock::now() - 1s)) {
      ++slices;
      if (slices == 3 && c.widthBetween != 0) {
        store.SetWidth(c.widthBetween);
        atOnce.SetWidth(c.widthBetween);
      }
      if (slices == 3 && c.clearBetween) {
        store.Clear();
        atOnce.Clear();
      }
      if (slices == 3 && c.otherLineBetween) {
        store.Append("between", 2);
        atOnce.Append("between", 2);
      }
      if (slices == 3 && c.appendEarly)
        break;
    }
    CHECK(slices >= 3);
    store.Append(line, 3);
    atOnce.Append(line, 3);
    while (!store.RecountSome(Store::Clock::now() + 1s) ||
           !atOnce.RecountSome(Store::Clock::now() + 1s)) {
    }
    REQUIRE(store.LineCount() == atOnce.LineCount());
    const std::int64_t last = store.LineCount() - 1;
    CHECK(store.Bytes(last) == line);
    CHECK(store.Color(last) == 3);
    CHECK(store.Rows(last) == atOnce.Rows(last));
    CHECK(store.RowCount() == atOnce.RowCount());
    CHECK(store.ShownLength() == atOnce.ShownLength());
    CHECK(store.RowStarts(last) == atOnce.RowStarts(last));
    // Another width afterwards: the prepared line's rows are counted afresh.
    store.SetWidth(17);
    atOnce.SetWidth(17);
    CHECK(store.Rows(last) == atOnce.Rows(last));
    CHECK(store.RowStarts(last) == atOnce.RowStarts(last));
  }
}
