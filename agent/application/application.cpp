#include "agent/application/application.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <thread>

#include "agent/application/kill_watch.h"
#include "agent/application/launch_metrics.h"
#include "agent/application/shutdown_trigger.h"
#include "agent/utils/flags/flags.h"
#include "libs/clients/logging/init_client.h"

namespace tyvo::application {

namespace {

constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM};

}  // namespace

void EndProcess(int status) {
  std::fflush(nullptr);
  _exit(status);
}

std::unique_ptr<Application> Application::New(std::string_view version, int argc, const char* const* argv,
                                              ApplicationOptions options) {
  // First, while the process has one thread: every thread it starts inherits the mask, and a stop
  // signal waits, whenever it comes, for the trigger of StartAndWaitForDeath to read it.
  BlockSignals(kStopSignals);
  logging::InitClient("tyvo-node", true, true);

  std::string config_path;
  std::string node_id;
  flags::FlagSet flags("tyvo-node");
  flags.String("config", "Path to configuration file", &config_path);
  flags.String("node.id", " Node id", &node_id);
  Result<flags::FlagSet::Outcome> parsed = flags.Parse({argv + 1, static_cast<std::size_t>(argc - 1)});
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n%s", parsed.error().message().c_str(), flags.Usage().c_str());
    EndProcess(2);
  }
  if (*parsed == flags::FlagSet::Outcome::kHelp) {
    std::fputs(flags.Usage().c_str(), stderr);
    EndProcess(0);
  }

  config::Manager manager = config::NewManager(version, config_path, node_id);
  manager.Init();
  return std::unique_ptr<Application>(
      new Application(std::string(version), std::move(node_id), std::move(manager), std::move(options)));
}

Application::Application(std::string version, std::string node_id, config::Manager manager, ApplicationOptions options)
    : logger_(logging::NewContextLogger("application")),
      config_manager_(std::move(manager)),
      services_(clients::New(config_manager_.RootKeySpace(), node_id)),
      version_(std::move(version)),
      node_id_(std::move(node_id)),
      options_(std::move(options)) {
  death_wish_.push_back({"services", [services = services_] { return services->Close(); }});
  death_wish_.push_back({"configuration manager", [this] {
                           config_manager_.Close();
                           return Error();
                         }});
}

void Application::Register(std::shared_ptr<Component> component, bool mandatory) {
  components_.push_back({std::move(component), mandatory});
}

void Application::RegisterKiller(Component& component) {
  if (auto* killer = dynamic_cast<Killer*>(&component)) killers_[component.ID()] = killer->KillChan();
}

void Application::StartAndWaitForDeath() {
  config::Config root = config_manager_.RootKeySpace();
  config::BoolVar version = root.V("version").Usage("show version").Bool();
  for (const ComponentListing& listing : components_) listing.component->InitConfiguration(root);
  // Whichever component declared such a key first decided its default for all the others.
  for (const std::string& key : config_manager_.ConflictingDefaults()) {
    logger_.Warning("configuration key [%s] is declared with different defaults, the first one is used", key);
  }
  if (version.Get()) {
    std::printf("%s\n", version_.c_str());
    EndProcess(0);
  }
  // From the services on, anything may tell the world that the agent is up (a connection, a
  // listening port, the launch metrics), and the supervisor may then stop it at any moment: a
  // stop signal stays pending until the wait below reads it, and ends in the orderly close after
  // the components that were starting.
  ShutdownTrigger trigger;
  trigger.ArmSignals(kStopSignals);
  if (Error error = services_->Init(); !error.ok()) logger_.Fatal("unable to start services: %v", error);
  StartComponents();

  std::thread launch_metrics([bus = services_->Pubsub()] { PublishLaunchMetrics(*bus); });
  logger_.Info("Waiting for death...");
  {
    KillWatch kill_watch(killers_, trigger, logger_);
    trigger.Wait();
  }
  launch_metrics.join();
  CloseAll(std::move(death_wish_), options_.close_bound, logger_);
}

void Application::StartComponents() {
  for (const ComponentListing& listing : components_) {
    Component& component = *listing.component;
    std::string id = component.ID();
    logger_.Info("starting component [%s]", id);
    if (Error error = component.Start(*services_); !error.ok()) {
      std::string text = Format("component [%s] didn't start with error: %v", id, error);
      if (listing.mandatory) logger_.Fatal("%s", "mandatory " + text);
      logger_.Warning("%s", "optional " + text);
      continue;
    }
    death_wish_.push_back({id, [component = listing.component] { return component->Close(); }});
    RegisterKiller(component);
    logger_.Info("successfully started component [%s]", id);
  }
}

}  // namespace tyvo::application
