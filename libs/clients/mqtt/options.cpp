/*
 * Builds the provider-specific parts of a connection from the option fields. Google names the
 * client by its full project path and signs a fresh JWT as the password. Azure names it by the
 * device id, sends an empty password and checks its TLS files before any connection. Each provider
 * joins topics from a base and a relative topic its own way, and both floor the publish interval
 * the same way.
 */
#include "libs/clients/mqtt/options.h"

#include "libs/base/replace_file.h"
#include "libs/base/text.h"
#include "libs/clients/mqtt/tls_context.h"

namespace tyvo::mqtt {

// Below the floor the result is a fixed 2 s, not the floor itself: with a 1 s floor, 500 ms and 0
// both give 2 s, while exactly 1 s is kept.
Duration FlooredPublishInterval(Duration interval, Duration floor) {
  return interval < floor ? Duration(2s) : interval;
}

std::string GoogleClientOptions::GetBasePublishTopic() const { return Format("/devices/%s", DeviceID); }
std::string GoogleClientOptions::GetBaseSubscribeTopic() const { return Format("/devices/%s", DeviceID); }

std::string GoogleClientOptions::GetClientID() const {
  return Format("projects/%s/locations/%s/registries/%s/devices/%s", ProjectID, ProjectLocation, RegistryID, DeviceID);
}

Result<std::string> GoogleClientOptions::GetPassword() const {
  if (!JWTSigner) return Error("no JWT signer");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  secrets::StandardClaims claims;
  claims.audience = ProjectID;
  claims.issued = now.count();
  claims.expires = (now + 24h).count();
  return JWTSigner(secrets::Jwt{.method = "RS256", .claims = claims.ToJson()});
}

std::string GoogleClientOptions::ParseTopic(std::string_view base, std::string_view topic) const {
  return Format("%s/%s", base, topic);
}

std::string AzureClientOptions::GetBasePublishTopic() const {
  // The literal "topic" gives a base such as "devices/node-7/messages/events/topic=", to which
  // ParseTopic appends a name.
  return Format("devices/%s/messages/events/%s=", DeviceID, "topic");
}

std::string AzureClientOptions::GetUserName() const {
  return Format("%s/%s/?api-version=%s", RegistryID, DeviceID, APIVersion);
}

std::string AzureClientOptions::ParseTopic(std::string_view base, std::string_view topic) const {
  // Only the last path segment is kept: "events/samples" becomes base + "samples", and a topic
  // with no slash is appended whole.
  const auto slash = topic.rfind('/');
  return std::string(base) + std::string(slash == std::string_view::npos ? topic : topic.substr(slash + 1));
}

Result<std::optional<TlsSettings>> AzureClientOptions::GetTlsConfig() const {
  TlsSettings settings{
      .root_pem = std::string(BuiltInAzureRoots()), .certificate_file = NodeCAFilePath, .key_file = PrivateKeyFilePath};
  if (!RootCAFilePath.empty()) {
    // A root file replaces the built-in roots instead of adding to them.
    Result<std::string> roots = ReadFileBytes(RootCAFilePath);
    if (!roots.ok()) return Error(Format("%s: cannot read the root certificates", roots.error()));
    settings.root_pem = std::move(roots).value();
  }
  // Building a context checks the roots and the certificate pair now, not at the first attempt.
  auto context = MakeSslContext(settings, "localhost");
  if (!context.ok()) return context.error();
  return std::optional<TlsSettings>(std::move(settings));
}

}  // namespace tyvo::mqtt
