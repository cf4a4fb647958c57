// The newest record of a queue of the single-file store with its id.
#include "libs/base/text.h"
#include "libs/storage/file_store_tables.h"
#include "libs/storage/key_layout.h"

namespace tyvo::storage::file_store_tables {

Result<std::optional<QueueRecord>> LastQueueRecord(Connection& db, std::string_view bucket) {
  auto record = EndRecord(db, bucket, false);
  if (!record.ok()) return record.error();
  if (!*record) return std::optional<QueueRecord>();
  const auto id = layout::DecodeSequence((*record)->key);
  if (!id) return Error(Format("queue %s: record key is not a sequence number", bucket));
  return std::optional<QueueRecord>(QueueRecord{.id = *id, .value = std::move((*record)->value)});
}

}  // namespace tyvo::storage::file_store_tables
