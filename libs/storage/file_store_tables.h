// The tables of the single-file store and the statements on them. Every function runs inside
// the caller's transaction. Names and keys are BLOBs, so SQLite orders them bytewise.
//
//   buckets(name BLOB PRIMARY KEY, sequence INTEGER)   -- the counter, 0 when created
//   records(bucket BLOB, key BLOB, value BLOB, PRIMARY KEY(bucket, key))
// The file carries application_id 'tyvo' and user_version 1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"
#include "libs/storage/sqlite_db.h"
#include "libs/storage/storage.h"

namespace tyvo::storage::file_store_tables {

using sqlite::Connection;

struct Record {
  std::string key;
  std::string value;
};

// Creates the tables in an empty file; refuses a file that is not such a store.
Error InitSchema(Connection& db);
// Adds the bucket with counter 0 when missing ("create bucket: %s" on failure).
Error CreateBucket(Connection& db, std::string_view bucket);
Result<std::optional<std::string>> ReadRecord(Connection& db, std::string_view bucket, std::string_view key);
Error WriteRecord(Connection& db, std::string_view bucket, std::string_view key, std::string_view value);
// The first or last record of the bucket in key order.
Result<std::optional<Record>> EndRecord(Connection& db, std::string_view bucket, bool first);
Error DeleteRecord(Connection& db, std::string_view bucket, std::string_view key);
// The last record of a queue bucket with the sequence number of its key.
Result<std::optional<QueueRecord>> LastQueueRecord(Connection& db, std::string_view bucket);
// Adds 1 to the bucket's counter and returns it.
Result<std::uint64_t> NextSequence(Connection& db, std::string_view bucket);
// Every bucket in name order.
Error ForEachBucket(Connection& db, const std::function<void(std::string name, std::uint64_t sequence)>& visit);
// Up to `limit` records of the bucket in key order, starting after the key `after` when given.
Result<std::vector<Record>> RecordsAfter(Connection& db, std::string_view bucket,
                                         const std::optional<std::string>& after, int limit);

}  // namespace tyvo::storage::file_store_tables
