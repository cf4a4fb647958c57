/*
 * Builds the node's self-signed CA certificate with OpenSSL. CreateSelfSignedCa fills a new X509
 * in order: version 3, serial 1, a fixed subject reused as issuer, and validity from CaNotBefore
 * to CaNotAfter(now). It then adds the public key and four extensions and signs with SHA-256. Any
 * failing step returns an OpenSSL error, and the owning Certificate frees the half-built X509.
 */
#include "libs/clients/secrets/ca_certificate.h"

#include <openssl/x509v3.h>

#include <string>

namespace tyvo::secrets {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;
using std::chrono::years;

// Subject entries in the order they are encoded; the province is present with an empty value.
bool SetSubject(X509_NAME* name) {
  const std::pair<int, const char*> entries[] = {
      {NID_countryName, "US"},         {NID_stateOrProvinceName, ""}, {NID_localityName, "New York"},
      {NID_streetAddress, "New York"}, {NID_postalCode, "90210"},     {NID_organizationName, "Corvane"},
  };
  for (const auto& [nid, value] : entries) {
    auto* bytes = reinterpret_cast<const unsigned char*>(value);
    // Each value is written as a PrintableString, appended at the end (-1) as its own new RDN (0);
    // the length comes from the text, so the empty province has length 0.
    if (X509_NAME_add_entry_by_NID(name, nid, V_ASN1_PRINTABLESTRING, bytes,
                                   static_cast<int>(std::string(value).size()), -1, 0) != 1) {
      return false;
    }
  }
  return true;
}

bool AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both the certificate itself, with no config database, so extensions
  // such as the "hash" key identifier are derived from its own fields.
  X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return false;
  bool ok = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores its own copy, so the local extension is freed whether or not adding
  // succeeded.
  X509_EXTENSION_free(extension);
  return ok;
}

std::time_t UnixSeconds(SysTime t) {
  // Truncated toward zero to whole seconds, the unit ASN1_TIME_set takes.
  return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

SysTime CaNotBefore() { return SysTime(sys_days(std::chrono::year(2021) / 6 / 1) + std::chrono::hours(1)); }

SysTime CaNotAfter(SysTime now) {
  // `now` is split into a calendar date and a time of day. Only the year gets 99 added, then the
  // time of day is put back, so 14:30 on 10 March stays 14:30 on 10 March. A leap day plus 99
  // years always lands in an odd, non-leap year, and sys_days rolls that invalid date to 1 March.
  sys_days day = floor<days>(now);
  year_month_day date(day);
  year_month_day later(date.year() + years(99), date.month(), date.day());
  return SysTime(sys_days(later) + (now - day));
}

Result<Certificate> CreateSelfSignedCa(EVP_PKEY* key, SysTime now) {
  Certificate certificate(X509_new(), X509_free);
  X509* x = certificate.get();
  if (x == nullptr || X509_set_version(x, X509_VERSION_3) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1 ||
      !SetSubject(X509_get_subject_name(x)) || X509_set_issuer_name(x, X509_get_subject_name(x)) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(x), UnixSeconds(CaNotBefore())) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x), UnixSeconds(CaNotAfter(now))) == nullptr || X509_set_pubkey(x, key) != 1 ||
      !AddExtension(x, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(x, NID_ext_key_usage, "clientAuth,serverAuth") ||
      !AddExtension(x, NID_subject_key_identifier, "hash")) {
    return OpenSslError("unable to build CA certificate");
  }
  // X509_sign returns the signature length, so only zero or a negative value means failure.
  if (X509_sign(x, key, EVP_sha256()) <= 0) return OpenSslError("unable to sign CA certificate");
  return certificate;
}

}  // namespace tyvo::secrets
