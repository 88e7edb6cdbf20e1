// The main window as a person meets it: its settings, the writer's scrolling,
// and (against a scripted loopback peer) every typed command and every read.
#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "TestMain.h"
#include "WindowDriver.h"
#include "WordUnit.h"

#include "Ansi.h"
#include "Graphics.h"
#include "Queue.h"
#include "RichEditStore.h"

#include <QDir>

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <span>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

// An empty read-only filesystem mounted on a new folder at path, seen by
// this process alone (a mount namespace of its own), for as long as it lives.
struct ReadOnlyMount {
  QString path;
  bool mounted = false;
  explicit ReadOnlyMount(const QString& where) : path(where) {
    QDir().mkpath(path);
    const QByteArray p = QFile::encodeName(path);
    mounted = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("lantrel-ro", p.constData(), "tmpfs", MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyMount() {
    if (mounted)
      ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
};

struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& text, TColor color) {
    m.WriteLine(text, color);
  }
  // Whether lines of a read (or lines behind them) are still to be shown.
  static bool Writing(const TMain& m) { return m.Writing(); }
  // Every slice ends after the first few lines, whatever the machine's speed.
  static void WriteLines(TMain& m, std::span<const std::string_view> lines, TColor color) {
    m.WriteLines(lines, color);
  }
  // One read taken and shown whole, in batches of at most batch lines.
  static void ShowRead(TMain& m, const AnsiString& read, std::size_t batch) {
    m.FReceived.SetBatchLines(batch);
    m.FReceived.Take(read);
    m.ShowWaitingLines();
  }
  static void ShortSlices(TMain& m) {
    m.FSliceTime = {};
    m.FReceived.SetBatchLines(64);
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
    "Puis parlez. En vert vos paroles, en bleu celles du serveur distant. "
    "CONNECT tls://<IP> pour une connexion chiffr\xE9"
    "e (TLS) ; apr\xE8s STARTTLS, Ctrl+T (ou le menu de la ligne de saisie) "
    "chiffre la connexion ouverte."
    " Ctrl+F : rechercher (F3 : suivant). Ctrl+S : enregistrer la transcription. Pg pr\xE9"
    "c., Pg suiv., Ctrl+D\xE9"
    "but, Ctrl+Fin : la parcourir. Ctrl+R : se reconnecter. Clic droit : l'effacer, choisir "
    "l'encodage (Windows-1252 ou UTF-8), l'horodatage, le journal de session. Des lignes coll\xE9"
    "es partent une \xE0 une.";
AnsiString ClientErrorText(int code) {
  return "Erreur client n\xB0" + std::to_string(code);
}

AnsiString bytes(const QByteArray& b) {
  return AnsiString(b.constData(), static_cast<std::size_t>(b.size()));
}

using testing::Line;

// Reads of many lines, each spanning many slices. The lines are single
// bytes between runs of CRs, which show the same wherever the reads split
// them, so the whole transcript is known in advance.
struct Flood {
  std::string bytes;
  std::vector<Line> lines;
};
Flood flood(int count) {
  Flood f;
  for (int i = 0; i < count; ++i) {
    const char c = static_cast<char>('!' + i % 90);
    f.bytes += c;
    f.bytes.append(static_cast<std::size_t>(1 + i % 3), '\r');
    f.lines.push_back({AnsiString(1, c), clReceived});
  }
  return f;
}

} // namespace

class TestMainUnit final : public QObject {
  Q_OBJECT

  testing::Window driver;
  std::unique_ptr<TMain>& form = driver.form;
  std::vector<AnsiString> reported;

  void makeForm() { driver.open(); }

  std::vector<Line> transcript() const { return driver.transcript(); }
  int first() const { return driver.first(); }
  int rows() const { return driver.rows(); }
  int page() const { return driver.page(); }
  void write(const AnsiString& text, TColor color = clRed) {
    TMainProbe::WriteLine(*form, text, color);
  }
  void fill(int count) {
    for (int i = 0; i < count; ++i)
      write("line " + std::to_string(i));
  }

  // Typing as a person does: the characters, then Enter.
  void typeLine(const QString& text) { driver.typeLine(text); }
  void typeLine(const AnsiString& text) { typeLine(QString::fromLatin1(text)); }

  // The transcript from line index from on.
  std::vector<Line> linesFrom(std::size_t from) const { return driver.linesFrom(from); }
  bool hasLine(const Line& line) const { return driver.hasLine(line); }

  // PORT and CONNECT as typed, then waits for the connection.
  void connectTo(const ScriptedPeer& peer, const QString& host = QString()) {
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT %1")
                 .arg(host.isEmpty() ? QString::fromStdString(peer.host()) : host));
    QTRY_VERIFY(form->Client->Active());
    QTRY_VERIFY(hasLine({Connected, clNotice}));
    QTRY_COMPARE(peer.accepted(), 1);
  }

  // Opens the transcript's context menu and hands back its entry of that
  // name (null if none); the menu stays open until closed.
  QMenu* transcriptMenu() { return driver.transcriptMenu(); }
  static QAction* entry(QMenu* menu, const QString& text) {
    return testing::Window::entry(menu, text);
  }

  // The position of line index's first byte, a line break counting as one.
  int lineStart(int index) const {
    int pos = 0;
    for (int i = 0; i < index; ++i)
      pos += static_cast<int>(form->Sort->StoredLine(i).size()) + 1;
    return pos;
  }
  // Whether both ends of the selection are on screen.
  bool selectionInView() const {
    const int h = form->Sort->viewport()->height();
    const QRect a = graphics::ToQRect(form->Sort->CharRect(form->Sort->SelStart()));
    const QRect b =
        graphics::ToQRect(form->Sort->CharRect(form->Sort->SelStart() + form->Sort->SelLength()));
    return a.top() >= 0 && a.bottom() < h && b.top() >= 0 && b.bottom() < h;
  }
  QWidget* focused() const { return QApplication::focusWidget(); }

  // Picks an encoding in the context menu of the transcript or of the input line.
  void chooseEncoding(bool inTranscript, const QString& name) {
    if (inTranscript) {
      QMenu* m = transcriptMenu();
      QAction* sub = entry(m, QStringLiteral("Encodage"));
      QVERIFY(sub && sub->menu());
      QAction* pick = entry(sub->menu(), name);
      QVERIFY(pick);
      pick->trigger();
      m->close();
      return;
    }
    bool picked = false;
    QTimer::singleShot(0, this, [&picked, name] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu)
        return;
      if (QAction* sub = entry(menu, QStringLiteral("Encodage")); sub && sub->menu())
        if (QAction* pick = entry(sub->menu(), name)) {
          pick->trigger();
          picked = true;
        }
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form->ToSend->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->ToSend, &event);
    QVERIFY(picked);
  }

  // The text a copy of the whole transcript gives.
  QString copiedText() {
    form->Sort->setFocus();
    QTest::keyClick(form->Sort, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->Sort, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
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

  // Found with the window made shorter at many sizes: the top row stayed
  // where it was, the last rows fell below the bottom and the writer stopped
  // following. Every way of resizing keeps a view that showed the end
  // showing it, and the newest line in view as more arrive.
  void aViewShowingTheEndStillShowsItAfterAResize_data() {
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    const auto size = [](int width, int rows) { return QSize(width, 21 + rows * 15 + 7); };
    QTest::newRow("shorter") << size(600, 20) << size(600, 12);
    QTest::newRow("much shorter") << size(600, 30) << size(600, 2);
    QTest::newRow("one row high") << size(600, 20) << size(600, 1);
    QTest::newRow("taller") << size(600, 12) << size(600, 20);
    QTest::newRow("narrower") << size(600, 20) << size(300, 20);
    QTest::newRow("wider") << size(300, 20) << size(900, 20);
    QTest::newRow("shorter and narrower") << size(600, 20) << size(250, 9);
    QTest::newRow("shorter and wider") << size(300, 20) << size(900, 7);
    QTest::newRow("taller and narrower") << size(600, 9) << size(300, 25);
  }

  void aViewShowingTheEndStillShowsItAfterAResize() {
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    form->showNormal();
    form->resize(from);
    QTRY_COMPARE(form->size(), from);
    // Lines of one row and lines of several, so that a new width changes the count.
    for (int i = 0; i < 120; ++i)
      write(i % 7 == 0 ? AnsiString(static_cast<std::size_t>(40 + i), 'w') + " end"
                       : "line " + std::to_string(i));
    const auto showsEnd = [this] { return first() >= rows() - page() + 1; };
    // At the end the last row sits one above the bottom, so a view of one
    // row shows the row after it.
    const auto newestInView = [this] {
      return page() < 2 || (first() <= rows() - 1 && rows() - 1 < first() + page());
    };
    QVERIFY(showsEnd());
    form->resize(to);
    QTRY_COMPARE(form->size(), to);
    QVERIFY(page() >= 1);
    QVERIFY(showsEnd());
    for (int i = 0; i < 3 * page() + 5; ++i) {
      write("after " + std::to_string(i));
      QVERIFY2(showsEnd() && newestInView(),
               qPrintable(QStringLiteral("line %1: first %2, rows %3, page %4")
                              .arg(i)
                              .arg(first())
                              .arg(rows())
                              .arg(page())));
    }
    // Still so once the rows off screen are counted at the new width.
    QTRY_VERIFY(!form->Sort->WrapPending());
    write("last");
    QVERIFY(showsEnd() && newestInView());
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
    QTRY_VERIFY(!form->ToSend->Pasting());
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
        << QByteArray("GET / HTTP/1.0\r\nHost: x\r\n\r\n")
        << L{"GET / HTTP/1.0", "Host: x", "-- ligne vide --"} << "User-Agent";
    QTest::newRow("commands are carried out in turn") << "help\nEOLNO\nx\n   \nEOLYES\ny\n"
                                                      << QByteArray("xy\r\n")
                                                      << L{"?" + QString::fromLatin1(HelpText),
                                                           "!Ajout de CRLF: Non",
                                                           "x",
                                                           "-- ligne vide --",
                                                           "!Ajout de CRLF: Oui",
                                                           "y"}
                                                      << "";
    // A blank line is part of what was pasted: it goes out as SEND alone.
    QTest::newRow("a mail's blank line between headers and body")
        << "Subject: essai\n\nbonjour\n.\n"
        << QByteArray("Subject: essai\r\n\r\nbonjour\r\n.\r\n")
        << L{"Subject: essai", "-- ligne vide --", "bonjour", "."} << "";
    QTest::newRow("blank lines in a row, of spaces too, and at the start")
        << "\r\na\r\n\r\n  \r\nb\r\n"
        << QByteArray("\r\na\r\n\r\n\r\nb\r\n")
        << L{"-- ligne vide --", "a", "-- ligne vide --", "-- ligne vide --", "b"} << "";
    QTest::newRow("an HTTP request ends with its blank line")
        << "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"
        << QByteArray("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n")
        << L{"HEAD / HTTP/1.1", "Host: x", "-- ligne vide --"} << "";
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
    QTRY_VERIFY(!form->ToSend->Pasting());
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

  // ---- the transcript is a record

  // Whatever would change the transcript's text goes to the input line, as
  // if typed there, and the focus with it; the transcript stays as written.
  void typingInTheTranscriptGoesToTheInputLine_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("left");    // in the input line, which held "ab", caret after "a"
    QTest::addColumn<QString>("entered"); // the line that went out as a typed line does
    QTest::newRow("a character") << "x"
                                 << "axb"
                                 << "";
    QTest::newRow("a character beyond ASCII") << "\u00e9"
                                              << "a\u00e9b"
                                              << "";
    QTest::newRow("Backspace") << "Backspace"
                               << "b"
                               << "";
    QTest::newRow("Delete") << "Delete"
                            << "a"
                            << "";
    QTest::newRow("Ctrl+V") << "Ctrl+V"
                            << "aPb"
                            << "";
    QTest::newRow("Shift+Insert") << "Shift+Insert"
                                  << "aPb"
                                  << "";
    QTest::newRow("the menu's paste") << "menu"
                                      << "aPb"
                                      << "";
    QTest::newRow("a drop") << "drop"
                            << "aDb"
                            << "";
    QTest::newRow("an input method") << "input method"
                                     << "a\u00fcb"
                                     << "";
    QTest::newRow("Enter") << "Enter"
                           << ""
                           << "ab";
    QTest::newRow("a pasted line break") << "Ctrl+V break"
                                         << "Qb"
                                         << "aa";
  }
  void typingInTheTranscriptGoesToTheInputLine() {
    QFETCH(QString, how);
    QFETCH(QString, left);
    QFETCH(QString, entered);
    write("Connect\xE9.", clNotice);
    write("hop", clReceived);
    const std::vector<Line> before = transcript();
    form->ToSend->SetText("ab");
    form->ToSend->setCursorPosition(1);
    QApplication::setActiveWindow(form.get());
    form->Sort->setFocus();
    QTRY_COMPARE(focused(), static_cast<QWidget*>(form->Sort));
    form->Sort->SetSelStart(2); // a caret inside "Connecté."
    QGuiApplication::clipboard()->setText(
        how == QStringLiteral("Ctrl+V break") ? QStringLiteral("a\nQ") : QStringLiteral("P"));
    if (how == QStringLiteral("Backspace")) {
      QTest::keyClick(form->Sort, Qt::Key_Backspace);
    } else if (how == QStringLiteral("Delete")) {
      QTest::keyClick(form->Sort, Qt::Key_Delete);
    } else if (how == QStringLiteral("Enter")) {
      QTest::keyClick(form->Sort, Qt::Key_Return);
    } else if (how.startsWith(QStringLiteral("Ctrl+V"))) {
      QTest::keyClick(form->Sort, Qt::Key_V, Qt::ControlModifier);
    } else if (how == QStringLiteral("Shift+Insert")) {
      QTest::keyClick(form->Sort, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (how == QStringLiteral("menu")) {
      QMenu* menu = transcriptMenu();
      QAction* paste = entry(menu, QStringLiteral("Coller"));
      QVERIFY(paste && paste->isEnabled());
      QVERIFY(!entry(menu, QStringLiteral("Couper"))->isEnabled());
      QVERIFY(!entry(menu, QStringLiteral("Supprimer"))->isEnabled());
      paste->trigger();
      menu->close();
    } else if (how == QStringLiteral("drop")) {
      QMimeData mime;
      mime.setText(QStringLiteral("D"));
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
      QCoreApplication::sendEvent(form->Sort->viewport(), &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
      QCoreApplication::sendEvent(form->Sort->viewport(), &drop);
      QVERIFY(drop.isAccepted());
    } else if (how == QStringLiteral("input method")) {
      QInputMethodEvent event;
      event.setCommitString(QStringLiteral("\u00fc"));
      QCoreApplication::sendEvent(form->Sort, &event);
    } else {
      testing::typeText(form->Sort, how);
    }
    QCOMPARE(focused(), static_cast<QWidget*>(form->ToSend));
    // A pasted text with line breaks is entered from the loop.
    QTRY_VERIFY(!form->ToSend->Pasting());
    QCOMPARE(form->ToSend->Text(), ansi::FromQString(left));
    std::vector<Line> expected = before;
    if (!entered.isEmpty()) {
      expected.push_back({ansi::FromQString(entered), clSent});
      expected.push_back({NotSent, clNotice});
    }
    QCOMPARE(transcript(), expected);
    QCOMPARE(form->ToSend->HistoryCount(), entered.isEmpty() ? 0 : 1);
  }

  // Reading keys stay the transcript's: selecting, copying, scrolling.
  void readingTheTranscriptStaysInIt() {
    fill(page() * 3);
    QApplication::setActiveWindow(form.get());
    form->Sort->setFocus();
    QTRY_COMPARE(focused(), static_cast<QWidget*>(form->Sort));
    form->Sort->SetSelStart(0);
    QTest::keyClick(form->Sort, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(form->Sort->SelText(), AnsiString("line "));
    QTest::keyClick(form->Sort, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line "));
    QTest::keyClick(form->Sort, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(first(), 0);
    QTest::keyClick(form->Sort, Qt::Key_PageDown);
    QVERIFY(first() > 0);
    AnsiString all;
    for (int i = 0; i < form->Sort->StoredLineCount(); ++i)
      all += (i ? "\n" : "") + form->Sort->StoredLine(i);
    QTest::keyClick(form->Sort, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(form->Sort->SelText(), all);
    QTest::keyClick(form->Sort, Qt::Key_X, Qt::ControlModifier); // the cuts take nothing
    QTest::keyClick(form->Sort, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(focused(), static_cast<QWidget*>(form->Sort));
    QCOMPARE(form->Sort->StoredLineCount(), page() * 3);
    QCOMPARE(form->ToSend->Text(), AnsiString());
  }

  // ---- any theme

  // Under a dark theme, chosen before the window opens or while it is open,
  // the input line and the find bar read as the theme's own widgets do, and
  // the transcript paints on the theme's background.
  void aDarkThemeReads_data() {
    QTest::addColumn<bool>("whileOpen");
    QTest::newRow("chosen before the window opens") << false;
    QTest::newRow("chosen while it is open") << true;
  }
  void aDarkThemeReads() {
    QFETCH(bool, whileOpen);
    const QPalette light = QApplication::palette();
    struct Restore {
      QPalette palette;
      ~Restore() { QApplication::setPalette(palette); }
    } restore{light};
    // A dark palette as a dark Fusion theme gives it.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    if (!whileOpen) {
      form.reset();
      QApplication::setPalette(dark);
      makeForm();
    } else {
      QApplication::setPalette(dark);
    }
    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(form->FindBar->isVisible());
    auto contrast = [](QWidget* w, QPalette::ColorRole text, QPalette::ColorRole back) {
      return graphics::Contrast(w->palette().color(text), w->palette().color(back));
    };
    QVERIFY(contrast(form->ToSend, QPalette::Text, QPalette::Base) >= 4.5);
    QTRY_COMPARE(form->Sort->palette().color(QPalette::Base), dark.color(QPalette::Base));
    QVERIFY(contrast(form->FindBar, QPalette::WindowText, form->FindBar->backgroundRole()) >= 4.5);
    for (auto* edit : form->FindBar->findChildren<QLineEdit*>())
      QVERIFY(contrast(edit, QPalette::Text, QPalette::Base) >= 4.5);
  }

  // Shift+F10 opens the context menu of the part that has the focus, as the
  // Menu key does.
  void shiftF10OpensTheFocusedPartsMenu_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("entry"); // one entry that menu has
    QTest::newRow("the transcript") << "Sort"
                                    << "Enregistrer la transcription\u2026";
    QTest::newRow("the input line") << "ToSend"
                                    << "S\u00e9curiser la connexion (STARTTLS)";
    QTest::newRow("the find bar's text") << "FindBar"
                                         << "Encodage";
  }
  void shiftF10OpensTheFocusedPartsMenu() {
    QFETCH(QString, part);
    QFETCH(QString, entry);
    write("a line");
    QApplication::setActiveWindow(form.get());
    QWidget* target = form->Sort;
    if (part == QStringLiteral("ToSend")) {
      target = form->ToSend;
    } else if (part == QStringLiteral("FindBar")) {
      QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
      target = focused();
      QVERIFY(target && form->FindBar->isAncestorOf(target));
    }
    target->setFocus();
    QTRY_COMPARE(focused(), target);
    // The menu may run its own loop (the edits') or stay open (the
    // transcript's): whichever, it is read and closed from the loop.
    QStringList entries;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&entries, &poll] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu)
        return;
      for (QAction* a : menu->actions())
        entries << a->text().section(QLatin1Char('\t'), 0, 0);
      menu->close();
      poll.stop();
    });
    poll.start();
    QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(!entries.isEmpty());
    QVERIFY2(entries.contains(entry), qPrintable(entries.join(u',')));
  }

  // ---- text size

  // The keys and Ctrl with the wheel, from the input line or over the
  // transcript, size the transcript and the input line together, in steps
  // from 50% to 400%; the input line's strip grows with it.
  void keysAndWheelSizeTheText() {
    QApplication::setActiveWindow(form.get());
    form->ToSend->setFocus();
    QTRY_COMPARE(focused(), static_cast<QWidget*>(form->ToSend));
    auto wheel = [](QWidget* over, int notches) {
      const QPoint at(5, 5);
      QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(over, &event);
    };
    struct Step {
      const char* what;
      std::function<void()> act;
      int percent;
    };
    const std::vector<Step> steps = {
        {"Ctrl+Plus", [&] { QTest::keyClick(form->ToSend, Qt::Key_Plus, Qt::ControlModifier); },
         110},
        {"Ctrl+=", [&] { QTest::keyClick(form->ToSend, Qt::Key_Equal, Qt::ControlModifier); }, 125},
        {"Ctrl+Minus", [&] { QTest::keyClick(form->ToSend, Qt::Key_Minus, Qt::ControlModifier); },
         110},
        {"Ctrl with the keypad's plus",
         [&] {
           QTest::keyClick(form->ToSend, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
         },
         125},
        {"Ctrl with the keypad's minus",
         [&] {
           QTest::keyClick(form->ToSend, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
         },
         110},
        {"Ctrl+wheel up over the transcript", [&] { wheel(form->Sort->viewport(), 2); }, 150},
        {"Ctrl+wheel down over the input line", [&] { wheel(form->ToSend, -1); }, 125},
        {"Ctrl+0", [&] { QTest::keyClick(form->ToSend, Qt::Key_0, Qt::ControlModifier); }, 100},
        {"Ctrl+Minus from the transcript",
         [&] {
           form->Sort->setFocus();
           QTest::keyClick(form->Sort, Qt::Key_Minus, Qt::ControlModifier);
         },
         90},
        {"down to the smallest",
         [&] {
           for (int i = 0; i < 10; ++i)
             QTest::keyClick(form->Sort, Qt::Key_Minus, Qt::ControlModifier);
         },
         50},
        {"up to the largest", [&] { wheel(form->Sort->viewport(), 20); }, 400},
    };
    for (const Step& step : steps) {
      step.act();
      QCoreApplication::processEvents();
      QVERIFY2(
          form->Sort->TextScale() == step.percent,
          qPrintable(
              QStringLiteral("%1: %2").arg(QLatin1String(step.what)).arg(form->Sort->TextScale())));
      QCOMPARE(form->ToSend->TextScale(), step.percent);
      QCOMPARE(form->Sort->RowPixels(), (TRichEdit::RowHeight * step.percent + 50) / 100);
      QCOMPARE(form->ToSend->font().pixelSize(), (12 * step.percent + 50) / 100);
      // The strip holds the line as it does at 100% (its lowest pixels
      // clipped), below the transcript, across the window.
      QCOMPARE(form->PanelBottom->Height(), (21 * step.percent + 50) / 100);
      QCOMPARE(form->ToSend->Height(), (23 * step.percent + 50) / 100);
      QVERIFY(QFontMetrics(form->ToSend->font()).height() <= form->PanelBottom->Height());
      QCOMPARE(form->Sort->geometry().bottom() + 1, form->PanelBottom->geometry().top());
      checkEditSpansWindow();
      QCOMPARE(form->Sort->Lines().Count(), 0); // no key reached the transcript
    }
  }

  // At every size the writer follows the end, a reader scrolled back stays
  // where he is, and the newest line is on screen; a size changed at the end
  // keeps the end.
  void theWriterFollowsTheEndAtEverySize_data() {
    QTest::addColumn<int>("percent");
    for (const int p : {50, 67, 150, 400})
      QTest::addRow("%d%%", p) << p;
  }
  void theWriterFollowsTheEndAtEverySize() {
    QFETCH(int, percent);
    fill(60);
    QCOMPARE(first(), rows() - page() + 1);
    form->SetTextScale(percent);
    QCOMPARE(page(), form->Sort->Height() / ((TRichEdit::RowHeight * percent + 50) / 100));
    QVERIFY(page() > 0);
    QVERIFY(driver.showsEnd());
    auto newestShows = [this] {
      const QRect r = graphics::ToQRect(form->Sort->CharRect(form->Sort->SelStart()));
      return r.top() >= 0 && r.bottom() < form->Sort->viewport()->height();
    };
    for (int i = 0; i < 3 * page(); ++i) {
      write("more " + std::to_string(i));
      QVERIFY(driver.showsEnd());
    }
    QCOMPARE(first(), rows() - page() + 1);
    QVERIFY(newestShows());
    QTest::keyClick(form->ToSend, Qt::Key_PageUp);
    const int back = first();
    QCOMPARE(back, rows() - 2 * page() + 1);
    fill(5);
    QCOMPARE(first(), back);
    QTest::keyClick(form->ToSend, Qt::Key_End, Qt::ControlModifier);
    write("followed");
    QCOMPARE(first(), rows() - page() + 1);
    QVERIFY(newestShows());
    form->SetTextScale(100);
    QCOMPARE(first(), rows() - page() + 1);
    QVERIFY(newestShows());
  }

  void aFailedPastedLineIsReportedAndTheRestIsEntered_data() {
    QTest::addColumn<QString>("failing");
    QTest::newRow("CONNECT alone") << "CONNECT";
    QTest::newRow("no host after tls://") << "CONNECT tls://";
    QTest::newRow("no host after tls-insecure://") << "connect tls-insecure://";
  }

  void aFailedPastedLineIsReportedAndTheRestIsEntered() {
    QFETCH(QString, failing);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    QGuiApplication::clipboard()->setText(failing + "\nSEND after the dialog\nPORT 5\nrest");
    QTest::keyClick(form->ToSend, Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(!form->ToSend->Pasting());
    QCOMPARE(reported, std::vector<AnsiString>{"Aucun h\xF4te indiqu\xE9."});
    // The failure came after CONNECT closed the connection, so the next line
    // is said not to be sent; nothing of the paste is dropped without a word.
    QCOMPARE(linesFrom(from), (std::vector<Line>{{Disconnected, clNotice},
                                                 {"after the dialog", clSent},
                                                 {NotSent, clNotice},
                                                 {testing::PortChanged(5), clNotice}}));
    QCOMPARE(form->ToSend->Text(), AnsiString("rest"));
    QCOMPARE(peer.received(), std::string());
  }

  void aLargePasteWaitsForTheConnectionAndGoesOutWhole() {
    ScriptedPeer::Options options;
    options.receiveBuffer = 64 * 1024;
    ScriptedPeer peer(options);
    peer.script({peer::StopReading()});
    connectTo(peer);
    const std::size_t from = transcript().size();
    // Far more than the connection's buffers and the send queue hold before
    // pasted lines wait, with blank lines among them.
    QString pasted;
    std::string wire;
    std::vector<Line> echo;
    for (int i = 0; i < 120000; ++i) {
      const std::string line =
          i % 1000 == 999 ? std::string() : std::to_string(i) + ' ' + std::string(90, 'p');
      pasted += QString::fromStdString(line) + (i % 2 ? "\r\n" : "\n");
      wire += line + "\r\n";
      echo.push_back({line.empty() ? EmptyLine : line, clSent});
    }
    pasted += QStringLiteral("unfinished");
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(form->ToSend, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form->ToSend->Text(), AnsiString("unfinished"));
    // The lines wait while the connection holds a backlog, and the window
    // answers meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(form->Client->PendingSendBytes() > 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
          bool wait = false;
          form->ToSendPasteWait(form->ToSend, wait);
          return wait;
        }(),
        60000);
    QVERIFY(form->ToSend->Pasting());
    QVERIFY(form->Client->PendingSendBytes() < wire.size() / 2);
    form->ToSend->SetText({});
    typeLine(QStringLiteral("typed meanwhile"));
    QCOMPARE(driver.last(), (Line{"typed meanwhile", clSent}));
    QVERIFY(form->ToSend->Pasting());
    peer.perform({peer::StartReading()});
    QTRY_VERIFY_WITH_TIMEOUT(!form->ToSend->Pasting(), 60000);
    const std::string typed = "typed meanwhile\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(peer.receivedSize(), wire.size() + typed.size(), 60000);
    // Every byte in order, the typed line where it was typed.
    std::string got = peer.received();
    const std::size_t at = got.find(typed);
    QVERIFY(at != std::string::npos);
    got.erase(at, typed.size());
    QVERIFY(got == wire);
    std::vector<Line> shown = linesFrom(from);
    const auto typedLine = std::find(shown.begin(), shown.end(), Line{"typed meanwhile", clSent});
    QVERIFY(typedLine != shown.end());
    shown.erase(typedLine);
    QCOMPARE(shown.size(), echo.size());
    QVERIFY(shown == echo);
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

  // ---- finding, saving and clearing the transcript

  void findGoesForwardBackAndRound() {
    QApplication::setActiveWindow(form.get());
    form->ToSend->setFocus();
    QTRY_VERIFY(form->ToSend->hasFocus());
    const int cols = form->Sort->Columns();
    QVERIFY(cols > 20);
    // Matches on lines 10, 120, 150 (the third row of a wrapped line, in
    // capitals) and 190, of 200.
    for (int i = 0; i < 200; ++i) {
      if (i == 150)
        write(AnsiString(static_cast<std::size_t>(2 * cols + 3), 'w') + " NEEDLE here");
      else if (i == 10 || i == 120 || i == 190)
        write("line " + std::to_string(i) + " has a needle");
      else
        write("line " + std::to_string(i));
    }
    const auto at = [this](int line) {
      const AnsiString text = form->Sort->StoredLine(line);
      const std::size_t col =
          text.find("needle") != AnsiString::npos ? text.find("needle") : text.find("NEEDLE");
      return lineStart(line) + static_cast<int>(col);
    };
    QTest::keyClick(form->ToSend, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(first(), 0);

    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->FindBar->IsOpen());
    QWidget* field = focused();
    QVERIFY(field && form->FindBar->isAncestorOf(field));
    // Found as typed, from the top of the view.
    testing::typeText(field, QStringLiteral("nee"));
    QCOMPARE(form->Sort->SelStart(), at(10));
    testing::typeText(field, QStringLiteral("dle"));
    QCOMPARE(form->Sort->SelStart(), at(10));
    QCOMPARE(form->Sort->SelLength(), 6);

    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      int line;
      const char* outcome;
    };
    const std::vector<Step> steps = {
        {Qt::Key_Return, Qt::NoModifier, 120, ""},
        {Qt::Key_Return, Qt::NoModifier, 150, ""},
        {Qt::Key_Return, Qt::NoModifier, 190, ""},
        {Qt::Key_Return, Qt::NoModifier, 10,
         "Reprise au d\xE9"
         "but"},
        {Qt::Key_Return, Qt::ShiftModifier, 190, "Reprise \xE0 la fin"},
        {Qt::Key_F3, Qt::ShiftModifier, 150, ""},
        {Qt::Key_F3, Qt::NoModifier, 190, ""},
    };
    for (const Step& step : steps) {
      QTest::keyClick(field, step.key, step.mods);
      QCOMPARE(form->Sort->SelStart(), at(step.line));
      QCOMPARE(form->Sort->SelLength(), 6);
      QVERIFY(selectionInView());
      QCOMPARE(form->FindBar->OutcomeText(), AnsiString(step.outcome));
    }
    QCOMPARE(form->Sort->SelText(), AnsiString("needle"));
    // Lines arriving meanwhile collapse the selection, as the writer does;
    // the search still goes on from the match it found.
    for (int i = 0; i < 3; ++i)
      write("arrives meanwhile");
    QCOMPARE(form->Sort->SelLength(), 0);
    QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(form->Sort->SelStart(), at(150));
    QTest::keyClick(field, Qt::Key_F3);
    QCOMPARE(form->Sort->SelStart(), at(190));

    // Escape gives the input line its focus back; Ctrl+F brings the bar
    // back with its text, and F3 goes on from the match it left.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!form->FindBar->IsOpen());
    QTRY_VERIFY(form->ToSend->hasFocus());
    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->FindBar->IsOpen());
    QCOMPARE(form->FindBar->FindText(), AnsiString("needle"));
    QTest::keyClick(focused(), Qt::Key_F3);
    QCOMPARE(form->Sort->SelStart(), at(10));

    // Asking for the case skips the capitals.
    auto* matchCase = form->FindBar->findChild<QCheckBox*>();
    QVERIFY(matchCase);
    QTest::mouseClick(matchCase, Qt::LeftButton, {}, QPoint(5, matchCase->height() / 2));
    QVERIFY(form->FindBar->MatchCase());
    QTest::keyClick(focused(), Qt::Key_Return);
    QTest::keyClick(focused(), Qt::Key_Return);
    QCOMPARE(form->Sort->SelStart(), at(190));

    // Nothing to find: said so, and the last match stays selected; with the
    // text gone, nothing is said.
    testing::typeText(focused(), QStringLiteral("zzz"));
    QCOMPARE(form->FindBar->OutcomeText(), AnsiString("Introuvable"));
    QCOMPARE(form->Sort->SelStart(), at(190));
    QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focused(), Qt::Key_Backspace);
    QCOMPARE(form->FindBar->FindText(), AnsiString());
    QCOMPARE(form->FindBar->OutcomeText(), AnsiString());
    QTest::keyClick(focused(), Qt::Key_Escape);
    QVERIFY(!form->Sort->Finding());
  }

  void findBarTakesItsPlaceAboveTheInputLine() {
    const int before = form->Sort->Height();
    fill(page() * 2);
    QCOMPARE(first(), rows() - page() + 1);
    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->FindBar->IsOpen());
    QCOMPARE(form->FindBar->y() + form->FindBar->height(), form->PanelBottom->y());
    QCOMPARE(form->Sort->y() + form->Sort->Height(), form->FindBar->y());
    QCOMPARE(form->Sort->Height(), before - TFindBar::BarHeight);
    // The view that showed the end still shows it, shorter, and the writer
    // goes on following the newest line.
    QCOMPARE(first(), rows() - page() + 1);
    write("newest");
    QCOMPARE(first(), rows() - page() + 1);
    // At the end of the shorter view, the writer follows.
    QTest::keyClick(form->ToSend, Qt::Key_End, Qt::ControlModifier);
    write("more");
    QCOMPARE(first(), rows() - page() + 1);
    QTest::keyClick(focused(), Qt::Key_Escape);
    QVERIFY(!form->FindBar->IsOpen());
    QCOMPARE(form->Sort->Height(), before);
    // Taller again, it keeps its top row, past the end, which still counts
    // as the end: the newest line stays on screen and is followed.
    QVERIFY(first() >= rows() - page() + 1);
    QVERIFY(first() <= rows() - 1);
    write("after closing");
    QVERIFY(first() >= rows() - page() + 1);
    QVERIFY(first() <= rows() - 1);
    fill(page());
    QCOMPARE(first(), rows() - page() + 1);
  }

  void saveWritesTheBytesOrTheColours() {
    write("plain <b>&amp; caf\xE9", clReceived);
    write(AnsiString("tab\tand \x01 NUL \0 end", 19), clSent);
    write("Connect\xE9.", clNotice);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("session.txt"));
    const QString html = dir.filePath(QStringLiteral("session.html"));
    form->Sort->SaveToFile(text.toStdString(), TRichEdit::sfText);
    form->Sort->SaveToFile(html.toStdString(), TRichEdit::sfHtml);
    const auto read = [](const QString& name) {
      QFile f(name);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    QCOMPARE(read(text), QByteArray("plain <b>&amp; caf\xE9\r\ntab\tand \x01 NUL ") +
                             QByteArray(1, '\0') + QByteArray(" end\r\nConnect\xE9."));
    QCOMPARE(read(html),
             QByteArray(
                 "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Transcription</title>"
                 "</head><body><pre>"
                 "<span style=\"color:#0000b0\">plain &lt;b&gt;&amp;amp; caf&#233;</span>\n"
                 "<span style=\"color:#00b000\">tab\tand &#9217; NUL &#9216; end</span>\n"
                 "<span style=\"color:#ff0000\">Connect&#233;.</span>"
                 "</pre></body></html>\n"));
    // Nothing else was left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // Saving again replaces the file whole.
    write("one more");
    form->Sort->SaveToFile(text.toStdString(), TRichEdit::sfText);
    QVERIFY(read(text).endsWith("\r\none more"));
  }

  void aFailedSaveSaysWhereAndWhy_data() {
    QTest::addColumn<QString>("target"); // under a fresh folder holding a regular file "file"
    QTest::addColumn<QString>("reason"); // "%1" stands for the folder
    QTest::newRow("a regular file for a folder")
        << "file/out.txt" << QString::fromUtf8("\xC2\xAB %1/file \xC2\xBB n'est pas un dossier");
    QTest::newRow("a folder that does not exist")
        << "none/deeper/out.txt"
        << QString::fromUtf8("le dossier \xC2\xAB %1/none \xC2\xBB n'existe pas");
    QTest::newRow("a folder for the file") << "." << QStringLiteral("c'est un dossier");
    // The test mounts it there, in a mount namespace of its own.
    QTest::newRow("a read-only filesystem")
        << "ro/out.txt"
        << QString::fromUtf8(
               "le dossier \xC2\xAB %1/ro \xC2\xBB est sur un syst\xC3\xA8me de fichiers en "
               "lecture seule");
  }

  void aFailedSaveSaysWhereAndWhy() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    write("something");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    std::unique_ptr<ReadOnlyMount> readOnly;
    if (target.startsWith(QLatin1String("ro/"))) {
      readOnly = std::make_unique<ReadOnlyMount>(dir.filePath(QStringLiteral("ro")));
      if (!readOnly->mounted)
        QSKIP("no mount namespace of its own for this test (it needs root)");
    }
    const QString name = target == QLatin1String(".") ? dir.path() : dir.filePath(target);
    QString message;
    try {
      form->Sort->SaveToFile(name.toStdString(), TRichEdit::sfText);
    } catch (const Exception& e) {
      message = ansi::ToQString(e.Message());
    }
    QCOMPARE(message, QString::fromUtf8("Impossible d'enregistrer \xC2\xAB %1 \xC2\xBB : %2.")
                          .arg(name, reason.contains(QLatin1String("%1"))
                                         ? reason.arg(dir.path())
                                         : reason));
    readOnly.reset();
    QDir(dir.path()).rmdir(QStringLiteral("ro"));
    // Nothing was written anywhere.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file")});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept"));
  }

  void saveFromTheKeyboardAndTheMenu_data() {
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("Ctrl+S, text") << false << "a.txt" << QByteArray("caf\xE9\r\nz");
    QTest::newRow("menu, HTML by its name") << true << "b.html" << QByteArray("<!DOCTYPE html>");
  }

  void saveFromTheKeyboardAndTheMenu() {
    QFETCH(bool, menu);
    QFETCH(QString, name);
    QFETCH(QByteArray, starts);
    write("caf\xE9");
    write("z");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    // The dialog only chooses the name.
    bool asked = false;
    QTimer::singleShot(0, this, [&asked, path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog)
        return;
      asked = dialog->acceptMode() == QFileDialog::AcceptSave;
      dialog->selectFile(path);
      QMetaObject::invokeMethod(dialog, "accept");
    });
    QApplication::setActiveWindow(form.get());
    if (menu) {
      QMenu* m = transcriptMenu();
      QAction* save = entry(m, QString::fromUtf8("Enregistrer la transcription\xE2\x80\xA6"));
      QVERIFY(save);
      save->trigger();
      m->close();
    } else {
      form->ToSend->setFocus();
      QTest::keyClick(form->ToSend, Qt::Key_S, Qt::ControlModifier);
    }
    QVERIFY(asked);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith(starts));
    QVERIFY(reported.empty());
  }

  void clearEmptiesTheTranscript() {
    fill(page() * 3);
    form->Sort->SetSelStart(5);
    form->Sort->SetSelLength(10);
    QMenu* m = transcriptMenu();
    QAction* clear = entry(m, QStringLiteral("Effacer la transcription"));
    QVERIFY(clear && clear->isEnabled());
    clear->trigger();
    m->close();
    QCOMPARE(form->Sort->StoredLineCount(), 0);
    QCOMPARE(rows(), 0);
    QCOMPARE(first(), 0);
    QCOMPARE(form->Sort->SelLength(), 0);
    QCOMPARE(form->Sort->Text(), AnsiString());
    // The next lines start a fresh transcript, and the writer follows them.
    for (int i = 0; i < page() * 2; ++i) {
      write("again " + std::to_string(i));
      if (rows() >= page())
        QCOMPARE(first(), rows() - page() + 1);
    }
    QCOMPARE(form->Sort->StoredLine(0), AnsiString("again 0"));
    m = transcriptMenu();
    QVERIFY(entry(m, QStringLiteral("Effacer la transcription")));
    m->close();
    // An empty transcript has nothing to clear.
    form->Sort->Clear();
    m = transcriptMenu();
    QVERIFY(!entry(m, QStringLiteral("Effacer la transcription"))->isEnabled());
    m->close();
  }

  // What a flood took comes back when the transcript is cleared: the memory
  // held afterwards is close to what it was before the lines came.
  void clearingGivesTheMemoryBack() {
    const AnsiString text(78, 'x');
    std::vector<std::string_view> batch(1000, text);
    const std::size_t before = testing::MemoryHeld();
    for (int i = 0; i < 800; ++i)
      TMainProbe::WriteLines(*form, batch, clReceived);
    const std::size_t full = testing::MemoryHeld();
    // The store's chunks are mapped apart from the heap, which the heap
    // count under AddressSanitizer leaves out: the store says what it holds.
    QVERIFY2(form->Sort->StoreBytes() > 60'000'000, qPrintable(QString::number(full - before)));
    form->Sort->Clear();
    const std::size_t after = testing::MemoryHeld();
    // The lines' records alone are some 13 MB, on the heap.
    QVERIFY2(after < before + 6'000'000,
             qPrintable(QStringLiteral("%1 MB held before, %2 MB full, %3 MB after clearing")
                            .arg(before / 1e6)
                            .arg(full / 1e6)
                            .arg(after / 1e6)));
  }

  void clearingAFullTranscriptReadsOn() {
    // A transcript that holds all it may stops reading; clearing it from its
    // menu makes room, and what the server sent meanwhile is read from where
    // reading stopped.
    const std::size_t limit = 8u << 20;
    form.reset();
    qputenv("LANTREL_TRANSCRIPT_LIMIT", QByteArray::number(static_cast<qulonglong>(limit)));
    makeForm();
    qunsetenv("LANTREL_TRANSCRIPT_LIMIT");
    QCOMPARE(form->Sort->MemoryLimit(), limit);
    const AnsiString full = "Transcription pleine : plus rien ne sera lu.";
    ScriptedPeer peer;
    connectTo(peer);
    // Each fill takes the limit and at most one read beyond it, and the notice
    // needs bytes still waiting after that: enough for two fills whatever
    // the size of the reads.
    const std::size_t floodSize = 2 * (limit + ScriptedPeer::largestReceiveBuffer()) + (1u << 20);
    AnsiString flood;
    for (int i = 0; flood.size() < floodSize; ++i)
      flood += "flood line " + std::to_string(i) + " with a payload to fill it up\r";
    peer.perform({peer::Send(flood)});
    QTRY_VERIFY_WITH_TIMEOUT(transcript().back() == (Line{full, clNotice}), 120000);
    // The number of the last whole line shown, or -1.
    const QRegularExpression whole(
        QStringLiteral("^flood line (\\d+) with a payload to fill it up$"));
    const auto lastWhole = [this, &whole](bool firstInstead) {
      const std::vector<Line> all = transcript();
      int found = -1;
      for (const Line& l : all) {
        const auto m = whole.match(QString::fromLatin1(l.text));
        if (m.hasMatch()) {
          found = m.captured(1).toInt();
          if (firstInstead)
            break;
        }
      }
      return found;
    };
    const int before = lastWhole(false);
    QVERIFY(before > 0);

    QMenu* m = transcriptMenu();
    QAction* clear = entry(m, QStringLiteral("Effacer la transcription"));
    QVERIFY(clear);
    clear->trigger();
    m->close();
    // Reading goes on until the transcript is full again, and says so again.
    QTRY_VERIFY_WITH_TIMEOUT(
        form->Sort->StoredLineCount() > 0 && transcript().back() == (Line{full, clNotice}), 120000);
    const int after = lastWhole(true);
    // The first whole line read after the clearing follows the last one
    // before (or the one after it, when that one was cut by a read).
    QVERIFY2(after == before + 1 || after == before + 2,
             qPrintable(QStringLiteral("%1 then %2").arg(before).arg(after)));
    QVERIFY(form->Client->Active());
  }

  // Under a limit smaller than the room an empty transcript takes, each
  // clearing still lets one read in: reading goes on a read at a time,
  // nothing lost, instead of never again.
  void aLimitBelowAnEmptyTranscriptReadsAReadAtATime() {
    form.reset();
    qputenv("LANTREL_TRANSCRIPT_LIMIT", "1");
    makeForm();
    qunsetenv("LANTREL_TRANSCRIPT_LIMIT");
    const AnsiString full = "Transcription pleine : plus rien ne sera lu.";
    ScriptedPeer peer;
    connectTo(peer);
    for (const char* line : {"one", "two", "three"}) {
      peer.perform({peer::Send(std::string(line) + "\r")});
      QTRY_COMPARE(transcript().back(), (Line{full, clNotice}));
      QMenu* m = transcriptMenu();
      QAction* clear = entry(m, QStringLiteral("Effacer la transcription"));
      QVERIFY(clear);
      clear->trigger();
      m->close();
      QTRY_COMPARE(transcript(), (std::vector<Line>{{line, clReceived}}));
    }
    QVERIFY(form->Client->Active());
  }

  // ---- UTF-8 as a choice

  void utf8BothWays_data() {
    QTest::addColumn<bool>("fromTranscript"); // which menu makes the choice
    QTest::newRow("chosen in the transcript") << true;
    QTest::newRow("chosen in the input line") << false;
  }

  void utf8BothWays() {
    QFETCH(bool, fromTranscript);
    QApplication::setActiveWindow(form.get());
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    QCOMPARE(form->Sort->Encoding(), teWindows1252);
    chooseEncoding(fromTranscript, QStringLiteral("UTF-8"));
    QCOMPARE(form->Sort->Encoding(), teUtf8);
    QCOMPARE(form->ToSend->Encoding(), teUtf8);
    QCOMPARE(form->FindBar->Encoding(), teUtf8);

    // Typed and pasted text goes out as UTF-8, and is stored so.
    typeLine(QStringLiteral("\u00E9\u20AC"));
    QGuiApplication::clipboard()->setText(QStringLiteral("caf\u00E9\n\u4E2D"));
    form->ToSend->setFocus();
    QTest::keyClick(form->ToSend, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(QByteArray::fromStdString(peer.received()),
                 QByteArray("\xC3\xA9\xE2\x82\xAC\r\ncaf\xC3\xA9\r\n"));
    QCOMPARE(form->ToSend->Text(), AnsiString("\xE4\xB8\xAD"));
    form->ToSend->SetText({});

    // Received bytes: valid sequences, a lone Windows-1252 byte, a sequence
    // cut short by the end of the read, a wide character.
    peer.perform({peer::Send("caf\xC3\xA9 5 \xE2\x82\xAC|\xE9|\xE4\xB8\xAD|\xE2\x82")});
    const AnsiString received = "caf\xC3\xA9 5 \xE2\x82\xAC|\xE9|\xE4\xB8\xAD|\xE2\x82";
    QTRY_COMPARE(transcript().back(), (Line{received, clReceived}));
    QCOMPARE(linesFrom(from), (std::vector<Line>{{"\xC3\xA9\xE2\x82\xAC", clSent},
                                                 {"caf\xC3\xA9", clSent},
                                                 {received, clReceived}}));
    // Shown as read: copies in UTF-8 where the bytes hold it, Windows-1252 for
    // the rest; the HTML follows.
    const QString shown = QStringLiteral("caf\u00E9 5 \u20AC|\u00E9|\u4E2D|\u00E2\u201A");
    QVERIFY(copiedText().endsWith(shown));
    QVERIFY(QGuiApplication::clipboard()->mimeData()->html().contains(
        QStringLiteral("caf&#233; 5 &#8364;|&#233;|&#20013;|&#226;&#8218;")));
    // The wide character takes two cells, the others one: "caf", the two
    // bytes of the accented letter, " 5 " and the three of the euro sign make
    // the first eight cells.
    const int line = form->Sort->StoredLineCount() - 1;
    const auto x = [this, line](int offset) {
      return form->Sort->CharRect(lineStart(line) + offset).Left;
    };
    const double cell = (x(11) - x(0)) / 8.0;
    QVERIFY(cell > 3);
    QVERIFY(std::abs(x(5) - x(3) - cell) <= 1);       // the accented letter
    QVERIFY(std::abs(x(17) - x(14) - 2 * cell) <= 1); // the wide character
    QVERIFY(std::abs(x(13) - x(12) - cell) <= 1);     // the lone Windows-1252 byte
    // Found as shown, case ignored across the accent.
    QApplication::setActiveWindow(form.get()); // the menus took it for a while
    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(form->FindBar->IsOpen());
    testing::typeText(focused(), QStringLiteral("CAF\u00C9 5 \u20AC"));
    QCOMPARE(form->Sort->SelStart(), lineStart(line));
    QCOMPARE(form->Sort->SelText(), AnsiString("caf\xC3\xA9 5 \xE2\x82\xAC"));
    QTest::keyClick(focused(), Qt::Key_Escape);

    // Back to Windows-1252: the same bytes read the other way, nothing lost.
    chooseEncoding(!fromTranscript, QStringLiteral("Windows-1252"));
    QCOMPARE(form->Sort->Encoding(), teWindows1252);
    QCOMPARE(form->ToSend->Encoding(), teWindows1252);
    QCOMPARE(form->Sort->StoredLine(line), received);
    QVERIFY(copiedText().endsWith(ansi::ToQString(received)));
    typeLine(QStringLiteral("\u00E9"));
    QTRY_VERIFY(QByteArray::fromStdString(peer.received()).endsWith("\r\n\xE9\r\n"));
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
    QTest::newRow("LFs around and inside") << QByteArray("\n\na\nb\n\r\n\nc\n") << B{"ab", "c"};
    QTest::newRow("pieces of LFs only") << QByteArray("\n\n\r\n\r") << B{e, e};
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

  // Runs action once, from the loop, the first time it turns while lines of
  // a read are still to be shown. A zero timer fires on every turn, where a
  // test's own polling would look only every few milliseconds.
  void onceWhileWriting(std::function<void()> action) {
    auto* sampler = new QTimer(this);
    connect(sampler, &QTimer::timeout, this, [this, sampler, action = std::move(action)] {
      if (!form || !TMainProbe::Writing(*form))
        return;
      sampler->stop();
      sampler->deleteLater();
      action();
    });
    sampler->start(0);
  }

  void largeReadsShowEveryLineInOrder() {
    TMainProbe::ShortSlices(*form);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    const Flood f = flood(60000);
    const std::size_t half = f.bytes.size() / 2;
    // What arrives while lines of a read are still to be shown is read once
    // they are; the separator is a space whenever the loop turns.
    bool turned = false;
    char separator = 0;
    onceWhileWriting([&] {
      turned = true;
      separator = Separator;
      peer.perform({peer::Send(f.bytes.substr(half))});
    });
    peer.perform({peer::Send(f.bytes.substr(0, half))});
    QTRY_COMPARE(linesFrom(from).size(), f.lines.size());
    QVERIFY(linesFrom(from) == f.lines);
    QVERIFY(turned);
    QCOMPARE(separator, ' ');
    QVERIFY(!TMainProbe::Writing(*form));
  }

  // Megabytes without a CR: each read is one line, made ready over several
  // slices while keys go on being served. Every byte shows, in order, the
  // line typed meanwhile goes out at once and shows behind the read it came
  // during, and the view ends showing the end.
  void textWithoutCRIsShownAcrossSlices() {
    TMainProbe::ShortSlices(*form);
    // Every read of more than a few kilobytes is made ready in steps that
    // short, one a slice.
    form->Sort->Parts().store.SetLongLine(4096);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    std::string text;
    for (int i = 0; text.size() < 6'000'000; ++i)
      text += "mot" + std::to_string(i % 1000) + (i % 11 == 0 ? "\t" : " ");
    // A typed line long enough to be made ready in steps too, behind the read.
    const AnsiString longTyped(10000, 'z');
    bool echoWaited = false;
    onceWhileWriting([&] {
      typeLine(QStringLiteral("hello"));
      echoWaited = transcript().back() != Line{"hello", clSent};
      form->ToSend->SetText(longTyped);
      QTest::keyClick(form->ToSend, Qt::Key_Return);
    });
    peer.perform({peer::Send(text)});
    auto received = [&] {
      std::string all;
      for (const Line& l : linesFrom(from))
        if (l.color == clReceived)
          all += l.text;
      return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(received().size() >= text.size(), 60000);
    QVERIFY(received() == text);
    QVERIFY(echoWaited);
    QTRY_COMPARE(peer.received(), "hello\r\n" + longTyped + "\r\n");
    QTRY_VERIFY(!TMainProbe::Writing(*form));
    const std::vector<Line> shown = linesFrom(from);
    const auto echo = std::find(shown.begin(), shown.end(), Line{"hello", clSent});
    QVERIFY(echo != shown.end() && echo != shown.begin());
    QVERIFY(std::find(echo, shown.end(), Line{longTyped, clSent}) != shown.end());
    QVERIFY(driver.showsEnd());
  }

  void linesWrittenDuringAReadWaitBehindIt() {
    TMainProbe::ShortSlices(*form);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    const Flood f = flood(30000);
    // A line typed during the read is sent at once and shown after the
    // lines already received. DISC closes at once, and its notice shows at
    // once too, below every line of the reads already taken.
    bool echoWaited = false;
    bool closedAtOnce = false;
    bool noticeLast = false;
    bool writingAfter = true;
    onceWhileWriting([&] {
      typeLine(QStringLiteral("hello"));
      echoWaited = transcript().back() != Line{"hello", clSent};
      typeLine(QStringLiteral("DISC"));
      closedAtOnce = !form->Client->Active();
      noticeLast = transcript().back() == Line{Disconnected, clNotice};
      writingAfter = TMainProbe::Writing(*form);
    });
    peer.perform({peer::Send(f.bytes)});
    QTRY_VERIFY(closedAtOnce);
    QVERIFY(echoWaited);
    QVERIFY(noticeLast);
    QVERIFY(!writingAfter);
    QTRY_COMPARE(peer.received(), std::string("hello\r\n"));
    QTRY_VERIFY(!TMainProbe::Writing(*form));

    // Received lines in order up to where the connection closed, the echo
    // among them, the notice last.
    std::vector<Line> shown = linesFrom(from);
    QVERIFY(!shown.empty());
    QCOMPARE(shown.back(), (Line{Disconnected, clNotice}));
    shown.pop_back();
    const auto echo = std::find(shown.begin(), shown.end(), Line{"hello", clSent});
    QVERIFY(echo != shown.end());
    QVERIFY(echo != shown.begin());
    shown.erase(echo);
    QVERIFY(shown.size() <= f.lines.size());
    QVERIFY(std::equal(shown.begin(), shown.end(), f.lines.begin()));
  }

  void serverCloseDuringAReadComesAfterItsLines() {
    TMainProbe::ShortSlices(*form);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    Flood f = flood(30000);
    peer.perform({peer::Send(f.bytes), peer::Close()});
    f.lines.push_back({Disconnected, clNotice});
    QTRY_COMPARE(linesFrom(from).size(), f.lines.size());
    QVERIFY(linesFrom(from) == f.lines);
    QVERIFY(!form->Client->Active());
  }

  void closingTheWindowDuringARead() {
    TMainProbe::ShortSlices(*form);
    ScriptedPeer peer;
    connectTo(peer);
    bool closed = false;
    onceWhileWriting([&] {
      form->close();
      closed = !form->Client->Active();
      form.reset();
      Main = nullptr;
    });
    peer.perform({peer::Send(flood(30000).bytes)});
    QTRY_VERIFY(!form);
    QVERIFY(closed);
    // What was queued for the window goes with it.
    bool after = false;
    QObject marker;
    QueueCall(&marker, [&after] { after = true; });
    QTRY_VERIFY(after);
    QVERIFY(reported.empty());
    makeForm();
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

  // Every line the server sent before its reset is shown, in order, and
  // then the one error notice, last; the component stays active until DISC.
  // Floods of several sizes, shown a slice at a time, also with slices that
  // end after every few lines, so that the reset arrives while lines of a
  // read still wait to be shown.
  void lastWordsBeforeAResetAreShown_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("shortSlices");
    QTest::newRow("one line") << 1 << false;
    QTest::newRow("2,000 lines, short slices") << 2000 << true;
    QTest::newRow("100,000 lines") << 100000 << false;
    QTest::newRow("400,000 lines, short slices") << 400000 << true;
  }
  void lastWordsBeforeAResetAreShown() {
    QFETCH(int, lines);
    QFETCH(bool, shortSlices);
    if (shortSlices)
      TMainProbe::ShortSlices(*form);
    ScriptedPeer peer;
    connectTo(peer);
    const std::size_t from = transcript().size();
    AnsiString sent;
    std::vector<Line> expected;
    for (int i = 0; i < lines; ++i) {
      const AnsiString line = "last words " + std::to_string(i);
      sent += line + "\r\n";
      expected.push_back({line, clReceived});
    }
    expected.push_back({EmptyLine, clReceived}); // after the read's final CR LF
    peer.perform({peer::Send(sent), peer::WaitDelivered(), peer::Reset()});
    QTRY_VERIFY_WITH_TIMEOUT(hasLine({ClientErrorText(104), clNotice}), 120000);
    QTest::qWait(20);
    const std::vector<Line> got = linesFrom(from);
    QVERIFY(!got.empty());
    QCOMPARE(got.back(), (Line{ClientErrorText(104), clNotice}));
    // The lines of every read, a read's last piece ending where the read did:
    // joined up again they are what was sent, with nothing else among them.
    AnsiString shown;
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
      QCOMPARE(got[i].color, clReceived);
      if (got[i].text != EmptyLine)
        shown += got[i].text;
    }
    AnsiString plain;
    for (const Line& l : expected)
      if (l.text != EmptyLine)
        plain += l.text;
    QCOMPARE(shown.size(), plain.size());
    QVERIFY(shown == plain);
    if (lines == 1)
      QCOMPARE(got, (std::vector<Line>{{"last words 0", clReceived},
                                       {EmptyLine, clReceived},
                                       {ClientErrorText(104), clNotice}}));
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
    const std::string expected = driver.sendLongLines(128, 64 * 1024); // 8 MB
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

  // Lines written a slice at a time leave the view exactly as WriteLine
  // leaves them one by one. Two windows take the same random steps: one
  // writes every line through WriteLine, the other whole runs of lines at
  // once and whole reads through the receive path's batches. Between the
  // runs the view is resized, scrolled, given a selection, typed into.
  void slicesLeaveTheViewAsLineByLine_data() {
    QTest::addColumn<unsigned>("seed");
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u})
      QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
  }

  void slicesLeaveTheViewAsLineByLine() {
    QFETCH(unsigned, seed);
    std::mt19937 random(seed);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    testing::Window twin;
    twin.open();
    TMain& one = *form; // line by line
    TMain& slice = *twin.form;
    for (TMain* m : {&one, &slice})
      m->showNormal();

    const TColor colours[] = {clNotice, clSent, clReceived, clHelp};
    // Lines of every shape a read or a command makes: short, a row long,
    // several rows, tabs, bytes past ASCII, nothing but spaces.
    auto makeLine = [&]() {
      static const char alphabet[] = "abc de\tf\xE9\xC3\xA9 ";
      const int kind = below(6);
      const int length = kind == 0   ? 1 + below(4)
                         : kind == 1 ? 60 + below(30)
                         : kind == 2 ? 100 + below(900)
                         : kind == 3 ? 1 + below(3000)
                                     : 1 + below(40);
      AnsiString line;
      for (int i = 0; i < length; ++i)
        line += kind == 5 ? ' ' : alphabet[below(static_cast<int>(sizeof alphabet) - 1)];
      return line;
    };
    auto makeRead = [&]() {
      static const char alphabet[] = "ab \r\r\n\n\t\xE9";
      AnsiString read;
      const int length = below(4) == 0 ? below(20000) : below(600);
      for (int i = 0; i < length; ++i)
        read += alphabet[below(static_cast<int>(sizeof alphabet) - 1)];
      return read;
    };
    auto state = [](TMain& m) {
      return QStringLiteral("rows %1 first %2 sel %3+%4 colour %5 lines %6 height %7 width %8")
          .arg(m.Sort->Lines().Count())
          .arg(m.Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0))
          .arg(m.Sort->SelStart())
          .arg(m.Sort->SelLength())
          .arg(m.Sort->SelAttributes().Color(), 6, 16, QLatin1Char('0'))
          .arg(m.Sort->StoredLineCount())
          .arg(m.Sort->Height())
          .arg(m.Sort->Width());
    };

    for (int step = 0; step < 120; ++step) {
      const int op = below(12);
      std::string what;
      if (op < 4) {
        std::vector<AnsiString> texts(
            static_cast<std::size_t>(1 + below(below(3) == 0 ? 400 : 40)));
        for (AnsiString& t : texts)
          t = makeLine();
        const TColor colour = colours[below(4)];
        std::vector<std::string_view> views(texts.begin(), texts.end());
        for (const std::string_view t : views)
          TMainProbe::WriteLine(one, AnsiString(t), colour);
        TMainProbe::WriteLines(slice, views, colour);
        what = std::to_string(views.size()) + " lines";
      } else if (op < 7) {
        const AnsiString read = makeRead();
        for (const Line& l : testing::ShownForRead(read))
          TMainProbe::WriteLine(one, l.text, l.color);
        TMainProbe::ShowRead(slice, read, static_cast<std::size_t>(1 + below(80)));
        what = "a read of " + std::to_string(read.size()) + " bytes";
      } else if (op == 7) {
        // Tall, short, lower than a row, narrow.
        const QSize size(120 + below(900), below(4) == 0 ? 25 + below(35) : 60 + below(700));
        for (TMain* m : {&one, &slice})
          m->resize(size);
        QTRY_COMPARE(one.Sort->Height(), slice.Sort->Height());
        QTRY_COMPARE(one.Sort->Width(), slice.Sort->Width());
        QTRY_VERIFY(!one.Sort->WrapPending() && !slice.Sort->WrapPending());
        what = "a resize";
      } else if (op == 8) {
        const int by = below(3) == 0 ? 1000000 : below(81) - 40;
        for (TMain* m : {&one, &slice})
          m->Sort->Perform(EM_LINESCROLL, 0, by);
        what = "a scroll by " + std::to_string(by);
      } else if (op == 9) {
        one.Sort->SetSelStart(TRichEdit::EndOfText);
        const int length = one.Sort->SelStart();
        const int from = below(length + 1);
        const int to = below(length + 1);
        for (TMain* m : {&one, &slice}) {
          m->Sort->SetSelStart(from);
          m->Sort->SetSelLength(to - from);
        }
        what = "a selection";
      } else if (op == 10) {
        // Typed at the end of the transcript: a final empty line, or text.
        const bool enter = below(2) == 0;
        for (TMain* m : {&one, &slice}) {
          m->Sort->SetSelStart(TRichEdit::EndOfText);
          if (enter)
            QTest::keyClick(m->Sort, Qt::Key_Return);
          else
            QTest::keyClicks(m->Sort, QStringLiteral("xy"));
        }
        what = "typing";
      } else {
        // Back to where new lines are followed.
        for (TMain* m : {&one, &slice})
          m->Sort->Perform(EM_LINESCROLL, 0, m->Sort->Lines().Count());
        what = "to the end";
      }
      if (state(one) != state(slice))
        QFAIL(qPrintable(QStringLiteral("step %1 (%2): one by one %3, in slices %4")
                             .arg(step)
                             .arg(QString::fromStdString(what))
                             .arg(state(one))
                             .arg(state(slice))));
    }
    QCOMPARE(testing::LinesOf(slice), testing::LinesOf(one));
  }
};

LANTREL_TEST_MAIN(TestMainUnit)
#include "tst_mainunit.moc"
