// The ways a connection goes wrong, each met through the real window (keys
// typed into ToSend) against a scripted loopback peer: what the transcript
// shows, what reaches the wire, and that no descriptor is left behind once
// the window is gone. Refusal, resets while idle and before a send, an
// orderly close after a whole line, DISC while an attempt is pending, closing
// the window while connected and CONNECT while connected are in
// tst_mainunit.
#include "RichEditStore.h"
#include "WindowDriver.h"
#include "WordUnit.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <net/if.h>

using namespace std::chrono_literals;
using namespace testing;

namespace {
const AnsiString TranscriptFull = "Transcription pleine : plus rien ne sera lu.";
const AnsiString NotSent = "Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.";

// What the store takes for the largest read of a flood: the lines of that
// many of its bytes in a store of their own, and one more arena chunk and
// block for a read that starts in partly used ones.
std::size_t storeBytesOfOneRead(const AnsiString& flood) {
  const std::size_t bytes = std::min(ScriptedPeer::largestReceiveBuffer(), flood.size());
  richedit::Store store(80);
  for (std::size_t at = 0; at < bytes;) {
    const std::size_t cr = std::min(flood.find('\r', at), bytes);
    store.Append(std::string_view(flood).substr(at, cr - at), clReceived);
    at = cr + 1;
  }
  constexpr std::size_t arenaChunk = 4u << 20;
  constexpr std::size_t recordBytes = 16;
  return store.MemoryBytes() + arenaChunk + richedit::Store::BlockLines * recordBytes;
}
} // namespace

class TestFaultMatrix final : public QObject {
  Q_OBJECT

  Window w;
  std::vector<AnsiString> reported;
  int descriptors = 0;

  // n CONNECT and DISC pairs, typed; false as soon as one does not connect.
  bool cycle(int n) {
    for (int i = 0; i < n; ++i) {
      w.typeLine(QStringLiteral("CONNECT 127.0.0.1"));
      if (!QTest::qWaitFor([this] { return w.form->Client->Active(); }, 10000))
        return false;
      w.typeLine(QStringLiteral("DISC"));
      if (w.form->Client->Active())
        return false;
    }
    return true;
  }

  void paste(const AnsiString& text) {
    QGuiApplication::clipboard()->setText(ansi::ToQString(text));
    QTest::keyClick(w.form->ToSend, Qt::Key_V, Qt::ControlModifier);
  }

private Q_SLOTS:
  void initTestCase() {
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
    // What the process opens once and keeps (the first window's resources,
    // the first connection's, the refusing ports the peer holds) is opened
    // here, before any row counts descriptors.
    ScriptedPeer::closedPort();
    w.open();
    ScriptedPeer peer;
    w.connectTo(peer);
    w.typeLine(QStringLiteral("warm"));
    QTRY_COMPARE(peer.received(), std::string("warm\r\n"));
    w.typeLine(QStringLiteral("DISC"));
    w.typeLine(QStringLiteral("CONNECT nowhere.invalid"));
    QTRY_COMPARE(w.last(), (Line{ClientErrorText(LookupErrorCode), clNotice}));
    paste("x");
    w.close();
  }

  void init() {
    reported.clear();
    descriptors = OpenDescriptors();
    w.open();
  }

  void cleanup() {
    w.close();
    QTRY_COMPARE(OpenDescriptors(), descriptors);
    QVERIFY2(reported.empty(), reported.empty() ? "" : reported.front().c_str());
    QCOMPARE(Separator, ' ');
  }

  void resetInTheMiddleOfAFlood() {
    ScriptedPeer peer;
    w.connectTo(peer);
    const std::size_t from = w.size();
    AnsiString sent;
    for (int i = 0; sent.size() < (8u << 20); ++i)
      sent += "line " + std::to_string(i) + '\r';
    peer.perform({peer::Send(sent), peer::Reset()});
    QTRY_VERIFY_WITH_TIMEOUT(w.hasLine({ClientErrorText(104), clNotice}), 60000);
    // Still connected as far as the program knows: PORT is refused, DISC ends it.
    QVERIFY(w.form->Client->Active());
    w.typeLine(QStringLiteral("DISC"));
    QCOMPARE(w.last(), (Line{Disconnected, clNotice}));

    // One notice, and around it nothing but a prefix of what was sent, in
    // order, with no byte changed.
    Lines got = w.linesFrom(from);
    got.pop_back();
    AnsiString shown;
    int notices = 0;
    for (const Line& l : got) {
      if (l.color == clNotice) {
        QCOMPARE(l.text, ClientErrorText(104));
        ++notices;
        continue;
      }
      QCOMPARE(l.color, clReceived);
      shown += l.text;
    }
    QCOMPARE(notices, 1);
    AnsiString expected = sent;
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    QVERIFY(shown.size() <= expected.size());
    QVERIFY(expected.compare(0, shown.size(), shown) == 0);
  }

  void orderlyCloseInTheMiddleOfALine() {
    ScriptedPeer peer;
    w.connectTo(peer);
    const std::size_t from = w.size();
    peer.perform({peer::Send("first\r\nhalf a li"), peer::Close()});
    QTRY_VERIFY(!w.form->Client->Active());
    QTRY_COMPARE(
        w.linesFrom(from),
        (Lines{{"first", clReceived}, {"half a li", clReceived}, {Disconnected, clNotice}}));
    // Typed with the connection gone: echoed, and said not to have been sent.
    w.typeLine(QStringLiteral("after"));
    QCOMPARE(w.linesFrom(w.size() - 2), (Lines{{"after", clSent}, {NotSent, clNotice}}));
    QCOMPARE(peer.received(), std::string());
  }

  void peerEndsItsSendingSideAndGoesOnReading() {
    ScriptedPeer peer;
    w.connectTo(peer);
    const std::size_t from = w.size();
    w.typeLine(QStringLiteral("before"));
    QTRY_COMPARE(peer.received(), std::string("before\r\n"));
    peer.perform({peer::Send("bye\r"), peer::ShutdownWrite()});
    QTRY_VERIFY(!w.form->Client->Active());
    QTRY_COMPARE(w.linesFrom(from),
                 (Lines{{"before", clSent}, {"bye", clReceived}, {Disconnected, clNotice}}));
    // The end of the server's stream ends the connection on our side too.
    QTRY_COMPARE(peer.closedByClient(), 1);
    // Typed with the connection gone: echoed, and said not to have been sent.
    w.typeLine(QStringLiteral("after"));
    QCOMPARE(w.linesFrom(w.size() - 2), (Lines{{"after", clSent}, {NotSent, clNotice}}));
    QCOMPARE(peer.received(), std::string("before\r\n"));
  }

  void peerThatNeitherReadsNorSends() {
    ScriptedPeer::Options options;
    options.receiveBuffer = 64 * 1024;
    ScriptedPeer peer(options);
    peer.script({peer::StopReading()});
    w.connectTo(peer);
    const std::size_t from = w.size();
    // Pasted lines of a megabyte each, far more than the peer's buffers hold.
    Lines expected;
    for (int i = 0; i < 8; ++i) {
      AnsiString line(1u << 20, static_cast<char>('a' + i));
      line.back() = '#';
      paste(line);
      QTest::keyClick(w.form->ToSend, Qt::Key_Return);
      expected.push_back({line, clSent});
    }
    QVERIFY(w.form->Client->PendingSendBytes() > 0);
    // The window goes on answering, and DISC ends the connection at once.
    w.typeLine(QStringLiteral("aide"));
    QCOMPARE(w.last().color, clHelp);
    QCOMPARE(w.form->ToSend->Text(), AnsiString());
    w.typeLine(QStringLiteral("DISC"));
    QVERIFY(!w.form->Client->Active());
    QCOMPARE(w.form->Client->PendingSendBytes(), std::size_t{0});
    // What the close threw away of the queue is said not to have been sent.
    Lines got = w.linesFrom(from);
    QCOMPARE(got.size(), expected.size() + 3);
    QCOMPARE(got[got.size() - 2], (Line{Disconnected, clNotice}));
    QCOMPARE(got.back(), (Line{NotSent, clNotice}));
    got.resize(expected.size());
    QVERIFY(got == expected);
    QCOMPARE(peer.received(), std::string());
  }

  void namesThatDoNotResolve_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("a name") << QByteArray("nonexistent.invalid");
    QTest::newRow("any case, the root label") << QByteArray("NoWhere.INVALID.");
    QTest::newRow("a name of 100 KB") << QByteArray(100 * 1024, 'n') + ".invalid";
  }

  void namesThatDoNotResolve() {
    QFETCH(QByteArray, host);
    paste("CONNECT " + host.toStdString());
    QTest::keyClick(w.form->ToSend, Qt::Key_Return);
    QTRY_COMPARE(w.transcript(), (Lines{{ClientErrorText(LookupErrorCode), clNotice}}));
    QVERIFY(!w.form->Client->Active());
    QCOMPARE(w.form->ToSend->Text(), AnsiString());
    // The failed attempt left nothing open: the next one works.
    ScriptedPeer peer;
    w.connectTo(peer);
    w.typeLine(QStringLiteral("hi"));
    QTRY_COMPARE(peer.received(), std::string("hi\r\n"));
  }

  // PORT keeps any 32-bit number and says so; a connection on one that TCP
  // cannot carry fails with "invalid argument" instead of reaching whatever
  // listens on its low 16 bits.
  void portsTheConnectionCannotCarry_data() {
    QTest::addColumn<QString>("port"); // "peer+65536": the peer's port plus 65536
    QTest::newRow("70000") << "70000";
    QTest::newRow("-1") << "-1";
    QTest::newRow("hexadecimal 65536") << "$10000";
    QTest::newRow("largest") << "2147483647";
    QTest::newRow("smallest") << "-2147483648";
    QTest::newRow("the peer's port plus 65536") << "peer+65536";
    QTest::newRow("the peer's port less 65536") << "peer-65536";
  }

  void portsTheConnectionCannotCarry() {
    QFETCH(QString, port);
    ScriptedPeer peer;
    if (port == QStringLiteral("peer+65536"))
      port = QString::number(peer.port() + 65536);
    else if (port == QStringLiteral("peer-65536"))
      port = QString::number(peer.port() - 65536);
    w.typeLine(QStringLiteral("PORT ") + port);
    w.typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_COMPARE(w.transcript(), (Lines{{"Port modifi\xE9 en " + port.toStdString(), clNotice},
                                        {ClientErrorText(22), clNotice}}));
    QVERIFY(!w.form->Client->Active());
    QCOMPARE(peer.accepted(), 0);
    w.connectTo(peer);
  }

  // A scoped address takes its interface by name or by number, inside
  // brackets too; an interface the system does not know fails the attempt.
  void scopedAddresses_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("error"); // 0: connects
    const QString lo = QString::number(::if_nametoindex("lo"));
    QTest::newRow("by name") << "::1%lo" << 0;
    QTest::newRow("by name, in brackets") << "[::1%lo]" << 0;
    QTest::newRow("by number") << "::1%" + lo << 0;
    QTest::newRow("by number, in brackets") << "[::1%" + lo + "]" << 0;
    QTest::newRow("an interface nobody has") << "::1%nosuchif0" << ENODEV;
    QTest::newRow("an interface nobody has, in brackets") << "[::1%nosuchif0]" << ENODEV;
    QTest::newRow("a scope on IPv4") << "127.0.0.1%lo" << EINVAL;
  }

  void scopedAddresses() {
    QFETCH(QString, host);
    QFETCH(int, error);
    ScriptedPeer peer(ScriptedPeer::Family::IPv6);
    w.typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    w.typeLine(QStringLiteral("CONNECT ") + host);
    if (error != 0) {
      QTRY_COMPARE(w.last(), (Line{ClientErrorText(error), clNotice}));
      QVERIFY(!w.form->Client->Active());
      QCOMPARE(peer.accepted(), 0);
      return;
    }
    QTRY_VERIFY(w.form->Client->Active());
    QCOMPARE(w.last(), (Line{Connected, clNotice}));
    w.typeLine(QStringLiteral("hi"));
    QTRY_COMPARE(peer.received(), std::string("hi\r\n"));
  }

  void newConnectWhileAnAttemptIsPending() {
    ScriptedPeer::Options options;
    options.fullBacklog = true;
    ScriptedPeer stuck(options);
    ScriptedPeer peer;
    w.typeLine(QStringLiteral("PORT %1").arg(stuck.port()));
    w.typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QVERIFY(!w.form->Client->Active());
    w.typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    w.typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QTRY_VERIFY(w.form->Client->Active());
    // The abandoned attempt stays silent even when its server would take it.
    stuck.release();
    w.typeLine(QStringLiteral("hello"));
    QTRY_COMPARE(peer.received(), std::string("hello\r\n"));
    QCOMPARE(peer.accepted(), 1);
    QCOMPARE(w.transcript(), (Lines{{PortChanged(stuck.port()), clNotice},
                                    {PortChanged(peer.port()), clNotice},
                                    {Connected, clNotice},
                                    {"hello", clSent}}));
  }

  void closingTheWindowWhileAnAttemptIsPending() {
    ScriptedPeer::Options options;
    options.fullBacklog = true;
    ScriptedPeer stuck(options);
    w.typeLine(QStringLiteral("PORT %1").arg(stuck.port()));
    w.typeLine(QStringLiteral("CONNECT 127.0.0.1"));
    QVERIFY(w.form->close());
    QCOMPARE(w.transcript(), (Lines{{PortChanged(stuck.port()), clNotice}}));
    w.close();
    stuck.release();
    // cleanup() finds the attempt's descriptor closed with the window.
  }

  void closingTheWindowAfterAReset() {
    ScriptedPeer peer;
    w.connectTo(peer);
    const std::size_t from = w.size();
    peer.perform({peer::Reset()});
    QTRY_COMPARE(w.linesFrom(from), (Lines{{ClientErrorText(104), clNotice}}));
    QVERIFY(w.form->Client->Active());
    QVERIFY(w.form->close());
    QCOMPARE(w.linesFrom(from),
             (Lines{{ClientErrorText(104), clNotice}, {Disconnected, clNotice}}));
    QVERIFY(!w.form->Client->Active());
  }

  // A flood that would outgrow memory: once the transcript holds what it may
  // (a small limit here), nothing more is read, one notice says so, and the
  // window goes on answering. What was shown stays.
  void floodBeyondTheTranscriptLimit() {
    const std::size_t limit = 24u << 20;
    w.close();
    qputenv("LANTREL_TRANSCRIPT_LIMIT", QByteArray::number(static_cast<qulonglong>(limit)));
    w.open();
    qunsetenv("LANTREL_TRANSCRIPT_LIMIT");
    QCOMPARE(w.form->Sort->MemoryLimit(), limit);
    ScriptedPeer peer;
    w.connectTo(peer);
    const std::size_t from = w.size();
    AnsiString flood;
    for (int i = 0; flood.size() < (96u << 20); ++i)
      flood += "flood line " + std::to_string(i) + " with a payload to fill it up\r";
    peer.perform({peer::Send(flood)});
    QTRY_VERIFY_WITH_TIMEOUT(w.last() == (Line{TranscriptFull, clNotice}), 120000);

    // The window answers while the server still has more to send: typed
    // lines go out (the loop turns meanwhile) and are echoed.
    w.typeLine(QStringLiteral("still here"));
    QTRY_COMPARE(peer.received(), std::string("still here\r\n"));
    w.typeLine(QStringLiteral("aide"));
    QCOMPARE(w.last().color, clHelp);
    // Reading stops at the first read that finds the transcript full, and
    // that read is shown whole: the store holds at most the limit and one
    // read. A read takes what the system holds for the connection, which
    // its receive buffer bounds: this is the bound, whatever the timing.
    const std::size_t oneRead = storeBytesOfOneRead(flood);
    QVERIFY2(w.form->Sort->StoreBytes() <= limit + oneRead,
             qPrintable(QStringLiteral("%1 bytes held, limit %2, one read %3")
                            .arg(w.form->Sort->StoreBytes())
                            .arg(limit)
                            .arg(oneRead)));

    // Every line shown is still there, in order, a prefix of the flood, and
    // nothing was read after the notice.
    const Lines got = w.linesFrom(from);
    AnsiString shown;
    std::size_t notice = 0;
    while (notice < got.size() && got[notice].color == clReceived)
      shown += got[notice++].text;
    QVERIFY(notice < got.size());
    QCOMPARE(got[notice], (Line{TranscriptFull, clNotice}));
    QCOMPARE(got.size(), notice + 3);
    QCOMPARE(got[notice + 1], (Line{"still here", clSent}));
    AnsiString expected = flood;
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    QVERIFY(shown.size() > limit / 2 && shown.size() < expected.size());
    QVERIFY(expected.compare(0, shown.size(), shown) == 0);

    // Copying works on what is there.
    QTest::keyClick(w.form->Sort, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(w.form->Sort, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(w.form->Sort, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(
        ansi::ToQString(w.form->Sort->StoredLine(0))));

    // DISC ends the connection at once, and the window closes.
    w.typeLine(QStringLiteral("DISC"));
    QVERIFY(!w.form->Client->Active());
    QCOMPARE(w.last(), (Line{Disconnected, clNotice}));
    QVERIFY(w.form->close());
  }

  void thousandConnectDiscCyclesLeaveNothingBehind() {
    ScriptedPeer peer;
    w.typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    // The history fills and buffers reach their working size first.
    QVERIFY(cycle(100));
    // The peer runs in this process: its side of the last connection must be
    // closed before the count, as it is after the thousand cycles below.
    QTRY_COMPARE(peer.open(), 0);
    const int fds = OpenDescriptors();
    const std::size_t held = MemoryHeld();
    QVERIFY(cycle(1000));
    QTRY_COMPARE(peer.accepted(), 1100);
    QTRY_COMPARE(peer.open(), 0);
    QCOMPARE(OpenDescriptors(), fds);
    // 2,000 more transcript lines account for well under a megabyte.
    const std::size_t after = MemoryHeld();
    const std::size_t slack = 8u << 20;
    QVERIFY2(
        after <= held + slack,
        qPrintable(QStringLiteral("memory held grew from %1 to %2 bytes").arg(held).arg(after)));
    const Lines got = w.transcript();
    QCOMPARE(got.size(), std::size_t{1 + 2 * 1100});
    for (std::size_t i = 1; i < got.size(); ++i)
      QCOMPARE(got[i], (Line{i % 2 == 1 ? Connected : Disconnected, clNotice}));
    QCOMPARE(peer.received(), std::string());
  }
};

LANTREL_TEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
