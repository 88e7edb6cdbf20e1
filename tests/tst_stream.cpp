// Plain TCP streams against a scripted loopback peer, driven with poll() the
// way the client socket drives them with its notifiers: every step that
// cannot go on names the readiness it waits for, and is retried once the
// descriptor has it.
#include "PosixStream.h"
#include "ScriptedPeer.h"

#include <QTest>

#include <net/if.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
using Family = ScriptedPeer::Family;
using stream::Address;
using stream::End;
using stream::PosixStream;
using stream::Result;
using stream::Status;

namespace {

std::atomic<int> brokenPipes{0};
extern "C" void countBrokenPipe(int) {
  ++brokenPipes;
}

// Blocks until the descriptor shows one of the events. The limit only keeps
// a broken test from hanging the suite.
bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 60000) == 1;
}

bool waitFor(int fd, const Result& r) {
  return waitFor(fd, r.status == Status::WantRead ? POLLIN : POLLOUT);
}

// Polls a condition the peer's thread changes.
template <typename Condition> bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::yield();
  }
  return true;
}

Address addressOf(const ScriptedPeer& peer) {
  Address a = Address::Parse(peer.host()).value();
  a.port = static_cast<std::uint16_t>(peer.port());
  return a;
}

// Connect, FinishConnect and Handshake, each retried on the readiness it asks
// for; the first result that is not a wait.
Result open(PosixStream& s, const Address& a) {
  Result r = s.Connect(a);
  if (r.status == Status::Failed)
    return r;
  r = Result::WantWrite(); // on its way, or connected at once: writability tells
  while (r.Waits()) {
    if (!waitFor(s.Descriptor(), r))
      return Result::Error(ETIMEDOUT);
    r = s.FinishConnect();
  }
  while (r.IsDone()) {
    r = s.Handshake();
    if (!r.Waits())
      break;
    if (!waitFor(s.Descriptor(), r))
      return Result::Error(ETIMEDOUT);
  }
  return r;
}

// Reads until count bytes came, waiting whenever the stream asks to.
std::string readCount(PosixStream& s, std::size_t count) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    const Result r = s.Read(buffer, std::min(sizeof buffer, count - got.size()));
    if (r.IsDone())
      got.append(buffer, r.count);
    else if (!r.Waits() || !waitFor(s.Descriptor(), r))
      break;
  }
  return got;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

} // namespace

class TestStream final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void initTestCase() { std::signal(SIGPIPE, countBrokenPipe); }

  void bytesFlowBothWays_data() {
    QTest::addColumn<Family>("family");
    QTest::newRow("IPv4") << Family::IPv4;
    QTest::newRow("IPv6") << Family::IPv6;
  }

  void bytesFlowBothWays() {
    QFETCH(Family, family);
    ScriptedPeer peer(family);
    PosixStream s;
    QCOMPARE(s.Descriptor(), -1);
    QCOMPARE(open(s, addressOf(peer)).status, Status::Done);
    QVERIFY(s.Descriptor() >= 0);
    QCOMPARE(s.PendingError(), 0);
    QCOMPARE(s.Buffered(), std::size_t(0));
    // Small writes leave at once rather than wait to be coalesced.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    QCOMPARE(::getsockopt(s.Descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    QVERIFY(noDelay != 0);

    // Nothing there yet: both ask to wait for readability.
    QCOMPARE(s.Peek().status, Status::WantRead);
    char byte;
    QCOMPARE(s.Read(&byte, 1).status, Status::WantRead);

    const Result w = s.Write("ping\0\xFF", 6);
    QCOMPARE(w.status, Status::Done);
    QCOMPARE(w.count, std::size_t(6));
    QVERIFY(peer.waitForReceived(6, 60s));
    QCOMPARE(peer.received(), std::string("ping\0\xFF", 6));

    peer.perform({peer::Send("pong\r\n")});
    QVERIFY(waitFor(s.Descriptor(), POLLIN));
    const Result peeked = s.Peek();
    QCOMPARE(peeked.status, Status::Done);
    QCOMPARE(peeked.count, std::size_t(1));
    QVERIFY(s.Available() >= 1); // peeking took nothing
    QCOMPARE(readCount(s, 6), std::string("pong\r\n"));
    QCOMPARE(s.Available(), std::size_t(0));
    QCOMPARE(s.Read(&byte, 1).status, Status::WantRead);
  }

  void refusedAttemptReportsTheSystemsError_data() { bytesFlowBothWays_data(); }

  void refusedAttemptReportsTheSystemsError() {
    QFETCH(Family, family);
    Address a = family == Family::IPv4 ? Address::LoopbackV4() : Address::LoopbackV6();
    a.port = static_cast<std::uint16_t>(ScriptedPeer::closedPort(family));
    PosixStream s;
    const Result r = open(s, a);
    QCOMPARE(r.status, Status::Failed);
    QCOMPARE(r.code, ECONNREFUSED);
    s.Close();
    QCOMPARE(s.Descriptor(), -1);
    s.Close(); // twice is harmless
  }

  // The peer's last words come before its ending in both cases; a reset is
  // told by the pending error, asked once, and the stream is over after it.
  void lastWordsThenTheEnding_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset") << true;
  }

  void lastWordsThenTheEnding() {
    QFETCH(bool, reset);
    ScriptedPeer peer;
    PosixStream s;
    QCOMPARE(open(s, addressOf(peer)).status, Status::Done);
    peer.perform({peer::Send("last words"), reset ? peer::Reset() : peer::Close()});
    QVERIFY(waitFor(s.Descriptor(), POLLRDHUP));

    QCOMPARE(s.PendingError(), reset ? ECONNRESET : 0);
    QCOMPARE(s.PendingError(), 0);
    QCOMPARE(s.Available(), std::size_t(10));
    QCOMPARE(readCount(s, 10), std::string("last words"));
    const Result peeked = s.Peek();
    QCOMPARE(peeked.status, Status::Ended);
    QCOMPARE(peeked.end, End::Orderly);
    char byte;
    QCOMPARE(s.Read(&byte, 1).status, Status::Ended);
  }

  // The peer resets only once the connection is established on this side: a
  // reset that came before would fail the connection itself.
  void resetWithoutAskingFailsTheRead() {
    ScriptedPeer peer;
    PosixStream s;
    QCOMPARE(open(s, addressOf(peer)).status, Status::Done);
    peer.perform({peer::Reset()});
    QVERIFY(waitFor(s.Descriptor(), POLLRDHUP));
    const Result peeked = s.Peek();
    QCOMPARE(peeked.status, Status::Failed);
    QCOMPARE(peeked.code, ECONNRESET);
  }

  // A write never blocks: it takes what fits and then asks for writability;
  // once the peer reads again every byte arrives, in order.
  void writesWhatFitsThenWaits() {
    ScriptedPeer::Options options;
    options.receiveBuffer = 64 * 1024;
    ScriptedPeer peer(options);
    peer.script({peer::StopReading()});
    PosixStream s;
    QCOMPARE(open(s, addressOf(peer)).status, Status::Done);

    const std::string bytes = pattern(8 * 1024 * 1024);
    std::size_t done = 0;
    Result r = Result::Done();
    while (r.IsDone() && done < bytes.size()) {
      r = s.Write(bytes.data() + done, bytes.size() - done);
      done += r.IsDone() ? r.count : 0;
    }
    QCOMPARE(r.status, Status::WantWrite);
    QVERIFY(done > 0 && done < bytes.size());

    peer.perform({peer::StartReading()});
    while (done < bytes.size()) {
      r = s.Write(bytes.data() + done, bytes.size() - done);
      if (r.IsDone())
        done += r.count;
      else
        QVERIFY(r.Waits() && waitFor(s.Descriptor(), r));
    }
    QVERIFY(peer.waitForReceived(bytes.size(), 60s));
    QVERIFY(peer.received() == bytes);
  }

  void writeToAResetPeerFailsWithoutSignal() {
    ScriptedPeer peer;
    PosixStream s;
    QCOMPARE(open(s, addressOf(peer)).status, Status::Done);
    peer.perform({peer::Reset()});
    QVERIFY(waitFor(s.Descriptor(), POLLRDHUP));
    const int pipesBefore = brokenPipes;
    Result r = s.Write("x", 1);
    if (r.IsDone()) // the reset may be told by the write after
      r = s.Write("x", 1);
    QCOMPARE(r.status, Status::Failed);
    QVERIFY2(r.code == ECONNRESET || r.code == EPIPE, std::to_string(r.code).c_str());
    QCOMPARE(brokenPipes.load(), pipesBefore);
  }

  // How a stream takes over an open connection: the descriptor is released
  // without closing, and the new stream goes on where the old one stopped.
  void releasedDescriptorLivesOn() {
    ScriptedPeer peer;
    auto first = std::make_unique<PosixStream>();
    QCOMPARE(open(*first, addressOf(peer)).status, Status::Done);
    QCOMPARE(first->Write("one", 3).count, std::size_t(3));
    const int fd = first->Release();
    QVERIFY(fd >= 0);
    QCOMPARE(first->Descriptor(), -1);
    QCOMPARE(first->Release(), -1);
    first.reset();

    auto second = std::make_unique<PosixStream>(fd);
    QCOMPARE(second->Descriptor(), fd);
    QCOMPARE(second->Write("two", 3).count, std::size_t(3));
    QVERIFY(peer.waitForReceived(6, 60s));
    QCOMPARE(peer.received(), std::string("onetwo"));
    peer.perform({peer::Send("back")});
    QCOMPARE(readCount(*second, 4), std::string("back"));
    QCOMPARE(peer.closedByClient(), 0);

    second.reset(); // closes
    QVERIFY(eventually([&peer] { return peer.closedByClient() == 1; }));
  }

  void addresses_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<bool>("v6");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray loop6 = QByteArray(15, '\0') + '\1';
    QTest::newRow("v4") << QByteArray("127.0.0.1") << true << false
                        << QByteArray("\x7F\0\0\1", 4) + QByteArray(12, '\0');
    QTest::newRow("v4 high bytes") << QByteArray("192.168.255.1") << true << false
                                   << QByteArray("\xC0\xA8\xFF\x01", 4) + QByteArray(12, '\0');
    QTest::newRow("v6 loopback") << QByteArray("::1") << true << true << loop6;
    QTest::newRow("v4 mapped") << QByteArray("::ffff:10.0.0.1") << true << true
                               << QByteArray(10, '\0') + QByteArray("\xFF\xFF\x0A\0\0\1", 6);
    QTest::newRow("brackets are the caller's")
        << QByteArray("[::1]") << false << false << QByteArray();
    QTest::newRow("a name") << QByteArray("localhost") << false << false << QByteArray();
    QTest::newRow("short v4") << QByteArray("127.1") << false << false << QByteArray();
    QTest::newRow("empty") << QByteArray("") << false << false << QByteArray();
  }

  void addresses() {
    QFETCH(QByteArray, text);
    QFETCH(bool, numeric);
    QFETCH(bool, v6);
    QFETCH(QByteArray, bytes);
    const auto a = Address::Parse(text.toStdString());
    QCOMPARE(a.has_value(), numeric);
    if (!a)
      return;
    QCOMPARE(a->family, v6 ? Address::Family::V6 : Address::Family::V4);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(a->bytes.data()), 16), bytes);
    QCOMPARE(a->port, std::uint16_t(0));
  }

  // A scoped address names its interface by name or by number; a name the
  // system does not know makes no address (it was read as the number 0).
  void scopedAddresses_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<long long>("scope"); // -1: the loopback interface's index
    QTest::newRow("link-local, interface by name") << QByteArray("fe80::1%lo") << true << -1LL;
    QTest::newRow("link-local, interface by number") << QByteArray("fe80::1%1") << true << 1LL;
    QTest::newRow("loopback by name") << QByteArray("::1%lo") << true << -1LL;
    QTest::newRow("largest number") << QByteArray("fe80::1%4294967295") << true << 4294967295LL;
    QTest::newRow("no scope") << QByteArray("fe80::1") << true << 0LL;
    QTest::newRow("an interface nobody has") << QByteArray("fe80::1%nosuchif0") << false << 0LL;
    QTest::newRow("a number beyond 32 bits") << QByteArray("fe80::1%4294967296") << false << 0LL;
    QTest::newRow("nothing after the %") << QByteArray("fe80::1%") << false << 0LL;
    QTest::newRow("a scope on IPv4") << QByteArray("127.0.0.1%lo") << false << 0LL;
    QTest::newRow("brackets are still the caller's") << QByteArray("[fe80::1%lo]") << false << 0LL;
  }

  void scopedAddresses() {
    QFETCH(QByteArray, text);
    QFETCH(bool, numeric);
    QFETCH(long long, scope);
    const auto a = Address::Parse(text.toStdString());
    QCOMPARE(a.has_value(), numeric);
    if (!a)
      return;
    QCOMPARE(a->family, Address::Family::V6);
    const long long expected = scope == -1 ? static_cast<long long>(::if_nametoindex("lo")) : scope;
    QVERIFY(expected != 0 || scope == 0);
    QCOMPARE(static_cast<long long>(a->scope), expected);
  }

  void loopbacksAreTheNumericOnes() {
    QVERIFY(Address::LoopbackV4(7).bytes == Address::Parse("127.0.0.1")->bytes);
    QCOMPARE(Address::LoopbackV4(7).port, std::uint16_t(7));
    QVERIFY(Address::LoopbackV6(7).bytes == Address::Parse("::1")->bytes);
    QCOMPARE(Address::LoopbackV6().family, Address::Family::V6);
  }
};

QTEST_APPLESS_MAIN(TestStream)
#include "tst_stream.moc"
