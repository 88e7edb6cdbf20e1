// The Windows Sockets stream against loopback peers on the Linux side of a
// Wine run (RemotePeer), driven with WSAPoll the way the client socket drives
// it: every step that cannot go on names the readiness it waits for, and is
// retried once the socket has it. Codes are those of Windows Sockets.
//
// Where Wine does not do what Windows does (a peer's reset), the case checks
// what Wine does and says so with Wine's version.
#include "AddressCases.h"
#include "RemotePeer.h"
#include "WineInfo.h"
#include "WinsockStream.h"

#include <doctest/doctest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using remote::Family;
using remote::RemotePeer;
using stream::Address;
using stream::End;
using stream::Result;
using stream::Status;
using stream::WinsockStream;

namespace {

SOCKET native(stream::Handle h) {
  return static_cast<SOCKET>(h);
}

// Blocks until the socket shows one of the events (or an error or hang-up,
// which WSAPoll always reports). The limit only keeps a broken test from
// hanging the suite.
bool waitFor(stream::Handle h, short events) {
  WSAPOLLFD p{native(h), events, 0};
  return ::WSAPoll(&p, 1, 60000) == 1;
}

bool waitFor(stream::Handle h, const Result& r) {
  return waitFor(h, r.status == Status::WantRead ? POLLRDNORM : POLLWRNORM);
}

template <typename Condition> bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Address addressOf(const RemotePeer& peer) {
  Address a = Address::Parse(peer.host()).value();
  a.port = static_cast<std::uint16_t>(peer.port());
  return a;
}

// Connect, FinishConnect and Handshake, each retried on the readiness it asks
// for; the first result that is not a wait.
Result open(WinsockStream& s, const Address& a) {
  Result r = s.Connect(a);
  if (r.status == Status::Failed)
    return r;
  r = Result::WantWrite();
  while (r.Waits()) {
    if (!waitFor(s.Descriptor(), r))
      return Result::Error(WSAETIMEDOUT);
    r = s.FinishConnect();
  }
  return r;
}

std::string readCount(WinsockStream& s, std::size_t count) {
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

// The first result of Peek that is not a wait.
Result peekOutcome(WinsockStream& s) {
  Result r = s.Peek();
  while (r.Waits() && waitFor(s.Descriptor(), r))
    r = s.Peek();
  return r;
}

// Writes a byte at a time until a write fails; the failure.
Result writeUntilFailure(WinsockStream& s) {
  Result r = s.Write("x", 1);
  for (int i = 0; i < 1000 && !r.Waits() && r.status != Status::Failed; ++i) {
    std::this_thread::sleep_for(1ms);
    r = s.Write("x", 1);
  }
  return r;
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
      RemotePeer peer({row.family});
      WinsockStream s;
      CHECK(s.Descriptor() == stream::NoHandle);
      REQUIRE(open(s, addressOf(peer)).status == Status::Done);
      CHECK(s.Descriptor() != stream::NoHandle);
      CHECK(s.PendingError() == 0);
      CHECK_FALSE(s.HasPending());
      CHECK(s.Secured() == nullptr);
      // Small writes leave at once rather than wait to be coalesced.
      BOOL noDelay = FALSE;
      int length = sizeof noDelay;
      REQUIRE(::getsockopt(native(s.Descriptor()), IPPROTO_TCP, TCP_NODELAY,
                           reinterpret_cast<char*>(&noDelay), &length) == 0);
      CHECK(noDelay != FALSE);
      // Not handed down to the programs this one starts.
      DWORD flags = 0;
      REQUIRE(::GetHandleInformation(reinterpret_cast<HANDLE>(s.Descriptor()), &flags));
      CHECK((flags & HANDLE_FLAG_INHERIT) == 0);

      // Nothing there yet: both ask to wait for readability.
      CHECK(s.Peek().status == Status::WantRead);
      char one;
      CHECK(s.Read(&one, 1).status == Status::WantRead);

      const Result w = s.Write("ping\0\xFF", 6);
      CHECK(w.status == Status::Done);
      CHECK(w.count == 6);
      REQUIRE(peer.waitForReceived(6, 60s));
      CHECK(peer.received() == std::string("ping\0\xFF", 6));

      peer.perform({remote::Send("pong\r\n")});
      REQUIRE(waitFor(s.Descriptor(), POLLRDNORM));
      const Result peeked = s.Peek();
      CHECK(peeked.status == Status::Done);
      CHECK(peeked.count == 1);
      CHECK(s.Available() >= 1); // peeking took nothing
      CHECK(readCount(s, 6) == "pong\r\n");
      CHECK(s.Available() == 0);
      CHECK(s.Read(&one, 1).status == Status::WantRead);
    }
  }
}

TEST_CASE("a refused attempt reports the Windows Sockets code") {
  for (const FamilyRow& row : Families) {
    SUBCASE(row.name) {
      Address a = row.family == Family::IPv4 ? Address::LoopbackV4() : Address::LoopbackV6();
      a.port = static_cast<std::uint16_t>(RemotePeer::closedPort(row.family));
      WinsockStream s;
      const Result r = open(s, a);
      CHECK(r.status == Status::Failed);
      CHECK(r.code == 10061);
      CHECK(r.code == stream::error::Refused);
      s.Close();
      CHECK(s.Descriptor() == stream::NoHandle);
      s.Close(); // twice is harmless
    }
  }
}

TEST_CASE("last words, then an orderly end") {
  RemotePeer peer;
  WinsockStream s;
  REQUIRE(open(s, addressOf(peer)).status == Status::Done);
  peer.perform({remote::Send("last words"), remote::Close()});
  CHECK(readCount(s, 10) == "last words");
  const Result end = peekOutcome(s);
  CHECK(end.status == Status::Ended);
  CHECK(end.end == End::Orderly);
  CHECK(s.PendingError() == 0);
  char one;
  CHECK(s.Read(&one, 1).status == Status::Ended);
}

// Windows fails the connection with 10054 once the reset arrives, and may
// drop what was not read yet. Wine gives every byte first, then, depending
// on when its read meets the reset, either 10054 or an orderly end with no
// error pending, after which a send fails with 10054.
TEST_CASE("a reset by the peer") {
  const struct {
    const char* name;
    std::string lastWords;
  } rows[] = {{"with last words", "last words"}, {"at once", ""}};
  const std::string wine = wineinfo::Version();
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      RemotePeer peer;
      WinsockStream s;
      REQUIRE(open(s, addressOf(peer)).status == Status::Done);
      remote::Script steps;
      if (!row.lastWords.empty())
        steps.push_back(remote::Send(row.lastWords));
      steps.push_back(remote::Reset());
      peer.perform(steps);

      std::string got;
      char buffer[64];
      Result r = s.Read(buffer, sizeof buffer);
      for (; r.IsDone() || r.Waits(); r = s.Read(buffer, sizeof buffer)) {
        if (r.IsDone())
          got.append(buffer, r.count);
        else
          REQUIRE(waitFor(s.Descriptor(), r));
      }
      if (wine.empty()) {
        CHECK(r.status == Status::Failed);
        CHECK(r.code == stream::error::Reset);
        CHECK(row.lastWords.compare(0, got.size(), got) == 0); // a beginning, if anything
      } else if (r.status == Status::Ended) {
        CHECK(got == row.lastWords);
        CHECK(r.end == End::Orderly);
        CHECK(s.PendingError() == 0);
        const Result w = writeUntilFailure(s);
        MESSAGE("Wine ", wine, " read this reset as an orderly end; the send after it failed "
                "with ", w.code);
        CHECK(w.status == Status::Failed);
        CHECK(w.code == stream::error::Reset);
      } else {
        MESSAGE("Wine ", wine, " read this reset as ", r.code);
        CHECK(got == row.lastWords);
        CHECK(r.status == Status::Failed);
        CHECK(r.code == stream::error::Reset);
      }
    }
  }
}

// A write never blocks: it takes what fits and then asks for writability;
// once the peer reads again every byte arrives, in order.
TEST_CASE("a write takes what fits, then waits") {
  RemotePeer::Options options;
  options.receiveBuffer = 64 * 1024;
  RemotePeer peer(options);
  peer.script({remote::StopReading()});
  WinsockStream s;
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

  peer.perform({remote::StartReading()});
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

// Bytes the peer sends in a burst all arrive, in order, through reads of
// whatever size the socket gives.
TEST_CASE("a burst from the peer arrives whole") {
  RemotePeer peer;
  WinsockStream s;
  REQUIRE(open(s, addressOf(peer)).status == Status::Done);
  const std::string bytes = pattern(4 * 1024 * 1024);
  peer.perform({remote::Send(bytes), remote::Close()});
  CHECK(readCount(s, bytes.size()) == bytes);
  CHECK(peekOutcome(s).status == Status::Ended);
}

// How a stream takes over an open connection: the socket is released
// without closing, and the new stream goes on where the old one stopped.
TEST_CASE("a released socket lives on") {
  RemotePeer peer;
  auto first = std::make_unique<WinsockStream>();
  REQUIRE(open(*first, addressOf(peer)).status == Status::Done);
  CHECK(first->Write("one", 3).count == 3);
  const stream::Handle h = first->Release();
  REQUIRE(h != stream::NoHandle);
  CHECK(first->Descriptor() == stream::NoHandle);
  CHECK(first->Release() == stream::NoHandle);
  first.reset();

  auto second = std::make_unique<WinsockStream>(h);
  CHECK(second->Descriptor() == h);
  CHECK(second->Write("two", 3).count == 3);
  REQUIRE(peer.waitForReceived(6, 60s));
  CHECK(peer.received() == "onetwo");
  peer.perform({remote::Send("back")});
  CHECK(readCount(*second, 4) == "back");
  CHECK(peer.closedByClient() == 0);

  second.reset(); // closes
  CHECK(eventually([&peer] { return peer.closedByClient() == 1; }));
}

// An attempt the peer's full queue holds back stays on its way, and
// completes once the peer lets it in.
TEST_CASE("a pending attempt completes when the peer lets it in") {
  RemotePeer::Options options;
  options.fullBacklog = true;
  RemotePeer peer(options);
  WinsockStream s;
  const Result started = s.Connect(addressOf(peer));
  REQUIRE(started.status == Status::WantWrite);
  CHECK(s.FinishConnect().status == Status::WantWrite);
  peer.release();
  Result r = Result::WantWrite();
  while (r.Waits()) {
    REQUIRE(waitFor(s.Descriptor(), r));
    r = s.FinishConnect();
  }
  CHECK(r.status == Status::Done);
  CHECK(s.Write("in", 2).count == 2);
  CHECK(peer.waitForReceived(2, 60s));
}

// Numeric addresses read through the Windows Sockets functions as on Linux.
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

// Scopes by number read as on Linux. By name, an interface is one Windows
// knows ("loopback_0"); Wine knows none by name, and the address is then
// none either, as for any unknown interface.
TEST_CASE("scoped addresses") {
  for (const auto& row : addresscases::ScopedRows()) {
    INFO(row.name);
    const auto a = Address::Parse(row.text);
    CHECK(a.has_value() == row.numeric);
    if (!a)
      continue;
    CHECK(a->family == Address::Family::V6);
    CHECK(static_cast<long long>(a->scope) == row.scope);
  }
  const std::string wine = wineinfo::Version();
  const unsigned loopback = ::if_nametoindex("loopback_0");
  const auto byName = Address::Parse("fe80::1%loopback_0");
  if (!wine.empty() && loopback == 0) {
    MESSAGE("Wine ", wine, " knows no interface by name");
    CHECK_FALSE(byName.has_value());
  } else {
    REQUIRE(loopback != 0);
    REQUIRE(byName.has_value());
    CHECK(byName->scope == loopback);
  }
}
