// The word functions on their edge cases, against straightforward
// versions of their algorithms on many small texts, and on texts large enough
// that a rescanning implementation would not finish.
#include "RescanningWords.h"
#include "WordUnit.h"

#include <QTest>

#include <optional>
#include <random>
#include <stdexcept>

namespace {

QByteArray Show(const std::string& s) {
  return QByteArray::fromStdString(s);
}

std::string Bytes(const QByteArray& a) {
  return a.toStdString();
}

using namespace rescan;

// Every word of s as NextWord walks it, checking that each view lies inside s.
std::vector<std::string> WalkedWords(const std::string& s) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  for (;;) {
    const std::string_view word = NextWord(s, pos);
    if (word.empty())
      break;
    if (word.data() < s.data() || word.data() + word.size() > s.data() + s.size() ||
        pos != static_cast<std::size_t>(word.data() + word.size() - s.data()))
      return {"<a view outside the text, or the position not after it>"};
    words.emplace_back(word);
  }
  if (pos != s.size())
    return {"<the position not at the end>"};
  return words;
}

// Puts the separator back whatever a test does, so later tests see a space.
class SeparatorScope final {
public:
  explicit SeparatorScope(char sep) { Separator = sep; }
  ~SeparatorScope() { Separator = ' '; }
  SeparatorScope(const SeparatorScope&) = delete;
  SeparatorScope& operator=(const SeparatorScope&) = delete;
};

// Every string over alphabet of length 0 to maxLength.
std::vector<std::string> AllStrings(const std::string& alphabet, std::size_t maxLength) {
  std::vector<std::string> all{""};
  for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
    const std::size_t end = all.size();
    for (std::size_t i = begin; i < end; ++i)
      for (const char c : alphabet)
        all.push_back(all[i] + c);
    begin = end;
  }
  return all;
}

std::string RandomText(std::mt19937& rng, const std::string& alphabet, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(length(rng), ' ');
  for (char& c : s)
    c = alphabet[pick(rng)];
  return s;
}

// Each word-splitting row once with spaces and once with every space turned
// into a carriage return, the CR rows splitting at CR.
void AddBothSeparators(const char* name, QByteArray text, QByteArray expected, int n = 0) {
  QTest::newRow((std::string("space: ") + name).c_str()) << ' ' << text << n << expected;
  text.replace(' ', '\r');
  expected.replace(' ', '\r');
  QTest::newRow((std::string("cr: ") + name).c_str()) << '\r' << text << n << expected;
}

} // namespace

class TestWordUnit final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void cleanup() { Separator = ' '; }

  void separatorStartsAsASpace() { QCOMPARE(Separator, ' '); }

  void trimSep_data() {
    QTest::addColumn<char>("sep");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("unused");
    QTest::addColumn<QByteArray>("expected");
    AddBothSeparators("empty", "", "");
    AddBothSeparators("one separator", " ", "");
    AddBothSeparators("only separators", "   ", "");
    AddBothSeparators("leading", " a", "a");
    AddBothSeparators("trailing", "a ", "a");
    AddBothSeparators("one character", "a", "a");
    AddBothSeparators("inner runs stay", "  a  b   c  ", "a  b   c");
    QTest::newRow("cr: spaces are text")
        << '\r' << QByteArray("\r a b \r\r") << 0 << QByteArray(" a b ");
    QTest::newRow("space: nul is text")
        << ' ' << QByteArray(" \0a\0 ", 5) << 0 << QByteArray("\0a\0", 3);
  }
  void trimSep() {
    QFETCH(char, sep);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const SeparatorScope scope(sep);
    QCOMPARE(Show(TrimSep(Bytes(text))), expected);
  }

  void wordCount_data() {
    QTest::addColumn<char>("sep");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("unused");
    AddBothSeparators("empty", "", "", 0);
    AddBothSeparators("one separator", " ", "", 0);
    AddBothSeparators("only separators", "   ", "", 0);
    AddBothSeparators("one letter", "a", "", 1);
    AddBothSeparators("leading", " a", "", 1);
    AddBothSeparators("trailing", "a ", "", 1);
    AddBothSeparators("one word", "ab", "", 1);
    AddBothSeparators("two words", "a b", "", 2);
    AddBothSeparators("a run is one gap", "a  b", "", 2);
    AddBothSeparators("three words", "  a  b   c  ", "", 3);
    QTest::newRow("cr: spaces are text") << '\r' << QByteArray("a b\r\rc d\r") << 2 << QByteArray();
  }
  void wordCount() {
    QFETCH(char, sep);
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    const SeparatorScope scope(sep);
    QCOMPARE(WordCount(Bytes(text)), count);
    QCOMPARE(static_cast<int>(Words(Bytes(text)).size()), count);
    QVERIFY(WalkedWords(Bytes(text)) == Words(Bytes(text)));
  }

  void getWord_data() {
    QTest::addColumn<char>("sep");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("expected");
    AddBothSeparators("first", "  a  b   c  ", "a", 1);
    AddBothSeparators("middle", "  a  b   c  ", "b", 2);
    AddBothSeparators("last", "  a  b   c  ", "c", 3);
    AddBothSeparators("past the last", "  a  b   c  ", "", 4);
    AddBothSeparators("zero", "  a  b   c  ", "", 0);
    AddBothSeparators("negative", "  a  b   c  ", "", -1);
    AddBothSeparators("of nothing", "   ", "", 1);
    AddBothSeparators("longer words", "hello  big world", "world", 3);
    QTest::newRow("cr: a line with spaces")
        << '\r' << QByteArray("\rPORT 23\r\rhello there\r") << 2 << QByteArray("hello there");
  }
  void getWord() {
    QFETCH(char, sep);
    QFETCH(QByteArray, text);
    QFETCH(int, n);
    QFETCH(QByteArray, expected);
    const SeparatorScope scope(sep);
    QCOMPARE(Show(GetWord(n, Bytes(text))), expected);
    const auto words = Words(Bytes(text));
    if (n >= 1 && n <= static_cast<int>(words.size()))
      QCOMPARE(Show(words[static_cast<std::size_t>(n - 1)]), expected);
  }

  void copyRange_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside") << QByteArray("abcdef") << 2 << 4 << QByteArray("bcd");
    QTest::newRow("whole") << QByteArray("abcdef") << 1 << 6 << QByteArray("abcdef");
    QTest::newRow("one character") << QByteArray("abc") << 3 << 3 << QByteArray("c");
    QTest::newRow("from zero") << QByteArray("abc") << 0 << 2 << QByteArray();
    QTest::newRow("to past the end is not clamped") << QByteArray("abc") << 2 << 5 << QByteArray();
    QTest::newRow("to before from") << QByteArray("abc") << 3 << 1 << QByteArray();
    QTest::newRow("from past the end") << QByteArray("abc") << 4 << 4 << QByteArray();
    QTest::newRow("empty text") << QByteArray() << 1 << 0 << QByteArray();
    QTest::newRow("extreme bounds") << QByteArray("abc") << INT_MIN << INT_MAX << QByteArray();
    QTest::newRow("to very negative") << QByteArray("abc") << 1 << INT_MIN << QByteArray();
  }
  void copyRange() {
    QFETCH(QByteArray, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, expected);
    QCOMPARE(Show(CopyRange(Bytes(text), from, to)), expected);
  }

  void wordFunctionsMatchTheirAlgorithms() {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> offset(-3, 3);
    for (int round = 0; round < 20000; ++round) {
      const char sep = round % 2 == 0 ? ' ' : '\r';
      const SeparatorScope scope(sep);
      const std::string s = RandomText(rng, std::string("ab \r", 4), 12);
      const std::string where = Describe({s}) + (sep == ' ' ? "(space)" : "(cr)");
      QVERIFY2(TrimSep(s) == ref::TrimSep(s), where.c_str());
      const int count = ref::WordCount(s);
      QVERIFY2(WordCount(s) == count, where.c_str());
      const auto words = Words(s);
      QVERIFY2(static_cast<int>(words.size()) == count, where.c_str());
      QVERIFY2(WalkedWords(s) == words, where.c_str());
      for (int n = -1; n <= count + 1; ++n) {
        QVERIFY2(GetWord(n, s) == ref::GetWord(n, s), (where + " n=" + std::to_string(n)).c_str());
        if (n >= 1 && n <= count)
          QVERIFY2(words[static_cast<std::size_t>(n - 1)] == ref::GetWord(n, s), where.c_str());
      }
      const int length = static_cast<int>(s.size());
      const int from = offset(rng) + (round % 3 == 0 ? 1 : length / 2);
      const int to = offset(rng) + (round % 5 == 0 ? length : from + 1);
      QVERIFY2(CopyRange(s, from, to) == ref::CopyRange(s, from, to),
               (where + " from=" + std::to_string(from) + " to=" + std::to_string(to)).c_str());
    }
  }

  void replaceAll_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("find");
    QTest::addColumn<QByteArray>("repl");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("remove a letter")
        << QByteArray("aXbXc") << QByteArray("X") << QByteArray() << QByteArray("abc");
    QTest::newRow("remove everything")
        << QByteArray("XX") << QByteArray("X") << QByteArray() << QByteArray();
    QTest::newRow("empty find") << QByteArray("abc") << QByteArray() << QByteArray()
                                << QByteArray("abc");
    QTest::newRow("empty find, any repl")
        << QByteArray("abc") << QByteArray() << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("formed occurrences go too")
        << QByteArray("aabb") << QByteArray("ab") << QByteArray() << QByteArray();
    QTest::newRow("leftmost first")
        << QByteArray("ababa") << QByteArray("aba") << QByteArray() << QByteArray("ba");
    QTest::newRow("nested") << QByteArray("xaabcbcy") << QByteArray("abc") << QByteArray()
                            << QByteArray("xy");
    QTest::newRow("crlf") << QByteArray("a\r\nb\n\r") << QByteArray("\r\n") << QByteArray()
                          << QByteArray("ab\n\r");
    QTest::newRow("shorter repl rescans")
        << QByteArray("aaab") << QByteArray("ab") << QByteArray("b") << QByteArray("b");
    QTest::newRow("one byte by a longer text")
        << QByteArray("a.b.c") << QByteArray(".") << QByteArray(", ") << QByteArray("a, b, c");
    QTest::newRow("replacement spreads to the left")
        << QByteArray("aaab") << QByteArray("ab") << QByteArray("bb") << QByteArray("bbbb");
    QTest::newRow("replacement spreads to the right")
        << QByteArray("abbb") << QByteArray("ab") << QByteArray("cca") << QByteArray("cccccca");
    QTest::newRow("absent find with an endless pair")
        << QByteArray("xyz") << QByteArray("ab") << QByteArray("abab") << QByteArray("xyz");
    QTest::newRow("nul bytes") << QByteArray("a\0\0b", 4) << QByteArray("\0", 1) << QByteArray()
                               << QByteArray("ab");
  }
  void replaceAll() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, find);
    QFETCH(QByteArray, repl);
    QFETCH(QByteArray, expected);
    QCOMPARE(Show(ReplaceAll(Bytes(text), Bytes(find), Bytes(repl))), expected);
  }

  void endlessReplacementsAreRefused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("find");
    QTest::addColumn<QByteArray>("repl");
    QTest::newRow("repl is find") << QByteArray("ab") << QByteArray("ab") << QByteArray("ab");
    QTest::newRow("repl contains find")
        << QByteArray("xabx") << QByteArray("ab") << QByteArray("abab");
    QTest::newRow("one byte doubled") << QByteArray("a") << QByteArray("a") << QByteArray("aa");
    QTest::newRow("formed on both sides")
        << QByteArray("aab") << QByteArray("ab") << QByteArray("bbaa");
    QTest::newRow("swap, not proven") << QByteArray("ab") << QByteArray("ab") << QByteArray("ba");
  }
  void endlessReplacementsAreRefused() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, find);
    QFETCH(QByteArray, repl);
    try {
      ReplaceAll(Bytes(text), Bytes(find), Bytes(repl));
      QFAIL("the replacement was accepted");
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      QVERIFY(message.find("Remplacement") == 0);
    }
  }

  void replaceAllMatchesRescanningOnEverySmallText() {
    const auto texts = AllStrings("ab", 8);
    const auto finds = AllStrings("ab", 3);
    const auto repls = AllStrings("ab", 4);
    for (const std::string& find : finds)
      for (const std::string& repl : repls)
        for (const std::string& s : texts) {
          const std::string failure = CheckReplace(s, find, repl);
          QVERIFY2(failure.empty(), failure.c_str());
        }
  }

  void replaceAllMatchesRescanningOnRandomTexts() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> findLength(1, 4);
    for (int round = 0; round < 40000; ++round) {
      const std::string alphabet = round % 2 == 0 ? "ab" : "abc";
      std::string find = RandomText(rng, alphabet, 4);
      if (find.empty())
        find = alphabet.substr(0, findLength(rng));
      const std::string repl = RandomText(rng, alphabet, 6);
      // Seed the text with the pattern so that most rounds replace something.
      std::string s = RandomText(rng, alphabet, 10);
      s.insert(s.size() / 2, find);
      const std::string failure = CheckReplace(s, find, repl);
      QVERIFY2(failure.empty(), failure.c_str());
    }
  }

  void largeReadSplitsIntoLines() {
    // About 10 MB of lines with runs of CRs and a few empty ones, which a
    // rescanning split would take minutes over.
    const SeparatorScope scope('\r');
    std::string text;
    std::vector<std::string> lines;
    text.reserve(11'000'000);
    for (int i = 0; text.size() < 10'000'000; ++i) {
      lines.push_back("line " + std::to_string(i) + " \x01 payload");
      text += lines.back();
      text.append(i % 7 == 0 ? 3 : 1, '\r');
    }
    text.insert(0, "\r\r");
    const auto words = Words(text);
    QCOMPARE(words.size(), lines.size());
    QVERIFY(words == lines);
    QVERIFY(WalkedWords(text) == lines);
    QCOMPARE(WordCount(text), static_cast<int>(lines.size()));
    QCOMPARE(Show(GetWord(static_cast<int>(lines.size()), text)), Show(lines.back()));
    QCOMPARE(Show(GetWord(static_cast<int>(lines.size()) + 1, text)), QByteArray());
    const std::size_t trailing = (lines.size() - 1) % 7 == 0 ? 3 : 1;
    QVERIFY(TrimSep(text) == text.substr(2, text.size() - 2 - trailing));
  }

  void largeReplacementsAreLinear() {
    constexpr std::size_t half = 5'000'000;
    // Every removal forms the next one: the rescanning would restart 5 million times.
    QCOMPARE(ReplaceAll(std::string(half, 'a') + std::string(half, 'b'), "ab", "").size(),
             std::size_t{0});
    // Line feeds out of 10 MB of received text.
    std::string received;
    std::string expected;
    for (int i = 0; received.size() < 2 * half; ++i) {
      const std::string line = "row " + std::to_string(i);
      received += line + (i % 3 == 0 ? "\n\n" : "\n");
      expected += line;
    }
    QVERIFY(ReplaceAll(received, "\n", "") == expected);
    // Each replacement re-forms an occurrence one byte to its left.
    QVERIFY(ReplaceAll(std::string(half, 'a') + "b", "ab", "bb") == std::string(half + 1, 'b'));
    // Each replacement re-forms an occurrence inside what it placed.
    std::string grown = ReplaceAll("a" + std::string(half, 'b'), "ab", "cca");
    QCOMPARE(grown.size(), 2 * half + 1);
    QVERIFY(grown == std::string(2 * half, 'c') + "a");
  }
};

QTEST_APPLESS_MAIN(TestWordUnit)
#include "tst_wordunit.moc"
