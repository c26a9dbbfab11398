#pragma once
// Full-text retrieval over the user's memories (SQLite FTS5). The index keeps its own table next
// to the service's records; the owner of the records calls `put` and `remove` as memories are
// written, replaced or forgotten. Retrieval prefers the meeting's project, then its space, then
// the rest of the user's memory, and within each tier the best text match.
//
// Threading: uses the caller's connection; the caller serialises access to it as for any other
// statement on that connection.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/result.h"

namespace mirevo::pipeline {

struct MemoryDoc {
  std::string id;
  std::string user_id;
  std::string space_id;    // empty: none
  std::string project_id;  // empty: none
  std::string title;
  std::string content;
  bool is_current = true;
};

struct MemoryScope {
  std::string user_id;
  std::string space_id;    // empty: whole memory
  std::string project_id;  // empty: none preferred
};

struct MemoryHit {
  std::string id;
  int tier = 2;      // 0 project, 1 space, 2 elsewhere
  double score = 0;  // bm25: lower is better
};

// The match expression for a question: its content words (accents folded, stop words left out),
// each as a quoted prefix term, joined by OR. Empty when nothing is worth searching for. Nothing
// of the question reaches the expression unquoted.
std::string fts_query(std::string_view question);

class MemoryIndex {
 public:
  explicit MemoryIndex(sqlite3* db) : db_(db) {}

  Status ensure_schema();
  Status put(const MemoryDoc& doc);
  Status remove(std::string_view id);
  Status set_current(std::string_view id, bool is_current);
  // With `space_only`, memories outside `scope.space_id` are left out altogether.
  Result<std::vector<MemoryHit>> search(std::string_view question, const MemoryScope& scope,
                                        int limit, bool space_only = false,
                                        bool current_only = true);

 private:
  Status exec(const char* sql);
  sqlite3* db_;
};

}  // namespace mirevo::pipeline
