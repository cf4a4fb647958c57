#include "libs/storage/migration.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "libs/base/text.h"
#include "libs/storage/file_store.h"
#include "libs/storage/leveldb_storage.h"

namespace tyvo::storage {
namespace {

constexpr int kMaxTmpNames = 1000;

// Renames `path` to the first of path.tmp, path.tmp.1, ... that does not exist yet.
Result<std::string> RenameToFreeTmp(const std::string& path) {
  for (int n = 0; n < kMaxTmpNames; ++n) {
    std::string tmp = path + ".tmp";
    if (n > 0) tmp += "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, tmp.c_str(), RENAME_NOREPLACE) == 0) return tmp;
    if (errno != EEXIST) return Error(Format("rename %s: %s", path, std::strerror(errno)));
  }
  return Error(Format("rename %s: no free .tmp name", path));
}

void MigrateOldStore(const std::string& old_path, Storage& target, const logging::Logger& log) {
  log.Info("found old store %s, migrating it to LevelDB", old_path);
  auto tmp = RenameToFreeTmp(old_path);
  if (!tmp.ok()) {
    log.WithError(tmp.error()).Error("unable to move old store %s aside, its data will not be migrated", old_path);
    return;
  }
  auto old_store = NewFileStoreStorage(*tmp);
  if (!old_store.ok()) {
    log.WithError(old_store.error()).Error("unable to open old store %s, its old data will be lost", *tmp);
    return;
  }
  const Error migrated = (*old_store)->Migrate(target);
  (void)(*old_store)->Close();
  if (!migrated.ok()) {
    log.WithError(migrated).Error("migration of old store failed, its old data will be lost; kept as %s", *tmp);
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(*tmp, ignored);
  log.Info("old store migrated to LevelDB");
}

}  // namespace

Result<std::shared_ptr<Storage>> OpenStorageWithMigration(std::string_view old_store_path,
                                                          std::string_view leveldb_folder,
                                                          const logging::Logger& log) {
  if (old_store_path.empty() || leveldb_folder.empty()) return Error("unable to init storage: missing path");
  auto storage = NewLevelDbStorage(leveldb_folder);
  if (!storage.ok()) return Error("unable to init storage: " + storage.error().message());
  const std::string old_path(old_store_path);
  std::error_code error;
  if (std::filesystem::exists(old_path, error)) MigrateOldStore(old_path, **storage, log);
  return storage;
}

}  // namespace tyvo::storage
