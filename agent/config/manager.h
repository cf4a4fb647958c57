// Manager: the process-wide configuration manager.
//
// It holds the store, sets the keys the process itself knows (build version, node id, the
// configuration file's path, the operating system's version), reads the TOML file once, and
// hands out the root view from which components declare their keys.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::config {

class Store;

class Manager {
 public:
  // Reads the file at the path given to NewManager as TOML, whatever its name; an empty path
  // reads nothing. An unreadable or malformed file is fatal: it logs "cannot load config from
  // toml with error %s" and ends the process with status 1.
  void Init();
  // The view with the empty prefix.
  Config RootKeySpace() const { return root_; }
  // The keys that declarations gave two different defaults (see Store::ConflictingDefaults).
  std::vector<std::string> ConflictingDefaults() const;
  // Nothing to release; kept so that shutdown can close the manager like everything else.
  void Close() {}

 private:
  friend Manager NewManager(std::string_view, std::string, std::string_view, UnmarshalDefault);
  Manager(std::string toml_path, UnmarshalDefault unmarshal_default);

  logging::Logger log_;
  std::shared_ptr<Store> store_;
  std::string toml_path_;
  Config root_;
};

// Creates the manager and sets the run-time keys, in this order: `node.version` := the build
// version (an override: the file cannot change it), `node.id` := the node id and `config.toml`
// := `toml_path` (defaults: the file may set them), and `node.os_version` := the text "uname -a"
// prints, taken from the uname system call (an override, left unset when the call fails).
// Reads nothing from disk.
// The tunnel gate passes UnmarshalDefault::kIgnore.
Manager NewManager(std::string_view build_version, std::string toml_path, std::string_view node_id,
                   UnmarshalDefault unmarshal_default = UnmarshalDefault::kRegister);

}  // namespace tyvo::config
