#include "TlsStream.h"

#include "HostName.h"
#include "TlsTexts.h"
#include "TrustStore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace stream {

namespace {

// OpenSSL's reasons queued on this thread, and the queue cleared, so that
// nothing is left over for the next call.
struct Errors {
  std::string text;
  std::vector<int> reasons;
  bool Has(int reason) const {
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
  }
};

Errors takeErrors() {
  Errors errors;
  while (const unsigned long e = ERR_get_error()) {
    errors.reasons.push_back(ERR_GET_REASON(e));
    const char* reason = ERR_reason_error_string(e);
    if (reason == nullptr)
      continue;
    if (!errors.text.empty())
      errors.text += ", ";
    errors.text += reason;
  }
  return errors;
}

// A distinguished name as one line, most specific part first
// ("CN=localhost, O=Example"); bytes beyond ASCII and control bytes escaped,
// since this is shown as plain text and the name comes from the server.
std::string nameLine(const X509_NAME* name) {
  if (name == nullptr)
    return {};
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr)
    return {};
  constexpr unsigned long flags = ASN1_STRFLGS_RFC2253 | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV |
                                  XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;
  X509_NAME_print_ex(out, name, 0, flags);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string line = size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  BIO_free(out);
  return line;
}

} // namespace

void TlsStream::ContextFree::operator()(ssl_ctx_st* context) const {
  SSL_CTX_free(context);
}
void TlsStream::SslFree::operator()(ssl_st* ssl) const {
  SSL_free(ssl);
}

// OpenSSL's bytes go through the transport's own Read and Write, so its
// waits, ends and error codes are the transport's.
struct TlsStream::Transport {
  static TlsStream& Of(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static int Write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    TlsStream& s = Of(bio);
    const Result r = s.FTransport->Write(data, size);
    return Deliver(bio, s, r, written);
  }

  static int Read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    TlsStream& s = Of(bio);
    const Result r = s.FTransport->Read(data, size);
    return Deliver(bio, s, r, read);
  }

  static int Deliver(BIO* bio, TlsStream& s, const Result& r, std::size_t* count) {
    *count = 0;
    switch (r.status) {
    case Status::Done:
      *count = r.count;
      return 1;
    case Status::WantRead:
      BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
      return 0;
    case Status::WantWrite:
      BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
      return 0;
    case Status::Ended:
      s.FTransportEnded = true;
      return 0;
    case Status::Failed:
      s.FTransportFailure = r;
      return 0;
    }
    return 0;
  }

  // The server asks for a client certificate: there is none to give, and
  // that is remembered to explain the refusal that may follow.
  static int ClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
    static_cast<TlsStream*>(SSL_get_app_data(ssl))->FCertificateAsked = true;
    return 0;
  }

  static long Control(BIO*, int command, long, void*) {
    // Writes go straight to the transport; there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static BIO_METHOD* Method() {
    // Made once and kept for the life of the process.
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lantrel stream");
      BIO_meth_set_create(m, &Create);
      BIO_meth_set_write_ex(m, &Write);
      BIO_meth_set_read_ex(m, &Read);
      BIO_meth_set_ctrl(m, &Control);
      return m;
    }();
    return method;
  }
};

TlsStream::TlsStream(std::unique_ptr<Stream> transport, TlsSettings settings)
    : FTransport(std::move(transport)), FSettings(std::move(settings)) {}

TlsStream::~TlsStream() {
  // The BIO refers to this stream: free the session before anything else.
  FSsl.reset();
}

Handle TlsStream::Descriptor() const {
  return FTransport->Descriptor();
}

Result TlsStream::Connect(const Address& address) {
  return FTransport->Connect(address);
}

Result TlsStream::FinishConnect() {
  return FTransport->FinishConnect();
}

int TlsStream::PendingError() {
  return FTransport->PendingError();
}

// One context for every stream, made on first use and again only when
// SSL_CERT_FILE or SSL_CERT_DIR changed: loading the system's trust store
// takes tens of milliseconds on the UI thread, too long for every CONNECT.
// Each stream holds a reference, so a replaced context lives as long as its
// sessions.
SSL_CTX* TlsStream::SharedContext() {
  struct Cached {
    std::string file;
    std::string dir;
    std::unique_ptr<ssl_ctx_st, ContextFree> context;
  };
  // OpenSSL's own exit handler is registered first, so that the cached
  // context is freed before OpenSSL cleans up at exit, never after.
  [[maybe_unused]] static const bool initialised = OPENSSL_init_ssl(0, nullptr) == 1;
  static Cached cached;
  const auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string("\n(unset)");
  };
  const std::string file = env(X509_get_default_cert_file_env());
  const std::string dir = env(X509_get_default_cert_dir_env());
  if (cached.context && cached.file == file && cached.dir == dir)
    return cached.context.get();
  std::unique_ptr<ssl_ctx_st, ContextFree> made(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = made.get();
  if (ctx == nullptr)
    return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_client_cert_cb(ctx, &Transport::ClientCertificate);
  LoadTrust(ctx);
  cached = {file, dir, std::move(made)};
  return ctx;
}

Result TlsStream::Prepare() {
  if (FSsl)
    return Result::Done();
  SSL_CTX* ctx = SharedContext();
  if (ctx == nullptr)
    return Result::Error(TlsHandshakeFailed,
                         tls::FailureText(tls::Failure::Setup, takeErrors().text));
  SSL_CTX_up_ref(ctx);
  FContext.reset(ctx);

  FSsl.reset(SSL_new(ctx));
  SSL* ssl = FSsl.get();
  BIO* bio = ssl != nullptr ? BIO_new(Transport::Method()) : nullptr;
  if (bio == nullptr) {
    FSsl.reset();
    return Result::Error(TlsHandshakeFailed,
                         tls::FailureText(tls::Failure::Setup, takeErrors().text));
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_app_data(ssl, this);
  SSL_set_connect_state(ssl);
  SSL_set_verify(ssl, FSettings.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  std::string host = WithoutBrackets(FSettings.host);
  if (!host.empty() && host.back() == '.') // "example.org." is "example.org"
    host.pop_back();
  // A check that cannot be set up fails the handshake: without it any
  // certificate from the trusted authorities would do.
  bool checked = true;
  if (Address::Parse(host)) {
    // An address is checked against the certificate's IP entries (without
    // its interface scope, "fe80::1%eth0") and never sent as a server name.
    if (FSettings.verify)
      checked = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl),
                                              host.substr(0, host.find('%')).c_str()) == 1;
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    if (FSettings.verify) {
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      checked = SSL_set1_host(ssl, host.c_str()) == 1;
    }
  }
  ERR_clear_error();
  if (!checked)
    return Result::Error(TlsVerifyFailed, tls::FailureText(tls::Failure::HostUncheckable, host));
  return Result::Done();
}

Result TlsStream::Handshake() {
  if (FHandshaken)
    return Result::Done();
  if (const Result prepared = Prepare(); !prepared.IsDone())
    return prepared;
  Begin();
  const int rc = SSL_do_handshake(FSsl.get());
  if (rc == 1) {
    FHandshaken = true;
    FSession = Describe();
    return Result::Done();
  }
  return Outcome(rc, true);
}

void TlsStream::Begin() {
  ERR_clear_error();
  FTransportEnded = false;
  FTransportFailure = Result::Done();
}

Result TlsStream::Outcome(int rc, bool handshaking) {
  SSL* ssl = FSsl.get();
  const int error = SSL_get_error(ssl, rc);
  if (error == SSL_ERROR_WANT_READ) {
    ERR_clear_error();
    return Result::WantRead();
  }
  if (error == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return Result::WantWrite();
  }
  const Errors errors = takeErrors();
  if (FTransportFailure.status == Status::Failed)
    return FTransportFailure; // the system's own error (a reset, say)
  const auto any = [&errors](std::initializer_list<int> reasons) {
    return std::any_of(reasons.begin(), reasons.end(), [&errors](int r) { return errors.Has(r); });
  };
  // With TLS 1.3 the server refuses a missing client certificate only after
  // our side of the handshake is done, so this may come with the first read.
  if (FCertificateAsked &&
      any({SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE,
           SSL_R_SSLV3_ALERT_BAD_CERTIFICATE, SSL_R_TLSV1_ALERT_ACCESS_DENIED,
           SSL_R_TLSV1_ALERT_UNKNOWN_CA}))
    return Result::Error(handshaking ? TlsHandshakeFailed : TlsProtocolError,
                         tls::FailureText(tls::Failure::ClientCertificate));

  if (!handshaking) {
    if (error == SSL_ERROR_ZERO_RETURN)
      return Result::EndOf(End::Orderly);
    if (FTransportEnded || errors.Has(SSL_R_UNEXPECTED_EOF_WHILE_READING))
      return Result::EndOf(End::Truncated);
    return Result::Error(TlsProtocolError, tls::FailureText(tls::Failure::Broken, errors.text));
  }

  const long verified = SSL_get_verify_result(ssl);
  if (FSettings.verify && verified != X509_V_OK)
    return Result::Error(TlsVerifyFailed, tls::FailureText(tls::Failure::CertificateRefused,
                                                           tls::VerifyReason(verified)));
  const auto failed = [](tls::Failure failure, const std::string& detail = {}) {
    return Result::Error(TlsHandshakeFailed, tls::FailureText(failure, detail));
  };
  if (error == SSL_ERROR_ZERO_RETURN || FTransportEnded ||
      errors.Has(SSL_R_UNEXPECTED_EOF_WHILE_READING))
    return failed(tls::Failure::ServerClosed);
  if (any({SSL_R_UNSUPPORTED_PROTOCOL, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, SSL_R_VERSION_TOO_LOW,
           SSL_R_NO_PROTOCOLS_AVAILABLE}))
    return failed(tls::Failure::OldProtocol);
  if (any({SSL_R_WRONG_VERSION_NUMBER, SSL_R_PACKET_LENGTH_TOO_LONG, SSL_R_RECORD_LENGTH_MISMATCH}))
    return failed(tls::Failure::NotTls);
  if (any({SSL_R_NO_SHARED_CIPHER, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE}))
    return failed(tls::Failure::NoSharedCipher);
  return failed(tls::Failure::Interrupted, errors.text);
}

std::size_t TlsStream::Available() {
  const int held = FSsl && FHandshaken ? SSL_pending(FSsl.get()) : 0;
  return static_cast<std::size_t>(std::max(held, 0)) + FTransport->Available();
}

bool TlsStream::HasPending() const {
  if (!FSsl || !FHandshaken)
    return false;
  // An end (or a failure) already read behind the last bytes counts: the
  // server may keep the connection open waiting for our close notice, so no
  // readiness will come for it. The next Peek or Read gives it.
  return FHasDeferred || SSL_pending(FSsl.get()) > 0;
}

template <typename Call> Result TlsStream::Transfer(std::size_t size, bool writing, Call call) {
  std::size_t total = 0;
  while (total < size) {
    Begin();
    std::size_t n = 0;
    const int rc = call(total, &n);
    if (rc == 1) {
      total += n;
      continue;
    }
    Result r = Outcome(rc, false);
    if (writing && r.status == Status::Ended) // the transport took no more: nobody reads there
      r = Result::Error(error::BrokenPipe);
    if (!r.Waits()) {
      // An end or a failure stays what every later call sees, after the
      // bytes that came before it.
      FHasDeferred = true;
      FDeferred = r;
    }
    // After a wait, the owner comes back with the same bytes from total on,
    // which is what OpenSSL asks of a retried write.
    return total > 0 ? Result::Done(total) : r;
  }
  return Result::Done(total);
}

Result TlsStream::Peek() {
  if (FHasDeferred)
    return FDeferred;
  if (!FHandshaken)
    return Result::WantRead();
  char probe;
  return Transfer(1, false, [this, &probe](std::size_t, std::size_t* n) {
    return SSL_peek_ex(FSsl.get(), &probe, 1, n);
  });
}

Result TlsStream::Read(char* data, std::size_t size) {
  if (FHasDeferred)
    return FDeferred;
  if (!FHandshaken)
    return Result::WantRead();
  return Transfer(size, false, [this, data, size](std::size_t at, std::size_t* n) {
    return SSL_read_ex(FSsl.get(), data + at, size - at, n);
  });
}

Result TlsStream::Write(const char* data, std::size_t size) {
  if (FHasDeferred && FDeferred.status == Status::Failed)
    return FDeferred;
  if (!FHandshaken)
    return Result::WantWrite();
  return Transfer(size, true, [this, data, size](std::size_t at, std::size_t* n) {
    return SSL_write_ex(FSsl.get(), data + at, size - at, n);
  });
}

void TlsStream::Shutdown() {
  // No close notice after a fatal error: OpenSSL forbids it, and the
  // session is over anyway.
  if (!FSsl || !FHandshaken || (FHasDeferred && FDeferred.status == Status::Failed))
    return;
  ERR_clear_error();
  SSL_shutdown(FSsl.get());
  ERR_clear_error();
  // What the server sent and nobody read (session tickets, at least) would
  // make the system answer the close with a reset, and a reset can overtake
  // the close notice: the server would see a cut connection. Take what is
  // there now; a server that keeps sending still gets the reset.
  char sink[16384];
  for (std::size_t taken = 0; taken < (1u << 20); taken += sizeof sink) {
    const Result r = FTransport->Read(sink, sizeof sink);
    if (!r.IsDone())
      break;
  }
}

void TlsStream::Close() {
  FTransport->Close();
}

const TlsSession* TlsStream::Secured() const {
  return FHandshaken ? &FSession : nullptr;
}

TlsSession TlsStream::Describe() const {
  TlsSession s;
  SSL* ssl = FSsl.get();
  s.protocol = SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl))
    s.cipher = SSL_CIPHER_get_name(cipher);
  if (X509* peer = SSL_get0_peer_certificate(ssl)) {
    s.subject = nameLine(X509_get_subject_name(peer));
    s.issuer = nameLine(X509_get_issuer_name(peer));
  }
  s.verified = FSettings.verify && SSL_get_verify_result(ssl) == X509_V_OK;
  return s;
}

} // namespace stream
