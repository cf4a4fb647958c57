/*
 * Builds request middlewares and helpers: a header token check that aborts with 401, a wrapper
 * that logs start and finish lines around the rest of the chain, a ping route, and a random hex
 * identifier. The wrapper reads the scope, client and user data from the context, so those values
 * appear in its lines only when something set them before it ran. Timing uses the wall clock in
 * milliseconds.
 */
#include "installation-service/kit/middlewares.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <chrono>
#include <mutex>
#include <random>

#include "installation-service/kit/user_data.h"
#include "libs/base/text.h"
#include "libs/clients/logging/logger.h"
#include "libs/json_fields/parse.h"

namespace tyvo::kit {

namespace {

std::int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An empty string stands in when the context has no string under the key, so absent values log as
// empty fields.
std::string TextOf(const Context& context, const std::string& key) {
  const std::string* value = context.Get<std::string>(key);
  return value == nullptr ? "" : *value;
}

}  // namespace

bool TokensMatch(std::string_view received, std::string_view expected) {
  // An empty expected value refuses every request, even one whose header is empty too.
  if (expected.empty()) return false;
  // Digests of equal length make the comparison's time independent of both lengths too.
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(received.data()), received.size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

Handler HeaderFieldAuth(std::string name, std::string expected) {
  return [name = std::move(name), expected = std::move(expected)](Context& context) {
    if (TokensMatch(context.Header(name), expected)) return;
    Error error("authorization token is invalid");
    // The line carries only the fixed message, never the header's content.
    RequestLogger(context).Error("%s", error);
    context.AddError(error);
    // Aborting stops the remaining handlers, so the protected handler never runs.
    context.AbortWithStatus(401);
  };
}

Handler RequestWrapper(std::string operation) {
  return [operation = std::move(operation)](Context& context) {
    logging::Logger log = RequestLogger(context);
    std::string url = context.Target();
    std::string method = context.Method();
    std::string scope = TextOf(context, kScopeKey);
    std::string client = logging::UpperCase(TextOf(context, kClientKey));
    std::int64_t start = NowMilliseconds();
    // Only the "user" scope adds the email; any other scope, including a missing one, takes the
    // shorter lines below.
    if (scope == "user") {
      const UserData* user = context.Get<UserData>(kUserDataKey);
      std::string email = user == nullptr ? "" : user->Email;
      log.Info("[cl=%s][em=%s] [START] [op=%s] %s %s", client, email, operation, method, url);
      // Next runs every later handler before returning, so the finish line's status and time cover
      // them all.
      context.Next();
      log.Info("[cl=%s][em=%s] [FINISH] [op=%s] %s %s [status=%d] [time=%d] Milisec", client, email, operation, method,
               url, context.status(), NowMilliseconds() - start);
      return;
    }
    log.Info("[cl=%s] [START] [op=%s] %s %s", client, operation, method, url);
    context.Next();
    log.Info("[cl=%s] [FINISH] [op=%s] %s %s [status=%d] [time=%d] Milisec", client, operation, method, url,
             context.status(), NowMilliseconds() - start);
  };
}

Result<Json> ParseBody(const std::string& body) { return json::Parse<Json>(body); }

void UsePing(Engine& engine) {
  engine.GET("/_ping", {[](Context& context) { context.JSON(200, Json{{"status", "OK"}}); }});
}

std::string GenerateUID(std::size_t n) {
  // The mutex and generator are shared by all callers, and the lock keeps concurrent draws from
  // corrupting the generator's state.
  static std::mutex mu;
  static std::mt19937 source(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
  std::uint32_t draw;
  {
    std::lock_guard lock(mu);
    // The mask limits the draw to at most eight hex digits.
    draw = source() & 0x7fffffffu;  // a non-negative 31-bit integer
  }
  std::string hex = Format("%x", draw);
  // Short draws are padded and long ones cut, keeping the leading digits: 0x1a with n=4 gives
  // "001a", and 0x7fffffff with n=4 gives "7fff".
  if (hex.size() < n) hex.insert(0, n - hex.size(), '0');
  return hex.substr(0, n);
}

}  // namespace tyvo::kit
