// The seam between the meeting service and its analysis/transcription pipeline.
//
// The service owns the network, the database and every stored record. A pipeline only computes:
// it receives audio, questions and transcripts as values, and hands back messages and results as
// values; the service stores them. A pipeline never opens the service's database.
//
// Threads: the service calls the blocking operations (`answer`, `ask`, `analyze`,
// `transcribe_file`, `LiveSession::finish`) from its own worker threads, never from a network
// thread, so they may take as long as the provider needs. Several calls may run at once, for
// different users and meetings: a pipeline must be safe to use from many threads at the same time.
// `LiveSession::on_audio` and `on_pause` come from a network thread and must return quickly (hand
// heavy work to your own threads).
//
// Failures are values: every operation that can fail returns `PipelineFailure` with one of the
// codes the clients know ("not_configured", "timeout", "rate_limited", "provider_error") and a
// Spanish message; the service turns them into HTTP statuses with `http_status_for`.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace mirevo::service {

struct PipelineFailure {
  std::string code;     // "not_configured", "timeout", "rate_limited", "provider_error"
  std::string message;  // Spanish, shown to the user as is
};

// REST status for a pipeline failure: 503 not_configured, 504 timeout, 429 rate_limited, else 502.
int http_status_for(const PipelineFailure& failure);

template <typename T>
using PipelineResult = std::variant<T, PipelineFailure>;

// ---------------------------------------------------------------------------------------------
// Records handed to the pipeline (values; the pipeline may keep copies).

// One memory as the service stores it: exactly the JSON memory record the REST API returns
// (`id`, `memory_type`, `title`, `content`, `is_current`, `valid_from`, `valid_until`,
// `meetings`, `segments`) plus `space_id` and `project_id` (null when none).
using MemoryRecord = nlohmann::json;

struct TranscriptLine {
  std::int64_t start_ms = 0;
  std::string speaker;  // display name; may be empty
  std::string text;
};

struct MeetingInfo {
  std::string id;
  std::string title;  // empty when the meeting has no title yet
  std::string space_id;
  std::string project_id;
  std::string language;    // "es"
  std::string started_at;  // ISO 8601, or empty
};

// ---------------------------------------------------------------------------------------------
// Live meeting stream (one `LiveSession` per WebSocket connection).

enum class AudioSource : std::uint8_t { Microphone = 0, SystemAudio = 1 };

// Messages from a live session to its client. Thread-safe: may be called from any thread, also
// after the connection went away (the message is then dropped). Never blocks: the connection's
// outgoing queue is bounded; when it is full, `transcript.partial` messages are dropped first and
// a client that falls far behind is disconnected (it reconnects and resumes).
//
// Every `transcript.final` message ({type, segment_id, speaker, text, start_ms}) is stored by the
// service as a transcript segment of the meeting before it is forwarded, so the pipeline does not
// store transcripts itself. Other messages (`transcript.partial`, `transcript.dropped`,
// `question.detected`, non-fatal `error`) are forwarded unchanged.
class LiveSink {
 public:
  virtual ~LiveSink() = default;
  virtual void send(nlohmann::json message) = 0;
};

struct LiveStart {
  std::string user_id;
  MeetingInfo meeting;
  std::vector<std::string> sources;  // "mic", "system"
  int sample_rate_hz = 16000;
  bool resumed = false;                // a reconnection to a meeting that had a stream before
  std::int64_t resume_after_ms = 0;    // meeting time of the last stored segment's start
  std::vector<MemoryRecord> memories;  // the user's current memories, for question context
};

class LiveSession {
 public:
  // Destruction means the connection dropped or ended: stop promptly without blocking. Calls on
  // the sink after that are harmless.
  virtual ~LiveSession() = default;

  // One binary frame: `at_ms` is the meeting time of its first sample (pauses not counted);
  // samples are 16 kHz mono. Called in arrival order, one call at a time, on a network thread.
  virtual void on_audio(AudioSource source, std::uint32_t at_ms,
                        std::span<const std::int16_t> samples) = 0;
  // The user paused listening; audio simply resumes later with continuing timestamps.
  virtual void on_pause() = 0;
  // The user finished: finish pending utterances and send their `transcript.final` messages.
  // Returns once all were sent (the service then answers `session.ended` with the stored
  // transcript). Called once, from a worker thread; may block (the client waits up to 20 s).
  virtual void finish() = 0;
};

// ---------------------------------------------------------------------------------------------
// Copilot answer stream.

struct AnswerRequest {
  std::string user_id;
  MeetingInfo meeting;
  std::string question;
  std::string question_id;
  std::string speaker_id;
  std::int64_t detected_at_ms = 0;
  std::vector<TranscriptLine> transcript;  // the meeting's stored transcript so far
  std::vector<MemoryRecord> memories;      // the user's current memories
};

// Events of one answer; the service writes each as an event-stream event as it comes. Called from
// the thread that runs `answer`.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // `sources`: list of memory records the answer draws on. Send it first (or not at all).
  virtual void context(nlohmann::json sources) = 0;
  virtual void delta(const std::string& text) = 0;
  virtual void error(const PipelineFailure& failure) = 0;
  // True once the client went away; stop working and return soon.
  virtual bool cancelled() const = 0;
};

// ---------------------------------------------------------------------------------------------
// Ask (free question over the user's memory).

struct AskRequest {
  std::string user_id;
  std::string question;
  std::string space_id;                // empty: the whole memory
  std::vector<MemoryRecord> memories;  // the user's memories (current and replaced), space first
};

// `answer` in light markup with citation markers [n]; `sources` numbered from 1, each naming the
// memory it cites by its id.
struct AskAnswer {
  std::string answer;
  struct Source {
    int number = 0;
    std::string memory_id;
  };
  std::vector<Source> sources;
};

// ---------------------------------------------------------------------------------------------
// Analysis of a finished meeting.

struct AnalysisRequest {
  std::string user_id;
  MeetingInfo meeting;
  std::vector<TranscriptLine> transcript;
  std::vector<MemoryRecord> memories;  // the user's current memories, to detect replaced values
};

struct NewMemory {
  std::string memory_type;  // fact, decision, person, preference, commitment, deadline,
                            // project_state, concept
  std::string title;        // may be empty (stored as null)
  std::string content;
  std::string valid_from;  // plain date or instant; may be empty
  // When this value replaces an older one (the same fact, changed), that memory's id: the service
  // marks it no longer current, with `valid_until` set. Deleting this memory later makes the
  // older one current again.
  std::string replaces_memory_id;
  std::vector<TranscriptLine> evidence;  // the segments it came from (first one is the source)
};

struct AnalysisResult {
  std::string title;       // suggested title; used only when the meeting has none
  nlohmann::json summary;  // {executive_summary, structured_summary{...}} or null
  struct Decision {
    std::string content;
    std::optional<std::int64_t> decided_at_ms;
  };
  std::vector<Decision> decisions;
  struct ActionItem {
    std::string title;
    std::string owner;     // empty: none
    std::string due_date;  // YYYY-MM-DD or instant; empty: none
  };
  std::vector<ActionItem> action_items;
  std::vector<std::string> topics;
  std::vector<NewMemory> memories;
};

// ---------------------------------------------------------------------------------------------
// Transcription of an uploaded recording.

struct FileTranscript {
  std::vector<TranscriptLine> segments;
  std::int64_t duration_ms = 0;
};

// ---------------------------------------------------------------------------------------------

class Pipeline {
 public:
  virtual ~Pipeline() = default;

  // Called on a network thread when a live stream has been accepted (after `session.ready` was
  // queued). Must not block. The session keeps the sink for as long as it likes.
  virtual std::unique_ptr<LiveSession> start_live(LiveStart start,
                                                  std::shared_ptr<LiveSink> sink) = 0;

  // Streams one copilot answer into `sink`; returns when done, failed or cancelled.
  virtual void answer(const AnswerRequest& request, AnswerSink& sink) = 0;

  virtual PipelineResult<AskAnswer> ask(const AskRequest& request) = 0;

  virtual PipelineResult<AnalysisResult> analyze(const AnalysisRequest& request) = 0;

  // `path` is the uploaded file as received (any common audio or video container).
  virtual PipelineResult<FileTranscript> transcribe_file(const std::string& path,
                                                         const std::string& language) = 0;

  // A quick look at an uploaded file before the upload is accepted: a failure ("invalid_audio",
  // "too_large") refuses it with its Spanish message, so that a file that is not audio never
  // puts its meeting into processing. Called on a worker thread; reads only the file's start.
  virtual std::optional<PipelineFailure> check_upload(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
};

// The pipeline used until a real one is configured: live streams get one non-fatal `error` with
// code "not_configured" and go on receiving audio; answers end with an `error` event; every other
// operation fails with "not_configured".
std::unique_ptr<Pipeline> make_unconfigured_pipeline();

// Provided by the pipeline library when it is built in (the service then defines
// MIREVO_HAVE_PIPELINE). `data_dir` is the service's data folder, for the pipeline's own files.
std::unique_ptr<Pipeline> make_pipeline(const std::string& data_dir);

}  // namespace mirevo::service
