// The view's editing and selection model on a real line store, without a
// widget. Every expected position here was worked out by hand from the text
// of the row, not by a second copy of the walk.

#include "EditModel.h"

#include <doctest/doctest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

using richedit::EditModel;
using richedit::Store;

namespace {

using Lines = std::vector<std::string>;

// Letters, digits, '_' and, beyond ASCII, the é of "café".
richedit::WordBytes testWords() {
  richedit::WordBytes words{};
  for (int b = 0; b < 256; ++b)
    words[static_cast<std::size_t>(b)] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                                         (b >= '0' && b <= '9') || b == '_' || b == 0xE9;
  return words;
}
const richedit::WordBytes Words = testWords();

// A store of the given lines at width cells with a model over it.
struct Fixture {
  Store store;
  EditModel model;
  Fixture(const Lines& lines, int width, int page = 10) : store(width), model(store, Words) {
    for (const std::string& l : lines)
      store.Append(l, 0x0000FF);
    model.SetRows(page, page);
  }
  Lines lines() const {
    Lines out;
    for (std::int64_t i = 0; i < store.LineCount(); ++i)
      out.emplace_back(store.Bytes(i));
    return out;
  }
};

// "foo bar_1  baz" holds positions 0-14, the break is 14, "x" is 15-16.
const Lines Words2{"foo bar_1  baz", "x"};

} // namespace

TEST_CASE("word edges") {
  struct Case {
    const char* name;
    Lines text;
    int pos;
    bool forward;
    int edge;
  };
  const Case cases[] = {
      {"over a word and its space", Words2, 0, true, 4},
      {"underscore and digit in the word", Words2, 4, true, 11},
      {"last word to the line end", Words2, 11, true, 14},
      {"across the break", Words2, 14, true, 15},
      {"at the end of the text", Words2, 16, true, 16},
      {"back over the last word", Words2, 16, false, 15},
      {"back across the break", Words2, 15, false, 14},
      {"back over spaces and a word", Words2, 11, false, 4},
      {"back from inside a word", Words2, 6, false, 4},
      {"back at the start", Words2, 0, false, 0},
      {"a byte beyond ASCII in a word", {"caf\xE9 ok"}, 0, true, 5},
      {"punctuation ends a word", {"a-b"}, 0, true, 2},
      {"empty text", {}, 3, true, 0},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f(c.text, 80);
    CHECK(f.model.WordEdge(c.pos, c.forward) == c.edge);
  }
}

TEST_CASE("the word and the line at a position") {
  struct Case {
    const char* name;
    Lines text;
    int pos;
    int wordFrom, wordTo;
    int lineFrom, lineTo;
  };
  const Case cases[] = {
      {"inside a word", Words2, 1, 0, 3, 0, 15},
      {"just past a word", Words2, 3, 0, 3, 0, 15},
      {"between two spaces", Words2, 10, 10, 11, 0, 15},
      {"at the line end", Words2, 14, 11, 14, 0, 15},
      {"the last line, no break", Words2, 16, 15, 16, 15, 16},
      {"an empty line", {"a", "", "b"}, 2, 2, 2, 2, 3},
      {"one punctuation byte", {"a--b"}, 2, 2, 3, 0, 4},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f(c.text, 80);
    const auto word = f.model.WordAt(c.pos);
    CHECK(word.from == c.wordFrom);
    CHECK(word.to == c.wordTo);
    const auto line = f.model.LineAt(c.pos);
    CHECK(line.from == c.lineFrom);
    CHECK(line.to == c.lineTo);
    f.model.SelectWordAt(c.pos);
    CHECK(f.model.SelStart() == c.wordFrom);
    CHECK(f.model.SelEnd() == c.wordTo);
    f.model.SelectLineAt(c.pos);
    CHECK(f.model.SelText() == f.model.TextOf(c.lineFrom, c.lineTo, "\n"));
  }
}

// At 10 cells, "abc def ghi" is the rows "abc def " (the space hangs) and
// "ghi"; "\tx" is one row, the tab filling cells 0-7. Positions: 0-11 and
// 12-14, the break at 11.
TEST_CASE("rows and columns") {
  struct Case {
    const char* name;
    int pos;
    int row;
    int col;
  };
  const Case cases[] = {
      {"start", 0, 0, 0},
      {"before the hanging space", 7, 0, 7},
      {"start of the second row", 8, 1, 0},
      {"line end", 11, 1, 3},
      {"before the tab", 12, 2, 0},
      {"after the tab", 13, 2, 8},
      {"end of the text", 14, 2, 9},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f({"abc def ghi", "\tx"}, 10);
    const auto place = f.model.RowColOf(c.pos);
    CHECK(place.row == c.row);
    CHECK(place.col == c.col);
  }
}

TEST_CASE("the position at a cell") {
  struct Case {
    const char* name;
    int row;
    double cells;
    int pos;
  };
  const Case cases[] = {
      {"left half of the first cell", 0, 0.4, 0},
      {"right half of the first cell", 0, 0.6, 1},
      {"on the hanging space", 0, 7.6, 7},
      {"past a wrapped row", 0, 99.0, 7},
      {"past the last row of a line", 1, 99.0, 11},
      {"left half of the tab", 2, 3.0, 12},
      {"right half of the tab", 2, 4.5, 13},
      {"right half of the last cell", 2, 8.6, 14},
      {"below every row", 5, 0.0, 14},
      {"above every row", -1, 3.0, 0},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f({"abc def ghi", "\tx"}, 10);
    CHECK(f.model.PositionAt(c.row, c.cells) == c.pos);
  }
}

TEST_CASE("edits") {
  enum Action { Type, Backspace, Delete };
  struct Case {
    const char* name;
    int anchor;
    int caret;
    Action action;
    Lines pieces;
    Lines after;
    int caretAfter;
  };
  // "alpha" 0-5, the break 5, "bravo" 6-11.
  const Case cases[] = {
      {"type", 2, 2, Type, {"X"}, {"alXpha", "bravo"}, 3},
      {"type over a selection", 2, 8, Type, {"X"}, {"alXavo"}, 3},
      {"a break", 8, 8, Type, {"", ""}, {"alpha", "br", "avo"}, 9},
      {"paste two lines", 0, 0, Type, {"1", "2"}, {"1", "2alpha", "bravo"}, 3},
      {"backspace joins", 6, 6, Backspace, {}, {"alphabravo"}, 5},
      {"backspace at the start", 0, 0, Backspace, {}, {"alpha", "bravo"}, 0},
      {"delete joins", 5, 5, Delete, {}, {"alphabravo"}, 5},
      {"delete at the end", 11, 11, Delete, {}, {"alpha", "bravo"}, 11},
      {"delete a backward selection", 9, 1, Delete, {}, {"avo"}, 1},
      {"everything deleted", 0, 11, Backspace, {}, {}, 0},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f({"alpha", "bravo"}, 80);
    f.model.Select(c.anchor, c.caret);
    if (c.action == Type)
      f.model.ReplaceSelection(c.pieces);
    else
      f.model.DeleteBeside(c.action == Delete);
    CHECK(f.lines() == c.after);
    CHECK(f.model.Caret() == c.caretAfter);
    CHECK(f.model.Anchor() == c.caretAfter);
  }
}

// Up and down keep the column they started from, through a short line.
TEST_CASE("up and down keep the column") {
  Fixture f({"abcdefgh", "ab", "abcdefgh"}, 20); // lines at 0, 9, 12
  f.model.MoveCaret(6, false);
  const int expected[][2] = {{1, 11}, {1, 18}, {-1, 11}, {-1, 6}};
  for (const auto& [direction, pos] : expected) {
    CAPTURE(direction);
    f.model.MoveRows(direction, false, false);
    CHECK(f.model.Caret() == pos);
    CHECK(f.model.PreferredCol() == 6);
  }
  f.model.ForgetColumn();
  f.model.MoveCaret(1, false);
  f.model.MoveRows(1, false, true);
  CHECK(f.model.Anchor() == 1);
  CHECK(f.model.Caret() == 10);
}

TEST_CASE("sideways and to the edges") {
  Fixture f({"abc def ghi", "x"}, 10); // rows "abc def ", "ghi", "x"
  f.model.MoveCaret(2, false);
  f.model.MoveSideways(true, false, true);
  f.model.MoveSideways(true, false, true);
  CHECK(f.model.SelText() == std::string("c "));
  f.model.MoveSideways(false, false, false); // collapses to the start
  CHECK(f.model.Caret() == 2);
  CHECK(!f.model.HasSelection());
  f.model.MoveSideways(true, true, false); // Ctrl+Right
  CHECK(f.model.Caret() == 4);

  f.model.MoveToRowEdge(true, false); // End stops before the hanging space
  CHECK(f.model.Caret() == 7);
  f.model.MoveCaret(10, false);
  f.model.MoveToRowEdge(false, true); // Shift+Home on the second row
  CHECK(f.model.Anchor() == 10);
  CHECK(f.model.Caret() == 8);
  f.model.MoveToRowEdge(true, false);
  CHECK(f.model.Caret() == 11);
  f.model.MoveToTextEdge(true, false);
  CHECK(f.model.Caret() == 13);
  f.model.MoveToTextEdge(false, true);
  CHECK(f.model.SelText() == std::string("abc def ghi\nx"));
}

// Read as UTF-8, the caret, Backspace and Delete step over whole
// characters; a byte of no sequence is a character of its own.
TEST_CASE("characters read as UTF-8") {
  struct Case {
    const char* name;
    int pos;
    int forward;
    int back;
  };
  // "a\xC3\xA9\xE4\xB8\xAD\xE9\xE2\x82b": a, é, the wide 中, a lone E9, a cut
  // E2 82, b; then the break (11) and "z" (12).
  const Case cases[] = {
      {"before a two-byte character", 1, 3, 0}, {"before a three-byte character", 3, 6, 1},
      {"before a lone byte", 6, 7, 3},          {"before a sequence cut short", 7, 8, 6},
      {"inside the cut sequence", 8, 9, 7},     {"at the end of the line", 10, 11, 9},
      {"across the break", 11, 12, 10},
  };
  const Lines text{"a\xC3\xA9\xE4\xB8\xAD\xE9\xE2\x82"
                   "b",
                   "z"};
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f(text, 40);
    f.store.SetDecoding(richedit::Decoding::Utf8);
    CHECK(f.model.CharEdge(c.pos, true) == c.forward);
    CHECK(f.model.CharEdge(c.pos, false) == c.back);
    // Delete and Backspace take exactly that character.
    f.model.Select(c.pos, c.pos);
    f.model.DeleteBeside(true);
    CHECK(f.store.Length() == 12 - (c.forward - c.pos));
    Fixture g(text, 40);
    g.store.SetDecoding(richedit::Decoding::Utf8);
    g.model.Select(c.pos, c.pos);
    g.model.DeleteBeside(false);
    CHECK(g.model.Caret() == c.back);
    CHECK(g.store.Length() == 12 - (c.pos - c.back));
  }
}

TEST_CASE("cells read as UTF-8") {
  // The wide character takes cells 3 and 4; a click in either half of it
  // lands before or after it as a whole.
  Fixture f({"a\xC3\xA9\xE4\xB8\xAD"
             "b"},
            40);
  f.store.SetDecoding(richedit::Decoding::Utf8);
  CHECK(f.model.RowColOf(3).col == 2);
  CHECK(f.model.RowColOf(6).col == 4);
  CHECK(f.model.RowColOf(7).col == 5);
  CHECK(f.model.PositionAt(0, 2.9) == 3);
  CHECK(f.model.PositionAt(0, 3.1) == 6);
  CHECK(f.model.PositionAt(0, 1.2) == 1);
}

// Thirty one-row lines in a page of ten: the top goes down to 21, where the
// last row is one above the bottom.
TEST_CASE("scrolling") {
  struct Case {
    const char* name;
    bool emptyLast;
    int startTop;
    std::int64_t rows;
    int top;
  };
  const Case cases[] = {
      {"down to the limit", false, 0, 1000, 21},
      {"up from the limit", false, 21, -5, 16},
      {"up past the top", false, 3, INT64_MIN, 0},
      {"down as far as can be", false, 3, INT64_MAX, 21},
      {"an empty last line is no row", true, 0, 1000, 21},
      {"past the limit, down stays", false, 25, 1, 25},
      {"past the limit, up moves", false, 25, -1, 24},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Lines text;
    for (int i = 0; i < 30; ++i)
      text.push_back("l" + std::to_string(i));
    if (c.emptyLast)
      text.emplace_back();
    Fixture f(text, 20);
    CHECK(f.model.CountedRows() == 30);
    CHECK(f.model.MaxTop() == 21);
    f.store.SetTop(c.startTop); // as a taller view may leave it
    f.model.ScrollBy(c.rows);
    CHECK(f.model.Top() == c.top);
  }
}

TEST_CASE("Page Down scrolls and moves") {
  Lines text;
  for (int i = 0; i < 30; ++i)
    text.push_back("l" + std::to_string(i)); // "l0".."l9" 3 positions, then 4
  Fixture f(text, 20);
  f.model.MoveRows(1, true, false);
  CHECK(f.model.Top() == 10);
  CHECK(f.model.Caret() == 30); // the start of "l10"
  f.model.MoveToTextEdge(true, false);
  CHECK(f.model.Top() == 21);
  f.model.MoveToTextEdge(false, false);
  CHECK(f.model.Top() == 0);
}

// The widget repaints on what the model reports: an empty selection moving
// is a change but shows nothing.
TEST_CASE("changes reported") {
  Fixture f({"alpha"}, 80);
  f.model.TakeChanges();
  f.model.Select(0, 0);
  CHECK(!f.model.TakeChanges().selection);
  f.model.Select(3, 3);
  const auto c = f.model.TakeChanges();
  CHECK((c.selection && !c.selectionShown && !c.text && !c.top));
  f.model.Select(3, 5);
  CHECK(f.model.TakeChanges().selectionShown);
  f.model.Select(2, 2);
  CHECK(f.model.TakeChanges().selectionShown); // the old one must go
  f.model.ReplaceSelection({"x"});
  CHECK(f.model.TakeChanges().text);
}

TEST_CASE("SplitLines") {
  struct Case {
    const char* name;
    std::string text;
    Lines pieces;
  };
  const Case cases[] = {
      {"one", "abc", {"abc"}},
      {"LF", "a\nb", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b", ""}},
      {"CR alone stays", "a\rb", {"a\rb"}},
      {"empty", "", {""}},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    CHECK(richedit::SplitLines(c.text) == c.pieces);
  }
}

// A re-wrap after the page, the width or the decoding changed: a view that
// showed the end (its top row at the limit or past it) shows it after, and
// one scrolled back keeps its top line. Thirty lines of four wide characters
// (12 bytes): one row each read as UTF-8 at 10 cells, two read as
// Windows-1252.
TEST_CASE("a re-wrap keeps the end in view") {
  using richedit::Decoding;
  struct Case {
    const char* name;
    Decoding from;
    int startTop; // -1: the limit
    int page;     // after the change
    int width;
    Decoding to;
    int top; // after the re-wrap
  };
  const auto w = Decoding::Windows1252;
  const auto u = Decoding::Utf8;
  const Case cases[] = {
      // 30 rows, page 10: the limit is 21.
      {"taller page: the top stays past the end", u, -1, 15, 10, u, 21},
      {"shorter page: back to the limit", u, -1, 5, 10, u, 26},
      {"read as Windows-1252 from the end", u, -1, 10, 10, w, 51},
      {"taller, then read as Windows-1252", u, -1, 12, 10, w, 49},
      {"taller, then read as UTF-8", w, -1, 20, 10, u, 11},
      {"wider, from the end", w, -1, 10, 12, w, 21},
      {"scrolled back, read as Windows-1252: the top line stays", u, 5, 10, 10, w, 10},
      {"scrolled back, taller: the top stays", u, 5, 20, 10, u, 5},
  };
  std::string wide;
  for (int i = 0; i < 4; ++i)
    wide += "\xE4\xB8\xAD";
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    Fixture f(Lines(30, wide), 10);
    f.store.SetDecoding(c.from);
    f.model.Rewrap(10, c.from, false);
    while (!f.model.Recount(Store::Clock::now() + std::chrono::hours(1))) {
    }
    f.model.SetTop(c.startTop < 0 ? f.model.MaxTop() : c.startTop);
    const bool showedEnd = f.model.ShowsEnd();
    CHECK(showedEnd == (c.startTop < 0));
    f.model.SetRows(c.page, c.page);
    f.model.Rewrap(c.width, c.to, showedEnd);
    while (!f.model.Recount(Store::Clock::now() + std::chrono::hours(1))) {
    }
    CHECK(f.model.Top() == c.top);
    CHECK(f.model.ShowsEnd() == showedEnd);
  }
}
