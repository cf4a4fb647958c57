/*
 * Builds the OpenSSL client context for a broker connection and records verification failures per
 * thread. MakeSslContext sets TLS 1.2 as the floor, peer verification through RememberVerifyError
 * and the expected host. It then loads the system roots or the given PEM roots, and the client
 * certificate pair when either file is named. OpenSslError turns failures into Errors and empties
 * OpenSSL's error queue, so a later call does not report a stale reason.
 */
#include "libs/clients/mqtt/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "libs/base/text.h"

namespace tyvo::mqtt {
namespace {

// The error with OpenSSL's first reason appended; empties OpenSSL's error queue.
Error OpenSslError(const std::string& what) {
  std::string text = what;
  // The most recently queued code supplies the reason; with an empty queue the text stays as
  // given.
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof(reason));
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return Error(text);
}

// Adds every certificate of the PEM text to the context's store; none, or a block that does
// not parse, is the error the node has always given for a bad bundle.
Error AddRoots(SSL_CTX* context, const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  while (true) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    // A null read ends the loop both at the end of the text and at a block that does not parse;
    // the error queue below tells the two apart.
    if (certificate == nullptr) break;
    const int ok = X509_STORE_add_cert(store, certificate);
    // The store keeps its own reference, so this one is released whether or not the add succeeded.
    X509_free(certificate);
    if (ok != 1) break;
    ++added;
  }
  const unsigned long last = ERR_peek_last_error();
  // Running out of text leaves PEM_R_NO_START_LINE as the last error. Two certificates followed by
  // nothing give added 2 and a clean end, but a truncated second block leaves another error and
  // fails the whole bundle.
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  ERR_clear_error();
  if (added == 0 || !clean_end) return Error("tls: unable to append certificates");
  // Each root is an anchor on its own, whoever issued it.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return Error();
}

Error UseClientCertificate(SSL_CTX* context, const TlsSettings& settings) {
  if (SSL_CTX_use_certificate_chain_file(context, settings.certificate_file.c_str()) != 1) {
    return OpenSslError(Format("tls: cannot load the client certificate %s", settings.certificate_file));
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(settings.key_file.c_str(), "r"), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return OpenSslError(Format("tls: cannot load the client key %s", settings.key_file));
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    return OpenSslError("tls: private key does not match public key");
  }
  return Error();
}

// Each thread keeps its own value, so handshakes on other threads cannot overwrite it.
thread_local long t_verify_error = X509_V_OK;

int RememberVerifyError(int preverified, X509_STORE_CTX* store) {
  // Only the first failure since a reset is kept, and returning preverified unchanged leaves the
  // handshake's outcome as OpenSSL decided it.
  if (preverified != 1 && t_verify_error == X509_V_OK) t_verify_error = X509_STORE_CTX_get_error(store);
  return preverified;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

Result<SslContext> MakeSslContext(const std::optional<TlsSettings>& settings, const std::string& host) {
  SslContext context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return OpenSslError("tls: cannot make a context");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, RememberVerifyError);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context.get());
  const int named = IsAddressLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1) return OpenSslError(Format("tls: cannot expect the host %s", host));

  if (!settings || settings->root_pem.empty()) {
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) return OpenSslError("tls: cannot load the system roots");
  } else if (Error error = AddRoots(context.get(), settings->root_pem); !error.ok()) {
    return error;
  }
  // Either file alone starts the loading, so a key without a certificate fails at the certificate
  // load.
  if (settings && (!settings->certificate_file.empty() || !settings->key_file.empty())) {
    if (Error error = UseClientCertificate(context.get(), *settings); !error.ok()) return error;
  }
  return context;
}

void ResetVerifyError() { t_verify_error = X509_V_OK; }

std::string LastVerifyError() {
  return t_verify_error == X509_V_OK ? std::string() : X509_verify_cert_error_string(t_verify_error);
}

}  // namespace tyvo::mqtt
