#include "WinsockStream.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

namespace stream {

namespace {

SOCKET native(Handle h) {
  return static_cast<SOCKET>(h);
}

int toSockaddr(const Address& a, sockaddr_storage& out) {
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

// A call's size as Windows Sockets take it: an int.
int clamp(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// One receive: what it got, a wait when nothing is there now, the end of the
// stream, or the system's code.
Result receive(SOCKET s, char* data, std::size_t size, int flags) {
  for (;;) {
    const int n = ::recv(s, data, clamp(size), flags);
    if (n > 0)
      return Result::Done(static_cast<std::size_t>(n));
    if (n == 0)
      return Result::EndOf(End::Orderly);
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR)
      continue;
    if (error == WSAEWOULDBLOCK)
      return Result::WantRead();
    return Result::Error(error);
  }
}

} // namespace

int WinsockStream::Startup() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

WinsockStream::WinsockStream() {
  Startup();
}

WinsockStream::WinsockStream(Handle connected) : socket(connected) {
  Startup();
}

WinsockStream::~WinsockStream() {
  Close();
}

Handle WinsockStream::Release() {
  const Handle released = socket;
  socket = NoHandle;
  return released;
}

Result WinsockStream::Connect(const Address& address) {
  Close();
  if (const int error = Startup(); error != 0)
    return Result::Error(error);
  sockaddr_storage storage;
  const int length = toSockaddr(address, storage);
  const SOCKET s =
      ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return Result::Error(::WSAGetLastError());
  socket = static_cast<Handle>(s);
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    const int error = ::WSAGetLastError();
    Close();
    return Result::Error(error);
  }
  // What the user types goes out at once, not held back to be coalesced
  // with later sends while earlier bytes wait for their acknowledgement.
  const BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
    return Result::Done();
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK)
    return Result::WantWrite();
  Close();
  return Result::Error(error);
}

// Windows tells a failed attempt as an exceptional condition, not as
// writability: both are asked at once, without waiting, and an attempt that
// shows neither is still on its way.
Result WinsockStream::FinishConnect() {
  const SOCKET s = native(socket);
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval now{0, 0};
  if (::select(0, nullptr, &writable, &failed, &now) == SOCKET_ERROR)
    return Result::Error(::WSAGetLastError());
  if (FD_ISSET(s, &failed)) {
    const int error = PendingError();
    return Result::Error(error != 0 ? error : WSAECONNREFUSED);
  }
  if (!FD_ISSET(s, &writable))
    return Result::WantWrite();
  if (const int error = PendingError(); error != 0)
    return Result::Error(error);
  return Result::Done();
}

int WinsockStream::PendingError() {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return ::WSAGetLastError();
  return error;
}

std::size_t WinsockStream::Available() {
  u_long available = 0;
  if (::ioctlsocket(native(socket), FIONREAD, &available) != 0)
    return 0;
  return static_cast<std::size_t>(available);
}

Result WinsockStream::Peek() {
  char probe;
  return receive(native(socket), &probe, 1, MSG_PEEK);
}

Result WinsockStream::Read(char* data, std::size_t size) {
  return receive(native(socket), data, size, 0);
}

// Windows Sockets raise no signal on a broken connection: a failed send is
// only its code.
Result WinsockStream::Write(const char* data, std::size_t size) {
  for (;;) {
    const int n = ::send(native(socket), data, clamp(size), 0);
    if (n > 0)
      return Result::Done(static_cast<std::size_t>(n));
    if (n == 0)
      return Result::WantWrite();
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR)
      continue;
    if (error == WSAEWOULDBLOCK)
      return Result::WantWrite();
    return Result::Error(error);
  }
}

void WinsockStream::Close() {
  if (socket != NoHandle)
    ::closesocket(native(socket));
  socket = NoHandle;
}

} // namespace stream
