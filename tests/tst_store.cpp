// The transcript's line store on its own, without a widget: what appends,
// width changes, the background re-count and replacements leave in it, with
// the counts, the top row and the row and position lookups worked out by hand.

#include "RichEditStore.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using richedit::Store;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

constexpr TColor Red = 0x0000FF;
constexpr TColor Blue = 0xB00000;

std::vector<std::string> lines(std::initializer_list<const char*> texts) {
  return {texts.begin(), texts.end()};
}

void append(Store& store, const std::vector<std::string>& texts, TColor color = Red) {
  for (const std::string& t : texts)
    store.Append(t, color);
}

std::vector<std::string> contents(const Store& store) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < store.LineCount(); ++i)
    out.emplace_back(store.Bytes(i));
  return out;
}

// Everything left to re-count, now.
void recountAll(Store& store) {
  QVERIFY(store.RecountSome(Store::Clock::now() + std::chrono::hours(1)));
  QVERIFY(!store.Stale());
}

} // namespace

class TestStore final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void rowsOfALine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("starts");
    QTest::newRow("empty") << QByteArray() << 5 << QList<int>{0};
    QTest::newRow("fits") << QByteArray("hello") << 5 << QList<int>{0};
    QTest::newRow("after the last space") << QByteArray("abc def ghi") << 10 << QList<int>{0, 8};
    QTest::newRow("space at the edge hangs") << QByteArray("aaa bbb ccc") << 7 << QList<int>{0, 8};
    QTest::newRow("word cut at the edge")
        << QByteArray("abcdefghijkl") << 5 << QList<int>{0, 5, 10};
    QTest::newRow("each row its own break")
        << QByteArray("abc def ghi") << 4 << QList<int>{0, 4, 8};
    QTest::newRow("tab to column 8, then the edge")
        << QByteArray("a\tbcd") << 10 << QList<int>{0, 2};
    QTest::newRow("tab within the row") << QByteArray("a\tb") << 10 << QList<int>{0};
    QTest::newRow("tab cut short by the edge") << QByteArray("abcde\tx") << 6 << QList<int>{0, 6};
    QTest::newRow("controls and nul are cells")
        << QByteArray("\x01\0\x1B\x7F", 4) << 3 << QList<int>{0, 3};
    QTest::newRow("width of one") << QByteArray("ab c") << 1 << QList<int>{0, 1, 3};
  }
  void rowsOfALine() {
    QFETCH(QByteArray, text);
    QFETCH(int, width);
    QFETCH(QList<int>, starts);
    Store store(width);
    store.Append(std::string(text.constData(), static_cast<std::size_t>(text.size())), Red);
    QList<int> got;
    for (const std::uint32_t s : store.RowStarts(0))
      got << static_cast<int>(s);
    QCOMPARE(got, starts);
    QCOMPARE(static_cast<int>(store.Rows(0)), static_cast<int>(starts.size()));
    QCOMPARE(store.RowCount(), starts.size());
  }

  // The same line read as UTF-8: a valid sequence is one character (two
  // cells when wide), a byte that belongs to none is one cell, and no row
  // breaks inside a sequence.
  void rowsOfALineReadAsUtf8_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<QList<int>>("startsAsWindows1252");
    const QByteArray wide("\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD"); // four wide
    QTest::newRow("two-byte characters fit as one cell each")
        << QByteArray("caf\xC3\xA9 caf\xC3\xA9") << 9 << QList<int>{0} << QList<int>{0, 6};
    QTest::newRow("wide characters, two to a row of five")
        << wide << 5 << QList<int>{0, 6} << QList<int>{0, 5, 10};
    QTest::newRow("a wide character never split at the edge")
        << QByteArray("ab\xE4\xB8\xAD") << 3 << QList<int>{0, 2} << QList<int>{0, 3};
    QTest::newRow("a wide character wider than the row takes it alone")
        << QByteArray("\xE4\xB8\xADx") << 1 << QList<int>{0, 3} << QList<int>{0, 1, 2, 3};
    QTest::newRow("bytes of no sequence are a cell each")
        << QByteArray("\xE9\xE2\x82xy") << 3 << QList<int>{0, 3} << QList<int>{0, 3};
    QTest::newRow("a break after the space before a sequence")
        << QByteArray("ab \xE2\x82\xAC\xE2\x82\xAC") << 4 << QList<int>{0, 3}
        << QList<int>{0, 3, 7};
  }
  void rowsOfALineReadAsUtf8() {
    QFETCH(QByteArray, text);
    QFETCH(int, width);
    QFETCH(QList<int>, starts);
    QFETCH(QList<int>, startsAsWindows1252);
    const auto rowStarts = [](Store& store) {
      QList<int> got;
      for (const std::uint32_t s : store.RowStarts(0))
        got << static_cast<int>(s);
      return got;
    };
    Store store(width);
    store.SetDecoding(richedit::Decoding::Utf8);
    store.Append(std::string(text.constData(), static_cast<std::size_t>(text.size())), Red);
    QCOMPARE(rowStarts(store), starts);
    QCOMPARE(store.RowCount(), starts.size());
    // Read the other way, the same bytes count again, as after a width change.
    store.SetDecoding(richedit::Decoding::Windows1252);
    QVERIFY(store.Stale());
    recountAll(store);
    QCOMPARE(rowStarts(store), startsAsWindows1252);
    QCOMPARE(store.RowCount(), startsAsWindows1252.size());
  }

  // Random lines of whole characters, stray bytes, spaces and tabs read as
  // UTF-8, at every width from one to twelve cells: rows start only where a
  // character starts, cover the line in order, and hold at most the width
  // unless a single character wider than the row stands alone in it. The
  // characters are told apart here by their own table, not by the store.
  void utf8RowsKeepCharactersWhole() {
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
        Store store(width);
        store.SetDecoding(richedit::Decoding::Utf8);
        store.Append(line, Red);
        const std::vector<std::uint32_t> rows = store.RowStarts(0);
        QCOMPARE(rows.front(), 0u);
        for (std::size_t r = 0; r < rows.size(); ++r) {
          const std::size_t a = rows[r];
          const std::size_t b = r + 1 < rows.size() ? rows[r + 1] : line.size();
          QVERIFY2(a < b || line.empty(),
                   qPrintable(QStringLiteral("round %1 width %2").arg(round).arg(width)));
          QVERIFY(a == 0 || std::find(starts.begin(), starts.end(), a) != starts.end());
          const int cells = richedit::CellsBetween(line, a, b, width, richedit::Decoding::Utf8);
          const std::size_t chars = static_cast<std::size_t>(std::count_if(
              starts.begin(), starts.end(), [a, b](std::size_t s) { return s >= a && s < b; }));
          // A space or tab that meets the edge hangs past it.
          const char lastByte = line[b - 1];
          const int hanging =
              (lastByte == ' ' || lastByte == '\t') ? richedit::CellAdvance(lastByte, 0, width) : 0;
          QVERIFY2(cells - hanging <= width || chars == 1 || hasTab,
                   qPrintable(QStringLiteral("round %1 width %2 row %3: %4 cells")
                                  .arg(round)
                                  .arg(width)
                                  .arg(r)
                                  .arg(cells)));
        }
        QCOMPARE(static_cast<std::size_t>(store.Rows(0)), rows.size());
      }
    }
  }

  // Positions as characters shown, against the characters the lines were
  // made of, over several blocks, read both ways, after a re-count for
  // another width and after a replacement across a block's edge.
  void shownPositionsMapBothWays() {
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
      QCOMPARE(store.Length(), pos);
      store.SetDecoding(richedit::Decoding::Windows1252);
      QCOMPARE(store.ShownLength(), pos);
      QCOMPARE(store.ShownOf(5), 5);
      QCOMPARE(store.PosOfShown(5), 5);
      store.SetDecoding(richedit::Decoding::Utf8);
      QCOMPARE(store.ShownLength(), static_cast<std::int64_t>(starts.size()));
      for (std::size_t k = 0; k < starts.size(); ++k) {
        const auto shown = static_cast<std::int64_t>(k);
        const std::int64_t end = k + 1 < starts.size() ? starts[k + 1] : pos;
        QVERIFY2(store.PosOfShown(shown) == starts[k],
                 qPrintable(QStringLiteral("%1: char %2").arg(QLatin1String(when)).arg(k)));
        for (std::int64_t b = starts[k]; b < end; ++b)
          QVERIFY2(store.ShownOf(b) == shown,
                   qPrintable(QStringLiteral("%1: byte %2").arg(QLatin1String(when)).arg(b)));
      }
      QCOMPARE(store.ShownOf(pos), static_cast<std::int64_t>(starts.size()));
      QCOMPARE(store.PosOfShown(static_cast<std::int64_t>(starts.size()) + 9), pos);
    };
    check("appended");

    store.SetWidth(3);
    while (!store.RecountSome(Store::Clock::now() + std::chrono::seconds(10))) {
    }
    check("re-counted");

    // Lines 500 to 520 become three, across the first block's edge.
    std::vector<Line> made = {makeLine(), makeLine(), makeLine()};
    made[0].insert(made[0].begin(), "\xC3\xA9");
    std::vector<std::string> replacement;
    for (const Line& line : made)
      replacement.push_back(joined(line));
    const std::int64_t from = store.LineStart(500);
    const std::int64_t to =
        store.LineStart(520) + static_cast<std::int64_t>(store.Bytes(520).size());
    store.Replace(from, to, replacement, Red);
    model.erase(model.begin() + 500, model.begin() + 521);
    model.insert(model.begin() + 500, made.begin(), made.end());
    QCOMPARE(store.LineCount(), static_cast<std::int64_t>(model.size()));
    check("replaced");
  }

  void clearLeavesAnEmptyStore() {
    Store store(4);
    append(store, lines({"abc def", "ghi"}));
    store.SetTop(2);
    store.Clear();
    QCOMPARE(store.LineCount(), 0);
    QCOMPARE(store.RowCount(), 0);
    QCOMPARE(store.Length(), 0);
    QCOMPARE(store.Top(), 0);
    QCOMPARE(store.Width(), 4);
    append(store, lines({"new one"}));
    QCOMPARE(contents(store), lines({"new one"}));
    QCOMPARE(store.RowCount(), 2);
  }

  // Lines, rows, length and lookups after appends, and after a width change
  // once everything is re-counted.
  void countsAndLookups_data() {
    QTest::addColumn<std::vector<std::string>>("texts");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("length");
    // {row, line, row inside the line}
    QTest::addColumn<QList<QList<int>>>("rowPlaces");
    // {position, line, offset in it}
    QTest::addColumn<QList<QList<int>>>("posPlaces");
    const auto three = lines({"hello", "", "abc def ghi"}); // positions 0-5, 6, 7-18
    QTest::newRow("three lines at 10")
        << three << 10 << 4 << 18
        << QList<QList<int>>{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 2, 1}, {99, 2, 1}, {-4, 0, 0}}
        << QList<QList<int>>{{0, 0, 0}, {5, 0, 5}, {6, 1, 0}, {7, 2, 0}, {18, 2, 11}, {50, 2, 11}};
    QTest::newRow("three lines at 4") // "hell" "o" | "" | "abc " "def " "ghi"
        << three << 4 << 6 << 18 << QList<QList<int>>{{1, 0, 1}, {2, 1, 0}, {3, 2, 0}, {5, 2, 2}}
        << QList<QList<int>>{{4, 0, 4}, {12, 2, 5}};
    QTest::newRow("one line") << lines({"x"}) << 80 << 1 << 1 << QList<QList<int>>{{0, 0, 0}}
                              << QList<QList<int>>{{0, 0, 0}, {1, 0, 1}};
  }
  void countsAndLookups() {
    QFETCH(std::vector<std::string>, texts);
    QFETCH(int, width);
    QFETCH(int, rows);
    QFETCH(int, length);
    QFETCH(QList<QList<int>>, rowPlaces);
    QFETCH(QList<QList<int>>, posPlaces);
    // Appended at the width, and appended at another width then changed to it.
    for (const int startWidth : {width, 30}) {
      Store store(startWidth);
      append(store, texts);
      store.SetWidth(width);
      recountAll(store);
      QCOMPARE(store.LineCount(), static_cast<std::int64_t>(texts.size()));
      QCOMPARE(store.RowCount(), rows);
      QCOMPARE(store.Length(), length);
      QCOMPARE(contents(store), texts);
      for (const auto& r : rowPlaces) {
        const auto place = store.LocateRow(r[0]);
        QCOMPARE(place.line, r[1]);
        QCOMPARE(place.sub, r[2]);
        QCOMPARE(store.RowOfLine(place.line) + place.sub, place.row);
      }
      for (const auto& p : posPlaces) {
        const auto place = store.LocatePos(p[0]);
        QCOMPARE(place.line, p[1]);
        QCOMPARE(place.col, p[2]);
      }
    }
  }

  void widthBelowOneIsOne() {
    Store store(0);
    QCOMPARE(store.Width(), 1);
    store.Append("ab", Red);
    QCOMPARE(store.RowCount(), 2);
    store.SetWidth(5);
    store.SetWidth(-3);
    QCOMPARE(store.Width(), 1);
    QCOMPARE(store.Rows(0), 2u);
  }

  // The row functions on their own, below one cell: the store never asks
  // for that, but a row that took no byte would make the counting endless.
  void rowFunctionsTakeAWidthBelowOneAsOne_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("width");
    for (const int width : {0, -1, std::numeric_limits<int>::min()}) {
      const std::string w = " at width " + std::to_string(width);
      QTest::newRow(("empty" + w).c_str()) << QByteArray() << width;
      QTest::newRow(("words" + w).c_str()) << QByteArray("ab c  d") << width;
      QTest::newRow(("one long word" + w).c_str()) << QByteArray("abcdefgh") << width;
      QTest::newRow(("tabs" + w).c_str()) << QByteArray("a\tb \t\tc") << width;
    }
  }
  void rowFunctionsTakeAWidthBelowOneAsOne() {
    QFETCH(QByteArray, text);
    QFETCH(int, width);
    const std::string_view bytes(text.constData(), static_cast<std::size_t>(text.size()));
    const bool tab = text.contains('\t');
    QCOMPARE(richedit::CountRows(bytes, width, tab), richedit::CountRows(bytes, 1, tab));
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = richedit::RowEnd(bytes, start, width, tab);
      QCOMPARE(end, richedit::RowEnd(bytes, start, 1, tab));
      QVERIFY(end > start);
      start = end;
    }
  }

  // After a width change the rows are re-counted block by block; until a
  // block is reached it counts at its old width, and a block re-counted
  // above the top row moves the top row with the text.
  void backgroundRecountMovesTheTop() {
    Store store(10);
    const int count = 2000; // four blocks: 512, 512, 512 and the last 464
    for (int i = 0; i < count; ++i)
      store.Append("abc def", Blue); // one row at 10, "abc " "def" at 4
    QCOMPARE(store.RowCount(), count);
    store.SetTop(1500); // line 1500, in the third block
    store.SetWidth(4);
    QVERIFY(store.Stale());
    QCOMPARE(store.RowCount(), count);
    QCOMPARE(store.Top(), 1500);

    QCOMPARE(store.Rows(0), 2u); // re-counts the first block only
    QCOMPARE(store.RowCount(), count + 512);
    QCOMPARE(store.Top(), 1500 + 512);
    QVERIFY(store.Stale());

    QCOMPARE(store.Rows(1999), 2u); // the last block: below the top
    QCOMPARE(store.RowCount(), count + 512 + 464);
    QCOMPARE(store.Top(), 1500 + 512);

    recountAll(store);
    QCOMPARE(store.RowCount(), 2 * count);
    QCOMPARE(store.Top(), 2 * 1500);
    QCOMPARE(store.LocateRow(store.Top()).line, 1500);
    QCOMPARE(store.RowOfLine(1999), 2 * 1999);
  }

  // A top row inside a re-counted line stays on its line, at most on its
  // last row.
  void recountKeepsTheTopLine() {
    Store store(4);
    append(store, lines({"abc def ghi", "x"})); // rows 0-2, 3
    store.SetTop(2);
    store.SetWidth(8); // "abc def " "ghi"
    recountAll(store);
    QCOMPARE(store.RowCount(), 3);
    QCOMPARE(store.Top(), 1);
    QCOMPARE(store.LocateRow(store.Top()).line, 0);
  }

  void replacements_data() {
    QTest::addColumn<std::vector<std::string>>("before");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::addColumn<std::vector<std::string>>("after");
    const auto two = lines({"alpha", "bravo"}); // "bravo" starts at 6
    QTest::newRow("insert") << two << 2 << 2 << lines({"X"}) << lines({"alXpha", "bravo"});
    QTest::newRow("across the break") << two << 2 << 8 << lines({"X"}) << lines({"alXavo"});
    QTest::newRow("a break typed")
        << two << 8 << 8 << lines({"", ""}) << lines({"alpha", "br", "avo"});
    QTest::newRow("a break removed") << two << 5 << 6 << lines({""}) << lines({"alphabravo"});
    QTest::newRow("pasted lines") << two << 1 << 9 << lines({"1", "2", "3"})
                                  << lines({"a1", "2", "3vo"});
    QTest::newRow("ends swapped") << two << 3 << 1 << lines({"-"}) << lines({"a-ha", "bravo"});
    QTest::newRow("everything") << two << 0 << 11 << lines({""}) << std::vector<std::string>{};
    QTest::newRow("into an empty store")
        << std::vector<std::string>{} << 0 << 0 << lines({"a", "b"}) << lines({"a", "b"});
  }
  void replacements() {
    QFETCH(std::vector<std::string>, before);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(std::vector<std::string>, pieces);
    QFETCH(std::vector<std::string>, after);
    Store store(4);
    append(store, before, Blue);
    store.Replace(from, to, pieces, Red);
    QCOMPARE(contents(store), after);
    // Lines made keep the colour of the line the range starts in; in an empty
    // store they take the one given.
    for (std::int64_t i = 0; i < store.LineCount(); ++i)
      QCOMPARE(store.Color(i), before.empty() ? Red : Blue);
    std::int64_t rows = 0;
    std::int64_t length = -1;
    for (const std::string& t : after) {
      rows += static_cast<std::int64_t>(richedit::CountRows(t, 4, t.find('\t') != t.npos));
      length += static_cast<std::int64_t>(t.size()) + 1;
    }
    QCOMPARE(store.RowCount(), rows);
    QCOMPARE(store.Length(), std::max<std::int64_t>(length, 0));
  }

  // The top row stays on the line it showed, wherever an edit moves it.
  void replaceKeepsTheTopLine_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::addColumn<int>("top");
    // Lines "l00".."l19", 4 positions each; the top shows line 10 (row 10).
    QTest::newRow("two lines inserted above") << 0 << 0 << lines({"", "", ""}) << 12;
    QTest::newRow("a line removed above") << 4 << 8 << lines({""}) << 9;
    QTest::newRow("edit below") << 60 << 64 << lines({"", ""}) << 10;
    QTest::newRow("the top line itself split") << 41 << 41 << lines({"", ""}) << 10;
    QTest::newRow("a line above made two rows") << 8 << 8 << lines({"abcd"}) << 11;
  }
  void replaceKeepsTheTopLine() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(std::vector<std::string>, pieces);
    QFETCH(int, top);
    Store store(5);
    for (int i = 0; i < 20; ++i)
      store.Append((i < 10 ? "l0" : "l") + std::to_string(i), Red);
    store.SetTop(10);
    store.Replace(from, to, pieces, Red);
    QCOMPARE(store.Top(), top);
  }

  void colours() {
    Store store(10);
    store.Append("a", Red);
    store.Append("b", Blue);
    store.Append("c", Red);
    store.Append("d", 0x123456);
    QCOMPARE(store.Color(0), Red);
    QCOMPARE(store.Color(1), Blue);
    QCOMPARE(store.Color(2), Red);
    QCOMPARE(store.Color(3), TColor{0x123456});
  }
};

QTEST_APPLESS_MAIN(TestStore)
#include "tst_store.moc"
