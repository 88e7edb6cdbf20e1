#pragma once
// A loopback TLS server for network tests, the secure twin of ScriptedPeer:
// a thread of its own (POSIX sockets and OpenSSL, no Qt), a script of steps
// run on every connection it accepts, and a record of every byte the client
// sent, decrypted.
//
//   tlstest::CertFactory certs;
//   TlsPeer peer({.identity = certs.issue({.name = "good", .dnsNames = {"localhost"}})});
//   peer.script({tlspeer::Send("hello\r\n"), tlspeer::Close()});
//
// A connection speaks TLS from its first byte, or, with Options::startTls,
// plain text until its script reaches StartTls() (after an SMTP-like
// exchange, say). The peer writes down what each handshake showed: the
// server name the client asked for (SNI), the protocol agreed, or why the
// handshake failed; and how each client left: with its close notice, or by
// just closing the TCP connection.
//
// Steps that send or wait hold the connection's script, never the peer: the
// peer keeps reading from every connection (unless told to stop) while one
// waits for room to send.

#include "CertFactory.h"
#include "LoopbackPeer.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tlspeer {

struct Step {
  enum class Kind {
    Send,
    Pause,
    Close,
    CloseNotice,
    Drop,
    Reset,
    StopReading,
    StartReading,
    WaitReceived,
    WaitText,
    WaitRelease,
    StartTls,
    WaitDelivered,
    SendRaw
  };
  Kind kind;
  // Send, WaitText; shared, so that copies of a script cost nothing however
  // much a step sends.
  std::shared_ptr<const std::string> bytes;
  std::chrono::milliseconds delay{0}; // Pause
  std::size_t count = 0;              // WaitReceived
};
using Script = std::vector<Step>;

// Sends the bytes (as TLS records once the connection speaks TLS), and holds
// the script until all of them are written.
Step Send(std::string bytes);
// The bytes as they are, straight onto the connection around the session: a
// server that speaks garbage where records belong.
Step SendRaw(std::string bytes);
Step Pause(std::chrono::milliseconds delay);
// Orderly end: what the client sent is read first, then the close notice
// goes out and the TCP connection is closed.
Step Close();
// Only the close notice: the TCP connection stays open, as a server that
// waits for the client's own notice before it closes.
Step CloseNotice();
// The TCP connection is closed without a close notice, as a server that just
// drops the connection (or an attacker cutting it short) does.
Step Drop();
// Abortive close: SO_LINGER 0, so the kernel sends a reset.
Step Reset();
Step StopReading();
Step StartReading();
// Waits until this connection has received at least count bytes (decrypted).
Step WaitReceived(std::size_t count);
// Waits until the bytes this connection received contain text.
Step WaitText(std::string text);
// Waits until the test calls release(): a point the test controls, such as
// the client's handshake being certain to wait for the server.
Step WaitRelease();
// Waits until the client's system has acknowledged every byte sent, so that
// a reset after it throws none of them away.
Step WaitDelivered();
// Starts the server's side of the handshake on a plain connection, reading
// again if reading was stopped; the steps after it run once the handshake
// succeeded (after a failed one the connection is closed).
Step StartTls();

} // namespace tlspeer

struct ssl_ctx_st; // OpenSSL's SSL_CTX

class TlsPeer final : public peerbase::Shared<tlspeer::Step> {
public:
  using Family = peerbase::Family;

  struct Options {
    tlstest::Identity identity;
    Family family = Family::IPv4;
    // Protocol versions the server accepts (TLS1_VERSION ... ; 0: OpenSSL's
    // defaults). An old one also lowers the security level so that OpenSSL
    // still offers it.
    int minVersion = 0;
    int maxVersion = 0;
    // Plain text until the script's StartTls().
    bool startTls = false;
    // The handshake fails unless the client presents a certificate.
    bool requireClientCertificate = false;
    // Receive buffer of accepted connections, in bytes (0: the default).
    int receiveBuffer = 0;
  };

  struct Handshake {
    bool ok = false;
    std::string serverName; // the SNI the client sent; empty when it sent none
    std::string protocol;   // "TLSv1.3", ... when ok
    std::string failure;    // OpenSSL's reason when not ok
  };

  explicit TlsPeer(const Options& options);
  // Closes every connection (without close notices) and stops the thread.
  ~TlsPeer();

  std::string host() const; // "127.0.0.1" or "::1"
  int port() const;

  // script(), perform(), received(), receivedSize(), accepted() and open()
  // are the shared ones (peerbase::Shared); what is received is decrypted
  // (or, before StartTls, plain).

  // Lets every WaitRelease() step, now and later, go on.
  void release();

  // Every handshake the peer finished or gave up, in order.
  std::vector<Handshake> handshakes() const;
  // Clients that left with their close notice, and those that closed the TCP
  // connection (or reset it) without one.
  int closeNotifies() const;
  int closedWithoutNotice() const;

private:
  struct Connection;
  struct ContextFree {
    void operator()(ssl_ctx_st* context) const;
  };

  void run();
  void acceptPending();
  // Runs the connection's steps and I/O as far as they go now; false once it
  // is closed.
  bool advance(Connection& c);
  bool handshakeStep(Connection& c);
  void readFrom(Connection& c);
  bool writeOut(Connection& c);
  void closeConnection(Connection& c, bool notify);
  void clientLeft(Connection& c, bool withNotice);

  const Options FOptions;
  std::unique_ptr<ssl_ctx_st, ContextFree> FContext;
  int FListen = -1;
  int FPort = 0;
  std::vector<std::unique_ptr<Connection>> FConnections; // the peer thread's own

  // Under FMutex.
  std::vector<Handshake> FHandshakes;
  int FCloseNotifies = 0;
  int FClosedWithoutNotice = 0;

  std::thread FThread;
};
