// The receive path under a flood over TLS: a loopback TLS server sends 100 MB
// of 78-byte lines, each ended by CR LF, to the main window connected with
// "tls://localhost" through its own socket component. Measures the time from
// the connection to the last line shown, and, for scale, the rate at which a
// plain blocking OpenSSL client reads the same bytes from the same kind of
// server in the same run (handshake included in both).

#include "Application.h"
#include "BenchCommon.h"
#include "MainUnit.h"
#include "TlsPeer.h"

#include <QCoreApplication>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using bench::Clock;
using bench::residentBytes;
using bench::seconds;

constexpr std::size_t LineBytes = 78;
constexpr std::size_t TotalBytes = 100u * 1000u * 1000u;

std::unique_ptr<TlsPeer> floodPeer(const tlstest::Identity& id, const std::string& data) {
  TlsPeer::Options options;
  options.identity = id;
  auto peer = std::make_unique<TlsPeer>(options);
  peer->script({tlspeer::Send(data), tlspeer::Close()});
  return peer;
}

// Reads everything the server sends through a blocking OpenSSL client that
// verifies the server the same way.
double referenceSeconds(const tlstest::Identity& id, const std::string& data) {
  const auto peer = floodPeer(id, data);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(peer->port()));
  const auto start = Clock::now();
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_set1_host(ssl, "localhost");
  std::size_t got = 0;
  if (SSL_connect(ssl) == 1) {
    std::string buffer(1 << 20, '\0');
    for (;;) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl, buffer.data(), buffer.size(), &n) != 1)
        break;
      got += n;
    }
  }
  const double s = seconds(Clock::now() - start);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  if (got != data.size())
    std::printf("  reference read got %zu of %zu bytes\n", got, data.size());
  return s;
}

} // namespace

int main(int argc, char** argv) {
  tlstest::CertFactory certs;
  certs.trustOnlyOwnAuthority();
  tlstest::CertRequest request;
  request.name = "flood";
  request.dnsNames = {"localhost"};
  const tlstest::Identity id = certs.issue(request);

  TApplication app(argc, argv);
  const std::string data = bench::floodLines(LineBytes, TotalBytes);
  const double lines = static_cast<double>(data.size()) / (LineBytes + 2);
  const double megabytes = static_cast<double>(data.size()) / 1e6;

  const double reference = referenceSeconds(id, data);

  TMain form;
  form.DoCreate();
  form.showNormal();
  form.resize(862, 613);
  QCoreApplication::processEvents();
  const auto peer = floodPeer(id, data);
  const std::size_t residentBefore = residentBytes();

  const double shown = bench::secondsUntilDisconnect(form, "tls://localhost", peer->port());
  const std::size_t residentAfter = residentBytes();

  std::printf("TLS flood: %.0f MB of %zu-byte lines through the socket component into the window\n",
              megabytes, LineBytes);
  bench::printShown(shown, megabytes, lines);
  std::printf("  reference: OpenSSL read %8.3f s   %8.1f MB/s, shown/reference time %.1f\n",
              reference, megabytes / reference, shown / reference);
  bench::printGrowth(form, residentBefore, residentAfter);
  return 0;
}
