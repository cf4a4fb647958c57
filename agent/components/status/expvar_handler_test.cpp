#include "agent/components/status/expvar_handler.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "agent/application/testing/test_services.h"
#include "agent/config/store_fixture.h"

namespace tyvo::status {
namespace {

class ExpvarHandlerTest : public config::StoreFixture {
 protected:
  application::testing::TestServices services_{root_};
};

TEST_F(ExpvarHandlerTest, ServesVariablesOnEveryAddressAnd404Elsewhere) {
  LoadFile("[status]\nexpvar_address = \":0\"\n");
  std::atomic<int> calls = 0;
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
  auto over_ipv6 = httplib::Client("::1", handler.Port()).Get("/debug/vars");  // an empty host is IPv6 too
  ASSERT_TRUE(over_ipv6);
  EXPECT_EQ(nlohmann::json::parse(over_ipv6->body)["tyvo-node"]["launch_time"], 3);
  auto root = client.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 404);
  EXPECT_TRUE(handler.Close().ok());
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

TEST_F(ExpvarHandlerTest, StartFailures) {
  struct Case {
    const char* file;
    const char* error_start;
  };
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
    EXPECT_TRUE(handler.Close().ok());
  }
}

TEST_F(ExpvarHandlerTest, AddressInUseFailsTheStart) {
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:0\"\n");
  ExpvarHandler first([] { return std::string("{}"); });
  first.InitConfiguration(root_);
  ASSERT_TRUE(first.Start(services_).ok());
  LoadFile("[status]\nexpvar_address = \"127.0.0.1:" + std::to_string(first.Port()) + "\"\n");
  ExpvarHandler second([] { return std::string("{}"); });
  second.InitConfiguration(root_);
  EXPECT_FALSE(second.Start(services_).ok());
}

}  // namespace
}  // namespace tyvo::status
