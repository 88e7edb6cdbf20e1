#pragma once
// Plain TCP on a POSIX socket: the system calls behind Stream, one for one.

#include "Stream.h"

namespace stream {

class PosixStream final : public Stream {
public:
  PosixStream() = default;
  // Adopts a descriptor that is already connected and non-blocking.
  explicit PosixStream(int connected) : fd(connected) {}
  ~PosixStream() override;

  // Gives the descriptor up without closing it, so that another stream can
  // take it over; the stream then holds none. -1 if it held none.
  int Release();

  int Descriptor() const override { return fd; }
  Result Connect(const Address& address) override;
  Result FinishConnect() override;
  Result Handshake() override { return Result::Done(); }
  int PendingError() override;
  std::size_t Available() override;
  std::size_t Buffered() const override { return 0; }
  Result Peek() override;
  Result Read(char* data, std::size_t size) override;
  Result Write(const char* data, std::size_t size) override;
  void Shutdown() override {}
  void Close() override;

private:
  int fd = -1;
};

} // namespace stream
