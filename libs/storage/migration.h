// Opening the agent's storage: the LevelDB folder, into which an older single-file store is
// migrated once when one is found.
#pragma once

#include <memory>
#include <string_view>

#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {

// Opens LevelDB at `leveldb_folder`. When a file exists at `old_store_path`, it is renamed to
// a free ".tmp" name (path + ".tmp", else ".tmp.1", ...: an earlier kept copy is never
// overwritten), copied into LevelDB, and deleted only when the whole copy succeeded; after a
// failure it is kept and never tried again. Errors start with "unable to init storage: ".
Result<std::shared_ptr<Storage>> OpenStorageWithMigration(std::string_view old_store_path,
                                                          std::string_view leveldb_folder,
                                                          const logging::Logger& log);

}  // namespace tyvo::storage
