// The workspace records of every user: spaces, projects, meetings, transcripts, analyses, action
// items and memories, with the JSON forms the REST API returns. Every method scopes by user where
// a user is given, takes the database lock itself and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "pipeline_port.h"

namespace mirevo::service {

struct MeetingRow {
  std::string id;
  std::string user_id;
  std::optional<std::string> title;
  std::optional<std::string> space_id;    // as stored (also when the space is archived)
  std::optional<std::string> project_id;  // as stored
  std::string status;
  bool recording_enabled = false;
  std::string language;
  std::optional<std::string> upload_path;  // an upload still to transcribe
  bool analyze_after = true;
  std::optional<std::int64_t> started_at_ms;
};

class Store {
 public:
  explicit Store(Db& db) : db_(db) {}
  Db& db() { return db_; }

  // The meeting when it exists and belongs to the user (empty user: any owner).
  std::optional<MeetingRow> meeting(const std::string& user_id, const std::string& meeting_id);
  nlohmann::json meeting_json(const std::string& meeting_id);
  // {items, total, limit, offset}, newest first.
  nlohmann::json meeting_page(const std::string& user_id, std::int64_t limit, std::int64_t offset);
  MeetingInfo meeting_info(const std::string& meeting_id);
  std::vector<std::string> meetings_in_status(const std::string& status);
  void set_status(const std::string& meeting_id, const std::string& status);
  void mark_streamed(const std::string& meeting_id);

  // Appends segments after the last one; returns their stored records.
  nlohmann::json append_segments(const std::string& meeting_id,
                                 const std::vector<TranscriptLine>& lines);
  std::vector<TranscriptLine> transcript_lines(const std::string& meeting_id);
  std::int64_t last_segment_start_ms(const std::string& meeting_id);
  nlohmann::json all_segments_json(const std::string& meeting_id);
  nlohmann::json segment_json_page(const std::string& meeting_id, std::int64_t after, int limit);

  nlohmann::json memory_json(const std::string& memory_id);  // null when missing
  // All memories of a user as `MemoryRecord`s; `space_first` puts that space's first.
  std::vector<MemoryRecord> memories_for(const std::string& user_id, bool current_only,
                                         const std::string& space_first = {},
                                         const std::string& skip_only_from_meeting = {});
  // Deletes a memory; when it had replaced an older value, that value becomes current again.
  void delete_memory(const std::string& memory_id);
  // Deletes the memories whose only source is this meeting.
  void delete_memories_only_from(const std::string& meeting_id);

  void store_analysis(const std::string& meeting_id, const AnalysisResult& result);
  void store_empty_analysis(const std::string& meeting_id);
  nlohmann::json analysis_json(const std::string& meeting_id);
  nlohmann::json action_item_json(const std::string& item_id);

 private:
  Db& db_;
};

}  // namespace mirevo::service
