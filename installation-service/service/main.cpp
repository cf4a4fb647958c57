// sarn-installation-service: the HTTP service through which an installer gives the node its
// network settings, endpoint list and cloud settings.
#include <signal.h>

#include <cstdlib>
#include <span>
#include <thread>

#include "agent/utils/flags/flags.h"
#include "installation-service/api/api.h"
#include "installation-service/kit/log.h"
#include "installation-service/service/default_config.h"
#include "installation-service/utils/tools.h"
#include "libs/base/text.h"
#include "libs/storage/file_store.h"

namespace {

using namespace tyvo;
using namespace tyvo::installation;

// An unset variable and an empty one both give the fallback, so PORT="" starts on "1337".
std::string Env(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? std::move(fallback) : std::string(value);
}

// Only one to five plain decimal digits are accepted. Five digits keep the value at 99999 or less,
// so the int cannot overflow before the 65535 check. "0" passes, "70000" and "http" do not.
std::optional<int> PortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) and stops the server.
class SignalWatcher {
 public:
  // The thread holds `engine` by reference, so the watcher must be destroyed before the engine. In
  // main it is declared after the engine, so it is.
  explicit SignalWatcher(kit::Engine& engine) {
    thread_ = std::thread([&engine] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      sigaddset(&set, SIGUSR1);  // our own wake-up when the server ended by itself
      int signal = 0;
      // sigwait can take these signals only because main blocked them before this thread was
      // created, and the thread inherits that mask.
      sigwait(&set, &signal);
      if (signal != SIGUSR1) engine.Stop();
    });
  }
  // SIGUSR1 wakes the thread's sigwait when Serve returned without a signal, so join cannot hang;
  // the thread then skips Stop.
  ~SignalWatcher() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  // Blocking happens before any thread exists, so every thread inherits the mask and the signals
  // reach only the watcher's sigwait.
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  // A write to a client that has closed its connection returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::string prefix;
  flags::FlagSet flags("sarn-installation-service");
  flags.String("pathsPrefix", "Paths prefix for not sarn devices", &prefix);
  // argv[0] is skipped; an argc of 0 gives an empty span instead of a negative length.
  Result<flags::FlagSet::Outcome> parsed = flags.Parse(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n%s", parsed.error().message().c_str(), flags.Usage().c_str());
    return 2;
  }
  if (*parsed == flags::FlagSet::Outcome::kHelp) {
    std::fputs(flags.Usage().c_str(), stderr);
    return 0;
  }

  kit::InitClient("sarn_configuration", false);
  std::string version = TrimAppVersion(TYVO_INSTALLATION_VERSION);
  kit::Info("app version - %s", version);
  std::string db_path = Env("DB_PATH", GetPath(prefix, "/data/sarn_installation.db"));
  auto store = storage::NewFileStoreStorage(db_path);
  if (!store.ok()) kit::Fatal(store.error(), "error initializing bolt storage");

  std::string port_text = Env("PORT", "1337");
  std::optional<int> port = PortNumber(port_text);
  if (!port) kit::Fatal(Error(Format("invalid port %q", port_text)), "unable to start the installation API");

  InitSarnNodeDefaultConfig(prefix);

  ApiOptions options;
  options.paths_prefix = prefix;
  options.app_version = version;
  options.token = Env("TOKEN", TYVO_INSTALLATION_TOKEN);
  options.key_folder = Env("KEY_FOLDER_PATH", GetPath(prefix, "/data/sarn_node/keys"));
  // Serve's result. False means the listener ended without Stop being called, and that ends in
  // Fatal after cleanup.
  bool stopped = false;
  {
    Api api(*store, options);
    kit::Engine engine;
    engine.Use(kit::Recovery());
    api.Register(engine);
    if (Error error = engine.BindEveryAddress(*port); !error.ok()) {
      kit::Fatal(error, "unable to start the installation API");
    }
    kit::Info("listening on port %d", engine.port());
    SignalWatcher watcher(engine);
    stopped = engine.Serve();
    // Background tasks finish before the Api is destroyed at the end of the block and before the
    // store is closed below.
    api.JoinBackgroundTasks();
  }
  (*store)->Close();
  if (!stopped) kit::Fatal(Error("the listener ended"), "the installation API stopped serving");
  kit::Info("installation service stopped");
  return 0;
}
