// Storage and queues in one LevelDB folder (the layout is in key_layout.h).
//
// Every operation of a storage and of all queues taken from it runs under one mutex, so each
// operation (Pop's read-then-delete included) is atomic with respect to the others.
#pragma once

#include <memory>
#include <string_view>

#include "libs/base/error.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {

// Opens (creating when missing) the LevelDB database in `folder`: 5 MiB LRU block cache, at
// most 100 open files. LevelDB's own errors come back unchanged, among them the lock error of
// a folder that another process holds.
Result<std::shared_ptr<Storage>> NewLevelDbStorage(std::string_view folder);

}  // namespace tyvo::storage
