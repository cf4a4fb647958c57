#include "libs/clients/logging/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tyvo::logging {
namespace {

using ::testing::ElementsAre;

// A logger core writing into a string, with a fixed clock.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.SetOutput([this](std::string_view line) { lines_.emplace_back(line); });
    core_.SetClock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(5)); });
  }
  LogCore core_;
  std::vector<std::string> lines_;
};

class RecordingHook : public Hook {
 public:
  bool Handles(Level level) const override { return level <= Level::kError; }
  void Fire(const Entry& entry) override { entries.push_back(entry); }
  std::vector<Entry> entries;
};

TEST_F(LoggerTest, FormatsMessagesAndKeepsFieldsPerHandle) {
  Logger log(&core_);
  Logger component = log.WithField("context", "APPLICATION");
  component.Info("starting component [%s]", "node");
  component.WithField("status", 200)
      .WithField("topic", std::vector<int>{1, 2})
      .Warning("done in %v", std::chrono::seconds(2));
  log.Info("100% plain");
  EXPECT_THAT(lines_, ElementsAre("[INFO][context=APPLICATION] starting component [node]\n",
                                  "[WARNING][topic=[1 2]][status=200][context=APPLICATION] done in 2s\n",
                                  "[INFO] 100% plain\n"));
}

TEST_F(LoggerTest, LevelDropsDebugByDefaultAndHooksSeeTheirLevels) {
  auto hook = std::make_shared<RecordingHook>();
  core_.AddHook(hook);
  Logger log(&core_);
  log.Debug("hidden");
  log.Info("shown");
  log.WithError(Error("disk full")).Error("write failed");
  EXPECT_THAT(lines_, ElementsAre("[INFO] shown\n", "[ERROR][error=disk full] write failed\n"));
  ASSERT_EQ(hook->entries.size(), 1u);
  EXPECT_EQ(hook->entries[0].message, "write failed");
  EXPECT_EQ(hook->entries[0].time, std::chrono::system_clock::time_point(std::chrono::seconds(5)));
  core_.SetLevel(Level::kDebug);
  log.Debug("now shown");
  EXPECT_EQ(lines_.back(), "[DEBUG] now shown\n");
}

TEST_F(LoggerTest, ContextLoggerUsesTheUpperCaseName) {
  EXPECT_EQ(NewContextLogger("config_manager").fields(), (Fields{{"context", "CONFIG_MANAGER"}}));
  EXPECT_EQ(UpperCase("device 3 é"), "DEVICE 3 É");
}

TEST_F(LoggerTest, ExcerptKeepsShortDocumentsAndCutsLongOnesWithTheirSize) {
  EXPECT_EQ(Excerpt(""), "");
  EXPECT_EQ(Excerpt("{\"configVersion\":3}"), "{\"configVersion\":3}");
  EXPECT_EQ(Excerpt(std::string(kExcerptBytes, 'a')), std::string(kExcerptBytes, 'a'));
  EXPECT_EQ(Excerpt(std::string(64 << 20, 'a')), std::string(kExcerptBytes, 'a') + "... (67108864 bytes)");
  // The cut never splits a character: "é" is two bytes, "🌡" four.
  EXPECT_EQ(Excerpt("abcé", 4), "abc... (5 bytes)");
  EXPECT_EQ(Excerpt("a🌡b", 4), "a... (6 bytes)");
  EXPECT_EQ(Excerpt("a🌡b", 5), "a🌡... (6 bytes)");
}

TEST_F(LoggerTest, PanicWritesThenThrows) {
  Logger log(&core_);
  EXPECT_THROW(log.Panic("broken %d", 1), PanicError);
  EXPECT_THAT(lines_, ElementsAre("[PANIC] broken 1\n"));
}

TEST_F(LoggerTest, LinesOfManyThreadsNeverInterleave) {
  LogCore core;  // the real output path: one write per line to a pipe
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  core.SetOutput([fd = fds[1]](std::string_view line) {
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  });
  std::string collected;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) collected.append(buf, static_cast<std::size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&core, t] {
      Logger log(&core);
      for (int n = 0; n < 200; ++n) log.WithField("thread", t).Info("%s", std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& w : writers) w.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < collected.size(); ++count) {
    std::size_t end = collected.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = collected.substr(pos, end - pos);
    char c = line.back();
    EXPECT_EQ(line, "[INFO][thread=" + std::to_string(c - 'a') + "] " + std::string(100, c));
    pos = end + 1;
  }
  EXPECT_EQ(count, 800u);
}

// Fatal writes its line, runs the hooks, then ends the process with status 1.
class ExitNoteHook : public Hook {
 public:
  bool Handles(Level level) const override { return level == Level::kFatal; }
  void Fire(const Entry& entry) override {
    std::string note = "hook saw: " + entry.message + "\n";
    (void)!::write(2, note.data(), note.size());
  }
};

TEST(LoggerDeathTest, FatalExitsWithStatusOneAfterHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no locks held by other threads
  EXPECT_EXIT(
      {
        LogCore core;
        core.AddHook(std::make_shared<ExitNoteHook>());
        std::thread busy([] {
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        busy.detach();  // a running thread must not keep the process alive
        Logger(&core).Fatal("cannot load config from toml with error %s", "bad key");
      },
      ::testing::ExitedWithCode(1),
      "\\[FATAL\\] cannot load config from toml with error bad key\nhook saw: cannot load");
}

}  // namespace
}  // namespace tyvo::logging
