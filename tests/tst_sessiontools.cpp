// What the window offers around a session, against scripted loopback peers:
// the caption naming the connection, reconnecting by key and menu, the
// running log (into real files, a full device among them), the find bar's
// count of matches, the marker of lines that came below a view scrolled
// back.
#include "Graphics.h"
#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "TestMain.h"
#include "WindowDriver.h"

#include "Ansi.h"
#include "Graphics.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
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
  void pickInputLineEntry(const QString& caption) {
    bool picked = false;
    QTimer::singleShot(0, form->ToSend, [&picked, &caption] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions())
          if (a->text() == caption) {
            a->trigger();
            picked = true;
          }
        menu->close();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form->ToSend->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->ToSend, &event);
    QTRY_VERIFY(picked);
  }

  QMenu* transcriptMenu() {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form->Sort->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(form->Sort->viewport(), &event);
    for (QMenu* menu : form->Sort->findChildren<QMenu*>())
      if (menu->isVisible())
        return menu;
    return nullptr;
  }
  static QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu ? menu->actions() : QList<QAction*>())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == text)
        return a;
    return nullptr;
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
  }
};

LANTREL_TEST_MAIN(TestSessionTools)
#include "tst_sessiontools.moc"
