/*
 * Drives RunCheck through a fake network. FakeNetwork resolves hosts from a table, fails for
 * unknown names, and records every connection attempt, accepting only the "address:port" pairs
 * listed in open. The tests cover sorting, duplicate ports, unparsable entries, unresolved hosts,
 * the IPv4-only limit, cancellation and encoding failure.
 */
#include "agent/components/dns_check/check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>

namespace tyvo::dns_check {
namespace {

// A resolver over a fixed table and a connector that records its attempts.
struct FakeNetwork {
  std::map<std::string, std::vector<ResolvedAddress>> hosts;
  std::vector<std::string> open;  // "address:port" that accept
  std::vector<std::string> attempts;

  CheckRun Run(std::vector<std::string> domains, int max_ips) {
    CheckRun run;
    run.domains = std::move(domains);
    run.max_resolved_ips = max_ips;
    // The lambdas capture this, so the FakeNetwork must outlive every RunCheck that uses the
    // returned run.
    run.resolve = [this](const std::string& host) -> Result<std::vector<ResolvedAddress>> {
      auto it = hosts.find(host);
      if (it == hosts.end()) return Error("lookup " + host + ": no such host");
      return it->second;
    };
    run.connect = [this](const std::string& ip, const std::string& port) {
      attempts.push_back(ip + ":" + port);
      return std::find(open.begin(), open.end(), ip + ":" + port) != open.end();
    };
    return run;
  }
};

TEST(RunCheckTest, WritesHostsAndPortsSortedWithEveryAttempt) {
  FakeNetwork net;
  net.hosts["b.example"] = {{AF_INET, "192.0.2.1"}, {AF_INET, "192.0.2.2"}};
  net.hosts["a.example"] = {{AF_INET, "198.51.100.7"}};
  net.open = {"192.0.2.1:8883", "198.51.100.7:443"};
  auto document =
      RunCheck(net.Run({"b.example:8883", "b.example:443", "a.example:443", "a.example:443"}, 3), 1700000000);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, R"({"timestamp":1700000000,"domains":{)"
                       R"("a.example":{"ip":[{"address":"198.51.100.7","accessOnPorts":{"443":true}}]},)"
                       R"("b.example":{"ip":[{"address":"192.0.2.1","accessOnPorts":{"443":false,"8883":true}},)"
                       R"({"address":"192.0.2.2","accessOnPorts":{"443":false,"8883":false}}]}}})");
  // A port listed twice is tried twice.
  EXPECT_EQ(std::count(net.attempts.begin(), net.attempts.end(), "198.51.100.7:443"), 2);
}

TEST(RunCheckTest, UnparsableEntrySkippedAndUnresolvedHostHasNoAddresses) {
  FakeNetwork net;
  net.hosts["a.example"] = {{AF_INET, "198.51.100.7"}};
  // "no-port-here" has no colon and disappears. "gone.example" is missing from the table, so its
  // lookup fails and it gets an empty "ip" list.
  auto document = RunCheck(net.Run({"no-port-here", "gone.example:443", "a.example:80"}, 3), 5);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(*document, R"({"timestamp":5,"domains":{)"
                       R"("a.example":{"ip":[{"address":"198.51.100.7","accessOnPorts":{"80":false}}]},)"
                       R"("gone.example":{"ip":[]}}})");
}

TEST(RunCheckTest, OnlyIpv4AddressesCountTowardsTheLimit) {
  FakeNetwork net;
  net.hosts["h.example"] = {{AF_INET6, "2001:db8::1"}, {AF_INET, "192.0.2.9"}, {AF_INET, "192.0.2.10"}};
  auto document = RunCheck(net.Run({"h.example:443"}, 1), 0);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(net.attempts, std::vector<std::string>{"192.0.2.9:443"});
  EXPECT_NE(document->find(R"("ip":[{"address":"192.0.2.9")"), std::string::npos) << *document;
}

TEST(RunCheckTest, CancelledRunWritesNothing) {
  FakeNetwork net;
  net.hosts["h.example"] = {{AF_INET, "192.0.2.9"}};
  // The flag is already set, so RunCheck returns before the first connect and no attempt is
  // recorded.
  std::atomic<bool> cancelled = true;
  CheckRun run = net.Run({"h.example:443"}, 3);
  run.cancelled = &cancelled;
  EXPECT_FALSE(RunCheck(run, 0).has_value());
  EXPECT_TRUE(net.attempts.empty());
}

TEST(RunCheckTest, HostThatIsNotUtf8CannotBeEncoded) {
  FakeNetwork net;
  // Going by the test name, this host is not valid UTF-8. The lookup fails, the host still reaches
  // the document, and strict encoding then refuses it.
  EXPECT_FALSE(RunCheck(net.Run({"\xff\xfe:443"}, 3), 0).has_value());
}

}  // namespace
}  // namespace tyvo::dns_check
