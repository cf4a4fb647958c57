#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "libs/clients/http/testing/loopback_server.h"
#include "libs/clients/logging/init_client.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/logging/sentry_dsn.h"
#include "libs/clients/logging/sentry_hook.h"

namespace tyvo::logging {
namespace {

using namespace std::chrono_literals;

TEST(SentryDsnTest, ParsesTheParts) {
  Result<SentryDsn> dsn = ParseSentryDsn("https://pub:sec@sentry.example.com:9000/base/path/42");
  ASSERT_TRUE(dsn.ok()) << dsn.error().message();
  EXPECT_EQ(dsn->public_key, "pub");
  EXPECT_EQ(dsn->secret_key, "sec");
  EXPECT_EQ(dsn->StoreUrl(), "https://sentry.example.com:9000/base/path/api/42/store/");
  EXPECT_EQ(dsn->AuthHeader(7, "c/1"),
            "Sentry sentry_version=7, sentry_client=c/1, sentry_timestamp=7, sentry_key=pub, sentry_secret=sec");

  Result<SentryDsn> plain = ParseSentryDsn("http://key@host/7");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->StoreUrl(), "http://host/api/7/store/");
}

TEST(SentryDsnTest, RejectsBrokenDsnsWithoutEchoingThem) {
  for (const char* dsn : {"", "not a dsn", "ftp://k@h/1", "https://h/1", "https://@h/1", "https://k@/1", "https://k@h",
                          "https://k@h/", "https://k@h:99999/1", "https://k@h:x/1", "https://k@h/abc"}) {
    Result<SentryDsn> parsed = ParseSentryDsn(dsn);
    ASSERT_FALSE(parsed.ok()) << dsn;
    EXPECT_EQ(parsed.error().message().rfind("invalid sentry DSN: ", 0), 0u);
    EXPECT_EQ(parsed.error().message().find("k@"), std::string::npos);
  }
}

// A loopback Sentry that records what reaches its store endpoint.
class SentryServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback_.server().Post("/api/42/store/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      bodies_.push_back(req.body);
      auth_.push_back(req.get_header_value("X-Sentry-Auth"));
      arrived_.notify_all();
      res.set_content("{}", "application/json");
    });
    loopback_.Start();
  }
  std::string Dsn() const { return "http://public:secret@127.0.0.1:" + std::to_string(loopback_.port()) + "/42"; }
  bool WaitForEvents(std::size_t count) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, 5s, [&] { return bodies_.size() >= count; });
  }

  http::LoopbackServer loopback_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> bodies_;
  std::vector<std::string> auth_;
};

TEST_F(SentryServerTest, ErrorLineBecomesOneEvent) {
  Result<std::shared_ptr<SentryHook>> hook = SentryHook::Create(Dsn(), {.program = "tyvo-node", .stacktrace = true});
  ASSERT_TRUE(hook.ok());
  LogCore core;
  core.SetOutput([](std::string_view) {});
  core.AddHook(*hook);
  Logger log(&core);
  log.Warning("not reported");
  log.WithField("topic", "samples").Error("upload failed: %v", Error("timeout"));
  ASSERT_TRUE(WaitForEvents(1));
  core.ClearHooks();
  hook = Error("released");  // joins the sender

  std::lock_guard lock(mu_);
  ASSERT_EQ(bodies_.size(), 1u);
  nlohmann::json event = nlohmann::json::parse(bodies_[0]);
  EXPECT_EQ(event["message"], "upload failed: timeout");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["tags"]["logger"], "tyvo-node");
  EXPECT_EQ(event["extra"]["topic"], "samples");
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_FALSE(event["stacktrace"]["frames"].empty());
  EXPECT_EQ(auth_[0].rfind("Sentry sentry_version=7, sentry_client=", 0), 0u) << auth_[0];
  EXPECT_NE(auth_[0].find("sentry_key=public, sentry_secret=secret"), std::string::npos);
}

// Fatal and panic reports go out before Fire returns: the logger ends the process right after
// (the logger's own test checks that hooks run before the exit).
TEST_F(SentryServerTest, FatalReportIsSentBeforeFireReturns) {
  Result<std::shared_ptr<SentryHook>> hook = SentryHook::Create(Dsn(), {.program = "tyvo-node"});
  ASSERT_TRUE(hook.ok());
  Entry entry;
  entry.level = Level::kFatal;
  entry.message = "cannot go on";
  (*hook)->Fire(entry);
  std::lock_guard lock(mu_);
  ASSERT_EQ(bodies_.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(bodies_[0])["level"], "fatal");
}

TEST(SentryHookTest, UnreachableServerDoesNotStallErrorLines) {
  // Port 9 on a documentation address: nothing answers, so a send waits for its time-out.
  Result<std::shared_ptr<SentryHook>> hook =
      SentryHook::Create("http://k@192.0.2.1:9/1", {.program = "p", .timeout = 300ms});
  ASSERT_TRUE(hook.ok());
  LogCore core;
  core.SetOutput([](std::string_view) {});
  core.AddHook(*hook);
  auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 20; ++n) Logger(&core).Error("line %d", n);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(InitClientTest, BadDsnIsLoggedWithoutTheDsn) {
  std::vector<std::string> lines;
  LogCore& core = LogCore::Standard();
  core.SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  ::setenv("SENTRY_DSN", "https://topsecret@host/notanumber", 1);
  InitClient("tyvo-node", true, false);
  ::unsetenv("SENTRY_DSN");
  core.SetLevel(Level::kDebug);
  InitClient("tyvo-node", true, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[ERROR][error=invalid sentry DSN: project id must be a number] unable to initialize sentry log hook\n");
  EXPECT_EQ(lines[1], "[DEBUG] sentry is disabled as no DSN was provided\n");
  core.SetOutput([](std::string_view) {});
}

}  // namespace
}  // namespace tyvo::logging
