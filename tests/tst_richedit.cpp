// The transcript view, driven as the writer and a person drive it: lines
// appended by the main window's own writer, keys and mouse on a shown widget,
// copies read back from the real clipboard.

#include "Ansi.h"
#include "Graphics.h"
#include "MainUnit.h"
#include "RichEdit.h"
#include "TestMain.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <map>
#include <memory>

struct TMainProbe {
  static void WriteLine(TMain& m, TRichEdit& view, const AnsiString& text, TColor color) {
    struct Restore {
      TMain& m;
      TRichEdit* own;
      ~Restore() { m.Sort = own; }
    } restore{m, m.Sort};
    m.Sort = &view;
    m.WriteLine(text, color);
  }
};

namespace {

// Lines go in through the main window's own writer, pointed at the view
// under test for the length of the call.
TMain* Writer = nullptr;

void writeLine(TRichEdit& view, const AnsiString& text, TColor color) {
  TMainProbe::WriteLine(*Writer, view, text, color);
}

int first(TRichEdit& view) {
  return static_cast<int>(view.Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
}

// A shown view of the given size, with the keyboard focus.
std::unique_ptr<TRichEdit> shownView(int width = 400, int height = 150) {
  auto view = std::make_unique<TRichEdit>(nullptr);
  view->resize(width, height);
  view->show();
  view->activateWindow();
  view->setFocus();
  if (!QTest::qWaitForWindowExposed(view.get()))
    return nullptr;
  return view;
}

void setColumns(TRichEdit& view, int columns) {
  view.resize(view.WidthForColumns(columns), view.height());
  QTRY_COMPARE(view.Columns(), columns);
}

// Opens the view's context menu as a right click would and returns it.
QMenu* openContextMenu(TRichEdit& view) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(view.viewport(), &event);
  for (QMenu* menu : view.findChildren<QMenu*>())
    if (menu->isVisible())
      return menu;
  return nullptr;
}

QPoint cellCentre(TRichEdit& view, int pos) {
  return graphics::ToQRect(view.CharRect(pos)).center();
}

} // namespace

class TestRichEdit final : public QObject {
  Q_OBJECT

  std::unique_ptr<TMain> FWriter;

private Q_SLOTS:
  void initTestCase() {
    testing::CheckTestFont();
    FWriter = std::make_unique<TMain>();
    Writer = FWriter.get();
  }
  void cleanupTestCase() {
    Writer = nullptr;
    FWriter.reset();
  }
  void init() { QGuiApplication::clipboard()->clear(); }

  void bytesComeBackUnchanged() {
    auto view = shownView();
    QVERIFY(view);
    const std::vector<AnsiString> lines = {testing::allBytes(), "caf\xE9",
                                           "<b>gras</b> &amp; \"q\"", AnsiString("nul\0inside", 10),
                                           "\r\x1B[0m\x7F"};
    for (const auto& line : lines)
      writeLine(*view, line, clRed);
    QCOMPARE(view->StoredLineCount(), static_cast<int>(lines.size()));
    AnsiString joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      QCOMPARE(view->StoredLine(static_cast<int>(i)), lines[i]);
      joined += (i ? "\n" : "") + lines[i];
    }
    QCOMPARE(static_cast<unsigned char>(view->StoredLine(1)[3]), 233u);

    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->SelLength(), static_cast<int>(joined.size()));
    QCOMPARE(view->SelText(), joined);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QCOMPARE(ansi::FromQString(mime->text()), joined);
    QVERIFY(mime->text().contains(QStringLiteral("<b>gras</b> &amp;")));
    const QString html = mime->html();
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;gras&lt;/b&gt; &amp;amp; &quot;q&quot;")));
    QVERIFY(!html.contains(QStringLiteral("<b>")));
    QVERIFY(html.contains(QStringLiteral("color:#ff0000")));
    QCOMPARE(view->Text().size(), joined.size() + lines.size() - 1);
  }

  void rowsAtWidth_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("fits") << QByteArray("hello world") << 20 << 1;
    QTest::newRow("exactly the width") << QByteArray("hello world") << 11 << 1;
    QTest::newRow("breaks after the space") << QByteArray("hello world") << 8 << 2;
    QTest::newRow("space at the edge hangs") << QByteArray("aaa bbb ccc") << 7 << 2;
    QTest::newRow("long word broken") << QByteArray("abcdefghijkl") << 5 << 3;
    QTest::newRow("word then long word") << QByteArray("ab cdefghijkl") << 5 << 3;
    QTest::newRow("empty line") << QByteArray("") << 5 << 1;
    QTest::newRow("tab reaches column 8") << QByteArray("a\tbcd") << 10 << 2;
    QTest::newRow("tab within the row") << QByteArray("a\tb") << 10 << 1;
    QTest::newRow("controls are one cell each") << QByteArray("\x01\x02\x1B", 3) << 3 << 1;
    QTest::newRow("controls wrap as cells") << QByteArray("\x01\x02\x1B\x7F", 4) << 3 << 2;
    QTest::newRow("nul is a cell") << QByteArray("ab\0cd", 5) << 4 << 2;
    QTest::newRow("one line of many rows") << QByteArray("abcd ").repeated(100000) << 40 << 12500;
  }
  void rowsAtWidth() {
    QFETCH(QByteArray, text);
    QFETCH(int, columns);
    QFETCH(int, rows);
    auto view = shownView();
    QVERIFY(view);
    setColumns(*view, columns);
    view->Lines().Add(AnsiString(text.constData(), static_cast<std::size_t>(text.size())));
    QCOMPARE(view->Lines().Count(), rows);
    // The last cell sits on the last row, whatever row the view shows.
    view->Perform(EM_LINESCROLL, 0, rows);
    QCOMPARE(view->CharRect(static_cast<int>(text.size())).Top / TRichEdit::RowHeight,
             rows - 1 - first(*view));
    QCOMPARE(view->StoredLine(0),
             AnsiString(text.constData(), static_cast<std::size_t>(text.size())));
  }

  void resizeRewraps() {
    auto view = shownView();
    QVERIFY(view);
    setColumns(*view, 40);
    writeLine(*view, "one two three four five six seven eight", clRed); // 39 bytes
    writeLine(*view, "short", clRed);
    QCOMPARE(view->Lines().Count(), 2);
    setColumns(*view, 10);
    // "one two ", "three four " (the space hangs), "five six ", "seven ", "eight"
    QCOMPARE(view->Lines().Count(), 6);
    setColumns(*view, 40);
    QCOMPARE(view->Lines().Count(), 2);
  }

  // Scrolled back, a re-wrap keeps the line the reader had at the top, and a
  // taller view keeps its top row.
  void resizeKeepsTheTopLine() {
    auto view = shownView(400, 150);
    QVERIFY(view);
    setColumns(*view, 30);
    for (int i = 0; i < 40; ++i)
      view->Lines().Add("line " + std::to_string(i + 10) + " abc defgh"); // 17 bytes
    view->Perform(EM_LINESCROLL, 0, 12);
    QCOMPARE(first(*view), 12);
    const int line12 = 12 * 18;
    QCOMPARE(view->CharRect(line12).Top, 0);
    setColumns(*view, 10); // "line 22 ", "abc defgh"
    QCOMPARE(view->Lines().Count(), 80);
    QCOMPARE(first(*view), 24);
    QCOMPARE(view->CharRect(line12).Top, 0);
    view->resize(view->width(), 300);
    QTRY_COMPARE(view->height(), 300);
    QCOMPARE(first(*view), 24);
  }

  // A long transcript resized: the window stays responsive (the rows off
  // screen are re-counted later), the writer's "at the end" holds throughout
  // and the count ends exact.
  void resizeLongTranscriptKeepsEnd() {
    auto view = shownView(400, 150);
    QVERIFY(view);
    setColumns(*view, 40);
    const AnsiString line = "alpha beta gamma delta epsilon zeta"; // 35 bytes
    const int lines = 200000;
    for (int i = 0; i < lines; ++i)
      writeLine(*view, line, 0xB00000);
    const int page = view->Height() / TRichEdit::RowHeight;
    QCOMPARE(view->Lines().Count(), lines);
    QCOMPARE(first(*view), lines - page + 1);

    setColumns(*view, 20); // "alpha beta gamma ", "delta epsilon zeta"
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
    writeLine(*view, line, 0xB00000);
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
    QTRY_VERIFY(!view->WrapPending());
    QCOMPARE(view->Lines().Count(), 2 * (lines + 1));
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
  }

  // Whatever the window's height did before, switching the encoding keeps a
  // view that showed the end following new lines: lines of wide characters
  // take 3 cells a character read as Windows-1252 and 2 read as UTF-8, so
  // the switch changes every line's rows under a top row that a taller
  // window left past the end.
  void encodingSwitchKeepsFollowing_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("height");
    const int w = teWindows1252;
    const int u = teUtf8;
    QTest::newRow("taller, then read as Windows-1252") << u << w << 300;
    QTest::newRow("taller, then read as UTF-8") << w << u << 300;
    QTest::newRow("a little taller, then read as Windows-1252") << u << w << 180;
    QTest::newRow("a little taller, then read as UTF-8") << w << u << 180;
    QTest::newRow("shorter, then read as Windows-1252") << u << w << 90;
    QTest::newRow("shorter, then read as UTF-8") << w << u << 90;
    QTest::newRow("as tall, then read as Windows-1252") << u << w << 150;
    QTest::newRow("as tall, then read as UTF-8") << w << u << 150;
  }
  void encodingSwitchKeepsFollowing() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, height);
    auto view = shownView(400, 150);
    QVERIFY(view);
    view->SetEncoding(static_cast<TTextEncoding>(from));
    setColumns(*view, 25);
    AnsiString wide;
    for (int i = 0; i < 10; ++i)
      wide += "\xE4\xB8\xAD"; // 32 cells as Windows-1252 with " x", 22 as UTF-8
    const auto following = [&view] {
      const int page = view->Height() / TRichEdit::RowHeight;
      return first(*view) >= view->Lines().Count() - page + 1;
    };
    for (int i = 0; i < 200; ++i)
      writeLine(*view, wide + " x", clRed);
    QVERIFY(following());
    view->resize(view->width(), height);
    QTRY_COMPARE(view->height(), height);
    QVERIFY(following());
    view->SetEncoding(static_cast<TTextEncoding>(to));
    QVERIFY2(following(), qPrintable(QStringLiteral("top %1 of %2 rows, page %3")
                                         .arg(first(*view))
                                         .arg(view->Lines().Count())
                                         .arg(view->Height() / TRichEdit::RowHeight)));
    writeLine(*view, wide + " y", clRed);
    const int page = view->Height() / TRichEdit::RowHeight;
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
    QTRY_VERIFY(!view->WrapPending());
    writeLine(*view, wide + " z", clRed);
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
  }

  void writerFollowsTheEnd() {
    auto view = shownView(400, 150); // Page 10
    QVERIFY(view);
    const int page = view->Height() / TRichEdit::RowHeight;
    QCOMPARE(page, 10);
    for (int i = 0; i < page - 1; ++i)
      writeLine(*view, "line " + std::to_string(i), clRed);
    QCOMPARE(first(*view), 0);
    writeLine(*view, "one more", clRed);
    QCOMPARE(first(*view), 1);
    for (int i = 0; i < 50; ++i)
      writeLine(*view, "stream " + std::to_string(i), clRed);
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);

    // Scrolled back, the writer leaves the view where the reader put it.
    view->Perform(EM_LINESCROLL, 0, -5);
    const int back = first(*view);
    QCOMPARE(back, view->Lines().Count() - page - 4);
    for (int i = 0; i < 20; ++i)
      writeLine(*view, "more", clRed);
    QCOMPARE(first(*view), back);
    writeLine(*view, "", clRed);
    QCOMPARE(first(*view), back);

    // Ctrl+End puts the view back where the writer follows again.
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
    writeLine(*view, "followed", clRed);
    QCOMPARE(first(*view), view->Lines().Count() - page + 1);
  }

  void scrollIsClamped() {
    auto view = shownView(400, 150);
    QVERIFY(view);
    for (int i = 0; i < 30; ++i)
      view->Lines().Add("x");
    view->Perform(EM_LINESCROLL, 0, -100);
    QCOMPARE(first(*view), 0);
    view->Perform(EM_LINESCROLL, 1, 1000);
    QCOMPARE(first(*view), 30 - 10 + 1);
    const int before = first(*view);
    view->Perform(EM_LINESCROLL, 1, 1);
    QCOMPARE(first(*view), before);
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(first(*view), 0);
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    QCOMPARE(first(*view), 10);
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    QCOMPARE(first(*view), 0);
  }

  void selectionNeverScrolls() {
    auto view = shownView(400, 150);
    QVERIFY(view);
    for (int i = 0; i < 100; ++i)
      view->Lines().Add("line " + std::to_string(i)); // "line 0".."line 99"
    view->Perform(EM_LINESCROLL, 0, 40);
    QCOMPARE(first(*view), 40);
    const int length = static_cast<int>(view->Text().size()) - 99; // CR LF counted once
    view->SetSelStart(3);
    view->SetSelLength(4);
    QCOMPARE(view->SelStart(), 3);
    QCOMPARE(view->SelLength(), 4);
    QCOMPARE(view->SelText(), AnsiString("e 0\n"));
    view->SetSelLength(0);
    QCOMPARE(view->SelStart(), 3);
    QCOMPARE(view->SelLength(), 0);
    view->SetSelStart(TRichEdit::EndOfText);
    QCOMPARE(view->SelStart(), length);
    QCOMPARE(view->SelLength(), 0);
    view->SetSelLength(10);
    QCOMPARE(view->SelLength(), 0);
    QCOMPARE(first(*view), 40);
    view->SelAttributes().SetColor(0x00B000);
    view->Lines().Add("green");
    QCOMPARE(view->StoredLineColor(100), TColor{0x00B000});
    QCOMPARE(view->StoredLineColor(0), clWindowText);
    QCOMPARE(first(*view), 40);
  }

  void mouseSelectsAndCopies() {
    auto view = shownView();
    QVERIFY(view);
    writeLine(*view, "first line here", clRed);
    writeLine(*view, "second words", 0x00B000);
    writeLine(*view, "third", 0xB00000);
    QWidget* vp = view->viewport();

    // Drag from "line" in the first line to "sec|ond".
    QTest::mousePress(vp, Qt::LeftButton, {}, cellCentre(*view, 6) - QPoint(3, 0));
    QTest::mouseMove(vp, cellCentre(*view, 16 + 3) - QPoint(3, 0));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, cellCentre(*view, 16 + 3) - QPoint(3, 0));
    QCOMPARE(view->SelText(), AnsiString("line here\nsec"));

    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QCOMPARE(mime->text(), QStringLiteral("line here\nsec"));
    const QString html = mime->html();
    QVERIFY(html.contains(QStringLiteral("<span style=\"color:#ff0000\">line here</span>")));
    QVERIFY(html.contains(QStringLiteral("<span style=\"color:#00b000\">sec</span>")));
    QVERIFY(!html.contains(QStringLiteral("#b00000")));

    // Double-click a word, then a third click on the same spot takes the line.
    const QPoint onWords = cellCentre(*view, 16 + 8);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, onWords);
    QCOMPARE(view->SelText(), AnsiString("words"));
    QTest::mouseClick(vp, Qt::LeftButton, {}, onWords);
    QCOMPARE(view->SelText(), AnsiString("second words\n"));

    // Shift+arrows extend from the caret.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentre(*view, 0) - QPoint(3, 0));
    QCOMPARE(view->SelStart(), 0);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->SelText(), AnsiString("fi"));
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view->SelText(), AnsiString("first line here\nse"));
    QTest::keyClick(view.get(), Qt::Key_Left);
    QCOMPARE(view->SelLength(), 0);
    QCOMPARE(view->SelStart(), 0);
  }

  // A selection made with the mouse (drag, double and triple click) is the
  // primary selection too; a plain click leaves it as it was.
  void mouseSelectionIsThePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
      QSKIP("this platform has no primary selection (run under X11 to check it)");
    auto view = shownView();
    QVERIFY(view);
    writeLine(*view, "first line here", clRed);
    writeLine(*view, "second words", 0x00B000);
    writeLine(*view, "third", 0xB00000);
    QWidget* vp = view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, cellCentre(*view, 6) - QPoint(3, 0));
    QTest::mouseMove(vp, cellCentre(*view, 16 + 3) - QPoint(3, 0));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, cellCentre(*view, 16 + 3) - QPoint(3, 0));
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("line here\nsec"));
    QCOMPARE(clipboard->text(QClipboard::Clipboard), QString()); // a copy is asked for
    QTest::mouseDClick(vp, Qt::LeftButton, {}, cellCentre(*view, 16 + 8));
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("words"));
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentre(*view, 16 + 8));
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("second words\n"));
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentre(*view, 2));
    QCOMPARE(view->SelLength(), 0);
    QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("second words\n"));
  }

  void contextMenuCopies() {
    auto view = shownView();
    QVERIFY(view);
    writeLine(*view, "menu <i>text</i>", 0xFF0080);
    QMenu* menu = openContextMenu(*view);
    QVERIFY(menu);
    QStringList labels;
    QAction* selectAll = nullptr;
    QAction* copy = nullptr;
    for (QAction* a : menu->actions()) {
      labels << a->text();
      if (a->text() == QStringLiteral("Tout s\u00e9lectionner"))
        selectAll = a;
      if (a->text() == QStringLiteral("Copier"))
        copy = a;
    }
    QVERIFY2(selectAll && copy && labels.contains(QStringLiteral("Coller")),
             qPrintable(labels.join(u',')));
    QVERIFY(!copy->isEnabled());
    selectAll->trigger();
    menu->close();
    menu = openContextMenu(*view);
    QVERIFY(menu);
    copy = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Copier"))
        copy = a;
    QVERIFY(copy && copy->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("menu <i>text</i>"));
    QVERIFY(QGuiApplication::clipboard()->mimeData()->html().contains(
        QStringLiteral("color:#8000ff\">menu &lt;i&gt;text&lt;/i&gt;")));
    menu->close();
  }

  void typingStaysWhereTyped() {
    auto view = shownView();
    QVERIFY(view);
    writeLine(*view, "alpha", clRed);
    writeLine(*view, "bravo", 0xB00000);
    QWidget* vp = view->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentre(*view, 6 + 2) - QPoint(3, 0)); // br|avo
    QCOMPARE(view->SelStart(), 8);
    testing::typeText(view.get(), QStringLiteral("\u00e9X\u65e5"));
    QCOMPARE(view->StoredLine(1), AnsiString("br\xE9X?avo"));

    // Lines keep arriving at the end, whatever the user did with the caret.
    view->SetSelStart(3);
    writeLine(*view, "charlie", 0xB00000);
    writeLine(*view, "delta", 0xB00000);
    QCOMPARE(view->StoredLineCount(), 4);
    QCOMPARE(view->StoredLine(1), AnsiString("br\xE9X?avo"));
    QCOMPARE(view->StoredLine(2), AnsiString("charlie"));
    QCOMPARE(view->StoredLine(3), AnsiString("delta"));

    // Enter splits a line, Backspace joins it again, Delete takes the next byte.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentre(*view, 6 + 9 + 4) - QPoint(3, 0));
    QTest::keyClick(view.get(), Qt::Key_Return);
    QCOMPARE(view->StoredLineCount(), 5);
    QCOMPARE(view->StoredLine(2), AnsiString("char"));
    QCOMPARE(view->StoredLine(3), AnsiString("lie"));
    QCOMPARE(view->StoredLineColor(3), TColor{0xB00000});
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    QCOMPARE(view->StoredLine(2), AnsiString("charlie"));
    QTest::keyClick(view.get(), Qt::Key_Delete);
    QCOMPARE(view->StoredLine(2), AnsiString("charie"));
    QCOMPARE(view->StoredLineCount(), 4);
    QCOMPARE(view->Lines().Count(), 4);

    // Paste splits at line breaks, in place.
    QGuiApplication::clipboard()->setText(QStringLiteral("P1\nP2"));
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(view->StoredLine(2), AnsiString("charP1"));
    QCOMPARE(view->StoredLine(3), AnsiString("P2ie"));
    QCOMPARE(view->StoredLine(4), AnsiString("delta"));
    writeLine(*view, "echo", clRed);
    QCOMPARE(view->StoredLine(5), AnsiString("echo"));

    // Everything deleted is an empty transcript, which the next line starts.
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    QCOMPARE(view->StoredLineCount(), 0);
    QCOMPARE(view->Lines().Count(), 0);
    QCOMPARE(first(*view), 0);
    writeLine(*view, "fresh", clRed);
    QCOMPARE(view->StoredLineCount(), 1);
    QCOMPARE(view->Text(), AnsiString("fresh"));
  }

  void readOnlyRefusesTyping() {
    auto view = shownView();
    QVERIFY(view);
    view->Lines().Add("fixed");
    view->SetReadOnly(true);
    view->SetSelStart(2);
    QTest::keyClicks(view.get(), "zz");
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    QCOMPARE(view->StoredLine(0), AnsiString("fixed"));
    // Nothing to delete is nothing selected either.
    QCOMPARE(view->SelStart(), 2);
    QCOMPARE(view->SelLength(), 0);
  }

  // Each role's colour as painted on the theme's background: on white the
  // very colour given; on a dark theme at least the contrast it has on white
  // (up to 4.5:1), also where a found match is marked behind it.
  void coloursReadOnAnyBackground_data() {
    QTest::addColumn<QColor>("base");
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("a dark desktop's #242424") << QColor(0x24, 0x24, 0x24);
    QTest::newRow("a dark Fusion #2a2a2a") << QColor(0x2A, 0x2A, 0x2A);
  }
  void coloursReadOnAnyBackground() {
    QFETCH(QColor, base);
    auto view = shownView(400, 150);
    QVERIFY(view);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, base);
    view->setPalette(palette);
    view->SetEncoding(teUtf8);
    const std::vector<TColor> roles = {clRed, 0x00B000, 0xB00000, 0xFF0080};
    const AnsiString block = "\xE2\x96\x88"; // a full block: its inside is the pen's colour
    const AnsiString marked = "Z    " + block;
    for (const TColor role : roles)
      writeLine(*view, block + "    " + marked, role); // 15 bytes
    view->Find(marked, false, fdHere);
    QTRY_VERIFY(view->SelLength() > 0);
    view->SetSelLength(0); // the marks stay, the selection goes
    QCoreApplication::processEvents();
    const QImage shot = view->viewport()->grab().toImage();
    // The colour most pixels of an area have, and the one that stands out most from it.
    auto look = [&shot](int left, int right, int top) {
      std::map<QRgb, int> counts;
      for (int y = top; y < top + TRichEdit::RowHeight; ++y)
        for (int x = left; x < right; ++x)
          ++counts[shot.pixel(x, y)];
      const QColor behind(std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) {
                            return l.second < r.second;
                          })->first);
      QColor strongest = behind;
      for (const auto& [rgb, n] : counts)
        if (graphics::Contrast(QColor(rgb), behind) > graphics::Contrast(strongest, behind))
          strongest = QColor(rgb);
      return std::pair{strongest, behind};
    };
    for (std::size_t i = 0; i < roles.size(); ++i) {
      const QColor given = graphics::ToQColor(roles[i]);
      const double wanted = std::min(4.5, graphics::Contrast(given, Qt::white));
      const int start = static_cast<int>(i) * 16; // positions count bytes, and the break
      const int top = view->CharRect(start).Top;
      const int markLeft = view->CharRect(start + 7).Left;
      const int markRight = view->CharRect(start + 12).Right;
      const auto [plain, plainBehind] = look(0, markLeft, top);
      QCOMPARE(plainBehind, base);
      if (base == Qt::white)
        QCOMPARE(plain, given);
      const auto [found, foundBehind] = look(markLeft, markRight, top);
      QVERIFY(foundBehind != base);
      for (const auto& [text, behind] : {std::pair{plain, plainBehind}, {found, foundBehind}})
        QVERIFY2(graphics::Contrast(text, behind) >= wanted - 0.05,
                 qPrintable(QStringLiteral("%1 on %2").arg(text.name(), behind.name())));
    }
  }

  // At every text size the rows are as tall as the size makes them, a row
  // holds as many cells as fit, a click lands on the character under it and
  // the keys' page is the rows that fit.
  void rowsAtEveryTextSize_data() {
    QTest::addColumn<int>("percent");
    for (const int p : {50, 67, 100, 150, 400})
      QTest::addRow("%d%%", p) << p;
  }
  void rowsAtEveryTextSize() {
    QFETCH(int, percent);
    auto view = shownView(400, 300);
    QVERIFY(view);
    const int cellsAt100 = view->Columns();
    view->SetTextScale(percent);
    QCOMPARE(view->TextScale(), percent);
    const int row = view->RowPixels();
    QCOMPARE(row, (TRichEdit::RowHeight * percent + 50) / 100);
    QVERIFY(std::abs(view->Columns() - cellsAt100 * 100 / percent) <= 1 + cellsAt100 / 50);
    const AnsiString line = "abc def ghi";
    for (int i = 0; i < 40; ++i)
      view->Lines().Add(line);
    for (const int pos : {0, 5, 12 + 3, 24 + 10}) {
      const QRect r = graphics::ToQRect(view->CharRect(pos));
      QCOMPARE(r.height(), row);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
      QCOMPARE(view->SelStart(), pos);
    }
    const int page = view->height() / row;
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    QCOMPARE(first(*view), std::min(page, view->Lines().Count() - page + 1));
    view->SetTextScale(1000);
    QCOMPARE(view->TextScale(), 400);
    view->SetTextScale(1);
    QCOMPARE(view->TextScale(), 50);
  }

  void appendsPaintOnce() {
    auto view = shownView();
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    struct Counter final : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
          ++paints;
        return false;
      }
    } counter;
    QCoreApplication::processEvents();
    view->viewport()->installEventFilter(&counter);
    for (int i = 0; i < 5000; ++i)
      writeLine(*view, "flood " + std::to_string(i), 0xB00000);
    QTRY_VERIFY(counter.paints >= 1);
    QCoreApplication::processEvents();
    QVERIFY2(counter.paints <= 2, qPrintable(QString::number(counter.paints)));
    view->viewport()->removeEventFilter(&counter);
  }
};

LANTREL_TEST_MAIN(TestRichEdit)
#include "tst_richedit.moc"
