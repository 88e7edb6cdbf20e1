/*
 * Serves TLS, or plain TCP that a step turns into TLS, on a loopback port from one background
 * thread that plays a script on its connections. run() takes commands, accepts, calls advance() on
 * the connections and sleeps in poll(). The poll merely wakes it: advance() itself retries the
 * handshake, reads, and resumes the step at the front. When OpenSSL or the kernel cannot go on,
 * wantRead and wantWrite tell run() what to poll for. Handshake results and counters are shared
 * with the test under FMutex, while the connections belong to the thread.
 */
#include "TlsPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tlspeer {

// The bytes sit behind a shared pointer, so copies of a script share them and a connection can
// keep them in out after its steps are cleared.
Step Send(std::string bytes) {
  return {Step::Kind::Send, std::make_shared<const std::string>(std::move(bytes)), {}, 0};
}
Step Pause(std::chrono::milliseconds delay) {
  return {Step::Kind::Pause, {}, delay, 0};
}
Step Close() {
  return {Step::Kind::Close, {}, {}, 0};
}
Step CloseNotice() {
  return {Step::Kind::CloseNotice, {}, {}, 0};
}
Step Drop() {
  return {Step::Kind::Drop, {}, {}, 0};
}
Step Reset() {
  return {Step::Kind::Reset, {}, {}, 0};
}
Step StopReading() {
  return {Step::Kind::StopReading, {}, {}, 0};
}
Step StartReading() {
  return {Step::Kind::StartReading, {}, {}, 0};
}
Step SendRaw(std::string bytes) {
  return {Step::Kind::SendRaw, std::make_shared<const std::string>(std::move(bytes)), {}, 0};
}
Step WaitDelivered() {
  return {Step::Kind::WaitDelivered, {}, {}, 0};
}
Step WaitReceived(std::size_t count) {
  return {Step::Kind::WaitReceived, {}, {}, count};
}
Step WaitText(std::string text) {
  return {Step::Kind::WaitText, std::make_shared<const std::string>(std::move(text)), {}, 0};
}
Step WaitRelease() {
  return {Step::Kind::WaitRelease, {}, {}, 0};
}
Step StartTls() {
  return {Step::Kind::StartTls, {}, {}, 0};
}

} // namespace tlspeer

namespace {

using peerbase::Clock;
using peerbase::setInt;

constexpr const char* peerName = "TlsPeer";

[[noreturn]] void fail(const std::string& what) {
  peerbase::fail(peerName, what);
}

// OpenSSL's reasons queued on this thread, one line, and the queue cleared.
std::string takeErrors() {
  std::string reasons;
  // SSL_get_error() also looks at this thread's queue, so an entry left behind could make a later
  // call on another connection look like a failure.
  while (const unsigned long e = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    if (!reasons.empty())
      reasons += "; ";
    reasons += text;
  }
  return reasons;
}

// Frees the session but not the socket: SSL_set_fd() leaves the descriptor to the caller, which is
// why closeConnection() closes it separately.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

} // namespace

void TlsPeer::ContextFree::operator()(ssl_ctx_st* context) const {
  SSL_CTX_free(context);
}

struct TlsPeer::Connection {
  // With the startTls option a connection begins in Plain and the StartTls step moves it to
  // Handshaking; otherwise it begins in Handshaking. handshakeStep() moves it on to Tls.
  enum class Mode { Plain, Handshaking, Tls };
  int fd = -1;
  std::unique_ptr<SSL, SslFree> ssl;
  Mode mode = Mode::Plain;
  std::deque<tlspeer::Step> steps;
  bool reading = true;
  peerbase::Pause pause;
  std::size_t received = 0;
  // Kept whole, so that a text split over two reads, such as "STAR" and "TTLS", is still found.
  std::string text; // what this connection received, for WaitText
  // The Send step under way: its bytes and how far they went.
  bool sending = false;
  bool raw = false; // what is being sent goes around the session
  std::shared_ptr<const std::string> out;
  std::size_t outDone = 0;
  // What the socket must become before OpenSSL can go on.
  bool wantWrite = false;
  // Polled for even while reading is stopped, since a write may need input from the client before
  // it can continue.
  bool wantRead = false;
};

TlsPeer::TlsPeer(const Options& options) : Shared(peerName), FOptions(options) {
  FContext.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = FContext.get();
  if (ctx == nullptr)
    fail("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(ctx, options.identity.chainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    fail("certificate " + options.identity.chainFile + " " + takeErrors());
  if (options.minVersion != 0 && options.minVersion < TLS1_2_VERSION) {
    // Old protocols are off at the default security level.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  // A version of 0 leaves that end of the range at OpenSSL's default.
  if (options.minVersion != 0)
    SSL_CTX_set_min_proto_version(ctx, options.minVersion);
  if (options.maxVersion != 0)
    SSL_CTX_set_max_proto_version(ctx, options.maxVersion);
  // With partial writes SSL_write() reports progress record by record, which outDone adds up:
  // 40000 bytes go out as 16384, 16384 and 7232. The second mode lets a retry pass the same bytes
  // from another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options.requireClientCertificate)
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

  FListen = peerbase::tryBind(options.family, 0, true, peerName);
  if (FListen < 0)
    fail("bind");
  peerbase::setNonBlocking(FListen);
  // Set before listen(), because accepted sockets inherit the size and the window is settled while
  // the connection is being made.
  if (options.receiveBuffer > 0)
    setInt(FListen, SOL_SOCKET, SO_RCVBUF, options.receiveBuffer);
  if (::listen(FListen, 64) != 0)
    fail("listen");
  FPort = peerbase::localPort(FListen);
  FThread = std::thread([this] { run(); });
}

TlsPeer::~TlsPeer() {
  // The thread uses the connections without a lock, so it is joined before they are touched. They
  // are closed here without a close notice, since closeConnection() is not used.
  stop();
  FThread.join();
  for (const auto& c : FConnections)
    if (c->fd >= 0)
      ::close(c->fd);
  FConnections.clear();
  ::close(FListen);
}

std::string TlsPeer::host() const {
  return peerbase::host(FOptions.family);
}
int TlsPeer::port() const {
  return FPort;
}

void TlsPeer::release() {
  setReleased();
}

std::vector<TlsPeer::Handshake> TlsPeer::handshakes() const {
  const std::lock_guard lock(FMutex);
  return FHandshakes;
}
int TlsPeer::closeNotifies() const {
  const std::lock_guard lock(FMutex);
  return FCloseNotifies;
}
int TlsPeer::closedWithoutNotice() const {
  const std::lock_guard lock(FMutex);
  return FClosedWithoutNotice;
}

void TlsPeer::run() {
  // OpenSSL writes to the socket with write(), which raises SIGPIPE once the
  // client is gone. Blocked on this thread only, so that it stays out of the
  // way without hiding a SIGPIPE that the code under test would raise.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    {
      const std::lock_guard lock(FMutex);
      if (FStopping)
        return;
      // Steps wait in FPerform until there is a connection, and the newest one gets them.
      if (!FPerform.empty() && !FConnections.empty())
        moveSteps(FConnections.back()->steps);
    }
    acceptPending();

    for (auto it = FConnections.begin(); it != FConnections.end();) {
      if (advance(**it)) {
        ++it;
        continue;
      }
      it = FConnections.erase(it);
      setOpen(FConnections.size());
    }

    std::vector<pollfd> fds;
    fds.push_back({FWake[0], POLLIN, 0});
    fds.push_back({FListen, POLLIN, 0});
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : FConnections) {
      const bool handshaking = c->mode == Connection::Mode::Handshaking;
      short events = 0;
      if (c->reading || handshaking || c->wantRead)
        events |= POLLIN;
      if (c->wantWrite)
        events |= POLLOUT;
      // poll() skips a negative descriptor. With the real one, a hang-up would be reported even
      // though no event was asked for, and the thread would spin.
      fds.push_back({events != 0 ? c->fd : -1, events, 0});
      timeout = c->pause.shorten(timeout, now);
    }
    ::poll(fds.data(), fds.size(), timeout);
    // The poll results are not looked at, because the next pass runs advance() on the connections
    // whatever woke the thread.
    drainWake();
  }
}

void TlsPeer::acceptPending() {
  for (;;) {
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
      return;
    setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    // The session is made here but its handshake starts in advance(), which run() calls right
    // after accepting. With startTls, ssl stays null until the StartTls step.
    if (!FOptions.startTls) {
      c->ssl.reset(SSL_new(FContext.get()));
      SSL_set_fd(c->ssl.get(), fd);
      SSL_set_accept_state(c->ssl.get());
      c->mode = Connection::Mode::Handshaking;
    }
    const std::lock_guard lock(FMutex);
    startSteps(c->steps);
    FConnections.push_back(std::move(c));
    ++FAccepted;
    FOpen = static_cast<int>(FConnections.size());
  }
}

// Returns true both when the handshake is done and when it must wait for the socket; c.mode tells
// which. False means that it failed and the connection is closed.
bool TlsPeer::handshakeStep(Connection& c) {
  SSL* ssl = c.ssl.get();
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl);
  c.wantRead = c.wantWrite = false;
  Handshake h;
  if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
    h.serverName = name;
  if (rc == 1) {
    c.mode = Connection::Mode::Tls;
    h.ok = true;
    h.protocol = SSL_get_version(ssl);
  } else {
    const int error = SSL_get_error(ssl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      c.wantWrite = error == SSL_ERROR_WANT_WRITE;
      // Leaves before anything is recorded, so a handshake that takes several calls adds one entry
      // to FHandshakes.
      return true;
    }
    // OpenSSL's own reasons come first; the fixed texts stand in when the queue is empty.
    h.failure = takeErrors();
    if (h.failure.empty())
      h.failure = error == SSL_ERROR_SYSCALL ? "connection closed" : "handshake failed";
  }
  {
    const std::lock_guard lock(FMutex);
    FHandshakes.push_back(h);
  }
  FChanged.notify_all();
  if (!h.ok) {
    closeConnection(c, false);
    return false;
  }
  return true;
}

// Also called for a plain connection's end, which counts as one without notice. It closes the
// connection and clears its steps, so a caller must not use the current step afterwards.
void TlsPeer::clientLeft(Connection& c, bool withNotice) {
  {
    const std::lock_guard lock(FMutex);
    ++(withNotice ? FCloseNotifies : FClosedWithoutNotice);
  }
  FChanged.notify_all();
  // Answered with a close notice of our own, as a server does; the client
  // may already be gone, which costs nothing.
  closeConnection(c, withNotice);
}

void TlsPeer::readFrom(Connection& c) {
  // During a handshake the incoming bytes belong to OpenSSL's handshake call, so they are not read
  // here.
  if (c.fd < 0 || !c.reading || c.mode == Connection::Mode::Handshaking)
    return;
  char buffer[65536];
  // Reads until nothing more is to be had. This matters with TLS, because OpenSSL may hold
  // decrypted bytes that poll() on the socket does not report.
  for (;;) {
    ssize_t n;
    if (c.mode == Connection::Mode::Plain) {
      n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        clientLeft(c, false);
        return;
      }
      if (n < 0)
        return;
    } else {
      ERR_clear_error();
      const int rc = SSL_read(c.ssl.get(), buffer, sizeof buffer);
      if (rc <= 0) {
        const int error = SSL_get_error(c.ssl.get(), rc);
        if (error == SSL_ERROR_WANT_READ)
          return;
        if (error == SSL_ERROR_WANT_WRITE) {
          c.wantWrite = true;
          return;
        }
        takeErrors();
        // A close notice, or an end without one (EOF, a reset, garbage).
        clientLeft(c, error == SSL_ERROR_ZERO_RETURN);
        return;
      }
      n = rc;
    }
    c.received += static_cast<std::size_t>(n);
    c.text.append(buffer, static_cast<std::size_t>(n));
    record(buffer, static_cast<std::size_t>(n));
  }
}

// False means that the socket is not ready and the same step must be resumed later. True means
// that the bytes are out or the client is gone, and in the second case the steps are cleared.
bool TlsPeer::writeOut(Connection& c) {
  c.wantWrite = c.wantRead = false;
  const std::string& out = *c.out;
  while (c.outDone < out.size()) {
    const std::size_t left = out.size() - c.outDone;
    // A raw send puts the bytes on the TCP connection as they are, in the middle of the TLS stream
    // and unencrypted.
    if (c.mode == Connection::Mode::Plain || c.raw) {
      const ssize_t n = ::send(c.fd, out.data() + c.outDone, left, MSG_NOSIGNAL);
      if (n > 0) {
        c.outDone += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        c.wantWrite = true;
        return false;
      }
    } else {
      ERR_clear_error();
      // SSL_write() takes an int, so with 3000000000 bytes left it is offered 2147483647 at first
      // and the loop sends the rest.
      const int chunk = static_cast<int>(std::min<std::size_t>(left, INT_MAX));
      const int rc = SSL_write(c.ssl.get(), out.data() + c.outDone, chunk);
      if (rc > 0) {
        c.outDone += static_cast<std::size_t>(rc);
        continue;
      }
      const int error = SSL_get_error(c.ssl.get(), rc);
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        (error == SSL_ERROR_WANT_WRITE ? c.wantWrite : c.wantRead) = true;
        return false;
      }
      takeErrors();
    }
    // The client is gone; the rest of the script no longer matters.
    c.steps.clear();
    c.outDone = 0;
    return true;
  }
  return true;
}

void TlsPeer::closeConnection(Connection& c, bool notify) {
  // Makes a second call harmless, as when readFrom() has already closed the connection on the
  // client's leaving.
  if (c.fd < 0)
    return;
  if (notify && c.ssl && c.mode == Connection::Mode::Tls) {
    ERR_clear_error();
    // One call sends our close notice and does not wait for the client's.
    SSL_shutdown(c.ssl.get());
    takeErrors();
  }
  ::close(c.fd);
  c.fd = -1;
  c.steps.clear();
}

bool TlsPeer::advance(Connection& c) {
  using Kind = tlspeer::Step::Kind;
  if (c.fd >= 0 && c.mode == Connection::Mode::Handshaking && !handshakeStep(c))
    return false;
  if (c.mode == Connection::Mode::Handshaking)
    return true;
  // Reading comes before the steps, so WaitReceived and WaitText see what has arrived. If the
  // client has left, fd is -1 by now and the loop is skipped.
  readFrom(c);
  while (c.fd >= 0 && !c.steps.empty()) {
    const tlspeer::Step& step = c.steps.front();
    switch (step.kind) {
    case Kind::Send:
    case Kind::SendRaw:
      // A Send can take several passes. The first sets out and outDone; later ones find sending
      // true and go on from outDone, so no byte is sent twice.
      if (!c.sending) {
        c.sending = true;
        c.raw = step.kind == Kind::SendRaw;
        c.out = step.bytes;
        c.outDone = 0;
      }
      if (!writeOut(c))
        return true;
      c.sending = false;
      c.raw = false;
      c.out.reset();
      // The step is popped further down, so an empty queue here means that writeOut() found the
      // client gone. The descriptor may still be open for readFrom() to meet the end.
      if (c.steps.empty())
        return c.fd >= 0;
      break;
    case Kind::Pause:
      if (c.pause.holds(step.delay))
        return true;
      break;
    case Kind::Close:
      readFrom(c);
      closeConnection(c, true);
      return false;
    // The socket stays open after the notice, and the script goes on with the next step.
    case Kind::CloseNotice:
      ERR_clear_error();
      SSL_shutdown(c.ssl.get());
      takeErrors();
      break;
    case Kind::Drop:
      readFrom(c);
      closeConnection(c, false);
      return false;
    case Kind::Reset: {
      const linger abortive{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      // No close notice is asked for, so that the client meets the reset alone.
      closeConnection(c, false);
      return false;
    }
    case Kind::StopReading:
      c.reading = false;
      break;
    case Kind::StartReading:
      c.reading = true;
      readFrom(c);
      break;
    case Kind::WaitReceived:
      if (c.received < step.count)
        return true;
      break;
    case Kind::WaitText:
      // Searches from the connection's first byte, so a text that came in before this step was
      // reached passes at once.
      if (c.text.find(*step.bytes) == std::string::npos)
        return true;
      break;
    case Kind::WaitDelivered: {
      int unacknowledged = 0;
      if (::ioctl(c.fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
        // Looked at again soon: the client's acknowledgements wake nobody.
        if (!c.pause.holds(std::chrono::milliseconds(1)))
          c.pause.holds(std::chrono::milliseconds(1));
        return true;
      }
      // Ends the short pause begun while polling, so that a following Pause step gets its full
      // delay.
      c.pause.pausing = false;
      break;
    }
    case Kind::WaitRelease: {
      const std::lock_guard lock(FMutex);
      // The flag belongs to the whole peer, so one release lets through the connections waiting at
      // this step together.
      if (!FReleased)
        return true;
      break;
    }
    case Kind::StartTls:
      // Popped before the handshake, unlike other steps: if the handshake has to wait, the next
      // pass must not find StartTls again and replace the half-used session. The continue below
      // then skips the usual pop, which would lose the following step.
      c.steps.pop_front();
      c.ssl.reset(SSL_new(FContext.get()));
      SSL_set_fd(c.ssl.get(), c.fd);
      SSL_set_accept_state(c.ssl.get());
      c.mode = Connection::Mode::Handshaking;
      // Undoes an earlier StopReading, so that the session's data is read once the handshake is
      // done.
      c.reading = true;
      if (!handshakeStep(c))
        return false;
      if (c.mode == Connection::Mode::Handshaking)
        return true;
      // The client was quick enough for the whole handshake to happen in
      // this one call: nothing will wake us for the steps after it.
      continue;
    }
    // readFrom() in StartReading may have closed the connection and emptied the queue.
    if (!c.steps.empty())
      c.steps.pop_front();
  }
  return c.fd >= 0;
}
