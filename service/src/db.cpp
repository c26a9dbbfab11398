/*
 * Wraps one SQLite connection: it opens the connection in WAL mode with foreign keys on, brings
 * the schema up to date through numbered migrations, and hands out prepared statements.
 * Db::prepare keeps a pool of idle statements per SQL text under the connection lock. A Statement
 * made that way resets itself and returns to the pool when destroyed, while one built straight
 * from a connection is finalized instead. Statement binds parameters and reads columns of the
 * current row by index, and Transaction opens a write transaction that rolls back unless commit is
 * called. Prepare, exec and step failures go to fatal rather than returning an error.
 */
#include "db.h"

#include <string>
#include <vector>

#include "log.h"

namespace mirevo::service {

namespace {

// Each entry moves the schema one version forward; never edit a shipped entry, append a new one.
const std::vector<const char*> kMigrations = {
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT,
  created_at_ms INTEGER NOT NULL,
  last_login_at_ms INTEGER,
  failed_signins INTEGER NOT NULL DEFAULT 0,
  first_failure_ms INTEGER NOT NULL DEFAULT 0,
  locked_until_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE refresh_tokens (
  token_hash BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  revoked_at_ms INTEGER
);
CREATE INDEX refresh_tokens_user ON refresh_tokens(user_id);
CREATE TABLE desktop_codes (
  code_hash BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at_ms INTEGER NOT NULL,
  used_at_ms INTEGER
);
CREATE TABLE spaces (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  icon TEXT,
  color TEXT,
  created_at_ms INTEGER NOT NULL,
  archived_at_ms INTEGER
);
CREATE INDEX spaces_user ON spaces(user_id, created_at_ms);
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  space_id TEXT NOT NULL REFERENCES spaces(id),
  name TEXT NOT NULL,
  description TEXT,
  status TEXT,
  created_at_ms INTEGER NOT NULL,
  archived_at_ms INTEGER
);
CREATE INDEX projects_space ON projects(space_id, created_at_ms);
CREATE TABLE meetings (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  title TEXT,
  space_id TEXT,
  project_id TEXT,
  status TEXT NOT NULL,
  recording_enabled INTEGER NOT NULL DEFAULT 0,
  language TEXT NOT NULL DEFAULT 'es',
  created_at_ms INTEGER NOT NULL,
  started_at_ms INTEGER,
  ended_at_ms INTEGER,
  duration_seconds REAL,
  analyze_after INTEGER NOT NULL DEFAULT 1,
  upload_path TEXT,
  failure TEXT,
  had_stream INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX meetings_user ON meetings(user_id, created_at_ms);
CREATE INDEX meetings_space ON meetings(space_id);
CREATE INDEX meetings_project ON meetings(project_id);
CREATE TABLE speakers (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  display_name TEXT,
  UNIQUE (meeting_id, display_name)
);
CREATE TABLE segments (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  sequence_number INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  speaker_id TEXT,
  text TEXT NOT NULL,
  UNIQUE (meeting_id, sequence_number)
);
CREATE TABLE analyses (
  meeting_id TEXT PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  summary_json TEXT,
  topics_json TEXT NOT NULL DEFAULT '[]',
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE decisions (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  content TEXT NOT NULL,
  decided_at_ms INTEGER
);
CREATE TABLE action_items (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  title TEXT NOT NULL,
  owner TEXT,
  due_date TEXT,
  status TEXT NOT NULL DEFAULT 'open',
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX action_items_user ON action_items(user_id, status, created_at_ms);
CREATE TABLE memories (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  memory_type TEXT NOT NULL,
  title TEXT,
  content TEXT NOT NULL,
  is_current INTEGER NOT NULL DEFAULT 1,
  valid_from TEXT,
  valid_until TEXT,
  replaces_id TEXT,
  space_id TEXT,
  project_id TEXT,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX memories_user ON memories(user_id, created_at_ms);
CREATE TABLE memory_meetings (
  memory_id TEXT NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  meeting_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (memory_id, meeting_id)
);
CREATE INDEX memory_meetings_meeting ON memory_meetings(meeting_id);
CREATE TABLE memory_segments (
  memory_id TEXT NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  meeting_id TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  speaker TEXT,
  text TEXT NOT NULL,
  PRIMARY KEY (memory_id, position)
);
)sql",
};

}  // namespace

// One-shot statement with no owner, finalized in the destructor; migrate uses this form for its
// version query.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fatal(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
}

Statement::Statement(Db& owner, sqlite3* db, sqlite3_stmt* stmt, std::string sql)
    : db_(db), stmt_(stmt), owner_(&owner), sql_(std::move(sql)) {}

// Pooled statements are reset and unbound before going back, so the next user gets one with no
// leftover row state or parameters.
Statement::~Statement() {
  if (owner_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    owner_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

// Each SQL text maps to a stack of idle statements, and several can exist for one text when
// threads use it at once. E.g. two threads preparing the same query both get a statement, the
// second freshly compiled, and after both finish the pool holds two.
Statement Db::prepare(std::string_view sql) {
  auto guard = lock();
  std::string key(sql);
  auto& free = cache_[key];
  if (!free.empty()) {
    sqlite3_stmt* stmt = free.back();
    free.pop_back();
    return Statement(*this, db_, stmt, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  // The persistent flag tells SQLite the statement will be kept and reused for a long time.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    fatal(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
  }
  return Statement(*this, db_, stmt, std::move(key));
}

void Db::give_back(std::string sql, sqlite3_stmt* stmt) {
  auto guard = lock();
  cache_[sql].push_back(stmt);
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may point at a temporary that is
  // gone before step runs.
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind_opt(int index, const std::optional<std::string>& value) {
  // An empty string is stored as NULL, the same as an absent value.
  if (value && !value->empty()) return bind(index, std::string_view(*value));
  return bind_null(index);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  // True means a row is ready for the column readers; false means the statement has finished.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fatal(std::string("sqlite step: ") + sqlite3_errmsg(db_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  // Text is fetched before its byte length, and that length is used instead of a terminator, so
  // embedded zero bytes survive; NULL gives an empty string.
  const auto* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Unlike text, keeps NULL apart from an empty string.
std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

Db::Db(const std::string& path) {
  // FULLMUTEX opens the connection in serialized mode, so several threads may call into it.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    fatal(std::string("sqlite open: ") + (db_ ? sqlite3_errmsg(db_) : "sin memoria"));
  }
  // A call on a locked database waits up to five seconds before failing as busy.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  // NORMAL in WAL mode keeps every committed transaction across a process crash; only a power
  // loss may drop the last ones.
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
  migrate();
}

Db::~Db() {
  // Idle pooled statements are finalized before the connection is closed.
  for (auto& [sql, statements] : cache_) {
    for (auto* stmt : statements) sqlite3_finalize(stmt);
  }
  // Closing the last connection checkpoints the WAL into the main file.
  sqlite3_close_v2(db_);
}

void Db::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message from sqlite3_exec is copied before it is freed, because fatal receives it after
    // the free.
    std::string what = std::string("sqlite exec: ") + (error ? error : "?");
    sqlite3_free(error);
    fatal(what);
  }
}

void Db::migrate() {
  auto guard = lock();
  // user_version is 0 in a new file and afterwards equals the number of migrations applied.
  Statement version(db_, "PRAGMA user_version");
  version.step();
  const auto current = static_cast<std::size_t>(version.integer(0));
  // A file with more migrations than this list knows is refused rather than used with an unknown
  // schema.
  if (current > kMigrations.size()) fatal("la base de datos es de una versión más nueva");
  // Each migration and its version bump commit together, so a crash between steps leaves the file
  // at a whole version. E.g. with one migration and version 0, entry 0 runs and user_version
  // becomes 1; on the next start the loop does nothing.
  for (std::size_t v = current; v < kMigrations.size(); ++v) {
    Transaction tx(*this);
    exec(kMigrations[v]);
    exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
    tx.commit();
    log_line("info", "schema_migrated", {{"version", v + 1}});
  }
}

Db::Transaction::Transaction(Db& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a competing writer is met at BEGIN, after the busy
  // timeout, rather than partway through the work.
  db_.exec("BEGIN IMMEDIATE");
}

Db::Transaction::~Transaction() {
  // The rollback result is ignored because this runs in a destructor.
  if (!done_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Db::Transaction::commit() {
  // done_ is set only after COMMIT succeeds.
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace mirevo::service
