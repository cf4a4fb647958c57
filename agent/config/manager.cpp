#include "agent/config/manager.h"

#include <optional>

#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "libs/base/run_command.h"

namespace tyvo::config {
namespace {

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The output of "uname -a", run without a shell; nothing when it cannot run or fails.
std::optional<std::string> OsVersion() {
  auto result = RunCommand({"uname", "-a"});
  if (!result.ok() || !result->succeeded()) return std::nullopt;
  return std::string(TrimSpace(result->output));
}

}  // namespace

Manager::Manager(std::string toml_path, UnmarshalDefault unmarshal_default)
    : log_(logging::NewContextLogger("config_manager")),
      store_(std::make_shared<Store>()),
      toml_path_(std::move(toml_path)),
      root_(store_, "", unmarshal_default) {}

Manager NewManager(std::string_view build_version, std::string toml_path, std::string_view node_id,
                   UnmarshalDefault unmarshal_default) {
  Manager manager(std::move(toml_path), unmarshal_default);
  manager.store_->SetOverride("node.version", build_version);
  manager.store_->SetDefault("node.id", node_id);
  manager.store_->SetDefault("config.toml", manager.toml_path_);
  if (auto os_version = OsVersion()) manager.store_->SetOverride("node.os_version", std::move(*os_version));
  return manager;
}

void Manager::Init() {
  if (toml_path_.empty()) return;
  auto file = ReadTomlFile(toml_path_);
  if (!file.ok()) log_.Fatal("cannot load config from toml with error %s", file.error().message());
  store_->SetFileValues(std::move(file).value());
}

}  // namespace tyvo::config
