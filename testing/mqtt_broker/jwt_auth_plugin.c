/* A mosquitto plugin for the tests: the password of a CONNECT must be an RS256 JWT signed by
 * the node's key, for the configured audience and not expired. Every CONNECT is appended to a
 * log file as one line: "<result> <client id> <user name> <password>".
 *
 * Options: plugin_opt_public_key (PEM file), plugin_opt_audience, plugin_opt_log (file).
 * Built without sanitizer flags: the broker is not built with them. */
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Set by mosquitto_plugin_init and read by the callback. public_key stays NULL when no key was
   given or the PEM could not be read. */
static mosquitto_plugin_id_t* plugin_id;
static EVP_PKEY* public_key;
static char audience[256];
/* audience and log_path are truncated to fit. With no log option, fopen of the empty path fails
   and nothing is logged. */
static char log_path[1024];

/* base64url without padding to bytes; returns the length or -1. */
static int decode_base64url(const char* in, size_t length, unsigned char* out, size_t room) {
  /* Rounds up to whole four-character groups; for example, 6 characters become 8 with two '='. */
  size_t padded = (length + 3) / 4 * 4;
  char* text = malloc(padded + 1);
  if (!text) return -1;
  for (size_t i = 0; i < length; i++) text[i] = in[i] == '-' ? '+' : in[i] == '_' ? '/' : in[i];
  for (size_t i = length; i < padded; i++) text[i] = '=';
  text[padded] = 0;
  /* Each group decodes to at most three bytes, so room must hold padded/4*3 bytes even when fewer
     result. */
  if (padded / 4 * 3 > room) {
    free(text);
    return -1;
  }
  int n = EVP_DecodeBlock(out, (const unsigned char*)text, (int)padded);
  /* EVP_DecodeBlock counts the padding as zero bytes. Removing one byte per added '=' gives the
     true length; for 6 characters, 6 - 2 = 4 bytes. */
  if (n >= 0) n -= (int)(padded - length);
  free(text);
  return n;
}

static int check_jwt(const char* token) {
  if (!token || !public_key) return 0;
  const char* dot1 = strchr(token, '.');
  const char* dot2 = dot1 ? strchr(dot1 + 1, '.') : NULL;
  if (!dot2) return 0;
  /* The token is header.claims.signature. The signature covers the bytes before the second dot,
     and it is checked before any claim is read. */
  unsigned char signature[1024];
  int signature_length = decode_base64url(dot2 + 1, strlen(dot2 + 1), signature, sizeof(signature));
  if (signature_length <= 0) return 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  int verified = md && EVP_DigestVerifyInit(md, NULL, EVP_sha256(), NULL, public_key) == 1 &&
                 EVP_DigestVerify(md, signature, (size_t)signature_length, (const unsigned char*)token,
                                  (size_t)(dot2 - token)) == 1;
  EVP_MD_CTX_free(md);
  if (!verified) return 0;

  unsigned char header[512], claims[2048];
  /* One byte of each buffer is kept for the terminator added below, so the decoded text can be
     searched as a string. */
  int header_length = decode_base64url(token, (size_t)(dot1 - token), header, sizeof(header) - 1);
  int claims_length = decode_base64url(dot1 + 1, (size_t)(dot2 - dot1 - 1), claims, sizeof(claims) - 1);
  if (header_length <= 0 || claims_length <= 0) return 0;
  header[header_length] = 0;
  claims[claims_length] = 0;
  /* Claims are matched as substrings, so the JSON must have no spaces around these colons. */
  if (!strstr((char*)header, "\"alg\":\"RS256\"")) return 0;
  char expected[300];
  snprintf(expected, sizeof(expected), "\"aud\":\"%s\"", audience);
  if (!strstr((char*)claims, expected)) return 0;
  const char* exp = strstr((char*)claims, "\"exp\":");
  /* exp must be strictly later than the current time in seconds. */
  if (!exp || strtoll(exp + 6, NULL, 10) <= (long long)time(NULL)) return 0;
  return 1;
}

static int on_basic_auth(int event, void* event_data, void* userdata) {
  (void)event;
  (void)userdata;
  struct mosquitto_evt_basic_auth* auth = event_data;
  /* A missing password is logged as "-" and refused, and so is an empty one, since it has no dots. */
  const char* password = auth->password ? auth->password : "";
  int ok = check_jwt(auth->password);
  FILE* log = fopen(log_path, "a");
  if (log) {
    fprintf(log, "%s %s %s %s\n", ok ? "accepted" : "refused", mosquitto_client_id(auth->client),
            auth->username ? auth->username : "-", password[0] ? password : "-");
    fclose(log);
  }
  /* MOSQ_ERR_AUTH makes the broker refuse the CONNECT. */
  return ok ? MOSQ_ERR_SUCCESS : MOSQ_ERR_AUTH;
}

int mosquitto_plugin_version(int supported_version_count, const int* supported_versions) {
  for (int i = 0; i < supported_version_count; i++) {
    /* Only plugin interface version 5 is offered; -1 tells the broker that no version matches. */
    if (supported_versions[i] == 5) return 5;
  }
  return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count) {
  (void)userdata;
  plugin_id = identifier;
  for (int i = 0; i < option_count; i++) {
    /* Keys arrive without the plugin_opt_ prefix they have in the configuration file. */
    if (strcmp(options[i].key, "public_key") == 0) {
      FILE* file = fopen(options[i].value, "r");
      /* An unreadable key file makes init fail. A file that holds no PEM public key only leaves
         public_key NULL. */
      if (!file) return MOSQ_ERR_INVAL;
      public_key = PEM_read_PUBKEY(file, NULL, NULL, NULL);
      fclose(file);
    } else if (strcmp(options[i].key, "audience") == 0) {
      snprintf(audience, sizeof(audience), "%s", options[i].value);
    } else if (strcmp(options[i].key, "log") == 0) {
      snprintf(log_path, sizeof(log_path), "%s", options[i].value);
    }
  }
  /* A missing key is allowed: every CONNECT is then refused. */
  return mosquitto_callback_register(plugin_id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, NULL, NULL);
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt* options, int option_count) {
  (void)userdata;
  (void)options;
  (void)option_count;
  /* The callback is unregistered before the key it reads is freed. */
  mosquitto_callback_unregister(plugin_id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, NULL);
  EVP_PKEY_free(public_key);
  public_key = NULL;
  return MOSQ_ERR_SUCCESS;
}
