// The view's editing and selection model on a real line store, without a
// widget. Every expected position here was worked out by hand from the text
// of the row, not by a second copy of the walk.

#include "EditModel.h"

#include <QTest>

#include <climits>
#include <string>
#include <vector>

using richedit::EditModel;
using richedit::Store;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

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
  Fixture(const std::vector<std::string>& lines, int width, int page = 10)
      : store(width), model(store, Words) {
    for (const std::string& l : lines)
      store.Append(l, 0x0000FF);
    model.SetRows(page, page);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < store.LineCount(); ++i)
      out.emplace_back(store.Bytes(i));
    return out;
  }
};

std::vector<std::string> lines(std::initializer_list<const char*> texts) {
  return {texts.begin(), texts.end()};
}

// "foo bar_1  baz" holds positions 0-14, the break is 14, "x" is 15-16.
const std::vector<std::string> Words2 = lines({"foo bar_1  baz", "x"});

} // namespace

class TestEditModel final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void wordEdges_data() {
    QTest::addColumn<std::vector<std::string>>("text");
    QTest::addColumn<int>("pos");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("edge");
    QTest::newRow("over a word and its space") << Words2 << 0 << true << 4;
    QTest::newRow("underscore and digit in the word") << Words2 << 4 << true << 11;
    QTest::newRow("last word to the line end") << Words2 << 11 << true << 14;
    QTest::newRow("across the break") << Words2 << 14 << true << 15;
    QTest::newRow("at the end of the text") << Words2 << 16 << true << 16;
    QTest::newRow("back over the last word") << Words2 << 16 << false << 15;
    QTest::newRow("back across the break") << Words2 << 15 << false << 14;
    QTest::newRow("back over spaces and a word") << Words2 << 11 << false << 4;
    QTest::newRow("back from inside a word") << Words2 << 6 << false << 4;
    QTest::newRow("back at the start") << Words2 << 0 << false << 0;
    QTest::newRow("a byte beyond ASCII in a word") << lines({"caf\xE9 ok"}) << 0 << true << 5;
    QTest::newRow("punctuation ends a word") << lines({"a-b"}) << 0 << true << 2;
    QTest::newRow("empty text") << std::vector<std::string>{} << 3 << true << 0;
  }
  void wordEdges() {
    QFETCH(std::vector<std::string>, text);
    QFETCH(int, pos);
    QFETCH(bool, forward);
    QFETCH(int, edge);
    Fixture f(text, 80);
    QCOMPARE(f.model.WordEdge(pos, forward), edge);
  }

  void wordAndLineAt_data() {
    QTest::addColumn<std::vector<std::string>>("text");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("wordFrom");
    QTest::addColumn<int>("wordTo");
    QTest::addColumn<int>("lineFrom");
    QTest::addColumn<int>("lineTo");
    QTest::newRow("inside a word") << Words2 << 1 << 0 << 3 << 0 << 15;
    QTest::newRow("just past a word") << Words2 << 3 << 0 << 3 << 0 << 15;
    QTest::newRow("between two spaces") << Words2 << 10 << 10 << 11 << 0 << 15;
    QTest::newRow("at the line end") << Words2 << 14 << 11 << 14 << 0 << 15;
    QTest::newRow("the last line, no break") << Words2 << 16 << 15 << 16 << 15 << 16;
    QTest::newRow("an empty line") << lines({"a", "", "b"}) << 2 << 2 << 2 << 2 << 3;
    QTest::newRow("one punctuation byte") << lines({"a--b"}) << 2 << 2 << 3 << 0 << 4;
  }
  void wordAndLineAt() {
    QFETCH(std::vector<std::string>, text);
    QFETCH(int, pos);
    QFETCH(int, wordFrom);
    QFETCH(int, wordTo);
    QFETCH(int, lineFrom);
    QFETCH(int, lineTo);
    Fixture f(text, 80);
    const auto word = f.model.WordAt(pos);
    QCOMPARE(word.from, wordFrom);
    QCOMPARE(word.to, wordTo);
    const auto line = f.model.LineAt(pos);
    QCOMPARE(line.from, lineFrom);
    QCOMPARE(line.to, lineTo);
    f.model.SelectWordAt(pos);
    QCOMPARE(f.model.SelStart(), wordFrom);
    QCOMPARE(f.model.SelEnd(), wordTo);
    f.model.SelectLineAt(pos);
    QCOMPARE(f.model.SelText(), f.model.TextOf(lineFrom, lineTo, "\n"));
  }

  // At 10 cells, "abc def ghi" is the rows "abc def " (the space hangs) and
  // "ghi"; "\tx" is one row, the tab filling cells 0-7. Positions: 0-11 and
  // 12-14, the break at 11.
  void rowsAndColumns_data() {
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::newRow("start") << 0 << 0 << 0;
    QTest::newRow("before the hanging space") << 7 << 0 << 7;
    QTest::newRow("start of the second row") << 8 << 1 << 0;
    QTest::newRow("line end") << 11 << 1 << 3;
    QTest::newRow("before the tab") << 12 << 2 << 0;
    QTest::newRow("after the tab") << 13 << 2 << 8;
    QTest::newRow("end of the text") << 14 << 2 << 9;
  }
  void rowsAndColumns() {
    QFETCH(int, pos);
    QFETCH(int, row);
    QFETCH(int, col);
    Fixture f(lines({"abc def ghi", "\tx"}), 10);
    const auto place = f.model.RowColOf(pos);
    QCOMPARE(place.row, row);
    QCOMPARE(place.col, col);
  }

  void positionAtCell_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("cells");
    QTest::addColumn<int>("pos");
    QTest::newRow("left half of the first cell") << 0 << 0.4 << 0;
    QTest::newRow("right half of the first cell") << 0 << 0.6 << 1;
    QTest::newRow("on the hanging space") << 0 << 7.6 << 7;
    QTest::newRow("past a wrapped row") << 0 << 99.0 << 7;
    QTest::newRow("past the last row of a line") << 1 << 99.0 << 11;
    QTest::newRow("left half of the tab") << 2 << 3.0 << 12;
    QTest::newRow("right half of the tab") << 2 << 4.5 << 13;
    QTest::newRow("right half of the last cell") << 2 << 8.6 << 14;
    QTest::newRow("below every row") << 5 << 0.0 << 14;
    QTest::newRow("above every row") << -1 << 3.0 << 0;
  }
  void positionAtCell() {
    QFETCH(int, row);
    QFETCH(double, cells);
    QFETCH(int, pos);
    Fixture f(lines({"abc def ghi", "\tx"}), 10);
    QCOMPARE(f.model.PositionAt(row, cells), pos);
  }

  void edits_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("action"); // "type", "backspace", "delete"
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::addColumn<std::vector<std::string>>("after");
    QTest::addColumn<int>("caretAfter");
    // "alpha" 0-5, the break 5, "bravo" 6-11.
    const std::vector<std::string> none;
    QTest::newRow("type") << 2 << 2 << "type" << lines({"X"}) << lines({"alXpha", "bravo"}) << 3;
    QTest::newRow("type over a selection")
        << 2 << 8 << "type" << lines({"X"}) << lines({"alXavo"}) << 3;
    QTest::newRow("a break") << 8 << 8 << "type" << lines({"", ""}) << lines({"alpha", "br", "avo"})
                             << 9;
    QTest::newRow("paste two lines")
        << 0 << 0 << "type" << lines({"1", "2"}) << lines({"1", "2alpha", "bravo"}) << 3;
    QTest::newRow("backspace joins") << 6 << 6 << "backspace" << none << lines({"alphabravo"}) << 5;
    QTest::newRow("backspace at the start")
        << 0 << 0 << "backspace" << none << lines({"alpha", "bravo"}) << 0;
    QTest::newRow("delete joins") << 5 << 5 << "delete" << none << lines({"alphabravo"}) << 5;
    QTest::newRow("delete at the end")
        << 11 << 11 << "delete" << none << lines({"alpha", "bravo"}) << 11;
    QTest::newRow("delete a backward selection")
        << 9 << 1 << "delete" << none << lines({"avo"}) << 1;
    QTest::newRow("everything deleted")
        << 0 << 11 << "backspace" << none << std::vector<std::string>{} << 0;
  }
  void edits() {
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, action);
    QFETCH(std::vector<std::string>, pieces);
    QFETCH(std::vector<std::string>, after);
    QFETCH(int, caretAfter);
    Fixture f(lines({"alpha", "bravo"}), 80);
    f.model.Select(anchor, caret);
    if (action == QLatin1String("type"))
      f.model.ReplaceSelection(pieces);
    else
      f.model.DeleteBeside(action == QLatin1String("delete"));
    QCOMPARE(f.lines(), after);
    QCOMPARE(f.model.Caret(), caretAfter);
    QCOMPARE(f.model.Anchor(), caretAfter);
  }

  // Up and down keep the column they started from, through a short line.
  void upAndDownKeepTheColumn() {
    Fixture f(lines({"abcdefgh", "ab", "abcdefgh"}), 20); // lines at 0, 9, 12
    f.model.MoveCaret(6, false);
    const int expected[][2] = {{1, 11}, {1, 18}, {-1, 11}, {-1, 6}};
    for (const auto& [direction, pos] : expected) {
      f.model.MoveRows(direction, false, false);
      QCOMPARE(f.model.Caret(), pos);
      QCOMPARE(f.model.PreferredCol(), 6);
    }
    f.model.ForgetColumn();
    f.model.MoveCaret(1, false);
    f.model.MoveRows(1, false, true);
    QCOMPARE(f.model.Anchor(), 1);
    QCOMPARE(f.model.Caret(), 10);
  }

  void sidewaysAndEdges() {
    Fixture f(lines({"abc def ghi", "x"}), 10); // rows "abc def ", "ghi", "x"
    f.model.MoveCaret(2, false);
    f.model.MoveSideways(true, false, true);
    f.model.MoveSideways(true, false, true);
    QCOMPARE(f.model.SelText(), std::string("c "));
    f.model.MoveSideways(false, false, false); // collapses to the start
    QCOMPARE(f.model.Caret(), 2);
    QVERIFY(!f.model.HasSelection());
    f.model.MoveSideways(true, true, false); // Ctrl+Right
    QCOMPARE(f.model.Caret(), 4);

    f.model.MoveToRowEdge(true, false); // End stops before the hanging space
    QCOMPARE(f.model.Caret(), 7);
    f.model.MoveCaret(10, false);
    f.model.MoveToRowEdge(false, true); // Shift+Home on the second row
    QCOMPARE(f.model.Anchor(), 10);
    QCOMPARE(f.model.Caret(), 8);
    f.model.MoveToRowEdge(true, false);
    QCOMPARE(f.model.Caret(), 11);
    f.model.MoveToTextEdge(true, false);
    QCOMPARE(f.model.Caret(), 13);
    f.model.MoveToTextEdge(false, true);
    QCOMPARE(f.model.SelText(), std::string("abc def ghi\nx"));
  }

  // Thirty one-row lines in a page of ten: the top goes down to 21, where the
  // last row is one above the bottom.
  // Read as UTF-8, the caret, Backspace and Delete step over whole
  // characters; a byte of no sequence is a character of its own.
  void charactersReadAsUtf8_data() {
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("forward");
    QTest::addColumn<int>("back");
    // "a\xC3\xA9\xE4\xB8\xAD\xE9\xE2\x82b": a, é, the wide 中, a lone E9, a cut
    // E2 82, b; then the break (11) and "z" (12).
    QTest::newRow("before a two-byte character") << 1 << 3 << 0;
    QTest::newRow("before a three-byte character") << 3 << 6 << 1;
    QTest::newRow("before a lone byte") << 6 << 7 << 3;
    QTest::newRow("before a sequence cut short") << 7 << 8 << 6;
    QTest::newRow("inside the cut sequence") << 8 << 9 << 7;
    QTest::newRow("at the end of the line") << 10 << 11 << 9;
    QTest::newRow("across the break") << 11 << 12 << 10;
  }
  void charactersReadAsUtf8() {
    QFETCH(int, pos);
    QFETCH(int, forward);
    QFETCH(int, back);
    Fixture f(lines({"a\xC3\xA9\xE4\xB8\xAD\xE9\xE2\x82"
                     "b",
                     "z"}),
              40);
    f.store.SetDecoding(richedit::Decoding::Utf8);
    QCOMPARE(f.model.CharEdge(pos, true), forward);
    QCOMPARE(f.model.CharEdge(pos, false), back);
    // Delete and Backspace take exactly that character.
    f.model.Select(pos, pos);
    f.model.DeleteBeside(true);
    QCOMPARE(f.store.Length(), 12 - (forward - pos));
    Fixture g(lines({"a\xC3\xA9\xE4\xB8\xAD\xE9\xE2\x82"
                     "b",
                     "z"}),
              40);
    g.store.SetDecoding(richedit::Decoding::Utf8);
    g.model.Select(pos, pos);
    g.model.DeleteBeside(false);
    QCOMPARE(g.model.Caret(), back);
    QCOMPARE(g.store.Length(), 12 - (pos - back));
  }

  void cellsReadAsUtf8() {
    // The wide character takes cells 3 and 4; a click in either half of it
    // lands before or after it as a whole.
    Fixture f(lines({"a\xC3\xA9\xE4\xB8\xAD"
                     "b"}),
              40);
    f.store.SetDecoding(richedit::Decoding::Utf8);
    QCOMPARE(f.model.RowColOf(3).col, 2);
    QCOMPARE(f.model.RowColOf(6).col, 4);
    QCOMPARE(f.model.RowColOf(7).col, 5);
    QCOMPARE(f.model.PositionAt(0, 2.9), 3);
    QCOMPARE(f.model.PositionAt(0, 3.1), 6);
    QCOMPARE(f.model.PositionAt(0, 1.2), 1);
  }

  void scrolling_data() {
    QTest::addColumn<bool>("emptyLast");
    QTest::addColumn<int>("startTop");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<int>("top");
    QTest::newRow("down to the limit") << false << 0 << qint64{1000} << 21;
    QTest::newRow("up from the limit") << false << 21 << qint64{-5} << 16;
    QTest::newRow("up past the top") << false << 3 << qint64{INT64_MIN} << 0;
    QTest::newRow("down as far as can be") << false << 3 << qint64{INT64_MAX} << 21;
    QTest::newRow("an empty last line is no row") << true << 0 << qint64{1000} << 21;
    QTest::newRow("past the limit, down stays") << false << 25 << qint64{1} << 25;
    QTest::newRow("past the limit, up moves") << false << 25 << qint64{-1} << 24;
  }
  void scrolling() {
    QFETCH(bool, emptyLast);
    QFETCH(int, startTop);
    QFETCH(qint64, rows);
    QFETCH(int, top);
    std::vector<std::string> text;
    for (int i = 0; i < 30; ++i)
      text.push_back("l" + std::to_string(i));
    if (emptyLast)
      text.emplace_back();
    Fixture f(text, 20);
    QCOMPARE(f.model.CountedRows(), 30);
    QCOMPARE(f.model.MaxTop(), 21);
    f.store.SetTop(startTop); // as a taller view may leave it
    f.model.ScrollBy(rows);
    QCOMPARE(f.model.Top(), top);
  }

  void pageDownScrollsAndMoves() {
    std::vector<std::string> text;
    for (int i = 0; i < 30; ++i)
      text.push_back("l" + std::to_string(i)); // "l0".."l9" 3 positions, then 4
    Fixture f(text, 20);
    f.model.MoveRows(1, true, false);
    QCOMPARE(f.model.Top(), 10);
    QCOMPARE(f.model.Caret(), 30); // the start of "l10"
    f.model.MoveToTextEdge(true, false);
    QCOMPARE(f.model.Top(), 21);
    f.model.MoveToTextEdge(false, false);
    QCOMPARE(f.model.Top(), 0);
  }

  // The widget repaints on what the model reports: an empty selection moving
  // is a change but shows nothing.
  void changesReported() {
    Fixture f(lines({"alpha"}), 80);
    f.model.TakeChanges();
    f.model.Select(0, 0);
    QVERIFY(!f.model.TakeChanges().selection);
    f.model.Select(3, 3);
    auto c = f.model.TakeChanges();
    QVERIFY(c.selection && !c.selectionShown && !c.text && !c.top);
    f.model.Select(3, 5);
    QVERIFY(f.model.TakeChanges().selectionShown);
    f.model.Select(2, 2);
    QVERIFY(f.model.TakeChanges().selectionShown); // the old one must go
    f.model.ReplaceSelection({"x"});
    QVERIFY(f.model.TakeChanges().text);
  }

  void splitLines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::newRow("one") << QByteArray("abc") << lines({"abc"});
    QTest::newRow("LF") << QByteArray("a\nb") << lines({"a", "b"});
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << lines({"a", "b", ""});
    QTest::newRow("CR alone stays") << QByteArray("a\rb") << lines({"a\rb"});
    QTest::newRow("empty") << QByteArray() << lines({""});
  }
  void splitLines() {
    QFETCH(QByteArray, text);
    QFETCH(std::vector<std::string>, pieces);
    QCOMPARE(richedit::SplitLines(
                 std::string_view(text.constData(), static_cast<std::size_t>(text.size()))),
             pieces);
  }
};

QTEST_APPLESS_MAIN(TestEditModel)
#include "tst_editmodel.moc"
