/*
 * Runs one TCP connection over a non-blocking descriptor and turns the outcome of each system call
 * into a Result. Connect may return while the connection is still under way; once the socket is
 * writable, FinishConnect reads how it went, and then Read, Peek and Write can carry data. They
 * all share fd, which is NoHandle while no descriptor is held.
 */
#include "PosixStream.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stream {

namespace {

bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Fills out for either family and returns the length of that family's structure, which connect
// expects. The port is turned to network order here; the address bytes are copied as they stand,
// already in that order.
socklen_t toSockaddr(const Address& a, sockaddr_storage& out) {
  out = {};
  if (a.family == Address::Family::V6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&out);
    in->sin6_family = AF_INET6;
    std::memcpy(&in->sin6_addr, a.bytes.data(), 16);
    in->sin6_scope_id = a.scope;
    in->sin6_port = htons(a.port);
    return sizeof(sockaddr_in6);
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&out);
  in->sin_family = AF_INET;
  std::memcpy(&in->sin_addr, a.bytes.data(), 4);
  in->sin_port = htons(a.port);
  return sizeof(sockaddr_in);
}

// One receive: what it got, a wait when nothing is there now, the end of the
// stream, or the system's error.
Result receive(int fd, char* data, std::size_t size, int flags) {
  for (;;) {
    const ssize_t n = ::recv(fd, data, size, flags);
    if (n > 0)
      return Result::Done(static_cast<std::size_t>(n));
    // size must be above zero: recv also returns 0 for an empty buffer, which would pass for the
    // end of the stream.
    if (n == 0)
      return Result::EndOf(End::Orderly);
    // Tested before transient, which also accepts EINTR, so an interrupted call is repeated at
    // once instead of reported as a wait.
    if (errno == EINTR)
      continue;
    if (transient(errno))
      return Result::WantRead();
    return Result::Error(errno);
  }
}

} // namespace

PosixStream::~PosixStream() {
  Close();
}

Handle PosixStream::Release() {
  const Handle released = fd;
  fd = NoHandle;
  return released;
}

Result PosixStream::Connect(const Address& address) {
  // A descriptor still held would leak when fd is overwritten below.
  Close();
  sockaddr_storage storage;
  const socklen_t length = toSockaddr(address, storage);
  fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Result::Error(errno);
  // What the user types goes out at once, not held back to be coalesced
  // with later sends while earlier bytes wait for their acknowledgement.
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
    return Result::Done();
  // Saved before Close, whose system call may change errno.
  const int error = errno;
  if (error == EINPROGRESS)
    return Result::WantWrite();
  Close();
  return Result::Error(error);
}

Result PosixStream::FinishConnect() {
  if (const int error = PendingError(); error != 0)
    return Result::Error(error);
  return Result::Done();
}

// Reading SO_ERROR also clears it, so a second call does not report the same error again.
int PosixStream::PendingError() {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

std::size_t PosixStream::Available() {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0 || available < 0)
    return 0;
  return static_cast<std::size_t>(available);
}

Result PosixStream::Peek() {
  char probe;
  return receive(fd, &probe, 1, MSG_PEEK);
}

Result PosixStream::Read(char* data, std::size_t size) {
  return receive(fd, data, size, 0);
}

Result PosixStream::Write(const char* data, std::size_t size) {
  for (;;) {
    // May take fewer than size bytes; the count returned tells the caller where to go on.
    // MSG_NOSIGNAL makes a closed connection an EPIPE error instead of a signal that ends the
    // process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0)
      return Result::Done(static_cast<std::size_t>(n));
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || transient(errno))
      return Result::WantWrite();
    return Result::Error(errno);
  }
}

void PosixStream::Close() {
  if (fd != NoHandle)
    ::close(fd);
  // Forgotten at once, so that a second Close, such as the destructor's, cannot close a number the
  // system has since given to something else.
  fd = NoHandle;
}

} // namespace stream
