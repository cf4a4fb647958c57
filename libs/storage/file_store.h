// The single-file store: buckets of byte records and per-bucket sequence counters in one
// SQLite file (rollback journal, so one file at rest). Keys sort bytewise; one writer runs at a
// time; a lock held by another process is waited for at most `lock_wait`. The file format is
// in file_store_tables.h.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "libs/base/error.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {

struct FileStoreOptions {
  std::chrono::milliseconds lock_wait{5000};
};

// Opens the store file, creating it with permission bits 0600 when missing. A file that is
// not such a store, or a symbolic link, gives an error.
Result<std::shared_ptr<Storage>> NewFileStoreStorage(std::string_view path, FileStoreOptions options = {});

}  // namespace tyvo::storage
