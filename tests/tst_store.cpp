// The transcript's line store on its own, without a widget: what appends,
// width changes, the background re-count and replacements leave in it, with
// the counts, the top row and the row and position lookups worked out by hand.

#include "RichEditStore.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using richedit::Store;

namespace {

constexpr TColor Red = 0x0000FF;
constexpr TColor Blue = 0xB00000;

using Lines = std::vector<std::string>;

void append(Store& store, const Lines& texts, TColor color = Red) {
  for (const std::string& t : texts)
    store.Append(t, color);
}

Lines contents(const Store& store) {
  Lines out;
  for (std::int64_t i = 0; i < store.LineCount(); ++i)
    out.emplace_back(store.Bytes(i));
  return out;
}

std::vector<int> rowStarts(Store& store, std::int64_t line = 0) {
  std::vector<int> got;
  for (const std::uint32_t s : store.RowStarts(line))
    got.push_back(static_cast<int>(s));
  return got;
}

std::int64_t size(const std::vector<int>& v) {
  return static_cast<std::int64_t>(v.size());
}

// Everything left to re-count, now.
void recountAll(Store& store) {
  REQUIRE(store.RecountSome(Store::Clock::now() + std::chrono::hours(1)));
  REQUIRE(!store.Stale());
}

} // namespace

TEST_CASE("the rows of a line") {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<int> starts;
  };
  const Case cases[] = {
      {"empty", "", 5, {0}},
      {"fits", "hello", 5, {0}},
      {"after the last space", "abc def ghi", 10, {0, 8}},
      {"space at the edge hangs", "aaa bbb ccc", 7, {0, 8}},
      {"word cut at the edge", "abcdefghijkl", 5, {0, 5, 10}},
      {"each row its own break", "abc def ghi", 4, {0, 4, 8}},
      {"tab to column 8, then the edge", "a\tbcd", 10, {0, 2}},
      {"tab within the row", "a\tb", 10, {0}},
      {"tab cut short by the edge", "abcde\tx", 6, {0, 6}},
      {"controls and nul are cells", std::string("\x01\0\x1B\x7F", 4), 3, {0, 3}},
      {"width of one", "ab c", 1, {0, 1, 3}},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Store store(c.width);
    store.Append(c.text, Red);
    CHECK(rowStarts(store) == c.starts);
    CHECK(static_cast<std::int64_t>(store.Rows(0)) == size(c.starts));
    CHECK(store.RowCount() == size(c.starts));
  }
}

// The same line read as UTF-8: a valid sequence is one character (two
// cells when wide), a byte that belongs to none is one cell, and no row
// breaks inside a sequence.
TEST_CASE("the rows of a line read as UTF-8") {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<int> starts;
    std::vector<int> startsAsWindows1252;
  };
  const std::string wide("\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD"); // four wide
  const Case cases[] = {
      {"two-byte characters fit as one cell each", "caf\xC3\xA9 caf\xC3\xA9", 9, {0}, {0, 6}},
      {"wide characters, two to a row of five", wide, 5, {0, 6}, {0, 5, 10}},
      {"a wide character never split at the edge", "ab\xE4\xB8\xAD", 3, {0, 2}, {0, 3}},
      {"a wide character wider than the row takes it alone",
       "\xE4\xB8\xADx",
       1,
       {0, 3},
       {0, 1, 2, 3}},
      {"bytes of no sequence are a cell each", "\xE9\xE2\x82xy", 3, {0, 3}, {0, 3}},
      {"a break after the space before a sequence",
       "ab \xE2\x82\xAC\xE2\x82\xAC",
       4,
       {0, 3},
       {0, 3, 7}},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Store store(c.width);
    store.SetDecoding(richedit::Decoding::Utf8);
    store.Append(c.text, Red);
    CHECK(rowStarts(store) == c.starts);
    CHECK(store.RowCount() == size(c.starts));
    // Read the other way, the same bytes count again, as after a width change.
    store.SetDecoding(richedit::Decoding::Windows1252);
    CHECK(store.Stale());
    recountAll(store);
    CHECK(rowStarts(store) == c.startsAsWindows1252);
    CHECK(store.RowCount() == size(c.startsAsWindows1252));
  }
}

// Random lines of whole characters, stray bytes, spaces and tabs read as
// UTF-8, at every width from one to twelve cells: rows start only where a
// character starts, cover the line in order, and hold at most the width
// unless a single character wider than the row stands alone in it. The
// characters are told apart here by their own table, not by the store.
TEST_CASE("UTF-8 rows keep characters whole") {
  const char* const pieces[] = {
      "a",    "Z",    " ", "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
      "\xE9", "\x82", "\t"};
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 400; ++round) {
    std::string line;
    std::vector<std::size_t> starts; // where each character starts
    const int count = static_cast<int>(next() % 40);
    for (int i = 0; i < count; ++i) {
      const std::string_view piece = pieces[next() % std::size(pieces)];
      // A stray continuation byte right after a byte past ASCII could join
      // it: keep the stray ones after ASCII only.
      if (piece == "\x82" && !line.empty() && static_cast<unsigned char>(line.back()) >= 0x80)
        continue;
      starts.push_back(line.size());
      line += piece;
    }
    const bool hasTab = line.find('\t') != std::string::npos;
    for (int width = 1; width <= 12; ++width) {
      CAPTURE(round);
      CAPTURE(width);
      Store store(width);
      store.SetDecoding(richedit::Decoding::Utf8);
      store.Append(line, Red);
      const std::vector<std::uint32_t> rows = store.RowStarts(0);
      REQUIRE(rows.front() == 0u);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        CAPTURE(r);
        const std::size_t a = rows[r];
        const std::size_t b = r + 1 < rows.size() ? rows[r + 1] : line.size();
        REQUIRE((a < b || line.empty()));
        REQUIRE((a == 0 || std::find(starts.begin(), starts.end(), a) != starts.end()));
        if (line.empty())
          continue;
        const int cells = richedit::CellsBetween(line, a, b, width, richedit::Decoding::Utf8);
        const std::size_t chars = static_cast<std::size_t>(std::count_if(
            starts.begin(), starts.end(), [a, b](std::size_t s) { return s >= a && s < b; }));
        // A space or tab that meets the edge hangs past it.
        const char lastByte = line[b - 1];
        const int hanging =
            (lastByte == ' ' || lastByte == '\t') ? richedit::CellAdvance(lastByte, 0, width) : 0;
        CAPTURE(cells);
        REQUIRE((cells - hanging <= width || chars == 1 || hasTab));
      }
      REQUIRE(static_cast<std::size_t>(store.Rows(0)) == rows.size());
    }
  }
}

// Positions as characters shown, against the characters the lines were
// made of, over several blocks, read both ways, after a re-count for
// another width and after a replacement across a block's edge.
TEST_CASE("shown positions map both ways") {
  const char* const pieces[] = {
      "a",        " ",    "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x80",
      "\xE2\x82", "\x82", "\t"};
  std::uint32_t seed = 777;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // A line as the pieces it was made of, each one character read as UTF-8
  // ("\xE2\x82" a cut sequence of two).
  using Line = std::vector<std::string>;
  const auto makeLine = [&] {
    Line line;
    const int count = static_cast<int>(next() % 12);
    for (int i = 0; i < count; ++i) {
      const std::string piece = pieces[next() % std::size(pieces)];
      // A continuation byte after a byte past ASCII could join it.
      if ((piece[0] & 0xC0) == 0x80 && !line.empty() &&
          static_cast<unsigned char>(line.back().back()) >= 0x80)
        continue;
      if (piece == "\xE2\x82") {
        line.emplace_back("\xE2");
        line.emplace_back("\x82");
        continue;
      }
      line.push_back(piece);
    }
    return line;
  };
  std::vector<Line> model;
  for (int i = 0; i < 1100; ++i)
    model.push_back(makeLine());
  const auto joined = [](const Line& line) {
    std::string out;
    for (const std::string& p : line)
      out += p;
    return out;
  };

  Store store(7);
  for (const Line& line : model)
    store.Append(joined(line), Red);

  const auto check = [&](const char* when) {
    INFO(std::string(when));
    // Where every character starts, line breaks included.
    std::vector<std::int64_t> starts;
    std::int64_t pos = 0;
    for (std::size_t l = 0; l < model.size(); ++l) {
      if (l > 0)
        starts.push_back(pos++);
      for (const std::string& p : model[l]) {
        starts.push_back(pos);
        pos += static_cast<std::int64_t>(p.size());
      }
    }
    REQUIRE(store.Length() == pos);
    store.SetDecoding(richedit::Decoding::Windows1252);
    CHECK(store.ShownLength() == pos);
    CHECK(store.ShownOf(5) == 5);
    CHECK(store.PosOfShown(5) == 5);
    store.SetDecoding(richedit::Decoding::Utf8);
    REQUIRE(store.ShownLength() == static_cast<std::int64_t>(starts.size()));
    for (std::size_t k = 0; k < starts.size(); ++k) {
      CAPTURE(k);
      const auto shown = static_cast<std::int64_t>(k);
      const std::int64_t end = k + 1 < starts.size() ? starts[k + 1] : pos;
      REQUIRE(store.PosOfShown(shown) == starts[k]);
      for (std::int64_t b = starts[k]; b < end; ++b) {
        CAPTURE(b);
        REQUIRE(store.ShownOf(b) == shown);
      }
    }
    CHECK(store.ShownOf(pos) == static_cast<std::int64_t>(starts.size()));
    CHECK(store.PosOfShown(static_cast<std::int64_t>(starts.size()) + 9) == pos);
  };
  check("appended");

  store.SetWidth(3);
  while (!store.RecountSome(Store::Clock::now() + std::chrono::seconds(10))) {
  }
  check("re-counted");

  // Lines 500 to 520 become three, across the first block's edge.
  std::vector<Line> made = {makeLine(), makeLine(), makeLine()};
  made[0].insert(made[0].begin(), "\xC3\xA9");
  Lines replacement;
  for (const Line& line : made)
    replacement.push_back(joined(line));
  const std::int64_t from = store.LineStart(500);
  const std::int64_t to = store.LineStart(520) + static_cast<std::int64_t>(store.Bytes(520).size());
  store.Replace(from, to, replacement, Red);
  model.erase(model.begin() + 500, model.begin() + 521);
  model.insert(model.begin() + 500, made.begin(), made.end());
  REQUIRE(store.LineCount() == static_cast<std::int64_t>(model.size()));
  check("replaced");
}

TEST_CASE("Clear leaves an empty store") {
  Store store(4);
  append(store, {"abc def", "ghi"});
  store.SetTop(2);
  store.Clear();
  CHECK(store.LineCount() == 0);
  CHECK(store.RowCount() == 0);
  CHECK(store.Length() == 0);
  CHECK(store.Top() == 0);
  CHECK(store.Width() == 4);
  append(store, {"new one"});
  CHECK(contents(store) == Lines{"new one"});
  CHECK(store.RowCount() == 2);
}

// Lines, rows, length and lookups after appends, and after a width change
// once everything is re-counted.
TEST_CASE("counts and lookups") {
  struct Place {
    int at, line, offset;
  };
  struct Case {
    const char* name;
    Lines texts;
    int width;
    int rows;
    int length;
    std::vector<Place> rowPlaces; // {row, line, row inside the line}
    std::vector<Place> posPlaces; // {position, line, offset in it}
  };
  const Lines three{"hello", "", "abc def ghi"}; // positions 0-5, 6, 7-18
  const Case cases[] = {
      {"three lines at 10",
       three,
       10,
       4,
       18,
       {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 2, 1}, {99, 2, 1}, {-4, 0, 0}},
       {{0, 0, 0}, {5, 0, 5}, {6, 1, 0}, {7, 2, 0}, {18, 2, 11}, {50, 2, 11}}},
      // "hell" "o" | "" | "abc " "def " "ghi"
      {"three lines at 4",
       three,
       4,
       6,
       18,
       {{1, 0, 1}, {2, 1, 0}, {3, 2, 0}, {5, 2, 2}},
       {{4, 0, 4}, {12, 2, 5}}},
      {"one line", {"x"}, 80, 1, 1, {{0, 0, 0}}, {{0, 0, 0}, {1, 0, 1}}},
  };
  for (const Case& c : cases) {
    // Appended at the width, and appended at another width then changed to it.
    for (const int startWidth : {c.width, 30}) {
      INFO(std::string(c.name));
      CAPTURE(startWidth);
      Store store(startWidth);
      append(store, c.texts);
      store.SetWidth(c.width);
      recountAll(store);
      CHECK(store.LineCount() == static_cast<std::int64_t>(c.texts.size()));
      CHECK(store.RowCount() == c.rows);
      CHECK(store.Length() == c.length);
      CHECK(contents(store) == c.texts);
      for (const Place& r : c.rowPlaces) {
        CAPTURE(r.at);
        const auto place = store.LocateRow(r.at);
        CHECK(place.line == r.line);
        CHECK(place.sub == r.offset);
        CHECK(store.RowOfLine(place.line) + place.sub == place.row);
      }
      for (const Place& p : c.posPlaces) {
        CAPTURE(p.at);
        const auto place = store.LocatePos(p.at);
        CHECK(place.line == p.line);
        CHECK(place.col == p.offset);
      }
    }
  }
}

TEST_CASE("a width below one is one") {
  Store store(0);
  CHECK(store.Width() == 1);
  store.Append("ab", Red);
  CHECK(store.RowCount() == 2);
  store.SetWidth(5);
  store.SetWidth(-3);
  CHECK(store.Width() == 1);
  CHECK(store.Rows(0) == 2u);
}

// The row functions on their own, below one cell: the store never asks
// for that, but a row that took no byte would make the counting endless.
TEST_CASE("the row functions take a width below one as one") {
  const std::string texts[] = {"", "ab c  d", "abcdefgh", "a\tb \t\tc"};
  for (const int width : {0, -1, std::numeric_limits<int>::min()}) {
    for (const std::string& text : texts) {
      CAPTURE(width);
      CAPTURE(text);
      const std::string_view bytes(text);
      const bool tab = text.find('\t') != std::string::npos;
      CHECK(richedit::CountRows(bytes, width, tab) == richedit::CountRows(bytes, 1, tab));
      for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = richedit::RowEnd(bytes, start, width, tab);
        CHECK(end == richedit::RowEnd(bytes, start, 1, tab));
        REQUIRE(end > start);
        start = end;
      }
    }
  }
}

// After a width change the rows are re-counted block by block; until a
// block is reached it counts at its old width, and a block re-counted
// above the top row moves the top row with the text.
TEST_CASE("the background re-count moves the top") {
  Store store(10);
  const int count = 2000; // four blocks: 512, 512, 512 and the last 464
  for (int i = 0; i < count; ++i)
    store.Append("abc def", Blue); // one row at 10, "abc " "def" at 4
  CHECK(store.RowCount() == count);
  store.SetTop(1500); // line 1500, in the third block
  store.SetWidth(4);
  CHECK(store.Stale());
  CHECK(store.RowCount() == count);
  CHECK(store.Top() == 1500);

  CHECK(store.Rows(0) == 2u); // re-counts the first block only
  CHECK(store.RowCount() == count + 512);
  CHECK(store.Top() == 1500 + 512);
  CHECK(store.Stale());

  CHECK(store.Rows(1999) == 2u); // the last block: below the top
  CHECK(store.RowCount() == count + 512 + 464);
  CHECK(store.Top() == 1500 + 512);

  recountAll(store);
  CHECK(store.RowCount() == 2 * count);
  CHECK(store.Top() == 2 * 1500);
  CHECK(store.LocateRow(store.Top()).line == 1500);
  CHECK(store.RowOfLine(1999) == 2 * 1999);
}

// A top row inside a re-counted line stays on its line, at most on its
// last row.
TEST_CASE("the re-count keeps the top line") {
  Store store(4);
  append(store, {"abc def ghi", "x"}); // rows 0-2, 3
  store.SetTop(2);
  store.SetWidth(8); // "abc def " "ghi"
  recountAll(store);
  CHECK(store.RowCount() == 3);
  CHECK(store.Top() == 1);
  CHECK(store.LocateRow(store.Top()).line == 0);
}

TEST_CASE("replacements") {
  struct Case {
    const char* name;
    Lines before;
    int from;
    int to;
    Lines pieces;
    Lines after;
  };
  const Lines two{"alpha", "bravo"}; // "bravo" starts at 6
  const Case cases[] = {
      {"insert", two, 2, 2, {"X"}, {"alXpha", "bravo"}},
      {"across the break", two, 2, 8, {"X"}, {"alXavo"}},
      {"a break typed", two, 8, 8, {"", ""}, {"alpha", "br", "avo"}},
      {"a break removed", two, 5, 6, {""}, {"alphabravo"}},
      {"pasted lines", two, 1, 9, {"1", "2", "3"}, {"a1", "2", "3vo"}},
      {"ends swapped", two, 3, 1, {"-"}, {"a-ha", "bravo"}},
      {"everything", two, 0, 11, {""}, {}},
      {"into an empty store", {}, 0, 0, {"a", "b"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Store store(4);
    append(store, c.before, Blue);
    store.Replace(c.from, c.to, c.pieces, Red);
    CHECK(contents(store) == c.after);
    // Lines made keep the colour of the line the range starts in; in an empty
    // store they take the one given.
    for (std::int64_t i = 0; i < store.LineCount(); ++i)
      CHECK(store.Color(i) == (c.before.empty() ? Red : Blue));
    std::int64_t rows = 0;
    std::int64_t length = -1;
    for (const std::string& t : c.after) {
      rows += static_cast<std::int64_t>(richedit::CountRows(t, 4, t.find('\t') != t.npos));
      length += static_cast<std::int64_t>(t.size()) + 1;
    }
    CHECK(store.RowCount() == rows);
    CHECK(store.Length() == std::max<std::int64_t>(length, 0));
  }
}

// The top row stays on the line it showed, wherever an edit moves it.
TEST_CASE("a replacement keeps the top line") {
  struct Case {
    const char* name;
    int from;
    int to;
    Lines pieces;
    int top;
  };
  // Lines "l00".."l19", 4 positions each; the top shows line 10 (row 10).
  const Case cases[] = {
      {"two lines inserted above", 0, 0, {"", "", ""}, 12},
      {"a line removed above", 4, 8, {""}, 9},
      {"edit below", 60, 64, {"", ""}, 10},
      {"the top line itself split", 41, 41, {"", ""}, 10},
      {"a line above made two rows", 8, 8, {"abcd"}, 11},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Store store(5);
    for (int i = 0; i < 20; ++i)
      store.Append((i < 10 ? "l0" : "l") + std::to_string(i), Red);
    store.SetTop(10);
    store.Replace(c.from, c.to, c.pieces, Red);
    CHECK(store.Top() == c.top);
  }
}

TEST_CASE("colours") {
  Store store(10);
  store.Append("a", Red);
  store.Append("b", Blue);
  store.Append("c", Red);
  store.Append("d", 0x123456);
  CHECK(store.Color(0) == Red);
  CHECK(store.Color(1) == Blue);
  CHECK(store.Color(2) == Red);
  CHECK(store.Color(3) == TColor{0x123456});
}

// Random replacements of one to three pieces over lines of every length,
// against the same edits made to a list of strings: lines moved into bytes
// that earlier edits gave back never overlap another line.
TEST_CASE("random replacements keep every line's bytes") {
  std::mt19937 rng(20261219);
  const auto below = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const auto text = [&](std::size_t length) {
    std::string t(length, ' ');
    for (char& c : t)
      c = "abcdefgh \t\xE9"[below(11)];
    return t;
  };
  Lines model;
  for (int i = 0; i < 60; ++i)
    model.push_back(text(below(4) == 0 ? 3000 + below(3000) : below(40)));
  Store store(7);
  append(store, model);
  const auto position = [&model](std::size_t line, std::size_t col) {
    std::int64_t pos = 0;
    for (std::size_t l = 0; l < line; ++l)
      pos += static_cast<std::int64_t>(model[l].size()) + 1;
    return pos + static_cast<std::int64_t>(col);
  };
  for (int round = 0; round < 2000; ++round) {
    CAPTURE(round);
    if (model.empty()) {
      model.push_back(text(below(50)));
      store.Append(model.back(), Red);
    }
    std::size_t lineA = below(model.size());
    std::size_t lineB = std::min(model.size() - 1, lineA + (below(3) == 0 ? below(4) : 0));
    std::size_t colA = below(model[lineA].size() + 1);
    std::size_t colB = below(model[lineB].size() + 1);
    if (lineA == lineB && colB < colA)
      std::swap(colA, colB);
    Lines pieces;
    const std::size_t count = 1 + (below(4) == 0 ? below(3) : 0);
    for (std::size_t i = 0; i < count; ++i)
      pieces.push_back(text(below(5) == 0 ? 500 + below(4000) : below(6)));
    store.Replace(position(lineA, colA), position(lineB, colB), pieces, Red);
    Lines made = pieces;
    made.front().insert(0, model[lineA].substr(0, colA));
    made.back() += model[lineB].substr(colB);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(lineA),
                model.begin() + static_cast<std::ptrdiff_t>(lineB) + 1);
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(lineA), made.begin(), made.end());
    if (model.size() == 1 && model.front().empty())
      model.clear();
    REQUIRE(contents(store) == model);
  }
  std::int64_t rows = 0;
  for (const std::string& t : model)
    rows += richedit::CountRows(t, 7, t.find('\t') != std::string::npos);
  CHECK(store.RowCount() == rows);
}

// Editing a long line costs what it grows by, not a copy of the line: after
// a thousand single-byte edits (a hundred for a line longer than a chunk)
// the store holds less than twice the line plus what it held besides the
// line before, wherever the line stands and whether the edits change bytes
// or break and join the line.
TEST_CASE("an edited line's bytes are reused") {
  enum Edits { Bytes, Breaks };
  struct Case {
    const char* name;
    std::size_t lineSize;
    int linesAfter;
    Edits edits;
    int count;
  };
  constexpr std::size_t MiB = std::size_t{1} << 20;
  const Case cases[] = {
      {"a line of 1 MiB, the last", MiB, 0, Bytes, 1000},
      {"a line of 1 MiB with lines after it", MiB, 3, Bytes, 1000},
      {"a line of 1 MiB broken and joined", MiB, 0, Breaks, 1000},
      {"a line of 1 MiB with lines after it, broken and joined", MiB, 3, Breaks, 1000},
      {"a line longer than a chunk", 6 * MiB, 0, Bytes, 100},
      {"a line longer than a chunk, broken and joined", 6 * MiB, 2, Breaks, 100},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    std::mt19937 rng(4242);
    std::string line(c.lineSize, ' ');
    for (std::size_t i = 0; i < line.size(); ++i)
      line[i] = i % 9 == 8 ? ' ' : static_cast<char>('a' + i % 7);
    Store store(80);
    store.Append("before", Red);
    store.Append(line, Red);
    for (int i = 0; i < c.linesAfter; ++i)
      store.Append("after", Red);
    const std::size_t fixedOverhead = store.MemoryBytes() - c.lineSize;
    const std::int64_t start = store.LineStart(1);
    for (int edit = 0; edit < c.count; ++edit) {
      const auto at = std::uniform_int_distribution<std::size_t>(1, line.size() - 1)(rng);
      const std::int64_t pos = start + static_cast<std::int64_t>(at);
      if (c.edits == Breaks) {
        store.Replace(pos, pos, {"", ""}, Red);
        REQUIRE(store.LineCount() == 3 + c.linesAfter);
        store.Replace(pos, pos + 1, {""}, Red);
      } else if (edit % 3 == 0) {
        store.Replace(pos, pos, {"X"}, Red);
        line.insert(at, 1, 'X');
      } else if (edit % 3 == 1) {
        store.Replace(pos, pos + 1, {""}, Red);
        line.erase(at, 1);
      } else {
        store.Replace(pos, pos + 1, {"Y"}, Red);
        line[at] = 'Y';
      }
      REQUIRE(store.LineCount() == 2 + c.linesAfter);
    }
    REQUIRE(store.Bytes(1) == line);
    CHECK(store.Bytes(0) == "before");
    for (int i = 0; i < c.linesAfter; ++i)
      CHECK(store.Bytes(2 + i) == "after");
    CHECK(store.Rows(1) == richedit::CountRows(line, 80, false));
    CHECK(store.MemoryBytes() < 2 * c.lineSize + fixedOverhead);
  }
}
