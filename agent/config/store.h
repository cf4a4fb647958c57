// Store: the configuration's three sources of values and the lookup over them.
//
// A key is dot-separated ("metrics.statsd.address") and addresses nested tables; letter case is
// ignored. Lookup takes the first source that has the key: run-time overrides, then the file,
// then registered defaults. Every operation may run while other threads use the store.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/value.h"

namespace tyvo::config {

class Store {
 public:
  void SetOverride(std::string_view key, Value value);
  void SetDefault(std::string_view key, Value value);
  // Registers the default only when no source has the key yet, in one step so that two threads
  // declaring the same key cannot both win. Returns whether it was registered.
  bool SetDefaultIfUnset(std::string_view key, Value value);
  // Replaces the file's values.
  void SetFileValues(Value::Table file);

  // Remembers the default a declaration of `key` carries, whatever the sources hold. A key
  // declared again with another default is listed by ConflictingDefaults; the first default
  // still wins.
  void NoteDeclaredDefault(std::string_view key, const Value& value);
  // The keys declared with two different defaults, each once, in the order found.
  std::vector<std::string> ConflictingDefaults() const;

  // Whether any source has the key.
  bool IsSet(std::string_view key) const;
  // The key's value from the first source that has it.
  std::optional<Value> Find(std::string_view key) const;

 private:
  // The first source's value at the path; the caller holds the lock.
  const Value* Lookup(const std::vector<std::string>& path) const;

  mutable std::shared_mutex mutex_;
  Value::Table overrides_;
  Value::Table file_;
  Value::Table defaults_;
  std::map<std::string, Value, std::less<>> declared_defaults_;  // by lower-case key
  std::vector<std::string> conflicting_defaults_;
};

}  // namespace tyvo::config
