// Secure connections as a person meets them in the main window, against a
// real TLS peer on loopback: CONNECT tls://, every way a certificate or a
// handshake is refused, tls-insecure://, the ends of a session, DISC and the
// window's close, a STARTTLS upgrade by its key and by the input line's menu,
// and 8 MB typed to a peer that stops reading. The certificates are made when
// the test starts and trusted through SSL_CERT_FILE.
#include "MainUnit.h"
#include "TestMain.h"
#include "TlsPeer.h"
#include "WindowDriver.h"
#include "WordUnit.h"

#include "Ansi.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <openssl/ssl.h>

#include <algorithm>

using tlstest::CertRequest;
using Family = TlsPeer::Family;

Q_DECLARE_METATYPE(CertRequest::Issuer)
Q_DECLARE_METATYPE(TlsPeer::Family)

namespace {

const AnsiString Connected = "Connect\xE9.";
const AnsiString Disconnected = "D\xE9"
                                "connect\xE9.";
const AnsiString EmptyLine = "-- ligne vide --";
const AnsiString NotSent = "Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.";
const AnsiString SessionStart = "Connexion s\xE9"
                                "curis\xE9"
                                "e : TLSv1.3, chiffrement ";
const AnsiString Unverified = ", certificat non v\xE9rifi\xE9 !";
const AnsiString Truncated =
    "Le serveur a ferm\xE9 la session TLS sans l'annoncer : la fin a pu \xEAtre coup\xE9"
    "e.";

using testing::Line;

} // namespace

class TestMainUnitTls final : public QObject {
  Q_OBJECT

  std::unique_ptr<tlstest::CertFactory> certs;
  tlstest::Identity good; // localhost, 127.0.0.1 and ::1, from the trusted authority
  testing::Window driver;
  std::unique_ptr<TMain>& form = driver.form;
  std::vector<AnsiString> reported;

  std::vector<Line> transcript() const { return driver.transcript(); }
  std::vector<Line> linesFrom(std::size_t from) const { return driver.linesFrom(from); }
  bool hasLine(const Line& line) const { return driver.hasLine(line); }
  bool hasLineStarting(const AnsiString& start) const {
    const std::vector<Line> all = transcript();
    return std::any_of(all.begin(), all.end(), [&start](const Line& l) {
      return l.text.starts_with(start) && l.color == clNotice;
    });
  }
  int countOf(const AnsiString& text) const {
    const std::vector<Line> all = transcript();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&text](const Line& l) { return l.text == text; }));
  }

  void typeLine(const QString& text) { driver.typeLine(text); }

  std::unique_ptr<TlsPeer> peerWith(const tlstest::Identity& id, TlsPeer::Options options = {}) {
    options.identity = id;
    return std::make_unique<TlsPeer>(options);
  }

  // PORT and CONNECT as typed, then waits for the session notice.
  void connectTo(const TlsPeer& peer, const QString& host) {
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT ") + host);
    QTRY_VERIFY(hasLineStarting(SessionStart));
    QVERIFY(form->Client->Active());
    QVERIFY(form->Client->Secure());
  }

  // The input line's own menu entry, as a person picks it.
  void pickMenuEntry(const QString& caption) { driver.pickInputLineEntry(caption); }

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

  void init() {
    reported.clear();
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
    driver.open();
  }
  void cleanup() {
    form.reset();
    QCOMPARE(reported, std::vector<AnsiString>{});
    QCOMPARE(Separator, ' ');
  }

  // Connecting with tls:// and tls-insecure:// to each kind of server: what
  // the transcript says, whether the session opens, and the server name the
  // server was sent (none for an address).
  void connecting_data() {
    QTest::addColumn<QByteArray>("certName");
    QTest::addColumn<CertRequest::Issuer>("issuer");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("oldProtocolOnly");
    QTest::addColumn<Family>("family");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("refusal"); // empty: the session opens
    QTest::addColumn<QByteArray>("sni");

    using I = CertRequest::Issuer;
    const auto v4 = Family::IPv4;
    QTest::newRow("good certificate")
        << QByteArray("localhost") << I::TrustedCa << false << false << v4
        << QStringLiteral("tls://localhost") << QByteArray() << QByteArray("localhost");
    QTest::newRow("scheme in any case, IPv4 address: no server name sent")
        << QByteArray("127.0.0.1") << I::TrustedCa << false << false << v4
        << QStringLiteral("TLS://127.0.0.1") << QByteArray() << QByteArray("");
    QTest::newRow("[::1] with an address certificate")
        << QByteArray("::1") << I::TrustedCa << false << false << Family::IPv6
        << QStringLiteral("tls://[::1]") << QByteArray() << QByteArray("");
    QTest::newRow("wrong host name")
        << QByteArray("mail.example") << I::TrustedCa << false << false << v4
        << QStringLiteral("tls://localhost")
        << QByteArray("Certificat refus\xE9 : le nom du serveur ne correspond pas au certificat.")
        << QByteArray();
    QTest::newRow("expired") << QByteArray("localhost") << I::TrustedCa << true << false << v4
                             << QStringLiteral("tls://localhost")
                             << QByteArray("Certificat refus\xE9 : certificat expir\xE9.")
                             << QByteArray();
    QTest::newRow("self-signed") << QByteArray("localhost") << I::SelfSigned << false << false << v4
                                 << QStringLiteral("tls://localhost")
                                 << QByteArray("Certificat refus\xE9 : certificat auto-sign\xE9.")
                                 << QByteArray();
    QTest::newRow("unknown authority")
        << QByteArray("localhost") << I::UnknownCa << false << false << v4
        << QStringLiteral("tls://localhost")
        << QByteArray("Certificat refus\xE9 : autorit\xE9 de certification inconnue.")
        << QByteArray();
    QTest::newRow("TLS 1.0 only")
        << QByteArray("localhost") << I::TrustedCa << false << true << v4
        << QStringLiteral("tls://localhost")
        << QByteArray("\xC9"
                      "chec de la n\xE9gociation TLS : le serveur ne propose qu'un protocole "
                      "plus ancien que TLS 1.2, refus\xE9.")
        << QByteArray();
    QTest::newRow("tls-insecure:// takes a self-signed certificate for another name")
        << QByteArray("mail.example") << I::SelfSigned << false << false << v4
        << QStringLiteral("tls-insecure://localhost") << QByteArray() << QByteArray("localhost");
  }
  void connecting() {
    QFETCH(QByteArray, certName);
    QFETCH(CertRequest::Issuer, issuer);
    QFETCH(bool, expired);
    QFETCH(bool, oldProtocolOnly);
    QFETCH(Family, family);
    QFETCH(QString, host);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, sni);

    CertRequest request;
    request.name = QTest::currentDataTag();
    request.commonName = certName.toStdString();
    if (certName.contains(':') || certName.startsWith("127."))
      request.ipAddresses = {request.commonName};
    else
      request.dnsNames = {request.commonName};
    request.issuer = issuer;
    request.expired = expired;
    TlsPeer::Options options;
    options.family = family;
    if (oldProtocolOnly)
      options.minVersion = options.maxVersion = TLS1_VERSION;
    const auto peer = peerWith(certs->issue(request), options);
    peer->script({tlspeer::Send("hello\r\nworld\r\n")});

    typeLine(QStringLiteral("PORT %1").arg(peer->port()));
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("CONNECT ") + host);
    if (!refusal.isEmpty()) {
      // Typed while the handshake runs: the connection is not open, so it
      // goes nowhere, and then there is none.
      typeLine(QStringLiteral("secret"));
      const Line reason{refusal.toStdString(), clNotice};
      QTRY_VERIFY(hasLine(reason));
      QVERIFY(!form->Client->Active());
      QTRY_COMPARE(peer->handshakes().size(), std::size_t{1});
      QVERIFY(!peer->handshakes().front().ok);
      QCOMPARE(peer->receivedSize(), std::size_t{0});
      QCOMPARE(countOf(reason.text), 1);
      QCOMPARE(countOf(Connected), 0);
      QCOMPARE(countOf(Disconnected), 0);
      QVERIFY(!hasLineStarting(SessionStart));
      return;
    }
    QTRY_COMPARE(linesFrom(from).size(), std::size_t{5});
    const std::vector<Line> lines = linesFrom(from);
    QCOMPARE(lines[0], (Line{Connected, clNotice}));
    QCOMPARE(lines[1].color, clNotice);
    QVERIFY2(lines[1].text.starts_with(SessionStart), lines[1].text.c_str());
    const AnsiString certificate =
        " \xAB CN=" + request.commonName + ", O=Lantrel tests \xBB \xE9mis par \xAB CN=" +
        (issuer == CertRequest::Issuer::SelfSigned
             ? request.commonName + ", O=Lantrel tests"
             : tlstest::CertFactory::trustedCaName() + ", O=Lantrel tests") +
        " \xBB";
    QVERIFY2(lines[1].text.find(certificate) != std::string::npos, lines[1].text.c_str());
    const bool insecure = host.startsWith(QStringLiteral("tls-insecure"));
    QCOMPARE(lines[1].text.ends_with(Unverified), insecure);
    QCOMPARE(lines[1].text.ends_with("."), !insecure);
    QCOMPARE(lines[2], (Line{"hello", clReceived}));
    QCOMPARE(lines[3], (Line{"world", clReceived}));
    QCOMPARE(lines[4], (Line{EmptyLine, clReceived}));
    QCOMPARE(QByteArray::fromStdString(peer->handshakes().front().serverName), sni);

    typeLine(QStringLiteral("caf\u00E9 au lait"));
    QTRY_COMPARE(peer->received(), std::string("caf\xE9 au lait\r\n"));
  }

  // How a session ends, as the transcript tells it.
  void serverEnds_data() {
    QTest::addColumn<int>("how"); // 0 close notice, 1 no close notice, 2 reset, 3 notice only
    QTest::addColumn<QByteArray>("notice");
    QTest::addColumn<bool>("activeAfter");
    QTest::newRow("with its close notice") << 0 << QByteArray() << false;
    QTest::newRow("without its close notice") << 1 << QByteArray::fromStdString(Truncated) << false;
    QTest::newRow("reset") << 2 << QByteArray("Erreur client n\xB0") + "104" << true;
    QTest::newRow("close notice, waiting for ours") << 3 << QByteArray() << false;
  }
  void serverEnds() {
    QFETCH(int, how);
    QFETCH(QByteArray, notice);
    QFETCH(bool, activeAfter);
    const auto peer = peerWith(good);
    peer->script({tlspeer::WaitText("bye\r\n"), tlspeer::Send("last words\r\n"),
                  tlspeer::WaitText("ok\r\n"),
                  how == 0   ? tlspeer::Close()
                  : how == 1 ? tlspeer::Drop()
                  : how == 2 ? tlspeer::Reset()
                             : tlspeer::CloseNotice()});
    connectTo(*peer, QStringLiteral("tls://localhost"));
    typeLine(QStringLiteral("bye"));
    QTRY_VERIFY(hasLine({"last words", clReceived}));
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("ok"));
    std::vector<Line> expected{{"ok", clSent}};
    if (!notice.isEmpty())
      expected.push_back({notice.toStdString(), clNotice});
    if (!activeAfter)
      expected.push_back({Disconnected, clNotice});
    QTRY_COMPARE(linesFrom(from), expected);
    QCOMPARE(form->Client->Active(), activeAfter);
    if (how == 3) // the server's notice is answered with ours
      QTRY_COMPARE(peer->closeNotifies(), 1);
  }

  // The client's own ends send the close notice: DISC, CONNECT elsewhere and
  // closing the window.
  void clientEndsWithCloseNotice_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("DISC") << QStringLiteral("DISC");
    QTest::newRow("CONNECT elsewhere") << QStringLiteral("CONNECT nowhere.invalid");
    QTest::newRow("closing the window") << QString();
  }
  void clientEndsWithCloseNotice() {
    QFETCH(QString, how);
    const auto peer = peerWith(good);
    connectTo(*peer, QStringLiteral("tls://localhost"));
    typeLine(QStringLiteral("last"));
    QTRY_COMPARE(peer->received(), std::string("last\r\n"));
    if (how.isEmpty())
      QVERIFY(form->close());
    else
      typeLine(how);
    QVERIFY(hasLine({Disconnected, clNotice}));
    QTRY_COMPARE(peer->closeNotifies(), 1);
    QCOMPARE(peer->closedWithoutNotice(), 0);
    if (how.startsWith(QStringLiteral("CONNECT")))
      QTRY_VERIFY(hasLine({"Erreur client n\xB0"
                           "11001",
                           clNotice}));
  }

  // An SMTP-like server that agrees to STARTTLS: the user types STARTTLS (it
  // is sent like any text), then secures the connection from the input line,
  // by its key or its menu, and types on. The connection stays open
  // throughout, and what follows goes out encrypted.
  void startTls_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Ctrl+T") << false;
    QTest::newRow("input line menu") << true;
  }
  void startTls() {
    QFETCH(bool, byMenu);
    TlsPeer::Options options;
    options.startTls = true;
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::Send("220 mail.localhost ESMTP\r\n"), tlspeer::WaitText("STARTTLS\r\n"),
                  tlspeer::Send("220 2.0.0 Ready to start TLS\r\n"), tlspeer::StartTls(),
                  tlspeer::WaitText("EHLO me\r\n"), tlspeer::Send("250 secure hello\r\n")});
    typeLine(QStringLiteral("PORT %1").arg(peer->port()));
    typeLine(QStringLiteral("CONNECT localhost"));
    QTRY_VERIFY(hasLine({"220 mail.localhost ESMTP", clReceived}));
    QVERIFY(!form->Client->Secure());
    const AnsiString caption = "Lantrel v.1.0.0 \x97 localhost:" + std::to_string(peer->port());
    QCOMPARE(form->Caption(), caption);
    typeLine(QStringLiteral("STARTTLS"));
    QTRY_VERIFY(hasLine({"220 2.0.0 Ready to start TLS", clReceived}));

    const std::size_t from = transcript().size();
    if (byMenu)
      pickMenuEntry(QString::fromLatin1("S\xE9"
                                        "curiser la connexion (STARTTLS)"));
    else
      QTest::keyClick(form->ToSend, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(form->Client->Active());
    typeLine(QStringLiteral("EHLO me"));
    QTRY_VERIFY(hasLine({"250 secure hello", clReceived}));
    QTRY_COMPARE(linesFrom(from).size(), std::size_t{4});
    std::vector<Line> lines = linesFrom(from);
    // The echo comes at once, the session notice when the handshake is done:
    // whichever came first, the notice precedes the answer.
    const auto echo = std::find(lines.begin(), lines.end(), Line{"EHLO me", clSent});
    QVERIFY(echo != lines.end());
    lines.erase(echo);
    QVERIFY2(lines[0].text.starts_with(SessionStart) && lines[0].text.ends_with(" \xBB."),
             lines[0].text.c_str());
    QCOMPARE(lines[1], (Line{"250 secure hello", clReceived}));
    QCOMPARE(lines[2], (Line{EmptyLine, clReceived}));
    QCOMPARE(countOf(Connected), 1);
    QVERIFY(form->Client->Secure());
    QCOMPARE(form->Caption(), caption + " (TLS)");
    QCOMPARE(peer->received(), std::string("STARTTLS\r\nEHLO me\r\n"));
    QCOMPARE(peer->handshakes().front().serverName, std::string("localhost"));
    QCOMPARE(form->ToSend->Text(), AnsiString());

    // Once secure, another upgrade is refused in words.
    QTest::keyClick(form->ToSend, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(transcript().back(), (Line{"La connexion est d\xE9j\xE0 s\xE9"
                                        "curis\xE9"
                                        "e.",
                                        clNotice}));
    typeLine(QStringLiteral("DISC"));
    QTRY_COMPARE(peer->closeNotifies(), 1);
    QCOMPARE(form->Caption(), AnsiString("Lantrel v.1.0.0"));
  }

  // A connection secure from the start says so in the caption from its
  // first notice, the address as the caption shows any IPv6 address.
  void captionOfASecureConnection() {
    TlsPeer::Options options;
    options.family = Family::IPv6;
    const auto peer = peerWith(good, options);
    connectTo(*peer, QStringLiteral("tls://::1"));
    QCOMPARE(form->Caption(),
             "Lantrel v.1.0.0 \x97 [::1]:" + std::to_string(peer->port()) + " (TLS)");
  }

  // An upgrade the certificate refuses: the reason, then the connection is
  // closed, and what was typed after the key never left.
  void startTlsRefused() {
    CertRequest request;
    request.name = "upgrade-expired";
    request.dnsNames = {"localhost"};
    request.expired = true;
    TlsPeer::Options options;
    options.startTls = true;
    const auto peer = peerWith(certs->issue(request), options);
    peer->script({tlspeer::WaitText("STARTTLS\r\n"), tlspeer::Send("220 go ahead\r\n"),
                  tlspeer::StartTls()});
    typeLine(QStringLiteral("PORT %1").arg(peer->port()));
    typeLine(QStringLiteral("CONNECT localhost"));
    QTRY_VERIFY(form->Client->Active());
    typeLine(QStringLiteral("STARTTLS"));
    QTRY_VERIFY(hasLine({"220 go ahead", clReceived}));
    const std::size_t from = transcript().size();
    QTest::keyClick(form->ToSend, Qt::Key_T, Qt::ControlModifier);
    typeLine(QStringLiteral("secret"));
    const auto closed = [this, from] {
      const std::vector<Line> after = linesFrom(from);
      return std::find(after.begin(), after.end(), Line{Disconnected, clNotice}) != after.end();
    };
    QTRY_VERIFY(closed());
    std::vector<Line> lines = linesFrom(from);
    const auto echo = std::find(lines.begin(), lines.end(), Line{"secret", clSent});
    QVERIFY(echo != lines.end());
    // Typed once the refusal had closed the connection, the echo is followed
    // by the notice that nothing was sent; typed while the handshake ran, it
    // waited to go out, and the close that threw it away says so after its
    // own notice.
    const bool waited = echo == lines.begin();
    auto afterEcho = echo + 1;
    if (afterEcho != lines.end() && *afterEcho == Line{NotSent, clNotice})
      ++afterEcho;
    QVERIFY(!waited || afterEcho == echo + 1);
    lines.erase(echo, afterEcho);
    std::vector<Line> expected{{"Certificat refus\xE9 : certificat expir\xE9.", clNotice},
                               {Disconnected, clNotice}};
    if (waited)
      expected.push_back({NotSent, clNotice});
    QCOMPARE(lines, expected);
    QVERIFY(!form->Client->Active());
    QCOMPARE(peer->received(), std::string("STARTTLS\r\n"));
  }

  // A handshake has an end: a server that accepts and then says nothing
  // fails the attempt, or the upgrade, once the limit passes (shortened
  // here); DISC during the handshake writes "Déconnecté." like any other
  // close of a connection. A line typed while an upgrade runs waits to go
  // out encrypted; when the close throws it away, that is said in red.
  void handshakesHaveAnEnd_data() {
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<bool>("disc");
    QTest::newRow("tls://, the limit passes") << false << false;
    QTest::newRow("tls://, DISC") << false << true;
    QTest::newRow("STARTTLS, the limit passes") << true << false;
    QTest::newRow("STARTTLS, DISC") << true << true;
  }
  void handshakesHaveAnEnd() {
    QFETCH(bool, upgrade);
    QFETCH(bool, disc);
    const AnsiString timedOut = "\xC9"
                                "chec de la n\xE9gociation TLS : le serveur ne l'a pas men\xE9"
                                "e \xE0 terme en 300 millisecondes.";
    TlsPeer::Options options;
    options.startTls = true; // and it never starts: a server silent in TLS
    const auto peer = peerWith(good, options);
    if (upgrade)
      peer->script({tlspeer::Send("220 ready\r\n"), tlspeer::WaitText("STARTTLS\r\n"),
                    tlspeer::Send("220 go ahead\r\n")});
    form->Client->SetHandshakeLimit(disc ? 600000 : 300);
    typeLine(QStringLiteral("PORT %1").arg(peer->port()));
    std::size_t from = 0;
    std::vector<Line> expected;
    if (upgrade) {
      typeLine(QStringLiteral("CONNECT localhost"));
      QTRY_VERIFY(hasLine({"220 ready", clReceived}));
      typeLine(QStringLiteral("STARTTLS"));
      QTRY_VERIFY(hasLine({"220 go ahead", clReceived}));
      from = transcript().size();
      QTest::keyClick(form->ToSend, Qt::Key_T, Qt::ControlModifier);
      typeLine(QStringLiteral("secret"));
      expected.push_back({"secret", clSent});
    } else {
      from = transcript().size();
      typeLine(QStringLiteral("CONNECT tls://localhost"));
    }
    // The client's first handshake message reached the server.
    const std::size_t plainBytes = upgrade ? std::string("STARTTLS\r\n").size() : 0;
    QTRY_VERIFY(peer->receivedSize() > plainBytes);
    if (disc) {
      QTest::qWait(20);
      typeLine(QStringLiteral("DISC"));
    } else {
      expected.push_back({timedOut, clNotice});
    }
    if (upgrade || disc)
      expected.push_back({Disconnected, clNotice});
    if (upgrade)
      expected.push_back({NotSent, clNotice});
    QTRY_COMPARE(linesFrom(from), expected);
    QTest::qWait(20);
    QCOMPARE(linesFrom(from), expected);
    QVERIFY(!form->Client->Active());
    QCOMPARE(countOf(Connected), upgrade ? 1 : 0);
    QVERIFY(peer->received().find("secret") == std::string::npos);
    // And the port may change again.
    typeLine(QStringLiteral("PORT 7"));
    QCOMPARE(transcript().back(), (Line{"Port modifi\xE9 en 7", clNotice}));
  }

  // A server that will not talk without a certificate of the client's: its
  // refusal is said once, whichever protocol it speaks. With TLS 1.2 it
  // refuses during the handshake, so the attempt fails; with TLS 1.3 only
  // after the client's side of the handshake is done, so the connection
  // opens and then fails, and is closed.
  void clientCertificateRefusedOnce_data() {
    QTest::addColumn<int>("version");
    QTest::newRow("TLS 1.2") << TLS1_2_VERSION;
    QTest::newRow("TLS 1.3") << TLS1_3_VERSION;
  }
  void clientCertificateRefusedOnce() {
    QFETCH(int, version);
    const AnsiString refusal = "\xC9"
                               "chec de la n\xE9gociation TLS : le serveur exige un certificat "
                               "client, que Lantrel ne pr\xE9sente pas.";
    TlsPeer::Options options;
    options.maxVersion = version;
    options.requireClientCertificate = true;
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::Send("never\r\n")});
    typeLine(QStringLiteral("PORT %1").arg(peer->port()));
    const std::size_t from = transcript().size();
    typeLine(QStringLiteral("CONNECT tls://localhost"));
    QTRY_VERIFY(hasLine({refusal, clNotice}));
    if (version == TLS1_3_VERSION)
      QTRY_VERIFY(!form->Client->Active());
    QTest::qWait(50);
    typeLine(QStringLiteral("after"));
    std::vector<Line> lines = linesFrom(from);
    QCOMPARE(countOf(refusal), 1);
    if (version == TLS1_3_VERSION) {
      QVERIFY(lines.size() >= 2);
      QCOMPARE(lines[0], (Line{Connected, clNotice}));
      QVERIFY(lines[1].text.starts_with(SessionStart));
      lines.erase(lines.begin(), lines.begin() + 2);
    }
    std::vector<Line> expected{{refusal, clNotice}};
    if (version == TLS1_3_VERSION)
      expected.push_back({Disconnected, clNotice});
    expected.push_back({"after", clSent});
    expected.push_back({NotSent, clNotice});
    QCOMPARE(lines, expected);
  }

  void startTlsWithoutConnection() {
    QTest::keyClick(form->ToSend, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(transcript(), (std::vector<Line>{{"Aucune connexion ouverte \xE0 s\xE9"
                                               "curiser.",
                                               clNotice}}));
  }

  // Nothing is lost when the server stops reading: every typed byte goes
  // out, encrypted and in order, once it reads again.
  void floodOfTypedLinesToAPeerThatStopsReading() {
    TlsPeer::Options options;
    options.receiveBuffer = 64 * 1024;
    const auto peer = peerWith(good, options);
    peer->script({tlspeer::StopReading()});
    connectTo(*peer, QStringLiteral("tls://localhost"));
    const std::string expected = driver.sendLongLines(128, 64 * 1024); // 8 MB
    QVERIFY(form->Client->PendingSendBytes() > 0);
    peer->perform({tlspeer::StartReading()});
    QTRY_VERIFY_WITH_TIMEOUT(peer->receivedSize() >= expected.size(), 60000);
    QVERIFY(peer->received() == expected);
    QCOMPARE(form->Client->PendingSendBytes(), std::size_t{0});
    QVERIFY(form->Client->Active());
  }

  void helpNamesSecureConnections() {
    typeLine(QStringLiteral("aide"));
    const AnsiString help = transcript().back().text;
    QVERIFY(help.find("CONNECT tls://") != std::string::npos);
    QVERIFY(help.find("Ctrl+T") != std::string::npos);
    QVERIFY(help.find("STARTTLS") != std::string::npos);
  }
};

LANTREL_TEST_MAIN(TestMainUnitTls)
#include "tst_mainunit_tls.moc"
