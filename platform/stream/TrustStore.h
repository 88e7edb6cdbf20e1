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

struct ssl_ctx_st; // OpenSSL's SSL_CTX

namespace stream {

void LoadTrust(ssl_ctx_st* context);

} // namespace stream
