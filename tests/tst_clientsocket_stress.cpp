// The client socket under random use: a seeded generator picks client
// actions (activating towards live, refusing and unresolvable hosts,
// deactivating, sending, reading, destroying the component) and handlers
// that end, restart or use the connection from inside its events, against
// loopback peers that run random scripts. Every event is checked against the
// component's event contract as it comes, and every connection's bytes in
// both directions once it is over. A failure names the seed and the step,
// with the last actions and events that led to it: the loopback's timing
// varies from run to run and the handlers draw from the same generator, so
// a seed repeats the start of a run, and the log tells the rest.
#include "ClientSocket.h"
#include "ScriptedPeer.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Family = ScriptedPeer::Family;

namespace {

// A port refused on both loopback addresses, so that "localhost" is refused
// on each of the two it tries.
int portClosedOnBoth() {
  return ScriptedPeer::closedPort(Family::IPv4);
}

bool startsWith(const AnsiString& whole, const AnsiString& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

AnsiString socketErrorMessage(int code) {
  return "Erreur de socket n\xB0" + std::to_string(code) + ".";
}

const AnsiString Thrown = "handler failure";

// Where an activation goes.
struct Target {
  enum Kind { Live, Refusing, Unresolvable, OutOfRange };
  Kind kind = Live;
  AnsiString host;
  int port = 0;
  ScriptedPeer* peer = nullptr;
  AnsiString peerBytes;    // everything the peer's script sends, in order
  bool peerEnds = false;   // the script closes or resets the connection
  bool peerResets = false; // and does it with a reset
  bool viaLocalhost = false;
};

struct Connection {
  Target target;
  AnsiString sent; // given to SendText while connected
  AnsiString got;  // returned by ReceiveText
  bool open = true;
  bool failed = false; // an OnError was raised about it
  bool endedByClient = false;
  std::size_t unsent = 0;    // still queued in the component when the client ended it
  bool allReadAtEnd = false; // the peer had nothing more to send when the client ended it
};

// One seeded run: the component, the model of what it must do, the peers.
class Fuzz final {
public:
  explicit Fuzz(unsigned seed) : FSeed(seed), FRng(seed) {
    FClosedPort = portClosedOnBoth();
    FResolvable = ScriptedPeer::hostsFileLoopbackName();
    FTicker.setInterval(1);
    QObject::connect(&FTicker, &QTimer::timeout, &FTicker, [this] { ++FTicks; });
    FTicker.start();
    Application->SetErrorReport([this](const AnsiString& m) {
      note("report: " + m);
      FMessages.push_back(m);
    });
    create();
  }
  ~Fuzz() {
    FSocket.reset();
    // The standard report would open a message box that nobody closes.
    Application->SetErrorReport([](const AnsiString&) {});
  }
  Fuzz(const Fuzz&) = delete;
  Fuzz& operator=(const Fuzz&) = delete;

  std::string failure() const { return FFailure; }
  // How often each kind of event and action came up, for the log.
  std::string tally() const {
    std::string out = "seed " + std::to_string(FSeed) + ":";
    for (const auto& [what, n] : FTally)
      out += " " + what + "=" + std::to_string(n);
    return out;
  }

  void run(int steps) {
    for (FStep = 0; FStep < steps && FFailure.empty(); ++FStep) {
      action();
      if (FFailure.empty())
        checkState();
    }
    if (FFailure.empty())
      finish();
  }

private:
  // Random helpers.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRng); }
  bool chance(int percent) { return pick(100) < percent; }
  // Random bytes are cut from a pool made once per seed, at a random place,
  // which is as good as fresh ones for telling a byte out of place and far
  // cheaper for megabytes; some texts are all NULs.
  AnsiString randomBytes(std::size_t size) {
    if (chance(15))
      return AnsiString(size, '\0');
    if (FPool.empty()) {
      FPool.resize(4 * 1024 * 1024);
      for (char& c : FPool)
        c = static_cast<char>(FRng());
    }
    size = std::min(size, FPool.size());
    const std::size_t from =
        std::uniform_int_distribution<std::size_t>(0, FPool.size() - size)(FRng);
    return FPool.substr(from, size);
  }
  AnsiString sendSize() {
    const int k = pick(100);
    if (k < 5)
      return {};
    if (k < 65)
      return randomBytes(static_cast<std::size_t>(1 + pick(64)));
    if (k < 92)
      return randomBytes(static_cast<std::size_t>(65 + pick(4000)));
    return randomBytes(static_cast<std::size_t>(64 * 1024 + pick(1024 * 1024)));
  }

  void fail(const std::string& what) {
    if (!FFailure.empty())
      return;
    std::ostringstream out;
    out << "seed " << FSeed << ", step " << FStep << ": " << what << "\nlast actions and events:";
    for (const std::string& line : FLog)
      out << "\n  " << line;
    FFailure = out.str();
  }
  void note(const std::string& line) {
    FLog.push_back(line);
    if (FLog.size() > 40)
      FLog.pop_front();
  }
  Connection* current() {
    return FConnected && !FConnections.empty() ? &FConnections.back() : nullptr;
  }

  // Depth counters around the component's calls, kept right when an
  // exception leaves a call.
  struct Depth {
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    int& depth;
  };

  // Runs one call into the component. An exception it raises is recorded,
  // or passed on when rethrow is set (a handler letting it escape).
  template <class F> void call(const char* what, F&& fn, bool rethrow = false) {
    QElapsedTimer clock;
    clock.start();
    try {
      fn();
    } catch (const Exception& e) {
      note(std::string(what) + " raised: " + e.Message());
      if (rethrow)
        throw;
      FMessages.push_back(e.Message());
    }
    // Not a speed limit: a call that has not returned after this long is stuck.
    if (clock.elapsed() > 20000)
      fail(std::string(what) + " blocked for " + std::to_string(clock.elapsed()) + " ms");
  }

  // The component and its handlers.
  // A handler that destroys its component goes on with its own captures
  // afterwards, as program code does; the component must allow for that.
  void create() {
    FSocket = std::make_unique<TClientSocket>(nullptr);
    const int generation = ++FGeneration;
    FSocket->OnConnect = [this, generation](TObject*, TCustomWinSocket* s) {
      onConnect(generation, s);
      returned(generation);
    };
    FSocket->OnRead = [this, generation](TObject*, TCustomWinSocket* s) {
      onRead(generation, s);
      returned(generation);
    };
    FSocket->OnDisconnect = [this, generation](TObject*, TCustomWinSocket* s) {
      onDisconnect(generation, s);
      returned(generation);
    };
    FSocket->OnError = [this, generation](TObject*, TCustomWinSocket* s, TErrorEvent e, int& code) {
      onError(generation, s, e, code);
      returned(generation);
    };
  }

  void returned(int generation) {
    if (generation != FGeneration)
      note("a handler returned after its component was destroyed");
  }

  void destroy() {
    note("destroy");
    endCurrent(true);
    FAttempt.reset(); // abandoned silently
    ++FDestroying;
    FSocket.reset();
    --FDestroying;
  }

  bool eventAllowed(int generation, TCustomWinSocket* s, const char* name) {
    note(std::string("event ") + name);
    if (generation != FGeneration || FDestroying > 0) {
      fail(std::string(name) + " from a destroyed component");
      return false;
    }
    if (!FSocket || s != FSocket->Socket()) {
      fail(std::string(name) + " without its component or connection object");
      return false;
    }
    return true;
  }

  // The client's actions, callable from the test and from the handlers.
  void activate(bool rethrow = false) {
    if (!FSocket)
      return;
    if (FConnected) {
      // Activating an active component does nothing at all.
      note("activate while active");
      const std::size_t before = FConnections.size();
      call(
          "SetActive(true)", [this] { FSocket->SetActive(true); }, rethrow);
      if (FConnections.size() != before || !FConnected)
        fail("activating an active component changed its connection");
      return;
    }
    Target t;
    const int k = pick(100);
    if (k < 70) {
      t.kind = Target::Live;
      ScriptedPeer::Options options;
      options.family = chance(50) ? Family::IPv4 : Family::IPv6;
      options.receiveBuffer = chance(25) ? 16 * 1024 : 0;
      auto peer = std::make_unique<ScriptedPeer>(options);
      t.peer = peer.get();
      t.port = peer->port();
      const bool v6 = options.family == Family::IPv6;
      // The peer holds its port on the other address, so ::1, tried first,
      // refuses an IPv4 peer's.
      const bool viaLocalhost = chance(35);
      t.viaLocalhost = viaLocalhost;
      if (viaLocalhost)
        t.host = chance(50) ? "localhost" : "LocalHost";
      else if (!v6 && !FResolvable.empty() && chance(30))
        t.host = FResolvable; // through the system's resolver
      else if (v6)
        t.host = chance(50) ? "::1" : "[::1]";
      else
        t.host = "127.0.0.1";
      t.peer->script(randomScript(t));
      FPeers.push_back(std::move(peer));
    } else if (k < 85) {
      t.kind = Target::Refusing;
      const char* hosts[] = {"127.0.0.1", "::1", "[::1]", "localhost"};
      t.host = hosts[pick(4)];
      t.port = FClosedPort;
    } else if (k < 93) {
      t.kind = Target::Unresolvable;
      t.host = chance(50) ? "nowhere.invalid" : "Some.Host.INVALID.";
      t.port = 23;
    } else {
      // A port outside 0 to 65535 fails before any address is tried.
      t.kind = Target::OutOfRange;
      const char* hosts[] = {"127.0.0.1", "[::1]", "localhost", "nowhere.invalid"};
      t.host = hosts[pick(4)];
      t.port = chance(50) ? FClosedPort + 65536 * (1 + pick(3)) : -1 - pick(70000);
    }
    const int port = t.port;
    note("activate " + t.host + ":" + std::to_string(port) +
         (t.peer ? (t.peer->family() == Family::IPv6 ? " (IPv6 peer" : " (IPv4 peer") : " (") +
         " sends " + std::to_string(t.peerBytes.size()) + " bytes" +
         (t.peerEnds ? ", then ends)" : ")"));
    FAttempt = t;
    call(
        "SetActive(true)",
        [this, &t, port] {
          FSocket->SetHost(t.host);
          FSocket->SetPort(port);
          FSocket->SetActive(true);
        },
        rethrow);
    if (FSocket && FSocket->Active() != FConnected)
      fail("activation changed Active before the loop ran");
  }

  void deactivate(bool rethrow = false) {
    if (!FSocket)
      return;
    note("deactivate");
    Connection* c = current();
    const std::size_t index = FConnections.size() - 1;
    if (c) {
      c->unsent = FSocket->PendingSendBytes();
      c->allReadAtEnd = c->got.size() == c->target.peerBytes.size();
    }
    {
      const Depth d(FDeactivating);
      call(
          "SetActive(false)", [this] { FSocket->SetActive(false); }, rethrow);
    }
    if (c && FConnections[index].open)
      fail("deactivating did not raise OnDisconnect before returning");
    if (FConnected)
      fail("still connected after deactivating");
  }

  void send(bool rethrow = false) {
    if (!FSocket)
      return;
    const AnsiString text = sendSize();
    note("send " + std::to_string(text.size()) + " bytes");
    Connection* c = current();
    if (c)
      c->sent += text;
    const Depth d(FSending);
    call(
        "SendText", [this, &text] { FSocket->Socket()->SendText(text); }, rethrow);
  }

  void receive(bool rethrow = false) {
    if (!FSocket)
      return;
    Connection* c = current();
    const std::size_t index = FConnections.size() - 1;
    AnsiString text;
    {
      const Depth d(FReceiving);
      FReadOwed = false;
      call(
          "ReceiveText", [this, &text] { text = FSocket->Socket()->ReceiveText(); }, rethrow);
    }
    note("received " + std::to_string(text.size()) + " bytes");
    if (!c) {
      if (!text.empty())
        fail("ReceiveText returned bytes while not connected");
      return;
    }
    Connection& conn = FConnections[index];
    conn.got += text;
    if (!startsWith(conn.target.peerBytes, conn.got))
      fail("received bytes are not what the peer sent, in order");
  }

  void endCurrent(bool byClient) {
    Connection* c = current();
    if (!c)
      return;
    if (byClient && FSocket) {
      c->unsent = FSocket->PendingSendBytes();
      c->allReadAtEnd = c->got.size() == c->target.peerBytes.size();
    }
    c->endedByClient = byClient;
    c->open = false;
    FConnected = false;
  }

  // What a handler may do besides its own work.
  void handlerAction(int deactivatePct, int reactivatePct, int destroyPct, int sendPct) {
    const bool rethrow = chance(30);
    const int k = pick(100);
    if (k < deactivatePct) {
      deactivate(rethrow);
    } else if (k < deactivatePct + reactivatePct) {
      deactivate(rethrow);
      activate(rethrow);
    } else if (k < deactivatePct + reactivatePct + destroyPct) {
      ++FTally["destroy in handler"];
      destroy();
      if (chance(50))
        create();
    } else if (k < deactivatePct + reactivatePct + destroyPct + sendPct) {
      send(rethrow);
    } else if (k < deactivatePct + reactivatePct + destroyPct + sendPct + 5) {
      receive(rethrow);
    }
  }

  // The handlers: each checks the event against the model, then acts.
  void onConnect(int generation, TCustomWinSocket* s) {
    if (!eventAllowed(generation, s, "OnConnect"))
      return;
    if (!FSocket->Active())
      fail("Active() false inside OnConnect");
    if (FConnected)
      fail("OnConnect while already connected");
    if (!FAttempt)
      fail("OnConnect without a pending attempt");
    else if (FAttempt->kind != Target::Live)
      fail("OnConnect for an attempt that cannot succeed: an abandoned attempt's event");
    if (!FFailure.empty())
      return;
    ++FTally["connect"];
    FConnections.push_back(Connection{*FAttempt, {}, {}, true, false, false, 0, false});
    FAttempt.reset();
    FConnected = true;
    FReadOwed = false;
    if (chance(5)) {
      note("OnConnect throws");
      FExpected.push_back(Thrown);
      throw Exception(Thrown);
    }
    handlerAction(5, 4, 2, 30);
  }

  void onRead(int generation, TCustomWinSocket* s) {
    if (!eventAllowed(generation, s, "OnRead"))
      return;
    if (!FConnected || !FSocket->Active())
      fail("OnRead while not connected");
    if (FReadOwed)
      fail("OnRead raised again for data that nobody read");
    if (!FFailure.empty())
      return;
    if (chance(15)) {
      // Leaves the data where it is.
      FReadOwed = true;
      if (chance(30)) {
        note("OnRead throws without reading");
        ++FTally["throw unread"];
        FExpected.push_back(Thrown);
        throw Exception(Thrown);
      }
      return;
    }
    receive(chance(30));
    if (!FSocket || !FFailure.empty())
      return;
    if (chance(3)) {
      note("OnRead throws");
      FExpected.push_back(Thrown);
      throw Exception(Thrown);
    }
    handlerAction(3, 3, 1, 12);
  }

  void onDisconnect(int generation, TCustomWinSocket* s) {
    if (!eventAllowed(generation, s, "OnDisconnect"))
      return;
    if (FSocket->Active())
      fail("Active() true inside OnDisconnect");
    Connection* c = current();
    if (!c) {
      fail("OnDisconnect without a connection");
      return;
    }
    if (FDeactivating > 0) {
      endCurrent(true);
    } else if (c->failed) {
      endCurrent(false);
    } else {
      // The server closed: every byte it sent came before the end.
      ++FTally["server close"];
      endCurrent(false);
      if (c->got != c->target.peerBytes)
        fail("orderly close after " + std::to_string(c->got.size()) + " of the " +
             std::to_string(c->target.peerBytes.size()) + " bytes the peer sent");
      if (!c->target.peerEnds)
        fail("OnDisconnect though the peer never closed");
    }
    if (!FFailure.empty())
      return;
    if (chance(3)) {
      note("OnDisconnect throws");
      FExpected.push_back(Thrown);
      throw Exception(Thrown);
    }
    if (chance(15))
      activate(chance(30));
    else if (chance(3))
      destroy(), create();
    else if (chance(5))
      send(); // not connected: nothing goes out, nothing is reported
  }

  void onError(int generation, TCustomWinSocket* s, TErrorEvent event, int& code) {
    if (!eventAllowed(generation, s, "OnError"))
      return;
    note("  error " + std::to_string(event) + " code " + std::to_string(code));
    ++FTally["error" + std::to_string(event) + "/" + std::to_string(code)];
    if (code == 0)
      fail("OnError with error code 0");
    switch (event) {
    case eeConnect:
    case eeLookup:
      if (FSocket->Active() || FConnected)
        fail("a failed attempt reported while connected");
      else if (!FAttempt)
        fail("a failed attempt reported with no attempt pending");
      else if (FAttempt->kind == Target::Live && FAttempt->peerResets && event == eeConnect &&
               (code == ECONNRESET || (FAttempt->viaLocalhost && code == ECONNREFUSED)))
        // The peer accepted and reset before the loop saw the connection
        // established: the attempt counts as failed, and "localhost" goes on
        // to its other address, whose refusal is then the one reported.
        note("  a connection reset before the loop saw it established");
      else if (FAttempt->kind == Target::Live)
        fail("a failed attempt reported for a live peer: an abandoned attempt's event?");
      else if (event == eeConnect && FAttempt->kind != Target::Live &&
               !(FAttempt->kind == Target::Refusing && code == ECONNREFUSED) &&
               !(FAttempt->kind == Target::OutOfRange && code == EINVAL))
        fail("eeConnect for this attempt");
      else if (event == eeLookup &&
               (FAttempt->kind != Target::Unresolvable || code != LookupErrorCode))
        fail("eeLookup for this attempt");
      FAttempt.reset();
      break;
    case eeReceive:
      if (FReceiving == 0)
        fail("eeReceive outside ReceiveText");
      [[fallthrough]];
    case eeGeneral:
    case eeSend:
      if (!FSocket->Active() || !FConnected)
        fail("a connection's error while not connected");
      else
        current()->failed = true;
      break;
    default:
      fail("unexpected kind of error");
    }
    if (!FFailure.empty())
      return;
    const bool unhandled = chance(15);
    if (!unhandled)
      code = 0;
    const int left = code;
    handlerAction(5, 5, 1, 5);
    // Only a handler that returns leaves the component an error to raise.
    if (unhandled) {
      note("  left unhandled");
      FExpected.push_back(socketErrorMessage(left));
    }
  }

  // One step of the test's own.
  void action() {
    const int k = pick(100);
    if (k < 20)
      activate();
    else if (k < 30)
      deactivate();
    else if (k < 50)
      send();
    else if (k < 62)
      receive();
    else if (k < 65) {
      destroy();
      create();
    } else
      runLoop(1 + pick(3));
  }

  // Lets the loop run for a while; the ticker must keep ticking.
  void runLoop(int ticks) {
    note("loop " + std::to_string(ticks));
    const int target = FTicks + ticks;
    if (!QTest::qWaitFor([&] { return FTicks >= target || !FFailure.empty(); }, 30000))
      fail("the loop stopped turning");
  }

  void checkState() {
    if (!FSocket)
      create();
    if (FSocket->Active() != FConnected)
      fail(std::string("Active() is ") + (FSocket->Active() ? "true" : "false") +
           " where the events say otherwise");
    if (!FConnected && FSocket->PendingSendBytes() != 0)
      fail("bytes queued while not connected");
    if (FExpected.size() != FMessages.size())
      fail("unhandled errors and handler failures: " + std::to_string(FExpected.size()) +
           ", reported: " + std::to_string(FMessages.size()));
  }

  void finish() {
    // Every attempt comes to an end; reading keeps the live connection moving.
    FStep = -1;
    note("finish");
    if (!QTest::qWaitFor(
            [&] {
              if (FConnected)
                receive();
              return !FAttempt || !FFailure.empty();
            },
            60000))
      fail("an attempt never came to an end");
    if (!FFailure.empty())
      return;
    if (FConnected && chance(50))
      deactivate();
    destroy();
    // A connection the kernel completed may not have been accepted by its
    // peer yet, and then the peer holds none open although it has still to
    // take in what the client sent: wait until every one was accepted too.
    std::map<const ScriptedPeer*, int> connectionsTo;
    for (const Connection& c : FConnections)
      ++connectionsTo[c.target.peer];
    if (!QTest::qWaitFor(
            [&] {
              return std::all_of(FPeers.begin(), FPeers.end(), [&](const auto& p) {
                return p->accepted() >= connectionsTo[p.get()] && p->open() == 0;
              });
            },
            60000))
      fail("a peer still holds a connection the client ended");
    runLoop(3);

    for (const Connection& c : FConnections) {
      const AnsiString received = c.target.peer->received();
      FTally["bytes out"] += static_cast<long long>(received.size());
      FTally["bytes in"] += static_cast<long long>(c.got.size());
      if (!startsWith(c.sent, received))
        fail("the peer received " + std::to_string(received.size()) +
             " bytes that are not what the client sent, in order (" +
             std::to_string(c.sent.size()) + " sent)");
      // A clean end by the client: everything but what it still held arrived.
      const bool exact = c.endedByClient && !c.failed && !c.target.peerEnds && c.allReadAtEnd;
      FTally["exact checks"] += exact;
      if (exact && received.size() + c.unsent != c.sent.size())
        fail("the peer received " + std::to_string(received.size()) + " of " +
             std::to_string(c.sent.size()) + " bytes, " + std::to_string(c.unsent) +
             " left queued");
    }
    std::vector<AnsiString> expected = FExpected;
    std::vector<AnsiString> messages = FMessages;
    std::sort(expected.begin(), expected.end());
    std::sort(messages.begin(), messages.end());
    if (expected != messages)
      fail("the messages reported are not those of the unhandled errors");
  }

  peer::Script randomScript(Target& t) {
    peer::Script steps;
    const int n = pick(9);
    for (int i = 0; i < n; ++i) {
      const int k = pick(100);
      if (k < 55) {
        AnsiString bytes = randomBytes(
            static_cast<std::size_t>(chance(10) ? 20000 + pick(200000) : 1 + pick(1500)));
        t.peerBytes += bytes;
        steps.push_back(peer::Send(bytes));
      } else if (k < 85) {
        steps.push_back(peer::Pause(std::chrono::milliseconds(pick(15))));
      } else {
        steps.push_back(peer::StopReading());
        steps.push_back(peer::Pause(std::chrono::milliseconds(pick(30))));
        steps.push_back(peer::StartReading());
      }
    }
    const int end = pick(100);
    if (end < 30) {
      steps.push_back(peer::Close());
      t.peerEnds = true;
    } else if (end < 50) {
      steps.push_back(peer::Reset());
      t.peerEnds = true;
      t.peerResets = true;
    }
    return steps;
  }

  const unsigned FSeed;
  std::mt19937 FRng;
  AnsiString FPool;
  int FClosedPort = 0;
  AnsiString FResolvable;
  QTimer FTicker;
  int FTicks = 0;
  int FStep = 0;
  std::string FFailure;
  std::deque<std::string> FLog;

  std::vector<std::unique_ptr<ScriptedPeer>> FPeers;
  std::unique_ptr<TClientSocket> FSocket;
  int FGeneration = 0;

  std::optional<Target> FAttempt;
  bool FConnected = false;
  std::vector<Connection> FConnections;
  bool FReadOwed = false; // an OnRead left the data unread, and nothing read since
  std::vector<AnsiString> FExpected;
  std::vector<AnsiString> FMessages;
  std::map<std::string, long long> FTally;
  int FDeactivating = 0;
  int FSending = 0;
  int FReceiving = 0;
  int FDestroying = 0;
};

} // namespace

class TestClientSocketStress final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void randomUse_data() {
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed = 1; seed <= 12; ++seed)
      QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
  }
  void randomUse() {
    QFETCH(unsigned, seed);
    Fuzz fuzz(seed);
    fuzz.run(150);
    qInfo("%s", fuzz.tally().c_str());
    QVERIFY2(fuzz.failure().empty(), fuzz.failure().c_str());
  }
};

LANTREL_TEST_MAIN(TestClientSocketStress)
#include "tst_clientsocket_stress.moc"
