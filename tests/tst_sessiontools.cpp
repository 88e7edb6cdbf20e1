// What the window offers around a session, against scripted loopback peers:
// the caption naming the connection, reconnecting by key and menu, the
// running log (into real files, a full device among them), the find bar's
// count of matches, the marker of lines that came below a view scrolled
// back, the time of each line shown, copied and saved.
#include "CommandLine.h"
#include "Graphics.h"
#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "Startup.h"
#include "TestMain.h"
#include "WindowDriver.h"

#include "Ansi.h"
#include "Graphics.h"
#include "LineTimes.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

using testing::Line;
using Family = ScriptedPeer::Family;

Q_DECLARE_METATYPE(ScriptedPeer::Family)

namespace {

const AnsiString SeedCaption = "Lantrel v.1.0.0";
const AnsiString NothingToReconnect =
    "Aucune connexion \xE0 r\xE9tablir : tapez d'abord CONNECT <IP>.";
const QString ReconnectEntry = QStringLiteral("Se reconnecter");
const QString LogEntry = QString::fromUtf8("Journal de session\u2026");

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The lines of a log after its first skip bytes, each checked for its time
// and read back as the transcript line it records (mark turned into colour).
struct LogLines {
  testing::Lines lines;
  bool wellFormed = true;
};
LogLines logLines(const std::string& bytes, std::size_t skip = 0) {
  static const QRegularExpression stamp(
      QStringLiteral("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} $"));
  LogLines out;
  std::size_t at = skip;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos || end - at < 15) {
      out.wellFormed = false;
      break;
    }
    const std::string line = bytes.substr(at, end - at);
    at = end + 2;
    if (!stamp.match(QString::fromLatin1(line.substr(0, 13))).hasMatch() || line[14] != ' ')
      out.wellFormed = false;
    const char mark = line[13];
    const TColor color = mark == '>'   ? clSent
                         : mark == '<' ? clReceived
                         : mark == '?' ? clHelp
                                       : clNotice;
    if (std::string("><?!").find(mark) == std::string::npos)
      out.wellFormed = false;
    out.lines.push_back({line.substr(15), color});
  }
  return out;
}

} // namespace

class TestSessionTools final : public QObject {
  Q_OBJECT

  testing::Window driver;
  std::unique_ptr<TMain>& form = driver.form;
  std::vector<AnsiString> reported;

  void typeLine(const QString& text) { driver.typeLine(text); }
  int countOf(const Line& line) const {
    const testing::Lines all = driver.transcript();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }

  // What a screen reader is told the window is called.
  QString accessibleName() const {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    return window ? window->text(QAccessible::Name) : QString();
  }

  // The input line's own menu entry, as a person picks it.
  void pickInputLineEntry(const QString& caption) { driver.pickInputLineEntry(caption); }

  QMenu* transcriptMenu() { return driver.transcriptMenu(); }
  static QAction* entry(QMenu* menu, const QString& text) {
    return testing::Window::entry(menu, text);
  }
  // The transcript menu's entry of that name, the menu closed again.
  QAction* logEntry(const QString& name) {
    QMenu* m = transcriptMenu();
    QAction* found = entry(m, name);
    if (m)
      m->close();
    return found;
  }
  // --timestamps, as the command line applies it.
  void ApplyTimestamps() {
    TCommandLine line = ParseCommandLine({"--timestamps"});
    QVERIFY(line.timestamps);
    ApplyCommandLine(*form, line);
  }
  // The position of line index's first byte, a line break counting as one.
  int lineStart(int index) const {
    int pos = 0;
    for (int i = 0; i < index; ++i)
      pos += static_cast<int>(form->Sort->StoredLine(i).size()) + 1;
    return pos;
  }
  // Whether the transcript's log entry shows ticked.
  bool logEntryTicked() {
    QMenu* m = transcriptMenu();
    QAction* log = entry(m, LogEntry);
    const bool ticked = log && log->isCheckable() && log->isChecked();
    if (m)
      m->close();
    return ticked;
  }
  // Picks the log entry; when it asks for a file, path is chosen (or the
  // dialog cancelled when path is empty). Answers whether a dialog asked.
  bool pickLogEntry(const QString& path) {
    bool asked = false;
    // Gone with the call, so that it cannot answer a later dialog when this
    // call brought none.
    QTimer answer;
    answer.setSingleShot(true);
    connect(&answer, &QTimer::timeout, this, [&asked, path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog)
        return;
      asked = dialog->acceptMode() == QFileDialog::AcceptSave;
      if (path.isEmpty()) {
        QMetaObject::invokeMethod(dialog, "reject");
        return;
      }
      dialog->selectFile(path);
      QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start(0);
    QApplication::setActiveWindow(form.get());
    QMenu* m = transcriptMenu();
    QAction* log = entry(m, LogEntry);
    if (!log)
      return false;
    log->trigger();
    m->close();
    return asked;
  }

  void reconnect(bool byMenu) {
    if (byMenu)
      pickInputLineEntry(ReconnectEntry);
    else
      QTest::keyClick(form->ToSend, Qt::Key_R, Qt::ControlModifier);
  }

private Q_SLOTS:
  void init() {
    reported.clear();
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
    driver.open();
  }
  void cleanup() {
    driver.close();
    QCOMPARE(reported, std::vector<AnsiString>{});
  }

  void captionNamesTheOpenConnection_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IPv4 address") << Family::IPv4 << "127.0.0.1"
                                  << "127.0.0.1";
    QTest::newRow("IPv6 address in brackets") << Family::IPv6 << "::1"
                                              << "[::1]";
    QTest::newRow("name as typed") << Family::IPv4 << "localhost"
                                   << "localhost";
  }
  void captionNamesTheOpenConnection() {
    QFETCH(Family, family);
    QFETCH(QString, host);
    QFETCH(QString, shown);
    QCOMPARE(form->Caption(), SeedCaption);
    QCOMPARE(accessibleName(), ansi::ToQString(SeedCaption));

    ScriptedPeer peer(family);
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT ") + host);
    QTRY_VERIFY(form->Client->Active());
    const QString open =
        QString::fromUtf8("Lantrel v.1.0.0 \u2014 %1:%2").arg(shown).arg(peer.port());
    QTRY_COMPARE(ansi::ToQString(form->Caption()), open);
    QCOMPARE(accessibleName(), open);

    typeLine(QStringLiteral("DISC"));
    QCOMPARE(form->Caption(), SeedCaption);
    QCOMPARE(accessibleName(), ansi::ToQString(SeedCaption));
  }

  // Whatever ends the connection puts the plain caption back; an attempt
  // that never opened never changes it.
  void captionReturnsWhenTheConnectionEnds_data() {
    QTest::addColumn<int>("end"); // 0 server closes, 1 server resets then DISC
    QTest::newRow("server closes") << 0;
    QTest::newRow("reset, then DISC") << 1;
  }
  void captionReturnsWhenTheConnectionEnds() {
    QFETCH(int, end);
    ScriptedPeer peer;
    peer.script({peer::WaitReceived(5), end == 0 ? peer::Close() : peer::Reset()});
    driver.connectTo(peer);
    QVERIFY(form->Caption() != SeedCaption);
    typeLine(QStringLiteral("hello"));
    if (end == 0) {
      QTRY_COMPARE(form->Caption(), SeedCaption);
    } else {
      QTRY_VERIFY(driver.hasLine({testing::ClientErrorText(104), clNotice}));
      typeLine(QStringLiteral("DISC"));
      QCOMPARE(form->Caption(), SeedCaption);
    }

    typeLine(QStringLiteral("PORT %1").arg(ScriptedPeer::closedPort()));
    typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_VERIFY(driver.hasLine({testing::ClientErrorText(111), clNotice}));
    QCOMPARE(form->Caption(), SeedCaption);
  }

  // The help names the keys and menu entries a user would not find alone.
  void helpNamesTheSessionTools() {
    typeLine(QStringLiteral("aide"));
    const AnsiString help = driver.last().text;
    for (const char* words : {"Ctrl+R", "horodatage", "journal de session"})
      QVERIFY2(help.find(words) != std::string::npos, words);
  }

  void reconnectWithoutConnectSaysSo_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Ctrl+R") << false;
    QTest::newRow("input line menu") << true;
  }
  void reconnectWithoutConnectSaysSo() {
    QFETCH(bool, byMenu);
    typeLine(QStringLiteral("PORT 7"));
    const std::size_t from = driver.size();
    reconnect(byMenu);
    QCOMPARE(driver.linesFrom(from), (testing::Lines{{NothingToReconnect, clNotice}}));
    QVERIFY(!form->Client->Active());
    QCOMPARE(form->ToSend->Text(), AnsiString());
  }

  // After the server ended the session, and with another port typed since,
  // the key goes back to the same host and port.
  void reconnectReturnsToTheLastConnection_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<Family>("family");
    QTest::newRow("Ctrl+R, IPv4") << false << Family::IPv4;
    QTest::newRow("menu, IPv6") << true << Family::IPv6;
  }
  void reconnectReturnsToTheLastConnection() {
    QFETCH(bool, byMenu);
    QFETCH(Family, family);
    ScriptedPeer peer(family);
    peer.script({peer::Send("hello\r\n"), peer::WaitReceived(6), peer::Close()});
    driver.connectTo(peer);
    typeLine(QStringLiteral("QUIT"));
    QTRY_VERIFY(!form->Client->Active());
    typeLine(QStringLiteral("PORT %1").arg(ScriptedPeer::closedPort()));

    const std::size_t from = driver.size();
    reconnect(byMenu);
    QTRY_COMPARE(peer.accepted(), 2);
    QTRY_VERIFY(countOf({testing::Connected, clNotice}) == 2);
    QCOMPARE(form->Client->Port(), peer.port());
    QCOMPARE(driver.linesFrom(from).front(), (Line{testing::Connected, clNotice}));
    QTRY_COMPARE(countOf({"hello", clReceived}), 2);
  }

  // While connected it does what CONNECT does: the open connection ends
  // first, then the new one opens.
  void reconnectWhileConnectedEndsTheConnectionFirst() {
    ScriptedPeer peer;
    driver.connectTo(peer);
    const std::size_t from = driver.size();
    QTest::keyClick(form->ToSend, Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(peer.accepted(), 2);
    QTRY_COMPARE(driver.linesFrom(from), (testing::Lines{{testing::Disconnected, clNotice},
                                                         {testing::Connected, clNotice}}));
    QTRY_COMPARE(peer.closedByClient(), 1);
    QVERIFY(form->Client->Active());
  }

  // What was there stays; every line written from then on follows, with
  // its time and who wrote it, its bytes exactly as shown; DISC hands them
  // to the file without waiting for the writer's round.
  void logAppendsEveryLineAsWritten() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("session.log")).toStdString();
    std::ofstream(path, std::ios::binary) << "earlier\r\n";
    typeLine(QStringLiteral("before the log"));
    QVERIFY(!logEntryTicked());
    QVERIFY(pickLogEntry(QString::fromStdString(path)));
    QVERIFY(form->Log->Active());
    QVERIFY(logEntryTicked());
    const std::size_t from = driver.size();

    ScriptedPeer peer;
    peer.script({peer::Send("220 caf\xE9\x01\t ok\r\n"), peer::WaitReceived(9),
                 peer::Send("250 done\r\n")});
    driver.connectTo(peer);
    QTRY_VERIFY(driver.hasLine({"220 caf\xE9\x01\t ok", clReceived}));
    typeLine(QStringLiteral("EHLO me"));
    QTRY_VERIFY(driver.hasLine({"250 done", clReceived}));
    typeLine(QStringLiteral("AIDE"));
    typeLine(QStringLiteral("DISC"));
    const testing::Lines written = driver.linesFrom(from);
    QVERIFY(written.size() >= 8);

    QTRY_COMPARE(logLines(fileBytes(path), 9).lines, written);
    const std::string bytes = fileBytes(path);
    QVERIFY(bytes.starts_with("earlier\r\n"));
    QVERIFY(logLines(bytes, 9).wellFormed);
    QVERIFY(bytes.find(" < 220 caf\xE9\x01\t ok\r\n") != std::string::npos);
    QVERIFY(bytes.find(" > EHLO me\r\n") != std::string::npos);
    QVERIFY(bytes.find(" ? Entrez PORT") != std::string::npos);
  }

  // Without DISC the writer still takes what waits, on its own round.
  void logReachesTheFileWhileTheSessionGoesOn() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("a.log")).toStdString();
    form->StartLog(path);
    typeLine(QStringLiteral("one"));
    typeLine(QStringLiteral("two"));
    const testing::Lines written = driver.transcript();
    QTRY_COMPARE(logLines(fileBytes(path)).lines, written);
  }

  // The ticked entry stops the log; the file keeps what it had, and a log
  // started again appends to it.
  void tickedEntryStopsTheLog() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.log"));
    QVERIFY(pickLogEntry(path));
    typeLine(QStringLiteral("kept"));
    QVERIFY(!pickLogEntry(path)); // no dialog: it stops
    QVERIFY(!form->Log->Active());
    QVERIFY(!logEntryTicked());
    typeLine(QStringLiteral("not kept"));
    QVERIFY(pickLogEntry(QString())); // a dialog, cancelled: still no log
    QVERIFY(!form->Log->Active());
    QVERIFY(pickLogEntry(path));
    typeLine(QStringLiteral("kept again"));
    form->Log->Close();
    const LogLines log = logLines(fileBytes(path.toStdString()));
    QVERIFY(log.wellFormed);
    const testing::Lines all = driver.transcript();
    const Line notSent = all[1];
    QCOMPARE(log.lines,
             (testing::Lines{{"kept", clSent}, notSent, {"kept again", clSent}, notSent}));
  }

  // A file that cannot be opened, or a device that takes nothing: one red
  // notice naming the file and why, then no log and nothing else changed.
  // (The name comes as the command line gives it: the dialog itself refuses
  // a missing folder.)
  void aLogThatFailsSaysSoOnceAndStops_data() {
    QTest::addColumn<QString>("path"); // "@" stands for the test's own folder
    QTest::addColumn<QString>("notice");
    QTest::newRow("full device")
        << "/dev/full"
        << QString::fromUtf8(
               "Journal de session arr\u00eat\u00e9 : impossible d'\u00e9crire dans "
               "\u00ab /dev/full \u00bb : plus de place sur le p\u00e9riph\u00e9rique.");
    QTest::newRow("missing folder")
        << "@/missing/x.log"
        << QString::fromUtf8("Impossible d'ouvrir le journal de session \u00ab @/missing/x.log "
                             "\u00bb : le dossier n'existe pas.");
    QTest::newRow("a folder") << "@"
                              << QString::fromUtf8(
                                     "Impossible d'ouvrir le journal de session \u00ab @ \u00bb : "
                                     "c'est un dossier.");
  }
  void aLogThatFailsSaysSoOnceAndStops() {
    QFETCH(QString, path);
    QFETCH(QString, notice);
    QTemporaryDir dir;
    path.replace(QLatin1Char('@'), dir.path());
    notice.replace(QLatin1Char('@'), dir.path());
    const AnsiString expected = ansi::FromQString(notice);
    form->StartLog(path.toStdString());
    for (int i = 0; i < 5; ++i) {
      typeLine(QStringLiteral("line %1").arg(i));
      QCoreApplication::processEvents();
    }
    QTRY_VERIFY(driver.hasLine({expected, clNotice}));
    QVERIFY(!form->Log->Active());
    // Lines go on being shown, and the notice is not said again.
    typeLine(QStringLiteral("after"));
    QTest::qWait(300);
    QCOMPARE(countOf({expected, clNotice}), 1);
    QCOMPARE(driver.last(), (Line{"Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.", clNotice}));
    QVERIFY(!logEntryTicked());
  }

  // Closing the window writes everything still waiting before it goes:
  // nothing is left to the writer's next round.
  void closingTheWindowWritesEverything() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("c.log")).toStdString();
    ScriptedPeer peer;
    std::string flood;
    for (int i = 0; i < 20000; ++i)
      flood += "line " + std::to_string(i) + "\r";
    peer.script({peer::Send(flood)});
    form->StartLog(path);
    driver.connectTo(peer);
    QTRY_VERIFY(driver.hasLine({"line 19999", clReceived}));
    const testing::Lines before = driver.transcript();
    form->close();
    testing::Lines expected = before;
    expected.push_back({testing::Disconnected, clNotice});
    QCOMPARE(logLines(fileBytes(path)).lines, expected);
  }

  // The bar says which match of how many is shown, as the search moves and
  // goes round, and says nothing of a count when nothing is found.
  void findCountsTheMatches() {
    QApplication::setActiveWindow(form.get());
    form->ToSend->setFocus();
    for (const char* line : {"a needle", "none", "needle needle", "NEEDLE", "end"})
      typeLine(QString::fromLatin1(line)); // each echoed, then "not sent"
    QTest::keyClick(form->ToSend, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QWidget* field = QApplication::focusWidget();
    QVERIFY(field && form->FindBar->isAncestorOf(field));
    testing::typeText(field, QStringLiteral("needle"));
    QTRY_COMPARE(form->FindBar->CountText(), AnsiString("1 sur 4"));
    struct Step {
      Qt::KeyboardModifiers mods;
      const char* count;
      const char* outcome;
    };
    const std::vector<Step> steps = {
        {Qt::NoModifier, "2 sur 4", ""},
        {Qt::NoModifier, "3 sur 4", ""},
        {Qt::NoModifier, "4 sur 4", ""},
        {Qt::NoModifier, "1 sur 4",
         "Reprise au d\xE9"
         "but"},
        {Qt::ShiftModifier, "4 sur 4", "Reprise \xE0 la fin"},
    };
    for (const Step& step : steps) {
      QTest::keyClick(field, Qt::Key_Return, step.mods);
      QTRY_COMPARE(form->FindBar->CountText(), AnsiString(step.count));
      QCOMPARE(form->FindBar->OutcomeText(), AnsiString(step.outcome));
    }
    // Keeping the case leaves the capitals out: from them the search goes
    // round to the first.
    auto* matchCase = form->FindBar->findChild<QCheckBox*>();
    QVERIFY(matchCase);
    matchCase->click();
    QTRY_COMPARE(form->FindBar->CountText(), AnsiString("1 sur 3"));
    testing::typeText(field, QStringLiteral("x"));
    QTRY_COMPARE(form->FindBar->OutcomeText(), AnsiString("Introuvable"));
    QCOMPARE(form->FindBar->CountText(), AnsiString());
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!form->FindBar->IsOpen());
    QCOMPARE(form->FindBar->CountText(), AnsiString());
  }

  // On a long transcript the count comes from the loop, after the match,
  // and is the whole count.
  void findCountOfALongTranscript() {
    ScriptedPeer peer;
    std::string flood;
    const int lines = 300000;
    for (int i = 0; i < lines; ++i)
      flood += (i % 1000 == 999 ? "a needle " : "a line ") + std::to_string(i) + "\r";
    peer.script({peer::Send(flood)});
    driver.connectTo(peer);
    QTRY_VERIFY_WITH_TIMEOUT(driver.hasLine({"a needle 299999", clReceived}), 60000);
    QApplication::setActiveWindow(form.get());
    QTest::keyClick(form->ToSend, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(form->ToSend, Qt::Key_F, Qt::ControlModifier);
    QWidget* field = QApplication::focusWidget();
    QVERIFY(field && form->FindBar->isAncestorOf(field));
    testing::typeText(field, QStringLiteral("needle"));
    QCOMPARE(form->Sort->SelLength(), 6);
    QTRY_COMPARE(form->FindBar->CountText(), AnsiString("1 sur 300"));
  }

  QToolButton* newLinesMarker() const { return form->Sort->findChild<QToolButton*>(); }
  bool markerShown() const {
    QToolButton* m = newLinesMarker();
    return m && m->isVisible();
  }
  // Lines from the peer, each its own read, seen in the transcript.
  void receive(ScriptedPeer& peer, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
      bytes += line + "\r";
    peer.perform({peer::Send(bytes)});
    QTRY_VERIFY(driver.hasLine({lines.back(), clReceived}));
  }

  // Lines that come below a view scrolled back are counted at its foot,
  // within its bottom row, until the end is in view again: by a click on
  // the marker, by Ctrl+End in the input line, or by scrolling down to it.
  void newLinesBelowAreCountedUntilTheEndIsShown() {
    ScriptedPeer peer;
    driver.connectTo(peer);
    std::vector<std::string> fill;
    for (int i = 0; i < driver.page() * 3; ++i)
      fill.push_back("fill " + std::to_string(i));
    receive(peer, fill);
    QVERIFY(driver.showsEnd());
    QVERIFY(!markerShown());

    const auto scrollBack = [this] {
      QTest::keyClick(form->ToSend, Qt::Key_PageUp);
      QVERIFY(!driver.showsEnd());
    };
    const QString one = QString::fromUtf8("1 nouvelle ligne \u25bc");
    const QString three = QString::fromUtf8("3 nouvelles lignes \u25bc");
    struct Way {
      const char* name;
      std::function<void()> toTheEnd;
    };
    const std::vector<Way> ways = {
        {"click", [this] { QTest::mouseClick(newLinesMarker(), Qt::LeftButton); }},
        {"Ctrl+End", [this] { QTest::keyClick(form->ToSend, Qt::Key_End, Qt::ControlModifier); }},
        {"wheel down",
         [this] {
           for (int i = 0; i < 100 && !driver.showsEnd(); ++i) {
             QWheelEvent wheel(QPointF(5, 5), form->Sort->mapToGlobal(QPointF(5, 5)), QPoint(),
                               QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
             QApplication::sendEvent(form->Sort->viewport(), &wheel);
           }
         }},
    };
    int n = 0;
    for (const Way& way : ways) {
      scrollBack();
      receive(peer, {"new " + std::to_string(n++)});
      QTRY_VERIFY2(markerShown(), way.name);
      QTRY_COMPARE(newLinesMarker()->text(), one);
      receive(peer, {"new " + std::to_string(n++), "new " + std::to_string(n++)});
      QTRY_COMPARE(newLinesMarker()->text(), three);
      QCOMPARE(newLinesMarker()->accessibleName(), three);
      // It keeps to the bottom row, which the end leaves empty.
      const QRect at = newLinesMarker()->geometry();
      const int viewHeight = form->Sort->viewport()->height();
      QCOMPARE(at.bottom(), viewHeight - 1);
      QVERIFY(at.top() >= viewHeight - TRichEdit::RowHeight);
      QVERIFY(!driver.showsEnd());

      way.toTheEnd();
      QVERIFY2(driver.showsEnd(), way.name);
      QVERIFY2(!markerShown(), way.name);
      // The view follows again, and the marker stays away.
      receive(peer, {"new " + std::to_string(n++)});
      QVERIFY(driver.showsEnd());
      QVERIFY(!markerShown());
    }
    // The transcript's last row shows above the marker's row at the end.
    const QRect last = graphics::ToQRect(form->Sort->CharRect(form->Sort->SelStart()));
    QVERIFY(last.bottom() < form->Sort->viewport()->height() - TRichEdit::RowHeight + 1);

    // Whatever the text size, it keeps to the bottom row.
    for (const int percent : {50, 200}) {
      form->Sort->SetTextScale(percent);
      scrollBack();
      receive(peer, {"new " + std::to_string(n++)});
      QTRY_VERIFY(markerShown());
      const QRect at = newLinesMarker()->geometry();
      QCOMPARE(at.height(), form->Sort->RowPixels());
      QCOMPARE(at.bottom(), form->Sort->viewport()->height() - 1);
      QTest::mouseClick(newLinesMarker(), Qt::LeftButton);
      QVERIFY(driver.showsEnd());
      QVERIFY(!markerShown());
    }
  }

  void stamps_data() {
    QTest::addColumn<uint>("time");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("midnight") << 0u << "00:00:00.000 ";
    QTest::newRow("every field") << uint(((13 * 60 + 7) * 60 + 9) * 1000 + 42) << "13:07:09.042 ";
    QTest::newRow("last millisecond") << uint(24 * 3600 * 1000 - 1) << "23:59:59.999 ";
  }
  void stamps() {
    QFETCH(uint, time);
    QFETCH(QString, stamp);
    QCOMPARE(QString::fromStdString(richedit::Stamp(time)), stamp);
    QCOMPARE(static_cast<int>(stamp.size()), richedit::StampCells);
  }

  // The local time of day of a moment, whatever the zone: one made from a
  // local date and time reads back as that time.
  void timeOfDay() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 18;
    local.tm_hour = 13;
    local.tm_min = 7;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const auto at =
        std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(42);
    QCOMPARE(richedit::TimeOfDay(at), std::uint32_t(((13 * 60 + 7) * 60 + 9) * 1000 + 42));
    QCOMPARE(richedit::Stamp(richedit::TimeOfDay(at)), std::string("13:07:09.042 "));
  }

  // A stamp stands before each line that starts inside what is taken, not
  // before the rest of a line cut by its start, nor before a last line the
  // range only reaches.
  void textWithTimes_data() {
    // Lines "ab", "", "cd" written at moments A, B and C; line starts 0, 3, 4.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("text");
    QTest::newRow("all") << 0 << 6 << "Aab|B|Ccd";
    QTest::newRow("from inside the first line") << 1 << 6 << "b|B|Ccd";
    QTest::newRow("up to the start of the last") << 0 << 4 << "Aab|B|";
    QTest::newRow("inside one line") << 4 << 5 << "Cc";
    QTest::newRow("nothing") << 2 << 2 << "";
  }
  void textWithTimes() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, text);
    richedit::Store store(80);
    const auto start = richedit::Store::WallClock::now() + std::chrono::seconds(1);
    QString expected = text;
    int k = 0;
    for (const char* line : {"ab", "", "cd"}) {
      const auto at = start + std::chrono::milliseconds(1234 * k);
      store.SetNow(at);
      store.Append(line, 0);
      expected.replace(QLatin1Char("ABC"[k]),
                       QString::fromStdString(richedit::Stamp(richedit::TimeOfDay(at))));
      ++k;
    }
    QCOMPARE(QString::fromStdString(richedit::TextWithTimes(store, from, to, "|")), expected);
  }

  // Each line keeps the time it was written; shown, the times stand before
  // every line, those already there included, and what is copied or saved
  // carries them; hidden again, nothing does. The log's times are the
  // transcript's own.
  void timesShownCopiedAndSaved_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("menu") << true;
    QTest::newRow("command line") << false;
  }
  void timesShownCopiedAndSaved() {
    QFETCH(bool, byMenu);
    QTemporaryDir dir;
    const std::string logPath = dir.filePath(QStringLiteral("t.log")).toStdString();
    form->StartLog(logPath);
    const auto before =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    typeLine(QStringLiteral("first"));
    typeLine(QStringLiteral("second"));
    const auto after = std::chrono::system_clock::now();
    QCOMPARE(form->Sort->StoredLineCount(), 4);
    const auto stampOf = [this](int line) {
      return richedit::Stamp(richedit::TimeOfDay(form->Sort->StoredLineTime(line)));
    };
    for (int i = 0; i < 4; ++i) {
      const auto t = form->Sort->StoredLineTime(i);
      QVERIFY(t >= before && t <= after);
      if (i > 0)
        QVERIFY(t >= form->Sort->StoredLineTime(i - 1));
    }
    const AnsiString plain = form->Sort->Text();
    QVERIFY(!form->Sort->Timestamps());
    const int columns = form->Sort->Columns();
    QVERIFY(columns > richedit::StampCells + 10);
    QVERIFY(!logEntry(QStringLiteral("Horodatage"))->isChecked());

    if (byMenu) {
      QAction* entry = logEntry(QStringLiteral("Horodatage"));
      QVERIFY(entry && entry->isCheckable());
      entry->trigger();
    } else {
      ApplyTimestamps();
    }
    QVERIFY(form->Sort->Timestamps());
    QVERIFY(logEntry(QStringLiteral("Horodatage"))->isChecked());
    QCOMPARE(form->Sort->Columns(), columns - richedit::StampCells);
    QVERIFY(graphics::ToQRect(form->Sort->CharRect(0)).left() >=
            static_cast<int>(form->Sort->WidthForColumns(richedit::StampCells) -
                             form->Sort->WidthForColumns(0)));
    AnsiString stamped;
    for (int i = 0; i < 4; ++i)
      stamped += (i ? "\r\n" : "") + stampOf(i) + form->Sort->StoredLine(i);
    QCOMPARE(form->Sort->Text(), stamped);

    // A click on a character still lands on it, right of the times.
    const QRect second = graphics::ToQRect(form->Sort->CharRect(lineStart(2) + 3));
    QTest::mouseClick(form->Sort->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QCOMPARE(form->Sort->SelStart(), lineStart(2) + 3);

    // Copies: from inside the first line, the rest of it without its time.
    form->Sort->setFocus();
    form->Sort->SetSelStart(2);
    form->Sort->SetSelLength(lineStart(3) - 2);
    QTest::keyClick(form->Sort, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, ansi::ToQString("rst\n" + stampOf(1) + form->Sort->StoredLine(1) + "\n" +
                                     stampOf(2) + "second\n"));
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    QVERIFY(html.contains(QString::fromStdString(stampOf(2)) + QStringLiteral("<span")));

    // Saves, as text and as HTML.
    const QString text = dir.filePath(QStringLiteral("s.txt"));
    const QString htmlFile = dir.filePath(QStringLiteral("s.html"));
    form->Sort->SaveToFile(text.toStdString(), TRichEdit::sfText);
    form->Sort->SaveToFile(htmlFile.toStdString(), TRichEdit::sfHtml);
    QCOMPARE(fileBytes(text.toStdString()), stamped);
    const std::string savedHtml = fileBytes(htmlFile.toStdString());
    QVERIFY(savedHtml.find("<pre>" + stampOf(0) + "<span") != std::string::npos);

    // The log's lines carry the same times.
    form->Log->Close();
    const std::string log = fileBytes(logPath);
    for (int i = 0; i < 4; ++i)
      QVERIFY(log.find(stampOf(i).substr(0, 12) + " " + (i % 2 == 0 ? ">" : "!") + " " +
                       form->Sort->StoredLine(i) + "\r\n") != std::string::npos);

    // Hidden again: as before.
    logEntry(QStringLiteral("Horodatage"))->trigger();
    QVERIFY(!form->Sort->Timestamps());
    QCOMPARE(form->Sort->Text(), plain);
    QCOMPARE(form->Sort->Columns(), columns);
  }

  // Narrower rows: a line that filled a row takes two with the times, the
  // end still followed; without them it is one row again.
  void timesRewrapAndTheEndIsStillFollowed() {
    const int columns = form->Sort->Columns();
    typeLine(QString(columns, QLatin1Char('w')));
    for (int i = 0; i < driver.page() * 2; ++i)
      typeLine(QStringLiteral("x %1").arg(i));
    QVERIFY(driver.showsEnd());
    const int rows = driver.rows();
    form->Sort->SetTimestamps(true);
    QTRY_VERIFY(!form->Sort->WrapPending());
    QCOMPARE(driver.rows(), rows + 1);
    QVERIFY(driver.showsEnd());
    typeLine(QStringLiteral("more"));
    QVERIFY(driver.showsEnd());
    form->Sort->SetTimestamps(false);
    QTRY_VERIFY(!form->Sort->WrapPending());
    QCOMPARE(driver.rows(), rows + 2);
    QVERIFY(driver.showsEnd());
  }
};

LANTREL_TEST_MAIN(TestSessionTools)
#include "tst_sessiontools.moc"
