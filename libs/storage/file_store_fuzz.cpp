// Feeds arbitrary bytes to the single-file store as an old store file: opening, reading the
// default queue and migrating it must give errors, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "libs/storage/default_queue_storage.h"
#include "libs/storage/file_store.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

// A migration target that only records what it was given.
class RecordingStorage final : public tyvo::storage::DefaultQueueStorage {
 public:
  // Keys join bucket and key with a comma, e.g. "nodeState,AA:BB".
  tyvo::Error Close() override { return tyvo::Error(); }
  tyvo::Result<std::string> Get(std::string_view bucket, std::string_view key) override {
    auto it = records_.find(std::string(bucket) + "," + std::string(key));
    if (it == records_.end()) return tyvo::storage::NotFoundError(bucket, key);
    return it->second;
  }
  // Every name gives the same NoQueue, so the counters that Migrate sets go nowhere.
  std::shared_ptr<tyvo::storage::Queue> GetQueue(std::string_view) override { return queue_; }
  tyvo::Error Migrate(Storage&) override { return tyvo::Error(); }
  tyvo::Error Put(std::string_view bucket, std::string_view key, std::string_view value) override {
    records_[std::string(bucket) + "," + std::string(key)] = std::string(value);
    return tyvo::Error();
  }

 protected:
  tyvo::storage::Queue& default_queue() override { return *queue_; }

 private:
  // A queue that is always empty and accepts every call without keeping anything.
  class NoQueue final : public tyvo::storage::Queue {
   public:
    tyvo::Error Enqueue(std::string_view) override { return tyvo::Error(); }
    tyvo::Result<std::optional<std::string>> GetFirst() override { return std::optional<std::string>(); }
    tyvo::Result<std::optional<std::string>> GetLast() override { return std::optional<std::string>(); }
    tyvo::Result<std::optional<std::string>> Pop() override { return std::optional<std::string>(); }
    tyvo::Error RemoveFirst() override { return tyvo::Error(); }
    tyvo::Error RemoveLast() override { return tyvo::Error(); }
    tyvo::Error SetSequence(std::string_view, std::uint64_t) override { return tyvo::Error(); }
  };
  std::shared_ptr<NoQueue> queue_ = std::make_shared<NoQueue>();
  std::map<std::string, std::string> records_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The folder is made once per process, and each input reuses the same file path.
  static const tyvo::testing::TempFolder folder("file_store_fuzz_");
  static const std::string path = folder / "store.db";
  // Removing the old file first keeps the last input's bytes out of this one; an empty input
  // leaves an empty file.
  std::remove(path.c_str());
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  // A zero lock wait means a locked file fails at once instead of waiting.
  auto store = tyvo::storage::NewFileStoreStorage(path, tyvo::storage::FileStoreOptions{std::chrono::milliseconds(0)});
  if (store.ok()) {
    (void)(*store)->GetFirst();
    (void)(*store)->GetLast();
    (void)(*store)->Get("nodeState", "AA:BB");
    // The target keeps records in memory, so migrating writes no second file.
    RecordingStorage target;
    (void)(*store)->Migrate(target);
    (void)(*store)->Close();
  }
  std::remove(path.c_str());
  // The journal is removed too, so a leftover one can't be applied to the next input's file.
  std::remove((path + "-journal").c_str());
  return 0;
}
