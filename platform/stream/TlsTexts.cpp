/*
 * Turns the outcomes of a TLS session into the French wording shown to the user. Constant tables
 * pair each outcome or OpenSSL code with its words, and the functions search them from the top,
 * falling back to a text that carries the bare number where a code has no words. VerifyReason,
 * LibraryReason and TrustFileText give fragments without a capital or a final period, so that they
 * can stand as the detail inside a sentence from FailureText, as TlsStream::Outcome does with
 * VerifyReason. The remaining functions return complete sentences. Accented letters are written as
 * single Latin-1 bytes in hex escapes, so the results are not UTF-8. Nothing here keeps state
 * between calls.
 */
#include "TlsTexts.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <utility>

namespace stream::tls {

namespace {

// A macro rather than a constant, because the table below relies on the compiler joining adjacent
// string literals. The literal is cut after \xC9 because a hex escape takes in every hex digit
// that follows: "\xC9chec" would read the c as part of the number. The same cut recurs in this
// file wherever an escape comes before a letter from a to f or a digit.
#define NEGOTIATION                                                                                \
  "\xC9"                                                                                           \
  "chec de la n\xE9gociation TLS : "

// Each outcome's text: "{}" stands for the detail; the last column, when
// there is one, is the whole text for an empty detail.
struct Wording {
  // The search key. FailureText takes the first row that matches, so a second row for the same
  // outcome would never be reached.
  Failure failure;
  // Only the first "{}" is filled in. A text without one ignores whatever detail the caller
  // passes.
  const char* text;
  // Null where the row has no such variant. An empty detail then goes through the normal text, so
  // a row with "{}" and null here, such as CertificateRefused, counts on its caller for a detail
  // that is not empty.
  const char* withoutDetail;
};

// The element type and the length are deduced from the rows, which is why each one spells out
// Wording. Row order does not matter, but the Interrupted row must stay: FailureText falls back to
// it for an outcome that has no row.
constexpr std::array Wordings{
    Wording{Failure::Setup, NEGOTIATION "{}.", NEGOTIATION "impossible de pr\xE9parer la session."},
    Wording{Failure::TrustFile, "Certificat refus\xE9 : {}.", nullptr},
    Wording{Failure::HostUncheckable,
            "Certificat refus\xE9 : impossible de v\xE9rifier le certificat pour \xAB {} \xBB.",
            nullptr},
    Wording{Failure::CertificateRefused, "Certificat refus\xE9 : {}.", nullptr},
    Wording{Failure::ClientCertificate,
            NEGOTIATION "le serveur exige un certificat client, que Lantrel ne pr\xE9sente pas.",
            nullptr},
    Wording{Failure::ServerClosed, NEGOTIATION "le serveur a ferm\xE9 la connexion.", nullptr},
    Wording{Failure::OldProtocol,
            NEGOTIATION "le serveur ne propose qu'un protocole plus ancien que TLS 1.2, refus\xE9.",
            nullptr},
    Wording{Failure::NotTls, NEGOTIATION "le serveur ne parle pas TLS sur ce port.", nullptr},
    Wording{Failure::NoSharedCipher, NEGOTIATION "aucun chiffrement commun avec le serveur.",
            nullptr},
    Wording{Failure::Interrupted, NEGOTIATION "{}.", NEGOTIATION "connexion interrompue."},
    Wording{Failure::Broken, "Erreur TLS : {}.", "Erreur TLS : session rompue."},
};

#undef NEGOTIATION

// The certificate verification results that have words of their own.
constexpr std::pair<long, const char*> VerifyReasons[] = {
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "certificat auto-sign\xE9"},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
     "autorit\xE9 de certification inconnue (racine auto-sign\xE9"
     "e non reconnue)"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "autorit\xE9 de certification inconnue"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "autorit\xE9 de certification inconnue"},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "cha\xEEne de certificats incompl\xE8te"},
    {X509_V_ERR_CERT_HAS_EXPIRED, "certificat expir\xE9"},
    {X509_V_ERR_CERT_NOT_YET_VALID, "certificat pas encore valide"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, "dates de validit\xE9 du certificat illisibles"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, "dates de validit\xE9 du certificat illisibles"},
    {X509_V_ERR_HOSTNAME_MISMATCH, "le nom du serveur ne correspond pas au certificat"},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, "l'adresse du serveur ne correspond pas au certificat"},
    {X509_V_ERR_CERT_REVOKED, "certificat r\xE9voqu\xE9"},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "signature du certificat invalide"},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, "signature du certificat invalide"},
    {X509_V_ERR_INVALID_CA, "l'\xE9metteur n'est pas une autorit\xE9 de certification valable"},
    {X509_V_ERR_INVALID_PURPOSE, "certificat non pr\xE9vu pour un serveur"},
    {X509_V_ERR_CERT_UNTRUSTED, "certificat non approuv\xE9"},
    {X509_V_ERR_CERT_REJECTED, "certificat rejet\xE9"},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, "cha\xEEne de certificats trop longue"},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, "cha\xEEne de certificats trop longue"},
    {X509_V_ERR_EE_KEY_TOO_SMALL, "cl\xE9 du certificat trop faible"},
    {X509_V_ERR_CA_KEY_TOO_SMALL, "cl\xE9 du certificat trop faible"},
    {X509_V_ERR_CA_MD_TOO_WEAK, "signature du certificat trop faible"},
};

// The library's reasons that have words of their own, most of them about
// what came from the server.
constexpr std::pair<int, const char*> SslReasons[] = {
    {SSL_R_EXCESSIVE_MESSAGE_SIZE,
     "un message du serveur d\xE9passe la taille permise (un certificat trop grand ?)"},
    {SSL_R_CERT_LENGTH_MISMATCH, "le certificat du serveur est mal form\xE9"},
    {SSL_R_WRONG_VERSION_NUMBER, "ce qui vient du serveur n'est pas du TLS"},
    {SSL_R_PACKET_LENGTH_TOO_LONG, "enregistrement d'une longueur impossible"},
    {SSL_R_RECORD_LENGTH_MISMATCH, "enregistrement d'une longueur incoh\xE9rente"},
    {SSL_R_UNSUPPORTED_PROTOCOL, "protocole refus\xE9"},
    {SSL_R_VERSION_TOO_LOW, "protocole trop ancien"},
    {SSL_R_NO_PROTOCOLS_AVAILABLE, "aucun protocole commun"},
    {SSL_R_UNEXPECTED_MESSAGE, "message inattendu du serveur"},
    {SSL_R_UNEXPECTED_RECORD, "enregistrement inattendu du serveur"},
    {SSL_R_BAD_RECORD_TYPE, "enregistrement d'un type inconnu"},
    {SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, "enregistrement alt\xE9r\xE9 ou ind\xE9"
                                                "chiffrable"},
    {SSL_R_BAD_SIGNATURE, "signature du serveur invalide"},
    {SSL_R_DIGEST_CHECK_FAILED, "contr\xF4le d'int\xE9grit\xE9 \xE9"
                                "chou\xE9"},
    {SSL_R_BAD_DIGEST_LENGTH, "contr\xF4le d'int\xE9grit\xE9 mal form\xE9"},
    {SSL_R_LENGTH_MISMATCH, "message du serveur mal form\xE9"},
    {SSL_R_LENGTH_TOO_SHORT, "message du serveur trop court"},
    {SSL_R_BAD_LENGTH, "message du serveur mal form\xE9"},
    {SSL_R_BAD_PACKET_LENGTH, "message du serveur mal form\xE9"},
    {SSL_R_BAD_HANDSHAKE_LENGTH, "message de n\xE9gociation mal form\xE9"},
    {SSL_R_RECORD_TOO_SMALL, "enregistrement trop court"},
    {SSL_R_DATA_LENGTH_TOO_LONG, "enregistrement trop long"},
    {SSL_R_ENCRYPTED_LENGTH_TOO_LONG, "enregistrement chiffr\xE9 trop long"},
    {SSL_R_BAD_DECOMPRESSION, "enregistrement compress\xE9 illisible"},
    {SSL_R_BAD_CHANGE_CIPHER_SPEC, "changement de chiffrement mal form\xE9"},
    {SSL_R_BAD_EXTENSION, "extension mal form\xE9"
                          "e dans la r\xE9ponse du serveur"},
    {SSL_R_PARSE_TLSEXT, "extension illisible dans la r\xE9ponse du serveur"},
    {SSL_R_UNSOLICITED_EXTENSION, "extension non demand\xE9"
                                  "e dans la r\xE9ponse du serveur"},
    {SSL_R_MISSING_SIGALGS_EXTENSION, "extension attendue absente"},
    {SSL_R_BAD_HELLO_REQUEST, "demande de ren\xE9gociation mal form\xE9"
                              "e"},
    {SSL_R_NO_RENEGOTIATION, "ren\xE9gociation refus\xE9"
                             "e"},
    {SSL_R_BAD_KEY_SHARE, "\xE9"
                          "change de cl\xE9s invalide"},
    {SSL_R_BAD_ECPOINT, "\xE9"
                        "change de cl\xE9s invalide"},
    {SSL_R_WRONG_CURVE, "courbe elliptique non propos\xE9"
                        "e"},
    {SSL_R_DH_KEY_TOO_SMALL, "cl\xE9 d'\xE9"
                             "change du serveur trop faible"},
    {SSL_R_EE_KEY_TOO_SMALL, "cl\xE9 du certificat trop faible"},
    {SSL_R_CA_KEY_TOO_SMALL, "cl\xE9 du certificat trop faible"},
    {SSL_R_CA_MD_TOO_WEAK, "signature du certificat trop faible"},
    {SSL_R_INSUFFICIENT_SECURITY, "s\xE9"
                                  "curit\xE9 insuffisante"},
    {SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM, "aucun algorithme de signature commun"},
    {SSL_R_WRONG_SIGNATURE_TYPE, "type de signature non propos\xE9"},
    {SSL_R_WRONG_CIPHER_RETURNED, "le serveur a choisi un chiffrement non propos\xE9"},
    {SSL_R_UNKNOWN_CIPHER_RETURNED, "le serveur a choisi un chiffrement inconnu"},
    {SSL_R_TOO_MANY_WARN_ALERTS, "trop d'avertissements du serveur"},
    {SSL_R_SSL_HANDSHAKE_FAILURE, "n\xE9gociation interrompue"},
    {SSL_R_CERTIFICATE_VERIFY_FAILED, "certificat du serveur refus\xE9"},
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, "le serveur a coup\xE9 la connexion"},
};

// The alerts a server may send, by their number.
constexpr std::pair<int, const char*> Alerts[] = {
    {SSL_AD_UNEXPECTED_MESSAGE, "le serveur a re\xE7u un message inattendu"},
    {SSL_AD_BAD_RECORD_MAC, "le serveur a re\xE7u un enregistrement alt\xE9r\xE9"},
    {SSL_AD_RECORD_OVERFLOW, "le serveur a re\xE7u un enregistrement trop long"},
    {SSL_AD_HANDSHAKE_FAILURE, "le serveur a refus\xE9 la n\xE9gociation"},
    {SSL_AD_BAD_CERTIFICATE, "le serveur a refus\xE9 un certificat"},
    {SSL_AD_UNSUPPORTED_CERTIFICATE, "le serveur a refus\xE9 un certificat"},
    {SSL_AD_CERTIFICATE_REVOKED, "le serveur a refus\xE9 un certificat r\xE9voqu\xE9"},
    {SSL_AD_CERTIFICATE_EXPIRED, "le serveur a refus\xE9 un certificat expir\xE9"},
    {SSL_AD_CERTIFICATE_UNKNOWN, "le serveur a refus\xE9 un certificat"},
    {SSL_AD_ILLEGAL_PARAMETER, "le serveur a refus\xE9 un param\xE8tre de la n\xE9gociation"},
    {SSL_AD_UNKNOWN_CA, "le serveur ne reconna\xEEt pas l'autorit\xE9 de certification"},
    {SSL_AD_ACCESS_DENIED, "acc\xE8s refus\xE9 par le serveur"},
    {SSL_AD_DECODE_ERROR, "le serveur n'a pas pu lire un message"},
    {SSL_AD_DECRYPT_ERROR, "le serveur n'a pas pu v\xE9rifier la n\xE9gociation"},
    {SSL_AD_PROTOCOL_VERSION, "le serveur refuse cette version du protocole"},
    {SSL_AD_INSUFFICIENT_SECURITY, "le serveur exige une s\xE9"
                                   "curit\xE9 plus forte"},
    {SSL_AD_INTERNAL_ERROR, "le serveur signale une erreur interne"},
    {SSL_AD_INAPPROPRIATE_FALLBACK, "le serveur refuse un repli de protocole"},
    {SSL_AD_USER_CANCELLED, "le serveur a annul\xE9 la n\xE9gociation"},
    {SSL_AD_NO_RENEGOTIATION, "le serveur refuse la ren\xE9gociation"},
    {SSL_AD_MISSING_EXTENSION, "le serveur attendait une extension absente"},
    {SSL_AD_UNSUPPORTED_EXTENSION, "le serveur refuse une extension"},
    {SSL_AD_UNRECOGNIZED_NAME, "le serveur ne conna\xEEt pas ce nom d'h\xF4te"},
    {SSL_AD_CERTIFICATE_REQUIRED, "le serveur exige un certificat client"},
    {SSL_AD_NO_APPLICATION_PROTOCOL, "aucun protocole d'application commun"},
};

// The length N is deduced from the array, so one function serves both SslReasons and Alerts
// whatever their sizes. VerifyReasons has long keys and does not fit this signature, hence the
// separate loop in VerifyReason.
template <std::size_t N>
const char* lookUp(const std::pair<int, const char*> (&table)[N], int key) {
  // A linear search is enough for tables this short, and it lets the rows stand in an order that
  // suits the reader instead of sorted by code.
  for (const auto& [code, words] : table)
    if (code == key)
      return words;
  // Null tells the caller to build a text from the number itself.
  return nullptr;
}

} // namespace

// Takes the two halves of an OpenSSL error code, the library that raised it and its reason, since
// a reason number has a meaning only within its library. The result is never empty.
std::string LibraryReason(int library, int reason) {
  switch (library) {
  case ERR_LIB_SSL:
    // The library's own reasons are tried first; what is not found there may still be an alert.
    if (const char* words = lookUp(SslReasons, reason))
      return words;
    // OpenSSL reports an alert received from the peer as a reason equal to this offset plus the
    // alert's number. An alert number is one byte, hence the span of 256. With the offset of 1000,
    // reason 1040 is alert 40, handshake_failure, and gets its words from Alerts.
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
      const int alert = reason - SSL_AD_REASON_OFFSET;
      if (const char* words = lookUp(Alerts, alert))
        return words;
      // An alert without a row still says that the server ended the session, and keeps the alert's
      // own number, not the shifted reason: 1099 is shown as 99.
      return "le serveur a mis fin \xE0 la session (alerte n\xB0" + std::to_string(alert) + ")";
    }
    // Reached by SSL reasons that are neither in SslReasons nor within the alert span.
    return "erreur du protocole TLS n\xB0" + std::to_string(reason);
  // These libraries decode and check certificates and their encodings. They share one wording, and
  // the reason number is dropped.
  case ERR_LIB_ASN1:
  case ERR_LIB_X509:
  case ERR_LIB_X509V3:
  case ERR_LIB_PEM:
    return "certificat illisible";
  // For this library the reason is the operating system's error number, so it is shown as such.
  case ERR_LIB_SYS:
    return "erreur du syst\xE8me n\xB0" + std::to_string(reason);
  default:
    // Both numbers are kept, joined by a dot, because the reason alone would be ambiguous: library
    // 6 with reason 101 ends in "6.101".
    return "erreur de la biblioth\xE8que TLS n\xB0" + std::to_string(library) + "." +
           std::to_string(reason);
  }
}

// Builds the subject of the clause first, with the file name as given, and lets the problem choose
// the verb. The result fits the "{}" of the TrustFile row, which adds the opening words and the
// period.
std::string TrustFileText(const std::string& file, TrustFileProblem problem) {
  std::string text =
      "le fichier de certificats de confiance \xAB " + file + " \xBB (SSL_CERT_FILE) ";
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when TrustFileProblem gains one.
  switch (problem) {
  case TrustFileProblem::Missing:
    return text + "n'existe pas";
  case TrustFileProblem::Folder:
    return text + "est un dossier";
  case TrustFileProblem::NotAFile:
    return text + "n'est pas un fichier ordinaire";
  case TrustFileProblem::Unreadable:
    return text + "ne peut pas \xEAtre lu";
  case TrustFileProblem::NoCertificate:
    return text + "ne contient aucun certificat lisible";
  }
  // Reached only by a value that is none of the cases above; it also gives every path a return.
  return text + "ne peut pas servir";
}

// Looks up the row of the outcome and puts the detail into its text. For CertificateRefused with
// the words for an expired certificate, the "{}" gives way to those words and the row's period
// closes the sentence.
std::string FailureText(Failure failure, const std::string& detail) {
  for (const Wording& w : Wordings) {
    if (w.failure != failure)
      continue;
    // Keeps a sentence from ending in a colon and nothing. TlsStream::Prepare passes on OpenSSL's
    // queued reasons for Setup, for instance, and that text is empty when the queue was.
    if (detail.empty() && w.withoutDetail != nullptr)
      return w.withoutDetail;
    std::string text = w.text;
    // The replacement happens once and the inserted detail is not scanned again, so a host name or
    // a reason that itself contains "{}" comes out unchanged.
    if (const std::size_t at = text.find("{}"); at != std::string::npos)
      text.replace(at, 2, detail);
    return text;
  }
  // An outcome without a row is worded as an interrupted negotiation. The recursion stops after
  // one step because Interrupted has a row; without that row it would never end.
  return FailureText(Failure::Interrupted, detail);
}

// Expects a result other than X509_V_OK, which has no row and would be worded as an error with
// number 0. TlsStream::Outcome calls this only after ruling that value out.
std::string VerifyReason(long result) {
  for (const auto& [code, words] : VerifyReasons)
    if (code == result)
      return words;
  return "v\xE9rification impossible (erreur n\xB0" + std::to_string(result) + ")";
}

// Describes the open session from what TlsStream::Describe collected. Protocol and cipher are
// always written, while the certificate's names appear only when they are known.
std::string SessionNotice(const TlsSession& s) {
  std::string notice = "Connexion s\xE9"
                       "curis\xE9"
                       "e : " +
                       s.protocol + ", chiffrement " + s.cipher;
  if (!s.subject.empty())
    notice += ", certificat \xAB " + s.subject + " \xBB";
  // No comma here, since the issuer reads on from the certificate's subject just before it.
  if (!s.issuer.empty())
    notice += " \xE9mis par \xAB " + s.issuer + " \xBB";
  // TlsStream::Describe leaves verified false whenever verification is switched off, even for a
  // certificate that would have passed, so the warning then replaces the plain period.
  notice += s.verified ? "." : ", certificat non v\xE9rifi\xE9 !";
  return notice;
}

// Words the time limit that the handshake exceeded, in the largest unit that needs no fraction:
// 3000 becomes "3 secondes", while 1500 stays "1500 millisecondes".
std::string TimedOutText(long long milliseconds) {
  std::string span;
  if (milliseconds % 1000 == 0) {
    const long long seconds = milliseconds / 1000;
    // French uses the singular for zero as well as one, so the plural starts above 1: 0 gives "0
    // seconde" and 1000 gives "1 seconde".
    span = std::to_string(seconds) + (seconds > 1 ? " secondes" : " seconde");
  } else {
    span = std::to_string(milliseconds) + (milliseconds > 1 ? " millisecondes" : " milliseconde");
  }
  return "\xC9"
         "chec de la n\xE9gociation TLS : le serveur ne l'a pas men\xE9"
         "e \xE0 terme en " +
         span + ".";
}

// The wording for an end without the TLS closing message, the case that Stream.h calls
// End::Truncated. Without that message a complete transfer cannot be told from one cut short, so
// the text says only that the end may be lacking.
std::string TruncatedNotice() {
  return "Le serveur a ferm\xE9 la session TLS sans l'annoncer : la fin a pu \xEAtre coup\xE9"
         "e.";
}

} // namespace stream::tls
