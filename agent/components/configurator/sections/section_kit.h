// What every section does the same way: take its message from the context and set keys in the
// second configuration store.
#pragma once

#include <optional>
#include <string_view>

#include "agent/components/configurator/configurator.h"
#include "agent/components/configurator/models/remote_config.h"
#include "agent/config/value.h"
#include "libs/base/error.h"

namespace tyvo::configurator {

// The document being applied, or "unsupported configuration type: [%v]" for any other message.
Result<const models::ConfigurationData*> DocumentOf(const Context& context);
// The configuration service's answer being applied, or the same error for any other message.
Result<const models::CloudConfigurationData*> CloudDataOf(const Context& context);

// Sets keys one after another; after the first failure it sets nothing more.
class KeySetter {
 public:
  explicit KeySetter(Context& context) : context_(context) {}

  // Sets the key and asks for a restart: the components read their keys at start only.
  void Set(std::string_view key, const config::Value& value) {
    SetWithoutRestart(key, value);
    if (error_.ok()) context_.ScheduleAppRestart();
  }
  void SetWithoutRestart(std::string_view key, const config::Value& value);
  // Sets a present value; an absent one leaves the key as it is.
  template <typename T>
  void SetPresent(std::string_view key, const std::optional<T>& value) {
    if (value.has_value()) Set(key, config::Value(*value));
  }

  const Error& error() const { return error_; }

 private:
  Context& context_;
  Error error_;
};

}  // namespace tyvo::configurator
