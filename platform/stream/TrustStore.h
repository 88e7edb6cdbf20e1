#pragma once
// The certificates a TLS client trusts, given to an OpenSSL context: the
// system's own trust store, and the file SSL_CERT_FILE names when it is set.
//
//   POSIX    OpenSSL's default paths: the distribution's store, or what
//            SSL_CERT_FILE and SSL_CERT_DIR name instead.
//   Windows  every certificate of the system's ROOT store that may
//            authenticate servers, plus those of SSL_CERT_FILE. OpenSSL's
//            compiled-in directory is never read: on Windows it is a path
//            that any user could create and fill.

struct ssl_ctx_st;    // OpenSSL's SSL_CTX
struct x509_store_st; // OpenSSL's X509_STORE

namespace stream {

void LoadTrust(ssl_ctx_st* context);

#ifdef _WIN32
// Adds to the OpenSSL store the certificates of a Windows certificate store
// (an HCERTSTORE) that may authenticate servers: those with no usage of
// their own set in the store, and those whose usages include server
// authentication. How many it added.
int AddServerAuthorities(x509_store_st* to, void* windowsStore);
#endif

} // namespace stream
