// ConfiguredComponent: a component whose behaviour a test's configuration file chooses, for running
// the agent's frame as a process. Each entry of test.components is one:
//
//   [[test.components]]
//   id = "t1"
//   mandatory = true
//   start_error = "boom"          # Start fails with this text
//   start_waits_for = "/tmp/x"    # Start returns only once this file exists
//   close_delay = "30s"           # Close takes this long
//   killer = true                 # offers a kill queue...
//   kill_after = "100ms"          # ...and sends a value on it this long after Start
//   close_kill_queue_after = "1s" # ...or closes it this long after Start
#pragma once

#include <string>
#include <thread>

#include "agent/application/application.h"
#include "agent/application/component.h"
#include "agent/config/decode.h"

namespace tyvo::application::testing {

struct ConfiguredComponentPlan {
  std::string id;
  bool mandatory = false;
  std::string start_error;
  std::string start_waits_for;
  Duration close_delay{0};
  bool killer = false;
  Duration kill_after{0};
  Duration close_kill_queue_after{0};
};

inline auto DecodeFields(ConfiguredComponentPlan& s) {
  using config::Field;
  return std::tuple(Field{"id", s.id}, Field{"mandatory", s.mandatory}, Field{"start_error", s.start_error},
                    Field{"start_waits_for", s.start_waits_for}, Field{"close_delay", s.close_delay},
                    Field{"killer", s.killer}, Field{"kill_after", s.kill_after},
                    Field{"close_kill_queue_after", s.close_kill_queue_after});
}

class ConfiguredComponent : public Component {
 public:
  explicit ConfiguredComponent(ConfiguredComponentPlan plan) : spec_(std::move(plan)) {}
  ~ConfiguredComponent() override;

  Error Close() override;
  std::string ID() const override { return spec_.id; }
  void InitConfiguration(const config::Config&) override {}
  Error Start(clients::Clients& services) override;

 protected:
  ConfiguredComponentPlan spec_;
  std::shared_ptr<KillQueue> kill_queue_ = std::make_shared<KillQueue>();
  std::thread killing_;
};

class KillingConfiguredComponent final : public ConfiguredComponent, public Killer {
 public:
  using ConfiguredComponent::ConfiguredComponent;
  std::shared_ptr<KillQueue> KillChan() override { return kill_queue_; }
};

// Registers what test.components lists, in its order; test.close_bound sets the shutdown bound.
void RegisterConfiguredComponents(Application& app);

// Before RegisterComponents: test.scanner_upload_schedule, a schedule text ("@every 1s"), replaces
// the scanner's upload check schedule. A text that does not parse ends the process with status 2.
void SetTestSchedules(Application& app);

}  // namespace tyvo::application::testing
