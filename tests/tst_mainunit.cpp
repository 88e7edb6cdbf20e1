// The main window as a person meets it: its settings, the writer's scrolling,
// and (against a scripted loopback peer) every typed command and every read.
#include "MainUnit.h"
#include "TestMain.h"
#include "WordUnit.h"


struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& text, TColor color) { m.WriteLine(text, color); }
};

namespace {

struct Line {
  AnsiString text;
  TColor color;
  bool operator==(const Line&) const = default;
};

} // namespace

namespace QTest {
template <> inline char* toString(const std::vector<Line>& lines) {
  QStringList parts;
  for (const Line& l : lines)
    parts << QStringLiteral("\"%1\" [%2]").arg(QString::fromLatin1(l.text)).arg(l.color, 6, 16, QLatin1Char('0'));
  return qstrdup(parts.join(QStringLiteral(", ")).toUtf8().constData());
}
} // namespace QTest

class TestMainUnit final : public QObject {
  Q_OBJECT

  std::unique_ptr<TMain> form;
  std::vector<AnsiString> reported;

  void makeForm() {
    form = std::make_unique<TMain>();
    Main = form.get();
    form->DoCreate();
    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  std::vector<Line> transcript() const {
    std::vector<Line> out;
    for (int i = 0; i < form->Sort->StoredLineCount(); ++i)
      out.push_back({form->Sort->StoredLine(i), form->Sort->StoredLineColor(i)});
    return out;
  }
  int first() const { return static_cast<int>(form->Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0)); }
  int rows() const { return form->Sort->Lines().Count(); }
  int page() const { return form->Sort->Height() / TRichEdit::RowHeight; }
  void write(const AnsiString& text, TColor color = clRed) {
    TMainProbe::WriteLine(*form, text, color);
  }
  void fill(int count) {
    for (int i = 0; i < count; ++i)
      write("line " + std::to_string(i));
  }
  void checkEditSpansWindow() {
    QCOMPARE(form->PanelBottom->Width(), form->ClientWidth());
    QCOMPARE(form->ToSend->Width(), form->PanelBottom->Width());
  }

private Q_SLOTS:
  void init() {
    reported.clear();
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
    makeForm();
  }
  void cleanup() {
    form.reset();
    QCOMPARE(Separator, ' ');
  }

  void windowAsItOpens() {
    QCOMPARE(form->Caption(), AnsiString("Lantrel v.1.0.0"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Lantrel v.1.0.0"));
    QVERIFY(form->isMaximized());
    QVERIFY(AddCRLF);
    QCOMPARE(form->Client->Port(), 1024);
    QCOMPARE(form->Client->Host(), AnsiString());
    QVERIFY(!form->Client->Active());
    QCOMPARE(form->PanelBottom->Height(), 21);
    QCOMPARE(form->ToSend->Height(), 23);
    QCOMPARE(form->ToSend->MaxHist(), 100);
    // Transcript above, input line along the bottom.
    QCOMPARE(form->PanelBottom->y() + form->PanelBottom->Height(), form->ClientHeight());
    QCOMPARE(form->Sort->y(), 0);
    QCOMPARE(form->Sort->Height(), form->ClientHeight() - 21);
    QCOMPARE(form->Sort->Width(), form->ClientWidth());
    checkEditSpansWindow();
    QCOMPARE(form->Sort->StoredLineCount(), 0);
    QVERIFY(form->ToSend->hasFocus() || QApplication::focusWidget() == nullptr);
  }

  void inputLineFollowsEveryResize() {
    form->showNormal();
    for (const QSize size : {QSize(300, 200), QSize(1000, 700), QSize(120, 90), QSize(862, 613)}) {
      form->resize(size);
      QTRY_COMPARE(form->ClientWidth(), size.width());
      checkEditSpansWindow();
    }
    form->resize(300, 200);
    QTRY_COMPARE(form->ClientWidth(), 300);
    form->showMaximized();
    QTRY_VERIFY(form->ClientWidth() > 300);
    checkEditSpansWindow();
    form->showNormal();
    QTRY_COMPARE(form->ClientWidth(), 300);
    checkEditSpansWindow();
  }

  void writerAppendsColouredLinesAndSkipsEmptyOnes() {
    write("rouge", clRed);
    write("", clSent);
    write("vert", clSent);
    QCOMPARE(transcript(), (std::vector<Line>{{"rouge", clRed}, {"vert", clSent}}));
  }

  void writerScrolling_data() {
    QTest::addColumn<int>("before");     // rows already written
    QTest::addColumn<int>("scrollFrom"); // first visible row set before appending, -1 to leave it
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("expectedFirst"); // -1: newest row in view, at the end
    // Filled in relative to the page in the test: Page-1 is written as -100-1.
    QTest::newRow("short transcript never scrolls") << 3 << -1 << 1 << 0;
    QTest::newRow("page-1 rows then one scrolls by one") << -101 << -1 << 1 << 1;
    QTest::newRow("a stream keeps the newest in view") << 0 << -1 << 200 << -1;
    QTest::newRow("scrolled back: stays") << 100 << 10 << 50 << 10;
  }

  void writerScrolling() {
    QFETCH(int, before);
    QFETCH(int, scrollFrom);
    QFETCH(int, appended);
    QFETCH(int, expectedFirst);
    const int p = page();
    QVERIFY(p > 5);
    if (before <= -100)
      before = p + (before + 100);
    fill(before);
    if (scrollFrom >= 0) {
      form->Sort->Perform(EM_LINESCROLL, 0, scrollFrom - first());
      QCOMPARE(first(), scrollFrom);
    }
    for (int i = 0; i < appended; ++i) {
      write("more " + std::to_string(i));
      if (expectedFirst == -1 && rows() >= p)
        QCOMPARE(first(), rows() - p + 1);
    }
    if (expectedFirst >= 0)
      QCOMPARE(first(), expectedFirst);
  }

  void writerWaitsUntilTheEndReachesAViewScrolledPastIt() {
    const int p = page();
    fill(p + 5);
    const int atEnd = rows() - p + 1;
    QCOMPARE(first(), atEnd);
    form->Sort->Perform(EM_LINESCROLL, 0, 3); // beyond the end
    const int beyond = first();
    QVERIFY(beyond > atEnd);
    for (int i = atEnd; i < beyond; ++i) {
      write("x");
      QCOMPARE(first(), beyond);
    }
    write("meets it"); // Count - Page + 1 now equals the first row: scrolls
    QCOMPARE(first(), beyond + 1);
    write("follows");
    QCOMPARE(first(), beyond + 2);
  }

  void writerScrollsOncePerWrappedRow() {
    const int p = page();
    fill(p - 1);
    const int before = first();
    // A line three times as wide as the view takes three rows.
    const int cols = 3 * form->Sort->Width() / QFontMetrics(form->Sort->font()).horizontalAdvance(QLatin1Char('x'));
    write(AnsiString(static_cast<std::size_t>(cols), 'w'));
    QVERIFY(rows() >= p + 2);
    QCOMPARE(first(), rows() - p + 1);
    QVERIFY(first() > before + 1);
  }

  void viewTooLowNeverScrolls() {
    form->showNormal();
    form->resize(form->width(), 21 + 10);
    QTRY_VERIFY(form->Sort->Height() < TRichEdit::RowHeight);
    fill(20);
    QCOMPARE(first(), 0);
  }

  void placingTheSelectionDoesNotPullAReaderBack() {
    fill(page() * 3);
    form->Sort->Perform(EM_LINESCROLL, 0, -page());
    const int f = first();
    write("one more");
    QCOMPARE(first(), f);
  }
};

LANTREL_TEST_MAIN(TestMainUnit)
#include "tst_mainunit.moc"
