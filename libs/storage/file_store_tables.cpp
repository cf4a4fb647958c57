/*
 * Runs the SQL statements of the single-file store on a caller's Connection. InitSchema creates
 * the two tables in a new file, or checks the identity of an existing one, inside one transaction.
 * The other functions each prepare one statement: they read, write, delete and page through rows
 * of records, or create buckets and advance their counters in buckets. Failures come back as Error
 * or Result, and a missing row is an empty optional rather than an error.
 */
#include "libs/storage/file_store_tables.h"

#include "libs/base/text.h"
#include "libs/storage/storage.h"

namespace tyvo::storage::file_store_tables {

using sqlite::Transaction;

namespace {

constexpr std::int64_t kApplicationId = 0x7479766f;  // "tyvo"
constexpr std::int64_t kFormatVersion = 1;

// Returns the first column of the first row, or 0 when the statement yields no row, so an absent
// value reads the same as the zero of a new file.
Result<std::int64_t> PragmaNumber(Connection& db, std::string_view sql) {
  auto statement = db.Prepare(sql);
  auto row = statement.Step();
  if (!row.ok()) return row.error();
  return *row ? statement.Int(0) : 0;
}

}  // namespace

Error InitSchema(Connection& db) {
  Transaction tx(db, true);
  if (!tx.begin_error().ok()) return tx.begin_error();
  auto application = PragmaNumber(db, "PRAGMA application_id");
  if (!application.ok()) return application.error();
  auto version = PragmaNumber(db, "PRAGMA user_version");
  if (!version.ok()) return version.error();
  auto tables = PragmaNumber(db, "SELECT count(*) FROM sqlite_master");
  if (!tables.ok()) return tables.error();
  // A file counts as new only when all three are 0. A SQLite file of another program with one
  // table and id 0 fails this test, then fails the id check below with "not a key-value store
  // file", so only a new file ever gets the tables.
  if (*application == 0 && *version == 0 && *tables == 0) {
    for (const char* sql : {
             "CREATE TABLE buckets (name BLOB PRIMARY KEY NOT NULL, sequence INTEGER NOT NULL) WITHOUT ROWID",
             "CREATE TABLE records (bucket BLOB NOT NULL, key BLOB NOT NULL, value BLOB NOT NULL,"
             " PRIMARY KEY (bucket, key)) WITHOUT ROWID",
             "PRAGMA application_id = 1954117231",
             "PRAGMA user_version = 1",
         }) {
      if (Error error = db.Exec(sql); !error.ok()) return error;
    }
    static_assert(kApplicationId == 1954117231);
  } else if (*application != kApplicationId) {
    return Error("not a key-value store file");
  } else if (*version != kFormatVersion) {
    return Error(Format("unsupported key-value store version %d", *version));
  }
  // Reached only when every step above succeeded; each early return skips the commit.
  return tx.Commit();
}

Error CreateBucket(Connection& db, std::string_view bucket) {
  // OR IGNORE turns a repeat call into a no-op that keeps the existing counter, instead of a
  // primary-key failure.
  Error error = db.Prepare("INSERT OR IGNORE INTO buckets (name, sequence) VALUES (?, 0)").Bind(bucket).Run();
  if (!error.ok()) return Error(Format("create bucket: %s", error.message()));
  return Error();
}

Result<std::optional<std::string>> ReadRecord(Connection& db, std::string_view bucket, std::string_view key) {
  auto statement = db.Prepare("SELECT value FROM records WHERE bucket = ? AND key = ?");
  auto row = statement.Bind(bucket).Bind(key).Step();
  if (!row.ok()) return row.error();
  // No row gives an empty optional, which callers can tell apart from a failed step.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(statement.Bytes(0));
}

Error WriteRecord(Connection& db, std::string_view bucket, std::string_view key, std::string_view value) {
  // OR REPLACE overwrites the value of an existing (bucket, key) pair; the primary key keeps one
  // row per pair.
  return db.Prepare("INSERT OR REPLACE INTO records (bucket, key, value) VALUES (?, ?, ?)")
      .Bind(bucket)
      .Bind(key)
      .Bind(value)
      .Run();
}

Result<std::optional<Record>> EndRecord(Connection& db, std::string_view bucket, bool first) {
  // Keys are BLOBs compared bytewise, so ASC LIMIT 1 gives the smallest key and DESC LIMIT 1 the
  // largest.
  auto statement = db.Prepare(first ? "SELECT key, value FROM records WHERE bucket = ? ORDER BY key ASC LIMIT 1"
                                    : "SELECT key, value FROM records WHERE bucket = ? ORDER BY key DESC LIMIT 1");
  auto row = statement.Bind(bucket).Step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<Record>();
  return std::optional<Record>(Record{statement.Bytes(0), statement.Bytes(1)});
}

Error DeleteRecord(Connection& db, std::string_view bucket, std::string_view key) {
  return db.Prepare("DELETE FROM records WHERE bucket = ? AND key = ?").Bind(bucket).Bind(key).Run();
}

Result<std::uint64_t> NextSequence(Connection& db, std::string_view bucket) {
  // RETURNING yields the counter after the increment, so a new bucket at 0 hands out 1, then 2. No
  // row means there is no bucket of that name, which is reported as NotFoundError with an empty
  // key.
  auto statement = db.Prepare("UPDATE buckets SET sequence = sequence + 1 WHERE name = ? RETURNING sequence");
  auto row = statement.Bind(bucket).Step();
  if (!row.ok()) return row.error();
  if (!*row) return NotFoundError(bucket, "");
  const auto sequence = static_cast<std::uint64_t>(statement.Int(0));
  if (Error error = statement.Run(); !error.ok()) return error;
  return sequence;
}

Error ForEachBucket(Connection& db, const std::function<void(std::string name, std::uint64_t sequence)>& visit) {
  auto statement = db.Prepare("SELECT name, sequence FROM buckets ORDER BY name");
  for (;;) {
    auto row = statement.Step();
    if (!row.ok()) return row.error();
    if (!*row) return Error();
    // visit runs once per row, in bytewise name order, while the statement is still stepping. The
    // stored counter is read as a signed integer and cast to unsigned.
    visit(statement.Bytes(0), static_cast<std::uint64_t>(statement.Int(1)));
  }
}

Result<std::vector<Record>> RecordsAfter(Connection& db, std::string_view bucket,
                                         const std::optional<std::string>& after, int limit) {
  // Keys must be strictly greater than `after`, so passing the last key of one page as `after`
  // starts the next page without repeating that key.
  auto statement = db.Prepare(after ? "SELECT key, value FROM records WHERE bucket = ? AND key > ? ORDER BY key LIMIT ?"
                                    : "SELECT key, value FROM records WHERE bucket = ? ORDER BY key LIMIT ?");
  // Binding is positional, so the calls follow the placeholders in order: bucket, then `after`
  // only in the first form, then the limit.
  statement.Bind(bucket);
  if (after) statement.Bind(*after);
  statement.Bind(std::int64_t{limit});
  std::vector<Record> records;
  for (;;) {
    auto row = statement.Step();
    if (!row.ok()) return row.error();
    if (!*row) return records;
    records.push_back(Record{statement.Bytes(0), statement.Bytes(1)});
  }
}

}  // namespace tyvo::storage::file_store_tables
