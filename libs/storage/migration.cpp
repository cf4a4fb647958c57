/*
 * Opens the LevelDB storage and brings in an old file store. The old store is first opened in
 * place and closed, then renamed to a free ".tmp" name; every ".tmp" copy found beside it,
 * including those from earlier starts, is migrated into LevelDB and deleted only when its
 * migration succeeded. A failed copy stays on disk and is tried again at the next start. LevelDB
 * is opened first, so when it fails the old store is not touched.
 */
#include "libs/storage/migration.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libs/base/text.h"
#include "libs/storage/file_store.h"
#include "libs/storage/leveldb_storage.h"

namespace tyvo::storage {
namespace {

namespace fs = std::filesystem;

// Bounds the names tried to path.tmp and path.tmp.1 up to path.tmp.999.
constexpr int kMaxTmpNames = 1000;

// n 0 gives "store.tmp", n 3 gives "store.tmp.3".
std::string TmpName(const std::string& path, int n) {
  return n == 0 ? path + ".tmp" : path + ".tmp." + std::to_string(n);
}

// Renames `path` to the first of path.tmp, path.tmp.1, ... that does not exist yet.
Result<std::string> RenameToFreeTmp(const std::string& path) {
  for (int n = 0; n < kMaxTmpNames; ++n) {
    const std::string tmp = TmpName(path, n);
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting a copy kept from an earlier start,
    // so the loop moves on to the next name; any other error stops it.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, tmp.c_str(), RENAME_NOREPLACE) == 0) return tmp;
    if (errno != EEXIST) return Error(Format("rename %s: %s", path, std::strerror(errno)));
  }
  return Error(Format("rename %s: no free .tmp name", path));
}

// The ".tmp" copies of `path` that earlier starts kept, oldest name first.
std::vector<std::string> KeptCopies(const std::string& path) {
  const fs::path old(path);
  const std::string prefix = old.filename().string() + ".tmp";
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(old.parent_path().empty() ? "." : old.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    int n = 0;
    // "store.tmp" gives 0 and "store.tmp.12" gives 12; "store.tmpx", "store.tmp.", "store.tmp.1a"
    // and "store.tmp.0" are skipped.
    if (!rest.empty()) {
      if (rest[0] != '.' || rest.size() < 2) continue;
      const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), n);
      if (ec != std::errc() || end != rest.data() + rest.size() || n <= 0) continue;
    }
    found.emplace_back(n, TmpName(path, n));
  }
  // Sorting by number gives .tmp, .tmp.2, .tmp.10, not the text order .tmp.10 before .tmp.2.
  std::sort(found.begin(), found.end());
  std::vector<std::string> copies;
  for (auto& [n, name] : found) copies.push_back(std::move(name));
  return copies;
}

// Moves the old store aside to a free ".tmp" name. It is opened where it is first: a writer
// that crashed mid-transaction left a journal beside it, and opening rolls that back; moved
// away from its journal the file would keep the half-written pages.
void MoveOldStoreAside(const std::string& old_path, const logging::Logger& log) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(old_path, error);
  if (status.type() == fs::file_type::not_found) return;
  // A symbolic link is neither opened, renamed nor migrated.
  if (status.type() == fs::file_type::symlink) {
    log.Error("old store %s is a symbolic link, it is not migrated", old_path);
    return;
  }
  log.Info("found old store %s, migrating it to LevelDB", old_path);
  // The result of the open is ignored: the rename below happens either way.
  if (auto opened = NewFileStoreStorage(old_path); opened.ok()) (void)(*opened)->Close();
  auto tmp = RenameToFreeTmp(old_path);
  // Only logged: copies kept earlier are still migrated by the caller.
  if (!tmp.ok()) {
    log.WithError(tmp.error()).Error("unable to move old store %s aside, its data will not be migrated", old_path);
  }
}

void MigrateCopy(const std::string& tmp, Storage& target, const logging::Logger& log) {
  auto old_store = NewFileStoreStorage(tmp);
  if (!old_store.ok()) {
    log.WithError(old_store.error()).Error("unable to open old store %s, its old data will be lost", tmp);
    return;
  }
  const Error migrated = (*old_store)->Migrate(target);
  (void)(*old_store)->Close();
  if (!migrated.ok()) {
    log.WithError(migrated).Error("migration of old store failed, its old data will be lost; kept as %s", tmp);
    return;
  }
  std::error_code ignored;
  // Deleted only after a successful migration; a failed copy stays for the next start.
  fs::remove(tmp, ignored);
  log.Info("old store migrated to LevelDB");
}

}  // namespace

Result<std::shared_ptr<Storage>> OpenStorageWithMigration(std::string_view old_store_path,
                                                          std::string_view leveldb_folder, const logging::Logger& log) {
  if (old_store_path.empty() || leveldb_folder.empty()) return Error("unable to init storage: missing path");
  // Opened before the old store is touched, so a LevelDB failure leaves the old data where it was.
  auto storage = NewLevelDbStorage(leveldb_folder);
  if (!storage.ok()) return Error("unable to init storage: " + storage.error().message());
  const std::string old_path(old_store_path);
  MoveOldStoreAside(old_path, log);
  // Runs on every start, also when no old store was found, so copies left by failed migrations are
  // retried.
  for (const std::string& tmp : KeptCopies(old_path)) MigrateCopy(tmp, **storage, log);
  return storage;
}

}  // namespace tyvo::storage
