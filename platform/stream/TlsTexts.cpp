#include "TlsTexts.h"

#include <openssl/x509_vfy.h>

#include <array>
#include <utility>

namespace stream::tls {

namespace {

#define NEGOTIATION                                                                                \
  "\xC9"                                                                                           \
  "chec de la n\xE9gociation TLS : "

// Each outcome's text: "{}" stands for the detail; the last column, when
// there is one, is the whole text for an empty detail.
struct Wording {
  Failure failure;
  const char* text;
  const char* withoutDetail;
};

constexpr std::array Wordings{
    Wording{Failure::Setup, NEGOTIATION "{}.", nullptr},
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
    Wording{Failure::Interrupted, NEGOTIATION "erreur {}.", NEGOTIATION "connexion interrompue."},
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

} // namespace

std::string FailureText(Failure failure, const std::string& detail) {
  for (const Wording& w : Wordings) {
    if (w.failure != failure)
      continue;
    if (detail.empty() && w.withoutDetail != nullptr)
      return w.withoutDetail;
    std::string text = w.text;
    if (const std::size_t at = text.find("{}"); at != std::string::npos)
      text.replace(at, 2, detail);
    return text;
  }
  return FailureText(Failure::Interrupted, detail);
}

std::string VerifyReason(long result) {
  for (const auto& [code, words] : VerifyReasons)
    if (code == result)
      return words;
  const char* text = X509_verify_cert_error_string(result);
  return "v\xE9rification impossible (erreur " + std::to_string(result) +
         (text != nullptr ? std::string(" : ") + text : std::string()) + ")";
}

std::string SessionNotice(const TlsSession& s) {
  std::string notice = "Connexion s\xE9"
                       "curis\xE9"
                       "e : " +
                       s.protocol + ", chiffrement " + s.cipher;
  if (!s.subject.empty())
    notice += ", certificat \xAB " + s.subject + " \xBB";
  if (!s.issuer.empty())
    notice += " \xE9mis par \xAB " + s.issuer + " \xBB";
  notice += s.verified ? "." : ", certificat non v\xE9rifi\xE9 !";
  return notice;
}

std::string TruncatedNotice() {
  return "Le serveur a ferm\xE9 la session TLS sans l'annoncer : la fin a pu \xEAtre coup\xE9"
         "e.";
}

} // namespace stream::tls
