// The client connection's rules without any toolkit: the connection runs on
// the smallest event loop a platform could give it (PollLoop) and the
// system's plain stream, against real loopback servers. What the program
// sees of the same rules through the Qt component is tst_clientsocket's.
#include "CertFactory.h"
#include "Connection.h"
#include "PollLoop.h"
#include "PosixStream.h"
#include "ScriptedPeer.h"
#include "TlsPeer.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using client::Connection;
using client::Route;
using stream::Address;
using Family = ScriptedPeer::Family;

namespace {

const std::string SessionNotice = "Connexion s\xE9"
                                  "curis\xE9"
                                  "e : TLSv1.";

// A connection whose events are written down as they come ("connect",
// "read", "disconnect", "error <event> <code>", "notice <text>"), with " +"
// after those raised while the connection is active. What it reads by
// default it keeps; an error is handled (its code set to 0) unless
// keepCode.
struct Session final : client::Events {
  PollLoop loop;
  std::unique_ptr<Connection> connection = std::make_unique<Connection>(
      loop, *this, [] { return std::make_unique<stream::PosixStream>(); });
  std::vector<std::string> events;
  std::string received;
  std::string errorText;
  bool keepCode = false;
  bool reads = true;
  std::function<void()> onRead;
  std::function<void()> onDisconnect;

  void note(const std::string& what) {
    events.push_back(what + (connection && connection->Active() ? " +" : ""));
  }
  void Connected() override { note("connect"); }
  void Readable() override {
    note("read");
    if (reads)
      received += connection->Receive();
    if (onRead)
      onRead();
  }
  void Disconnected() override {
    note("disconnect");
    if (onDisconnect)
      onDisconnect();
  }
  void Failed(TErrorEvent event, int& code) override {
    note("error " + std::to_string(event) + " " + std::to_string(code));
    errorText = connection->ErrorText();
    if (!keepCode)
      code = 0;
  }
  void Notice(const std::string& text) override {
    note("notice " + text.substr(0, SessionNotice.size()));
  }

  bool ended() const {
    return !events.empty() &&
           (events.back().starts_with("disconnect") || events.back().starts_with("error"));
  }
};

std::string err(TErrorEvent event, int code, bool active = false) {
  return "error " + std::to_string(event) + " " + std::to_string(code) + (active ? " +" : "");
}

} // namespace

// Where each way of writing a host leads before any packet leaves.
TEST_CASE("where a host leads") {
  using W = Route::Way;
  const Address v4 = Address::LoopbackV4();
  const Address v6 = Address::LoopbackV6();
  const struct {
    std::string host;
    W way;
    std::string name;
    bool tls;
    bool verify;
    std::vector<Address> addresses;
    std::string lookup;
    TErrorEvent failure;
    int code;
  } rows[] = {
      {"localhost", W::Try, "localhost", false, true, {v6, v4}, "", eeConnect, 0},
      {"LocalHost.", W::Try, "LocalHost.", false, true, {v6, v4}, "", eeConnect, 0},
      {"a.b.LOCALHOST", W::Try, "a.b.LOCALHOST", false, true, {v6, v4}, "", eeConnect, 0},
      {"[localhost]", W::Try, "[localhost]", false, true, {v6, v4}, "", eeConnect, 0},
      {"notlocalhost", W::LookUp, "notlocalhost", false, true, {}, "notlocalhost", eeConnect, 0},
      {"127.0.0.1", W::Try, "127.0.0.1", false, true, {v4}, "", eeConnect, 0},
      {"[::1]", W::Try, "[::1]", false, true, {v6}, "", eeConnect, 0},
      {"tls://[::1]", W::Try, "[::1]", true, true, {v6}, "", eeConnect, 0},
      {"TLS://localhost", W::Try, "localhost", true, true, {v6, v4}, "", eeConnect, 0},
      {"Tls-Insecure://example.org",
       W::LookUp,
       "example.org",
       true,
       false,
       {},
       "example.org",
       eeConnect,
       0},
      {"tls:/example.org",
       W::LookUp,
       "tls:/example.org",
       false,
       true,
       {},
       "tls:/example.org",
       eeConnect,
       0},
      {"[fe80::1%nosuchif0]",
       W::Fail,
       "[fe80::1%nosuchif0]",
       false,
       true,
       {},
       "",
       eeConnect,
       stream::error::NoInterface},
      {"127.0.0.1%lo",
       W::Fail,
       "127.0.0.1%lo",
       false,
       true,
       {},
       "",
       eeConnect,
       stream::error::Invalid},
      {"name%lo", W::Fail, "name%lo", false, true, {}, "", eeConnect, stream::error::Invalid},
      {"nothing.INVALID.",
       W::Fail,
       "nothing.INVALID.",
       false,
       true,
       {},
       "",
       eeLookup,
       LookupErrorCode},
      {"invalid", W::Fail, "invalid", false, true, {}, "", eeLookup, LookupErrorCode},
      {"tls://", W::LookUp, "", true, true, {}, "", eeConnect, 0},
  };
  for (const auto& row : rows) {
    INFO(row.host);
    const Route r = client::RouteOf(row.host);
    CHECK(r.way == row.way);
    CHECK(r.name == row.name);
    CHECK(r.tls == row.tls);
    CHECK(r.verify == row.verify);
    REQUIRE(r.addresses.size() == row.addresses.size());
    for (std::size_t i = 0; i < r.addresses.size(); ++i) {
      CHECK(r.addresses[i].family == row.addresses[i].family);
      CHECK(r.addresses[i].bytes == row.addresses[i].bytes);
    }
    CHECK(r.lookup == row.lookup);
    if (row.way == W::Fail) {
      CHECK(r.failure == row.failure);
      CHECK(r.code == row.code);
    }
  }
}

// A whole session, whichever way the host is written: the server's words,
// the client's answer, and the server's orderly close.
TEST_CASE("a session from the first byte to the server's close") {
  const struct {
    const char* host;
    Family family;
  } rows[] = {
      {"127.0.0.1", Family::IPv4}, {"::1", Family::IPv6},        {"[::1]", Family::IPv6},
      {"localhost", Family::IPv4}, {"LocalHost.", Family::IPv6}, {"x.localhost", Family::IPv4},
  };
  for (const auto& row : rows) {
    SUBCASE(row.host) {
      ScriptedPeer peer(row.family);
      peer.script(
          {peer::Send("hello\r\n"), peer::WaitReceived(4), peer::Send("bye\r\n"), peer::Close()});
      Session s;
      s.onRead = [&s] {
        if (s.received == "hello\r\n")
          CHECK(s.connection->Send("ping") == 4);
      };
      s.connection->Activate(row.host, peer.port());
      CHECK(s.events.empty()); // everything comes from the loop
      REQUIRE(s.loop.RunUntil([&s] { return s.ended(); }));
      CHECK(s.events.front() == "connect +");
      CHECK(s.events.back() == "disconnect");
      for (std::size_t i = 1; i + 1 < s.events.size(); ++i)
        CHECK(s.events[i] == "read +");
      CHECK(s.received == "hello\r\nbye\r\n");
      CHECK(peer.received() == "ping");
      CHECK_FALSE(s.connection->Active());
      CHECK_FALSE(s.connection->Secure());
      CHECK(s.loop.reports.empty());
    }
  }
}

// Every address a name has is tried in turn, and only when all of them
// fail is one error raised; a failed attempt on this loop is told as an
// error condition of the handle. Failures found before any packet leaves
// are reported from the loop as well. Left unhandled, the error raises the
// connection's own exception, which the loop reports.
TEST_CASE("each address in turn, and the failures of an attempt") {
  ScriptedPeer peer; // IPv4; its port on ::1 is held and refuses
  const int closed = ScriptedPeer::closedPort(Family::IPv4);
  const std::string refused = std::to_string(stream::error::Refused);
  const struct {
    const char* name;
    std::string host;
    int port;
    std::vector<std::string> events;
    std::vector<std::string> reports; // with the error left unhandled
  } rows[] = {
      {"the second address answers", "peer.test", peer.port(), {"connect +"}, {}},
      {"the first address answers", "peer4.test", peer.port(), {"connect +"}, {}},
      {"every address refuses",
       "peer.test",
       closed,
       {err(eeConnect, stream::error::Refused)},
       {"Erreur de socket n\xB0" + refused + "."}},
      {"a name without addresses",
       "unknown.test",
       peer.port(),
       {err(eeLookup, LookupErrorCode)},
       {"Erreur de socket n\xB0"
        "11001."}},
      {"a port beyond TCP's",
       "127.0.0.1",
       65536,
       {err(eeConnect, stream::error::Invalid)},
       {"Erreur de socket n\xB0" + std::to_string(stream::error::Invalid) + "."}},
      {"a negative port",
       "localhost",
       -1,
       {err(eeConnect, stream::error::Invalid)},
       {"Erreur de socket n\xB0" + std::to_string(stream::error::Invalid) + "."}},
      {"an interface nobody has",
       "[fe80::1%nosuchif0]",
       1,
       {err(eeConnect, stream::error::NoInterface)},
       {"Erreur de socket n\xB0" + std::to_string(stream::error::NoInterface) + "."}},
      {"a name that never resolves",
       "x.invalid",
       1,
       {err(eeLookup, LookupErrorCode)},
       {"Erreur de socket n\xB0"
        "11001."}},
  };
  for (const auto& row : rows) {
    for (const bool keepCode : {false, true}) {
      SUBCASE((std::string(row.name) + (keepCode ? ", unhandled" : "")).c_str()) {
        Session s;
        s.keepCode = keepCode;
        s.loop.names["peer.test"] = {Address::LoopbackV6(), Address::LoopbackV4()};
        s.loop.names["peer4.test"] = {Address::LoopbackV4(), Address::LoopbackV6()};
        s.connection->Activate(row.host, row.port);
        CHECK(s.events.empty());
        REQUIRE(s.loop.RunUntil([&s] { return !s.events.empty(); }));
        s.loop.RunFor(20ms); // nothing else comes
        CHECK(s.events == row.events);
        CHECK(s.loop.reports == (keepCode ? row.reports : std::vector<std::string>{}));
        CHECK(s.connection->Active() == (row.events.front() == "connect +"));
        CHECK(s.errorText.empty());
        if (row.events.front() == "connect +")
          CHECK(peer.accepted() >= 1);
      }
    }
  }
}

TEST_CASE("no host, no attempt") {
  for (const char* host : {"", "tls://", "TLS-INSECURE://"}) {
    INFO(host);
    Session s;
    CHECK_THROWS_WITH_AS(s.connection->Activate(host, 1), "Aucun h\xF4te indiqu\xE9.", Exception);
    s.loop.RunFor(10ms);
    CHECK(s.events.empty());
    CHECK_FALSE(s.connection->Active());
  }
}

// A reset is told after every byte the server sent before it, however much
// that was, and whether the program reads each offer at once or leaves some
// for later (as a reader showing lines a slice at a time does); the
// connection then stays active, and quiet, until the program closes it.
TEST_CASE("a reset: the last words, every byte of them, then the error, then nothing") {
  tlstest::CertFactory certs;
  certs.trustOnlyOwnAuthority();
  tlstest::CertRequest request;
  request.name = "good";
  request.dnsNames = {"localhost"};
  TlsPeer::Options tlsOptions;
  tlsOptions.identity = certs.issue(request);

  const struct {
    const char* name;
    bool tls;
    std::size_t size;
    bool deferred; // every other offer is read from a later turn of the loop
  } rows[] = {
      {"a few bytes", false, 10, false},
      {"64 KB", false, 64u << 10, false},
      {"1 MB, reads put off", false, 1u << 20, true},
      {"8 MB", false, 8u << 20, false},
      {"8 MB, reads put off", false, 8u << 20, true},
      {"TLS, a few bytes", true, 10, false},
      {"TLS, 1 MB, reads put off", true, 1u << 20, true},
      {"TLS, 4 MB", true, 4u << 20, false},
  };
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      std::string sent(row.size, '\0');
      for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
      std::unique_ptr<ScriptedPeer> plain;
      std::unique_ptr<TlsPeer> secure;
      Session s;
      // The server waits for the client's word, so that the connection is
      // open on both sides before anything comes.
      if (row.tls) {
        secure = std::make_unique<TlsPeer>(tlsOptions);
        secure->script({tlspeer::WaitText("go"), tlspeer::Send(sent), tlspeer::WaitDelivered(),
                        tlspeer::Reset()});
        s.connection->Activate("tls://localhost", secure->port());
      } else {
        plain = std::make_unique<ScriptedPeer>();
        plain->script(
            {peer::WaitReceived(2), peer::Send(sent), peer::WaitDelivered(), peer::Reset()});
        s.connection->Activate(plain->host(), plain->port());
      }
      REQUIRE(s.loop.RunUntil([&s] { return !s.events.empty(); }));
      REQUIRE(s.events.front() == "connect +");
      s.connection->Send("go");
      int offers = 0;
      s.reads = !row.deferred;
      if (row.deferred)
        s.onRead = [&s, &offers] {
          if (++offers % 2 == 1)
            s.received += s.connection->Receive();
          else
            s.loop.Post([&s] { s.received += s.connection->Receive(); });
        };
      REQUIRE(s.loop.RunUntil([&s] { return s.ended(); }));
      s.loop.RunFor(20ms);
      CHECK(s.received.size() == sent.size());
      CHECK(s.received == sent);
      REQUIRE(s.events.size() >= 2);
      CHECK(s.events.front() == "connect +");
      CHECK(s.events.back() == err(eeGeneral, ECONNRESET, true));
      for (std::size_t i = 1; i + 1 < s.events.size(); ++i)
        CHECK((s.events[i] == "read +" || s.events[i].starts_with("notice " + SessionNotice)));
      CHECK(s.connection->Active());
      CHECK(s.loop.reports.empty());
      s.connection->Deactivate();
      CHECK(s.events.back() == "disconnect");
      CHECK_FALSE(s.connection->Active());
    }
  }
}

// A handshake has an end: a server that accepts and then says nothing fails
// the attempt, or the upgrade of an open connection, once the limit passes;
// the program closing the connection during the handshake is told like any
// other close. What was sent while an upgrade ran and the close threw away
// is counted for the program to say so.
TEST_CASE("a handshake has an end") {
  const struct {
    const char* name;
    bool upgrade;
    bool programCloses;
    std::vector<std::string> events; // after "connect +", for an upgrade
  } rows[] = {
      {"a secured connection's, the limit passing", false, false, {err(eeConnect, ETIMEDOUT)}},
      {"a secured connection's, the program closing", false, true, {"disconnect"}},
      {"an upgrade's, the limit passing",
       true,
       false,
       {err(eeConnect, ETIMEDOUT, true), "disconnect"}},
      {"an upgrade's, the program closing", true, true, {"disconnect"}},
  };
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      ScriptedPeer peer; // accepts, and never says a word
      Session s;
      s.connection->SetHandshakeLimit(row.programCloses ? 60000ms : 200ms);
      std::size_t unsent = 0;
      s.onDisconnect = [&s, &unsent] { unsent = s.connection->UnsentBytes(); };
      std::vector<std::string> expected = row.events;
      if (row.upgrade) {
        s.connection->Activate(peer.host(), peer.port());
        REQUIRE(s.loop.RunUntil([&s] { return !s.events.empty(); }));
        s.connection->StartTls();
        CHECK(s.connection->Send("secret\r\n") == 0);
        CHECK(s.connection->Active());
        expected.insert(expected.begin(), "connect +");
      } else {
        s.connection->Activate("tls://localhost", peer.port());
      }
      // The client's first handshake message reached the server.
      REQUIRE(s.loop.RunUntil([&peer] { return peer.receivedSize() > 0; }));
      if (row.programCloses) {
        s.loop.RunFor(20ms);
        s.connection->Deactivate();
      }
      REQUIRE(s.loop.RunUntil([&s] { return s.ended(); }));
      s.loop.RunFor(20ms);
      CHECK(s.events == expected);
      if (!row.programCloses)
        CHECK(s.errorText == "\xC9"
                             "chec de la n\xE9gociation TLS : le serveur ne l'a pas men\xE9"
                             "e \xE0 terme en 200 millisecondes.");
      CHECK_FALSE(s.connection->Active());
      CHECK(unsent == (row.upgrade ? 8u : 0u));
      CHECK(peer.received().find("secret") == std::string::npos);
      CHECK(s.loop.reports.empty());
    }
  }
}

// What the system does not take waits in the queue, and goes out in order
// once the server reads again.
TEST_CASE("the send queue keeps every byte in order") {
  ScriptedPeer::Options options;
  options.receiveBuffer = 64 * 1024;
  ScriptedPeer peer(options);
  peer.script({peer::StopReading()});
  Session s;
  s.connection->Activate(peer.host(), peer.port());
  REQUIRE(s.loop.RunUntil([&s] { return !s.events.empty(); }));

  std::string bytes(8u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7) % 251);
  const std::size_t half = bytes.size() / 2;
  const int taken = s.connection->Send(bytes.substr(0, half));
  CHECK(taken < static_cast<int>(half));
  CHECK(s.connection->PendingSendBytes() == half - static_cast<std::size_t>(taken));
  CHECK(s.connection->Send(bytes.substr(half)) == 0); // behind the queue
  CHECK(s.connection->PendingSendBytes() == bytes.size() - static_cast<std::size_t>(taken));

  peer.perform({peer::StartReading()});
  REQUIRE(s.loop.RunUntil([&] { return peer.receivedSize() == bytes.size(); }));
  CHECK(peer.received() == bytes);
  CHECK(s.connection->PendingSendBytes() == 0);
}

// A program that leaves the data unread is not offered it again and again;
// once it reads, offering goes on.
TEST_CASE("data left unread is offered once, until the program reads") {
  ScriptedPeer peer;
  peer.script({peer::Send("one")});
  Session s;
  s.reads = false;
  s.connection->Activate(peer.host(), peer.port());
  REQUIRE(s.loop.RunUntil([&s] { return s.events.size() == 2; }));
  s.loop.RunFor(50ms);
  CHECK(s.events == std::vector<std::string>{"connect +", "read +"});
  CHECK(s.connection->Receive() == "one");
  s.reads = true;
  peer.perform({peer::Send("two")});
  REQUIRE(s.loop.RunUntil([&s] { return s.received == "two"; }));
}

// Any event's handler may destroy the connection; what the connection was
// doing stops there.
TEST_CASE("a handler destroys the connection") {
  const struct {
    const char* name;
    bool inRead;
  } rows[] = {{"while reading", true}, {"at the disconnection", false}};
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      ScriptedPeer peer;
      peer.script({peer::Send("data"), peer::Close()});
      Session s;
      const auto destroy = [&s] { s.connection.reset(); };
      if (row.inRead)
        s.onRead = destroy;
      else
        s.onDisconnect = destroy;
      s.connection->Activate(peer.host(), peer.port());
      REQUIRE(s.loop.RunUntil([&s] { return !s.connection; }));
      s.loop.RunFor(20ms);
      CHECK(s.events.back() == (row.inRead ? "read +" : "disconnect"));
      CHECK(s.loop.reports.empty());
    }
  }
}

// Secured from the first byte, and secured in place once the server agreed:
// the session's notice, the bytes sent during the upgrade kept until it is
// done, and the close notice at the end.
TEST_CASE("TLS, from the start and as an upgrade") {
  tlstest::CertFactory certs;
  certs.trustOnlyOwnAuthority();
  tlstest::CertRequest request;
  request.name = "good";
  request.dnsNames = {"localhost"};
  request.ipAddresses = {"127.0.0.1", "::1"};
  TlsPeer::Options options;
  options.identity = certs.issue(request);

  SUBCASE("from the start") {
    TlsPeer peer(options);
    peer.script({tlspeer::Send("secret\r\n"), tlspeer::WaitText("ok")});
    Session s;
    s.onRead = [&s] {
      if (s.received == "secret\r\n")
        s.connection->Send("ok");
    };
    s.connection->Activate("tls://localhost", peer.port());
    REQUIRE(s.loop.RunUntil([&] { return peer.received() == "ok"; }));
    CHECK(s.connection->Secure());
    REQUIRE(s.events.size() >= 2);
    CHECK(s.events[0] == "connect +");
    CHECK(s.events[1] == "notice " + SessionNotice + " +");
    s.connection->Deactivate();
    REQUIRE(s.loop.RunUntil([&] { return peer.closeNotifies() == 1; }));
  }

  SUBCASE("as an upgrade") {
    options.startTls = true;
    TlsPeer peer(options);
    // The server answers the handshake only once released, so that the
    // client's handshake is sure to be under way meanwhile.
    peer.script({tlspeer::Send("220 ready\r\n"), tlspeer::WaitText("STARTTLS\r\n"),
                 tlspeer::Send("220 go ahead\r\n"), tlspeer::StopReading(), tlspeer::WaitRelease(),
                 tlspeer::StartTls(), tlspeer::Send("250 secure\r\n")});
    Session s;
    bool asked = false;
    bool started = false;
    s.onRead = [&s, &peer, &asked, &started] {
      if (s.received == "220 ready\r\n" && !asked) {
        asked = true;
        s.connection->Send("STARTTLS\r\n");
      } else if (s.received == "220 ready\r\n220 go ahead\r\n" && !started) {
        started = true;
        s.connection->StartTls();
        CHECK(s.connection->Active());
        CHECK_FALSE(s.connection->Secure());        // not until the handshake is done
        CHECK(s.connection->Send("QUIT\r\n") == 0); // waits for the session
        CHECK_THROWS_WITH_AS(s.connection->StartTls(),
                             "La connexion est d\xE9j\xE0 en cours de s\xE9"
                             "curisation.",
                             Exception);
        peer.release();
      }
    };
    s.connection->Activate("localhost", peer.port());
    REQUIRE(s.loop.RunUntil(
        [&] { return s.received == "220 ready\r\n220 go ahead\r\n250 secure\r\n"; }));
    REQUIRE(s.loop.RunUntil([&] { return peer.received() == "STARTTLS\r\nQUIT\r\n"; }));
    CHECK(s.connection->Secure());
    CHECK(std::count(s.events.begin(), s.events.end(), "notice " + SessionNotice + " +") == 1);
    CHECK_THROWS_WITH_AS(s.connection->StartTls(),
                         "La connexion est d\xE9j\xE0 s\xE9"
                         "curis\xE9"
                         "e.",
                         Exception);
    CHECK(s.loop.reports.empty());
  }
}
