// tunnelgate: tells the boot script whether the node's VPN tunnel is to run.
//
// It asks the dispatcher for the node's device configuration and prints "1" when its
// "tincEnabled" is true, "0" when it is false or missing, without a line feed. Standard output
// carries nothing else: a boot script sees "1", "0" or nothing, with a non-zero exit status on
// failure (1) or a command-line error (2). Its own lines go to a log file that each run truncates.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "agent/config/manager.h"
#include "agent/utils/flags/flags.h"
#include "libs/clients/logging/logger.h"
#include "tunnelgate/kv_log.h"
#include "tunnelgate/services.h"
#include "tunnelgate/tinc_check.h"

namespace {

using namespace tyvo;

constexpr const char* kLogFile = "/data/log/tunnelgate.log";
constexpr const char* kTincEnabled = "tincEnabled";

int Run(int argc, char** argv) {
  // Lines of the shared parts (the configuration manager's) go to standard error in the same
  // key=value form as the program's own.
  logging::LogCore::Standard().SetFormatter(logging::Formatter::KeyValue());
  std::string node_id, config_path, paths_prefix;
  flags::FlagSet flags("tunnelgate");
  flags.String("node.id", "Node id", &node_id);
  flags.String("config", "Path to configuration file", &config_path);
  flags.String("pathsPrefix", "Paths prefix for not sarn devices", &paths_prefix);
  Result<flags::FlagSet::Outcome> parsed =
      flags.Parse(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n%s", parsed.error().message().c_str(), flags.Usage().c_str());
    return 2;
  }
  if (*parsed == flags::FlagSet::Outcome::kHelp) {
    std::fputs(flags.Usage().c_str(), stderr);
    return 2;
  }

  tunnelgate::KvLog log(stderr);
  std::string log_path = tunnelgate::GetPath(paths_prefix, kLogFile);
  int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::FILE* log_file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (log_file == nullptr) {
    log.Fatal("open %s: %s", log_path, std::strerror(errno));
    return 1;
  }
  log.SetOutput(log_file);

  config::Manager manager = config::NewManager("", config_path, node_id, config::UnmarshalDefault::kIgnore);
  manager.Init();
  Result<std::string> folder = tunnelgate::ExecutableFolder();
  if (!folder.ok())
    logging::NewContextLogger("config_manager").Fatal("unable to get executable folder: %v", folder.error());
  config::Config clients = manager.RootKeySpace().WithKeySuffix("clients");
  tunnelgate::DeclareServicesKeys(clients, *folder);

  Result<std::optional<bool>> tinc =
      tunnelgate::CheckTincEnabledAgainstDispatcher(clients.WithKeySuffix("iot_dispatcher"), node_id, log);
  if (!tinc.ok()) {
    log.Fatal("%s", tinc.error().message());
    std::fclose(log_file);
    return 1;
  }
  const char* answer = "0";
  if (!tinc->has_value()) {
    log.Info("There is no %s in the configuration => turn off tinc", kTincEnabled);
  } else if (**tinc) {
    log.Info("%s is true in the configuration => turn on tinc", kTincEnabled);
    answer = "1";
  } else {
    log.Info("%s is false in the configuration => turn off tinc", kTincEnabled);
  }
  std::fclose(log_file);
  // The answer is the only byte on standard output; failing to write it is a failure.
  if (std::fputs(answer, stdout) == EOF || std::fflush(stdout) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
