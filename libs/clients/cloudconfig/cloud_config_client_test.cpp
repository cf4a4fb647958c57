/*
 * Tests the cloud configuration client against a FakeService that records every request it
 * receives. The tests check the exact request the client sends, how each status and body turns
 * into a configuration, nothing or an error, and that dot-segment node ids, unencodable
 * thumbprints, silent servers and malformed URLs all fail. One test swaps the standard log output
 * for a collector and puts a stderr writer back before checking that nothing was logged.
 */
#include "libs/clients/cloudconfig/cloud_config_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/clients/logging/logger.h"
#include "libs/clients/service/testing/fake_service.h"
#include "libs/json_fields/parse.h"
#include "libs/json_fields/write.h"

namespace tyvo::cloudconfig {
namespace {

using service::FakeService;

// A fake service that answers every request with the same status and body, always labelled as
// JSON; status and body are captured by value, so the handler does not depend on the caller's
// arguments staying alive.
FakeService Answering(int status, std::string body) {
  return FakeService([status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

TEST(CloudConfigClientTest, RequestIsPostWithBearerOnlyAndEscapedNodeId) {
  FakeService service = Answering(200, R"({"iotMqttBroker":"tls://b:8883","version":2,"cloudProvider":"GCP"})");
  // "node/1 x" holds both a slash and a space, so the expected target shows each percent-encoded
  // inside the one path segment.
  IotCloudConfigClient client(service.url(), "node/1 x");
  auto got = client.GetCloudConfig("ab12", "head.body.sig");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Version, 2);
  EXPECT_EQ((*got)->CloudProvider, "GCP");

  // The recorded requests are read only after the call has returned; exactly one must have
  // arrived.
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const service::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/device/node%2F1%20x/config/cloud");
  EXPECT_EQ(r.body, R"({"primaryThumbprint":"ab12"})");
  EXPECT_EQ(r.headers.count("Authorization"), 1u);
  EXPECT_EQ(r.Header("Authorization"), "Bearer head.body.sig");
  // Besides what HTTP itself needs, the bearer token is the only header: no content type, no Accept.
  std::set<std::string> names;
  // The remaining set must be exactly these three names, so any Content-Type or Accept header the
  // client let through would make the comparison fail.
  for (const auto& [name, value] : r.headers) {
    if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) names.insert(name);  // the server's own notes
  }
  EXPECT_EQ(names, (std::set<std::string>{"Authorization", "Content-Length", "Host"}));

  // A second call on the same client with an empty thumbprint; its body, the second recorded
  // request, must be the empty object.
  ASSERT_TRUE(client.GetCloudConfig("", "j").ok());
  EXPECT_EQ(service.requests()[1].body, "{}") << "an empty thumbprint is left out";
}

// "." and ".." would stay as they are in the URL and be resolved away, so that the request (with
// the node's token) went to another path of the service; they are refused before anything is sent.
TEST(CloudConfigClientTest, NodeIdsThatAreDotSegmentsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string node_id;
    std::string target;  // empty: refused
  };
  // Only an id that is wholly "." or ".." is refused; "..." and "a/.." are sent, the latter with
  // its slash encoded, so it stays one segment.
  const Case cases[] = {
      {".", ""},
      {"..", ""},
      {"...", "/device/.../config/cloud"},
      {"a/..", "/device/a%2F../config/cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_id);
    FakeService service = Answering(200, "{}");
    IotCloudConfigClient client(service.url(), c.node_id);
    auto got = client.GetCloudConfig("t", "j");
    if (c.target.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(),
                "invalid node id \"" + c.node_id + "\": a URL path segment cannot be \".\" or \"..\"");
      // The refusal happens before any connection, so the fake service must have recorded nothing.
      EXPECT_TRUE(service.requests().empty());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, c.target);
  }
}

// Nothing is logged here: an answer other than 200 is "nothing to change" for the caller, and
// the decoder's error comes back as the decoder gave it.
TEST(CloudConfigClientTest, AnswersMapToConfigurationNothingOrErrorWithoutLogging) {
  std::vector<std::string> logged;
  logging::LogCore::Standard().SetOutput([&logged](std::string_view line) { logged.emplace_back(line); });
  struct Case {
    int status;
    std::string body;
    bool ok;
    bool has_config;
    std::string error;
  };
  // 200 with "{}" or "null" gives an empty configuration; 404 and 500 give neither a configuration
  // nor an error, even when the 500 body would decode. The last body is 1 MiB of spaces plus "{}",
  // two bytes over kMaxAnswerBytes, so the transfer is cut; only its failure is checked, not its
  // message. The garbage case takes its expected message from json::Parse itself.
  const Case cases[] = {
      {200, "{}", true, true, ""},
      {200, "null", true, true, ""},
      {404, "not here", true, false, ""},
      {500, R"({"version":1})", true, false, ""},
      {200, "garbage{", false, false, json::Parse(std::string_view("garbage{")).error().message()},
      {200, R"({"version":"one"})", false, false,
       "cloud config answer.version: expected a 64-bit integer, found string"},
      {200, R"(["list"])", false, false, "cloud config answer: expected an object, found array"},
      {200, std::string(1 << 20, ' ') + "{}", false, false, ""},
  };
  for (const Case& c : cases) {
    FakeService service = Answering(c.status, c.body);
    IotCloudConfigClient client(service.url(), "n1");
    auto got = client.GetCloudConfig("t", "j");
    // The body is cut to 40 characters in the failure note so the oversized case does not flood
    // the output.
    ASSERT_EQ(got.ok(), c.ok) << c.status << " " << c.body.substr(0, 40);
    if (!c.ok) {
      if (!c.error.empty()) {
        EXPECT_EQ(got.error().message(), c.error);
      }
      continue;
    }
    EXPECT_EQ(got->has_value(), c.has_config) << c.status << " " << c.body;
    if (c.has_config) {
      EXPECT_EQ(**got, CloudConfiguration{});
    }
  }
  // The stderr writer is restored before the check, so later tests log normally; the streamed
  // front() is evaluated only when the expectation fails, that is, only when the vector is not
  // empty.
  logging::LogCore::Standard().SetOutput(
      [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  EXPECT_TRUE(logged.empty()) << logged.front();
}

// A request body that cannot be encoded is the encoder's error, and nothing is sent.
TEST(CloudConfigClientTest, UnencodableThumbprintIsTheEncodersErrorAndSendsNothing) {
  FakeService service = Answering(200, "{}");
  IotCloudConfigClient client(service.url(), "n1");
  // "\xff" on its own is not valid UTF-8; the expected message is whatever StrictText gives for
  // the same object, so the test follows the encoder's wording.
  auto got = client.GetCloudConfig("ab\xff", "j");
  ASSERT_FALSE(got.ok());
  nlohmann::ordered_json body;
  body["primaryThumbprint"] = "ab\xff";
  EXPECT_EQ(got.error().message(), json::StrictText(body).error().message());
  EXPECT_TRUE(service.requests().empty());
}

TEST(CloudConfigClientTest, SilentServerTimesOutAndBadUrlFails) {
  // A loopback socket that listens but never accepts: the connection is queued, yet no answer ever
  // comes, so only the client's own time-out can end the call. With addr zeroed, port 0 lets the
  // kernel choose a port, which getsockname reads back.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  IotCloudConfigClient client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "n1");
  client.SetTimeout(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.GetCloudConfig("t", "j").ok());
  // Ending well under 5 s shows that the 200 ms time-out set above was used and not the 30 s
  // default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(listener);

  // A malformed base URL must end in an error, with no server involved.
  IotCloudConfigClient bad("ftp:://", "n1");
  EXPECT_FALSE(bad.GetCloudConfig("t", "j").ok());
}

}  // namespace
}  // namespace tyvo::cloudconfig
