// Application: the agent process's frame.
//
//   auto app = Application::New(version, argc, argv);  // logging, flags, configuration, services
//   app->RegisterComponents();                         // the component list, in start order
//   app->StartAndWaitForDeath();                       // configure, open, start, wait, close
//
// The wait ends on SIGINT or SIGTERM sent to the process (also while the components start: New
// blocks both in every thread, and the waiting thread reads them from a descriptor) or
// when a component sends a value on its kill queue; then the services, the configuration manager and every started
// component are closed at once, and the wait for them is bounded (10 s).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/application/closing.h"
#include "agent/application/component.h"
#include "agent/clients/clients.h"
#include "agent/config/manager.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::scheduler {
class Schedule;
}  // namespace tyvo::scheduler

namespace tyvo::application {

class Application;

struct ApplicationOptions {
  Duration close_bound = std::chrono::seconds(10);
  // Runs at the end of RegisterComponents (the test program adds its test components here).
  std::function<void(Application&)> register_more;
  // The schedule of the scanner's upload check; none: its own (every ten minutes). The test
  // program sets it so that the tests of the agent process need not wait that long.
  std::shared_ptr<const scheduler::Schedule> scanner_upload_schedule;
};

class Application {
 public:
  // Log set-up, the command line (--config, --node.id), the configuration manager (a bad file is
  // fatal), the services bundle. A bad command line prints the usage and ends with status 2;
  // "--help" prints it and ends with status 0.
  static std::unique_ptr<Application> New(std::string_view version, int argc, const char* const* argv,
                                          ApplicationOptions options = {});

  // Builds the components and registers them in start order.
  void RegisterComponents();

  // Lets every component declare its configuration, honours `version = true`, opens the
  // services, starts the components, waits for the end and closes everything. Returns when the
  // process is to end with status 0; every failure before the wait ends the process itself.
  void StartAndWaitForDeath();

  void MustRegister(std::shared_ptr<Component> component) { Register(std::move(component), true); }
  void MayRegister(std::shared_ptr<Component> component) { Register(std::move(component), false); }

  config::Config Root() const { return config_manager_.RootKeySpace(); }
  const std::string& NodeId() const { return node_id_; }
  const std::string& Version() const { return version_; }
  void SetCloseBound(Duration bound) { options_.close_bound = bound; }
  // Before RegisterComponents.
  void SetScannerUploadSchedule(std::shared_ptr<const scheduler::Schedule> schedule) {
    options_.scanner_upload_schedule = std::move(schedule);
  }

 private:
  struct ComponentListing {
    std::shared_ptr<Component> component;
    bool mandatory;
  };

  Application(std::string version, std::string node_id, config::Manager manager, ApplicationOptions options);

  void Register(std::shared_ptr<Component> component, bool mandatory);
  void StartComponents();
  void RegisterKiller(Component& component);

  logging::Logger logger_;
  std::vector<ComponentListing> components_;
  std::vector<Closer> death_wish_;
  std::map<std::string, std::shared_ptr<KillQueue>> killers_;
  config::Manager config_manager_;
  std::shared_ptr<clients::Clients> services_;
  std::string version_;
  std::string node_id_;
  ApplicationOptions options_;
};

// Ends the process with `status` at once: output flushed, no static destructors run while
// threads may still be working. Through _exit, which the sanitizers intercept: a build with
// ThreadSanitizer ends with its failure status (66) when it reported anything.
[[noreturn]] void EndProcess(int status);

}  // namespace tyvo::application
