// The main window as a person meets it: its settings, the writer's scrolling,
// and (against a scripted loopback peer) every typed command and every read.
#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "TestMain.h"
#include "WordUnit.h"

#include "Ansi.h"

#include <QClipboard>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& text, TColor color) {
    m.WriteLine(text, color);
  }
};

using namespace std::chrono_literals;

namespace {

const AnsiString Connected = "Connect\xE9.";
const AnsiString Disconnected = "D\xE9"
                                "connect\xE9.";
const AnsiString EmptyLine = "-- ligne vide --";
const AnsiString NotSent = "Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.";
const AnsiString Refusal = "D\xE9"
                           "connectez-vous avant de changer le port.";
const AnsiString HelpText =
    "Entrez PORT <PORT> pour changer le port, puis CONNECT <IP> pour vous connecter. "
    "Puis parlez. En vert vos paroles, en bleu celles du serveur distant.";
AnsiString ClientErrorText(int code) {
  return "Erreur client n\xB0" + std::to_string(code);
}

AnsiString bytes(const QByteArray& b) {
  return AnsiString(b.constData(), static_cast<std::size_t>(b.size()));
}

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
    parts << QStringLiteral("\"%1\" [%2]")
                 .arg(QString::fromLatin1(l.text))
                 .arg(l.color, 6, 16, QLatin1Char('0'));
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

  // Typing as a person does: the characters, then Enter.
  void typeLine(const QString& text) {
    testing::typeText(form->ToSend, text);
    QTest::keyClick(form->ToSend, Qt::Key_Return);
  }
  void typeLine(const AnsiString& text) { typeLine(QString::fromLatin1(text)); }

  // The transcript from line index from on.
  std::vector<Line> linesFrom(std::size_t from) const {
    const std::vector<Line> all = transcript();
    return from >= all.size()
               ? std::vector<Line>{}
               : std::vector<Line>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  bool hasLine(const Line& line) const {
    const std::vector<Line> all = transcript();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  // PORT and CONNECT as typed, then waits for the connection.
  void connectTo(const ScriptedPeer& peer, const QString& host = QString()) {
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT %1")
                 .arg(host.isEmpty() ? QString::fromStdString(peer.host()) : host));
    QTRY_VERIFY(form->Client->Active());
    QTRY_VERIFY(hasLine({Connected, clNotice}));
    QTRY_COMPARE(peer.accepted(), 1);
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
    // A view that grows taller keeps its first row, which then lies past the
    // end the writer looks for.
    form->showNormal();
    form->resize(600, 21 + 20 * TRichEdit::RowHeight);
    QTRY_COMPARE(page(), 20);
    fill(30);
    const int beyond = first();
    QCOMPARE(beyond, rows() - page() + 1);
    form->resize(600, 21 + 24 * TRichEdit::RowHeight);
    QTRY_COMPARE(page(), 24);
    QCOMPARE(first(), beyond);
    for (int i = 0; i < 4; ++i) {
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
    const int cols = 3 * form->Sort->Width() /
                     QFontMetrics(form->Sort->font()).horizontalAdvance(QLatin1Char('x'));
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

  // ---- typed lines on the wire

  void wire_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("echo"); // green unless it starts with "!" (red) or "?" (violet)
    using L = QStringList;
    QTest::newRow("inner spaces kept")
        << L{"hello   world"} << QByteArray("hello   world\r\n") << L{"hello   world"};
    QTest::newRow("outer spaces trimmed") << L{"   x y   "} << QByteArray("x y\r\n") << L{"x y"};
    QTest::newRow("no line end after EOLNO")
        << L{"EOLNO", "abc"} << QByteArray("abc") << L{"!Ajout de CRLF: Non", "abc"};
    QTest::newRow("line end again after EOLYES")
        << L{"eolno", "EolYes", "abc"} << QByteArray("abc\r\n")
        << L{"!Ajout de CRLF: Non", "!Ajout de CRLF: Oui", "abc"};
    QTest::newRow("SEND alone sends a line end")
        << L{"SEND"} << QByteArray("\r\n") << L{"-- ligne vide --"};
    QTest::newRow("SEND alone after EOLNO sends nothing")
        << L{"EOLNO", "SEND", "z"} << QByteArray("z")
        << L{"!Ajout de CRLF: Non", "-- ligne vide --", "z"};
    QTest::newRow("SEND protects a command word")
        << L{"SEND port 80"} << QByteArray("port 80\r\n") << L{"port 80"};
    QTest::newRow("SEND keeps inner spaces")
        << L{"send a   b"} << QByteArray("a   b\r\n") << L{"a   b"};
    QTest::newRow("unknown first word sent whole")
        << L{"END of story", "D", "connectx y"} << QByteArray("END of story\r\nD\r\nconnectx y\r\n")
        << L{"END of story", "D", "connectx y"};
    QTest::newRow("typed accents are Windows-1252")
        << L{QStringLiteral("caf\u00E9")} << QByteArray("\x63\x61\x66\xE9\x0D\x0A")
        << L{QStringLiteral("caf\u00E9")};
    QTest::newRow("help sends nothing")
        << L{"  help  ", "AIDE", "x"} << QByteArray("x\r\n")
        << L{QStringLiteral("?") + QString::fromLatin1(HelpText),
             QStringLiteral("?") + QString::fromLatin1(HelpText), "x"};
    QTest::newRow("blank lines do nothing") << L{"", "   ", "x"} << QByteArray("x\r\n") << L{"x"};
  }

  void wire() {
    QFETCH(QStringList, typed);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, echo);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    for (const QString& t : typed) {
      form->ToSend->SetText({});
      typeLine(t);
    }
    QTRY_COMPARE(QByteArray::fromStdString(peer.received()), sent);
    std::vector<Line> expected;
    for (const QString& e : echo) {
      if (e.startsWith(QLatin1Char('!')))
        expected.push_back({ansi::FromQString(e.mid(1)), clNotice});
      else if (e.startsWith(QLatin1Char('?')))
        expected.push_back({ansi::FromQString(e.mid(1)), clHelp});
      else
        expected.push_back({ansi::FromQString(e), clSent});
    }
    QCOMPARE(linesFrom(from), expected);
  }

  void historyKeepsTrimmedLinesOnly() {
    typeLine(QStringLiteral("  help  "));
    QCOMPARE(form->ToSend->HistoryCount(), 1);
    QCOMPARE(form->ToSend->HistoryEntry(0), AnsiString("help"));
    typeLine(QStringLiteral("   "));
    QCOMPARE(form->ToSend->HistoryCount(), 1);
    QCOMPARE(form->ToSend->Text(), AnsiString("   "));
  }

  void sendWithoutConnectionEchoesThenSaysNothingWasSent_data() {
    QTest::addColumn<bool>("pending"); // an attempt under way, or none at all
    QTest::newRow("no connection") << false;
    QTest::newRow("an attempt still pending") << true;
  }

  void sendWithoutConnectionEchoesThenSaysNothingWasSent() {
    QFETCH(bool, pending);
    ScriptedPeer::Options options;
    options.fullBacklog = true;
    ScriptedPeer peer(options);
    if (pending) {
      typeLine(QStringLiteral("PORT %1").arg(peer.port()));
      typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    }
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("hello"));
    typeLine(QStringLiteral("DISC"));
    typeLine(QStringLiteral("SEND"));
    QCOMPARE(
        linesFrom(from),
        (std::vector<Line>{
            {"hello", clSent}, {NotSent, clNotice}, {EmptyLine, clSent}, {NotSent, clNotice}}));
    if (pending) {
      // Once connected, lines go out with no notice, and none of the earlier
      // ones went out late.
      peer.release();
      QTRY_VERIFY_WITH_TIMEOUT(form->Client->Active(), 20000);
      typeLine(QStringLiteral("now"));
      QTRY_COMPARE(peer.received(), std::string("now\r\n"));
      QCOMPARE(linesFrom(from + 4), (std::vector<Line>{{Connected, clNotice}, {"now", clSent}}));
    }
  }

  // ---- several lines pasted into the input line

  void pastedLinesGoOutAsTypedLines_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("echo"); // green unless it starts with "!" (red) or "?" (violet)
    QTest::addColumn<QString>("left");     // what stays in the input line
    using L = QStringList;
    QTest::newRow("an SMTP block, each line with CR LF")
        << "MAIL FROM:<a@example.org>\nRCPT TO:<b@example.org>\nDATA\n"
        << QByteArray("MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\n")
        << L{"MAIL FROM:<a@example.org>", "RCPT TO:<b@example.org>", "DATA"} << "";
    QTest::newRow("CR LF breaks, the unfinished line stays")
        << "GET / HTTP/1.0\r\nHost: x\r\n\r\nUser-Agent"
        << QByteArray("GET / HTTP/1.0\r\nHost: x\r\n") << L{"GET / HTTP/1.0", "Host: x"}
        << "User-Agent";
    QTest::newRow("commands are carried out in turn")
        << "help\nEOLNO\nx\n   \nEOLYES\ny\n"
        << QByteArray("xy\r\n")
        << L{"?" + QString::fromLatin1(HelpText), "!Ajout de CRLF: Non", "x", "!Ajout de CRLF: Oui",
             "y"}
        << "";
  }

  void pastedLinesGoOutAsTypedLines() {
    QFETCH(QString, pasted);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, echo);
    QFETCH(QString, left);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    const int history = form->ToSend->HistoryCount();
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(form->ToSend, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(QByteArray::fromStdString(peer.received()), sent);
    std::vector<Line> expected;
    for (const QString& e : echo) {
      if (e.startsWith(QLatin1Char('!')))
        expected.push_back({ansi::FromQString(e.mid(1)), clNotice});
      else if (e.startsWith(QLatin1Char('?')))
        expected.push_back({ansi::FromQString(e.mid(1)), clHelp});
      else
        expected.push_back({ansi::FromQString(e), clSent});
    }
    QCOMPARE(linesFrom(from), expected);
    QCOMPARE(form->ToSend->Text(), ansi::FromQString(left));
    // Every accepted line joined the history, trimmed, as typed lines do.
    const QStringList lines = pasted.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    int accepted = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
      accepted += lines[i].trimmed().isEmpty() ? 0 : 1;
    QCOMPARE(form->ToSend->HistoryCount(), history + accepted);
  }

  // ---- reading back from the keyboard

  void inputLineKeysScrollTheTranscript() {
    const int p = page();
    fill(p * 5);
    const int end = rows() - p + 1;
    QCOMPARE(first(), end);
    typeLine(QStringLiteral("EOLYES")); // something for Up and Down to walk
    const int last = rows() - p + 1;
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      int first;
    };
    const std::vector<Step> steps = {
        {Qt::Key_PageUp, Qt::NoModifier, last - p},
        {Qt::Key_PageUp, Qt::NoModifier, last - 2 * p},
        {Qt::Key_Up, Qt::NoModifier, last - 2 * p}, // the history's, not the view's
        {Qt::Key_PageDown, Qt::NoModifier, last - p},
        {Qt::Key_Down, Qt::ControlModifier, last - p},
        {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_PageUp, Qt::NoModifier, 0},
        {Qt::Key_PageDown, Qt::NoModifier, p},
        {Qt::Key_Home, Qt::NoModifier, p}, // Home and End alone are the line's
        {Qt::Key_End, Qt::ControlModifier, last},
        {Qt::Key_PageDown, Qt::NoModifier, last},
    };
    for (const Step& step : steps) {
      QTest::keyClick(form->ToSend, step.key, step.mods);
      QCOMPARE(first(), step.first);
    }
    // The history walk went on as usual, and the end is where the writer
    // follows new lines again.
    QCOMPARE(form->ToSend->Text(), AnsiString());
    QCOMPARE(form->ToSend->HistIndex(), 1);
    write("new");
    QCOMPARE(first(), rows() - p + 1);
    // The edit keeps Home and End, and Ctrl+Home did not move its caret.
    testing::typeText(form->ToSend, QStringLiteral("abc"));
    QTest::keyClick(form->ToSend, Qt::Key_Home);
    QCOMPARE(form->ToSend->cursorPosition(), 0);
    QTest::keyClick(form->ToSend, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(form->ToSend->cursorPosition(), 0);
  }

  // ---- PORT

  void port_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("port");
    const QByteArray error("Erreur.");
    QTest::newRow("decimal") << "PORT 23" << QByteArray("Port modifi\xE9 en 23") << 23;
    QTest::newRow("any case, argument as typed")
        << "port   0023 " << QByteArray("Port modifi\xE9 en 0023") << 23;
    QTest::newRow("dollar hex") << "PORT $17" << QByteArray("Port modifi\xE9 en $17") << 23;
    QTest::newRow("0X hex") << "PORT 0X17" << QByteArray("Port modifi\xE9 en 0X17") << 23;
    QTest::newRow("x hex") << "PORT x17" << QByteArray("Port modifi\xE9 en x17") << 23;
    QTest::newRow("negative, no range check")
        << "PORT -5" << QByteArray("Port modifi\xE9 en -5") << -5;
    QTest::newRow("32-bit hex taken as signed")
        << "PORT $FFFFFFFF" << QByteArray("Port modifi\xE9 en $FFFFFFFF") << -1;
    QTest::newRow("largest") << "PORT 2147483647" << QByteArray("Port modifi\xE9 en 2147483647")
                             << 2147483647;
    QTest::newRow("out of range") << "PORT 2147483648" << error << 1024;
    QTest::newRow("not a number") << "PORT abc" << error << 1024;
    QTest::newRow("no argument") << "PORT" << error << 1024;
    QTest::newRow("inner blank") << "PORT 2 3" << error << 1024;
    QTest::newRow("sign before hex") << "PORT -$10" << error << 1024;
    QTest::newRow("prefix alone") << "PORT 0x" << error << 1024;
  }

  void port() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, message);
    QFETCH(int, port);
    typeLine(typed);
    QCOMPARE(transcript(), (std::vector<Line>{{bytes(message), clNotice}}));
    QCOMPARE(form->Client->Port(), port);
    QCOMPARE(form->ToSend->HistoryCount(), 1);
  }

  void portRefusedWhileConnectedEvenAfterAReset() {
    ScriptedPeer peer;
    connectTo(peer);
    const int port = form->Client->Port();
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("PORT abc"));
    typeLine(QStringLiteral("PORT 23"));
    QCOMPARE(linesFrom(from), (std::vector<Line>{{Refusal, clNotice}, {Refusal, clNotice}}));
    QCOMPARE(form->Client->Port(), port);

    peer.perform({peer::Reset()});
    QTRY_VERIFY(hasLine({ClientErrorText(104), clNotice}));
    QVERIFY(form->Client->Active());
    typeLine(QStringLiteral("PORT 23"));
    typeLine(QStringLiteral("DISC"));
    typeLine(QStringLiteral("PORT 23"));
    QCOMPARE(linesFrom(from + 2), (std::vector<Line>{{ClientErrorText(104), clNotice},
                                                     {Refusal, clNotice},
                                                     {Disconnected, clNotice},
                                                     {"Port modifi\xE9 en 23", clNotice}}));
    QCOMPARE(form->Client->Port(), 23);
  }

  // ---- received bytes

  void reads_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QList<QByteArray>>("lines");
    using B = QList<QByteArray>;
    const QByteArray e("-- ligne vide --");
    QTest::newRow("plain") << QByteArray("hello") << B{"hello"};
    QTest::newRow("CR LF ends with an empty line") << QByteArray("hello\r\n") << B{"hello", e};
    QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << B{"a", "b", e};
    QTest::newRow("LF alone joins") << QByteArray("a\nb\n") << B{"ab"};
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << B{e};
    QTest::newRow("runs of CR are one break") << QByteArray("a\r\r\rb") << B{"a", "b"};
    QTest::newRow("empty line between") << QByteArray("a\r\n\r\nb") << B{"a", e, "b"};
    QTest::newRow("leading CR LF") << QByteArray("\r\nabc") << B{"abc"};
    QTest::newRow("CR alone") << QByteArray("\r") << B{};
    QTest::newRow("LF alone") << QByteArray("\n") << B{e};
    QTest::newRow("LF CR LF") << QByteArray("\n\r\n") << B{e, e};
    QTest::newRow("spaces kept") << QByteArray(" a b ") << B{" a b "};
    QTest::newRow("only spaces") << QByteArray("   ") << B{"   "};
    QTest::newRow("tabs, controls and markup as they come")
        << QByteArray("\tx\x01y\x7F <b>&amp;\xE9\x00z", 15)
        << B{QByteArray("\tx\x01y\x7F <b>&amp;\xE9\x00z", 15)};
  }

  void reads() {
    QFETCH(QByteArray, chunk);
    QFETCH(QList<QByteArray>, lines);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    peer.perform({peer::Send(bytes(chunk))});
    std::vector<Line> expected;
    for (const QByteArray& l : lines)
      expected.push_back({bytes(l), clReceived});
    QTRY_COMPARE(linesFrom(from).size(), expected.size());
    // A later read shows after this one's lines and nothing else came in between.
    peer.perform({peer::Send("Z\r")});
    expected.push_back({"Z", clReceived});
    QTRY_COMPARE(linesFrom(from), expected);
    QCOMPARE(Separator, ' ');
  }

  void lineSplitOverTwoReadsShowsAsTwoLines() {
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    peer.perform({peer::Send("hel")});
    QTRY_COMPARE(linesFrom(from).size(), std::size_t{1});
    peer.perform({peer::Send("lo\r\n")});
    QTRY_COMPARE(
        linesFrom(from),
        (std::vector<Line>{{"hel", clReceived}, {"lo", clReceived}, {EmptyLine, clReceived}}));
    // The next command is split at spaces as usual.
    typeLine(QStringLiteral("send a b"));
    QTRY_COMPARE(peer.received(), std::string("a b\r\n"));
  }

  // ---- connection notices

  void refusedConnection() {
    typeLine(QStringLiteral("PORT %1").arg(ScriptedPeer::closedPort()));
    typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_COMPARE(transcript().size(), std::size_t{2});
    QCOMPARE(transcript().back(), (Line{ClientErrorText(111), clNotice}));
    QVERIFY(!form->Client->Active());
    typeLine(QStringLiteral("PORT 23")); // Active never became true
    QCOMPARE(transcript().back(), (Line{"Port modifi\xE9 en 23", clNotice}));
  }

  void orderlyCloseByTheServer() {
    ScriptedPeer peer;
    peer.script({peer::Send("bye\r"), peer::Close()});
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_COMPARE(transcript().size(), std::size_t{4});
    QVERIFY(!form->Client->Active());
    QTRY_COMPARE(
        linesFrom(1),
        (std::vector<Line>{{Connected, clNotice}, {"bye", clReceived}, {Disconnected, clNotice}}));
  }

  void lastWordsBeforeAResetAreShown() {
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    peer.perform({peer::Send("last words\r\n"), peer::Reset()});
    // The loop stands still until the peer has sent and reset, so that the
    // client finds the data and the reset waiting together.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (peer.open() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    QCOMPARE(peer.open(), 0);
    QTRY_COMPARE(linesFrom(from), (std::vector<Line>{{ClientErrorText(104), clNotice},
                                                     {"last words", clReceived},
                                                     {EmptyLine, clReceived}}));
    QVERIFY(form->Client->Active());
    typeLine(QStringLiteral("DISC"));
    QCOMPARE(transcript().back(), (Line{Disconnected, clNotice}));
  }

  void failedSendReportsThenDisconnectsThenEchoes() {
    ScriptedPeer peer;
    connectTo(peer);
    peer.perform({peer::Reset()});
    QTRY_VERIFY(hasLine({ClientErrorText(104), clNotice}));
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("after reset"));
    const std::vector<Line> got = linesFrom(from);
    QCOMPARE(got.size(), std::size_t{3});
    QVERIFY2(got[0] == (Line{ClientErrorText(32), clNotice}) ||
                 got[0] == (Line{ClientErrorText(104), clNotice}),
             got[0].text.c_str());
    QCOMPARE(got[1], (Line{Disconnected, clNotice}));
    QCOMPARE(got[2], (Line{"after reset", clSent}));
    QVERIFY(!form->Client->Active());
  }

  void connectWhileConnectedEndsTheFirst() {
    ScriptedPeer first;
    ScriptedPeer second;
    connectTo(first);
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("PORT %1").arg(second.port())); // refused: still connected
    typeLine(QStringLiteral("DISC"));
    typeLine(QStringLiteral("PORT %1").arg(second.port()));
    typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_COMPARE(second.accepted(), 1);
    QTRY_VERIFY(form->Client->Active());
    typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_COMPARE(second.accepted(), 2);
    QTRY_COMPARE(
        linesFrom(from),
        (std::vector<Line>{{Refusal, clNotice},
                           {Disconnected, clNotice},
                           {"Port modifi\xE9 en " + std::to_string(second.port()), clNotice},
                           {Connected, clNotice},
                           {Disconnected, clNotice},
                           {Connected, clNotice}}));
  }

  void localhostReachesEitherFamily_data() {
    QTest::addColumn<int>("family");
    QTest::newRow("127.0.0.1 only") << int(ScriptedPeer::Family::IPv4);
    QTest::newRow("::1 only") << int(ScriptedPeer::Family::IPv6);
  }

  void localhostReachesEitherFamily() {
    QFETCH(int, family);
    ScriptedPeer peer(static_cast<ScriptedPeer::Family>(family));
    connectTo(peer, QStringLiteral("localhost"));
    typeLine(QStringLiteral("ping"));
    QTRY_COMPARE(peer.received(), std::string("ping\r\n"));
  }

  void connectWithoutHostGoesToTheErrorReport() {
    typeLine(QStringLiteral("CONNECT"));
    QCOMPARE(reported.size(), std::size_t{1});
    QVERIFY(!reported.front().empty());
    QCOMPARE(form->ToSend->Text(), AnsiString("CONNECT"));
    QCOMPARE(form->ToSend->HistoryCount(), 0);
    QCOMPARE(Separator, ' ');
  }

  void closingTheWindowClosesTheConnection() {
    ScriptedPeer peer;
    connectTo(peer);
    QVERIFY(form->close());
    QCOMPARE(transcript().back(), (Line{Disconnected, clNotice}));
    QTRY_COMPARE(peer.closedByClient(), 1);
  }

  void closingWhileNotConnectedWritesNothing() {
    QVERIFY(form->close());
    QCOMPARE(transcript().size(), std::size_t{0});
  }

  void pendingAttemptSurvivesDiscAndKeepsItsPort() {
    ScriptedPeer::Options options;
    options.fullBacklog = true;
    ScriptedPeer peer(options);
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    typeLine(QStringLiteral("DISC"));    // nothing to close yet: writes nothing
    typeLine(QStringLiteral("PORT 23")); // accepted while pending
    QCOMPARE(form->Client->Port(), 23);
    peer.release();
    QTRY_VERIFY_WITH_TIMEOUT(form->Client->Active(), 20000);
    QCOMPARE(linesFrom(1),
             (std::vector<Line>{{"Port modifi\xE9 en 23", clNotice}, {Connected, clNotice}}));
  }

  void floodOfTypedLinesToAPeerThatStopsReading() {
    ScriptedPeer::Options options;
    options.receiveBuffer = 64 * 1024;
    ScriptedPeer peer(options);
    peer.script({peer::StopReading()});
    connectTo(peer);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(1);
    std::string expected;
    const int lineLength = 64 * 1024;
    for (int i = 0; i < 128; ++i) { // 8 MB
      AnsiString line(static_cast<std::size_t>(lineLength), static_cast<char>('a' + i % 26));
      line.back() = '#';
      form->ToSend->SetText(line);
      QTest::keyClick(form->ToSend, Qt::Key_Return);
      expected += line + "\r\n";
      if (i % 16 == 0)
        QCoreApplication::processEvents();
    }
    QVERIFY(form->Client->PendingSendBytes() > 0);
    const int ticksBefore = ticks;
    QTRY_VERIFY(ticks > ticksBefore + 5); // the loop goes on while the peer is not reading
    peer.perform({peer::StartReading()});
    QTRY_VERIFY_WITH_TIMEOUT(peer.receivedSize() >= expected.size(), 60000);
    QVERIFY(peer.received() == expected);
    QCOMPARE(form->Client->PendingSendBytes(), std::size_t{0});
    QVERIFY(form->Client->Active());
  }

  void linesOfManyRowsKeepTheNewestInView_data() {
    QTest::addColumn<int>("before");   // rows written first, one at a time
    QTest::addColumn<int>("lineRows"); // rows each following line takes
    QTest::newRow("a huge first line") << 0 << 5000;
    QTest::newRow("two-row lines crossing the first page") << 3 << 2;
    QTest::newRow("three-row lines from the end") << 100 << 3;
  }

  void linesOfManyRowsKeepTheNewestInView() {
    QFETCH(int, before);
    QFETCH(int, lineRows);
    fill(before);
    const int cols = form->Sort->Columns();
    QVERIFY(cols > 10);
    for (int i = 0; i < 40; ++i) {
      write(AnsiString(static_cast<std::size_t>(cols * lineRows), static_cast<char>('a' + i % 26)));
      if (rows() >= page())
        QCOMPARE(first(), rows() - page() + 1);
    }
  }
};

LANTREL_TEST_MAIN(TestMainUnit)
#include "tst_mainunit.moc"
