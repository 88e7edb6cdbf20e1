#pragma once
// A byte stream over one non-blocking connected descriptor, as the client
// socket component drives it from the UI thread. The component keeps the
// events, their nesting, the error report, host lookups and trying addresses
// in turn; a stream does the system calls, and never blocks or starts a
// thread. Plain TCP (PosixStream) is one implementation; a stream that
// secures the connection is meant to sit on the same descriptor, either
// owning it from the start or wrapping a plain stream that is already
// connected.
//
// How the component drives a stream:
//
//   Connect(address)      Done or WantWrite: wait until the descriptor is
//                         writable (or, on a system that tells a failed
//                         attempt so, until it shows an error condition),
//                         then FinishConnect(); Failed: try the next address.
//   FinishConnect()       Done: the connection is established; Failed: the
//                         attempt failed (refused...), try the next address.
//   Handshake()           repeated on the readiness it asks for until Done;
//                         only then is the connection reported as open.
//                         Failed ends the attempt with its code.
//   Peek() / Read()       on readiness (and, while HasPending(), without
//                         waiting for the descriptor at all).
//   Write()               whenever there is something to send; what it does
//                         not take is retried on the readiness it asks for.
//   Shutdown(), Close()   the program ends the connection, or the peer ended
//                         it in order: orderly close first, then release the
//                         descriptor. After a failure, or an attempt that
//                         never got through, only Close().
//
// Every step that cannot go on now says which readiness of the descriptor it
// waits for (WantRead or WantWrite), and that is what the component watches
// before retrying that step: a read may wait for writability and a write for
// readability. A step that waits must be retried with the same arguments (a
// Write with at least the same bytes first; the buffer holding them may have
// moved).
//
// Descriptor() stays the same from Connect to Close, also across wrapping,
// so readiness watchers made for it remain valid when a stream is replaced by
// one that wraps it: on an open plain connection the owner may hand its
// stream (or the descriptor, PosixStream::Release) to a new stream and run
// that one's Handshake() before bytes flow again.
//
// All calls come from one thread; none blocks.
//
// Codes of failures are the system's own: errno values on POSIX, Windows
// Sockets codes on Windows. The component shows them as they are.

#ifndef _WIN32
#include <cerrno>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace stream {

// The system's handle of a socket: a descriptor on POSIX, a SOCKET (an
// unsigned integer as wide as a pointer) on Windows.
#ifdef _WIN32
using Handle = std::uintptr_t;
inline constexpr Handle NoHandle = ~Handle{0}; // INVALID_SOCKET
#else
using Handle = int;
inline constexpr Handle NoHandle = -1;
#endif

// The system's codes for the failures that the component, not the system,
// finds out about, so that they read like the system's own.
namespace error {
#ifdef _WIN32
inline constexpr int Refused = 10061;     // WSAECONNREFUSED
inline constexpr int Invalid = 10022;     // WSAEINVAL
inline constexpr int NoInterface = 10049; // WSAEADDRNOTAVAIL
inline constexpr int BrokenPipe = 10058;  // WSAESHUTDOWN
inline constexpr int Reset = 10054;       // WSAECONNRESET
inline constexpr int TimedOut = 10060;    // WSAETIMEDOUT
#else
inline constexpr int Refused = ECONNREFUSED;
inline constexpr int Invalid = EINVAL;
inline constexpr int NoInterface = ENODEV;
inline constexpr int BrokenPipe = EPIPE;
inline constexpr int Reset = ECONNRESET;
inline constexpr int TimedOut = ETIMEDOUT;
#endif
} // namespace error

// An IP address and port, independent of the system's socket structures.
struct Address {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  // V4: the first four bytes, in network order; V6: all sixteen.
  std::array<unsigned char, 16> bytes{};
  std::uint32_t scope = 0; // V6 interface scope, 0 for none
  std::uint16_t port = 0;

  static Address V4(std::uint32_t hostOrder, std::uint16_t port = 0);
  static Address V6(const std::array<unsigned char, 16>& bytes, std::uint32_t scope = 0,
                    std::uint16_t port = 0);
  static Address LoopbackV4(std::uint16_t port = 0);
  static Address LoopbackV6(std::uint16_t port = 0);
  // A numeric IPv4 or IPv6 address ("127.0.0.1", "::1"), without brackets.
  // An IPv6 address may name its interface after a "%", by name or by number
  // ("fe80::1%lo", "fe80::1%1"); an interface the system does not know makes
  // it no address.
  static std::optional<Address> Parse(const std::string& text);
  // The interface index a scope names, by name or by number; none for a name
  // the system does not know or a number beyond 32 bits.
  static std::optional<std::uint32_t> ScopeIndex(const std::string& scope);
};

enum class Status : std::uint8_t {
  Done,      // the step completed; for Peek, Read and Write, count tells how much
  WantRead,  // nothing happened: retry the same step once the descriptor is readable
  WantWrite, // nothing happened: retry the same step once the descriptor is writable
  Ended,     // Peek, Read: the stream is over, end tells how; nothing more will come
  Failed,    // the connection or the attempt failed: code, reason
};

enum class End : std::uint8_t {
  Orderly,   // the peer closed its side in the stream's orderly way
  Truncated, // the descriptor ended without the stream's own closing message
};

// What a secured stream agreed with its server, for the notice that the
// session is open.
struct TlsSession {
  std::string protocol; // "TLSv1.3"
  std::string cipher;   // "TLS_AES_256_GCM_SHA384"
  std::string subject;  // the server certificate's subject, "CN=..., O=..."
  std::string issuer;
  bool verified = false;
};

struct Result {
  Status status = Status::Done;
  std::size_t count = 0; // bytes read, peeked or written, for Done
  End end = End::Orderly;
  // Failed: the system's code (a reset is error::Reset), or the stream's own
  // code where the failure is not the system's; reason explains it in words
  // where the stream has more to say than the code (may be empty).
  int code = 0;
  std::string reason;

  static Result Done(std::size_t count = 0) { return {Status::Done, count, End::Orderly, 0, {}}; }
  static Result WantRead() { return {Status::WantRead, 0, End::Orderly, 0, {}}; }
  static Result WantWrite() { return {Status::WantWrite, 0, End::Orderly, 0, {}}; }
  static Result EndOf(End end) { return {Status::Ended, 0, end, 0, {}}; }
  static Result Error(int code, std::string reason = {}) {
    return {Status::Failed, 0, End::Orderly, code, std::move(reason)};
  }

  bool IsDone() const { return status == Status::Done; }
  bool Waits() const { return status == Status::WantRead || status == Status::WantWrite; }
};

class Stream {
public:
  virtual ~Stream() = default; // closes the descriptor if still open, silently
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The descriptor whose readiness the owner watches; NoHandle before
  // Connect and after Close.
  virtual Handle Descriptor() const = 0;

  // Starts a connection to one address (port included) on a new
  // non-blocking descriptor. Done: connected at once; WantWrite: on its way;
  // Failed: the system's code, and the stream holds no descriptor.
  virtual Result Connect(const Address& address) = 0;
  // Once the descriptor became writable (or showed an error condition) after
  // Connect: Done if the connection is established, Failed with the system's
  // code if the attempt failed, or a wait if the readiness was not the
  // attempt's outcome yet.
  virtual Result FinishConnect() = 0;
  // Whatever the stream must do on an established connection before bytes
  // flow (several readiness rounds for a secured stream). Done at once for
  // plain TCP. Failed: code and reason; the connection is then unusable.
  virtual Result Handshake() = 0;

  // The error the system holds for the connection (SO_ERROR after a reset),
  // consumed by asking; 0 for none.
  virtual int PendingError() = 0;
  // Bytes a Read can return now without waiting: those the stream holds
  // plus those the descriptor holds. A stream that transforms bytes may give
  // an upper bound; Read stops short where it must. 0 when nothing is known
  // to be there.
  virtual std::size_t Available() = 0;
  // Whether the stream itself holds bytes, or an end already read behind
  // them, that the next Peek or Read gives whatever the descriptor's
  // readiness says. The owner offers them again without waiting for the
  // descriptor. Always false for plain TCP.
  virtual bool HasPending() const = 0;

  // What the stream's security agreed, once its handshake is done; none for
  // a stream that secures nothing. Valid as long as the stream.
  virtual const TlsSession* Secured() const { return nullptr; }

  // Whether anything is there to read, without consuming it: Done with count
  // 1 when at least one byte can be read, a wait when nothing is there now,
  // Ended when the stream is over, Failed on an error (the system's code).
  virtual Result Peek() = 0;
  // Up to size bytes into data: Done with count > 0, a wait when nothing is
  // there now, Ended, or Failed. Never blocks; EINTR is retried inside.
  virtual Result Read(char* data, std::size_t size) = 0;
  // Takes what fits of size bytes: Done with count > 0 (possibly fewer than
  // size), a wait when it takes nothing now, or Failed. Never raises SIGPIPE.
  virtual Result Write(const char* data, std::size_t size) = 0;

  // Orderly close of the sending side, best effort and non-blocking: for a
  // secured stream its closing message; for plain TCP nothing, since Close
  // sends the FIN itself (and a shutdown before Close would turn the reset
  // that unread bytes cause into FIN then reset).
  virtual void Shutdown() = 0;
  // Releases the descriptor. Idempotent.
  virtual void Close() = 0;
};

} // namespace stream
