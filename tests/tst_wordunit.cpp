// The word functions on their edge cases, against straightforward
// versions of their algorithms on many small texts, and on texts large enough
// that a rescanning implementation would not finish.
#include "RescanningWords.h"
#include "WordUnit.h"

#include <doctest/doctest.h>

#include <climits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace rescan;

// Every word of s as NextWord walks it, checking that each view lies inside s.
std::vector<std::string> WalkedWords(const std::string& s) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  for (;;) {
    const std::string_view word = NextWord(s, pos);
    // This test has to come before the pointer arithmetic, because at the end of the text NextWord
    // returns a default view whose data pointer does not point into s.
    if (word.empty())
      break;
    // The position must be exactly one past the word's last byte: for " ab c" the first view
    // covers bytes 1 and 2 and leaves pos at 3. On a mismatch the returned list equals none that
    // the tests expect, so the caller's comparison fails and prints the reason.
    if (word.data() < s.data() || word.data() + word.size() > s.data() + s.size() ||
        pos != static_cast<std::size_t>(word.data() + word.size() - s.data()))
      return {"<a view outside the text, or the position not after it>"};
    words.emplace_back(word);
  }
  // Trailing separators have to be consumed too: after the last word of "a  " pos is 1, and the
  // call that finds no word moves it to 3.
  if (pos != s.size())
    return {"<the position not at the end>"};
  return words;
}

// Puts the separator back whatever a test does, so later tests see a space.
class SeparatorScope final {
public:
  explicit SeparatorScope(char sep) { Separator = sep; }
  // This restores a space, not the value found on entry, so scopes must not be nested. It also
  // runs when a failed REQUIRE leaves the test by an exception.
  ~SeparatorScope() { Separator = ' '; }
  // A copy would reset the separator when it was destroyed, while the original scope was still in
  // use.
  SeparatorScope(const SeparatorScope&) = delete;
  SeparatorScope& operator=(const SeparatorScope&) = delete;
};

// Every string over alphabet of length 0 to maxLength.
std::vector<std::string> AllStrings(const std::string& alphabet, std::size_t maxLength) {
  std::vector<std::string> all{""};
  // The strings from begin to end are those of the previous length, and each is extended by each
  // letter. For "ab" and maxLength 2 this gives the empty string, then a, b, then aa, ab, ba, bb.
  for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
    // The end is taken before the inner loops append to the same vector; reading all.size() in
    // their condition would keep them running on their own output.
    const std::size_t end = all.size();
    for (std::size_t i = begin; i < end; ++i)
      for (const char c : alphabet)
        all.push_back(all[i] + c);
    begin = end;
  }
  return all;
}

// The alphabet must not be empty, since its size minus one would wrap. Both bounds are inclusive,
// so empty texts occur. The generator is passed by reference so that successive calls continue one
// repeatable sequence.
std::string RandomText(std::mt19937& rng, const std::string& alphabet, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(length(rng), ' ');
  for (char& c : s)
    c = alphabet[pick(rng)];
  return s;
}

// One row of a word-splitting table: the text and what is expected of it
// with the separator given.
struct Row {
  std::string name;
  char sep;
  std::string text;
  // The meaning depends on the table: the expected count for WordCount, the word number asked for
  // in GetWord, and unused for TrimSep.
  int n;
  std::string expected;
};

// Each word-splitting row once with spaces and once with every space turned
// into a carriage return, the CR rows splitting at CR.
void AddBothSeparators(std::vector<Row>& rows, const char* name, std::string text,
                       std::string expected, int n = 0) {
  // The space row must be stored first, because the loops below rewrite text and expected in
  // place.
  rows.push_back({std::string("space: ") + name, ' ', text, n, expected});
  for (char& c : text)
    if (c == ' ')
      c = '\r';
  // The expected text can hold separators as well: TrimSep keeps inner runs, so "a  b" has to
  // become "a\r\rb".
  for (char& c : expected)
    if (c == ' ')
      c = '\r';
  rows.push_back({std::string("cr: ") + name, '\r', text, n, expected});
}

} // namespace

TEST_CASE("the separator starts as a space") {
  CHECK(Separator == ' ');
}

TEST_CASE("TrimSep") {
  std::vector<Row> rows;
  AddBothSeparators(rows, "empty", "", "");
  AddBothSeparators(rows, "one separator", " ", "");
  AddBothSeparators(rows, "only separators", "   ", "");
  AddBothSeparators(rows, "leading", " a", "a");
  AddBothSeparators(rows, "trailing", "a ", "a");
  AddBothSeparators(rows, "one character", "a", "a");
  AddBothSeparators(rows, "inner runs stay", "  a  b   c  ", "a  b   c");
  rows.push_back({"cr: spaces are text", '\r', "\r a b \r\r", 0, " a b "});
  // The explicit lengths are needed because building a string from a plain literal would stop at
  // the first nul.
  rows.push_back(
      {"space: nul is text", ' ', std::string(" \0a\0 ", 5), 0, std::string("\0a\0", 3)});
  for (const Row& row : rows) {
    CAPTURE(row.name);
    const SeparatorScope scope(row.sep);
    CHECK(TrimSep(row.text) == row.expected);
  }
}

TEST_CASE("WordCount") {
  std::vector<Row> rows;
  AddBothSeparators(rows, "empty", "", "", 0);
  AddBothSeparators(rows, "one separator", " ", "", 0);
  AddBothSeparators(rows, "only separators", "   ", "", 0);
  AddBothSeparators(rows, "one letter", "a", "", 1);
  AddBothSeparators(rows, "leading", " a", "", 1);
  AddBothSeparators(rows, "trailing", "a ", "", 1);
  AddBothSeparators(rows, "one word", "ab", "", 1);
  AddBothSeparators(rows, "two words", "a b", "", 2);
  AddBothSeparators(rows, "a run is one gap", "a  b", "", 2);
  AddBothSeparators(rows, "three words", "  a  b   c  ", "", 3);
  rows.push_back({"cr: spaces are text", '\r', "a b\r\rc d\r", 2, ""});
  for (const Row& row : rows) {
    CAPTURE(row.name);
    const SeparatorScope scope(row.sep);
    CHECK(WordCount(row.text) == row.n);
    // Words and WordCount are checked against the same number, and the walk then against Words, so
    // the three ways of splitting must agree on each row.
    CHECK(static_cast<int>(Words(row.text).size()) == row.n);
    CHECK(WalkedWords(row.text) == Words(row.text));
  }
}

TEST_CASE("GetWord") {
  std::vector<Row> rows;
  AddBothSeparators(rows, "first", "  a  b   c  ", "a", 1);
  AddBothSeparators(rows, "middle", "  a  b   c  ", "b", 2);
  AddBothSeparators(rows, "last", "  a  b   c  ", "c", 3);
  AddBothSeparators(rows, "past the last", "  a  b   c  ", "", 4);
  AddBothSeparators(rows, "zero", "  a  b   c  ", "", 0);
  AddBothSeparators(rows, "negative", "  a  b   c  ", "", -1);
  AddBothSeparators(rows, "of nothing", "   ", "", 1);
  AddBothSeparators(rows, "longer words", "hello  big world", "world", 3);
  rows.push_back({"cr: a line with spaces", '\r', "\rPORT 23\r\rhello there\r", 2, "hello there"});
  for (const Row& row : rows) {
    CAPTURE(row.name);
    const SeparatorScope scope(row.sep);
    CHECK(GetWord(row.n, row.text) == row.expected);
    const auto words = Words(row.text);
    // The rows for zero, a negative number and past the last word have no element to index; for
    // them only GetWord's empty result is checked.
    if (row.n >= 1 && row.n <= static_cast<int>(words.size()))
      CHECK(words[static_cast<std::size_t>(row.n - 1)] == row.expected);
  }
}

TEST_CASE("CopyRange") {
  struct Case {
    const char* name;
    std::string text;
    // Positions count from 1 and both ends are included, so 2 to 4 of "abcdef" is "bcd".
    int from;
    int to;
    std::string expected;
  };
  // The INT_MIN and INT_MAX rows must be turned away by the bounds tests before To - From is
  // computed, as that subtraction would overflow an int.
  const Case cases[] = {
      {"inside", "abcdef", 2, 4, "bcd"},
      {"whole", "abcdef", 1, 6, "abcdef"},
      {"one character", "abc", 3, 3, "c"},
      {"from zero", "abc", 0, 2, ""},
      {"to past the end is not clamped", "abc", 2, 5, ""},
      {"to before from", "abc", 3, 1, ""},
      {"from past the end", "abc", 4, 4, ""},
      {"empty text", "", 1, 0, ""},
      {"extreme bounds", "abc", INT_MIN, INT_MAX, ""},
      {"to very negative", "abc", 1, INT_MIN, ""},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    CHECK(CopyRange(c.text, c.from, c.to) == c.expected);
  }
}

TEST_CASE("the word functions match their algorithms") {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> offset(-3, 3);
  for (int round = 0; round < 20000; ++round) {
    const char sep = round % 2 == 0 ? ' ' : '\r';
    const SeparatorScope scope(sep);
    // The alphabet holds both separators, so in each round the one not in force has to be treated
    // as ordinary text.
    const std::string s = RandomText(rng, std::string("ab \r", 4), 12);
    const std::string where = Describe({s}) + (sep == ' ' ? "(space)" : "(cr)");
    REQUIRE_MESSAGE(TrimSep(s) == ref::TrimSep(s), where);
    const int count = ref::WordCount(s);
    REQUIRE_MESSAGE(WordCount(s) == count, where);
    const auto words = Words(s);
    REQUIRE_MESSAGE(static_cast<int>(words.size()) == count, where);
    REQUIRE_MESSAGE(WalkedWords(s) == words, where);
    // The range runs one past the valid numbers above and two below, covering -1, 0 and a word
    // after the last.
    for (int n = -1; n <= count + 1; ++n) {
      REQUIRE_MESSAGE(GetWord(n, s) == ref::GetWord(n, s), (where + " n=" + std::to_string(n)));
      if (n >= 1 && n <= count)
        REQUIRE_MESSAGE(words[static_cast<std::size_t>(n - 1)] == ref::GetWord(n, s), where);
    }
    const int length = static_cast<int>(s.size());
    // From lands within 3 of position 1 or of the middle, and to within 3 of the length or of from
    // + 1. Ranges that are valid, reversed, before the start and past the end therefore all can
    // arise.
    const int from = offset(rng) + (round % 3 == 0 ? 1 : length / 2);
    const int to = offset(rng) + (round % 5 == 0 ? length : from + 1);
    REQUIRE_MESSAGE(CopyRange(s, from, to) == ref::CopyRange(s, from, to),
                    (where + " from=" + std::to_string(from) + " to=" + std::to_string(to)));
  }
}

TEST_CASE("ReplaceAll") {
  struct Case {
    const char* name;
    std::string text, find, repl, expected;
  };
  // The expected texts follow from replacing the leftmost occurrence and starting again. "ababa"
  // without "aba" leaves "ba", where taking the right one would leave "ab". "aaab" with "ab" to
  // "bb" goes through "aabb" and "abbb" to "bbbb". The absent find is accepted despite its pair,
  // since the pair is judged only once a match is found.
  const Case cases[] = {
      {"remove a letter", "aXbXc", "X", "", "abc"},
      {"remove everything", "XX", "X", "", ""},
      {"empty find", "abc", "", "", "abc"},
      {"empty find, any repl", "abc", "", "abc", "abc"},
      {"formed occurrences go too", "aabb", "ab", "", ""},
      {"leftmost first", "ababa", "aba", "", "ba"},
      {"nested", "xaabcbcy", "abc", "", "xy"},
      {"crlf", "a\r\nb\n\r", "\r\n", "", "ab\n\r"},
      {"shorter repl rescans", "aaab", "ab", "b", "b"},
      {"one byte by a longer text", "a.b.c", ".", ", ", "a, b, c"},
      {"replacement spreads to the left", "aaab", "ab", "bb", "bbbb"},
      {"replacement spreads to the right", "abbb", "ab", "cca", "cccccca"},
      {"absent find with an endless pair", "xyz", "ab", "abab", "xyz"},
      {"nul bytes", std::string("a\0\0b", 4), std::string("\0", 1), "", "ab"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    CHECK(ReplaceAll(c.text, c.find, c.repl) == c.expected);
  }
}

TEST_CASE("endless replacements are refused") {
  struct Case {
    const char* name;
    std::string text, find, repl;
  };
  // The swap would in fact end at "ba" after one step. It is refused because the test looks at the
  // pair alone: "ba" ends with the start of "ab", and "ab" ends with the start of "ba", so
  // occurrences could form on both sides.
  const Case cases[] = {
      {"repl is find", "ab", "ab", "ab"},     {"repl contains find", "xabx", "ab", "abab"},
      {"one byte doubled", "a", "a", "aa"},   {"formed on both sides", "aab", "ab", "bbaa"},
      {"swap, not proven", "ab", "ab", "ba"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    try {
      ReplaceAll(c.text, c.find, c.repl);
      // FAIL leaves by an exception of doctest's own, which the handler below does not catch.
      FAIL("the replacement was accepted");
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      // Both refusal messages begin with this word, so the check holds for either reason.
      CHECK(message.find("Remplacement") == 0);
    }
  }
}

TEST_CASE("ReplaceAll matches rescanning on every small text") {
  // The lists hold 511 texts, 15 patterns and 31 replacements, the empty string among each, which
  // makes 237,615 combinations.
  const auto texts = AllStrings("ab", 8);
  const auto finds = AllStrings("ab", 3);
  const auto repls = AllStrings("ab", 4);
  for (const std::string& find : finds)
    for (const std::string& repl : repls)
      for (const std::string& s : texts) {
        const std::string failure = CheckReplace(s, find, repl);
        REQUIRE_MESSAGE(failure.empty(), failure);
      }
}

TEST_CASE("ReplaceAll matches rescanning on random texts") {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> findLength(1, 4);
  for (int round = 0; round < 40000; ++round) {
    const std::string alphabet = round % 2 == 0 ? "ab" : "abc";
    std::string find = RandomText(rng, alphabet, 4);
    // An empty pattern would return the text unchanged and test little. The substitute is a prefix
    // of the alphabet, and substr clamps it: length 4 of "ab" is still "ab".
    if (find.empty())
      find = alphabet.substr(0, findLength(rng));
    const std::string repl = RandomText(rng, alphabet, 6);
    // Seed the text with the pattern so that most rounds replace something.
    std::string s = RandomText(rng, alphabet, 10);
    s.insert(s.size() / 2, find);
    const std::string failure = CheckReplace(s, find, repl);
    REQUIRE_MESSAGE(failure.empty(), failure);
  }
}

TEST_CASE("a large read splits into lines") {
  // About 10 MB of lines with runs of CRs and a few empty ones, which a
  // rescanning split would take minutes over.
  const SeparatorScope scope('\r');
  std::string text;
  std::vector<std::string> lines;
  // The loop stops soon after 10,000,000 bytes, so this leaves room for the last line and for the
  // two CRs inserted in front.
  text.reserve(11'000'000);
  for (int i = 0; text.size() < 10'000'000; ++i) {
    lines.push_back("line " + std::to_string(i) + " \x01 payload");
    text += lines.back();
    text.append(i % 7 == 0 ? 3 : 1, '\r');
  }
  text.insert(0, "\r\r");
  const auto words = Words(text);
  REQUIRE(words.size() == lines.size());
  CHECK(words == lines);
  CHECK(WalkedWords(text) == lines);
  CHECK(WordCount(text) == static_cast<int>(lines.size()));
  CHECK(GetWord(static_cast<int>(lines.size()), text) == lines.back());
  CHECK(GetWord(static_cast<int>(lines.size()) + 1, text).empty());
  // The last line has index size - 1, and the loop above put three CRs after indexes divisible by
  // 7 and one after the others. With the two leading CRs this gives the exact span TrimSep must
  // keep.
  const std::size_t trailing = (lines.size() - 1) % 7 == 0 ? 3 : 1;
  CHECK(TrimSep(text) == text.substr(2, text.size() - 2 - trailing));
}

TEST_CASE("large replacements are linear") {
  constexpr std::size_t half = 5'000'000;
  // Every removal forms the next one: the rescanning would restart 5 million times.
  CHECK(ReplaceAll(std::string(half, 'a') + std::string(half, 'b'), "ab", "").empty());
  // Line feeds out of 10 MB of received text.
  std::string received;
  std::string expected;
  for (int i = 0; received.size() < 2 * half; ++i) {
    const std::string line = "row " + std::to_string(i);
    received += line + (i % 3 == 0 ? "\n\n" : "\n");
    expected += line;
  }
  // One byte replaced by nothing takes ReplaceAll's run-copying branch, while the other cases here
  // go through Rewrite.
  CHECK(ReplaceAll(received, "\n", "") == expected);
  // Each replacement re-forms an occurrence one byte to its left.
  CHECK(ReplaceAll(std::string(half, 'a') + "b", "ab", "bb") == std::string(half + 1, 'b'));
  // Each replacement re-forms an occurrence inside what it placed.
  const std::string grown = ReplaceAll("a" + std::string(half, 'b'), "ab", "cca");
  // Each b turns into two c's while the single a moves right: "abb" becomes "ccab", then "cccca".
  // The result outgrows the input, so Rewrite's buffers have to be enlarged on the way.
  CHECK(grown.size() == 2 * half + 1);
  CHECK(grown == std::string(2 * half, 'c') + "a");
}
