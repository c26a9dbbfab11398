/*
 * Exercises MemoryIndex over an in-memory SQLite database. The fixture creates the schema and
 * loads six documents spread over two users, two spaces and one project. Each test then runs
 * full-text searches through the ids helper and compares the ordered hit ids. A search takes a
 * query, a scope of user, space and project, a limit, a space-only flag and a current-only flag.
 * remove and set_current change what later searches return.
 */
#include "pipeline/memory_index.h"

#include <gtest/gtest.h>

namespace mirevo::pipeline {
namespace {

class MemoryIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    index_ = std::make_unique<MemoryIndex>(db_);
    // The schema has to exist before any put in the loop below.
    ASSERT_TRUE(index_->ensure_schema().ok());
    ASSERT_TRUE(index_->ensure_schema().ok());  // idempotent
    // Each entry gives an id, a user, a space, a project (empty for none), a title, a content and
    // a current flag. "old" is a replaced value in the same project as "in-project". "other-user"
    // belongs to u2, so u1 must never see it.
    const MemoryDoc docs[] = {
        {"elsewhere", "u1", "s-home", "", "Presupuesto de la reforma",
         "El presupuesto de la cocina es de 8.000 euros", true},
        {"in-space", "u1", "s-work", "", "Presupuesto",
         "El presupuesto anual del equipo es 50.000 euros", true},
        {"in-project", "u1", "s-work", "p-app", "Presupuesto de la app",
         "Presupuestos de la aplicación: 12.000 euros", true},
        {"old", "u1", "s-work", "p-app", "Presupuesto de la app",
         "Presupuesto de la aplicación: 9.000 euros", false},
        {"other-user", "u2", "s-work", "p-app", "Presupuesto",
         "El presupuesto secreto de otra persona", true},
        {"unrelated", "u1", "s-work", "p-app", "Vacaciones", "Ana se va de vacaciones en agosto",
         true},
    };
    for (const auto& d : docs) ASSERT_TRUE(index_->put(d).ok());
  }
  void TearDown() override {
    // The index is released before sqlite3_close, because it was built on db_ and must not use the
    // handle after it closes.
    index_.reset();
    sqlite3_close(db_);
  }
  std::vector<std::string> ids(std::string_view q, MemoryScope scope, bool space_only = false,
                               bool current_only = true) {
    // The limit of 10 is above the six stored documents, so every hit is listed. A failed search
    // is reported and yields an empty list.
    auto r = index_->search(q, scope, 10, space_only, current_only);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    std::vector<std::string> out;
    if (r.ok())
      for (const auto& h : r.value()) out.push_back(h.id);
    return out;
  }
  sqlite3* db_ = nullptr;
  std::unique_ptr<MemoryIndex> index_;
};

TEST_F(MemoryIndexTest, ProjectThenSpaceThenTheRestOfTheUsersMemory) {
  // The project match comes first, then the space, then u1's other space. "old" is left out as not
  // current, "other-user" as another user's, and "unrelated" as not matching.
  EXPECT_EQ(ids("¿Cuál es el presupuesto?", {"u1", "s-work", "p-app"}),
            (std::vector<std::string>{"in-project", "in-space", "elsewhere"}));
  EXPECT_EQ(ids("¿Cuál es el presupuesto?", {"u1", "s-home", ""}).front(), "elsewhere");
  // The plural query still matches singular words, and space_only drops "elsewhere", which sits in
  // s-home.
  EXPECT_EQ(ids("presupuestos", {"u1", "s-work", ""}, /*space_only=*/true),
            (std::vector<std::string>{"in-space", "in-project"}));
  // Replaced values only when asked for.
  const auto all = ids("presupuesto aplicación", {"u1", "s-work", "p-app"}, false, false);
  EXPECT_NE(std::find(all.begin(), all.end(), "old"), all.end());
}

TEST_F(MemoryIndexTest, AccentsPluralsAndHostileQueries) {
  EXPECT_EQ(ids("vacaciónes de Ana", {"u1", "", ""}), std::vector<std::string>{"unrelated"});
  // These queries carry quotes, search operators, SQL, nothing, only punctuation or only short
  // common words. Each must return ok rather than an error.
  for (const char* q : {"\"presupuesto\" OR *", "presupuesto) NEAR(",
                        "'; DROP TABLE memory_search; --", "", "¿?", "de la el"}) {
    auto r = index_->search(q, {"u1", "", ""}, 5);
    EXPECT_TRUE(r.ok()) << q;
  }
  EXPECT_TRUE(ids("de la el", {"u1", "", ""}).empty());
  // Forgetting and replacing keep the index in step.
  ASSERT_TRUE(index_->remove("in-project").ok());
  // Once the current project value is removed and "old" is marked current again, "old" becomes the
  // top hit.
  ASSERT_TRUE(index_->set_current("old", true).ok());
  EXPECT_EQ(ids("presupuesto aplicación", {"u1", "s-work", "p-app"}).front(), "old");
}

}  // namespace
}  // namespace mirevo::pipeline
