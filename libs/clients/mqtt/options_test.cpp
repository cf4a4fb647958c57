/*
 * Checks the provider options and the small helpers around them against literal expected values.
 * It covers the topic, user and client-id naming of both providers, the publish-interval floor,
 * the Google JWT password and the Azure TLS checks. It also covers broker URL parsing, the
 * reconnect backoff, and queue-entry encoding with legacy-topic migration. The password and TLS
 * tests create real keys in a temporary folder. Google() and Azure() give fixed option sets, so
 * every expected string can be written out in full.
 */
#include "libs/clients/mqtt/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "libs/clients/mqtt/backoff.h"
#include "libs/clients/mqtt/broker_url.h"
#include "libs/clients/mqtt/publish_message.h"
#include "libs/clients/secrets/node_secret.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::mqtt {
namespace {

GoogleClientOptions Google() {
  GoogleClientOptions options;
  options.DeviceID = "node-7";
  options.RegistryID = "registry";
  options.ProjectID = "project";
  options.ProjectLocation = "europe-west1";
  options.BrokerURL = "ssl://mqtt.example:8883";
  return options;
}

AzureClientOptions Azure() {
  AzureClientOptions options;
  options.DeviceID = "node-7";
  options.RegistryID = "hub";
  options.APIVersion = "2021-04-12";
  options.BrokerURL = "ssl://hub.example:8883";
  return options;
}

// Google keeps the whole relative topic under "/devices/<id>", while Azure keeps only the topic's
// last segment after its "topic=" base.
TEST(OptionsTest, ProvidersNameTopicsAndUsersTheirWay) {
  const GoogleClientOptions google = Google();
  const AzureClientOptions azure = Azure();
  struct Case {
    const ClientOptions& options;
    std::string client_id, user, publish_base, subscribe_base, samples, nearby, config;
  };
  // Each row lists the client id, user, publish base, subscribe base, then the samples,
  // nearby-endpoints and config topics.
  const Case cases[] = {
      {google, "projects/project/locations/europe-west1/registries/registry/devices/node-7", "unused",
       "/devices/node-7", "/devices/node-7", "/devices/node-7/events/samples",
       "/devices/node-7/events/nearby-endpoints", "/devices/node-7/config"},
      {azure, "node-7", "hub/node-7/?api-version=2021-04-12", "devices/node-7/messages/events/topic=", "$iothub/twin",
       "devices/node-7/messages/events/topic=samples", "devices/node-7/messages/events/topic=nearby-endpoints",
       "$iothub/twin/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client_id);
    EXPECT_EQ(c.options.GetClientID(), c.client_id);
    EXPECT_EQ(c.options.GetUserName(), c.user);
    EXPECT_EQ(c.options.GetBasePublishTopic(), c.publish_base);
    EXPECT_EQ(c.options.GetBaseSubscribeTopic(), c.subscribe_base);
    EXPECT_EQ(c.options.ParseTopic(c.publish_base, "events/samples"), c.samples);
    EXPECT_EQ(c.options.ParseTopic(c.publish_base, "events/nearby-endpoints"), c.nearby);
    EXPECT_EQ(c.options.GetBaseSubscribeTopic() + "/config", c.config);
  }
  // A topic with no slash is appended whole.
  EXPECT_EQ(azure.ParseTopic("base=", "samples"), "base=samples");
  EXPECT_EQ(azure.GetPassword().value(), "");
  // Google needs no TLS settings, so it gets the system roots and no client certificate.
  EXPECT_FALSE(google.GetTlsConfig().value().has_value());
}

TEST(OptionsTest, PublishIntervalBelowTheFloorIsTwoSeconds) {
  GoogleClientOptions google = Google();
  // 500 ms and 0 fall below the default 1 s floor, so they become 2 s; 1 s equals the floor and
  // stays.
  for (const auto& [configured, expected] :
       {std::pair{Duration(500ms), Duration(2s)}, std::pair{Duration(0), Duration(2s)},
        std::pair{Duration(1s), Duration(1s)}, std::pair{Duration(5s), Duration(5s)}}) {
    google.PublishInterval = configured;
    EXPECT_EQ(google.GetPublishInterval(), expected);
  }
  AzureClientOptions azure = Azure();
  // Azure uses the same floor, so 999 ms also becomes 2 s.
  azure.PublishInterval = 999ms;
  EXPECT_EQ(azure.GetPublishInterval(), Duration(2s));
}

// Decodes unpadded base64url, as used in JWT segments, by mapping the URL alphabet back to the
// standard one and padding to a multiple of 4.
std::string Base64UrlDecode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::string out;
  // bits starts at -8 so that a byte is emitted once 8 bits have gathered. Traced: after chars 1
  // to 4, bits is -2, 4 (emit, then -4), 2 (emit, then -6), 0 (emit, then -8), so 4 chars give 3
  // bytes.
  int value = 0, bits = -8;
  for (unsigned char c : text) {
    // Padding ends the data; the bits still held are dropped.
    if (c == '=') break;
    const auto position = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
    value = (value << 6) | static_cast<int>(position);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((value >> bits) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

TEST(OptionsTest, GooglePasswordIsAJwtWithExactlyAudienceIssuedAndExpiry) {
  tyvo::testing::TempFolder temp("mqtt-options-");
  const std::string folder = temp / "keys";
  auto secret = secrets::NewSecreter(folder);
  ASSERT_TRUE(secret.ok());
  GoogleClientOptions google = Google();
  google.JWTSigner = (*secret)->GetJWTSigner();
  // No key yet: the signer's error is the password's.
  EXPECT_EQ(google.GetPassword().error().message(), secrets::kNoKeyMessage);

  // Only after keys exist can the signer produce a token.
  ASSERT_TRUE((*secret)->GenerateRSASecrets().ok());
  // Taken before signing, so iat must be at least this second.
  const auto before = std::time(nullptr);
  auto password = google.GetPassword();
  ASSERT_TRUE(password.ok()) << password.error().message();
  // A JWT is header.claims.signature; only the first two segments are decoded, and the signature
  // is not checked here.
  const auto first_dot = password->find('.');
  const auto second_dot = password->find('.', first_dot + 1);
  const auto header = nlohmann::json::parse(Base64UrlDecode(password->substr(0, first_dot)));
  const auto claims =
      nlohmann::json::parse(Base64UrlDecode(password->substr(first_dot + 1, second_dot - first_dot - 1)));
  EXPECT_EQ(header["alg"], "RS256");
  // Exactly three claims: no subject, id or other field may be added.
  EXPECT_EQ(claims.size(), 3u) << claims.dump();
  EXPECT_EQ(claims["aud"], "project");
  EXPECT_GE(claims["iat"].get<std::int64_t>(), before);
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 24 * 3600);
}

TEST(OptionsTest, AzureTlsNeedsReadableRootsAndAMatchingPair) {
  tyvo::testing::TempFolder temp("mqtt-azure-");
  const std::string folder = temp / "keys";
  auto secret = secrets::NewSecreter(folder);
  ASSERT_TRUE(secret.ok());
  ASSERT_TRUE((*secret)->GenerateRSASecrets().ok());
  ASSERT_TRUE((*secret)->CreateCaCertificate().ok());
  // The pair from the secreter matches, so the first GetTlsConfig call must succeed.
  const auto [key_file, certificate_file] = (*secret)->GetX509KeyPair();

  AzureClientOptions azure = Azure();
  azure.NodeCAFilePath = certificate_file;
  azure.PrivateKeyFilePath = key_file;
  // Each call rebuilds the settings from the fields, so the changes below are seen by the next
  // call.
  auto settings = azure.GetTlsConfig();
  ASSERT_TRUE(settings.ok()) << settings.error().message();
  EXPECT_EQ((*settings)->root_pem, BuiltInAzureRoots());

  const std::string bad_roots = folder + "/bad_roots.pem";
  // The file exists and is read, but its PEM body does not parse, which gives a different error
  // than a file that cannot be read.
  std::ofstream(bad_roots) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  azure.RootCAFilePath = bad_roots;
  EXPECT_EQ(azure.GetTlsConfig().error().message(), "tls: unable to append certificates");
  azure.RootCAFilePath.clear();

  azure.PrivateKeyFilePath = folder + "/rsa_private.pem";  // another key than the certificate's
  EXPECT_NE(azure.GetTlsConfig().error().message().find("private key does not match"), std::string::npos)
      << azure.GetTlsConfig().error().message();
  azure.PrivateKeyFilePath = folder + "/missing.pem";
  // A key file that does not exist fails when the client key is loaded.
  EXPECT_NE(azure.GetTlsConfig().error().message().find("cannot load the client key"), std::string::npos);
}

TEST(BrokerUrlTest, OnlyTlsSchemesWithAHostAndPort) {
  struct Case {
    std::string url, host;
    int port;
  };
  // These are accepted: an upper-case scheme, a trailing slash, and a bracketed IPv6 host returned
  // without its brackets. A missing port defaults to 8883.
  for (const auto& c :
       {Case{"ssl://mqtt.example:8883", "mqtt.example", 8883}, Case{"TLS://127.0.0.1:1234/", "127.0.0.1", 1234},
        Case{"mqtts://[::1]:99", "::1", 99}, Case{"ssl://host", "host", 8883}}) {
    auto address = ParseBrokerUrl(c.url);
    ASSERT_TRUE(address.ok()) << c.url << ": " << address.error().message();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
  // These are refused: a non-TLS scheme or none, an empty host or port, port 0 or above 65535, a
  // non-digit port, a space in the host, broken or empty brackets, and a path after the port.
  for (const char* bad :
       {"tcp://host:1883", "host:8883", "ssl://:8883", "ssl://host:", "ssl://host:0", "ssl://host:70000",
        "ssl://host:12a", "ssl://ho st:1", "ssl://[::1", "ssl://[]:1", "ssl://host:1/path"}) {
    EXPECT_FALSE(ParseBrokerUrl(bad).ok()) << bad;
  }
  EXPECT_EQ(ParseBrokerUrl("tcp://host:1883").error().message(),
            "broker address \"tcp://host:1883\": scheme \"tcp\" is not spoken, only ssl, tls and mqtts");
}

TEST(BackoffTest, DoublesFromTenSecondsToTenMinutesAndStays) {
  Backoff backoff(10s, 600s);
  std::vector<Duration> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(backoff.Next());
  // The waits double from 10 s: 320 s doubled would be 640 s, which is capped to 600 s and stays
  // there.
  EXPECT_EQ(waits, (std::vector<Duration>{10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s, 600s}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), Duration(10s));
}

TEST(QueueEntryTest, RoundTripAndTheLegacyTopics) {
  const PublishMessage message{
      .Data = std::string("\x00\xff payload", 10), .Topic = "events/samples", .NewFlowTag = true, .Persist = true};
  // The payload bytes, including the NUL and 0xff, are stored base64 in "data", and the fields
  // come out in a fixed order.
  const std::string entry = EncodeQueueEntry(message);
  EXPECT_EQ(
      entry,
      R"({"data":"AP8gcGF5bG9hZA==","topic":"events/samples","newFlowTag":true,"Persist":true,"NoBaseTopic":false})");
  auto decoded = DecodeQueueEntry(entry);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->Data, message.Data);
  EXPECT_TRUE(decoded->NewFlowTag && decoded->Persist && !decoded->NoBaseTopic);
  // newFlowTag is left out when false, while Persist and NoBaseTopic are always written.
  EXPECT_EQ(EncodeQueueEntry({.Topic = "t"}), R"({"data":"","topic":"t","Persist":false,"NoBaseTopic":false})");
  EXPECT_EQ(DecodeQueueEntry(R"({"topic":5})").error().message(), "mqtt message: wrong type for \"topic\"");
  EXPECT_FALSE(DecodeQueueEntry("not json").ok());
  // "data" must be valid base64.
  EXPECT_FALSE(DecodeQueueEntry(R"({"data":"***"})").ok());

  // The part up to "devices/" and the segment after it are dropped, whatever comes before
  // "/devices".
  for (const auto& [legacy, migrated] :
       {std::pair{"/devices/node-7/events/samples", "events/samples"}, std::pair{"/devices/node-7/events", "events"},
        std::pair{"x/devices/a/b/c", "b/c"}}) {
    EXPECT_EQ(MigrateOldFlowTopic(legacy).value(), migrated);
  }
  // A topic that is not legacy, a legacy topic with nothing after the node, or one with a newline
  // fails, and the error quotes the topic in brackets.
  for (const char* stays : {"events/samples", "/devices/node-7", "/devices/node\n/x"}) {
    EXPECT_EQ(MigrateOldFlowTopic(stays).error().message(),
              std::string("unable to migrate legacy mqtt message: [") + stays + "]");
  }
}

}  // namespace
}  // namespace tyvo::mqtt
