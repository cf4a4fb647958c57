// The newest record of a LevelDB queue with its id.
#pragma once

#include <optional>
#include <string_view>

#include "libs/storage/leveldb_buckets.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {

// Runs under the storage's mutex like every LevelDbBuckets call.
Result<std::optional<QueueRecord>> PeekLastRecord(LevelDbBuckets& buckets, std::string_view bucket);

}  // namespace tyvo::storage
