// SentryHook: reports panic, fatal and error entries to a Sentry server.
//
// Error entries go into a bounded queue that one sender thread empties, so an error line never
// waits for the server (entries beyond the queue are dropped). Fatal and panic entries are sent
// at once, each within the time-out, before the process ends. Failed reports are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "libs/base/channel.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/logging/sentry_dsn.h"

namespace tyvo::logging {

struct SentryOptions {
  std::string program;  // the tag "logger"
  bool stacktrace = false;
  std::chrono::milliseconds timeout{5000};  // per report
  std::size_t queue_size = 100;
};

// The JSON event for one entry.
std::string BuildSentryEvent(const Entry& entry, const SentryOptions& options, const std::string& event_id,
                             const std::string& server_name);

class SentryHook : public Hook {
 public:
  // Fails when the DSN cannot be parsed.
  static Result<std::shared_ptr<SentryHook>> Create(std::string_view dsn, SentryOptions options);

  SentryHook(SentryDsn dsn, SentryOptions options);
  ~SentryHook() override;  // stops and joins the sender; queued reports are dropped

  bool Handles(Level level) const override;
  void Fire(const Entry& entry) override;

 private:
  void Post(const std::string& event);
  void RunSender();

  const SentryDsn dsn_;
  const SentryOptions options_;
  std::string server_name_;
  std::mutex random_mu_;
  std::mt19937_64 random_;
  std::atomic<bool> stopping_{false};
  Channel<std::string> queue_;  // built events of error entries
  std::thread sender_;
};

}  // namespace tyvo::logging
