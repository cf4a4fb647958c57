#include "libs/clients/logging/sentry_hook.h"

#include <execinfo.h>
#include <unistd.h>
#include <optional>

#include <nlohmann/json.hpp>

#include "libs/base/rfc3339.h"
#include "libs/base/text.h"
#include "libs/clients/http/http_client.h"
#include "libs/json_fields/write.h"

namespace tyvo::logging {

namespace {

constexpr const char* kClient = "tyvo-logging/1.0";

std::string SentryLevel(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kDebug: return "debug";
    default: return "info";
  }
}

// Frames of the calling thread, oldest first as Sentry wants them.
nlohmann::json StackFrames() {
  void* addresses[64];
  int count = ::backtrace(addresses, 64);
  char** symbols = ::backtrace_symbols(addresses, count);
  nlohmann::json frames = nlohmann::json::array();
  for (int n = count - 1; n >= 0; --n) {
    nlohmann::json frame;
    frame["instruction_addr"] = Format("0x%x", reinterpret_cast<std::uintptr_t>(addresses[n]));
    if (symbols != nullptr) frame["function"] = symbols[n];
    frames.push_back(std::move(frame));
  }
  std::free(symbols);
  return frames;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

}  // namespace

std::string BuildSentryEvent(const Entry& entry, const SentryOptions& options, const std::string& event_id,
                             const std::string& server_name) {
  nlohmann::json event;
  event["event_id"] = event_id;
  event["timestamp"] =
      FormatRfc3339Utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(entry.time), Fraction::kTrimmed);
  event["level"] = SentryLevel(entry.level);
  event["logger"] = options.program;
  event["platform"] = "native";
  event["message"] = entry.message;
  event["server_name"] = server_name;
  event["tags"] = {{"logger", options.program}};
  nlohmann::json extra = nlohmann::json::object();
  for (const auto& [name, value] : entry.fields) extra[name] = value;
  event["extra"] = std::move(extra);
  if (options.stacktrace) event["stacktrace"] = {{"frames", StackFrames()}};
  // Texts from devices may hold bytes that are not UTF-8; replace them rather than fail.
  return json::Text(event);
}

Result<std::shared_ptr<SentryHook>> SentryHook::Create(std::string_view dsn, SentryOptions options) {
  Result<SentryDsn> parsed = ParseSentryDsn(dsn);
  if (!parsed.ok()) return parsed.error();
  return std::make_shared<SentryHook>(std::move(parsed).value(), std::move(options));
}

SentryHook::SentryHook(SentryDsn dsn, SentryOptions options)
    : dsn_(std::move(dsn)),
      options_(std::move(options)),
      server_name_(HostName()),
      random_(std::random_device{}()),
      queue_(options_.queue_size == 0 ? 1 : options_.queue_size),
      sender_([this] { RunSender(); }) {}

SentryHook::~SentryHook() {
  stopping_ = true;
  queue_.Close();
  sender_.join();
}

bool SentryHook::Handles(Level level) const {
  return level == Level::kPanic || level == Level::kFatal || level == Level::kError;
}

void SentryHook::Fire(const Entry& entry) {
  if (!Handles(entry.level)) return;
  // The event is built here so its stack trace is the logging thread's.
  std::string event_id;
  {
    std::lock_guard lock(random_mu_);
    event_id = Format("%016x%016x", random_(), random_());
  }
  std::string event = BuildSentryEvent(entry, options_, event_id, server_name_);
  if (entry.level == Level::kError) {
    queue_.SendFor(std::move(event), std::chrono::seconds(0));  // dropped when the queue is full
  } else {
    Post(event);
  }
}

void SentryHook::RunSender() {
  while (std::optional<std::string> event = queue_.Receive()) {
    if (stopping_) return;
    Post(*event);
  }
}

void SentryHook::Post(const std::string& event) {
  http::Request request;
  request.method = "POST";
  request.url = dsn_.StoreUrl();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  request.headers = {{"Content-Type", "application/json"},
                     {"User-Agent", kClient},
                     {"X-Sentry-Auth", dsn_.AuthHeader(now.count(), kClient)}};
  request.body = event;
  request.timeout = options_.timeout;
  (void)http::Send(request);  // a failed report is dropped; logging it would report again
}

}  // namespace tyvo::logging
