#pragma once
// TLS over another stream, with OpenSSL 3: the client's side of the
// handshake, then records both ways, all on the transport's one non-blocking
// descriptor and the owner's readiness watching (OpenSSL reads and writes
// through the transport itself, so the transport's codes and ends come
// through unchanged: a reset is still ECONNRESET).
//
// The transport is either a fresh stream that Connect() then connects, or
// one that is already connected (a plain connection upgraded after the
// server agreed to it); either way Handshake() runs before bytes flow.
//
// The certificate chain is checked against the system's trust store through
// OpenSSL's default paths (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and
// the host name or address against the certificate; the server name goes out
// (SNI) only for a name, never for an address literal. Protocols older than
// TLS 1.2 are refused. With verification off, the handshake takes any
// certificate, and the session says so.
//
// Buffered() counts the bytes decrypted and not yet read, and also an end
// already read behind them (a close notice in the same read as the last
// bytes), which no readiness of the descriptor would announce.
//
// The texts this stream gives (failure reasons, the session notice) are
// French, in Windows-1252, ready for the transcript.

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

// What the handshake agreed, for the notice that the session is open.
struct TlsSession {
  std::string protocol; // "TLSv1.3"
  std::string cipher;   // "TLS_AES_256_GCM_SHA384"
  std::string subject;  // the server certificate's subject, "CN=..., O=..."
  std::string issuer;
  bool verified = false;
};

class TlsStream final : public Stream {
public:
  TlsStream(std::unique_ptr<Stream> transport, TlsSettings settings);
  ~TlsStream() override;

  int Descriptor() const override;
  Result Connect(const Address& address) override;
  Result FinishConnect() override;
  Result Handshake() override;
  int PendingError() override;
  std::size_t Available() override;
  std::size_t Buffered() const override;
  Result Peek() override;
  Result Read(char* data, std::size_t size) override;
  Result Write(const char* data, std::size_t size) override;
  void Shutdown() override;
  void Close() override;

  // Valid once Handshake() returned Done.
  TlsSession Session() const;

  // The notice shown once the session is open: protocol, cipher, subject
  // and issuer, and a warning when the certificate was not verified.
  static std::string SessionNotice(const TlsSession& session);
  // The French text for a certificate verification result (X509_V_ERR_*).
  static std::string VerifyReason(long verifyResult);

private:
  struct Transport; // the BIO that carries OpenSSL's bytes over the transport
  friend struct Transport;

  static ssl_ctx_st* SharedContext();
  Result Prepare();
  // A failed or waiting OpenSSL call, as a stream result.
  Result Outcome(int rc, bool handshaking);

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
