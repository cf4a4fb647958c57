/*
 * Tests address splitting and port parsing on tables, and Dial against a loopback TCP listener, a
 * just-closed port, a loopback UDP receiver, an address nobody answers and bad arguments.
 */
#include "agent/utils/net/dial.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "agent/utils/net/testing/loopback.h"

namespace tyvo::net {
namespace {

using namespace std::chrono_literals;

TEST(SplitHostPortTest, Forms) {
  struct Case {
    std::string_view text;
    std::string host, port, error;
  };
  // An empty host and an empty port are both accepted; only a missing colon or unbracketed colons
  // fail.
  const Case cases[] = {
      {"localhost:8125", "localhost", "8125", ""},
      {":9170", "", "9170", ""},
      {"[::1]:80", "::1", "80", ""},
      {"host:", "host", "", ""},
      {"localhost", "", "", "address localhost: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
  };
  for (const Case& c : cases) {
    auto split = SplitHostPort(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(split.ok()) << c.text;
      EXPECT_EQ(split->host, c.host);
      EXPECT_EQ(split->port, c.port);
    } else {
      ASSERT_FALSE(split.ok()) << c.text;
      EXPECT_EQ(split.error().message(), c.error);
    }
  }
  EXPECT_EQ(PortNumber("65535"), 65535);
  // PortNumber rejects values above 65535, names and empty text.
  EXPECT_FALSE(PortNumber("65536"));
  EXPECT_FALSE(PortNumber("http"));
  EXPECT_FALSE(PortNumber(""));
}

TEST(DialTest, TcpToOpenAndClosedPorts) {
  int open = 0;
  // The listener's backlog lets each connect finish without any accept.
  UniqueFd listener = net::testing::LoopbackSocket(SOCK_STREAM, &open, true);
  EXPECT_TRUE(Dial("tcp", {"127.0.0.1", std::to_string(open)}, 1s).ok());
  // "localhost" goes through name lookup and may try more than one address before the listener
  // answers.
  EXPECT_TRUE(Dial("tcp", {"localhost", std::to_string(open)}, 1s).ok());

  int closed = 0;
  // The returned socket is not kept, so nothing listens on the port and the connect is refused.
  net::testing::LoopbackSocket(SOCK_STREAM, &closed, false);  // closed again at once
  auto refused = Dial("tcp", {"127.0.0.1", std::to_string(closed)}, 1s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "dial tcp 127.0.0.1:" + std::to_string(closed) + ": Connection refused");
}

TEST(DialTest, UdpSendsDatagrams) {
  int port = 0;
  UniqueFd receiver = net::testing::LoopbackSocket(SOCK_DGRAM, &port, false);
  // A UDP connect exchanges nothing with the peer, so Dial succeeds without the receiver
  // answering.
  auto sender = Dial("udp", {"127.0.0.1", std::to_string(port)}, 1s);
  ASSERT_TRUE(sender.ok()) << sender.error().message();
  ASSERT_EQ(send(sender->get(), "a.b:1|g", 7, 0), 7);
  char buffer[32] = {};
  ASSERT_EQ(recv(receiver.get(), buffer, sizeof buffer, 0), 7);
  EXPECT_EQ(std::string(buffer), "a.b:1|g");
}

TEST(DialTest, UnansweredConnectionGivesUpInTime) {
  auto started = std::chrono::steady_clock::now();
  auto dialed = Dial("tcp", {"192.0.2.1", "9"}, 200ms);  // a documentation address nobody answers
  EXPECT_FALSE(dialed.ok());
  // The bound leaves room above the 200 ms wait for lookup and scheduling.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST(DialTest, BadNetworkOrHost) {
  EXPECT_EQ(Dial("unix", {"x", "1"}, 1s).error().message(), "dial unix x:1: unknown network");
  // A service name that is not a port fails in getaddrinfo.
  EXPECT_FALSE(Dial("tcp", {"127.0.0.1", "notaport"}, 1s).ok());
}

}  // namespace
}  // namespace tyvo::net
