/*
 * Wraps one SQLite connection with a cache of prepared statements keyed by SQL text, and with
 * transactions that roll back unless committed. A Statement borrows the cached statement only when
 * no other Statement is using it. A concurrent second use of the same text prepares a statement of
 * its own, which is finalized when that use ends. All cached statements are finalized before the
 * connection closes.
 */
#include "libs/storage/sqlite_db.h"

#include <memory>

#include <sqlite3.h>

namespace tyvo::storage::sqlite {
namespace {

Error ErrorOf(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

}  // namespace

Statement::Statement(Connection& connection, std::string_view sql) : db_(connection.db_) {
  auto cached = connection.statements_.find(sql);
  // A cached statement already in use is never shared, since both users would step the same rows.
  if (cached != connection.statements_.end() && !cached->second.in_use) {
    stmt_ = cached->second.stmt;
    in_use_ = &cached->second.in_use;
    *in_use_ = true;
    return;
  }
  // On a failed prepare, stmt_ stays null and the error is kept for Step. A text that fails is
  // never cached, so every later use prepares and fails again.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    prepare_error_ = ErrorOf(db_);
    return;
  }
  // Only the first successful prepare of a text enters the cache. An in-use duplicate keeps
  // in_use_ null and is finalized in the destructor.
  if (cached == connection.statements_.end()) {
    in_use_ = &connection.statements_.emplace(std::string(sql), Connection::Cached{stmt_}).first->second.in_use;
    *in_use_ = true;
  }
}

Statement::~Statement() {
  if (!in_use_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Back to the cache: no row held (a half-read statement would keep its read lock) and no
  // parameter value kept.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

Statement& Statement::Bind(std::string_view bytes) {
  // A null pointer would bind NULL; an empty key is a zero-length BLOB.
  static const char kEmpty = 0;
  // After a failed prepare the bind is skipped, but the parameter index still advances.
  if (stmt_) {
    sqlite3_bind_blob(stmt_, next_param_, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
  }
  ++next_param_;
  return *this;
}

Statement& Statement::Bind(std::int64_t number) {
  if (stmt_) sqlite3_bind_int64(stmt_, next_param_, number);
  ++next_param_;
  return *this;
}

Result<bool> Statement::Step() {
  if (!prepare_error_.ok()) return prepare_error_;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return ErrorOf(db_);
  }
}

Error Statement::Run() {
  for (;;) {
    auto row = Step();
    if (!row.ok()) return row.error();
    // Rows are stepped past and discarded until done. Only an error stops the loop early.
    if (!*row) return Error();
  }
}

std::string Statement::Bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // A NULL column and an empty blob both read as an empty string.
  if (!data || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path, std::chrono::milliseconds lock_wait) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // When no handle was allocated, the message comes from the result code alone.
    Error error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return error;
  }
  // With a wait of 0 ms, a lock held by another connection fails at once.
  sqlite3_busy_timeout(db, static_cast<int>(lock_wait.count()));
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  sqlite3_close(db_);
}

Error Connection::Exec(std::string_view sql) { return Prepare(sql).Run(); }

Error Connection::LastError() const { return ErrorOf(db_); }

Transaction::Transaction(Connection& connection, bool write) : connection_(connection) {
  // IMMEDIATE takes the write lock at BEGIN, so a writer waits or fails here rather than partway
  // through.
  begin_error_ = connection_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = begin_error_.ok();
}

Transaction::~Transaction() {
  if (open_) (void)connection_.Exec("ROLLBACK");
}

Error Transaction::Commit() {
  if (!open_) return begin_error_;
  Error error = connection_.Exec("COMMIT");
  // A failed COMMIT leaves open_ set, so the destructor still rolls the transaction back.
  if (error.ok()) open_ = false;
  return error;
}

}  // namespace tyvo::storage::sqlite
