#pragma once
// Plain TCP on a POSIX socket: the system calls behind Stream, one for one.

#include "Stream.h"

namespace stream {

class PosixStream final : public Stream {
public:
  PosixStream() = default;
  // Adopts a descriptor that is already connected and non-blocking.
  explicit PosixStream(Handle connected) : fd(connected) {}
  ~PosixStream() override;

  // Gives the descriptor up without closing it, so that another stream can
  // take it over; the stream then holds none. NoHandle if it held none.
  Handle Release();

  Handle Descriptor() const override { return fd; }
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

private:
  Handle fd = NoHandle;
};

} // namespace stream
