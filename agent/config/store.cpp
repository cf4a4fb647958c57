/*
 * Keeps configuration values in three nested tables (overrides, file and defaults) behind one
 * shared mutex. Each key is lowered and split at its dots by KeyPath before use. Put writes along
 * that path, making tables as it goes, and Lookup searches the tables in the order overrides,
 * file, defaults and returns the first hit. Writers take the lock exclusively and readers share
 * it. Declared defaults are kept apart from the sources, only to report keys declared with
 * differing defaults.
 */
#include "agent/config/store.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tyvo::config {
namespace {

// Lowers the key and splits it at every dot: "A.b.C" gives {"a", "b", "c"}, "a..b" gives {"a", "",
// "b"}, and an empty key gives {""}.
std::vector<std::string> KeyPath(std::string_view key) {
  std::vector<std::string> path;
  std::string lowered = LowerCase(key);
  std::string_view rest = lowered;
  while (true) {
    auto dot = rest.find('.');
    path.emplace_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return path;
}

// Returns null when a part is missing or when a part before the last is not a table.
const Value* Search(const Value::Table& root, const std::vector<std::string>& path) {
  const Value::Table* table = &root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto it = table->find(path[i]);
    if (it == table->end()) return nullptr;
    if (i + 1 == path.size()) return &it->second;
    table = it->second.If<Value::Table>();
    if (table == nullptr) return nullptr;
  }
  return nullptr;
}

// Sets the value at the path, making tables on the way; a non-table in the way is replaced.
void Put(Value::Table& root, const std::vector<std::string>& path, Value value) {
  Value::Table* table = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Value& next = (*table)[path[i]];
    if (!next.Is<Value::Table>()) next = Value(Value::Table{});
    table = &std::get<Value::Table>(next.data);
  }
  (*table)[path.back()] = WithLowerCaseKeys(std::move(value));
}

}  // namespace

void Store::SetOverride(std::string_view key, Value value) {
  auto path = KeyPath(key);
  std::unique_lock lock(mutex_);
  Put(overrides_, path, std::move(value));
}

void Store::SetDefault(std::string_view key, Value value) {
  auto path = KeyPath(key);
  std::unique_lock lock(mutex_);
  Put(defaults_, path, std::move(value));
}

bool Store::SetDefaultIfUnset(std::string_view key, Value value) {
  auto path = KeyPath(key);
  std::unique_lock lock(mutex_);
  // Lookup searches every source, so a file value or an override also keeps the default from being
  // registered.
  if (Lookup(path) != nullptr) return false;
  Put(defaults_, path, std::move(value));
  return true;
}

void Store::SetFileValues(Value::Table file) {
  // Lowering happens before the lock is taken, so readers are not blocked while the table is
  // rebuilt.
  Value lowered = WithLowerCaseKeys(Value(std::move(file)));
  std::unique_lock lock(mutex_);
  file_ = std::move(std::get<Value::Table>(lowered.data));
}

void Store::NoteDeclaredDefault(std::string_view key, const Value& value) {
  std::string lowered = LowerCase(key);
  std::unique_lock lock(mutex_);
  // try_emplace keeps the first default, and a later declaration counts as a conflict only when
  // its value differs.
  auto [it, first] = declared_defaults_.try_emplace(lowered, value);
  if (first || it->second == value) return;
  // The linear search keeps each conflicting key once, in the order it was found.
  if (std::find(conflicting_defaults_.begin(), conflicting_defaults_.end(), lowered) == conflicting_defaults_.end()) {
    conflicting_defaults_.push_back(lowered);
  }
}

std::vector<std::string> Store::ConflictingDefaults() const {
  std::shared_lock lock(mutex_);
  return conflicting_defaults_;
}

bool Store::IsSet(std::string_view key) const {
  auto path = KeyPath(key);
  std::shared_lock lock(mutex_);
  return Lookup(path) != nullptr;
}

std::optional<Value> Store::Find(std::string_view key) const {
  auto path = KeyPath(key);
  std::shared_lock lock(mutex_);
  if (const Value* value = Lookup(path)) return *value;
  return std::nullopt;
}

const Value* Store::Lookup(const std::vector<std::string>& path) const {
  // The order of this list is the precedence: overrides, then file, then defaults.
  for (const Value::Table* source : {&overrides_, &file_, &defaults_}) {
    if (const Value* value = Search(*source, path)) return value;
  }
  return nullptr;
}

}  // namespace tyvo::config
