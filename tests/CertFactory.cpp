/*
 * Builds X.509 certificates in memory with OpenSSL and writes them as PEM files. The constructor
 * makes a temporary directory and two self-signed authorities; issue() then makes a fresh key and
 * a server certificate, signed by one of them or by itself, and returns the file paths. Both go
 * through makeCert for the common fields, add their own extensions and sign last. They draw
 * serials from one shared counter, which also keeps file names distinct. A failed step throws, and
 * the smart pointers release the OpenSSL objects on the way out.
 */
#include "CertFactory.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace tlstest {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("CertFactory: " + what);
}

// Lets unique_ptr release the key with OpenSSL's own function, as delete would not do for its
// types.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key)
    fail("key generation");
  return key;
}

// The value is written in OpenSSL's configuration syntax. The context supplies the certificates
// that "hash" and "keyid" are computed from, so the subject's public key must already be set.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr)
    fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

void setName(X509_NAME* name, const std::string& commonName) {
  // Length -1 has OpenSSL measure the string; the next -1 appends the entry and 0 starts a new
  // name component.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Lantrel tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
}

// A certificate for key under commonName, to be signed by issuer (itself
// when issuer is null), valid from a day ago for a year, or expired yesterday.
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuerCert, long serial,
              bool expired) {
  Cert cert(X509_new());
  X509* x = cert.get();
  // Versions count from zero: 2 means v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  constexpr long day = 24L * 3600L;
  // Offsets are seconds from now: an expired certificate ran from 30 days ago until one day ago.
  X509_gmtime_adj(X509_getm_notBefore(x), expired ? -30 * day : -day);
  X509_gmtime_adj(X509_getm_notAfter(x), expired ? -day : 365 * day);
  X509_set_pubkey(x, key);
  setName(X509_get_subject_name(x), commonName);
  // A self-signed certificate copies its own subject as issuer, so the subject has to be set
  // first.
  X509* issuer = issuerCert != nullptr ? issuerCert : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuer));
  addExtension(x, issuer, NID_subject_key_identifier, "hash");
  // Reads the issuer's subject key identifier. When the certificate is its own issuer, that is the
  // extension added just above, so the order matters.
  addExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

void writeFile(const std::string& path, const std::function<bool(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr)
    fail("cannot write " + path);
  // The result is kept until the file is closed, so that a failed write does not leak the handle.
  const bool ok = write(f);
  std::fclose(f);
  if (!ok)
    fail("cannot write " + path);
}

void writeCerts(const std::string& path, const std::vector<X509*>& certs) {
  writeFile(path, [&certs](FILE* f) {
    for (X509* c : certs)
      if (PEM_write_X509(f, c) == 0)
        return false;
    return true;
  });
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  writeFile(path, [key](FILE* f) {
    // Without a cipher the key is stored unencrypted, so reading it asks for no passphrase.
    return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 0;
  });
}

} // namespace

struct CertFactory::Authority {
  Key key;
  Cert cert;
};

std::string CertFactory::trustedCaName() {
  return "Lantrel test authority";
}

CertFactory::CertFactory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lantrel-tls-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the pattern must be writable and holds the
  // real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    fail("no temporary directory");
  FDirectory = pattern;

  const auto authority = [this](const std::string& name) {
    auto a = std::make_unique<Authority>();
    a->key = newKey();
    a->cert = makeCert(a->key.get(), name, nullptr, FSerial++, false);
    // Marks the certificate as one that may issue others; chain verification looks for this.
    addExtension(a->cert.get(), a->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(a->cert.get(), a->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    if (X509_sign(a->cert.get(), a->key.get(), EVP_sha256()) == 0)
      fail("signing " + name);
    return a;
  };
  FTrusted = authority(trustedCaName());
  FUnknown = authority("Lantrel unknown authority");
  FTrustedCaFile = FDirectory + "/trusted-ca.pem";
  writeCerts(FTrustedCaFile, {FTrusted->cert.get()});
  FUntrustedCaFile = FDirectory + "/untrusted-ca.pem";
  writeCerts(FUntrustedCaFile, {FUnknown->cert.get()});
}

CertFactory::~CertFactory() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, as a destructor must not.
  std::filesystem::remove_all(FDirectory, ignored);
}

// Takes effect for trust stores whose default paths are loaded afterwards. OpenSSL looks in the
// directory for names made from subject hashes, so the PEM files written here are not found
// through it.
void CertFactory::trustOnlyOwnAuthority() const {
  ::setenv("SSL_CERT_FILE", FTrustedCaFile.c_str(), 1);
  ::setenv("SSL_CERT_DIR", FDirectory.c_str(), 1);
}

Identity CertFactory::issue(const CertRequest& request) {
  const Key key = newKey();
  // Stays null for SelfSigned, which makes the certificate its own issuer and its own key the
  // signing key.
  Authority* issuer = nullptr;
  if (request.issuer == CertRequest::Issuer::TrustedCa)
    issuer = FTrusted.get();
  else if (request.issuer == CertRequest::Issuer::UnknownCa)
    issuer = FUnknown.get();
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : nullptr;
  EVP_PKEY* issuerKey = issuer != nullptr ? issuer->key.get() : nullptr;

  Cert cert = makeCert(key.get(), request.commonName, issuerCert, FSerial++, request.expired);
  std::string names;
  for (const std::string& n : request.dnsNames)
    names += (names.empty() ? "DNS:" : ",DNS:") + n;
  for (const std::string& ip : request.ipAddresses)
    names += (names.empty() ? "IP:" : ",IP:") + ip;
  X509* signer = issuerCert != nullptr ? issuerCert : cert.get();
  addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  if (!names.empty())
    addExtension(cert.get(), signer, NID_subject_alt_name, names);
  // The signature covers the extensions, so nothing may be added after it.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key.get(), EVP_sha256()) == 0)
    fail("signing " + request.name);

  // Any name will do (a test row's, say): only letters and digits reach the
  // file system, and the serial keeps the stems apart.
  std::string stem = std::to_string(FSerial) + "-";
  // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
  for (const char c : request.name)
    stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  Identity id;
  id.chainFile = FDirectory + "/" + stem + "-chain.pem";
  id.keyFile = FDirectory + "/" + stem + "-key.pem";
  // The leaf alone: an authority the client lacks stays unknown to it.
  writeCerts(id.chainFile, {cert.get()});
  writeKey(id.keyFile, key.get());
  return id;
}

} // namespace tlstest
