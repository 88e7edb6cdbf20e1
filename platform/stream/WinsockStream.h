#pragma once
// Plain TCP on a Windows Sockets socket: the twin of PosixStream, with the
// system calls behind Stream one for one, and the codes of Windows Sockets
// (WSAGetLastError) as the failures' codes: 10061 for a refused connection,
// 10054 for a reset.
//
// The socket is non-blocking and not inherited by child processes. Windows
// Sockets are started for the process on the first stream made, and stay
// started until it ends.

#include "Stream.h"

namespace stream {

class WinsockStream final : public Stream {
public:
  WinsockStream();
  // Adopts a socket that is already connected and non-blocking.
  explicit WinsockStream(Handle connected);
  ~WinsockStream() override;

  // Gives the socket up without closing it, so that another stream can take
  // it over; the stream then holds none. NoHandle if it held none.
  Handle Release();

  Handle Descriptor() const override { return socket; }
  Result Connect(const Address& address) override;
  Result FinishConnect() override;
  Result Handshake() override { return Result::Done(); }
  int PendingError() override;
  std::size_t Available() override;
  bool HasPending() const override { return false; }
  Result Peek() override;
  Result Read(char* data, std::size_t size) override;
  Result Write(const char* data, std::size_t size) override;
  void Shutdown() override {}
  void Close() override;

  // Starts Windows Sockets for the process if no stream did yet; the
  // system's code when they cannot be started, 0 once they are.
  static int Startup();

private:
  Handle socket = NoHandle;
};

} // namespace stream
