/*
 * Validates the sections of the remote configuration document. Each check tests only fields that
 * are present and returns the first failure's message, so absent sections and fields pass. Numeric
 * bounds are small predicates applied through PresentAnd. The scanner's rolling window is read
 * with the same conversion the scanner uses. The broker address needs one line with at least two
 * colons and no control characters.
 */
#include "agent/components/configurator/models/remote_config.h"

#include <algorithm>
#include <chrono>

#include "agent/config/convert.h"
#include "libs/base/control_character.h"
#include "libs/base/text.h"

namespace tyvo::configurator::models {

namespace {

// Sleep durations are in seconds, so the minimum of 60 is the one minute named in the failure
// message.
constexpr std::int32_t kMinSleepSeconds = 60;
// The scanner uses the low 16 bits of the adapter index as the management socket's controller
// index, where 0xFFFF means no controller.
constexpr std::int32_t kMaxAdapterIndex = 0xFFFE;
// The scanner's window is counted in whole seconds.
constexpr Duration kMinRollingWindow = std::chrono::seconds(1);

// True only when the field is present and its value meets the predicate. An absent field yields
// false, so it never fails a bound.
template <typename T, typename Test>
bool PresentAnd(const std::optional<T>& field, Test test) {
  return field.has_value() && test(*field);
}

bool Negative(std::int32_t v) { return v < 0; }
bool BelowOne(std::int32_t v) { return v < 1; }
bool BelowMinSleep(std::int32_t v) { return v < kMinSleepSeconds; }
bool AboveMaxAdapterIndex(std::int32_t v) { return v > kMaxAdapterIndex; }

// Whether one line of `text` holds two ':' (a scheme, a host and a port).
bool HasSchemeHostAndPort(const std::string& text) {
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    if (std::count(text.begin() + line_start, text.begin() + line_end, ':') >= 2) return true;
    line_start = line_end + 1;
  }
  return false;
}

}  // namespace

Validation Validate(const NaiveStrategyConfiguration& config) {
  // A slot count of 0 fails. Each sleep duration must be at least 60 seconds, so 59 fails and 60
  // passes.
  if (PresentAnd(config.ParallelSlotsAmount, BelowOne)) return Validation::Failed("must have at least 1 slot");
  if (PresentAnd(config.FreeSleepDurationSeconds, BelowMinSleep) ||
      PresentAnd(config.BackOffSleepDurationSeconds, BelowMinSleep)) {
    return Validation::Failed("cannot send to sleep for less than 1 minute");
  }
  return {};
}

// Zero passes and negatives fail for the four counts and durations. The error sleep time must be
// at least 60 seconds.
Validation Validate(const RandomStrategyConfiguration& config) {
  if (PresentAnd(config.ZeroSlotSeconds, Negative)) {
    return Validation::Failed("zero slot time duration cannot be negative");
  }
  if (PresentAnd(config.EdgeSeconds, Negative)) return Validation::Failed("s2s edge time cannot be set to negative");
  if (PresentAnd(config.MaxSlots, Negative)) return Validation::Failed("maximum slots cannot be negative");
  if (PresentAnd(config.ZeroSlots, Negative)) return Validation::Failed("zero slots cannot be negative");
  if (PresentAnd(config.ErrorSleepTime, BelowMinSleep)) {
    return Validation::Failed(Format("cannot send to sleepon error on lest then [minimum=%v] [wanted=%v]",
                                     kMinSleepSeconds, *config.ErrorSleepTime));
  }
  return {};
}

// The upload toggles have no rule, so any record passes.
Validation Validate(const std::optional<SamplesUploadConfiguration>&) { return {}; }

Validation Validate(const std::optional<ScannerConfig>& config) {
  if (!config) return {};
  if (PresentAnd(config->AdapterIndex, Negative)) return Validation::Failed("adapter index cannot be negative");
  // The highest accepted index is 0xFFFE, which is 65534; 65535 fails.
  if (PresentAnd(config->AdapterIndex, AboveMaxAdapterIndex)) {
    return Validation::Failed(Format("adapter index cannot be above %v", kMaxAdapterIndex));
  }
  if (PresentAnd(config->ScanIntervalSeconds, Negative)) return Validation::Failed("scan interval cannot be negative");
  // Comparing an optional with 0 is true only when the value is present and zero. An absent
  // interval therefore passes, while 0 fails. Negative values were already refused just above.
  if (config->ScanIntervalSeconds == 0) return Validation::Failed("zero scan interval not allowed");
  if (const auto& text = config->RollingTimeWindowDuration) {
    // Read as the scanner reads it.
    std::optional<Duration> window = config::AsDuration(config::Value(*text));
    if (!window) return Validation::Failed(Format("rolling time window duration is not a duration: %q", *text));
    if (*window < kMinRollingWindow) {
      return Validation::Failed(Format("rolling time window duration cannot be less than %v [wanted=%q]",
                                       FormatDuration(kMinRollingWindow), *text));
    }
  }
  return {};
}

Validation Validate(const std::optional<ClientsConfiguration>& config) {
  if (!config) return {};
  // A broker text fails when no single line holds a scheme, host and port, or when it contains a
  // control character.
  if (config->IotMqttBroker &&
      (!HasSchemeHostAndPort(*config->IotMqttBroker) || HasControlCharacter(*config->IotMqttBroker))) {
    return Validation::Failed("broker_uri format is incorrect");
  }
  if (PresentAnd(config->CloudConfigInterval, Negative)) {
    return Validation::Failed("negative cloud config polling interval not allowed");
  }
  // As with the scan interval, only a present 0 fails. Turning polling off goes through the toggle
  // instead.
  if (config->CloudConfigInterval == 0) {
    return Validation::Failed(
        "zero cloud config polling interval not allowed - to toggle off use toggle param instead");
  }
  if (PresentAnd(config->CloudConfigRandomization, Negative)) {
    return Validation::Failed("negative cloud config polling randomization not allowed");
  }
  if (PresentAnd(config->OtaMaxDelay, Negative)) return Validation::Failed("negative ota max delay not allowed");
  // The channel text has no format rule beyond having no control characters.
  if (config->OtaDistributionChannel && HasControlCharacter(*config->OtaDistributionChannel)) {
    return Validation::Failed("control characters in ota distribution channel not allowed");
  }
  return {};
}

Validation Validate(const std::optional<DnsCheckConfiguration>& config) {
  if (!config) return {};
  // Both values must be at least 1, so 0 fails as not positive.
  if (PresentAnd(config->CheckAndUploadInterval, BelowOne)) {
    return Validation::Failed("not positive checkAndUploadInterval not allowed");
  }
  if (PresentAnd(config->MaxResolvedIPs, BelowOne))
    return Validation::Failed("not positive maxResolvedIPs not allowed");
  return {};
}

}  // namespace tyvo::configurator::models
