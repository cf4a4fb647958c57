/*
 * Tests the dispatcher client against a FakeService that records requests: the method, path,
 * binary body and headers of an upload, refusal of dot-segment node ids before sending, MD5
 * digests, non-200 and undecodable answers, and truncated, late and unreachable answers.
 */
#include "libs/clients/dispatcher/dispatcher_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "libs/clients/service/testing/fake_service.h"

namespace tyvo::dispatcher {
namespace {

using namespace std::chrono_literals;
using service::FakeService;

TEST(DispatcherClientTest, UploadsThePackageWithItsHeaders) {
  // The handler never sets a status, so the answer is 200, the only one the client accepts.
  FakeService fake([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"url":"https://store/p/1"})", "application/json");
  });
  IotDispatcherClient client(fake.url(), "disp-token", 10min);
  // The length is given explicitly so the embedded NUL and the 0xff byte stay in the package; the
  // body must arrive byte for byte, with Content-Length 5.
  std::string package("pk\0\x01\xff", 5);
  Result<std::string> url = client.UploadAndPublishSample("node 1", 3600, package);
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(*url, "https://store/p/1");

  ASSERT_EQ(fake.requests().size(), 1u);
  service::RecordedRequest request = fake.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/nodes/node%201/package");
  EXPECT_EQ(request.body, package);
  EXPECT_EQ(request.Header("X-Package"), createChecksum(package));
  EXPECT_EQ(request.Header("X-Interval"), "3600");
  EXPECT_EQ(request.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.Header("Content-Length"), "5");
  // The test expects the token in Authorization under the SARN-TOKEN scheme, and a request that
  // asks for the connection to be closed.
  EXPECT_EQ(request.Header("Authorization"), "SARN-TOKEN disp-token");
  EXPECT_EQ(request.Header("Connection"), "close");
}

// "." and ".." would be resolved away in the URL, sending the package (and the token) to another
// path of the dispatcher; they are refused before anything is sent.
TEST(DispatcherClientTest, NodeIdsThatAreDotSegmentsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string node_id;
    std::string target;  // empty: refused
  } cases[] = {
      {".", ""},
      {"..", ""},
      {"...", "/nodes/.../package"},
      {"../x", "/nodes/..%2Fx/package"},
  };
  // A fresh fake per case keeps each recorded request list to that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_id);
    FakeService fake(
        [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"url":"u"})", "application/json"); });
    Result<std::string> url = IotDispatcherClient(fake.url(), "t", 5s).UploadAndPublishSample(c.node_id, 1, "data");
    if (c.target.empty()) {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error().message(),
                "invalid node id \"" + c.node_id + "\": a URL path segment cannot be \".\" or \"..\"");
      EXPECT_TRUE(fake.requests().empty());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message();
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].target, c.target);
  }
}

// Two well-known MD5 values pin the digest to 32 lower-case hexadecimal digits.
TEST(DispatcherClientTest, ChecksumIsLowerCaseMd5) {
  EXPECT_EQ(createChecksum(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(createChecksum("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(DispatcherClientTest, AnswersThatAreNotAnAcceptedUpload) {
  // 201 and 204 fail although they are success statuses, and 201 fails even with a valid "url"
  // body; "{}" under 200 is success with an empty URL.
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success with an empty URL
  } cases[] = {
      {201, R"({"url":"x"})", "http status code 201"},
      {204, "", "http status code 204"},
      {500, "", "http status code 500"},
      {200, "not json", "invalid JSON answer: \"not json\""},
      {200, R"({"url":7})", "upload answer: url is not a text"},
      {200, "{}", ""},
  };
  for (const Case& c : cases) {
    // The handler captures the case by reference; that is sound because each fake lives only
    // within one loop iteration.
    FakeService fake([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "application/json");
    });
    Result<std::string> url = IotDispatcherClient(fake.url(), "t", 5s).UploadAndPublishSample("n", 1, "data");
    if (c.error.empty()) {
      ASSERT_TRUE(url.ok()) << c.body;
      EXPECT_EQ(*url, "");
    } else {
      ASSERT_FALSE(url.ok()) << c.status << " " << c.body;
      EXPECT_EQ(url.error().message(), c.error);
    }
  }
}

TEST(DispatcherClientTest, TruncatedOrMissingAnswerIsAnError) {
  FakeService truncated([](const httplib::Request&, httplib::Response& res) {
    // The provider announces 100 bytes but writes only 10, then stops at the next offset, so the
    // answer ends short of its Content-Length and the upload must fail.
    res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write(R"({"url":"ht)", 10);
      return true;
    });
  });
  EXPECT_FALSE(IotDispatcherClient(truncated.url(), "t", 5s).UploadAndPublishSample("n", 1, "d").ok());

  // The handler sleeps 300 ms, far past the 50 ms time-out, so the client has to give up on its
  // own.
  FakeService silent([](const httplib::Request&, httplib::Response&) { std::this_thread::sleep_for(300ms); });
  EXPECT_FALSE(IotDispatcherClient(silent.url(), "t", 50ms).UploadAndPublishSample("n", 1, "d").ok());
  // A loopback address on port 1, where this test expects no answer, must also give an error.
  EXPECT_FALSE(IotDispatcherClient("http://127.0.0.1:1", "t", 5s).UploadAndPublishSample("n", 1, "d").ok());
}

}  // namespace
}  // namespace tyvo::dispatcher
