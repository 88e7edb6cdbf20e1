#pragma once
// Certificates for TLS tests, made when the tests run: a certificate
// authority of its own, and server certificates issued by it (or by a second
// authority nobody trusts, or by themselves), written as PEM files into a
// temporary directory that is removed with the factory. Nothing of it is
// kept between runs, so nothing can expire in the repository.
//
//   CertFactory certs;
//   certs.trustOnlyOwnAuthority(); // the client trusts it, and nothing else
//   const auto id = certs.issue({.name = "good", .dnsNames = {"localhost"}});
//   TlsPeer peer({.certificate = id});
//
// Keys are P-256 (quick to make); signatures SHA-256. Qt-free.

#include <memory>
#include <string>
#include <vector>

namespace tlstest {

// A server's certificate chain (the leaf first) and its private key, as files.
struct Identity {
  std::string chainFile;
  std::string keyFile;
};

struct CertRequest {
  enum class Issuer {
    TrustedCa,  // the authority of trustedCaFile()
    UnknownCa,  // an authority the client does not know
    SelfSigned, // the certificate signs itself
  };
  std::string name;                     // for the file names
  std::string commonName = "localhost"; // the subject's CN
  std::vector<std::string> dnsNames;    // subjectAltName DNS entries
  std::vector<std::string> ipAddresses; // subjectAltName IP entries ("127.0.0.1", "::1")
  Issuer issuer = Issuer::TrustedCa;
  bool expired = false; // valid until yesterday
};

class CertFactory final {
public:
  CertFactory();
  ~CertFactory();
  CertFactory(const CertFactory&) = delete;
  CertFactory& operator=(const CertFactory&) = delete;

  // The trusted authority's certificate, for SSL_CERT_FILE.
  const std::string& trustedCaFile() const { return FTrustedCaFile; }
  // The other authority's, which issues the certificates nobody trusts.
  const std::string& untrustedCaFile() const { return FUntrustedCaFile; }
  const std::string& directory() const { return FDirectory; }
  // Points OpenSSL's default trust store at the trusted authority alone, so
  // that a client in this process trusts it and nothing else.
  void trustOnlyOwnAuthority() const;
  // The subject line the trusted authority's certificates show as issuer.
  static std::string trustedCaName();

  Identity issue(const CertRequest& request);

private:
  struct Authority;
  std::string FDirectory;
  std::string FTrustedCaFile;
  std::string FUntrustedCaFile;
  std::unique_ptr<Authority> FTrusted;
  std::unique_ptr<Authority> FUnknown;
  long FSerial = 1;
};

} // namespace tlstest
