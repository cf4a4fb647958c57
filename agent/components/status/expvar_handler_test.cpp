/*
 * Starts real ExpvarHandler instances from a config store and talks to them over loopback, with
 * httplib clients and with raw sockets for requests a client library would not send. Port 0 lets
 * the kernel pick a free port, which each test reads back through Port(). The cases cover the
 * served document, start failures, early refusal of requests with bodies, the bounds on idle
 * clients and the handling of Range.
 */
#include "agent/components/status/expvar_handler.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/testing/component_services.h"
#include "agent/config/testing/store_fixture.h"
#include "testing/raw_connection/raw_connection.h"

namespace tyvo::status {
namespace {

class ExpvarHandlerTest : public config::StoreFixture {
 protected:
  // Built from the same config root that the tests load, and handed to Start.
  application::testing::ComponentServices services_{root_};
};

using tyvo::testing::RawConnection;

// The iterator holds a descriptor of its own while counting, so the counts are only compared as
// differences.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(ExpvarHandlerTest, ServesVariablesOnEveryAddressAnd404Elsewhere) {
  LoadFile("[status]\nexpvar_address = \":0\"\n");
  std::atomic<int> calls = 0;
  // Each call raises `calls`, so "launch_time" shows how many times the document has been built.
  ExpvarHandler handler([&] { return R"({"id":"node-1","launch_time":)" + std::to_string(++calls) + "}"; });
  handler.InitConfiguration(root_);
  ASSERT_TRUE(handler.Start(services_).ok());
  ASSERT_GT(handler.Port(), 0);

  httplib::Client client("127.0.0.1", handler.Port());
  for (int expected = 1; expected <= 2; ++expected) {  // the node's text is asked anew each time
    auto response = client.Get("/debug/vars");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    auto document = nlohmann::json::parse(response->body);
    EXPECT_EQ(document["tyvo-node"], nlohmann::json({{"id", "node-1"}, {"launch_time", expected}}));
    ASSERT_TRUE(document["cmdline"].is_array());
    EXPECT_NE(document["cmdline"][0].get<std::string>().find("tyvo_status_test"), std::string::npos);
    EXPECT_GT(document["memstats"]["VmRSS"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(response->body.starts_with(R"({"cmdline":)")) << "members in name order";
  }
  // The empty host bound "::" with IPv6-only turned off, so ::1 reaches the same listener. This is
  // the third build of the document, so "launch_time" is 3.
  auto over_ipv6 = httplib::Client("::1", handler.Port()).Get("/debug/vars");  // an empty host is IPv6 too
  ASSERT_TRUE(over_ipv6);
  EXPECT_EQ(nlohmann::json::parse(over_ipv6->body)["tyvo-node"]["launch_time"], 3);
  auto root = client.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 404);
  EXPECT_TRUE(handler.Close().ok());
  // After Close nothing listens on the port, so the request fails and Get returns an empty result.
  EXPECT_FALSE(client.Get("/debug/vars"));
}

TEST_F(ExpvarHandlerTest, NodeTextThatIsNotJsonIsServedAsText) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  ExpvarHandler handler([] { return std::string("not json"); });
  handler.InitConfiguration(root_);
  ASSERT_TRUE(handler.Start(services_).ok());
  auto response = httplib::Client("127.0.0.1", handler.Port()).Get("/debug/vars");
  ASSERT_TRUE(response);
  EXPECT_EQ(nlohmann::json::parse(response->body)["tyvo-node"], "not json");
}

// The node's statistics are written with the numbers in the form of every other JSON of the
// node, whatever form the node's text had them in.
TEST_F(ExpvarHandlerTest, NumbersAsTheNodeWritesThem) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  // 0.0 is expected back as 0, 1e18 as 1000000000000000000 and 1e-07 as 1e-7.
  ExpvarHandler handler(
      [] { return std::string(R"({"endpoints":[{"temp":0.0,"battery":3000,"a":1e18,"b":1e-07}]})"); });
  handler.InitConfiguration(root_);
  ASSERT_TRUE(handler.Start(services_).ok());
  auto response = httplib::Client("127.0.0.1", handler.Port()).Get("/debug/vars");
  ASSERT_TRUE(response);
  EXPECT_NE(
      response->body.find(R"("tyvo-node":{"endpoints":[{"temp":0,"battery":3000,"a":1000000000000000000,"b":1e-7}]})"),
      std::string::npos)
      << response->body;
}

TEST_F(ExpvarHandlerTest, StartFailures) {
  struct Case {
    const char* file;
    const char* error_start;
  };
  // "localhost" has no port, and "http" is a service name that PortNumber rejects. The last case
  // fails at bind, so only the start of its message is fixed.
  const Case cases[] = {
      {"", "bind address for expvar handler not provided"},
      {"[status]\nexpvar_address = \"\"\n", "bind address for expvar handler not provided"},
      {"[status]\nexpvar_address = \"localhost\"\n", "listen tcp: address localhost: missing port in address"},
      {"[status]\nexpvar_address = \"127.0.0.1:http\"\n", "listen tcp: address 127.0.0.1:http: invalid port"},
      {"[status]\nexpvar_address = \"192.0.2.1:9170\"\n", "listen tcp 192.0.2.1:9170"},  // not our address
  };
  for (const Case& c : cases) {
    LoadFile(c.file);
    ExpvarHandler handler([] { return std::string("{}"); });
    handler.InitConfiguration(root_);
    Error error = handler.Start(services_);
    EXPECT_TRUE(error.message().starts_with(c.error_start)) << c.file << ": " << error.message();
    // Close after a failed start has no server to stop and reports success.
    EXPECT_TRUE(handler.Close().ok());
  }
}

TEST_F(ExpvarHandlerTest, AddressInUseFailsTheStart) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  ExpvarHandler first([] { return std::string("{}"); });
  first.InitConfiguration(root_);
  ASSERT_TRUE(first.Start(services_).ok());
  // The second handler reuses the first one's port, and SO_REUSEADDR alone does not let two
  // listeners share it.
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:" + std::to_string(first.Port()) + "\"\n");
  ExpvarHandler second([] { return std::string("{}"); });
  second.InitConfiguration(root_);
  EXPECT_FALSE(second.Start(services_).ok());
}

TEST_F(ExpvarHandlerTest, RequestsWithABodyAreRefusedBeforeTheBodyIsRead) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  ExpvarHandler handler([] { return std::string("{}"); });
  handler.InitConfiguration(root_);
  ASSERT_TRUE(handler.Start(services_).ok());
  // Content-Length 1610612736 is 1.5 GiB. POST is refused with 405 whether it has a body or not;
  // GET with a body gets 413.
  const std::pair<std::string, std::string> requests[] = {
      {"POST /debug/vars HTTP/1.1\r\nHost: x\r\nContent-Length: 1610612736\r\n\r\nxxxx", "HTTP/1.1 405"},
      {"POST /debug/vars HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nxxxx\r\n", "HTTP/1.1 405"},
      {"GET /debug/vars HTTP/1.1\r\nHost: x\r\nContent-Length: 1610612736\r\n\r\nxxxx", "HTTP/1.1 413"},
  };
  for (const auto& [request, status] : requests) {
    RawConnection connection(handler.Port());
    ASSERT_TRUE(connection.connected());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Send(request));
    // Answered and closed at once, not after waiting for 1.5 GiB that never come.
    EXPECT_TRUE(connection.ReadToEnd().starts_with(status)) << request;
    // Three seconds is under the default five-second read time-out, so a server that waited for
    // the body would fail this check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << request;
  }
}

TEST_F(ExpvarHandlerTest, IdleClientsHoldNeitherThreadsNorDescriptorsForLong) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  // With two threads and two waiting places, most of the 20 idle clients fall back on the
  // accepting thread or the listen backlog.
  ExpvarHandler handler([] { return std::string("{}"); }, ExpvarLimits{.request_wait = std::chrono::seconds(1),
                                                                       .read_timeout = std::chrono::milliseconds(300),
                                                                       .threads = 2,
                                                                       .max_waiting = 2});
  handler.InitConfiguration(root_);
  ASSERT_TRUE(handler.Start(services_).ok());
  const int before = OpenDescriptors();
  constexpr int kIdle = 20;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawConnection>(handler.Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The client sockets are ours too; the server side may hold only a few of its own.
  EXPECT_LE(OpenDescriptors() - before, kIdle + 8);

  // A real request is still answered: idle connections are dropped after the read time-out.
  httplib::Client client("127.0.0.1", handler.Port());
  // Long client time-outs, because this request may queue behind idle connections that are each
  // dropped only after their own time-outs.
  client.set_connection_timeout(std::chrono::seconds(30));
  client.set_read_timeout(std::chrono::seconds(30));
  auto response = client.Get("/debug/vars");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // Each idle connection was closed by the server without an answer.
  for (auto& connection : idle) EXPECT_EQ(connection->ReadToEnd(), "");
  EXPECT_TRUE(handler.Close().ok());
}

// The endpoint ignores a request's Range: every answer is the whole document, sent once, however
// many ranges were asked for.
TEST_F(ExpvarHandlerTest, ARangeIsIgnored) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  ExpvarHandler handler([] { return std::string(R"({"id":"node-1"})"); });
  handler.InitConfiguration(root_);
  ASSERT_TRUE(handler.Start(services_).ok());
  // "bytes=0-" followed by 2000 more "0-" parts: 2001 ranges in one header.
  std::string many = "bytes=0-";
  for (int i = 0; i < 2000; ++i) many += ",0-";
  for (const std::string& range :
       {std::string("bytes=0-9"), std::string("bytes=-5"), std::string("bytes=0-1,4-8"), many,
        // Ranges the library cannot read, which it would refuse with 416.
        std::string("items=0-1"), std::string("bytes=5-1"), std::string("bytes=99999999999999999999-")}) {
    httplib::Client client("127.0.0.1", handler.Port());
    auto response = client.Get("/debug/vars", {{"Range", range}});
    ASSERT_TRUE(response) << range;
    EXPECT_EQ(response->status, 200) << range;
    EXPECT_FALSE(response->has_header("Content-Range")) << range;
    EXPECT_EQ(response->get_header_value("Content-Type"), "application/json; charset=utf-8") << range;
    // Parsed without exceptions, so a body that is not JSON shows up as discarded and can be
    // printed.
    auto document = nlohmann::json::parse(response->body, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << range << ": " << response->body.substr(0, 200);
    EXPECT_EQ(document["tyvo-node"], nlohmann::json({{"id", "node-1"}})) << range;
  }
}

}  // namespace
}  // namespace tyvo::status
