/*
 * Serves loopback TCP connections from one background thread, playing a script of steps on them
 * and recording what arrives. The constructor sets up the sockets and then starts run(), which
 * repeats a cycle: take commands under FMutex, accept, call advance() on the connections, sleep in
 * poll() and read what came in. A step that has to wait stays at the front of its queue, and the
 * next cycle tries it again. The connections belong to the thread; the test works through the
 * counters and queues that FMutex guards.
 */
#include "ScriptedPeer.h"

#include <fstream>
#include <sstream>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

// The values follow the order of Step's fields: kind, bytes, delay, count. A field the kind does
// not use stays empty or zero.
Step Send(std::string bytes) {
  return {Step::Kind::Send, std::move(bytes), {}, 0};
}
Step Pause(std::chrono::milliseconds delay) {
  return {Step::Kind::Pause, {}, delay, 0};
}
Step Close() {
  return {Step::Kind::Close, {}, {}, 0};
}
Step Reset() {
  return {Step::Kind::Reset, {}, {}, 0};
}
Step ShutdownWrite() {
  return {Step::Kind::ShutdownWrite, {}, {}, 0};
}
Step StopReading() {
  return {Step::Kind::StopReading, {}, {}, 0};
}
Step StartReading() {
  return {Step::Kind::StartReading, {}, {}, 0};
}
Step WaitReceived(std::size_t count) {
  return {Step::Kind::WaitReceived, {}, {}, count};
}

Step WaitDelivered() {
  return {Step::Kind::WaitDelivered, {}, {}, 0};
}

// {"ab", "c"} with a gap of 20 ms becomes Send ab, Pause 20, Send c, Pause 20, so the last pause
// also holds back a step placed after it.
Script Segments(const std::vector<std::string>& segments, std::chrono::milliseconds gap) {
  Script steps;
  for (const std::string& s : segments) {
    steps.push_back(Send(s));
    steps.push_back(Pause(gap));
  }
  return steps;
}

} // namespace peer

namespace {

using peerbase::Clock;
using peerbase::localPort;
using peerbase::remotePort;
using peerbase::setInt;

constexpr const char* peerName = "ScriptedPeer";

[[noreturn]] void fail(const char* what) {
  peerbase::fail(peerName, what);
}

int boundSocket(ScriptedPeer::Family family) {
  const int fd = peerbase::tryBind(family, 0, true, peerName);
  if (fd < 0)
    fail("bind");
  return fd;
}

// Hands a failed bind back as a negative value, so that the caller can try another port;
// boundSocket() gives up instead.
int exclusiveSocket(ScriptedPeer::Family family, int port) {
  return peerbase::tryBind(family, port, false, peerName);
}

} // namespace

ScriptedPeer::ScriptedPeer() : ScriptedPeer(Options{}) {}

ScriptedPeer::ScriptedPeer(Family family) : ScriptedPeer(Options{family, 0, false}) {}

ScriptedPeer::ScriptedPeer(const Options& options) : Shared(peerName), FOptions(options) {
  // The same port is held on the other loopback address, never listening, so
  // that a client trying both ("localhost") is refused there, whatever else
  // runs on the machine.
  const Family other = FOptions.family == Family::IPv4 ? Family::IPv6 : Family::IPv4;
  // The kernel picks the listening port, and the same number may be taken on the other address;
  // then the listener is closed and another port tried. After 101 tries (attempt 0 to 100) the
  // peer goes on with FShadow negative.
  for (int attempt = 0;; ++attempt) {
    FListen = boundSocket(FOptions.family);
    FShadow = exclusiveSocket(other, localPort(FListen));
    if (FShadow >= 0 || attempt == 100)
      break;
    ::close(FListen);
  }
  if (FOptions.receiveBuffer > 0) // inherited by accepted sockets, and sizes the window
    setInt(FListen, SOL_SOCKET, SO_RCVBUF, FOptions.receiveBuffer);
  // A backlog of 0 still holds one connection; the filler takes that place.
  if (::listen(FListen, FOptions.fullBacklog ? 0 : 64) != 0)
    fail("listen");
  FPort = localPort(FListen);
  // The kernel completes this connection without an accept(), so connecting does not wait for the
  // thread, which has not started yet. The filler's port is kept so that acceptPending() can tell
  // it from a client.
  if (FOptions.fullBacklog) {
    FFiller = peerbase::connectTo(FOptions.family, FPort, peerName);
    FFillerPort = localPort(FFiller);
  }
  peerbase::setNonBlocking(FListen);
  // Started last, since run() uses the sockets and FFillerPort without a lock.
  FThread = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
  // The thread must have ended before the descriptors are closed, because it uses them and
  // FConnections without a lock.
  stop();
  FThread.join();
  for (Connection& c : FConnections)
    ::close(c.fd);
  if (FFiller >= 0)
    ::close(FFiller);
  if (FShadow >= 0)
    ::close(FShadow);
  ::close(FListen);
}

std::string ScriptedPeer::host() const {
  return peerbase::host(FOptions.family);
}
int ScriptedPeer::port() const {
  return FPort;
}

void ScriptedPeer::release() {
  setReleased();
}

int ScriptedPeer::closedByClient() const {
  const std::lock_guard lock(FMutex);
  return FClosedByClient;
}
// Looks at the bytes of the whole peer, whereas a WaitReceived step counts those of its own
// connection. A count of 0 returns true at once.
bool ScriptedPeer::waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, timeout, [&] { return FReceived.size() >= count; });
}

int ScriptedPeer::closedPort(Family family) {
  // Bound on both loopback addresses and never listening: a connection is
  // refused on each (so "localhost" is refused as well), and while the
  // sockets are held nothing else on the machine, another test program
  // included, can start listening there. They are held until the process ends.
  static std::mutex mutex;
  static std::vector<int> held;
  const Family other = family == Family::IPv4 ? Family::IPv6 : Family::IPv4;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int first = exclusiveSocket(family, 0);
    if (first < 0)
      fail("bind");
    const int port = localPort(first);
    const int second = exclusiveSocket(other, port);
    if (second >= 0) {
      const std::lock_guard lock(mutex);
      held.push_back(first);
      held.push_back(second);
      return port;
    }
    ::close(first);
  }
  fail("no port free on both loopback addresses");
  return 0;
}

void ScriptedPeer::run() {
  bool released = !FOptions.fullBacklog;
  for (;;) {
    {
      const std::lock_guard lock(FMutex);
      if (FStopping)
        return;
      // A second listen() on a listening socket changes its backlog, here from 0 to 64, which
      // makes room for the pending attempts.
      if (FReleased && !released) {
        released = true;
        ::listen(FListen, 64);
      }
      // Steps stay in FPerform while there is no connection; with several, the newest one gets
      // them.
      if (!FPerform.empty() && !FConnections.empty())
        moveSteps(FConnections.back().steps);
    }
    if (released)
      acceptPending();

    // Run every script as far as it goes, then sleep until something arrives,
    // a command comes in or the nearest pause ends.
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      if (advance(*it)) {
        ++it;
      } else {
        it = FConnections.erase(it);
        setOpen(FConnections.size());
      }
    }

    std::vector<pollfd> fds;
    fds.push_back({FWake[0], POLLIN, 0});
    // Until the release, the filler sits in the accept queue and keeps the listening socket
    // readable. Asking for POLLIN then would end the poll at once, over and over.
    fds.push_back({FListen, static_cast<short>(released ? POLLIN : 0), 0});
    int timeout = -1;
    const auto now = Clock::now();
    for (const Connection& c : FConnections) {
      // A connection that is not read is left out: its hang-up would wake us
      // again and again.
      fds.push_back({c.reading ? c.fd : -1, POLLIN, 0});
      timeout = c.pause.shorten(timeout, now);
    }
    ::poll(fds.data(), fds.size(), timeout);
    drainWake();
    // Entry i belongs to FConnections[i - 2], after the entries for FWake and FListen. This holds
    // because readFrom() marks a closed connection with fd -1 and leaves the erasing to the next
    // pass over the scripts.
    for (std::size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
        readFrom(FConnections[i - 2]);
  }
}

void ScriptedPeer::acceptPending() {
  for (;;) {
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
      return;
    if (FFiller >= 0 && remotePort(fd) == FFillerPort) {
      ::close(fd);
      continue;
    }
    setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    Connection c;
    c.fd = fd;
    // One lock covers the script's copy and both counters, so a reader cannot see the new
    // connection in FAccepted but not in FOpen.
    const std::lock_guard lock(FMutex);
    startSteps(c.steps);
    FConnections.push_back(std::move(c));
    ++FAccepted;
    FOpen = static_cast<int>(FConnections.size());
  }
}

void ScriptedPeer::readFrom(Connection& c) {
  if (c.fd < 0 || !c.reading)
    return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.received += static_cast<std::size_t>(n);
      record(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return;
    // The client closed or reset the connection; what the script still had
    // to do no longer matters.
    ::close(c.fd);
    c.fd = -1;
    // This destroys the step that advance() may be running and the string that sendAll() was
    // given, so both check c.fd or c.steps before going on.
    c.steps.clear();
    {
      const std::lock_guard lock(FMutex);
      ++FClosedByClient;
    }
    FChanged.notify_all();
    return;
  }
}

// Holds up the peer thread until the kernel has taken the bytes, so other connections' scripts
// wait meanwhile. If the kernel takes 60000 of 100000 bytes, done becomes 60000 and the next
// send() starts there.
bool ScriptedPeer::sendAll(Connection& c, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return false;
    // Wait for room, reading meanwhile so that a client that sends while we
    // send cannot deadlock us, and give up when the peer is being destroyed.
    pollfd fds[2] = {{c.fd, static_cast<short>(POLLOUT | (c.reading ? POLLIN : 0)), 0},
                     {FWake[0], POLLIN, 0}};
    ::poll(fds, 2, 100);
    if (fds[0].revents & POLLIN)
      readFrom(c);
    if (c.fd < 0)
      return false;
    const std::lock_guard lock(FMutex);
    if (FStopping)
      return false;
  }
  return true;
}

// Returns true while the connection is open, whether a step is waiting or none is left, and false
// once it is closed, which makes run() erase it.
bool ScriptedPeer::advance(Connection& c) {
  using Kind = peer::Step::Kind;
  while (c.fd >= 0 && !c.steps.empty()) {
    const peer::Step& step = c.steps.front();
    switch (step.kind) {
    case Kind::Send:
      // After a failed send the descriptor stays open, so that readFrom() can still meet the end
      // of the connection and count it.
      if (!sendAll(c, step.bytes))
        c.steps.clear();
      break;
    case Kind::Pause:
      if (c.pause.holds(step.delay))
        return true;
      break;
    case Kind::Close:
      // After StopReading this reads nothing, and bytes still waiting in the kernel turn the close
      // into a reset.
      readFrom(c);
      if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
      }
      break;
    case Kind::Reset:
      if (c.fd >= 0) {
        const linger abortive{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(c.fd);
        c.fd = -1;
      }
      break;
    case Kind::ShutdownWrite:
      ::shutdown(c.fd, SHUT_WR);
      break;
    case Kind::StopReading:
      c.reading = false;
      break;
    case Kind::StartReading:
      c.reading = true;
      readFrom(c);
      break;
    case Kind::WaitReceived:
      // The count runs from the accept, not from this step: after WaitReceived(5), a
      // WaitReceived(8) passes once 8 bytes have come in, not 13.
      if (c.received < step.count)
        return true;
      break;
    case Kind::WaitDelivered: {
      int unacknowledged = 0;
      if (c.fd >= 0 && ::ioctl(c.fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
        // Looked at again soon: the client's acknowledgements wake nobody.
        if (!c.pause.holds(std::chrono::milliseconds(1)))
          c.pause.holds(std::chrono::milliseconds(1));
        return true;
      }
      // Drops the short pause that the polling above may have begun, so that a Pause step coming
      // next starts afresh.
      c.pause.pausing = false;
      break;
    }
    }
    // readFrom() or a failed send may have emptied the queue already, and pop_front() on an empty
    // deque is undefined.
    if (!c.steps.empty())
      c.steps.pop_front();
  }
  return c.fd >= 0;
}

std::string ScriptedPeer::hostsFileLoopbackName() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || address.rfind("127.", 0) != 0)
      continue;
    while (words >> name)
      if (name != "localhost" && !name.ends_with(".localhost") &&
          name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos)
        return name;
  }
  return {};
}

std::size_t ScriptedPeer::largestReceiveBuffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
  std::size_t least = 0;
  std::size_t initial = 0;
  std::size_t most = 0;
  in >> least >> initial >> most;
  // The stream fails when the file is missing or holds fewer than three numbers. From "4096 131072
  // 6291456" the result is 6291456.
  if (!in)
    throw std::runtime_error("net.ipv4.tcp_rmem cannot be read");
  return most;
}
