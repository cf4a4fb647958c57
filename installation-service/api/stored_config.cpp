#include "installation-service/api/stored_config.h"

namespace tyvo::installation {

Result<Config> GetInstallConfigFromStorage(storage::Storage& store) {
  Result<bool> exists = store.Exists(kConfigBucket, kConfigKey);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Config();
  Result<std::string> record = store.Get(kConfigBucket, kConfigKey);
  if (!record.ok()) return record.error();
  Json json = Json::parse(*record, nullptr, false);
  if (json.is_discarded()) return Error("stored configuration is not JSON");
  return Config::Decode(json);
}

}  // namespace tyvo::installation
