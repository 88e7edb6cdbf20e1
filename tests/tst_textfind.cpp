// Finding text in stored bytes, without a widget: matches in one line under
// each case rule and decoding, then whole-store searches forward, backward,
// round the end, and in slices.
#include "TextFind.h"
#include "Utf8.h"

#include <QTest>

using richedit::Decoding;
using richedit::FindPattern;

Q_DECLARE_METATYPE(richedit::Decoding)

namespace {

std::string bytes(const QByteArray& b) {
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

} // namespace

class TestTextFind final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void decodeUtf8_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<uint>("code");
    QTest::addColumn<uint>("length"); // 0: no sequence
    QTest::newRow("ASCII") << QByteArray("a") << 0x61u << 1u;
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << 0xE9u << 2u;
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << 0x20ACu << 3u;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << 0x1F600u << 4u;
    QTest::newRow("highest") << QByteArray("\xF4\x8F\xBF\xBF") << 0x10FFFFu << 4u;
    QTest::newRow("stray continuation") << QByteArray("\x80") << 0u << 0u;
    QTest::newRow("overlong two") << QByteArray("\xC0\xAF") << 0u << 0u;
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << 0u << 0u;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << 0u << 0u;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0u << 0u;
    QTest::newRow("cut short by the end") << QByteArray("\xE2\x82") << 0u << 0u;
    QTest::newRow("cut short by a byte") << QByteArray("\xE2\x82x") << 0u << 0u;
    QTest::newRow("lone lead") << QByteArray("\xC3") << 0u << 0u;
    QTest::newRow("F5 never leads") << QByteArray("\xF5\x80\x80\x80") << 0u << 0u;
  }

  void decodeUtf8() {
    QFETCH(QByteArray, input);
    QFETCH(uint, code);
    QFETCH(uint, length);
    const auto c = richedit::DecodeUtf8(bytes(input), 0);
    QCOMPARE(c.length, length);
    if (length != 0)
      QCOMPARE(uint(c.code), code);
  }

  void charCells_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("cells");
    QTest::newRow("latin") << 0xE9u << 1;
    QTest::newRow("euro") << 0x20ACu << 1;
    QTest::newRow("hangul jamo") << 0x1100u << 2;
    QTest::newRow("CJK ideograph") << 0x4E2Du << 2;
    QTest::newRow("hiragana") << 0x3042u << 2;
    QTest::newRow("hangul syllable") << 0xAC00u << 2;
    QTest::newRow("fullwidth A") << 0xFF21u << 2;
    QTest::newRow("halfwidth katakana") << 0xFF76u << 1;
    QTest::newRow("emoji") << 0x1F600u << 2;
    QTest::newRow("CJK extension B") << 0x20000u << 2;
    QTest::newRow("after the last wide block") << 0x3FFFEu << 1;
  }

  void charCells() {
    QFETCH(uint, code);
    QFETCH(int, cells);
    QCOMPARE(richedit::CharCells(static_cast<char32_t>(code)), cells);
  }

  void inOneLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<Decoding>("decoding");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("forward");  // -1: none
    QTest::addColumn<int>("backward"); // the last match starting before from; -1: none
    const auto w = Decoding::Windows1252;
    const auto u = Decoding::Utf8;
    QTest::newRow("plain") << QByteArray("say hello") << QByteArray("hello") << true << w << 0 << 4
                           << -1;
    QTest::newRow("case ignored") << QByteArray("say HeLLo") << QByteArray("hello") << false << w
                                  << 0 << 4 << -1;
    QTest::newRow("case asked for")
        << QByteArray("say HeLLo") << QByteArray("hello") << true << w << 0 << -1 << -1;
    QTest::newRow("from inside a match")
        << QByteArray("abab") << QByteArray("ab") << true << w << 1 << 2 << 0;
    QTest::newRow("from a match start")
        << QByteArray("abab") << QByteArray("ab") << true << w << 2 << 2 << 0;
    QTest::newRow("at the very end")
        << QByteArray("xab") << QByteArray("ab") << true << w << 3 << -1 << 1;
    QTest::newRow("overlapping") << QByteArray("aaaa") << QByteArray("aa") << true << w << 1 << 1
                                 << 0;
    QTest::newRow("pattern longer than the line")
        << QByteArray("ab") << QByteArray("abc") << false << w << 0 << -1 << -1;
    QTest::newRow("Windows-1252 accents fold")
        << QByteArray("CAF\xC9") << QByteArray("caf\xE9") << false << w << 0 << 0 << -1;
    QTest::newRow("OE and Y diaeresis fold")
        << QByteArray("x\x8C\x9F") << QByteArray("\x9C\xFF") << false << w << 0 << 1 << -1;
    QTest::newRow("the multiplication sign is no letter")
        << QByteArray("\xD7") << QByteArray("\xF7") << false << w << 0 << -1 << -1;
    QTest::newRow("first byte in either case, many times")
        << QByteArray("AaAaAaAab") << QByteArray("ab") << false << w << 0 << 7 << -1;
    QTest::newRow("UTF-8 accents fold")
        << QByteArray("CAF\xC3\x89") << QByteArray("caf\xC3\xA9") << false << u << 0 << 0 << -1;
    QTest::newRow("UTF-8 OE folds")
        << QByteArray("\xC5\x92uvre") << QByteArray("\xC5\x93UVRE") << false << u << 0 << 0 << -1;
    QTest::newRow("UTF-8 Cyrillic folds, across a change of lead byte")
        << QByteArray("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2") // ПРИВЕТ
        << QByteArray("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82") // привет
        << false << u << 0 << 0 << -1;
    QTest::newRow("UTF-8 Greek folds") << QByteArray("x \xCE\xA3\xCE\x9F\xCE\xA6") // ΣΟΦ
                                       << QByteArray("\xCF\x83\xCE\xBF\xCF\x86")   // σοφ
                                       << false << u << 0 << 2 << -1;
    QTest::newRow("UTF-8 Latin Extended-A folds") << QByteArray("\xC5\x81\xC3\xB3"
                                                                "d\xC5\xBA")
                                                  << QByteArray("\xC5\x82\xC3\x93"
                                                                "D\xC5\xB9")
                                                  << false << u << 0 << 0 << -1; // Łódź
    QTest::newRow("UTF-8 case asked for")
        << QByteArray("CAF\xC3\x89") << QByteArray("CAF\xC3\xA9") << true << u << 0 << -1 << -1;
    QTest::newRow("UTF-8 never inside a sequence")
        << QByteArray("\xE2\x82\xAC \x82\xAC") << QByteArray("\x82\xAC") << false << u << 0 << 4
        << -1;
    QTest::newRow("bytes that are no sequence still match")
        << QByteArray("caf\xE9!") << QByteArray("\xE9!") << false << u << 0 << 3 << -1;
    QTest::newRow("tabs and controls are bytes like any")
        << QByteArray("a\tb\x01"
                      "c")
        << QByteArray("\tB\x01") << false << w << 0 << 1 << -1;
  }

  void inOneLine() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, matchCase);
    QFETCH(Decoding, decoding);
    QFETCH(int, from);
    QFETCH(int, forward);
    QFETCH(int, backward);
    const FindPattern p{bytes(pattern), matchCase, decoding};
    const std::string l = bytes(line);
    const auto f = richedit::FindForward(l, p, static_cast<std::size_t>(from));
    QCOMPARE(f ? int(*f) : -1, forward);
    const auto b = richedit::FindBackward(l, p, static_cast<std::size_t>(from));
    QCOMPARE(b ? int(*b) : -1, backward);
  }

  void againstAPlainSearch() {
    // Random lines and patterns over letters in both cases (accented ones
    // too) and spaces, checked against std::string's own search of the text
    // as is, or of both lowered by Qt for a search that ignores case. Latin-1
    // and Windows-1252 agree on every byte used.
    const char alphabet[] = {'a', 'A', 'b', 'B', ' ', '\xE9', '\xC9', 'z'};
    std::uint32_t seed = 777;
    const auto next = [&seed](std::uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    const auto lowered = [](const std::string& t) {
      return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()))
          .toLower()
          .toLatin1()
          .toStdString();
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
      const FindPattern p{pattern, matchCase, Decoding::Windows1252};
      const std::string hay = matchCase ? line : lowered(line);
      const std::string needle = matchCase ? pattern : lowered(pattern);
      const std::size_t want = from <= hay.size() ? hay.find(needle, from) : std::string::npos;
      const auto got = richedit::FindForward(line, p, from);
      QCOMPARE(got ? *got : std::string::npos, want);
      std::size_t last = std::string::npos;
      for (std::size_t at = hay.find(needle); at != std::string::npos && at < from;
           at = hay.find(needle, at + 1))
        last = at;
      const auto back = richedit::FindBackward(line, p, from);
      QCOMPARE(back ? *back : std::string::npos, last);
    }
  }

  void utf8AgainstQtsOwnCase() {
    // Random text of letters that have two cases in two-byte UTF-8 (and
    // ASCII), searched ignoring case, against a search of the text lowered by
    // Qt; the match's place is turned back into bytes.
    const QString alphabet = QStringLiteral("aAzZ \u00E9\u00C9\u0141\u0142\u0416\u0436\u0420"
                                            "\u0440\u03A3\u03C3\u0178\u00FF");
    std::uint32_t seed = 4242;
    const auto next = [&seed](std::uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    const auto randomText = [&](int length) {
      QString t;
      for (int i = 0; i < length; ++i)
        t += alphabet.at(static_cast<qsizetype>(next(static_cast<std::uint32_t>(alphabet.size()))));
      return t;
    };
    for (int round = 0; round < 3000; ++round) {
      const QString text = randomText(static_cast<int>(next(20)));
      const QString pattern = randomText(1 + static_cast<int>(next(3)));
      const std::string line = text.toStdString();
      const FindPattern p{pattern.toStdString(), false, Decoding::Utf8};
      const auto got = richedit::FindForward(line, p, 0);
      const qsizetype at = text.toLower().indexOf(pattern.toLower());
      const std::size_t want =
          at < 0 ? std::string::npos : static_cast<std::size_t>(text.left(at).toUtf8().size());
      QVERIFY2((got ? *got : std::string::npos) == want,
               qPrintable(QStringLiteral("\"%1\" in \"%2\"").arg(pattern, text)));
    }
  }

  void overTheStore_data() {
    // Lines: "one two", "", "two three", "four", "two"; positions count a
    // line break as one: line starts are 0, 8, 9, 19, 24.
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("match"); // -1: none
    QTest::addColumn<bool>("wrapped");
    QTest::newRow("forward from the start") << QByteArray("two") << 0 << true << 4 << false;
    QTest::newRow("forward from a match start finds it")
        << QByteArray("two") << 4 << true << 4 << false;
    QTest::newRow("forward past it finds the next line's")
        << QByteArray("two") << 5 << true << 9 << false;
    QTest::newRow("forward round the end") << QByteArray("two") << 25 << true << 4 << true;
    QTest::newRow("forward round to the start line's beginning")
        << QByteArray("one") << 1 << true << 0 << true;
    QTest::newRow("backward from the end") << QByteArray("two") << 27 << false << 24 << false;
    QTest::newRow("backward before a match") << QByteArray("two") << 24 << false << 9 << false;
    QTest::newRow("backward round the start") << QByteArray("two") << 4 << false << 24 << true;
    QTest::newRow("backward round to the start line's end")
        << QByteArray("four") << 19 << false << 19 << true;
    QTest::newRow("case ignored across lines") << QByteArray("FOUR") << 0 << true << 19 << false;
    QTest::newRow("nothing") << QByteArray("five") << 0 << true << -1 << false;
    QTest::newRow("no match across a line break")
        << QByteArray("two\r\nthree") << 0 << true << -1 << false;
    QTest::newRow("an empty pattern finds nothing") << QByteArray() << 0 << true << -1 << false;
  }

  void overTheStore() {
    QFETCH(QByteArray, pattern);
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(int, match);
    QFETCH(bool, wrapped);
    richedit::Store store(80);
    for (const char* line : {"one two", "", "two three", "four", "two"})
      store.Append(line, 0);
    richedit::Search search;
    search.Start(store, {bytes(pattern), false, Decoding::Windows1252}, from, forward);
    QVERIFY(search.Step(store, richedit::Search::Clock::now() + std::chrono::hours(1)));
    QVERIFY(!search.Running());
    QCOMPARE(search.Found() ? int(search.MatchFrom()) : -1, match);
    if (match >= 0) {
      QCOMPARE(search.MatchTo(), search.MatchFrom() + pattern.size());
      QCOMPARE(search.Wrapped(), wrapped);
    }
  }

  void aLongSearchGoesInSlices() {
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
    QVERIFY(steps >= 4);
    QVERIFY(search.Found());
    QCOMPARE(search.MatchFrom(), store.LineStart(lines - 3) + 100);
    // Lines appended while it ran are simply not visited this time round.
    search.Start(store, {"late", false, Decoding::Windows1252}, 0, true);
    QVERIFY(!search.Step(store, richedit::Search::Clock::now() - std::chrono::seconds(1)));
    store.Append("late", 0);
    while (!search.Step(store, richedit::Search::Clock::now() - std::chrono::seconds(1))) {
    }
    QVERIFY(!search.Found());
  }

  void matchCount_data() {
    // Lines: "one two two", "", "twotwo", "aaaa", "Two"; line starts are
    // 0, 12, 13, 20, 25.
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("match");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("total");
    QTest::newRow("first of all") << QByteArray("two") << false << 4 << 1 << 5;
    QTest::newRow("second in the same line") << QByteArray("two") << false << 8 << 2 << 5;
    QTest::newRow("back to back in a later line") << QByteArray("two") << false << 16 << 4 << 5;
    QTest::newRow("the last, in another case") << QByteArray("two") << false << 25 << 5 << 5;
    QTest::newRow("case kept leaves it out") << QByteArray("two") << true << 16 << 4 << 4;
    QTest::newRow("overlapping ones count") << QByteArray("aa") << false << 21 << 2 << 3;
    QTest::newRow("a place that is no match") << QByteArray("two") << false << 5 << 0 << 5;
    QTest::newRow("none at all") << QByteArray("five") << false << 0 << 0 << 0;
  }
  void matchCount() {
    QFETCH(QByteArray, pattern);
    QFETCH(bool, matchCase);
    QFETCH(int, match);
    QFETCH(int, index);
    QFETCH(int, total);
    richedit::Store store(80);
    for (const char* line : {"one two two", "", "twotwo", "aaaa", "Two"})
      store.Append(line, 0);
    richedit::MatchCount count;
    count.Start(store, {bytes(pattern), matchCase, Decoding::Windows1252}, match);
    QVERIFY(count.Step(store, richedit::MatchCount::Clock::now() + std::chrono::hours(1)));
    QVERIFY(!count.Running());
    QCOMPARE(count.Index(), index);
    QCOMPARE(count.Total(), total);
  }

  void aLongCountGoesInSlices() {
    // Four megabytes, a match every tenth line: with a deadline that has
    // passed every step gives the loop back, and the count is the one made
    // in one go; lines appended meanwhile are not counted.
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
    QVERIFY(steps >= 4);
    QCOMPARE(count.Total(), lines / 10);
    QCOMPARE(count.Index(), 4);
  }
};

QTEST_APPLESS_MAIN(TestTextFind)
#include "tst_textfind.moc"
