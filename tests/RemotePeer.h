#pragma once
// The loopback peers of a test that runs under Wine: the peers themselves
// run on the Linux side (lantrel_peerhost, started beside the test by
// cmake/wine-run.sh), and this is the test's handle on them, over the
// control connection that LANTREL_PEERS names. A peer is a ScriptedPeer or a
// TlsPeer there, with the same scripts and the same record of what it saw:
//
//   RemotePeer peer;                                  // 127.0.0.1, a free port
//   peer.script({remote::Send("hello\r\n"), remote::Close()});
//   ... connect a stream to peer.host() and peer.port() ...
//   CHECK(peer.waitForReceived(3, 60s));
//
// Every call waits for the host's answer; one the host refuses throws, with
// the host's reason.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace remote {

enum class Family { IPv4, IPv6 };

// The steps of a script, as the peer host reads them (PeerProtocol.h).
using Step = std::string;
using Script = std::vector<Step>;
Step Send(const std::string& bytes);
Step Pause(std::chrono::milliseconds delay);
Step Close();         // orderly close, after reading what the client sent
Step Reset();         // abortive close: the kernel sends a reset
Step ShutdownWrite(); // plain peer: FIN, and reading on
Step StopReading();
Step StartReading();
Step WaitReceived(std::size_t count);
Step CloseNotice(); // TLS peer: only the close notice
Step Drop();        // TLS peer: the TCP connection closed without a notice
Step WaitText(const std::string& text);
Step WaitRelease();
Step StartTls();

// A certificate the host's authorities issue, for a TLS peer.
struct CertRequest {
  enum class Issuer { TrustedCa, UnknownCa, SelfSigned };
  std::string name;
  std::string commonName = "localhost";
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
  Issuer issuer = Issuer::TrustedCa;
  bool expired = false;
};
using Identity = int;
Identity Issue(const CertRequest& request);
// The trusted authority's certificate (PEM) and its subject line.
std::string TrustedCaPem();
std::string TrustedCaName();

struct TlsOptions {
  Identity identity = 0;
  Family family = Family::IPv4;
  int minVersion = 0; // TLS1_VERSION...; 0: OpenSSL's defaults
  int maxVersion = 0;
  bool startTls = false;
  int receiveBuffer = 0;
};

struct Handshake {
  bool ok = false;
  std::string serverName;
  std::string protocol;
  std::string failure;
};

class RemotePeer final {
public:
  struct Options {
    Family family = Family::IPv4;
    int receiveBuffer = 0;
    bool fullBacklog = false;
  };
  RemotePeer() : RemotePeer(Options{}) {}
  explicit RemotePeer(const Options& options);
  explicit RemotePeer(const TlsOptions& options);
  ~RemotePeer();
  RemotePeer(const RemotePeer&) = delete;
  RemotePeer& operator=(const RemotePeer&) = delete;

  const std::string& host() const { return FHost; }
  int port() const { return FPort; }

  void script(const Script& steps);
  void perform(const Script& steps);
  std::string received() const;
  bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  int accepted() const;
  int open() const;
  int closedByClient() const;      // plain peer
  int closeNotifies() const;       // TLS peer
  int closedWithoutNotice() const; // TLS peer
  std::vector<Handshake> handshakes() const;
  void release();

  // A port refused on both loopback addresses of the Linux side.
  static int closedPort(Family family = Family::IPv4);

private:
  int count(const char* what) const;
  std::string FId;
  std::string FHost;
  int FPort = 0;
};

} // namespace remote
