// A LevelDB folder read with LevelDB itself, so tests check the stored bytes without our code.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <leveldb/db.h>

namespace tyvo::storage::testing {

// Every key and value of a LevelDB folder, read with LevelDB directly (empty when it cannot
// be opened).
inline std::map<std::string, std::string> RawLevelDbContents(const std::string& folder) {
  leveldb::DB* raw = nullptr;
  std::map<std::string, std::string> out;
  if (!leveldb::DB::Open(leveldb::Options(), folder, &raw).ok()) return out;
  std::unique_ptr<leveldb::DB> db(raw);
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) out[it->key().ToString()] = it->value().ToString();
  return out;
}

}  // namespace tyvo::storage::testing
