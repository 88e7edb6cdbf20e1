// Finding text in stored bytes, without a widget: matches in one line under
// each case rule and decoding, then whole-store searches forward, backward,
// round the end, and in slices.
#include "TextFind.h"
#include "Utf8.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

using richedit::Decoding;
using richedit::FindPattern;

TEST_CASE("DecodeUtf8") {
  struct Case {
    const char* name;
    std::string input;
    unsigned code;
    unsigned length; // 0: no sequence
  };
  const Case cases[] = {
      {"ASCII", "a", 0x61u, 1u},
      {"two bytes", "\xC3\xA9", 0xE9u, 2u},
      {"three bytes", "\xE2\x82\xAC", 0x20ACu, 3u},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600u, 4u},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFFu, 4u},
      {"stray continuation", "\x80", 0u, 0u},
      {"overlong two", "\xC0\xAF", 0u, 0u},
      {"overlong three", "\xE0\x80\xAF", 0u, 0u},
      {"surrogate", "\xED\xA0\x80", 0u, 0u},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0u, 0u},
      {"cut short by the end", "\xE2\x82", 0u, 0u},
      {"cut short by a byte", "\xE2\x82x", 0u, 0u},
      {"lone lead", "\xC3", 0u, 0u},
      {"F5 never leads", "\xF5\x80\x80\x80", 0u, 0u},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    const auto got = richedit::DecodeUtf8(c.input, 0);
    CHECK(got.length == c.length);
    if (c.length != 0)
      CHECK(static_cast<unsigned>(got.code) == c.code);
  }
}

TEST_CASE("CharCells") {
  struct Case {
    const char* name;
    char32_t code;
    int cells;
  };
  const Case cases[] = {
      {"latin", 0xE9, 1},
      {"euro", 0x20AC, 1},
      {"hangul jamo", 0x1100, 2},
      {"CJK ideograph", 0x4E2D, 2},
      {"hiragana", 0x3042, 2},
      {"hangul syllable", 0xAC00, 2},
      {"fullwidth A", 0xFF21, 2},
      {"halfwidth katakana", 0xFF76, 1},
      {"emoji", 0x1F600, 2},
      {"CJK extension B", 0x20000, 2},
      {"after the last wide block", 0x3FFFE, 1},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    CHECK(richedit::CharCells(c.code) == c.cells);
  }
}

TEST_CASE("in one line") {
  struct Case {
    const char* name;
    std::string line;
    std::string pattern;
    bool matchCase;
    Decoding decoding;
    int from;
    int forward;  // -1: none
    int backward; // the last match starting before from; -1: none
  };
  const auto w = Decoding::Windows1252;
  const auto u = Decoding::Utf8;
  const Case cases[] = {
      {"plain", "say hello", "hello", true, w, 0, 4, -1},
      {"case ignored", "say HeLLo", "hello", false, w, 0, 4, -1},
      {"case asked for", "say HeLLo", "hello", true, w, 0, -1, -1},
      {"from inside a match", "abab", "ab", true, w, 1, 2, 0},
      {"from a match start", "abab", "ab", true, w, 2, 2, 0},
      {"at the very end", "xab", "ab", true, w, 3, -1, 1},
      {"overlapping", "aaaa", "aa", true, w, 1, 1, 0},
      {"pattern longer than the line", "ab", "abc", false, w, 0, -1, -1},
      {"Windows-1252 accents fold", "CAF\xC9", "caf\xE9", false, w, 0, 0, -1},
      {"OE and Y diaeresis fold", "x\x8C\x9F", "\x9C\xFF", false, w, 0, 1, -1},
      {"the multiplication sign is no letter", "\xD7", "\xF7", false, w, 0, -1, -1},
      {"first byte in either case, many times", "AaAaAaAab", "ab", false, w, 0, 7, -1},
      {"UTF-8 accents fold", "CAF\xC3\x89", "caf\xC3\xA9", false, u, 0, 0, -1},
      {"UTF-8 OE folds", "\xC5\x92uvre", "\xC5\x93UVRE", false, u, 0, 0, -1},
      {"UTF-8 Cyrillic folds, across a change of lead byte",
       "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", // ПРИВЕТ
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", // привет
       false, u, 0, 0, -1},
      {"UTF-8 Greek folds",
       "x \xCE\xA3\xCE\x9F\xCE\xA6", // ΣΟΦ
       "\xCF\x83\xCE\xBF\xCF\x86",   // σοφ
       false, u, 0, 2, -1},
      {"UTF-8 Latin Extended-A folds",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x82\xC3\x93"
       "D\xC5\xB9",
       false, u, 0, 0, -1}, // Łódź
      {"UTF-8 case asked for", "CAF\xC3\x89", "CAF\xC3\xA9", true, u, 0, -1, -1},
      {"UTF-8 never inside a sequence", "\xE2\x82\xAC \x82\xAC", "\x82\xAC", false, u, 0, 4, -1},
      {"bytes that are no sequence still match", "caf\xE9!", "\xE9!", false, u, 0, 3, -1},
      {"tabs and controls are bytes like any",
       "a\tb\x01"
       "c",
       "\tB\x01", false, w, 0, 1, -1},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    const FindPattern p{c.pattern, c.matchCase, c.decoding};
    const auto f = richedit::FindForward(c.line, p, static_cast<std::size_t>(c.from));
    CHECK((f ? static_cast<int>(*f) : -1) == c.forward);
    const auto b = richedit::FindBackward(c.line, p, static_cast<std::size_t>(c.from));
    CHECK((b ? static_cast<int>(*b) : -1) == c.backward);
  }
}

TEST_CASE("against a plain search") {
  // Random lines and patterns over letters in both cases (accented ones
  // too) and spaces, checked against std::string's own search of the text
  // as is, or of both lowered by the alphabet's own pairs for a search that
  // ignores case. Latin-1 and Windows-1252 agree on every byte used.
  const char alphabet[] = {'a', 'A', 'b', 'B', ' ', '\xE9', '\xC9', 'z'};
  std::uint32_t seed = 777;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto lowered = [](std::string t) {
    for (char& c : t)
      c = c == 'A' ? 'a' : c == 'B' ? 'b' : c == '\xC9' ? '\xE9' : c;
    return t;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string line(next(30), ' ');
    for (char& c : line)
      c = alphabet[next(sizeof alphabet)];
    std::string pattern(1 + next(3), ' ');
    for (char& c : pattern)
      c = alphabet[next(sizeof alphabet)];
    const bool matchCase = next(2) == 0;
    const std::size_t from = next(static_cast<std::uint32_t>(line.size() + 2));
    CAPTURE(round);
    const FindPattern p{pattern, matchCase, Decoding::Windows1252};
    const std::string hay = matchCase ? line : lowered(line);
    const std::string needle = matchCase ? pattern : lowered(pattern);
    const std::size_t want = from <= hay.size() ? hay.find(needle, from) : std::string::npos;
    const auto got = richedit::FindForward(line, p, from);
    REQUIRE((got ? *got : std::string::npos) == want);
    std::size_t last = std::string::npos;
    for (std::size_t at = hay.find(needle); at != std::string::npos && at < from;
         at = hay.find(needle, at + 1))
      last = at;
    const auto back = richedit::FindBackward(line, p, from);
    REQUIRE((back ? *back : std::string::npos) == last);
  }
}

TEST_CASE("UTF-8 against letters lowered by their own pairs") {
  // Random text of letters that have two cases in two-byte UTF-8 (and
  // ASCII), searched ignoring case, against a search of the text lowered
  // letter by letter from the table; the match's place is turned back into
  // bytes.
  struct Letter {
    const char* bytes;
    int lower; // the index of its lower case in the table
  };
  const Letter alphabet[] = {
      {"a", 0},         {"A", 0},         {"z", 2},         {"Z", 2},         {" ", 4},
      {"\xC3\xA9", 5},  {"\xC3\x89", 5},  {"\xC5\x81", 8},  {"\xC5\x82", 8},  // é É Ł ł
      {"\xD0\x96", 10}, {"\xD0\xB6", 10}, {"\xD0\xA0", 12}, {"\xD1\x80", 12}, // Ж ж Р р
      {"\xCE\xA3", 14}, {"\xCF\x83", 14}, {"\xC5\xB8", 16}, {"\xC3\xBF", 16}, // Σ σ Ÿ ÿ
  };
  std::uint32_t seed = 4242;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto randomText = [&](int length) {
    std::vector<int> t;
    for (int i = 0; i < length; ++i)
      t.push_back(static_cast<int>(next(static_cast<std::uint32_t>(std::size(alphabet)))));
    return t;
  };
  const auto utf8 = [&](const std::vector<int>& t, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
      out += alphabet[t[i]].bytes;
    return out;
  };
  const auto lowered = [&](std::vector<int> t) {
    for (int& letter : t)
      letter = alphabet[letter].lower;
    return t;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::vector<int> text = randomText(static_cast<int>(next(20)));
    const std::vector<int> pattern = randomText(1 + static_cast<int>(next(3)));
    const std::string line = utf8(text, text.size());
    const FindPattern p{utf8(pattern, pattern.size()), false, Decoding::Utf8};
    const auto got = richedit::FindForward(line, p, 0);
    const std::vector<int> hay = lowered(text);
    const std::vector<int> needle = lowered(pattern);
    const auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    const std::size_t want = at == hay.end()
                                 ? std::string::npos
                                 : utf8(text, static_cast<std::size_t>(at - hay.begin())).size();
    CAPTURE(line);
    CAPTURE(p.bytes);
    REQUIRE((got ? *got : std::string::npos) == want);
  }
}

TEST_CASE("over the store") {
  // Lines: "one two", "", "two three", "four", "two"; positions count a
  // line break as one: line starts are 0, 8, 9, 19, 24.
  struct Case {
    const char* name;
    std::string pattern;
    int from;
    bool forward;
    int match; // -1: none
    bool wrapped;
  };
  const Case cases[] = {
      {"forward from the start", "two", 0, true, 4, false},
      {"forward from a match start finds it", "two", 4, true, 4, false},
      {"forward past it finds the next line's", "two", 5, true, 9, false},
      {"forward round the end", "two", 25, true, 4, true},
      {"forward round to the start line's beginning", "one", 1, true, 0, true},
      {"backward from the end", "two", 27, false, 24, false},
      {"backward before a match", "two", 24, false, 9, false},
      {"backward round the start", "two", 4, false, 24, true},
      {"backward round to the start line's end", "four", 19, false, 19, true},
      {"case ignored across lines", "FOUR", 0, true, 19, false},
      {"nothing", "five", 0, true, -1, false},
      {"no match across a line break", "two\r\nthree", 0, true, -1, false},
      {"an empty pattern finds nothing", "", 0, true, -1, false},
  };
  for (const Case& c : cases) {
    INFO(std::string(c.name));
    richedit::Store store(80);
    for (const char* line : {"one two", "", "two three", "four", "two"})
      store.Append(line, 0);
    richedit::Search search;
    search.Start(store, {c.pattern, false, Decoding::Windows1252}, c.from, c.forward);
    REQUIRE(search.Step(store, richedit::Search::Clock::now() + std::chrono::hours(1)));
    CHECK(!search.Running());
    CHECK((search.Found() ? static_cast<int>(search.MatchFrom()) : -1) == c.match);
    if (c.match >= 0) {
      CHECK(search.MatchTo() == search.MatchFrom() + static_cast<std::int64_t>(c.pattern.size()));
      CHECK(search.Wrapped() == c.wrapped);
    }
  }
}

TEST_CASE("a long search goes in slices") {
  // Four megabytes with the one match near the end: with a deadline that
  // has passed, every step gives the loop back, and the search still ends
  // where a search in one go would.
  richedit::Store store(80);
  const std::string filler(100, 'x');
  const int lines = 40000;
  for (int i = 0; i < lines; ++i)
    store.Append(i == lines - 3 ? filler + "needle" : filler, 0);
  richedit::Search search;
  search.Start(store, {"NEEDLE", false, Decoding::Windows1252}, 0, true);
  int steps = 0;
  while (!search.Step(store, richedit::Search::Clock::now() - std::chrono::seconds(1)))
    ++steps;
  CHECK(steps >= 4);
  REQUIRE(search.Found());
  CHECK(search.MatchFrom() == store.LineStart(lines - 3) + 100);
  // Lines appended while it ran are simply not visited this time round.
  search.Start(store, {"late", false, Decoding::Windows1252}, 0, true);
  CHECK(!search.Step(store, richedit::Search::Clock::now() - std::chrono::seconds(1)));
  store.Append("late", 0);
  while (!search.Step(store, richedit::Search::Clock::now() - std::chrono::seconds(1))) {
  }
  CHECK(!search.Found());
}

TEST_CASE("match count") {
  // Lines: "one two two", "", "twotwo", "aaaa", "Two"; line starts are
  // 0, 12, 13, 20, 25.
  struct Case {
    const char* name;
    std::string pattern;
    bool matchCase;
    int match;
    int index;
    int total;
  };
  const Case cases[] = {
      {"first of all", "two", false, 4, 1, 5},
      {"second in the same line", "two", false, 8, 2, 5},
      {"back to back in a later line", "two", false, 16, 4, 5},
      {"the last, in another case", "two", false, 25, 5, 5},
      {"case kept leaves it out", "two", true, 16, 4, 4},
      {"overlapping ones count", "aa", false, 21, 2, 3},
      {"a place that is no match", "two", false, 5, 0, 5},
      {"none at all", "five", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    richedit::Store store(80);
    for (const char* line : {"one two two", "", "twotwo", "aaaa", "Two"})
      store.Append(line, 0);
    richedit::MatchCount count;
    count.Start(store, {c.pattern, c.matchCase, Decoding::Windows1252}, c.match);
    REQUIRE(count.Step(store, richedit::MatchCount::Clock::now() + std::chrono::hours(1)));
    CHECK(!count.Running());
    CHECK(count.Index() == c.index);
    CHECK(count.Total() == c.total);
  }
}

TEST_CASE("a long count goes in slices") {
  // Four megabytes, a match every tenth line: with a deadline that has
  // passed every step gives the loop back, and the count is the one made in
  // one go; lines appended meanwhile are not counted.
  richedit::Store store(80);
  const std::string filler(100, 'x');
  const int lines = 40000;
  for (int i = 0; i < lines; ++i)
    store.Append(i % 10 == 0 ? filler + "needle" : filler, 0);
  richedit::MatchCount count;
  count.Start(store, {"NEEDLE", false, Decoding::Windows1252}, store.LineStart(30) + 100);
  int steps = 0;
  while (!count.Step(store, richedit::MatchCount::Clock::now() - std::chrono::seconds(1))) {
    if (steps++ == 0)
      store.Append("needle", 0);
  }
  CHECK(steps >= 4);
  CHECK(count.Total() == lines / 10);
  CHECK(count.Index() == 4);
}
