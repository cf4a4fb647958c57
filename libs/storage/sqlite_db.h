// A thin layer over one SQLite connection: prepared statements with byte parameters and
// transactions. Texts are bound as BLOBs so that SQLite compares them bytewise.
//
// A connection prepares each SQL text once and keeps the statement until it closes: a
// Statement borrows it and resets it (row and parameters) when it goes out of use. A text
// already in use by another Statement gets a statement of its own for that use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "libs/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tyvo::storage::sqlite {

// Lets the statement cache be looked up by a string_view without making a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

class Connection;

class Statement {
 public:
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(std::string_view bytes);
  Statement& Bind(std::int64_t number);
  // Steps once: true with a row, false when done, or the error.
  Result<bool> Step();
  // Runs to the end.
  Error Run();

  std::string Bytes(int column) const;
  std::int64_t Int(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool* in_use_ = nullptr;  // the cache's mark when borrowed from it; null when owned
  Error prepare_error_;
  int next_param_ = 1;
};

class Connection {
 public:
  // Opens an existing file read-write (never through a symbolic link); `lock_wait` bounds the wait for another
  // process's lock.
  static Result<std::unique_ptr<Connection>> Open(const std::string& path, std::chrono::milliseconds lock_wait);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement Prepare(std::string_view sql) { return Statement(*this, sql); }
  Error Exec(std::string_view sql);
  Error LastError() const;

 private:
  friend class Statement;
  struct Cached {
    sqlite3_stmt* stmt;
    bool in_use = false;
  };

  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> statements_;
};

// BEGIN (IMMEDIATE for writers) at construction; Commit or roll back when destroyed.
class Transaction {
 public:
  Transaction(Connection& connection, bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const Error& begin_error() const { return begin_error_; }
  Error Commit();

 private:
  Connection& connection_;
  Error begin_error_;
  bool open_ = false;
};

}  // namespace tyvo::storage::sqlite
