#pragma once
// What the user reads about a secured connection, in one place: the French
// text of every way a TLS stream can fail, of the refused certificates, of
// the session agreed and of a session cut off. Windows-1252, ready for the
// transcript. The streams say which outcome it was; the words are here.

#include "Stream.h"

#include <string>

namespace stream::tls {

// The outcomes a stream gives words to.
enum class Failure : std::uint8_t {
  Setup,              // the session could not even be prepared (detail: the library's words)
  HostUncheckable,    // the certificate's check for the host could not be set up (detail: host)
  CertificateRefused, // the chain or the name was refused (detail: VerifyReason's words)
  ClientCertificate,  // the server wants a certificate of the client's
  ServerClosed,       // the server closed the connection during the handshake
  OldProtocol,        // the server offers nothing newer than TLS 1.1
  NotTls,             // what came back is no TLS
  NoSharedCipher,     // no cipher both sides accept
  Interrupted,        // any other failed handshake (detail: the library's words, if any)
  Broken,             // the session broke once open (detail: the library's words, if any)
};

// The text for an outcome; detail fills it in where the outcome has one.
std::string FailureText(Failure failure, const std::string& detail = {});
// Why a certificate was refused, for a verification result (X509_V_ERR_*).
std::string VerifyReason(long verifyResult);
// Shown once the session is open: protocol, cipher, subject and issuer, and
// a warning when the certificate was not verified.
std::string SessionNotice(const TlsSession& session);
// Shown just before the end of a session the server ended without its close
// notice.
std::string TruncatedNotice();

} // namespace stream::tls
