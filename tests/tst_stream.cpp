// Plain TCP streams against a scripted loopback peer, driven with poll() the
// way the client socket drives them through its event loop: every step that
// cannot go on names the readiness it waits for, and is retried once the
// descriptor has it.
#include "AddressCases.h"
#include "HostName.h"
#include "PosixStream.h"
#include "ScriptedPeer.h"

#include <doctest/doctest.h>

#include <net/if.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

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
// Counts SIGPIPE for the whole program, before any test runs.
const bool pipesCounted = (std::signal(SIGPIPE, countBrokenPipe), true);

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

struct FamilyRow {
  const char* name;
  Family family;
};
constexpr FamilyRow Families[] = {{"IPv4", Family::IPv4}, {"IPv6", Family::IPv6}};

} // namespace

TEST_CASE("bytes flow both ways") {
  for (const FamilyRow& row : Families) {
    SUBCASE(row.name) {
      ScriptedPeer peer(row.family);
      PosixStream s;
      CHECK(s.Descriptor() == stream::NoHandle);
      REQUIRE(open(s, addressOf(peer)).status == Status::Done);
      CHECK(s.Descriptor() >= 0);
      CHECK(s.PendingError() == 0);
      CHECK_FALSE(s.HasPending());
      CHECK(s.Secured() == nullptr);
      // Small writes leave at once rather than wait to be coalesced.
      int noDelay = 0;
      socklen_t length = sizeof noDelay;
      REQUIRE(::getsockopt(s.Descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0);
      CHECK(noDelay != 0);

      // Nothing there yet: both ask to wait for readability.
      CHECK(s.Peek().status == Status::WantRead);
      char byte;
      CHECK(s.Read(&byte, 1).status == Status::WantRead);

      const Result w = s.Write("ping\0\xFF", 6);
      CHECK(w.status == Status::Done);
      CHECK(w.count == 6);
      REQUIRE(peer.waitForReceived(6, 60s));
      CHECK(peer.received() == std::string("ping\0\xFF", 6));

      peer.perform({peer::Send("pong\r\n")});
      REQUIRE(waitFor(s.Descriptor(), POLLIN));
      const Result peeked = s.Peek();
      CHECK(peeked.status == Status::Done);
      CHECK(peeked.count == 1);
      CHECK(s.Available() >= 1); // peeking took nothing
      CHECK(readCount(s, 6) == "pong\r\n");
      CHECK(s.Available() == 0);
      CHECK(s.Read(&byte, 1).status == Status::WantRead);
    }
  }
}

TEST_CASE("a refused attempt reports the system's error") {
  for (const FamilyRow& row : Families) {
    SUBCASE(row.name) {
      Address a = row.family == Family::IPv4 ? Address::LoopbackV4() : Address::LoopbackV6();
      a.port = static_cast<std::uint16_t>(ScriptedPeer::closedPort(row.family));
      PosixStream s;
      const Result r = open(s, a);
      CHECK(r.status == Status::Failed);
      CHECK(r.code == ECONNREFUSED);
      CHECK(r.code == stream::error::Refused);
      s.Close();
      CHECK(s.Descriptor() == stream::NoHandle);
      s.Close(); // twice is harmless
    }
  }
}

// The peer's last words come before its ending in both cases; a reset is
// told by the pending error, asked once, and the stream is over after it.
TEST_CASE("last words, then the ending") {
  const struct {
    const char* name;
    bool reset;
  } rows[] = {{"orderly close", false}, {"reset", true}};
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      ScriptedPeer peer;
      PosixStream s;
      REQUIRE(open(s, addressOf(peer)).status == Status::Done);
      peer.perform({peer::Send("last words"), row.reset ? peer::Reset() : peer::Close()});
      REQUIRE(waitFor(s.Descriptor(), POLLRDHUP));

      CHECK(s.PendingError() == (row.reset ? ECONNRESET : 0));
      CHECK(s.PendingError() == 0);
      CHECK(s.Available() == 10);
      CHECK(readCount(s, 10) == "last words");
      const Result peeked = s.Peek();
      CHECK(peeked.status == Status::Ended);
      CHECK(peeked.end == End::Orderly);
      char byte;
      CHECK(s.Read(&byte, 1).status == Status::Ended);
    }
  }
}

// The peer resets only once the connection is established on this side: a
// reset that came before would fail the connection itself.
TEST_CASE("a reset nobody asked about fails the read") {
  ScriptedPeer peer;
  PosixStream s;
  REQUIRE(open(s, addressOf(peer)).status == Status::Done);
  peer.perform({peer::Reset()});
  REQUIRE(waitFor(s.Descriptor(), POLLRDHUP));
  const Result peeked = s.Peek();
  CHECK(peeked.status == Status::Failed);
  CHECK(peeked.code == stream::error::Reset);
}

// A write never blocks: it takes what fits and then asks for writability;
// once the peer reads again every byte arrives, in order.
TEST_CASE("a write takes what fits, then waits") {
  ScriptedPeer::Options options;
  options.receiveBuffer = 64 * 1024;
  ScriptedPeer peer(options);
  peer.script({peer::StopReading()});
  PosixStream s;
  REQUIRE(open(s, addressOf(peer)).status == Status::Done);

  const std::string bytes = pattern(8 * 1024 * 1024);
  std::size_t done = 0;
  Result r = Result::Done();
  while (r.IsDone() && done < bytes.size()) {
    r = s.Write(bytes.data() + done, bytes.size() - done);
    done += r.IsDone() ? r.count : 0;
  }
  CHECK(r.status == Status::WantWrite);
  CHECK(done > 0);
  CHECK(done < bytes.size());

  peer.perform({peer::StartReading()});
  while (done < bytes.size()) {
    r = s.Write(bytes.data() + done, bytes.size() - done);
    if (r.IsDone())
      done += r.count;
    else
      REQUIRE((r.Waits() && waitFor(s.Descriptor(), r)));
  }
  REQUIRE(peer.waitForReceived(bytes.size(), 60s));
  CHECK(peer.received() == bytes);
}

TEST_CASE("a write to a reset peer fails without a signal") {
  REQUIRE(pipesCounted);
  ScriptedPeer peer;
  PosixStream s;
  REQUIRE(open(s, addressOf(peer)).status == Status::Done);
  peer.perform({peer::Reset()});
  REQUIRE(waitFor(s.Descriptor(), POLLRDHUP));
  const int pipesBefore = brokenPipes;
  Result r = s.Write("x", 1);
  if (r.IsDone()) // the reset may be told by the write after
    r = s.Write("x", 1);
  CHECK(r.status == Status::Failed);
  INFO("code ", r.code);
  CHECK((r.code == ECONNRESET || r.code == EPIPE));
  CHECK(brokenPipes.load() == pipesBefore);
}

// How a stream takes over an open connection: the descriptor is released
// without closing, and the new stream goes on where the old one stopped.
TEST_CASE("a released descriptor lives on") {
  ScriptedPeer peer;
  auto first = std::make_unique<PosixStream>();
  REQUIRE(open(*first, addressOf(peer)).status == Status::Done);
  CHECK(first->Write("one", 3).count == 3);
  const stream::Handle fd = first->Release();
  REQUIRE(fd != stream::NoHandle);
  CHECK(first->Descriptor() == stream::NoHandle);
  CHECK(first->Release() == stream::NoHandle);
  first.reset();

  auto second = std::make_unique<PosixStream>(fd);
  CHECK(second->Descriptor() == fd);
  CHECK(second->Write("two", 3).count == 3);
  REQUIRE(peer.waitForReceived(6, 60s));
  CHECK(peer.received() == "onetwo");
  peer.perform({peer::Send("back")});
  CHECK(readCount(*second, 4) == "back");
  CHECK(peer.closedByClient() == 0);

  second.reset(); // closes
  CHECK(eventually([&peer] { return peer.closedByClient() == 1; }));
}

TEST_CASE("numeric addresses") {
  for (const auto& row : addresscases::NumericRows()) {
    INFO(row.name);
    const auto a = Address::Parse(row.text);
    CHECK(a.has_value() == row.numeric);
    if (!a)
      continue;
    CHECK(a->family == (row.v6 ? Address::Family::V6 : Address::Family::V4));
    CHECK(std::string(reinterpret_cast<const char*>(a->bytes.data()), 16) == row.bytes);
    CHECK(a->port == 0);
  }
}

// A scoped address names its interface by name or by number; a name the
// system does not know makes no address (it was read as the number 0).
TEST_CASE("scoped addresses") {
  std::vector<addresscases::Scoped> rows = {
      {"link-local, interface by name", "fe80::1%lo", true, -1}, // -1: the loopback's index
      {"loopback by name", "::1%lo", true, -1},
  };
  rows.insert(rows.end(), addresscases::ScopedRows().begin(), addresscases::ScopedRows().end());
  for (const auto& row : rows) {
    INFO(row.name);
    const auto a = Address::Parse(row.text);
    CHECK(a.has_value() == row.numeric);
    if (!a)
      continue;
    CHECK(a->family == Address::Family::V6);
    const long long expected =
        row.scope == -1 ? static_cast<long long>(::if_nametoindex("lo")) : row.scope;
    CHECK((expected != 0 || row.scope == 0));
    CHECK(static_cast<long long>(a->scope) == expected);
  }
}

TEST_CASE("the loopbacks are the numeric ones") {
  CHECK(Address::LoopbackV4(7).bytes == Address::Parse("127.0.0.1")->bytes);
  CHECK(Address::LoopbackV4(7).port == 7);
  CHECK(Address::LoopbackV6(7).bytes == Address::Parse("::1")->bytes);
  CHECK(Address::LoopbackV6().family == Address::Family::V6);
}

// How a host is written: the one lower-casing and the one bracket stripping
// that the socket and the streams share.
TEST_CASE("host spellings") {
  const struct {
    const char* text;
    const char* lower;
    const char* unbracketed;
  } rows[] = {
      {"LocalHost", "localhost", "LocalHost"},
      {"[::1]", "[::1]", "::1"},
      {"[FE80::1%LO]", "[fe80::1%lo]", "FE80::1%LO"},
      {"[]", "[]", ""},
      {"[", "[", "["},
      {"]", "]", "]"},
      {"[::1", "[::1", "[::1"},
      {"TLS://H\xC9", "tls://h\xC9", "TLS://H\xC9"}, // bytes beyond ASCII stay
      {"", "", ""},
  };
  for (const auto& row : rows) {
    INFO(row.text);
    CHECK(stream::LowerAscii(row.text) == row.lower);
    CHECK(stream::WithoutBrackets(row.text) == row.unbracketed);
  }
}
