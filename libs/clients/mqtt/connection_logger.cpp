/*
 * Keeps one process-wide logger behind a mutex: SetMQTTConnectionLogger replaces it, and
 * LogLibraryLine sends libmosquitto lines to it by level, dropping them while none is set.
 */
#include "libs/clients/mqtt/connection_logger.h"

#include <mosquitto.h>

#include <mutex>
#include <optional>

namespace tyvo::mqtt {
namespace {

std::mutex g_mu;
std::optional<logging::Logger> g_logger;

}  // namespace

void SetMQTTConnectionLogger(const logging::Logger& logger) {
  std::lock_guard lock(g_mu);
  g_logger = logger;
}

void LogLibraryLine(int level, const char* text) {
  std::optional<logging::Logger> logger;
  {
    std::lock_guard lock(g_mu);
    // Copied under the lock so the write happens outside it.
    logger = g_logger;
  }
  if (!logger) return;
  // Most severe bit wins.
  if (level & MOSQ_LOG_ERR) {
    logger->Error(text);
  } else if (level & MOSQ_LOG_WARNING) {
    logger->Warning(text);
  } else if (level & (MOSQ_LOG_NOTICE | MOSQ_LOG_INFO)) {
    logger->Info(text);
  } else {
    logger->Debug(text);
  }
}

}  // namespace tyvo::mqtt
