// tyvo-node: the node agent.
//
// Start-up: log set-up, the command line, the configuration file; then the agent runs until
// SIGINT or SIGTERM and ends with status 0.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/cmd/flags.h"
#include "agent/config/build_settings.h"
#include "agent/config/manager.h"
#include "libs/clients/logging/init_client.h"
#include "libs/clients/logging/logger.h"

namespace {

using namespace tyvo;

// Ends the process without running static destructors, so that threads still running never meet
// destroyed objects. Log lines are written as they come; only the C streams need flushing.
[[noreturn]] void End(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // The termination signals are taken with sigwait. They are blocked before any thread starts so
  // that every thread inherits the mask and none of them is picked to run a default handler.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);

  logging::InitClient("tyvo-node", true, true);

  std::string config_path;
  std::string node_id;
  cmd::FlagSet flags("tyvo-node");
  flags.String("config", "Path to configuration file", &config_path);
  flags.String("node.id", " Node id", &node_id);
  Error error;
  switch (flags.Parse({argv + 1, static_cast<std::size_t>(argc - 1)}, &error)) {
    case cmd::FlagSet::Outcome::kParsed:
      break;
    case cmd::FlagSet::Outcome::kHelp:
      std::fputs(flags.Usage().c_str(), stderr);
      End(0);
    case cmd::FlagSet::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", error.message().c_str(), flags.Usage().c_str());
      End(2);
  }

  config::Manager manager = config::NewManager(config::build::kVersion, config_path, node_id);
  manager.Init();
  logging::Logger log = logging::NewContextLogger("application");

  config::BoolVar version = manager.RootKeySpace().V("version").Usage("show version").Bool();
  if (version.Get()) {
    std::printf("%.*s\n", static_cast<int>(config::build::kVersion.size()), config::build::kVersion.data());
    End(0);
  }

  log.Info("tyvo-node %s running as node [%s]", config::build::kVersion, node_id);
  log.Info("Waiting for death...");
  int signal_number = 0;
  sigwait(&termination, &signal_number);
  log.Info("received %s, shutting down", strsignal(signal_number));
  manager.Close();
  log.Info("all closed");
  End(0);
}
