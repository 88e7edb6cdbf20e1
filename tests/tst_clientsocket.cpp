// The client socket against a scripted loopback peer: connecting by address
// and by name, sending and receiving, the ways a connection ends, and what
// handlers may do inside the events.
#include "ClientSocket.h"
#include "PosixStream.h"
#include "ScriptedPeer.h"
#include "TestMain.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using Family = ScriptedPeer::Family;

namespace {

std::atomic<int> brokenPipes{0};
extern "C" void countBrokenPipe(int) {
  ++brokenPipes;
}

const char* eventName(TErrorEvent e) {
  switch (e) {
  case eeGeneral:
    return "general";
  case eeSend:
    return "send";
  case eeReceive:
    return "receive";
  case eeConnect:
    return "connect";
  case eeDisconnect:
    return "disconnect";
  case eeAccept:
    return "accept";
  case eeLookup:
    return "lookup";
  }
  return "?";
}

// A socket whose events are written down as they come, with the state of
// Active seen inside each handler.
struct Client {
  std::unique_ptr<TClientSocket> socket = std::make_unique<TClientSocket>(nullptr);
  QStringList events;
  std::vector<AnsiString> reads;
  bool markHandled = true;
  bool insideCall = false; // set by tests around a call whose events must be nested in it
  std::function<void()> afterRead;

  Client() {
    TClientSocket& s = *socket;
    s.OnConnect = [this](TObject*, TCustomWinSocket*) { note("connect"); };
    s.OnDisconnect = [this](TObject*, TCustomWinSocket*) { note("disconnect"); };
    s.OnRead = [this](TObject*, TCustomWinSocket* k) {
      reads.push_back(k->ReceiveText());
      if (afterRead)
        afterRead();
    };
    s.OnError = [this](TObject*, TCustomWinSocket*, TErrorEvent e, int& code) {
      note(QStringLiteral("error %1 %2").arg(QLatin1String(eventName(e))).arg(code));
      if (markHandled)
        code = 0;
    };
  }
  void note(const QString& what) {
    events << what + (socket->Active() ? QStringLiteral(" [active]") : QString()) +
                  (insideCall ? QStringLiteral(" [nested]") : QString());
  }
  void connectTo(const AnsiString& host, int port) {
    socket->SetHost(host);
    socket->SetPort(port);
    socket->SetActive(true);
  }
  AnsiString allRead() const {
    AnsiString all;
    for (const AnsiString& r : reads)
      all += r;
    return all;
  }
};

AnsiString pattern(std::size_t size) {
  AnsiString bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// What a layered stream was asked to do, kept apart from the stream, which
// the component owns and destroys.
struct Trace {
  int handshakes = 0;
  int writeWaits = 0; // writes that waited for readability
  int peekWrites = 0; // peeks that waited for writability
  int shutdowns = 0;
  int closes = 0;
};

// Plain TCP with the habits of a stream that layers on it: a handshake over
// several readiness rounds, bytes it holds itself while the descriptor has
// nothing more, reads that wait for writability and writes for readability,
// an end without its own closing message.
class LayeredStream final : public stream::Stream {
public:
  struct Habits {
    int handshakeRounds = 0;          // rounds waiting for writability
    bool handshakeFails = false;      // then fails with 4242
    std::size_t slice = 0;            // takes in all it can, hands out this much a read
    bool writeWaitsForData = false;   // the first write waits until something came in
    bool firstPeekWantsWrite = false; // the first offer of data waits for writability
    bool truncated = false;           // the peer's orderly end counts as truncated
  };
  LayeredStream(const Habits& given, std::shared_ptr<Trace> shared)
      : habits(given), trace(std::move(shared)) {}

  stream::Handle Descriptor() const override { return inner.Descriptor(); }
  stream::Result Connect(const stream::Address& a) override { return inner.Connect(a); }
  stream::Result FinishConnect() override { return inner.FinishConnect(); }
  stream::Result Handshake() override {
    ++trace->handshakes;
    if (trace->handshakes <= habits.handshakeRounds)
      return stream::Result::WantWrite();
    if (habits.handshakeFails)
      return stream::Result::Error(4242, "refused by the layer");
    return stream::Result::Done();
  }
  int PendingError() override { return inner.PendingError(); }
  std::size_t Available() override {
    if (habits.slice == 0)
      return inner.Available();
    takeIn();
    return std::min(habits.slice, held.size());
  }
  bool HasPending() const override { return !held.empty(); }
  stream::Result Peek() override {
    if (habits.firstPeekWantsWrite && trace->peekWrites == 0) {
      ++trace->peekWrites;
      return stream::Result::WantWrite();
    }
    if (!held.empty())
      return stream::Result::Done(1);
    const stream::Result r = inner.Peek();
    if (habits.truncated && r.status == stream::Status::Ended)
      return stream::Result::EndOf(stream::End::Truncated);
    return r;
  }
  stream::Result Read(char* data, std::size_t size) override {
    if (habits.slice == 0)
      return inner.Read(data, size);
    takeIn();
    if (held.empty())
      return inner.Read(data, std::min(size, habits.slice)); // the wait, the end or the failure
    const std::size_t n = std::min({size, habits.slice, held.size()});
    std::copy_n(held.begin(), n, data);
    held.erase(0, n);
    return stream::Result::Done(n);
  }
  stream::Result Write(const char* data, std::size_t size) override {
    if (habits.writeWaitsForData && !sawData) {
      if (inner.Available() == 0 && held.empty()) {
        ++trace->writeWaits;
        return stream::Result::WantRead();
      }
      sawData = true;
    }
    return inner.Write(data, size);
  }
  void Shutdown() override { ++trace->shutdowns; }
  void Close() override {
    ++trace->closes;
    inner.Close();
  }

private:
  // Everything the descriptor holds now, so that it has nothing to announce.
  void takeIn() {
    char buffer[4096];
    for (;;) {
      const stream::Result r = inner.Read(buffer, sizeof buffer);
      if (!r.IsDone())
        return;
      held.append(buffer, r.count);
    }
  }

  const Habits habits;
  const std::shared_ptr<Trace> trace;
  stream::PosixStream inner;
  std::string held;
  bool sawData = false;
};

std::shared_ptr<Trace> layer(TClientSocket& socket, const LayeredStream::Habits& habits) {
  auto trace = std::make_shared<Trace>();
  socket.SetStreamMaker([habits, trace] { return std::make_unique<LayeredStream>(habits, trace); });
  return trace;
}

} // namespace

class TestClientSocket final : public QObject {
  Q_OBJECT

  std::vector<AnsiString> reported;

private Q_SLOTS:
  void initTestCase() {
    // A broken pipe must never reach the process; count it if it does.
    std::signal(SIGPIPE, countBrokenPipe);
  }
  void init() {
    reported.clear();
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
  }
  void cleanup() { QCOMPARE(brokenPipes.load(), 0); }

  void connectsAndSends_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<QByteArray>("host"); // empty: the peer's own address
    QTest::addColumn<int>("portOffset");
    QTest::newRow("IPv4 literal") << Family::IPv4 << QByteArray() << 0;
    QTest::newRow("IPv6 literal") << Family::IPv6 << QByteArray() << 0;
    QTest::newRow("bracketed IPv6") << Family::IPv6 << QByteArray("[::1]") << 0;
    QTest::newRow("localhost, server on IPv4") << Family::IPv4 << QByteArray("localhost") << 0;
    QTest::newRow("localhost, server on IPv6") << Family::IPv6 << QByteArray("localhost") << 0;
    QTest::newRow("sub.localhost, any case") << Family::IPv4 << QByteArray("Test.LocalHost") << 0;
  }
  void connectsAndSends() {
    QFETCH(Family, family);
    QFETCH(QByteArray, host);
    QFETCH(int, portOffset);
    ScriptedPeer peer(family);
    Client c;
    c.connectTo(host.isEmpty() ? peer.host() : host.toStdString(), peer.port() + portOffset);
    QVERIFY(!c.socket->Active());
    QVERIFY(c.events.isEmpty()); // the outcome comes from the loop
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
    QVERIFY(c.socket->Socket()->Connected());

    const AnsiString bytes("abc\r\n\0\x80\xFF", 8);
    QCOMPARE(c.socket->Socket()->SendText(bytes), 8);
    QTRY_COMPARE(peer.received(), bytes);
    QCOMPARE(peer.accepted(), 1);
  }

  // Cut to its low 16 bits such a port would reach a service nobody named:
  // the attempt fails from the loop with the system's "invalid argument".
  void portsOutsideTheRangeFail_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("portOffset"); // added to the peer's port
    QTest::addColumn<int>("port");       // used as it is when portOffset is 0
    QTest::newRow("the peer's port plus 65536") << QByteArray("127.0.0.1") << 65536 << 0;
    QTest::newRow("the peer's port less 65536") << QByteArray("127.0.0.1") << -65536 << 0;
    QTest::newRow("65536") << QByteArray("127.0.0.1") << 0 << 65536;
    QTest::newRow("-1") << QByteArray("::1") << 0 << -1;
    QTest::newRow("largest") << QByteArray("localhost") << 0 << 2147483647;
    QTest::newRow("smallest") << QByteArray("localhost") << 0 << (-2147483647 - 1);
    QTest::newRow("before any lookup") << QByteArray("nowhere.invalid") << 0 << 70000;
  }
  void portsOutsideTheRangeFail() {
    QFETCH(QByteArray, host);
    QFETCH(int, portOffset);
    QFETCH(int, port);
    ScriptedPeer peer;
    Client c;
    c.connectTo(host.toStdString(), portOffset != 0 ? peer.port() + portOffset : port);
    QVERIFY(c.events.isEmpty()); // the outcome comes from the loop
    QTRY_COMPARE(c.events, QStringList{"error connect 22"});
    QVERIFY(!c.socket->Active());
    QCOMPARE(peer.accepted(), 0);
    // The same component then connects on a port in range.
    c.connectTo("127.0.0.1", peer.port());
    QTRY_COMPARE(c.events, (QStringList{"error connect 22", "connect [active]"}));
  }

  void resolvesNamesAsynchronously() {
    const AnsiString name = ScriptedPeer::hostsFileLoopbackName();
    if (name.empty())
      QSKIP("the hosts file names no loopback address but localhost");
    ScriptedPeer peer(Family::IPv4);
    Client c;
    c.connectTo(name, peer.port());
    QVERIFY(c.events.isEmpty());
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
  }

  void readsEachArrivalOnItsOwn() {
    ScriptedPeer peer;
    Client c;
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);
    const std::vector<AnsiString> segments{"first\r\n", AnsiString("\0\r", 2), "\xE9t\xE9"};
    AnsiString sent;
    for (const AnsiString& segment : segments) {
      peer.perform({peer::Send(segment)});
      sent += segment;
      QTRY_COMPARE(c.allRead(), sent);
    }
    // Each read returned one arrival whole (a read may come up empty when the
    // notifier fires twice, which the program must tolerate anyway).
    std::vector<AnsiString> nonEmpty;
    for (const AnsiString& r : c.reads)
      if (!r.empty())
        nonEmpty.push_back(r);
    QCOMPARE(nonEmpty, segments);
    QCOMPARE(c.events, QStringList{"connect [active]"});
  }

  // Data nobody reads stays in the system without the component spinning on
  // it; reading resumes the watch for more.
  void unreadDataWaits_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::newRow("handler that does not read") << true;
    QTest::newRow("no handler") << false;
  }
  void unreadDataWaits() {
    QFETCH(bool, withHandler);
    ScriptedPeer peer;
    Client c;
    int reads = 0;
    c.socket->OnRead = nullptr;
    if (withHandler)
      c.socket->OnRead = [&reads](TObject*, TCustomWinSocket*) { ++reads; };
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);
    peer.perform({peer::Send("x")});
    if (withHandler)
      QTRY_COMPARE(reads, 1);
    else
      QTRY_COMPARE(peer.open(), 1); // sent; the client only has the system's word for it

    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
    timer.start();
    QTRY_VERIFY(ticks >= 20);
    QCOMPARE(reads, withHandler ? 1 : 0);

    QCOMPARE(c.socket->Socket()->ReceiveText(), AnsiString("x"));
    if (withHandler) {
      peer.perform({peer::Send("y")});
      QTRY_COMPARE(reads, 2);
    }
    QCOMPARE(c.events, QStringList{"connect [active]"});
  }

  // How the server ends the connection, and what the client is told.
  void serverEnds_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("orderly close") << false << QStringList{"connect [active]", "disconnect"};
    QTest::newRow("reset") << true << QStringList{"connect [active]", "error general 104 [active]"};
  }
  void serverEnds() {
    QFETCH(bool, reset);
    QFETCH(QStringList, events);
    ScriptedPeer peer;
    Client c;
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);
    peer.perform({peer::Send("last words"), reset ? peer::Reset() : peer::Close()});
    QTRY_COMPARE(c.events, events);
    if (!reset) {
      QCOMPARE(c.allRead(), AnsiString("last words"));
      QVERIFY(!c.socket->Active());
      return;
    }
    // After a reset the component stays active until the program deactivates
    // it, and only then tells of the disconnection, inside that call.
    QVERIFY(c.socket->Active());
    c.insideCall = true;
    c.socket->SetActive(false);
    c.insideCall = false;
    QCOMPARE(c.events.last(), QStringLiteral("disconnect [nested]"));
    QVERIFY(!c.socket->Active());
  }

  void refused_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<Family>("family");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << Family::IPv4;
    QTest::newRow("IPv6") << QByteArray("::1") << Family::IPv6;
    QTest::newRow("localhost, both addresses refuse") << QByteArray("localhost") << Family::IPv4;
  }
  void refused() {
    QFETCH(QByteArray, host);
    QFETCH(Family, family);
    Client c;
    c.connectTo(host.toStdString(), ScriptedPeer::closedPort(family));
    QVERIFY(c.events.isEmpty());
    QTRY_COMPARE(c.events, QStringList{"error connect 111"});
    QVERIFY(!c.socket->Active());
  }

  void unresolvableName() {
    Client c;
    c.connectTo("nonexistent.invalid", 23);
    QVERIFY(c.events.isEmpty());
    QTRY_COMPARE(c.events, QStringList{QStringLiteral("error lookup %1").arg(LookupErrorCode)});
    QVERIFY(!c.socket->Active());
  }

  void emptyHostRaises() {
    Client c;
    c.socket->SetPort(23);
    try {
      c.socket->SetActive(true);
      QFAIL("no exception");
    } catch (const Exception& e) {
      QCOMPARE(e.Message(), AnsiString("Aucun h\xF4te indiqu\xE9."));
    }
    QVERIFY(!c.socket->Active());
    QVERIFY(c.events.isEmpty());
  }

  // An error that the handler leaves unhandled becomes a failure of the
  // component's own, which from the loop goes to the error report.
  void unhandledErrorGoesToReport() {
    Client c;
    c.markHandled = false;
    c.connectTo("127.0.0.1", ScriptedPeer::closedPort());
    QTRY_COMPARE(reported, std::vector<AnsiString>{"Erreur de socket n\xB0"
                                                   "111."});
    QCOMPARE(c.events, QStringList{"error connect 111"});
  }

  void deactivatingWhilePendingLetsItGoOn() {
    ScriptedPeer peer(ScriptedPeer::Options{Family::IPv4, 0, true});
    Client c;
    c.connectTo(peer.host(), peer.port());
    c.socket->SetActive(false);
    QVERIFY(c.events.isEmpty());
    QVERIFY(!c.socket->Active());
    peer.release();
    QTRY_COMPARE_WITH_TIMEOUT(c.events, QStringList{"connect [active]"}, 60000);
  }

  // A new activation abandons the attempt before it, whatever stage it was
  // at, and that attempt never raises anything.
  void newActivationAbandonsPending_data() {
    QTest::addColumn<QString>("first");
    QTest::newRow("connection pending") << "pending";
    QTest::newRow("refusal on its way") << "refused";
    QTest::newRow("name that does not resolve") << "invalid";
  }
  void newActivationAbandonsPending() {
    QFETCH(QString, first);
    ScriptedPeer pending(ScriptedPeer::Options{Family::IPv4, 0, true});
    ScriptedPeer peer(Family::IPv6);
    Client c;
    if (first == QLatin1String("pending"))
      c.connectTo(pending.host(), pending.port());
    else if (first == QLatin1String("refused"))
      c.connectTo("127.0.0.1", ScriptedPeer::closedPort());
    else
      c.connectTo("nonexistent.invalid", 23);
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
    // A round trip through the loop and the peer, by which time anything the
    // old attempt had queued would have come through.
    c.socket->Socket()->SendText("ping");
    QTRY_COMPARE(peer.received(), AnsiString("ping"));
    QCOMPARE(c.events, QStringList{"connect [active]"});
    pending.release();
    QCOMPARE(pending.accepted(), 0);
  }

  // The server stops reading while a large text goes out: the rest waits in
  // the component, the loop keeps running, and once the server reads again
  // every byte arrives, in order.
  void sendsEverythingToASlowReader() {
    ScriptedPeer::Options options;
    options.receiveBuffer = 64 * 1024;
    ScriptedPeer peer(options);
    peer.script({peer::StopReading()});
    Client c;
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);

    const AnsiString text = pattern(8 * 1024 * 1024);
    const std::size_t half = text.size() / 2;
    const int taken = c.socket->Socket()->SendText(text.substr(0, half));
    QVERIFY(taken >= 0 && static_cast<std::size_t>(taken) < half);
    // Queued behind what waits already, even if the system has room by now.
    QCOMPARE(c.socket->Socket()->SendText(text.substr(half)), 0);
    QCOMPARE(c.socket->PendingSendBytes(), text.size() - static_cast<std::size_t>(taken));

    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
    timer.start();
    QTRY_VERIFY(ticks >= 20);
    QVERIFY(c.socket->PendingSendBytes() > 0);

    peer.perform({peer::StartReading()});
    QTRY_COMPARE_WITH_TIMEOUT(peer.receivedSize(), text.size(), 120000);
    QVERIFY(peer.received() == text);
    QCOMPARE(c.socket->PendingSendBytes(), std::size_t{0});
    QCOMPARE(c.events, QStringList{"connect [active]"});
  }

  // A send to a connection the server has closed fails inside SendText: the
  // error, then the disconnection, both before the call returns; an error
  // left unhandled is raised from the call itself. An OnDisconnect that fails
  // behind an unhandled error is shown by the error report, and the error
  // still leaves the call: two failures, each shown once.
  void failedSend_data() {
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("disconnectFails");
    QTest::newRow("handled") << true << false;
    QTest::newRow("left unhandled") << false << false;
    QTest::newRow("handled, OnDisconnect fails") << true << true;
    QTest::newRow("left unhandled, OnDisconnect fails") << false << true;
  }
  void failedSend() {
    QFETCH(bool, handled);
    QFETCH(bool, disconnectFails);
    const AnsiString handlerFailure = "disconnect handler failed";
    ScriptedPeer peer;
    Client c;
    c.markHandled = handled;
    if (disconnectFails)
      c.socket->OnDisconnect = [&c, handlerFailure](TObject*, TCustomWinSocket*) {
        c.note("disconnect");
        throw Exception(handlerFailure);
      };
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);
    peer.perform({peer::Close()});
    // Without the loop, so that the client does not learn of the close by
    // reading: the first sends still go out, and the server's reset to them
    // makes a later one fail.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    AnsiString raised;
    c.insideCall = true;
    while (c.events.size() == 1 && std::chrono::steady_clock::now() < deadline) {
      try {
        c.socket->Socket()->SendText("x");
      } catch (const Exception& e) {
        raised = e.Message();
      }
      std::this_thread::yield();
    }
    c.insideCall = false;
    QCOMPARE(c.events.size(), 3);
    const bool pipe = c.events[1] == QStringLiteral("error send 32 [active] [nested]");
    const bool reset = c.events[1] == QStringLiteral("error send 104 [active] [nested]");
    QVERIFY2(pipe || reset, qPrintable(c.events[1]));
    QCOMPARE(c.events[2], QStringLiteral("disconnect [nested]"));
    QVERIFY(!c.socket->Active());
    const AnsiString socketError = AnsiString("Erreur de socket n\xB0") + (pipe ? "32." : "104.");
    if (!disconnectFails) {
      QCOMPARE(raised, handled ? AnsiString() : socketError);
      QCOMPARE(reported, std::vector<AnsiString>{});
    } else if (handled) {
      QCOMPARE(raised, handlerFailure);
      QCOMPARE(reported, std::vector<AnsiString>{});
    } else {
      QCOMPARE(raised, socketError);
      QCOMPARE(reported, std::vector<AnsiString>{handlerFailure});
    }
    QCOMPARE(c.socket->Socket()->SendText("after"), 0); // not connected: nothing, silently
    QCOMPARE(c.events.size(), 3);
  }

  // Handlers may end the connection, or the component itself, from inside
  // an event; nothing runs on the ended connection afterwards.
  void handlerEndsInsideRead_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("deactivates") << false;
    QTest::newRow("destroys the component") << true;
  }
  void handlerEndsInsideRead() {
    QFETCH(bool, destroy);
    ScriptedPeer peer;
    peer.script({peer::Send("one"), peer::Close()});
    Client c;
    c.afterRead = [&c, destroy] {
      c.insideCall = true;
      if (destroy)
        c.socket.reset();
      else
        c.socket->SetActive(false);
      c.insideCall = false;
    };
    c.connectTo(peer.host(), peer.port());
    QTRY_VERIFY(!c.reads.empty());
    QTRY_COMPARE(peer.open(), 0);
    const QStringList expected = destroy ? QStringList{"connect [active]"}
                                         : QStringList{"connect [active]", "disconnect [nested]"};
    QCOMPARE(c.events, expected);
    QCOMPARE(c.reads, std::vector<AnsiString>{"one"});
  }

  void destructionIsSilent() {
    ScriptedPeer peer;
    Client c;
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);
    c.socket->Socket()->SendText(pattern(4 * 1024 * 1024)); // some of it still queued
    c.socket.reset();
    QTRY_COMPARE(peer.closedByClient(), 1);
    QCOMPARE(c.events, QStringList{"connect [active]"});
  }

  // The component over a stream that is not plain TCP.

  void connectsOnlyOnceTheHandshakeIsDone() {
    ScriptedPeer peer;
    Client c;
    const auto trace = layer(*c.socket, {.handshakeRounds = 3});
    int handshakesAtConnect = -1;
    c.socket->OnConnect = [&](TObject*, TCustomWinSocket*) {
      handshakesAtConnect = trace->handshakes;
      c.note("connect");
    };
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
    QCOMPARE(handshakesAtConnect, 4);
    QCOMPARE(c.socket->Socket()->SendText("hi"), 2);
    QTRY_COMPARE(peer.received(), std::string("hi"));
  }

  void failedHandshakeFailsTheAttempt() {
    ScriptedPeer peer;
    Client c;
    const auto trace = layer(*c.socket, {.handshakeRounds = 1, .handshakeFails = true});
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events, QStringList{"error connect 4242"});
    QVERIFY(!c.socket->Active());
    QCOMPARE(trace->handshakes, 2);
    QCOMPARE(trace->shutdowns, 0);
    QCOMPARE(trace->closes, 1);
  }

  // Bytes the stream holds are offered again and again until they are all
  // read, although the descriptor has nothing more to announce.
  void bytesTheStreamHoldsAreOffered() {
    ScriptedPeer peer;
    peer.script({peer::Send("abcdefghij")});
    Client c;
    layer(*c.socket, {.slice = 3});
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.allRead(), AnsiString("abcdefghij"));
    for (const AnsiString& r : c.reads)
      QVERIFY(r.size() <= 3);
    QCOMPARE(c.events, QStringList{"connect [active]"});
  }

  // Each side waits on the readiness the stream names, not on its own.
  void waitsOnTheReadinessTheStreamNames_data() {
    QTest::addColumn<bool>("writeWaitsForRead");
    QTest::newRow("a write waiting for readability") << true;
    QTest::newRow("a read waiting for writability") << false;
  }
  void waitsOnTheReadinessTheStreamNames() {
    QFETCH(bool, writeWaitsForRead);
    ScriptedPeer peer;
    Client c;
    LayeredStream::Habits habits;
    habits.writeWaitsForData = writeWaitsForRead;
    habits.firstPeekWantsWrite = !writeWaitsForRead;
    const auto trace = layer(*c.socket, habits);
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
    if (writeWaitsForRead) {
      QCOMPARE(c.socket->Socket()->SendText("ping"), 0);
      QCOMPARE(c.socket->PendingSendBytes(), std::size_t(4));
      QCOMPARE(trace->writeWaits, 1);
    }
    peer.perform({peer::Send("go")});
    QTRY_COMPARE(c.allRead(), AnsiString("go"));
    if (writeWaitsForRead) {
      QTRY_COMPARE(peer.received(), std::string("ping"));
      QCOMPARE(c.socket->PendingSendBytes(), std::size_t(0));
    } else {
      QCOMPARE(trace->peekWrites, 1);
    }
  }

  // The stream's orderly close runs only where the connection ends in order.
  void orderlyCloseOnlyForAnOrderlyEnd_data() {
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("shutdowns");
    QTest::newRow("peer closes") << QByteArray("close")
                                 << QStringList{"connect [active]", "disconnect"} << 1;
    QTest::newRow("peer's end truncated")
        << QByteArray("truncated") << QStringList{"connect [active]", "disconnect"} << 0;
    QTest::newRow("program deactivates")
        << QByteArray("deactivate") << QStringList{"connect [active]", "disconnect"} << 1;
    QTest::newRow("reset, then the program deactivates")
        << QByteArray("reset")
        << QStringList{"connect [active]", "error general 104 [active]", "disconnect"} << 0;
    QTest::newRow("component destroyed")
        << QByteArray("destroy") << QStringList{"connect [active]"} << 1;
  }
  void orderlyCloseOnlyForAnOrderlyEnd() {
    QFETCH(QByteArray, ending);
    QFETCH(QStringList, events);
    QFETCH(int, shutdowns);
    ScriptedPeer peer;
    Client c;
    const auto trace = layer(*c.socket, {.truncated = ending == "truncated"});
    c.connectTo(peer.host(), peer.port());
    QTRY_COMPARE(c.events.size(), 1);
    if (ending == "close" || ending == "truncated") {
      peer.perform({peer::Close()});
    } else if (ending == "reset") {
      peer.perform({peer::Reset()});
      QTRY_COMPARE(c.events.size(), 2);
      c.socket->SetActive(false);
    } else if (ending == "deactivate") {
      c.socket->SetActive(false);
    } else {
      c.socket.reset();
    }
    QTRY_COMPARE(c.events, events);
    QCOMPARE(trace->shutdowns, shutdowns);
    QCOMPARE(trace->closes, 1);
  }
};

LANTREL_TEST_MAIN(TestClientSocket)
#include "tst_clientsocket.moc"
