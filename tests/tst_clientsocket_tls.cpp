// The client socket over TLS against a real TLS peer on loopback: the order
// of the events around a handshake, the words offered with a refused one,
// notices, the upgrade of an open plain connection and what it refuses.
#include "ClientSocket.h"
#include "TestMain.h"
#include "TlsPeer.h"

#include <random>

using tlstest::CertRequest;

namespace {

// A socket whose events are written down as they come, with Active and, for
// errors, the words the component offers.
struct Client {
  std::unique_ptr<TClientSocket> socket = std::make_unique<TClientSocket>(nullptr);
  QStringList events;
  AnsiString read;

  Client() {
    TClientSocket& s = *socket;
    s.OnConnect = [this](TObject*, TCustomWinSocket*) { note(QStringLiteral("connect")); };
    s.OnDisconnect = [this](TObject*, TCustomWinSocket*) { note(QStringLiteral("disconnect")); };
    s.OnRead = [this](TObject*, TCustomWinSocket* k) { read += k->ReceiveText(); };
    s.OnError = [this](TObject*, TCustomWinSocket* k, TErrorEvent, int& code) {
      note(QStringLiteral("error %1 %2").arg(code).arg(QString::fromLatin1(k->ErrorText())));
      code = 0;
    };
    s.OnNotice = [this](TObject*, TCustomWinSocket*, const AnsiString& text) {
      note(QStringLiteral("notice ") + QString::fromLatin1(text).left(24));
    };
  }
  void note(const QString& what) {
    events << what + (socket->Active() ? QStringLiteral(" [active]") : QString());
  }
  void connectTo(const AnsiString& host, int port) {
    socket->SetHost(host);
    socket->SetPort(port);
    socket->SetActive(true);
  }
};

const QString SessionNotice = QString::fromLatin1("notice Connexion s\xE9"
                                                  "curis\xE9"
                                                  "e : T");

} // namespace

class TestClientSocketTls final : public QObject {
  Q_OBJECT

  std::unique_ptr<tlstest::CertFactory> certs;
  tlstest::Identity good;
  std::vector<AnsiString> reported;

  std::unique_ptr<TlsPeer> peerWith(const tlstest::Identity& id, bool startTls = false) {
    TlsPeer::Options options;
    options.identity = id;
    options.startTls = startTls;
    return std::make_unique<TlsPeer>(options);
  }

private Q_SLOTS:
  void initTestCase() {
    certs = std::make_unique<tlstest::CertFactory>();
    certs->trustOnlyOwnAuthority();
    CertRequest request;
    request.name = "good";
    request.dnsNames = {"localhost"};
    good = certs->issue(request);
  }
  void cleanupTestCase() { certs.reset(); }
  void init() {
    reported.clear();
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
  }
  void cleanup() { QCOMPARE(reported, std::vector<AnsiString>{}); }

  // OnConnect only once the handshake is done, then the session notice; a
  // send before that goes nowhere.
  void connectsAfterTheHandshake() {
    const auto peer = peerWith(good);
    Client c;
    c.connectTo("tls://localhost", peer->port());
    QCOMPARE(c.socket->Socket()->SendText("early"), 0);
    QTRY_COMPARE(c.events.size(), 2);
    QCOMPARE(c.events[0], QStringLiteral("connect [active]"));
    QVERIFY2(c.events[1].startsWith(SessionNotice), qPrintable(c.events[1]));
    QVERIFY(c.socket->Secure());
    QCOMPARE(c.socket->Host(), AnsiString("tls://localhost"));
    c.socket->Socket()->SendText("late");
    QTRY_COMPARE(peer->received(), std::string("late"));
    QCOMPARE(c.socket->Socket()->ErrorText(), AnsiString());
  }

  // A refused certificate is one OnError with words; nothing else follows.
  void refusedHandshakeIsOneError() {
    CertRequest request;
    request.name = "self";
    request.dnsNames = {"localhost"};
    request.issuer = CertRequest::Issuer::SelfSigned;
    const auto peer = peerWith(certs->issue(request));
    Client c;
    c.connectTo("tls://localhost", peer->port());
    QTRY_COMPARE(c.events.size(), 1);
    QVERIFY2(c.events[0].startsWith(QStringLiteral("error %1 Certificat refus").arg(0x7100)),
             qPrintable(c.events[0]));
    QVERIFY(!c.socket->Active());
    QCOMPARE(c.socket->Socket()->ErrorText(), AnsiString());
    QTRY_COMPARE(peer->handshakes().size(), std::size_t{1});
    QCOMPARE(c.events.size(), 1);
  }

  void emptyHostAfterTheScheme() {
    Client c;
    c.socket->SetHost("tls://");
    QVERIFY_THROWS_EXCEPTION(Exception, c.socket->SetActive(true));
    QVERIFY(c.events.isEmpty());
  }

  // The upgrade keeps the connection active; what is sent during the
  // handshake waits and goes out encrypted after it.
  void upgradeInPlace() {
    const auto peer = peerWith(good, true);
    // The server answers the handshake only once released, so that the
    // client's handshake is sure to be under way meanwhile; its first
    // message waits unread until then.
    peer->script({tlspeer::WaitText("STARTTLS\r\n"), tlspeer::Send("220 go\r\n"),
                  tlspeer::StopReading(), tlspeer::WaitRelease(), tlspeer::StartTls(),
                  tlspeer::WaitText("after\r\n"), tlspeer::Send("ok\r\n")});
    Client c;
    c.connectTo("localhost", peer->port());
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
    c.socket->Socket()->SendText("STARTTLS\r\n");
    QTRY_COMPARE(c.read, AnsiString("220 go\r\n"));
    c.socket->StartTLS();
    QVERIFY(c.socket->Active());
    QVERIFY(!c.socket->Secure()); // not until the handshake is done
    QCOMPARE(c.socket->Socket()->SendText("after\r\n"), 0);
    try {
      c.socket->StartTLS();
      QFAIL("a second upgrade was started");
    } catch (const Exception& e) {
      QCOMPARE(e.Message(), AnsiString("La connexion est d\xE9j\xE0 en cours de s\xE9"
                                       "curisation."));
    }
    peer->release();
    QTRY_COMPARE(c.read, AnsiString("220 go\r\nok\r\n"));
    QCOMPARE(c.events.size(), 2);
    QVERIFY2(c.events[1].startsWith(SessionNotice) && c.events[1].endsWith(" [active]"),
             qPrintable(c.events[1]));
    QCOMPARE(peer->received(), std::string("STARTTLS\r\nafter\r\n"));
    QVERIFY(peer->handshakes().front().ok);

    c.socket->SetActive(false);
    QCOMPARE(c.events.last(), QStringLiteral("disconnect"));
    QTRY_COMPARE(peer->closeNotifies(), 1);
  }

  // A program may upgrade from its read handler, as soon as the server's
  // agreement arrives.
  void upgradeFromTheReadHandler() {
    const auto peer = peerWith(good, true);
    peer->script({tlspeer::WaitText("STARTTLS\r\n"), tlspeer::Send("220 go\r\n"),
                  tlspeer::StartTls(), tlspeer::Send("250 secure\r\n")});
    Client c;
    c.socket->OnRead = [&c](TObject*, TCustomWinSocket* k) {
      c.read += k->ReceiveText();
      if (c.read == "220 go\r\n")
        c.socket->StartTLS();
    };
    c.connectTo("localhost", peer->port());
    QTRY_VERIFY(c.socket->Active());
    c.socket->Socket()->SendText("STARTTLS\r\n");
    QTRY_COMPARE(c.read, AnsiString("220 go\r\n250 secure\r\n"));
    QVERIFY(c.socket->Secure());
    QCOMPARE(c.events.size(), 2);
    QVERIFY2(c.events[1].startsWith(SessionNotice), qPrintable(c.events[1]));
  }

  // A refused upgrade: OnError with the reason while still active, then the
  // close; what was sent during the handshake never leaves, in the clear or
  // otherwise.
  void upgradeRefused() {
    CertRequest request;
    request.name = "other";
    request.dnsNames = {"other.example"};
    const auto peer = peerWith(certs->issue(request), true);
    peer->script({tlspeer::WaitText("STARTTLS\r\n"), tlspeer::Send("220 go\r\n"),
                  tlspeer::StopReading(), tlspeer::WaitRelease(), tlspeer::StartTls()});
    Client c;
    c.connectTo("localhost", peer->port());
    QTRY_COMPARE(c.events, QStringList{"connect [active]"});
    c.socket->Socket()->SendText("STARTTLS\r\n");
    QTRY_COMPARE(c.read, AnsiString("220 go\r\n"));
    c.socket->StartTLS();
    c.socket->Socket()->SendText("secret\r\n");
    peer->release();
    QTRY_COMPARE(c.events.size(), 3);
    QCOMPARE(c.events[1], QString::fromLatin1("error %1 Certificat refus\xE9 : le nom du serveur "
                                              "ne correspond pas au certificat. [active]")
                              .arg(0x7100));
    QCOMPARE(c.events[2], QStringLiteral("disconnect"));
    QTRY_COMPARE(peer->handshakes().size(), std::size_t{1});
    QCOMPARE(peer->received(), std::string("STARTTLS\r\n"));
  }

  // Random traffic both ways over TLS: sends of random sizes, a server that
  // pauses, stops and resumes reading, and a client that sends from its read
  // handler too. Every byte arrives, in order, each way, and the orderly end
  // comes after the last of them.
  void randomTrafficArrivesWhole_data() {
    QTest::addColumn<unsigned>("seed");
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u})
      QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
  }
  void randomTrafficArrivesWhole() {
    QFETCH(unsigned, seed);
    std::mt19937 random(seed);
    const auto below = [&random](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto bytes = [&random](std::size_t n) {
      std::string b(n, '\0');
      for (char& c : b)
        c = static_cast<char>(random() & 0xFF);
      return b;
    };

    std::string fromServer;
    tlspeer::Script steps;
    for (int i = 0; i < 40; ++i) {
      switch (below(5)) {
      case 0:
        steps.push_back(tlspeer::Pause(std::chrono::milliseconds(below(3))));
        break;
      case 1:
        steps.push_back(tlspeer::StopReading());
        steps.push_back(tlspeer::Pause(std::chrono::milliseconds(below(3))));
        steps.push_back(tlspeer::StartReading());
        break;
      default: {
        const std::string chunk = bytes(1 + below(below(2) ? 100 : 100000));
        fromServer += chunk;
        steps.push_back(tlspeer::Send(chunk));
      }
      }
    }
    std::string fromClient;
    std::vector<std::string> clientChunks;
    for (int i = 0; i < 30; ++i) {
      clientChunks.push_back(bytes(1 + below(below(2) ? 50 : 200000)));
      fromClient += clientChunks.back();
    }
    steps.push_back(tlspeer::WaitReceived(fromClient.size()));
    steps.push_back(tlspeer::Close());
    TlsPeer::Options options;
    options.identity = good;
    options.receiveBuffer = 32768;
    TlsPeer peer(options);
    peer.script(steps);

    Client c;
    std::size_t next = 0;
    c.socket->OnRead = [&](TObject*, TCustomWinSocket* k) {
      c.read += k->ReceiveText();
      if (next < clientChunks.size() && below(2))
        k->SendText(clientChunks[next++]);
    };
    c.connectTo("tls://localhost", peer.port());
    QTRY_VERIFY(c.socket->Secure());
    while (next < clientChunks.size()) {
      c.socket->Socket()->SendText(clientChunks[next++]);
      QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(c.events.endsWith(QStringLiteral("disconnect")), 60000);
    QVERIFY(c.read == fromServer);
    QVERIFY(peer.received() == fromClient);
    QCOMPARE(peer.closedWithoutNotice(), 0);
  }

  // What the upgrade refuses, in French, changing nothing.
  void upgradeRefusals() {
    Client c;
    QVERIFY_THROWS_EXCEPTION(Exception, c.socket->StartTLS()); // no connection

    const auto secure = peerWith(good);
    c.connectTo("tls://localhost", secure->port());
    QTRY_VERIFY(c.socket->Secure());
    try {
      c.socket->StartTLS();
      QFAIL("an upgrade of a secure connection was taken");
    } catch (const Exception& e) {
      QCOMPARE(e.Message(), AnsiString("La connexion est d\xE9j\xE0 s\xE9"
                                       "curis\xE9"
                                       "e."));
    }
    QVERIFY(c.socket->Secure());
    QCOMPARE(c.events.size(), 2);
    c.socket->SetActive(false);

    // Bytes still waiting to go out in the clear: the upgrade would mix them
    // into the handshake, so it is refused until they are gone.
    TlsPeer::Options options;
    options.identity = good;
    options.startTls = true;
    options.receiveBuffer = 16384;
    TlsPeer plain(options);
    plain.script({tlspeer::StopReading()});
    Client p;
    p.connectTo("localhost", plain.port());
    QTRY_VERIFY(p.socket->Active());
    p.socket->Socket()->SendText(AnsiString(8u << 20, 'x'));
    QVERIFY(p.socket->PendingSendBytes() > 0);
    try {
      p.socket->StartTLS();
      QFAIL("an upgrade behind queued bytes was taken");
    } catch (const Exception& e) {
      QVERIFY(e.Message().starts_with("Des octets attendent encore"));
    }
    QVERIFY(p.socket->Active());
    QVERIFY(!p.socket->Secure());
  }
};

LANTREL_TEST_MAIN(TestClientSocketTls)
#include "tst_clientsocket_tls.moc"
