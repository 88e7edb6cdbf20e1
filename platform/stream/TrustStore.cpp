/*
 * Has an OpenSSL context verify peers against the library's default certificate locations.
 */
#include "TrustStore.h"

#include <openssl/ssl.h>

namespace stream {

void LoadTrust(SSL_CTX* context) {
  SSL_CTX_set_default_verify_paths(context);
}

} // namespace stream
