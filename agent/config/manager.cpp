/*
 * Builds the process's configuration manager. NewManager gives a Manager a fresh Store and root
 * view, then writes the run-time keys; Init later loads the TOML file into the store's file
 * source. Lookup prefers overrides to the file and the file to defaults. So the build version and
 * OS text cannot be changed by the file, while the node id and the configuration path can.
 */
#include "agent/config/manager.h"

#include <sys/utsname.h>

#include <optional>

#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "libs/base/text.h"

namespace tyvo::config {
namespace {

// The text "uname -a" prints on the node (kernel name, host name, release, version, machine,
// operating system), without starting that program.
std::optional<std::string> OsVersion() {
  // The struct is zero-filled before uname writes its fields.
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  // The fixed "GNU/Linux" stands in for the operating-system field that uname -a prints last.
  return Format("%s %s %s %s %s GNU/Linux", names.sysname, names.nodename, names.release, names.version, names.machine);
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
  // When uname fails, node.os_version stays unset rather than holding an empty text.
  if (auto os_version = OsVersion()) manager.store_->SetOverride("node.os_version", std::move(*os_version));
  return manager;
}

std::vector<std::string> Manager::ConflictingDefaults() const { return store_->ConflictingDefaults(); }

void Manager::Init() {
  // With no path, the store keeps only its defaults and run-time keys.
  if (toml_path_.empty()) return;
  auto file = ReadTomlFile(toml_path_);
  // Fatal ends the process, so the store's file values are replaced only when parsing succeeded.
  if (!file.ok()) log_.Fatal("cannot load config from toml with error %s", file.error().message());
  store_->SetFileValues(std::move(file).value());
}

}  // namespace tyvo::config
