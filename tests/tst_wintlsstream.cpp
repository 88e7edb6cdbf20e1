// The TLS stream over the Windows Sockets stream, under Wine, against TLS
// peers on the Linux side (RemotePeer): the same handshakes, refusals and
// ends as on Linux, with the certificates the peer host makes. Trust comes
// from the Windows ROOT store and from SSL_CERT_FILE; the test sets the
// latter itself (the test run unsets what the environment had).
//
// The cases named "trust: ..." change what a process trusts before its
// first connection, and each runs in a process of its own.
#include "RemotePeer.h"
#include "TlsStream.h"
#include "TlsVerificationCases.h"
#include "TrustStore.h"
#include "WineInfo.h"
#include "WinsockStream.h"

#include <doctest/doctest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace stream;
using namespace std::chrono_literals;
using remote::RemotePeer;

namespace {

constexpr int StuckMs = 60000;

Result drive(const Stream& s, const std::function<Result()>& step) {
  for (;;) {
    const Result r = step();
    if (!r.Waits())
      return r;
    WSAPOLLFD p{static_cast<SOCKET>(s.Descriptor()),
                static_cast<short>(r.status == Status::WantWrite ? POLLWRNORM : POLLRDNORM), 0};
    if (::WSAPoll(&p, 1, StuckMs) <= 0)
      return Result::Error(-1, "no readiness came");
  }
}

template <typename Condition> bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StuckMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Result connectTo(Stream& s, const Address& address) {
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

Address loopback(const RemotePeer& peer) {
  Address a = Address::Parse(peer.host()).value();
  a.port = static_cast<std::uint16_t>(peer.port());
  return a;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

void setEnv(const char* name, const std::string& value) {
  ::_putenv_s(name, value.c_str());
}
void unsetEnv(const char* name) {
  ::_putenv_s(name, ""); // an empty value removes the variable
}

// A file of this process's own in the temporary directory, removed with it.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& contents) {
    static int made = 0;
    path = std::filesystem::temp_directory_path() /
           ("lantrel-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made) +
            ".pem");
    std::ofstream(path, std::ios::binary) << contents;
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::string name() const { return path.string(); }
};

// The peer host's trusted authority, as a file for SSL_CERT_FILE.
const TempFile& authorityFile() {
  static const TempFile file(remote::TrustedCaPem());
  return file;
}

// The authority's certificate in DER, as the Windows stores hold it.
std::vector<unsigned char> authorityDer() {
  const std::string pem = remote::TrustedCaPem();
  DWORD size = 0;
  ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
  std::vector<unsigned char> der(size);
  REQUIRE(::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                 nullptr, nullptr));
  der.resize(size);
  return der;
}

// A good certificate for localhost, 127.0.0.1 and ::1, from the authority.
struct Certificates {
  remote::Identity good;

  Certificates() {
    setEnv("SSL_CERT_FILE", authorityFile().name());
    remote::CertRequest request;
    request.name = "good";
    request.dnsNames = {"localhost"};
    request.ipAddresses = {"127.0.0.1", "::1"};
    good = remote::Issue(request);
  }

  std::unique_ptr<RemotePeer> peerWith(remote::Identity id, remote::TlsOptions options = {}) {
    options.identity = id;
    return std::make_unique<RemotePeer>(options);
  }

  static std::unique_ptr<TlsStream> open(RemotePeer& peer, const std::string& host) {
    auto s = std::make_unique<TlsStream>(std::make_unique<WinsockStream>(), TlsSettings{host, true});
    if (!connectTo(*s, loopback(peer)).IsDone())
      return nullptr;
    const Result h = handshake(*s);
    if (!h.IsDone()) {
      MESSAGE("handshake: ", h.reason);
      return nullptr;
    }
    return s;
  }

  // The reason a handshake with the good peer under localhost gives: empty
  // once it succeeded.
  std::string attempt() {
    const auto peer = peerWith(good);
    TlsStream s(std::make_unique<WinsockStream>(), {"localhost", true});
    if (!connectTo(s, loopback(*peer)).IsDone())
      return "no connection";
    return handshake(s).reason;
  }
};

const std::string UnknownAuthority = "Certificat refus\xE9 : autorit\xE9 de certification inconnue.";

} // namespace

// What the handshake makes of each server (TlsVerificationCases.h). Windows
// names its interfaces otherwise than Linux, and Wine knows none by name: a
// scope is given by number here, the loopback interface's 1.
TEST_CASE_FIXTURE(Certificates, "verification") {
  using tlscases::Issuer;
  for (const tlscases::Verification& row : tlscases::Verifications()) {
    SUBCASE(row.name) {
      std::string host = row.host;
      if (const std::size_t scope = host.find("%lo"); scope != std::string::npos)
        host.replace(scope, 3, "%1");
      remote::CertRequest request;
      request.name = "row";
      request.commonName = row.certName;
      request.issuer = row.issuer == Issuer::TrustedCa   ? remote::CertRequest::Issuer::TrustedCa
                       : row.issuer == Issuer::UnknownCa ? remote::CertRequest::Issuer::UnknownCa
                                                         : remote::CertRequest::Issuer::SelfSigned;
      request.expired = row.expired;
      if (tlscases::IsAddress(row.certName))
        request.ipAddresses = {row.certName};
      else
        request.dnsNames = {row.certName};
      remote::TlsOptions options;
      options.family = row.v6 ? remote::Family::IPv6 : remote::Family::IPv4;
      if (row.oldProtocolOnly)
        options.minVersion = options.maxVersion = TLS1_VERSION;
      const auto peer = peerWith(remote::Issue(request), options);
      peer->script({remote::Send("welcome\r\n")});

      TlsStream s(std::make_unique<WinsockStream>(), {host, row.verify});
      REQUIRE(connectTo(s, loopback(*peer)).IsDone());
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
        REQUIRE(eventually([&peer] { return peer->handshakes().size() == 1; }));
        CHECK(!peer->handshakes().front().ok);
        CHECK(peer->received().empty());
      }
    }
  }
}

// SSL_CERT_FILE at the time of each connection decides, beside the ROOT
// store, which does not hold the test's authority.
TEST_CASE_FIXTURE(Certificates, "the trust follows SSL_CERT_FILE") {
  CHECK(attempt() == "");
  // A file that is not there is named as such, not taken for no authority.
  setEnv("SSL_CERT_FILE", authorityFile().name() + ".none");
  CHECK(attempt() == "Certificat refus\xE9 : le fichier de certificats de confiance \xAB " +
                         authorityFile().name() + ".none \xBB (SSL_CERT_FILE) n'existe pas.");
  unsetEnv("SSL_CERT_FILE");
  CHECK(attempt() == UnknownAuthority);
  setEnv("SSL_CERT_FILE", authorityFile().name());
  CHECK(attempt() == "");
}

// Windows tells a reset as 10054. Wine, depending on when its read meets
// the reset, tells it so or reads it as the end of the TCP connection: for
// TLS, a connection cut without a close notice.
TEST_CASE_FIXTURE(Certificates, "the ends") {
  const std::string wine = wineinfo::Version();
  const struct {
    const char* name;
    remote::Step last;
    Status status;
    End end;
    int code;
  } rows[] = {
      {"close notice", remote::Close(), Status::Ended, End::Orderly, 0},
      {"no close notice", remote::Drop(), Status::Ended, End::Truncated, 0},
      {"reset", remote::Reset(), Status::Failed, End::Orderly, error::Reset},
  };
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      const auto peer = peerWith(good);
      peer->script({remote::Send("last words\r\n"), remote::WaitText("ok"), row.last});
      const auto s = open(*peer, "localhost");
      REQUIRE(s);
      Result r;
      CHECK(readUntil(*s, r, 12) == "last words\r\n");
      REQUIRE(writeAll(*s, "ok").IsDone());
      CHECK(readUntil(*s, r) == "");
      if (row.last == remote::Reset() && !wine.empty() && r.status == Status::Ended) {
        MESSAGE("Wine ", wine, " read this reset as the end of the TCP connection");
        CHECK(r.end == End::Truncated);
      } else {
        CHECK(r.status == row.status);
        CHECK(r.end == row.end);
        CHECK(r.code == row.code);
      }
      char byte;
      CHECK(s->Read(&byte, 1).status == r.status);
      CHECK(s->Peek().status == r.status);
    }
  }
}

// A close notice right behind the last bytes, the TCP connection kept
// open: the end is there at once, held by the stream, without any
// readiness of the socket.
TEST_CASE_FIXTURE(Certificates, "a close notice behind the last bytes") {
  const auto peer = peerWith(good);
  peer->script({remote::WaitText("QUIT\r\n"), remote::Send("221 bye\r\n"), remote::CloseNotice()});
  const auto s = open(*peer, "localhost");
  REQUIRE(s);
  REQUIRE(eventually([&s] { return (s->Peek(), s->Available() == 0); }));
  REQUIRE(writeAll(*s, "QUIT\r\n").IsDone());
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

// An open plain connection on the Windows Sockets stream, upgraded once the
// server agreed: the TLS stream keeps its socket.
TEST_CASE_FIXTURE(Certificates, "a plain connection upgraded") {
  remote::TlsOptions options;
  options.startTls = true;
  const auto peer = peerWith(good, options);
  peer->script({remote::Send("220 ready\r\n"), remote::WaitText("STARTTLS\r\n"),
                remote::Send("220 go ahead\r\n"), remote::StartTls(), remote::Send("250 secure\r\n")});
  auto plain = std::make_unique<WinsockStream>();
  Stream& p = *plain;
  REQUIRE(connectTo(p, loopback(*peer)).IsDone());
  Result r;
  CHECK(readUntil(p, r, 11) == "220 ready\r\n");
  REQUIRE(writeAll(p, "STARTTLS\r\n").IsDone());
  CHECK(readUntil(p, r, 14) == "220 go ahead\r\n");

  const Handle socket = p.Descriptor();
  TlsStream s(std::move(plain), {"localhost", true});
  CHECK(s.Descriptor() == socket);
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

TEST_CASE_FIXTURE(Certificates, "every byte written, in order") {
  remote::TlsOptions options;
  options.receiveBuffer = 16384;
  const auto peer = peerWith(good, options);
  peer->script({remote::StopReading()});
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
  CHECK(waited);
  CHECK(done < bytes.size());
  peer->perform({remote::StartReading()});
  REQUIRE(writeAll(*s, bytes.substr(done)).IsDone());
  REQUIRE(peer->waitForReceived(bytes.size(), 60s));
  CHECK(peer->received() == bytes);
}

TEST_CASE_FIXTURE(Certificates, "a plain server is no TLS server") {
  remote::TlsOptions options;
  options.startTls = true; // never started: plain text only
  const auto peer = peerWith(good, options);
  peer->script({remote::Send("220 plain text here, nothing secure about it\r\n")});
  TlsStream s(std::make_unique<WinsockStream>(), {"localhost", true});
  REQUIRE(connectTo(s, loopback(*peer)).IsDone());
  const Result h = handshake(s);
  CHECK(h.status == Status::Failed);
  CHECK(h.code == TlsHandshakeFailed);
  CHECK(h.reason == "\xC9"
                    "chec de la n\xE9gociation TLS : le serveur ne parle pas TLS sur ce port.");
}

// The authority added to the user's ROOT store is trusted without
// SSL_CERT_FILE, as any authority the system trusts; removed, it is not.
// (Wine's ROOT store starts from the host's certificates, and this prefix
// is the test run's own.)
TEST_CASE_FIXTURE(Certificates, "trust: the Windows ROOT store") {
  unsetEnv("SSL_CERT_FILE");
  const std::vector<unsigned char> der = authorityDer();
  PCCERT_CONTEXT added = nullptr;
  REQUIRE(::CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(),
                                                    static_cast<DWORD>(der.size())));
  CHECK(attempt() == "");
  const auto peer = peerWith(good);
  const auto s = open(*peer, "localhost");
  REQUIRE(s);
  CHECK(s->Secured()->verified);
  CHECK(s->Secured()->issuer.find(remote::TrustedCaName()) != std::string::npos);

  HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT");
  REQUIRE(root != nullptr);
  PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()));
  REQUIRE(wanted != nullptr);
  added = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted,
                                       nullptr);
  ::CertFreeCertificateContext(wanted);
  REQUIRE(added != nullptr);
  CHECK(::CertDeleteCertificateFromStore(added)); // frees it
  ::CertCloseStore(root, 0);
}

// Which certificates of a Windows store vouch for servers: those the store
// keeps for every use, or for uses that include server authentication; not
// those it keeps for other uses alone (signing code), nor for none.
TEST_CASE("the store's usages of an authority") {
  const std::vector<unsigned char> der = authorityDer();
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
  const struct {
    const char* name;
    bool narrowed; // usages of its own set in the store
    std::vector<LPSTR> usages;
    int added;
  } rows[] = {
      {"every use", false, {}, 1},
      {"servers among others", true, {codeSigning, serverAuth}, 1},
      {"servers alone", true, {serverAuth}, 1},
      {"signing code alone", true, {codeSigning}, 0},
      {"no use at all", true, {}, 0},
  };
  for (const auto& row : rows) {
    SUBCASE(row.name) {
      HCERTSTORE windows = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
      REQUIRE(windows != nullptr);
      PCCERT_CONTEXT added = nullptr;
      REQUIRE(::CertAddEncodedCertificateToStore(windows, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_ALWAYS, &added));
      if (row.narrowed) {
        std::vector<LPSTR> usages = row.usages;
        CERT_ENHKEY_USAGE usage{static_cast<DWORD>(usages.size()), usages.data()};
        REQUIRE(::CertSetEnhancedKeyUsage(added, &usage));
      }
      ::CertFreeCertificateContext(added);

      X509_STORE* openssl = X509_STORE_new();
      CHECK(stream::AddServerAuthorities(openssl, windows) == row.added);
      STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(openssl);
      CHECK(sk_X509_OBJECT_num(objects) == row.added);
      X509_STORE_free(openssl);
      ::CertCloseStore(windows, 0);
    }
  }
}

// OpenSSL's compiled-in file and directory, a place any user of Windows
// could write to, hold the authority (and SSL_CERT_DIR names a directory of
// it): neither makes it trusted.
TEST_CASE_FIXTURE(Certificates, "trust: never OpenSSL's compiled-in files") {
  unsetEnv("SSL_CERT_FILE");
  const std::string pem = remote::TrustedCaPem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  REQUIRE(ca != nullptr);
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);

  const std::filesystem::path file = X509_get_default_cert_file();
  const std::filesystem::path dir = X509_get_default_cert_dir();
  MESSAGE("compiled-in: ", file.string(), " and ", dir.string());
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_directories(dir);
  std::ofstream(file, std::ios::binary) << pem;
  std::ofstream(dir / hashed, std::ios::binary) << pem;
  const std::filesystem::path own = std::filesystem::temp_directory_path() / "lantrel-certs";
  std::filesystem::create_directories(own);
  std::ofstream(own / hashed, std::ios::binary) << pem;
  setEnv("SSL_CERT_DIR", own.string());

  CHECK(attempt() == UnknownAuthority);

  unsetEnv("SSL_CERT_DIR");
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(dir / hashed, ignored);
  std::filesystem::remove_all(own, ignored);
}
