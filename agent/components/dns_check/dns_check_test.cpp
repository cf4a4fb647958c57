/*
 * Exercises DnsCheck end to end against a config store and a temporary folder. The tests cover
 * real connections to loopback ports, the result file's mode and the absence of leftover
 * temporaries, the first scheduled run arriving only after one interval, the disabled toggle,
 * refused intervals, the fallback to the built-in host list, and an unwritable path that is only
 * logged. Tests that should not touch the network replace the resolver through DnsCheckOptions.
 */
#include "agent/components/dns_check/dns_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/application/testing/component_services.h"
#include "agent/config/build_settings.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/utils/net/testing/loopback.h"
#include "libs/base/unique_fd.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::dns_check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback TCP port; listening (and kept in `keep`) when asked, else closed again so that it
// refuses connections.
int LoopbackPort(UniqueFd* keep, bool listening) {
  int port = 0;
  UniqueFd fd = net::testing::LoopbackSocket(SOCK_STREAM, &port, listening);
  if (listening) *keep = std::move(fd);
  return port;
}

class DnsCheckTest : public config::StoreFixture {
 protected:
  void SetUp() override { result_ = (dir_ / "dns_check").string(); }

  std::string ReadResult() {
    std::ifstream in(result_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tyvo::testing::TempFolder temp_{"dns_check_test."};
  fs::path dir_ = temp_.path();
  std::string result_;
  application::testing::ComponentServices services_{root_};
};

TEST_F(DnsCheckTest, ChecksOpenAndClosedLoopbackPorts) {
  UniqueFd listener;
  int open = LoopbackPort(&listener, true);
  // The socket is not kept, so the port is released again and connections to it are refused.
  int closed = LoopbackPort(nullptr, false);
  LoadFile("[dns_check]\ndomains = [\"127.0.0.1:" + std::to_string(open) + "\", \"127.0.0.1:" + std::to_string(closed) +
           "\"]\nfilepath = \"" + result_ + "\"\n");
  DnsCheck check;
  check.InitConfiguration(root_);
  check.CheckNow();
  std::string text = ReadResult();
  EXPECT_TRUE(text.starts_with(R"({"timestamp":)")) << text;
  // The JSON sorts port keys as strings, so the expected order depends on the text of the two port
  // numbers. For example, "9000" sorts before "10000".
  std::string ports = std::to_string(open) < std::to_string(closed)
                          ? "\"" + std::to_string(open) + "\":true,\"" + std::to_string(closed) + "\":false"
                          : "\"" + std::to_string(closed) + "\":false,\"" + std::to_string(open) + "\":true";
  EXPECT_TRUE(
      text.ends_with(R"("domains":{"127.0.0.1":{"ip":[{"address":"127.0.0.1","accessOnPorts":{)" + ports + "}}]}}}"))
      << text;
  struct stat info {};
  ASSERT_EQ(stat(result_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Only the result file remains, which shows the temporary was renamed rather than left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(DnsCheckTest, ScheduledCheckWritesAfterOneInterval) {
  LoadFile("[dns_check]\ndomains = [\"h.example:1\"]\ncheck_and_upload_interval_seconds = 1\nfilepath = \"" + result_ +
           "\"\n");
  DnsCheckOptions options;
  options.resolve = [](const std::string&) -> Result<std::vector<ResolvedAddress>> { return Error("no such host"); };
  DnsCheck check(options);
  check.InitConfiguration(root_);
  ASSERT_TRUE(check.Start(services_).ok());
  // With a one-second interval, nothing is written in the first half second, because the first run
  // comes one interval after Start.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(result_));
  // Polls for up to 100 × 20 ms = 2 s for the first run.
  for (int i = 0; i < 100 && !fs::exists(result_); ++i) std::this_thread::sleep_for(20ms);
  // The resolver always fails, so the host is written with an empty "ip" list.
  EXPECT_TRUE(ReadResult().ends_with(R"("domains":{"h.example":{"ip":[]}}})")) << ReadResult();
  EXPECT_TRUE(check.Close().ok());
}

TEST_F(DnsCheckTest, DisabledCheckStartsAndWritesNothing) {
  LoadFile("[dns_check]\ntoggle = false\ncheck_and_upload_interval_seconds = 1\nfilepath = \"" + result_ + "\"\n");
  DnsCheck check;
  check.InitConfiguration(root_);
  ASSERT_TRUE(check.Start(services_).ok());
  // This waits beyond one interval, so a scheduled run would have written the file by now.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(check.Close().ok());
  EXPECT_FALSE(fs::exists(result_));
}

TEST_F(DnsCheckTest, IntervalOfZeroOrLessIsRefused) {
  for (const char* interval : {"0", "-5"}) {
    LoadFile(std::string("[dns_check]\ncheck_and_upload_interval_seconds = ") + interval + "\n");
    DnsCheck check;
    check.InitConfiguration(root_);
    EXPECT_FALSE(check.Start(services_).ok()) << interval;
  }
}

TEST_F(DnsCheckTest, BuiltInListWhenDomainsAbsentOrUnreadable) {
  // The first case has no domains key. The second makes domains a table instead of a list, so
  // unmarshalling fails. Both fall back to the built-in list.
  for (const char* domains : {"", "[dns_check.domains]\nhost = \"a.example:1\"\n"}) {
    LoadFile("[dns_check]\nfilepath = \"" + result_ + "\"\n" + domains);
    std::mutex mu;
    std::vector<std::string> asked;
    DnsCheckOptions options;
    options.resolve = [&](const std::string& host) -> Result<std::vector<ResolvedAddress>> {
      std::lock_guard lock(mu);
      asked.push_back(host);
      return Error("no such host");
    };
    DnsCheck check(options);
    check.InitConfiguration(root_);
    check.CheckNow();
    // Resolve is called once per distinct host, so this count is the number of distinct hosts in
    // the built-in list, not the number of entries.
    EXPECT_EQ(asked.size(), 2u) << domains;  // two hosts, each at two ports
    EXPECT_NE(ReadResult().find(std::string(
                  config::build::kDnsCheckDomains[0].substr(0, config::build::kDnsCheckDomains[0].find(':')))),
              std::string::npos);
  }
}

TEST_F(DnsCheckTest, UnwritableResultFileIsOnlyLogged) {
  // The parent directory does not exist, so creating the temporary fails. CheckNow only logs this
  // and creates no directory.
  LoadFile("[dns_check]\ndomains = []\nfilepath = \"" + (dir_ / "missing" / "dns_check").string() + "\"\n");
  DnsCheck check;
  check.InitConfiguration(root_);
  check.CheckNow();
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace tyvo::dns_check
