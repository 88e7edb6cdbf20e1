// The TLS stream against a real TLS peer on loopback, driven the way the
// socket component drives it: every step that waits is retried once poll()
// reports the readiness it asked for. Certificates are made when the test
// starts and trusted through SSL_CERT_FILE.
#include "PosixStream.h"
#include "TlsPeer.h"
#include "TlsStream.h"

#include <QTest>

#include <openssl/ssl.h>

#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

using namespace stream;
using namespace std::chrono_literals;
using tlstest::CertRequest;

Q_DECLARE_METATYPE(CertRequest::Issuer)
Q_DECLARE_METATYPE(TlsPeer::Family)
Q_DECLARE_METATYPE(stream::Status)
Q_DECLARE_METATYPE(stream::End)

namespace {

// Long enough for any machine; a step that waits longer has gone wrong.
constexpr int StuckMs = 20000;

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

} // namespace

class TestTlsStream final : public QObject {
  Q_OBJECT

  std::unique_ptr<tlstest::CertFactory> certs;
  tlstest::Identity good; // localhost, 127.0.0.1 and ::1, from the trusted authority

  std::unique_ptr<TlsPeer> peerWith(const tlstest::Identity& id, TlsPeer::Options options = {}) {
    options.identity = id;
    return std::make_unique<TlsPeer>(options);
  }

  // A connected, handshaken stream to peer under the name host.
  std::unique_ptr<TlsStream> open(TlsPeer& peer, const std::string& host,
                                  TlsPeer::Family family = TlsPeer::Family::IPv4) {
    auto s = std::make_unique<TlsStream>(std::make_unique<PosixStream>(), TlsSettings{host, true});
    const Result c = connectTo(*s, loopback(family, peer.port()));
    if (!c.IsDone())
      return nullptr;
    const Result h = handshake(*s);
    if (!h.IsDone()) {
      qWarning("handshake: %s", h.reason.c_str());
      return nullptr;
    }
    return s;
  }

private Q_SLOTS:
  void initTestCase() {
    certs = std::make_unique<tlstest::CertFactory>();
    certs->trustOnlyOwnAuthority();
    CertRequest request;
    request.name = "good";
    request.dnsNames = {"localhost"};
    request.ipAddresses = {"127.0.0.1", "::1"};
    good = certs->issue(request);
  }
  void cleanupTestCase() { certs.reset(); }

  // What the handshake makes of each server: the result, its French reason,
  // and the server name the peer was sent.
  void verification_data() {
    QTest::addColumn<QByteArray>("certName");
    QTest::addColumn<CertRequest::Issuer>("issuer");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<TlsPeer::Family>("family");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("oldProtocolOnly");
    QTest::addColumn<int>("code"); // 0: the handshake succeeds
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("sni"); // what the peer saw; "-" when it saw no handshake end

    using I = CertRequest::Issuer;
    const auto v4 = TlsPeer::Family::IPv4;
    const auto v6 = TlsPeer::Family::IPv6;
    QTest::newRow("good certificate, by name")
        << QByteArray("localhost") << I::TrustedCa << false << v4 << QByteArray("localhost") << true
        << false << 0 << QByteArray() << QByteArray("localhost");
    QTest::newRow("good certificate, by IPv4 address, no server name sent")
        << QByteArray("127.0.0.1") << I::TrustedCa << false << v4 << QByteArray("127.0.0.1") << true
        << false << 0 << QByteArray() << QByteArray("");
    QTest::newRow("[::1] with an address certificate")
        << QByteArray("::1") << I::TrustedCa << false << v6 << QByteArray("[::1]") << true << false
        << 0 << QByteArray() << QByteArray("");
    QTest::newRow("[::1%lo]: the address checked without its scope")
        << QByteArray("::1") << I::TrustedCa << false << v6 << QByteArray("[::1%lo]") << true
        << false << 0 << QByteArray() << QByteArray("");
    QTest::newRow("[::1%lo] against a certificate for another address")
        << QByteArray("127.0.0.1") << I::TrustedCa << false << v6 << QByteArray("[::1%lo]") << true
        << false << TlsVerifyFailed
        << QByteArray("Certificat refus\xE9 : l'adresse du serveur ne correspond pas au "
                      "certificat.")
        << QByteArray("-");
    QTest::newRow("wrong host name")
        << QByteArray("other.example") << I::TrustedCa << false << v4 << QByteArray("localhost")
        << true << false << TlsVerifyFailed
        << QByteArray("Certificat refus\xE9 : le nom du serveur ne correspond pas au certificat.")
        << QByteArray("-");
    QTest::newRow("wrong address")
        << QByteArray("localhost-only") << I::TrustedCa << false << v4 << QByteArray("127.0.0.1")
        << true << false << TlsVerifyFailed
        << QByteArray("Certificat refus\xE9 : l'adresse du serveur ne correspond pas au "
                      "certificat.")
        << QByteArray("-");
    QTest::newRow("expired") << QByteArray("localhost") << I::TrustedCa << true << v4
                             << QByteArray("localhost") << true << false << TlsVerifyFailed
                             << QByteArray("Certificat refus\xE9 : certificat expir\xE9.")
                             << QByteArray("-");
    QTest::newRow("self-signed") << QByteArray("localhost") << I::SelfSigned << false << v4
                                 << QByteArray("localhost") << true << false << TlsVerifyFailed
                                 << QByteArray("Certificat refus\xE9 : certificat auto-sign\xE9.")
                                 << QByteArray("-");
    QTest::newRow("unknown authority")
        << QByteArray("localhost") << I::UnknownCa << false << v4 << QByteArray("localhost") << true
        << false << TlsVerifyFailed
        << QByteArray("Certificat refus\xE9 : autorit\xE9 de certification inconnue.")
        << QByteArray("-");
    QTest::newRow("not verified: self-signed and expired taken")
        << QByteArray("other.example") << I::SelfSigned << true << v4 << QByteArray("localhost")
        << false << false << 0 << QByteArray() << QByteArray("localhost");
    QTest::newRow("TLS 1.0 only: refused")
        << QByteArray("localhost") << I::TrustedCa << false << v4 << QByteArray("localhost") << true
        << true << TlsHandshakeFailed
        << QByteArray("\xC9"
                      "chec de la n\xE9gociation TLS : le serveur ne propose qu'un protocole "
                      "plus ancien que TLS 1.2, refus\xE9.")
        << QByteArray("-");
  }
  void verification() {
    QFETCH(QByteArray, certName);
    QFETCH(CertRequest::Issuer, issuer);
    QFETCH(bool, expired);
    QFETCH(TlsPeer::Family, family);
    QFETCH(QByteArray, host);
    QFETCH(bool, verify);
    QFETCH(bool, oldProtocolOnly);
    QFETCH(int, code);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, sni);

    const std::string name = certName.toStdString();
    CertRequest request;
    request.name = QTest::currentDataTag();
    request.commonName = name;
    request.issuer = issuer;
    request.expired = expired;
    if (name.find_first_not_of("0123456789.:") == std::string::npos)
      request.ipAddresses = {name};
    else
      request.dnsNames = {name};
    TlsPeer::Options options;
    options.family = family;
    if (oldProtocolOnly)
      options.minVersion = options.maxVersion = TLS1_VERSION;
    const auto peer = peerWith(certs->issue(request), options);
    peer->script({tlspeer::Send("welcome\r\n")});

    TlsStream s(std::make_unique<PosixStream>(), {host.toStdString(), verify});
    QVERIFY(connectTo(s, loopback(family, peer->port())).IsDone());
    const Result h = handshake(s);
    if (code == 0) {
      QVERIFY2(h.IsDone(), h.reason.c_str());
      Result last;
      QCOMPARE(readUntil(s, last, 9), std::string("welcome\r\n"));
      const TlsSession session = s.Session();
      QCOMPARE(session.verified, verify);
      QVERIFY(session.protocol == "TLSv1.3" || session.protocol == "TLSv1.2");
      QVERIFY(!session.cipher.empty());
      QCOMPARE(session.subject, "CN=" + name + ", O=Lantrel tests");
      QCOMPARE(session.issuer.find("CN="), std::size_t{0});
      QTRY_COMPARE(peer->handshakes().size(), std::size_t{1});
      QCOMPARE(QByteArray::fromStdString(peer->handshakes().front().serverName), sni);
    } else {
      QCOMPARE(h.status, Status::Failed);
      QCOMPARE(h.code, code);
      QCOMPARE(QByteArray::fromStdString(h.reason), reason);
      s.Close();
      // Nothing of the client's reached the server as data.
      QTRY_COMPARE(peer->handshakes().size(), std::size_t{1});
      QVERIFY(!peer->handshakes().front().ok);
      QCOMPARE(peer->receivedSize(), std::size_t{0});
    }
  }

  // A server that will not talk without a client certificate, which the
  // client does not have: said plainly, at the handshake with TLS 1.2, at
  // the first read with TLS 1.3 (where the server refuses once the client's
  // side of the handshake is done).
  void clientCertificateRequired_data() {
    QTest::addColumn<int>("version");
    QTest::newRow("TLS 1.2") << TLS1_2_VERSION;
    QTest::newRow("TLS 1.3") << TLS1_3_VERSION;
  }
  void clientCertificateRequired() {
    QFETCH(int, version);
    TlsPeer::Options options;
    options.maxVersion = version;
    options.requireClientCertificate = true;
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::Send("never\r\n")});
    TlsStream s(std::make_unique<PosixStream>(), {"localhost", true});
    QVERIFY(connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone());
    Result r = handshake(s);
    if (version == TLS1_3_VERSION) {
      QVERIFY2(r.IsDone(), r.reason.c_str());
      readUntil(s, r);
    }
    QCOMPARE(r.status, Status::Failed);
    QCOMPARE(r.code, version == TLS1_3_VERSION ? TlsProtocolError : TlsHandshakeFailed);
    QCOMPARE(QByteArray::fromStdString(r.reason),
             QByteArray("\xC9"
                        "chec de la n\xE9gociation TLS : le serveur exige un certificat client, "
                        "que Lantrel ne pr\xE9sente pas."));
  }

  // The trust store is what SSL_CERT_FILE names at the time of the
  // connection, even after earlier connections were made with another.
  void trustFollowsTheEnvironment() {
    const auto peer = peerWith(good);
    const auto attempt = [&peer] {
      TlsStream s(std::make_unique<PosixStream>(), {"localhost", true});
      if (!connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone())
        return std::string("no connection");
      return handshake(s).reason;
    };
    QCOMPARE(attempt(), std::string());
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(certs->directory() + "/none.pem"));
    QCOMPARE(attempt(),
             std::string("Certificat refus\xE9 : autorit\xE9 de certification inconnue."));
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(certs->trustedCaFile()));
    QCOMPARE(attempt(), std::string());
  }

  void sessionNotice_data() {
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QByteArray>("notice");
    QTest::newRow("verified") << true
                              << QByteArray(
                                     "Connexion s\xE9"
                                     "curis\xE9"
                                     "e : TLSv1.3, chiffrement TLS_AES_128_GCM_SHA256, "
                                     "certificat \xAB CN=a \xBB \xE9mis par \xAB CN=b \xBB.");
    QTest::newRow("not verified")
        << false
        << QByteArray("Connexion s\xE9"
                      "curis\xE9"
                      "e : TLSv1.3, chiffrement TLS_AES_128_GCM_SHA256, certificat \xAB CN=a \xBB "
                      "\xE9mis par \xAB CN=b \xBB, certificat non v\xE9rifi\xE9 !");
  }
  void sessionNotice() {
    QFETCH(bool, verified);
    QFETCH(QByteArray, notice);
    const TlsSession session{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=a", "CN=b", verified};
    QCOMPARE(QByteArray::fromStdString(TlsStream::SessionNotice(session)), notice);
  }

  // A name from the server is shown as plain text: bytes beyond ASCII and
  // control bytes come out escaped.
  void namesAreEscaped() {
    CertRequest request;
    request.name = "odd";
    request.commonName = "caf\xC3\xA9\n<b>";
    const auto id = certs->issue(request);
    const auto peer = peerWith(id);
    TlsStream s(std::make_unique<PosixStream>(), {"localhost", false});
    QVERIFY(connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone());
    QVERIFY(handshake(s).IsDone());
    const std::string subject = s.Session().subject;
    QVERIFY2(subject.starts_with("CN=caf\\"), subject.c_str());
    for (const char c : subject)
      QVERIFY2(c >= 0x20 && c < 0x7F, subject.c_str());
  }

  // How the stream ends: a close notice, a TCP close without it, a reset.
  void ends_data() {
    QTest::addColumn<int>("how"); // 0 close notice, 1 dropped, 2 reset
    QTest::addColumn<Status>("status");
    QTest::addColumn<End>("end");
    QTest::addColumn<int>("code");
    QTest::newRow("close notice") << 0 << Status::Ended << End::Orderly << 0;
    QTest::newRow("no close notice") << 1 << Status::Ended << End::Truncated << 0;
    QTest::newRow("reset") << 2 << Status::Failed << End::Orderly << ECONNRESET;
  }
  void ends() {
    QFETCH(int, how);
    QFETCH(Status, status);
    QFETCH(End, end);
    QFETCH(int, code);
    const auto peer = peerWith(good);
    const tlspeer::Step last = how == 0   ? tlspeer::Close()
                               : how == 1 ? tlspeer::Drop()
                                          : tlspeer::Reset();
    peer->script({tlspeer::Send("last words\r\n"), tlspeer::WaitText("ok"), last});
    const auto s = open(*peer, "localhost");
    QVERIFY(s);
    Result r;
    QCOMPARE(readUntil(*s, r, 12), std::string("last words\r\n"));
    QVERIFY(writeAll(*s, "ok").IsDone());
    const std::string rest = readUntil(*s, r);
    QCOMPARE(rest, std::string());
    if (r.status == Status::Failed && r.code == 0)
      QFAIL(r.reason.c_str());
    // A reset may show first as the system's pending error.
    if (how == 2 && r.status == Status::Ended)
      QCOMPARE(s->PendingError(), ECONNRESET);
    else {
      QCOMPARE(r.status, status);
      QCOMPARE(r.end, end);
      QCOMPARE(r.code, code);
    }
    // The end stays what every later read sees.
    char byte;
    QCOMPARE(s->Read(&byte, 1).status, r.status);
    QCOMPARE(s->Peek().status, r.status);
  }

  // A close notice right behind the last bytes, the TCP connection kept
  // open until the client answers: the end is there at once, without any
  // readiness, and the client's own notice closes the exchange.
  void closeNoticeBehindTheLastBytes() {
    const auto peer = peerWith(good);
    peer->script(
        {tlspeer::WaitText("QUIT\r\n"), tlspeer::Send("221 bye\r\n"), tlspeer::CloseNotice()});
    const auto s = open(*peer, "localhost");
    QVERIFY(s);
    // What the server sent after the handshake (session tickets) taken first.
    QTRY_VERIFY((s->Peek(), s->Available() == 0));
    QVERIFY(writeAll(*s, "QUIT\r\n").IsDone());
    // Both records (9 bytes and the alert, each with 22 bytes of framing)
    // arrived before the read, so one read meets both.
    QTRY_VERIFY(s->Available() >= 31 + 24);
    std::string got(100, '\0');
    const Result r = drive(*s, [&] { return s->Read(got.data(), got.size()); });
    QVERIFY(r.IsDone());
    QCOMPARE(got.substr(0, r.count), std::string("221 bye\r\n"));
    QCOMPARE(s->Buffered(), std::size_t{1});
    QCOMPARE(s->Peek().status, Status::Ended);
    QCOMPARE(s->Read(got.data(), got.size()).end, End::Orderly);
    s->Shutdown();
    QTRY_COMPARE(peer->closeNotifies(), 1);
  }

  // The client's own close: its close notice reaches the server.
  void shutdownSendsTheCloseNotice() {
    const auto peer = peerWith(good);
    const auto s = open(*peer, "localhost");
    QVERIFY(s);
    QVERIFY(writeAll(*s, "bye\r\n").IsDone());
    s->Shutdown();
    s->Close();
    QTRY_COMPARE(peer->closeNotifies(), 1);
    QCOMPARE(peer->closedWithoutNotice(), 0);
    QCOMPARE(peer->received(), std::string("bye\r\n"));
  }

  // An open plain connection, upgraded once the server agreed.
  void upgradesAPlainConnection() {
    TlsPeer::Options options;
    options.startTls = true;
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::Send("220 ready\r\n"), tlspeer::WaitText("STARTTLS\r\n"),
                  tlspeer::Send("220 go ahead\r\n"), tlspeer::StartTls(),
                  tlspeer::Send("250 secure\r\n")});
    auto plain = std::make_unique<PosixStream>();
    Stream& p = *plain;
    bool started = false;
    QVERIFY(drive(p, [&] {
              if (started)
                return p.FinishConnect();
              started = true;
              return p.Connect(Address::LoopbackV4(static_cast<std::uint16_t>(peer->port())));
            }).IsDone());
    Result r;
    QCOMPARE(readUntil(p, r, 11), std::string("220 ready\r\n"));
    QVERIFY(writeAll(p, "STARTTLS\r\n").IsDone());
    QCOMPARE(readUntil(p, r, 14), std::string("220 go ahead\r\n"));

    const int fd = p.Descriptor();
    TlsStream s(std::move(plain), {"localhost", true});
    QCOMPARE(s.Descriptor(), fd);
    const Result h = handshake(s);
    QVERIFY2(h.IsDone(), h.reason.c_str());
    QVERIFY(s.Session().verified);
    QCOMPARE(readUntil(s, r, 12), std::string("250 secure\r\n"));
    QVERIFY(writeAll(s, "QUIT\r\n").IsDone());
    QTRY_COMPARE(peer->received(), std::string("STARTTLS\r\nQUIT\r\n"));
    QCOMPARE(peer->handshakes().front().serverName, std::string("localhost"));
  }

  // Writes that the peer does not take wait, and once it reads again every
  // byte arrives, in order; the owner retries from where the stream stopped.
  void everyByteWrittenInOrder() {
    TlsPeer::Options options;
    options.receiveBuffer = 16384;
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::StopReading()});
    const auto s = open(*peer, "localhost");
    QVERIFY(s);
    const std::string bytes = pattern(8u << 20);
    std::size_t done = 0;
    bool waited = false;
    while (done < bytes.size()) {
      const Result r = s->Write(bytes.data() + done, bytes.size() - done);
      if (r.Waits()) {
        waited = true;
        break;
      }
      QVERIFY(r.IsDone());
      done += r.count;
    }
    QVERIFY(waited); // the peer stopped reading: the stream had to wait
    QVERIFY(done < bytes.size());
    peer->perform({tlspeer::StartReading()});
    QVERIFY(writeAll(*s, bytes.substr(done)).IsDone());
    QTRY_COMPARE_WITH_TIMEOUT(peer->receivedSize(), bytes.size(), StuckMs);
    QVERIFY(peer->received() == bytes);
  }

  // Bytes the stream holds decrypted are readable without the descriptor
  // saying so, and Available() counts them.
  void heldBytesAreOffered() {
    const auto peer = peerWith(good);
    peer->script({tlspeer::Send(pattern(10000))});
    const auto s = open(*peer, "localhost");
    QVERIFY(s);
    char first[100];
    const Result r = drive(*s, [&] { return s->Read(first, sizeof first); });
    QVERIFY(r.IsDone());
    QCOMPARE(r.count, sizeof first);
    QVERIFY(s->Buffered() > 0);
    QVERIFY(s->Available() >= s->Buffered());
    QCOMPARE(s->Peek().status, Status::Done);
    std::string rest(s->Buffered(), '\0');
    QCOMPARE(s->Read(rest.data(), rest.size()).count, rest.size());
    QCOMPARE(std::string(first, sizeof first) + rest, pattern(10000).substr(0, 100 + rest.size()));
  }

  // A server that answers in plain text is no TLS server.
  void plainServerIsNoTlsServer() {
    TlsPeer::Options options;
    options.startTls = true; // never started: plain text only
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::Send("220 plain text here, nothing secure about it\r\n")});
    TlsStream s(std::make_unique<PosixStream>(), {"localhost", true});
    QVERIFY(connectTo(s, Address::LoopbackV4(static_cast<std::uint16_t>(peer->port()))).IsDone());
    const Result h = handshake(s);
    QCOMPARE(h.status, Status::Failed);
    QCOMPARE(h.code, TlsHandshakeFailed);
    QCOMPARE(
        QByteArray::fromStdString(h.reason),
        QByteArray("\xC9"
                   "chec de la n\xE9gociation TLS : le serveur ne parle pas TLS sur ce port."));
  }
};

QTEST_APPLESS_MAIN(TestTlsStream)
#include "tst_tlsstream.moc"
