#pragma once
// What the loopback test servers (ScriptedPeer, TlsPeer) have in common: the
// socket chores on 127.0.0.1 / ::1, the pause of a script step, and the state
// the peer's thread shares with the test's thread (the script, the steps
// performed on the live connection, the record of every byte received, the
// counts), with its thread-safe accessors and the pipe that wakes the peer.
// Each peer keeps only how it talks to a connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace peerbase {

enum class Family { IPv4, IPv6 }; // 127.0.0.1, or ::1 with IPV6_V6ONLY

using Clock = std::chrono::steady_clock;

// Throws with the name of the peer, what failed and errno's text.
[[noreturn]] inline void fail(const char* peerName, const std::string& what) {
  throw std::runtime_error(std::string(peerName) + ": " + what + ": " + std::strerror(errno));
}

inline void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline void setInt(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

inline std::string host(Family family) {
  return family == Family::IPv6 ? "::1" : "127.0.0.1";
}

// Fills in the loopback address of the family with the port and calls op
// (bind or connect) with it.
template <class Op> int withLoopbackAddress(Family family, int port, Op op) {
  if (family == Family::IPv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    return op(reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(sizeof a));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return op(reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(sizeof a));
}

inline int streamSocket(Family family, const char* peerName) {
  const int fd =
      ::socket(family == Family::IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    fail(peerName, "socket");
  return fd;
}

// A socket bound to the loopback address of the family, on the port given (0:
// a free one); -1 when the port is taken. Without address reuse, nothing else
// can bind the port while the socket holds it.
inline int tryBind(Family family, int port, bool reuse, const char* peerName) {
  const int fd = streamSocket(family, peerName);
  if (reuse)
    setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (family == Family::IPv6)
    setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  const int rc = withLoopbackAddress(
      family, port, [fd](const sockaddr* a, socklen_t len) { return ::bind(fd, a, len); });
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A blocking connection to a listener of the peer's own.
inline int connectTo(Family family, int port, const char* peerName) {
  const int fd = streamSocket(family, peerName);
  const int rc = withLoopbackAddress(
      family, port, [fd](const sockaddr* a, socklen_t len) { return ::connect(fd, a, len); });
  if (rc != 0) {
    ::close(fd);
    fail(peerName, "connect");
  }
  return fd;
}

inline int portOf(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

inline int localPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return portOf(a);
}

inline int remotePort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return portOf(a);
}

// The Pause step of a connection: started the first time it is asked, over
// once its delay passed. The connection goes on reading meanwhile.
struct Pause {
  bool pausing = false;
  Clock::time_point end;

  // True while the pause still holds the script.
  bool holds(std::chrono::milliseconds delay) {
    if (!pausing) {
      pausing = true;
      end = Clock::now() + delay;
    }
    if (Clock::now() < end)
      return true;
    pausing = false;
    return false;
  }

  // The poll timeout (-1: none) shortened so that the poll wakes once this
  // pause is over.
  int shorten(int timeout, Clock::time_point now) const {
    if (!pausing)
      return timeout;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count() + 1;
    const int ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    return timeout < 0 ? ms : std::min(timeout, ms);
  }
};

// The state a peer's thread shares with the test's thread, under FMutex.
template <class Step> class Shared {
public:
  using Script = std::vector<Step>;

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The script every later connection runs from its start.
  void script(Script steps) {
    const std::lock_guard lock(FMutex);
    FScript = std::move(steps);
  }
  // Appends steps to the newest live connection, or, while there is none,
  // to the next one accepted.
  void perform(Script steps) {
    {
      const std::lock_guard lock(FMutex);
      FPerform.insert(FPerform.end(), steps.begin(), steps.end());
    }
    wake();
  }

  // Every byte received, from every connection, in arrival order.
  std::string received() const {
    const std::lock_guard lock(FMutex);
    return FReceived;
  }
  std::size_t receivedSize() const {
    const std::lock_guard lock(FMutex);
    return FReceived.size();
  }
  // Connections accepted so far.
  int accepted() const {
    const std::lock_guard lock(FMutex);
    return FAccepted;
  }
  // Connections currently open on the peer's side.
  int open() const {
    const std::lock_guard lock(FMutex);
    return FOpen;
  }

protected:
  explicit Shared(const char* peerName) {
    if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
      fail(peerName, "pipe");
  }
  ~Shared() {
    ::close(FWake[0]);
    ::close(FWake[1]);
  }

  void wake() {
    const char byte = 0;
    [[maybe_unused]] const auto n = ::write(FWake[1], &byte, 1);
  }
  void drainWake() {
    char drain[64];
    while (::read(FWake[0], drain, sizeof drain) > 0) {
    }
  }
  // Asks the peer's thread to end; the peer joins it.
  void stop() {
    {
      const std::lock_guard lock(FMutex);
      FStopping = true;
    }
    wake();
  }
  void setReleased() {
    {
      const std::lock_guard lock(FMutex);
      FReleased = true;
    }
    wake();
  }

  // With FMutex held: the steps a new connection starts with, the script and
  // whatever was performed while no connection was there.
  void startSteps(std::deque<Step>& steps) {
    steps.assign(FScript.begin(), FScript.end());
    moveSteps(steps);
  }
  // With FMutex held: hands the performed steps to a connection.
  void moveSteps(std::deque<Step>& steps) {
    steps.insert(steps.end(), FPerform.begin(), FPerform.end());
    FPerform.clear();
  }

  void record(const char* bytes, std::size_t size) {
    {
      const std::lock_guard lock(FMutex);
      FReceived.append(bytes, size);
    }
    FChanged.notify_all();
  }
  void setOpen(std::size_t connections) {
    const std::lock_guard lock(FMutex);
    FOpen = static_cast<int>(connections);
  }

  int FWake[2] = {-1, -1};

  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  Script FScript;
  Script FPerform;
  bool FReleased = false;
  bool FStopping = false;
  std::string FReceived;
  int FAccepted = 0;
  int FOpen = 0;
};

} // namespace peerbase
