/*
 * Loads the installation configuration kept as JSON in storage. A missing record gives a default
 * Config, while storage errors, text that isn't JSON and decoding failures come back as errors.
 */
#include "installation-service/api/stored_config.h"

#include "libs/base/text.h"
#include "libs/json_fields/parse.h"

namespace tyvo::installation {

Result<Config> GetInstallConfigFromStorage(storage::Storage& store) {
  Result<bool> exists = store.Exists(kConfigBucket, kConfigKey);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Config();
  Result<std::string> record = store.Get(kConfigBucket, kConfigKey);
  if (!record.ok()) return record.error();
  Result<Json> json = json::Parse<Json>(*record);
  if (!json.ok()) return Error(Format("stored configuration is not JSON: %s", json.error()));
  return Config::Decode(*json);
}

}  // namespace tyvo::installation
