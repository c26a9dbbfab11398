/*
 * Keeps a SQLite FTS5 table of memory documents and answers free-text questions against it.
 * `fts_query` turns a question into a match expression of stemmed prefix terms, and `search` runs
 * it with user and scope filters, ranking rows by tier and then by bm25. `put`, `remove` and
 * `set_current` keep each row in step with its record, matched by `memory_id`. Every statement is
 * prepared per call, bound with copied text, and finalized by `Stmt` on every return path.
 */
#include "pipeline/memory_index.h"

#include <memory>
#include <set>

#include "pipeline/text.h"

namespace mirevo::pipeline {
namespace {

// Finalizes the statement when the owning `Stmt` goes out of scope, including on early error
// returns.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Failure db_failure(sqlite3* db) {
  return {"storage_error", std::string("Error de la base de datos: ") + sqlite3_errmsg(db)};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the view may end before the
// statement runs.
void bind_text(sqlite3_stmt* st, int i, std::string_view v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Light Spanish stemming so that "presupuestos" finds "presupuesto" and "entregar" "entrega".
std::string stem(std::string w) {
  // Each step is guarded by length, so short words are kept as they are. For example,
  // "presupuestos" loses the "s" and then the "o", giving "presupuest"; "entregar" loses "ar" and
  // "entrega" loses "a", so both give "entreg".
  if (w.size() > 4 && w.back() == 's') w.pop_back();
  if (w.size() > 5 && (w.back() == 'a' || w.back() == 'e' || w.back() == 'o')) w.pop_back();
  if (w.size() > 6 && w.ends_with("ar")) w.resize(w.size() - 2);
  return w;
}

}  // namespace

std::string fts_query(std::string_view question) {
  // Deduplicates after stemming, so "entrega" and "entregar" add only one term.
  std::set<std::string> seen;
  std::string out;
  for (auto& w : words(question)) {
    if (w.size() < 3 || is_stopword(w)) continue;
    std::string term = stem(w);
    if (!seen.insert(term).second) continue;
    // The 17th distinct term is inserted and then stops the loop before it is appended, so at most
    // 16 terms reach the expression.
    if (seen.size() > 16) break;
    if (!out.empty()) out += " OR ";
    out += "\"" + term + "\"*";  // terms hold only [a-z0-9]
  }
  return out;
}

Status MemoryIndex::exec(const char* sql) {
  char* err = nullptr;
  // On failure `err` may be null. `sqlite3_free(nullptr)` does nothing, so the free is fine on
  // both paths.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    Failure f{"storage_error", std::string("Error de la base de datos: ") + (err ? err : "")};
    sqlite3_free(err);
    return f;
  }
  return success();
}

Status MemoryIndex::ensure_schema() {
  // IF NOT EXISTS lets this run on every start. With remove_diacritics 2, "reunión" is indexed as
  // "reunion", matching the folded query terms. UNINDEXED columns are stored for filtering but
  // never matched.
  return exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS memory_search USING fts5("
      "title, content, memory_id UNINDEXED, user_id UNINDEXED, space_id UNINDEXED, "
      "project_id UNINDEXED, is_current UNINDEXED, "
      "tokenize = 'unicode61 remove_diacritics 2')");
}

Status MemoryIndex::put(const MemoryDoc& doc) {
  // FTS5 enforces no uniqueness on `memory_id`, so the old row is deleted first; putting the same
  // id twice then replaces it instead of duplicating it. A failed delete aborts the insert.
  if (auto r = remove(doc.id); !r) return r;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO memory_search(title, content, memory_id, user_id, space_id, "
                         "project_id, is_current) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         -1, &raw, nullptr) != SQLITE_OK)
    return db_failure(db_);
  Stmt st(raw);
  bind_text(raw, 1, doc.title);
  bind_text(raw, 2, doc.content);
  bind_text(raw, 3, doc.id);
  bind_text(raw, 4, doc.user_id);
  bind_text(raw, 5, doc.space_id);
  bind_text(raw, 6, doc.project_id);
  sqlite3_bind_int(raw, 7, doc.is_current ? 1 : 0);
  if (sqlite3_step(raw) != SQLITE_DONE) return db_failure(db_);
  return success();
}

Status MemoryIndex::remove(std::string_view id) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM memory_search WHERE memory_id = ?", -1, &raw, nullptr) !=
      SQLITE_OK)
    return db_failure(db_);
  Stmt st(raw);
  bind_text(raw, 1, id);
  if (sqlite3_step(raw) != SQLITE_DONE) return db_failure(db_);
  return success();
}

// An id with no row still ends in SQLITE_DONE and reports success.
Status MemoryIndex::set_current(std::string_view id, bool is_current) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "UPDATE memory_search SET is_current = ? WHERE memory_id = ?", -1,
                         &raw, nullptr) != SQLITE_OK)
    return db_failure(db_);
  Stmt st(raw);
  sqlite3_bind_int(raw, 1, is_current ? 1 : 0);
  bind_text(raw, 2, id);
  if (sqlite3_step(raw) != SQLITE_DONE) return db_failure(db_);
  return success();
}

Result<std::vector<MemoryHit>> MemoryIndex::search(std::string_view question,
                                                   const MemoryScope& scope, int limit,
                                                   bool space_only, bool current_only) {
  std::vector<MemoryHit> hits;
  const std::string match = fts_query(question);
  // Returns before touching the database when no term survived, since an empty MATCH expression
  // would be a query error.
  if (match.empty() || limit <= 0) return hits;
  sqlite3_stmt* raw = nullptr;
  // `?1 <> ''` stops an empty project or space in the scope from ranking every document that has
  // none as tier 0 or 1. bm25 weighs the title twice as much as the content.
  const char* sql =
      "SELECT memory_id, "
      "  CASE WHEN ?1 <> '' AND project_id = ?1 THEN 0 "
      "       WHEN ?2 <> '' AND space_id = ?2 THEN 1 ELSE 2 END AS tier, "
      "  bm25(memory_search, 2.0, 1.0) AS score "
      "FROM memory_search "
      "WHERE memory_search MATCH ?3 AND user_id = ?4 "
      "  AND (?5 = 0 OR is_current = 1) AND (?6 = 0 OR space_id = ?2) "
      "ORDER BY tier, score LIMIT ?7";
  if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) return db_failure(db_);
  Stmt st(raw);
  bind_text(raw, 1, scope.project_id);
  bind_text(raw, 2, scope.space_id);
  bind_text(raw, 3, match);
  bind_text(raw, 4, scope.user_id);
  sqlite3_bind_int(raw, 5, current_only ? 1 : 0);
  // Space-only filtering is turned off when the scope has no space, so it falls back to the user's
  // whole memory.
  sqlite3_bind_int(raw, 6, space_only && !scope.space_id.empty() ? 1 : 0);
  sqlite3_bind_int(raw, 7, limit);
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    MemoryHit h;
    h.id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    h.tier = sqlite3_column_int(raw, 1);
    h.score = sqlite3_column_double(raw, 2);
    hits.push_back(std::move(h));
  }
  if (rc != SQLITE_DONE) return db_failure(db_);
  return hits;
}

}  // namespace mirevo::pipeline
