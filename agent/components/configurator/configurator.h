// Configurator and Context: what the configurator runner hands to each section of a remote
// configuration document.
//
// A section checks its part of the document, sets keys in the runner's second configuration
// store (an editable copy of the TOML file) and asks for a restart when a key it set takes
// effect only at the next start. Sections write nothing to disk and keep no state.
#pragma once

#include <string>
#include <utility>

#include "agent/pubsub/message.h"
#include "libs/base/error.h"
#include "libs/tomledit/document.h"

namespace tyvo::configurator {

// The state of one application of one document.
class Context {
 public:
  Context(pubsub::MessagePtr remote_config, tomledit::Document* new_local_config)
      : remote_config_(std::move(remote_config)), new_local_config_(new_local_config) {}

  // The ConfigurationData or CloudConfigurationData being applied.
  const pubsub::MessagePtr& GetNewRemoteConf() const { return remote_config_; }
  // The store the sections write into.
  tomledit::Document& GetNewLocalConf() { return *new_local_config_; }

  void ScheduleAppRestart() { should_app_restart_ = true; }
  bool ShouldAppRestart() const { return should_app_restart_; }

  void SetError(Error error) { error_ = std::move(error); }
  const Error& error() const { return error_; }

 private:
  pubsub::MessagePtr remote_config_;
  tomledit::Document* new_local_config_;
  bool should_app_restart_ = false;
  Error error_;
};

// One section of the document.
class Configurator {
 public:
  virtual ~Configurator() = default;
  virtual std::string Name() const = 0;
  virtual Error Run(Context& context) const = 0;
};

}  // namespace tyvo::configurator
