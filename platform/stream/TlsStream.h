#pragma once
// TLS over another stream, with OpenSSL 3: the client's side of the
// handshake, then records both ways, all on the transport's one non-blocking
// descriptor and the owner's readiness watching (OpenSSL reads and writes
// through the transport itself, so the transport's codes and ends come
// through unchanged: a reset is still the system's reset).
//
// The transport is either a fresh stream that Connect() then connects, or
// one that is already connected (a plain connection upgraded after the
// server agreed to it); either way Handshake() runs before bytes flow.
//
// The certificate chain is checked against what TrustStore.h trusts (the
// system's store, and SSL_CERT_FILE when set) and the host name or address
// against the certificate; the server name goes out
// (SNI) only for a name, never for an address literal. Protocols older than
// TLS 1.2 are refused. With verification off, the handshake takes any
// certificate, and the session says so.
//
// HasPending() tells of bytes decrypted and not yet read, and also of an end
// already read behind them (a close notice in the same read as the last
// bytes), which no readiness of the descriptor would announce.
//
// The reasons this stream gives for its failures come from TlsTexts.h.

#include "Stream.h"

#include <memory>
#include <string>

struct ssl_st;     // OpenSSL's SSL
struct ssl_ctx_st; // OpenSSL's SSL_CTX

namespace stream {

// Codes of the failures that are TLS's own rather than the system's; the
// result's reason says what happened in words.
inline constexpr int TlsVerifyFailed = 0x7100;    // the certificate was refused
inline constexpr int TlsHandshakeFailed = 0x7101; // no secure session could be agreed
inline constexpr int TlsProtocolError = 0x7102;   // the session broke after the handshake

struct TlsSettings {
  // The server's name or address as the user gave it (brackets are removed
  // from an IPv6 literal).
  std::string host;
  bool verify = true;
};

class TlsStream final : public Stream {
public:
  TlsStream(std::unique_ptr<Stream> transport, TlsSettings settings);
  ~TlsStream() override;

  Handle Descriptor() const override;
  Result Connect(const Address& address) override;
  Result FinishConnect() override;
  Result Handshake() override;
  int PendingError() override;
  std::size_t Available() override;
  bool HasPending() const override;
  // Once Handshake() returned Done.
  const TlsSession* Secured() const override;
  Result Peek() override;
  Result Read(char* data, std::size_t size) override;
  Result Write(const char* data, std::size_t size) override;
  void Shutdown() override;
  void Close() override;

private:
  struct Transport; // the BIO that carries OpenSSL's bytes over the transport
  friend struct Transport;

  // trustProblem: why the trust file named cannot serve, in words; empty
  // when it can (or none is named).
  static ssl_ctx_st* SharedContext(std::string& trustProblem);
  Result Prepare();
  // Before each OpenSSL call: nothing left over from the one before.
  void Begin();
  // A failed or waiting OpenSSL call, as a stream result.
  Result Outcome(int rc, bool handshaking);
  // Reads, peeks or writes up to size bytes through call(offset, &done),
  // repeated while it makes progress; an end or failure met after some bytes
  // is kept for the next call.
  template <typename Call> Result Transfer(std::size_t size, bool writing, Call call);
  TlsSession Describe() const;

  struct ContextFree {
    void operator()(ssl_ctx_st* context) const;
  };
  struct SslFree {
    void operator()(ssl_st* ssl) const;
  };

  std::unique_ptr<Stream> FTransport;
  const TlsSettings FSettings;
  std::unique_ptr<ssl_ctx_st, ContextFree> FContext;
  std::unique_ptr<ssl_st, SslFree> FSsl;
  bool FHandshaken = false;
  TlsSession FSession; // once handshaken
  // The server asked for a certificate of ours (we have none to give).
  bool FCertificateAsked = false;
  // What the transport last reported that OpenSSL can only see as "no more
  // bytes": the end of the stream, or its failure.
  bool FTransportEnded = false;
  Result FTransportFailure = Result::Done();
  // An end or failure met after some bytes were read or written: those are
  // handed over first, this on the next call.
  bool FHasDeferred = false;
  Result FDeferred = Result::Done();
};

} // namespace stream
