// The TLS stream against a real TLS peer on loopback, driven the way the
// socket component drives it: every step that waits is retried once poll()
// reports the readiness it asked for. Certificates are made when the test
// starts and trusted through SSL_CERT_FILE.
#include "PosixStream.h"
#include "TlsPeer.h"
#include "TlsStream.h"
#include "TlsTexts.h"
#include "TlsVerificationCases.h"

#include <doctest/doctest.h>

#include <openssl/ssl.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace stream;
using namespace std::chrono_literals;
using tlstest::CertRequest;

namespace {

// Long enough for any machine; a step that waits longer has gone wrong.
constexpr int StuckMs = 60000;

// Runs step until it no longer waits, waiting each time for what it asks.
Result drive(const Stream& s, const std::function<Result()>& step) {
  for (;;) {
    const Result r = step();
    if (!r.Waits())
      return r;
    pollfd p{s.Descriptor(), static_cast<short>(r.status == Status::WantWrite ? POLLOUT : POLLIN),
             0};
    if (::poll(&p, 1, StuckMs) <= 0)
      return Result::Error(-1, "no readiness came");
  }
}

// Polls a condition that the peer's thread or the network changes.
template <typename Condition> bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StuckMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Result connectTo(TlsStream& s, const Address& address) {
  bool started = false;
  return drive(s, [&] {
    if (started)
      return s.FinishConnect();
    started = true;
    return s.Connect(address);
  });
}

Result handshake(TlsStream& s) {
  return drive(s, [&s] { return s.Handshake(); });
}

Result writeAll(Stream& s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const Result r = drive(s, [&] { return s.Write(bytes.data() + done, bytes.size() - done); });
    if (!r.IsDone())
      return r;
    done += r.count;
  }
  return Result::Done(done);
}

// Reads until the stream ends or fails, or until want bytes came.
std::string readUntil(Stream& s, Result& last, std::size_t want = SIZE_MAX) {
  std::string got;
  char buffer[65536];
  while (got.size() < want) {
    last = drive(s, [&] { return s.Read(buffer, sizeof buffer); });
    if (!last.IsDone())
      break;
    got.append(buffer, last.count);
  }
  return got;
}

Address loopback(TlsPeer::Family family, int port) {
  const auto p = static_cast<std::uint16_t>(port);
  return family == TlsPeer::Family::IPv6 ? Address::LoopbackV6(p) : Address::LoopbackV4(p);
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The certificates of one test: an authority the client trusts alone, and a
// good certificate from it for localhost, 127.0.0.1 and ::1.
struct Certificates {
  tlstest::CertFactory certs;
  tlstest::Identity good;

  Certificates() {
    certs.trustOnlyOwnAuthority();
    CertRequest request;
    request.name = "good";
    request.dnsNames = {"localhost"};
    request.ipAddresses = {"127.0.0.1", "::1"};
    good = certs.issue(request);
  }

  std::unique_ptr<TlsPeer> peerWith(const tlstest::Identity& id, TlsPeer::Options options = {}) {
    options.identity = id;
    return std::make_unique<TlsPeer>(options);
  }

  // A connected, handshaken stream to peer under the name host.
  static std::unique_ptr<TlsStream> open(TlsPeer& peer, const std::string& host,
                                         TlsPeer::Family family = TlsPeer::Family::IPv4) {
    auto s = std::make_unique<TlsStream>(std::make_unique<PosixStream>(), TlsSettings{host, true});
    const Result c = connectTo(*s, loopback(family, peer.port()));
    if (!c.IsDone())
      return nullptr;
    const Result h = handshake(*s);
    if (!h.IsDone()) {
      MESSAGE("handshake: ", h.reason);
      return nullptr;
    }
    return s;
  }
};

} // namespace

// What the handshake makes of each server (TlsVerificationCases.h).
TEST_CASE_FIXTURE(Certificates, "verification") {
  using tlscases::Issuer;
  for (const tlscases::Verification& row : tlscases::Verifications()) {
    SUBCASE(row.name) {
      CertRequest request;
      request.name = row.name;
      request.commonName = row.certName;
      request.issuer = row.issuer == Issuer::TrustedCa   ? CertRequest::Issuer::TrustedCa
                       : row.issuer == Issuer::UnknownCa ? CertRequest::Issuer::UnknownCa
                                                         : CertRequest::Issuer::SelfSigned;
      request.expired = row.expired;
      if (tlscases::IsAddress(row.certName))
        request.ipAddresses = {row.certName};
      else
        request.dnsNames = {row.certName};
      TlsPeer::Options options;
      const TlsPeer::Family family = row.v6 ? TlsPeer::Family::IPv6 : TlsPeer::Family::IPv4;
      options.family = family;
      if (row.oldProtocolOnly)
        options.minVersion = options.maxVersion = TLS1_VERSION;
      const auto peer = peerWith(certs.issue(request), options);
      peer->script({tlspeer::Send("welcome\r\n")});

      TlsStream s(std::make_unique<PosixStream>(), {row.host, row.verify});
      REQUIRE(connectTo(s, loopback(family, peer->port())).IsDone());
      CHECK(s.Secured() == nullptr);
      const Result h = handshake(s);
      if (row.code == 0) {
        INFO(h.reason);
        REQUIRE(h.IsDone());
        Result last;
        CHECK(readUntil(s, last, 9) == "welcome\r\n");
        REQUIRE(s.Secured() != nullptr);
        const TlsSession session = *s.Secured();
        CHECK(session.verified == row.verify);
        CHECK((session.protocol == "TLSv1.3" || session.protocol == "TLSv1.2"));
        CHECK(!session.cipher.empty());
        CHECK(session.subject == "CN=" + row.certName + ", O=Lantrel tests");
        CHECK(session.issuer.find("CN=") == 0);
        REQUIRE(eventually([&peer] { return peer->handshakes().size() == 1; }));
        CHECK(peer->handshakes().front().serverName == row.sni);
      } else {
        CHECK(h.status == Status::Failed);
        CHECK(h.code == row.code);
        CHECK(h.reason == row.reason);
        CHECK(s.Secured() == nullptr);
        s.Close();
        // Nothing of the client's reached the server as data.
        REQUIRE(eventually([&peer] { return peer->handshakes().size() == 1; }));
        CHECK(!peer->handshakes().front().ok);
        CHECK(peer->receivedSize() == 0);
      }
    }
  }
}

// A server that will not talk without a client certificate, which the
// client does not have: said plainly, at the handshake with TLS 1.2, at
// the first read with TLS 1.3 (where the server refuses once the client's
// side of the handshake is done).
TEST_CASE_FIXTURE(Certificates, "a client certificate required") {
  const struct {
    const char* name;
    int version;
  } rows[] = {{"TLS 1.2", TLS1_2_VERSION}, {"TLS 1.3", TLS1_3_VERSION}};
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      TlsPeer::Options options;
      options.maxVersion = row.version;
      options.requireClientCertificate = true;
      const auto peer = peerWith(good, options);
      peer->script({tlspeer::Send("never\r\n")});
      TlsStream s(std::make_unique<PosixStream>(), {"localhost", true});
      REQUIRE(connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone());
      Result r = handshake(s);
      if (row.version == TLS1_3_VERSION) {
        INFO(r.reason);
        REQUIRE(r.IsDone());
        readUntil(s, r);
      }
      CHECK(r.status == Status::Failed);
      CHECK(r.code == (row.version == TLS1_3_VERSION ? TlsProtocolError : TlsHandshakeFailed));
      CHECK(r.reason == "\xC9"
                        "chec de la n\xE9gociation TLS : le serveur exige un certificat client, "
                        "que Lantrel ne pr\xE9sente pas.");
    }
  }
}

// The trust store is what SSL_CERT_FILE names at the time of the
// connection, even after earlier connections were made with another.
TEST_CASE_FIXTURE(Certificates, "the trust follows the environment") {
  const auto peer = peerWith(good);
  const auto attempt = [&peer] {
    TlsStream s(std::make_unique<PosixStream>(), {"localhost", true});
    if (!connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone())
      return std::string("no connection");
    return handshake(s).reason;
  };
  CHECK(attempt() == "");
  ::setenv("SSL_CERT_FILE", (certs.directory() + "/none.pem").c_str(), 1);
  CHECK(attempt() == "Certificat refus\xE9 : autorit\xE9 de certification inconnue.");
  ::setenv("SSL_CERT_FILE", certs.trustedCaFile().c_str(), 1);
  CHECK(attempt() == "");
}

TEST_CASE("the session notice") {
  const struct {
    const char* name;
    bool verified;
    std::string notice;
  } rows[] = {
      {"verified", true,
       "Connexion s\xE9"
       "curis\xE9"
       "e : TLSv1.3, chiffrement TLS_AES_128_GCM_SHA256, certificat \xAB CN=a \xBB \xE9mis par "
       "\xAB CN=b \xBB."},
      {"not verified", false,
       "Connexion s\xE9"
       "curis\xE9"
       "e : TLSv1.3, chiffrement TLS_AES_128_GCM_SHA256, certificat \xAB CN=a \xBB \xE9mis par "
       "\xAB CN=b \xBB, certificat non v\xE9rifi\xE9 !"},
  };
  for (const auto& row : rows) {
    INFO(row.name);
    const TlsSession session{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=a", "CN=b", row.verified};
    CHECK(tls::SessionNotice(session) == row.notice);
  }
}

// The words of the outcomes that no peer of these tests can bring about, and
// the detail each one takes.
TEST_CASE("the failure texts") {
  const std::string negotiation = "\xC9"
                                  "chec de la n\xE9gociation TLS : ";
  const struct {
    tls::Failure failure;
    std::string detail;
    std::string text;
  } rows[] = {
      {tls::Failure::Setup, "no memory", negotiation + "no memory."},
      {tls::Failure::HostUncheckable, "h\xF4te",
       "Certificat refus\xE9 : impossible de v\xE9rifier le certificat pour \xAB h\xF4te \xBB."},
      {tls::Failure::ServerClosed, "", negotiation + "le serveur a ferm\xE9 la connexion."},
      {tls::Failure::NoSharedCipher, "", negotiation + "aucun chiffrement commun avec le serveur."},
      {tls::Failure::Interrupted, "", negotiation + "connexion interrompue."},
      {tls::Failure::Interrupted, "bad record mac", negotiation + "erreur bad record mac."},
      {tls::Failure::Broken, "", "Erreur TLS : session rompue."},
      {tls::Failure::Broken, "bad record mac", "Erreur TLS : bad record mac."},
      {tls::Failure::CertificateRefused, tls::VerifyReason(X509_V_ERR_CERT_REVOKED),
       "Certificat refus\xE9 : certificat r\xE9voqu\xE9."},
  };
  for (const auto& row : rows) {
    INFO(row.text);
    CHECK(tls::FailureText(row.failure, row.detail) == row.text);
  }
  CHECK(tls::VerifyReason(X509_V_ERR_UNABLE_TO_GET_CRL)
            .starts_with("v\xE9rification impossible (erreur " +
                         std::to_string(X509_V_ERR_UNABLE_TO_GET_CRL) + " : "));
}

// A name from the server is shown as plain text: bytes beyond ASCII and
// control bytes come out escaped.
TEST_CASE_FIXTURE(Certificates, "names are escaped") {
  CertRequest request;
  request.name = "odd";
  request.commonName = "caf\xC3\xA9\n<b>";
  const auto id = certs.issue(request);
  const auto peer = peerWith(id);
  TlsStream s(std::make_unique<PosixStream>(), {"localhost", false});
  REQUIRE(connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone());
  REQUIRE(handshake(s).IsDone());
  REQUIRE(s.Secured() != nullptr);
  const std::string subject = s.Secured()->subject;
  INFO(subject);
  CHECK(subject.starts_with("CN=caf\\"));
  for (const char c : subject)
    CHECK((c >= 0x20 && c < 0x7F));
}

// How the stream ends: a close notice, a TCP close without it, a reset.
TEST_CASE_FIXTURE(Certificates, "the ends") {
  const struct {
    const char* name;
    int how; // 0 close notice, 1 dropped, 2 reset
    Status status;
    End end;
    int code;
  } rows[] = {
      {"close notice", 0, Status::Ended, End::Orderly, 0},
      {"no close notice", 1, Status::Ended, End::Truncated, 0},
      {"reset", 2, Status::Failed, End::Orderly, ECONNRESET},
  };
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      const auto peer = peerWith(good);
      const tlspeer::Step last = row.how == 0   ? tlspeer::Close()
                                 : row.how == 1 ? tlspeer::Drop()
                                                : tlspeer::Reset();
      peer->script({tlspeer::Send("last words\r\n"), tlspeer::WaitText("ok"), last});
      const auto s = open(*peer, "localhost");
      REQUIRE(s);
      Result r;
      CHECK(readUntil(*s, r, 12) == "last words\r\n");
      REQUIRE(writeAll(*s, "ok").IsDone());
      const std::string rest = readUntil(*s, r);
      CHECK(rest == "");
      if (r.status == Status::Failed && r.code == 0)
        FAIL(r.reason);
      // A reset may show first as the system's pending error.
      if (row.how == 2 && r.status == Status::Ended) {
        CHECK(s->PendingError() == ECONNRESET);
      } else {
        CHECK(r.status == row.status);
        CHECK(r.end == row.end);
        CHECK(r.code == row.code);
      }
      // The end stays what every later read sees.
      char byte;
      CHECK(s->Read(&byte, 1).status == r.status);
      CHECK(s->Peek().status == r.status);
    }
  }
}

// A close notice right behind the last bytes, the TCP connection kept
// open until the client answers: the end is there at once, without any
// readiness, and the client's own notice closes the exchange.
TEST_CASE_FIXTURE(Certificates, "a close notice behind the last bytes") {
  const auto peer = peerWith(good);
  peer->script(
      {tlspeer::WaitText("QUIT\r\n"), tlspeer::Send("221 bye\r\n"), tlspeer::CloseNotice()});
  const auto s = open(*peer, "localhost");
  REQUIRE(s);
  // What the server sent after the handshake (session tickets) taken first.
  REQUIRE(eventually([&s] { return (s->Peek(), s->Available() == 0); }));
  REQUIRE(writeAll(*s, "QUIT\r\n").IsDone());
  // Both records (9 bytes and the alert, each with 22 bytes of framing)
  // arrived before the read, so one read meets both.
  REQUIRE(eventually([&s] { return s->Available() >= 31 + 24; }));
  std::string got(100, '\0');
  const Result r = drive(*s, [&] { return s->Read(got.data(), got.size()); });
  REQUIRE(r.IsDone());
  CHECK(got.substr(0, r.count) == "221 bye\r\n");
  CHECK(s->HasPending());
  CHECK(s->Peek().status == Status::Ended);
  CHECK(s->Read(got.data(), got.size()).end == End::Orderly);
  s->Shutdown();
  CHECK(eventually([&peer] { return peer->closeNotifies() == 1; }));
}

// The client's own close: its close notice reaches the server.
TEST_CASE_FIXTURE(Certificates, "Shutdown sends the close notice") {
  const auto peer = peerWith(good);
  const auto s = open(*peer, "localhost");
  REQUIRE(s);
  REQUIRE(writeAll(*s, "bye\r\n").IsDone());
  s->Shutdown();
  s->Close();
  CHECK(eventually([&peer] { return peer->closeNotifies() == 1; }));
  CHECK(peer->closedWithoutNotice() == 0);
  CHECK(peer->received() == "bye\r\n");
}

// An open plain connection, upgraded once the server agreed.
TEST_CASE_FIXTURE(Certificates, "a plain connection upgraded") {
  TlsPeer::Options options;
  options.startTls = true;
  const auto peer = peerWith(good, options);
  peer->script({tlspeer::Send("220 ready\r\n"), tlspeer::WaitText("STARTTLS\r\n"),
                tlspeer::Send("220 go ahead\r\n"), tlspeer::StartTls(),
                tlspeer::Send("250 secure\r\n")});
  auto plain = std::make_unique<PosixStream>();
  Stream& p = *plain;
  bool started = false;
  REQUIRE(drive(p, [&] {
            if (started)
              return p.FinishConnect();
            started = true;
            return p.Connect(Address::LoopbackV4(static_cast<std::uint16_t>(peer->port())));
          }).IsDone());
  Result r;
  CHECK(readUntil(p, r, 11) == "220 ready\r\n");
  REQUIRE(writeAll(p, "STARTTLS\r\n").IsDone());
  CHECK(readUntil(p, r, 14) == "220 go ahead\r\n");

  const Handle fd = p.Descriptor();
  TlsStream s(std::move(plain), {"localhost", true});
  CHECK(s.Descriptor() == fd);
  const Result h = handshake(s);
  INFO(h.reason);
  REQUIRE(h.IsDone());
  REQUIRE(s.Secured() != nullptr);
  CHECK(s.Secured()->verified);
  CHECK(readUntil(s, r, 12) == "250 secure\r\n");
  REQUIRE(writeAll(s, "QUIT\r\n").IsDone());
  CHECK(eventually([&peer] { return peer->received() == "STARTTLS\r\nQUIT\r\n"; }));
  CHECK(peer->handshakes().front().serverName == "localhost");
}

// Writes that the peer does not take wait, and once it reads again every
// byte arrives, in order; the owner retries from where the stream stopped.
TEST_CASE_FIXTURE(Certificates, "every byte written, in order") {
  TlsPeer::Options options;
  options.receiveBuffer = 16384;
  const auto peer = peerWith(good, options);
  peer->script({tlspeer::StopReading()});
  const auto s = open(*peer, "localhost");
  REQUIRE(s);
  const std::string bytes = pattern(8u << 20);
  std::size_t done = 0;
  bool waited = false;
  while (done < bytes.size()) {
    const Result r = s->Write(bytes.data() + done, bytes.size() - done);
    if (r.Waits()) {
      waited = true;
      break;
    }
    REQUIRE(r.IsDone());
    done += r.count;
  }
  CHECK(waited); // the peer stopped reading: the stream had to wait
  CHECK(done < bytes.size());
  peer->perform({tlspeer::StartReading()});
  REQUIRE(writeAll(*s, bytes.substr(done)).IsDone());
  REQUIRE(eventually([&] { return peer->receivedSize() == bytes.size(); }));
  CHECK(peer->received() == bytes);
}

// Bytes the stream holds decrypted are readable without the descriptor
// saying so, and Available() counts them.
TEST_CASE_FIXTURE(Certificates, "held bytes are offered") {
  const auto peer = peerWith(good);
  peer->script({tlspeer::Send(pattern(10000))});
  const auto s = open(*peer, "localhost");
  REQUIRE(s);
  char first[100];
  const Result r = drive(*s, [&] { return s->Read(first, sizeof first); });
  REQUIRE(r.IsDone());
  CHECK(r.count == sizeof first);
  REQUIRE(s->HasPending());
  CHECK(s->Available() > 0);
  CHECK(s->Peek().status == Status::Done);
  // Every read while the stream says it holds bytes gives some, without
  // waiting for the descriptor.
  std::string rest;
  while (s->HasPending()) {
    char buffer[64];
    const Result held = s->Read(buffer, sizeof buffer);
    REQUIRE(held.IsDone());
    rest.append(buffer, held.count);
  }
  CHECK(!rest.empty());
  CHECK(std::string(first, sizeof first) + rest == pattern(10000).substr(0, 100 + rest.size()));
}

// A server that answers in plain text is no TLS server.
TEST_CASE_FIXTURE(Certificates, "a plain server is no TLS server") {
  TlsPeer::Options options;
  options.startTls = true; // never started: plain text only
  const auto peer = peerWith(good, options);
  peer->script({tlspeer::Send("220 plain text here, nothing secure about it\r\n")});
  TlsStream s(std::make_unique<PosixStream>(), {"localhost", true});
  REQUIRE(connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone());
  const Result h = handshake(s);
  CHECK(h.status == Status::Failed);
  CHECK(h.code == TlsHandshakeFailed);
  CHECK(h.reason == "\xC9"
                    "chec de la n\xE9gociation TLS : le serveur ne parle pas TLS sur ce port.");
}
