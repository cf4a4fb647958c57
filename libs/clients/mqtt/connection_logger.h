// Where libmosquitto's own log lines go: nowhere until a logger is set, process-wide.
#pragma once

#include "libs/clients/logging/logger.h"

namespace tyvo::mqtt {

// Makes `logger` the logger of every MQTT connection's library lines (errors, warnings and
// debug lines alike).
void SetMQTTConnectionLogger(const logging::Logger& logger);

// Writes one library line at its level, when a logger is set.
void LogLibraryLine(int level, const char* text);

}  // namespace tyvo::mqtt
