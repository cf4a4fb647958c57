// Storage and queues in one LevelDB folder (the layout is in key_layout.h).
//
// Every operation of a storage and of all queues taken from it runs under one mutex, so each
// operation (Pop's read-then-delete included) is atomic with respect to the others.
#pragma once

#include <memory>
#include <string_view>

#include "libs/base/error.h"
#include "libs/storage/storage.h"

namespace leveldb {
class Env;
}

namespace tyvo::storage {

struct LevelDbOptions {
  // Record writes (Put, Enqueue) reach the disk before they return: the records held here
  // (samples, reports, packages) were reported safe to whoever handed them over.
  bool sync_writes = true;
  leveldb::Env* env = nullptr;  // tests only: LevelDB's file access; null is the system's
};

// Opens the LevelDB database in `folder`: 5 MiB LRU block cache, at most 100 open files. A new
// database is created only where the folder is missing or empty; a folder holding files but no
// database (its CURRENT file lost) is refused and left untouched. Every block of the database
// is read once with its checksum checked, so a damaged store is reported here and not by a
// later read. LevelDB's own errors come back unchanged, among them the lock error of a folder
// that another process holds.
Result<std::shared_ptr<Storage>> NewLevelDbStorage(std::string_view folder, LevelDbOptions options = {});

}  // namespace tyvo::storage
