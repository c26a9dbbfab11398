/*
 * Reads and writes the service's meetings, transcript segments, speakers, memories, analyses,
 * decisions and action items in the database, and builds the JSON records returned for them. Every
 * public method takes the database lock before its first query. Methods that call other locking
 * methods either release the lock first or call them while still holding it, as store_analysis
 * does. Multi-row writes run inside a Db::Transaction that commits only at the end. Memories form
 * chains through replaces_id, where each newer value points at the one it superseded and only the
 * head is current; delete_memory and store_analysis keep that chain consistent.
 */
#include "store.h"

#include "util.h"

namespace mirevo::service {

namespace {

// Maps an absent optional text to JSON null and a present one to its string.
nlohmann::json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Turns a nullable epoch-millisecond column into an ISO 8601 string, or null when the column is
// NULL.
nlohmann::json opt_time(const Statement& q, int column) {
  return q.is_null(column) ? nlohmann::json(nullptr) : nlohmann::json(iso8601(q.integer(column)));
}

// A stored date is either a plain date or an instant, kept as received.
nlohmann::json opt_date(const Statement& q, int column) {
  // Unlike opt_time, the text is not parsed or reformatted, so a date and an instant come back
  // exactly as stored.
  return opt(q.opt_text(column));
}

// Looks up a speaker by name within one meeting and creates it on first sight, so every line with
// the same name in a meeting shares one id. An empty name gets no speaker row and returns an empty
// id.
std::string speaker_id_for(Db& db, const std::string& meeting_id, const std::string& name) {
  if (name.empty()) return {};
  auto q = db.prepare("SELECT id FROM speakers WHERE meeting_id = ? AND display_name = ?");
  q.bind(1, meeting_id).bind(2, name);
  if (q.step()) return q.text(0);
  const std::string id = random_id("spk");
  db.prepare("INSERT INTO speakers (id, meeting_id, display_name) VALUES (?, ?, ?)")
      .bind(1, id)
      .bind(2, meeting_id)
      .bind(3, name)
      .run();
  return id;
}

}  // namespace

// Fetches the row first and checks ownership afterwards, so a missing meeting and one owned by
// someone else both yield nullopt.
std::optional<MeetingRow> Store::meeting(const std::string& user_id,
                                         const std::string& meeting_id) {
  auto guard = db_.lock();
  auto q = db_.prepare(
      "SELECT id, user_id, title, space_id, project_id, status, recording_enabled, language, "
      "upload_path, analyze_after, started_at_ms FROM meetings WHERE id = ?");
  q.bind(1, meeting_id);
  if (!q.step()) return std::nullopt;
  // The initializer follows MeetingRow's field order, with columns 6 and 9 turned into bools.
  // started_at_ms starts empty and is filled below only when column 10 is not NULL.
  MeetingRow m{q.text(0),     q.text(1),         q.opt_text(2),     q.opt_text(3),
               q.opt_text(4), q.text(5),         q.integer(6) != 0, q.text(7),
               q.opt_text(8), q.integer(9) != 0, std::nullopt};
  if (!q.is_null(10)) m.started_at_ms = q.integer(10);
  // An empty user_id skips the owner check, which internal callers such as store_analysis rely on.
  if (!user_id.empty() && m.user_id != user_id) return std::nullopt;
  return m;
}

namespace {

// A meeting filed in an archived space or project shows no space or project until restored.
const std::string kMeetingSelect =
    "SELECT m.id, m.title, "
    "CASE WHEN s.archived_at_ms IS NULL THEN m.space_id END, "
    "CASE WHEN p.archived_at_ms IS NULL AND ps.archived_at_ms IS NULL THEN m.project_id END, "
    "m.status, m.started_at_ms, m.created_at_ms, m.duration_seconds, m.recording_enabled, "
    "m.language, u.email, u.display_name, m.ended_at_ms "
    "FROM meetings m "
    "LEFT JOIN spaces s ON s.id = m.space_id "
    "LEFT JOIN projects p ON p.id = m.project_id "
    "LEFT JOIN spaces ps ON ps.id = p.space_id "
    "LEFT JOIN users u ON u.id = m.user_id ";

// Column indices follow kMeetingSelect, so the two must change together. The participants array
// holds only the owner, built from the joined users row.
nlohmann::json meeting_from_row(const Statement& q) {
  nlohmann::json owner = {
      {"name", opt(q.opt_text(11))}, {"email", opt(q.opt_text(10))}, {"is_owner", true}};
  return {{"id", q.text(0)},
          {"title", opt(q.opt_text(1))},
          {"space_id", opt(q.opt_text(2))},
          {"project_id", opt(q.opt_text(3))},
          {"status", q.text(4)},
          {"started_at", opt_time(q, 5)},
          {"created_at", iso8601(q.integer(6))},
          {"ended_at", opt_time(q, 12)},
          {"duration_seconds", q.is_null(7) ? nlohmann::json(nullptr) : nlohmann::json(q.real(7))},
          {"recording_enabled", q.integer(8) != 0},
          {"language", q.text(9)},
          {"participants", {owner}}};
}

}  // namespace

// Looks the meeting up by id alone, with no owner check, and returns JSON null when it is missing.
nlohmann::json Store::meeting_json(const std::string& meeting_id) {
  auto guard = db_.lock();
  auto q = db_.prepare(kMeetingSelect + "WHERE m.id = ?");
  q.bind(1, meeting_id);
  if (!q.step()) return nullptr;
  return meeting_from_row(q);
}

// total comes from a separate COUNT over all of the user's meetings, so it ignores limit and
// offset.
nlohmann::json Store::meeting_page(const std::string& user_id, std::int64_t limit,
                                   std::int64_t offset) {
  auto guard = db_.lock();
  auto count = db_.prepare("SELECT COUNT(*) FROM meetings WHERE user_id = ?");
  count.bind(1, user_id);
  // COUNT(*) always yields one row, so the step needs no check.
  count.step();
  // Newest first: by the start of the meeting, or its creation when it never started.
  auto q = db_.prepare(kMeetingSelect +
                       "WHERE m.user_id = ? ORDER BY COALESCE(m.started_at_ms, m.created_at_ms) "
                       "DESC, m.rowid DESC LIMIT ? OFFSET ?");
  // The extra rowid DESC key breaks ties between equal timestamps, which keeps pages from
  // overlapping or skipping rows.
  q.bind(1, user_id).bind(2, limit).bind(3, offset);
  nlohmann::json items = nlohmann::json::array();
  while (q.step()) items.push_back(meeting_from_row(q));
  return {{"items", std::move(items)},
          {"total", count.integer(0)},
          {"limit", limit},
          {"offset", offset}};
}

MeetingInfo Store::meeting_info(const std::string& meeting_id) {
  auto guard = db_.lock();
  auto q = db_.prepare(
      "SELECT id, title, space_id, project_id, language, started_at_ms FROM meetings "
      "WHERE id = ?");
  q.bind(1, meeting_id);
  // A missing meeting leaves every field default-constructed instead of failing.
  MeetingInfo info;
  if (q.step()) {
    info = {q.text(0), q.text(1), q.text(2),
            q.text(3), q.text(4), q.is_null(5) ? std::string() : iso8601(q.integer(5))};
  }
  return info;
}

std::vector<std::string> Store::meetings_in_status(const std::string& status) {
  auto guard = db_.lock();
  // Ordered oldest first by creation time.
  auto q = db_.prepare("SELECT id FROM meetings WHERE status = ? ORDER BY created_at_ms");
  q.bind(1, status);
  std::vector<std::string> ids;
  while (q.step()) ids.push_back(q.text(0));
  return ids;
}

void Store::set_status(const std::string& meeting_id, const std::string& status) {
  auto guard = db_.lock();
  db_.prepare("UPDATE meetings SET status = ? WHERE id = ?")
      .bind(1, status)
      .bind(2, meeting_id)
      .run();
}

// Only a meeting still 'created' or 'starting' becomes 'active', and the COALESCE keeps the first
// start time. Calling this again on each stream is therefore harmless.
void Store::mark_streamed(const std::string& meeting_id) {
  auto guard = db_.lock();
  db_.prepare(
         "UPDATE meetings SET had_stream = 1, "
         "status = CASE WHEN status IN ('created', 'starting') THEN 'active' ELSE status END, "
         "started_at_ms = COALESCE(started_at_ms, ?) WHERE id = ?")
      .bind(1, now_ms())
      .bind(2, meeting_id)
      .run();
}

nlohmann::json Store::append_segments(const std::string& meeting_id,
                                      const std::vector<TranscriptLine>& lines) {
  auto guard = db_.lock();
  // A live stream or a job may still deliver segments of a meeting deleted meanwhile.
  auto exists = db_.prepare("SELECT 1 FROM meetings WHERE id = ?");
  exists.bind(1, meeting_id);
  // A deleted meeting yields an empty array, and nothing is written.
  if (!exists.step()) return nlohmann::json::array();
  Db::Transaction tx(db_);
  // Numbering continues from the highest stored sequence number. For example, with a maximum of 7,
  // three new lines get 8, 9 and 10, and a meeting with no segments starts at 1.
  auto last =
      db_.prepare("SELECT COALESCE(MAX(sequence_number), 0) FROM segments WHERE meeting_id = ?");
  last.bind(1, meeting_id);
  last.step();
  std::int64_t sequence = last.integer(0);
  auto insert = db_.prepare(
      "INSERT INTO segments (id, meeting_id, sequence_number, start_ms, speaker_id, text) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  nlohmann::json stored = nlohmann::json::array();
  for (const auto& line : lines) {
    const std::string id = random_id("seg");
    // Runs inside the same transaction, so a speaker created here is rolled back if a later insert
    // fails.
    const std::string speaker = speaker_id_for(db_, meeting_id, line.speaker);
    // The one prepared insert is reused for every line and must be reset before it is bound again.
    insert.reset();
    insert.bind(1, id)
        .bind(2, meeting_id)
        .bind(3, ++sequence)
        .bind(4, line.start_ms)
        .bind_opt(5, speaker)
        .bind(6, line.text)
        .run();
    stored.push_back(
        {{"id", id},
         {"sequence_number", sequence},
         {"start_ms", line.start_ms},
         {"speaker_id", speaker.empty() ? nlohmann::json(nullptr) : nlohmann::json(speaker)},
         {"speaker", line.speaker},
         {"text", line.text}});
  }
  tx.commit();
  return stored;
}

std::vector<TranscriptLine> Store::transcript_lines(const std::string& meeting_id) {
  auto guard = db_.lock();
  auto q = db_.prepare(
      "SELECT g.start_ms, COALESCE(s.display_name, ''), g.text FROM segments g "
      "LEFT JOIN speakers s ON s.id = g.speaker_id WHERE g.meeting_id = ? "
      "ORDER BY g.sequence_number");
  q.bind(1, meeting_id);
  std::vector<TranscriptLine> lines;
  while (q.step()) lines.push_back({q.integer(0), q.text(1), q.text(2)});
  return lines;
}

std::int64_t Store::last_segment_start_ms(const std::string& meeting_id) {
  auto guard = db_.lock();
  // Returns 0 when the meeting has no segments.
  auto q = db_.prepare("SELECT COALESCE(MAX(start_ms), 0) FROM segments WHERE meeting_id = ?");
  q.bind(1, meeting_id);
  q.step();
  return q.integer(0);
}

nlohmann::json Store::all_segments_json(const std::string& meeting_id) {
  // A limit of -1 requests every segment after sequence 0, that is, all of them.
  return segment_json_page(meeting_id, 0, -1)["segments"];
}

nlohmann::json Store::segment_json_page(const std::string& meeting_id, std::int64_t after,
                                        int limit) {
  auto guard = db_.lock();
  auto q = db_.prepare(
      "SELECT g.id, g.sequence_number, g.start_ms, g.speaker_id, g.text, s.display_name "
      "FROM segments g LEFT JOIN speakers s ON s.id = g.speaker_id "
      "WHERE g.meeting_id = ? AND g.sequence_number > ? ORDER BY g.sequence_number LIMIT ?");
  // Fetches one row more than asked so that a next page can be detected. With limit 50, up to 51
  // rows are read, and the 51st only sets has_more. A negative limit binds -1, which SQLite treats
  // as no limit.
  q.bind(1, meeting_id).bind(2, after).bind(3, limit < 0 ? std::int64_t{-1} : limit + 1);
  nlohmann::json segments = nlohmann::json::array();
  nlohmann::json speakers = nlohmann::json::array();
  std::vector<std::string> seen;
  bool has_more = false;
  while (q.step()) {
    // Stops at the first surplus row without adding it to the output.
    if (limit >= 0 && static_cast<int>(segments.size()) == limit) {
      has_more = true;
      break;
    }
    const auto speaker = q.opt_text(3);
    segments.push_back({{"id", q.text(0)},
                        {"sequence_number", q.integer(1)},
                        {"start_ms", q.integer(2)},
                        {"speaker_id", opt(speaker)},
                        {"speaker", opt(q.opt_text(5))},
                        {"text", q.text(4)}});
    // Each distinct speaker is listed once, in order of first appearance on this page. The linear
    // search over seen is enough for one page of segments.
    if (speaker && std::find(seen.begin(), seen.end(), *speaker) == seen.end()) {
      seen.push_back(*speaker);
      speakers.push_back({{"id", *speaker}, {"display_name", opt(q.opt_text(5))}});
    }
  }
  return {{"speakers", speakers}, {"segments", segments}, {"has_more", has_more}};
}

nlohmann::json Store::memory_json(const std::string& memory_id) {
  auto guard = db_.lock();
  auto q = db_.prepare(
      "SELECT id, memory_type, title, content, is_current, valid_from, valid_until, space_id, "
      "project_id, created_at_ms FROM memories WHERE id = ?");
  q.bind(1, memory_id);
  // A missing memory yields JSON null.
  if (!q.step()) return nullptr;
  nlohmann::json memory = {{"id", q.text(0)},
                           {"memory_type", q.text(1)},
                           {"title", opt(q.opt_text(2))},
                           {"content", q.text(3)},
                           {"is_current", q.integer(4) != 0},
                           {"valid_from", opt_date(q, 5)},
                           {"valid_until", opt_date(q, 6)},
                           {"space_id", opt(q.opt_text(7))},
                           {"project_id", opt(q.opt_text(8))},
                           {"created_at", iso8601(q.integer(9))}};
  // Source meetings and evidence segments both come back in their stored position order.
  auto meetings = db_.prepare(
      "SELECT m.id, m.title, m.started_at_ms, m.created_at_ms FROM memory_meetings r "
      "JOIN meetings m ON m.id = r.meeting_id WHERE r.memory_id = ? ORDER BY r.position");
  meetings.bind(1, memory_id);
  memory["meetings"] = nlohmann::json::array();
  while (meetings.step()) {
    memory["meetings"].push_back({{"id", meetings.text(0)},
                                  {"title", opt(meetings.opt_text(1))},
                                  {"started_at", opt_time(meetings, 2)},
                                  {"created_at", iso8601(meetings.integer(3))}});
  }
  auto segments = db_.prepare(
      "SELECT meeting_id, start_ms, speaker, text FROM memory_segments WHERE memory_id = ? "
      "ORDER BY position");
  segments.bind(1, memory_id);
  memory["segments"] = nlohmann::json::array();
  while (segments.step()) {
    memory["segments"].push_back({{"meeting_id", segments.text(0)},
                                  {"start_ms", segments.integer(1)},
                                  {"speaker", opt(segments.opt_text(2))},
                                  {"text", segments.text(3)}});
  }
  return memory;
}

std::vector<MemoryRecord> Store::memories_for(const std::string& user_id, bool current_only,
                                              const std::string& space_first,
                                              const std::string& skip_only_from_meeting) {
  // The ids are collected under the lock, which is released at the end of the block because
  // memory_json takes the lock itself.
  std::vector<std::string> ids;
  {
    auto guard = db_.lock();
    // When skip_only_from_meeting is non-empty, memories whose only linked meeting is that one are
    // left out. Memories of space_first come first, then the rest, newest created first. Binding
    // current_only false makes "? = 0" true, so current and superseded memories are both listed.
    auto q = db_.prepare(
        "SELECT id FROM memories m WHERE user_id = ? AND (is_current = 1 OR ? = 0) "
        "AND NOT (? <> '' AND EXISTS (SELECT 1 FROM memory_meetings r WHERE r.memory_id = m.id "
        "AND r.meeting_id = ?) AND NOT EXISTS (SELECT 1 FROM memory_meetings r WHERE "
        "r.memory_id = m.id AND r.meeting_id <> ?)) "
        "ORDER BY (space_id IS NOT NULL AND space_id = ?) DESC, created_at_ms DESC");
    q.bind(1, user_id)
        .bind(2, current_only)
        .bind(3, skip_only_from_meeting)
        .bind(4, skip_only_from_meeting)
        .bind(5, skip_only_from_meeting)
        .bind(6, space_first);
    while (q.step()) ids.push_back(q.text(0));
  }
  std::vector<MemoryRecord> out;
  out.reserve(ids.size());
  // Each record is reloaded through memory_json, so it carries its meetings and evidence.
  for (const auto& id : ids) out.push_back(memory_json(id));
  return out;
}

void Store::delete_memory(const std::string& memory_id) {
  auto guard = db_.lock();
  auto q = db_.prepare("SELECT replaces_id FROM memories WHERE id = ?");
  q.bind(1, memory_id);
  // An unknown id is a no-op.
  if (!q.step()) return;
  const auto replaced = q.opt_text(0);
  // The three statements below change chain links and must succeed or fail together.
  Db::Transaction tx(db_);
  if (replaced) {
    // The former value is what was true before this one: it becomes current again, unless a
    // newer value still stands in its place.
    db_.prepare(
           "UPDATE memories SET is_current = 1, valid_until = NULL WHERE id = ? AND NOT EXISTS "
           "(SELECT 1 FROM memories n WHERE n.replaces_id = ? AND n.id <> ?)")
        .bind(1, *replaced)
        .bind(2, *replaced)
        .bind(3, memory_id)
        .run();
  }
  // Values that had replaced this one now replace the value before it.
  db_.prepare("UPDATE memories SET replaces_id = ? WHERE replaces_id = ?")
      .bind_opt(1, replaced)
      .bind(2, memory_id)
      .run();
  // The row is deleted last, after the chain updates above have read replaces_id.
  db_.prepare("DELETE FROM memories WHERE id = ?").bind(1, memory_id).run();
  tx.commit();
}

void Store::delete_memories_only_from(const std::string& meeting_id) {
  std::vector<std::string> ids;
  {
    // Picks memories that are linked to this meeting and to no other.
    auto guard = db_.lock();
    auto q = db_.prepare(
        "SELECT memory_id FROM memory_meetings r WHERE meeting_id = ? AND NOT EXISTS "
        "(SELECT 1 FROM memory_meetings o WHERE o.memory_id = r.memory_id AND o.meeting_id <> ?)");
    q.bind(1, meeting_id).bind(2, meeting_id);
    while (q.step()) ids.push_back(q.text(0));
  }
  // Newest first, so that a chain of values from this meeting unwinds to what stood before it.
  std::reverse(ids.begin(), ids.end());
  // Each delete_memory call takes the lock itself, so the collecting lock above had to be released
  // first.
  for (const auto& id : ids) delete_memory(id);
  auto guard = db_.lock();
  // Finally drops this meeting's links, including those of memories shared with other meetings,
  // which therefore survive without it.
  db_.prepare("DELETE FROM memory_meetings WHERE meeting_id = ?").bind(1, meeting_id).run();
}

void Store::store_empty_analysis(const std::string& meeting_id) {
  auto guard = db_.lock();
  // Replaces any earlier analysis row with a NULL summary and an empty topic list. Decisions and
  // action items are not touched.
  db_.prepare(
         "INSERT OR REPLACE INTO analyses (meeting_id, summary_json, topics_json, created_at_ms) "
         "VALUES (?, NULL, '[]', ?)")
      .bind(1, meeting_id)
      .bind(2, now_ms())
      .run();
}

void Store::store_analysis(const std::string& meeting_id, const AnalysisResult& result) {
  // Held throughout, so the meeting cannot be deleted between the check and the writes.
  auto outer = db_.lock();
  // meeting() and delete_memories_only_from take the same lock again while outer is held. An empty
  // user_id means the lookup accepts any owner.
  const auto meeting = this->meeting({}, meeting_id);
  if (!meeting) return;
  // Memories of an earlier analysis of this meeting give way to the new ones.
  delete_memories_only_from(meeting_id);
  auto guard = db_.lock();
  // Decisions and action items are replaced wholesale, and the analysis row is overwritten by
  // INSERT OR REPLACE, all in one transaction.
  Db::Transaction tx(db_);
  const std::int64_t now = now_ms();
  db_.prepare("DELETE FROM decisions WHERE meeting_id = ?").bind(1, meeting_id).run();
  db_.prepare("DELETE FROM action_items WHERE meeting_id = ?").bind(1, meeting_id).run();
  nlohmann::json topics = nlohmann::json::array();
  for (const auto& t : result.topics) topics.push_back({{"name", t}});
  db_.prepare(
         "INSERT OR REPLACE INTO analyses (meeting_id, summary_json, topics_json, created_at_ms) "
         "VALUES (?, ?, ?, ?)")
      .bind(1, meeting_id)
      .bind_opt(2, result.summary.is_null() ? std::nullopt
                                            : std::optional<std::string>(result.summary.dump()))
      .bind(3, topics.dump())
      .bind(4, now)
      .run();
  // Positions are zero-based per list and give the order analysis_json returns.
  int position = 0;
  for (const auto& d : result.decisions) {
    auto s = db_.prepare(
        "INSERT INTO decisions (id, meeting_id, position, content, decided_at_ms) "
        "VALUES (?, ?, ?, ?, ?)");
    s.bind(1, random_id("dec")).bind(2, meeting_id).bind(3, position++).bind(4, d.content);
    if (d.decided_at_ms)
      s.bind(5, *d.decided_at_ms);
    else
      s.bind_null(5);
    s.run();
  }
  position = 0;
  for (const auto& a : result.action_items) {
    db_.prepare(
           "INSERT INTO action_items (id, user_id, meeting_id, position, title, owner, due_date, "
           "status, created_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, 'open', ?)")
        .bind(1, random_id("act"))
        .bind(2, meeting->user_id)
        .bind(3, meeting_id)
        .bind(4, position++)
        .bind(5, a.title)
        .bind_opt(6, a.owner)
        .bind_opt(7, a.due_date)
        .bind(8, now)
        .run();
  }
  for (std::size_t i = 0; i < result.memories.size(); ++i) {
    const auto& m = result.memories[i];
    const std::string id = random_id("mem");
    std::optional<std::string> replaces;
    // A replaced id is accepted only if it names an existing memory of the same user. Otherwise
    // the new memory is stored without a predecessor.
    if (!m.replaces_memory_id.empty()) {
      auto check = db_.prepare("SELECT 1 FROM memories WHERE id = ? AND user_id = ?");
      check.bind(1, m.replaces_memory_id).bind(2, meeting->user_id);
      if (check.step()) replaces = m.replaces_memory_id;
    }
    // valid_from falls back from the analysed value, to the meeting's start, to the current time.
    const std::string valid_from =
        !m.valid_from.empty()
            ? m.valid_from
            : (meeting->started_at_ms ? iso8601(*meeting->started_at_ms) : iso8601(now));
    db_.prepare(
           "INSERT INTO memories (id, user_id, memory_type, title, content, is_current, "
           "valid_from, replaces_id, space_id, project_id, created_at_ms) "
           "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, meeting->user_id)
        .bind(3, m.memory_type)
        .bind_opt(4, m.title)
        .bind(5, m.content)
        .bind(6, valid_from)
        .bind_opt(7, replaces)
        .bind_opt(8, meeting->space_id)
        .bind_opt(9, meeting->project_id)
        .bind(10, now + static_cast<std::int64_t>(i))
        .run();
    // The superseded value stops being current at the moment the new one starts, so the two
    // validity ranges meet without a gap.
    if (replaces) {
      db_.prepare("UPDATE memories SET is_current = 0, valid_until = ? WHERE id = ?")
          .bind(1, valid_from)
          .bind(2, *replaces)
          .run();
    }
    // The new memory's only source is this meeting, at position 0. That is what lets
    // delete_memories_only_from remove it on re-analysis.
    db_.prepare("INSERT INTO memory_meetings (memory_id, meeting_id, position) VALUES (?, ?, 0)")
        .bind(1, id)
        .bind(2, meeting_id)
        .run();
    int p = 0;
    for (const auto& e : m.evidence) {
      db_.prepare(
             "INSERT INTO memory_segments (memory_id, position, meeting_id, start_ms, speaker, "
             "text) VALUES (?, ?, ?, ?, ?, ?)")
          .bind(1, id)
          .bind(2, p++)
          .bind(3, meeting_id)
          .bind(4, e.start_ms)
          .bind_opt(5, e.speaker)
          .bind(6, e.text)
          .run();
    }
  }
  if (!result.title.empty()) {
    // The analysed title fills in only a meeting that has no title yet, so a title set by the user
    // is kept.
    db_.prepare("UPDATE meetings SET title = ? WHERE id = ? AND title IS NULL")
        .bind(1, result.title)
        .bind(2, meeting_id)
        .run();
  }
  tx.commit();
}

nlohmann::json Store::action_item_json(const std::string& item_id) {
  auto guard = db_.lock();
  auto q = db_.prepare(
      "SELECT id, title, owner, due_date, status, meeting_id FROM action_items WHERE id = ?");
  q.bind(1, item_id);
  // A missing item yields JSON null.
  if (!q.step()) return nullptr;
  return {{"id", q.text(0)},
          {"title", q.text(1)},
          {"owner", opt(q.opt_text(2))},
          {"due_date", opt(q.opt_text(3))},
          {"status", q.text(4)},
          {"meeting_id", q.text(5)}};
}

nlohmann::json Store::analysis_json(const std::string& meeting_id) {
  // Defaults make a meeting with no analysis row return null and empty lists instead of failing.
  nlohmann::json analysis = {{"summary", nullptr},
                             {"decisions", nlohmann::json::array()},
                             {"action_items", nlohmann::json::array()},
                             {"topics", nlohmann::json::array()}};
  std::vector<std::string> items;
  {
    auto guard = db_.lock();
    auto a = db_.prepare("SELECT summary_json, topics_json FROM analyses WHERE meeting_id = ?");
    a.bind(1, meeting_id);
    if (a.step()) {
      // Parsing with exceptions off means malformed stored text yields a discarded JSON value
      // rather than throwing.
      if (!a.is_null(0)) analysis["summary"] = nlohmann::json::parse(a.text(0), nullptr, false);
      analysis["topics"] = nlohmann::json::parse(a.text(1), nullptr, false);
    }
    auto d = db_.prepare(
        "SELECT content, decided_at_ms FROM decisions WHERE meeting_id = ? ORDER BY position");
    d.bind(1, meeting_id);
    while (d.step()) {
      analysis["decisions"].push_back(
          {{"content", d.text(0)},
           {"decided_at_ms",
            d.is_null(1) ? nlohmann::json(nullptr) : nlohmann::json(d.integer(1))}});
    }
    auto i = db_.prepare("SELECT id FROM action_items WHERE meeting_id = ? ORDER BY position");
    i.bind(1, meeting_id);
    while (i.step()) items.push_back(i.text(0));
  }
  // Item ids are gathered under the lock and loaded afterwards, because action_item_json takes the
  // lock itself.
  for (const auto& id : items) analysis["action_items"].push_back(action_item_json(id));
  return analysis;
}

}  // namespace mirevo::service
