#include "TrustStore.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace stream {

namespace {

// Whether the store lets the certificate authenticate servers: one with no
// usage of its own set in the store may; one whose usages were narrowed
// only if server authentication is among them (an empty list: none).
bool authenticatesServers(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!::CertGetEnhancedKeyUsage(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr,
                                 &size))
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  std::vector<unsigned char> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!::CertGetEnhancedKeyUsage(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
    return false;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
    if (std::string(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_SERVER_AUTH)
      return true;
  return false;
}

} // namespace

int AddServerAuthorities(X509_STORE* to, void* windowsStore) {
  int added = 0;
  PCCERT_CONTEXT certificate = nullptr;
  while ((certificate = ::CertEnumCertificatesInStore(windowsStore, certificate)) != nullptr) {
    if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0 ||
        !authenticatesServers(certificate))
      continue;
    const unsigned char* der = certificate->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (x509 != nullptr) {
      // A copy already there is no failure worth telling.
      added += X509_STORE_add_cert(to, x509) == 1 ? 1 : 0;
      X509_free(x509);
    }
  }
  return added;
}

void LoadTrust(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // The user's ROOT store, which shows the machine's too.
  if (HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT")) {
    AddServerAuthorities(store, root);
    ::CertCloseStore(root, 0);
  }
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    X509_STORE_load_file(store, file);
  ERR_clear_error();
}

} // namespace stream
