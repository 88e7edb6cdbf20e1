// What the window offers around a session, against scripted loopback peers:
// the caption naming the connection, reconnecting by key and menu.
#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "TestMain.h"
#include "WindowDriver.h"

#include "Ansi.h"

#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <algorithm>

using testing::Line;
using Family = ScriptedPeer::Family;

Q_DECLARE_METATYPE(ScriptedPeer::Family)

namespace {

const AnsiString SeedCaption = "Lantrel v.1.0.0";
const AnsiString NothingToReconnect =
    "Aucune connexion \xE0 r\xE9tablir : tapez d'abord CONNECT <IP>.";
const QString ReconnectEntry = QStringLiteral("Se reconnecter");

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
    QTest::newRow("IPv4 address") << Family::IPv4 << "127.0.0.1" << "127.0.0.1";
    QTest::newRow("IPv6 address in brackets") << Family::IPv6 << "::1" << "[::1]";
    QTest::newRow("name as typed") << Family::IPv4 << "localhost" << "localhost";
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
};

LANTREL_TEST_MAIN(TestSessionTools)
#include "tst_sessiontools.moc"
