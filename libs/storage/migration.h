// Opening the agent's storage: the LevelDB folder, into which an older single-file store is
// migrated once when one is found.
#pragma once

#include <memory>
#include <string_view>

#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {

// Opens LevelDB at `leveldb_folder`. When a file exists at `old_store_path` (a symbolic link is
// refused and left alone), it is first opened where it is, so that a write cut short by a crash
// is rolled back from its journal, then renamed to a free ".tmp" name (path + ".tmp", else
// ".tmp.1", ...: an earlier kept copy is never overwritten). Every such ".tmp" copy, kept ones
// from earlier starts included, is then moved into LevelDB record by record and deleted once
// all of its records are in; a copy that could not be moved whole stays and is taken up again
// at the next start. Errors start with "unable to init storage: ".
Result<std::shared_ptr<Storage>> OpenStorageWithMigration(std::string_view old_store_path,
                                                          std::string_view leveldb_folder, const logging::Logger& log);

}  // namespace tyvo::storage
