// A thin SQLite layer: one connection, statements with bound parameters only, and the schema
// migrations. The connection is shared by every thread of the service; `Db::lock()` serialises
// use (SQLite in WAL mode keeps each statement short, so one writer at a time is enough here).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirevo::service {

class Db;

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  // A statement borrowed from the connection's cache; it goes back there, reset, when done.
  Statement(Db& owner, sqlite3* db, sqlite3_stmt* stmt, std::string sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind_null(int index);
  // Binds null when the value is absent or empty.
  Statement& bind_opt(int index, const std::optional<std::string>& value);

  // True while a row is available; false when done. Errors end the process (they are bugs or a
  // broken database, not expected failures).
  bool step();
  void run() { step(); }
  void reset();

  bool is_null(int column) const;
  std::string text(int column) const;
  std::optional<std::string> opt_text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  Db* owner_ = nullptr;
  std::string sql_;
};

class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }
  // Statements are compiled once per distinct SQL text and reused.
  Statement prepare(std::string_view sql);
  void exec(const char* sql);
  int changes() const { return sqlite3_changes(db_); }

  // A transaction that rolls back unless committed; hold `lock()` around it.
  class Transaction {
   public:
    explicit Transaction(Db& db);
    ~Transaction();
    void commit();

   private:
    Db& db_;
    bool done_ = false;
  };

 private:
  friend class Statement;
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void migrate();
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> cache_;
};

}  // namespace mirevo::service
