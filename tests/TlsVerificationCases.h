#pragma once
// What the TLS stream's handshake makes of each kind of server certificate:
// the result, its French reason, and the server name the peer was sent. The
// same table runs against the POSIX stream (tst_tlsstream) and, under Wine,
// against the Windows Sockets one (tst_wintlsstream).
#include "TlsStream.h"

#include <string>
#include <vector>

namespace tlscases {

enum class Issuer { TrustedCa, UnknownCa, SelfSigned };

struct Verification {
  const char* name;
  std::string certName; // the certificate's CN, and its one name or address
  Issuer issuer;
  bool expired;
  bool v6; // the peer listens on ::1 rather than 127.0.0.1
  // The host as the user gave it. An interface scope names the loopback
  // interface as Linux does ("%lo"); another system reads it its own way.
  std::string host;
  bool verify;
  bool oldProtocolOnly; // the peer offers TLS 1.0 alone
  int code;             // 0: the handshake succeeds
  std::string reason;
  std::string sni; // what the peer saw; "-" when it saw no handshake end
};

inline const std::vector<Verification>& Verifications() {
  using I = Issuer;
  using stream::TlsHandshakeFailed;
  using stream::TlsVerifyFailed;
  static const std::vector<Verification> rows = {
      {"good certificate, by name", "localhost", I::TrustedCa, false, false, "localhost", true,
       false, 0, "", "localhost"},
      {"good certificate, by IPv4 address, no server name sent", "127.0.0.1", I::TrustedCa, false,
       false, "127.0.0.1", true, false, 0, "", ""},
      {"[::1] with an address certificate", "::1", I::TrustedCa, false, true, "[::1]", true, false,
       0, "", ""},
      {"[::1%lo]: the address checked without its scope", "::1", I::TrustedCa, false, true,
       "[::1%lo]", true, false, 0, "", ""},
      {"[::1%lo] against a certificate for another address", "127.0.0.1", I::TrustedCa, false,
       true, "[::1%lo]", true, false, TlsVerifyFailed,
       "Certificat refus\xE9 : l'adresse du serveur ne correspond pas au certificat.", "-"},
      {"wrong host name", "other.example", I::TrustedCa, false, false, "localhost", true, false,
       TlsVerifyFailed,
       "Certificat refus\xE9 : le nom du serveur ne correspond pas au certificat.", "-"},
      {"wrong address", "localhost-only", I::TrustedCa, false, false, "127.0.0.1", true, false,
       TlsVerifyFailed,
       "Certificat refus\xE9 : l'adresse du serveur ne correspond pas au certificat.", "-"},
      {"expired", "localhost", I::TrustedCa, true, false, "localhost", true, false,
       TlsVerifyFailed, "Certificat refus\xE9 : certificat expir\xE9.", "-"},
      {"self-signed", "localhost", I::SelfSigned, false, false, "localhost", true, false,
       TlsVerifyFailed, "Certificat refus\xE9 : certificat auto-sign\xE9.", "-"},
      {"unknown authority", "localhost", I::UnknownCa, false, false, "localhost", true, false,
       TlsVerifyFailed, "Certificat refus\xE9 : autorit\xE9 de certification inconnue.", "-"},
      {"not verified: self-signed and expired taken", "other.example", I::SelfSigned, true, false,
       "localhost", false, false, 0, "", "localhost"},
      {"TLS 1.0 only: refused", "localhost", I::TrustedCa, false, false, "localhost", true, true,
       TlsHandshakeFailed,
       "\xC9"
       "chec de la n\xE9gociation TLS : le serveur ne propose qu'un protocole plus ancien que "
       "TLS 1.2, refus\xE9.",
       "-"},
  };
  return rows;
}

// The certificate's names for a row: an address as an IP entry, a name as a
// DNS one.
inline bool IsAddress(const std::string& certName) {
  return certName.find_first_not_of("0123456789.:") == std::string::npos;
}

} // namespace tlscases
