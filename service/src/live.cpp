/*
 * Drives one live meeting stream. `on_text` turns the client's JSON control messages into a
 * session start, pauses and an end, and `on_binary` decodes audio frames into samples for the
 * pipeline's live session. The first text message must be session.start: `start` checks the token,
 * the meeting and the sample rate, then opens the session behind a StoringSink that writes each
 * final transcript segment to the store on its way to the client. When recording is on, raw frame
 * payloads are also appended to one file per source, and the destructor closes those files.
 * session.end runs the blocking finish on a worker, which then sends the stored transcript.
 */
#include "live.h"

#include <cstring>
#include <filesystem>

#include "log.h"

namespace mirevo::service {

namespace {

// Stores every final transcript segment before it reaches the client, so the transcript is kept
// even when the client is gone.
class StoringSink final : public LiveSink {
 public:
  StoringSink(Store& store, std::string meeting_id, std::shared_ptr<LiveSink> client)
      : store_(store), meeting_id_(std::move(meeting_id)), client_(std::move(client)) {}

  // A message is stored only when it is a transcript.final object with a string text and a numeric
  // start_ms. Every message, stored or not, is forwarded to the client at the end.
  void send(nlohmann::json message) override {
    if (message.is_object() && message.value("type", "") == "transcript.final") {
      const auto text = message.find("text");
      const auto start = message.find("start_ms");
      const auto speaker = message.find("speaker");
      if (text != message.end() && text->is_string() && start != message.end() &&
          start->is_number()) {
        // A negative start_ms is clamped, so -40 becomes 0. A missing or non-string speaker
        // becomes an empty name.
        TranscriptLine line{std::max<std::int64_t>(0, start->get<std::int64_t>()),
                            speaker != message.end() && speaker->is_string()
                                ? speaker->get<std::string>()
                                : std::string(),
                            text->get<std::string>()};
        // An empty text is not stored, but the message is still forwarded below.
        if (!line.text.empty()) store_.append_segments(meeting_id_, {line});
      }
    }
    client_->send(std::move(message));
  }

 private:
  Store& store_;
  std::string meeting_id_;
  std::shared_ptr<LiveSink> client_;
};

}  // namespace

LiveConnection::LiveConnection(Services& services, std::string meeting_id,
                               std::shared_ptr<LiveSink> client)
    : s_(services), meeting_id_(std::move(meeting_id)), client_(std::move(client)) {}

// Closes whichever recording files `record` opened. The closing log line is written only if a
// session was started; it carries the frame and drop counters and whether session.end arrived.
LiveConnection::~LiveConnection() {
  for (auto*& f : audio_files_) {
    if (f) std::fclose(f);
  }
  if (session_) {
    log_line("info", "live_closed",
             {{"meeting", meeting_id_},
              {"frames", frames_},
              {"dropped_frames", dropped_},
              {"ended", ended_}});
  }
}

// Queues a fatal error for the client and returns the close for the caller to perform. The same
// message text is both the error message and the close reason.
std::optional<LiveClose> LiveConnection::refuse(int close_code, const std::string& code,
                                                const std::string& message) {
  client_->send({{"type", "error"}, {"code", code}, {"message", message}, {"fatal", true}});
  return LiveClose{close_code, message};
}

std::optional<LiveClose> LiveConnection::on_text(std::string_view text) {
  // Parsing without exceptions: malformed JSON gives a discarded value, which is not an object, so
  // `type` stays empty.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  const std::string type =
      message.is_object() && message.contains("type") && message["type"].is_string()
          ? message["type"].get<std::string>()
          : std::string();
  // Before a session exists, anything but session.start closes with 4400, including malformed
  // text.
  if (!session_) {
    if (type != "session.start") {
      return refuse(4400, "bad_request", "El primer mensaje debe ser session.start.");
    }
    return start(message);
  }
  if (type == "audio.pause") {
    // Pauses that arrive after session.end are ignored.
    if (!ended_) session_->on_pause();
  } else if (type == "session.end") {
    // A repeated session.end is ignored, so `finish` is submitted only once.
    if (ended_) return std::nullopt;
    ended_ = true;
    // The pipeline may take a while to finish its last utterances: wait on a worker, then answer
    // with the whole stored transcript.
    s_.workers.submit(
        [session = session_, client = client_, &store = s_.store, meeting = meeting_id_] {
          session->finish();
          client->send({{"type", "session.ended"}, {"segments", store.all_segments_json(meeting)}});
        });
  } else if (type == "session.start") {
    // A second session.start gets a non-fatal error, and the stream goes on.
    client_->send({{"type", "error"},
                   {"code", "bad_request"},
                   {"message", "La sesión ya empezó."},
                   {"fatal", false}});
  }
  // Other messages are ignored: newer clients may send types this service does not know.
  return std::nullopt;
}

std::optional<LiveClose> LiveConnection::start(const nlohmann::json& message) {
  const auto token = message.find("token");
  // A missing or non-string token gets the same answer as an expired one.
  if (token == message.end() || !token->is_string()) {
    return refuse(4401, "unauthorized", "Tu sesión expiró: vuelve a iniciar sesión.");
  }
  const auto verified = s_.identity.verify_id_token(token->get<std::string>());
  if (const auto* problem = std::get_if<TokenProblem>(&verified)) {
    return refuse(4401, "unauthorized",
                  *problem == TokenProblem::Expired
                      ? "Tu sesión expiró: vuelve a iniciar sesión."
                      : "La sesión no es válida: vuelve a iniciar sesión.");
  }
  const auto& user = std::get<AuthUser>(verified);
  // The lookup gets the verified user's id along with the meeting id. When no meeting comes back,
  // the stream closes with 4404.
  const auto meeting = s_.store.meeting(user.id, meeting_id_);
  if (!meeting) return refuse(4404, "not_found", "La reunión no existe.");
  // Only these three statuses refuse with 4409; every other status may stream.
  if (meeting->status == "processing" || meeting->status == "completed" ||
      meeting->status == "failed") {
    return refuse(4409, "conflict", "La reunión ya terminó.");
  }
  // sample_rate is optional. When present it must be a number equal to 16000: 16000.0 passes,
  // while 44100 or the string "16000" is refused.
  if (const auto rate = message.find("sample_rate");
      rate != message.end() && !(rate->is_number() && rate->get<double>() == 16000)) {
    return refuse(4400, "bad_request", "Solo se admite audio a 16000 Hz.");
  }
  LiveStart start;
  start.user_id = user.id;
  start.meeting = s_.store.meeting_info(meeting_id_);
  if (const auto sources = message.find("sources");
      sources != message.end() && sources->is_array()) {
    for (const auto& s : *sources) {
      // Unknown names and non-string entries are skipped, and duplicates are kept. An absent or
      // non-array sources field leaves the list empty.
      if (s == "mic" || s == "system") start.sources.push_back(s.get<std::string>());
    }
  }
  {
    // The database lock is held only for this query; the block releases it before the store calls
    // below.
    auto guard = s_.db.lock();
    auto q = s_.db.prepare("SELECT had_stream FROM meetings WHERE id = ?");
    q.bind(1, meeting_id_);
    // A missing row or a zero had_stream gives resumed = false.
    start.resumed = q.step() && q.integer(0) != 0;
  }
  start.resume_after_ms = s_.store.last_segment_start_ms(meeting_id_);
  start.memories = s_.store.memories_for(user.id, true, meeting->space_id.value_or(""));
  // This runs after had_stream was read above, so `resumed` reflects earlier streams only.
  s_.store.mark_streamed(meeting_id_);
  user_id_ = user.id;
  recording_ = meeting->recording_enabled;
  // session.ready is queued before the pipeline session exists, so it goes out ahead of anything
  // the session sends.
  client_->send({{"type", "session.ready"},
                 {"meeting_id", meeting_id_},
                 {"resumed", start.resumed},
                 {"sample_rate", 16000}});
  // The session gets the storing wrapper rather than the client sink, and this connection keeps
  // its own reference to it.
  storing_sink_ = std::make_shared<StoringSink>(s_.store, meeting_id_, client_);
  session_ = s_.pipeline.start_live(std::move(start), storing_sink_);
  // A null session is treated as a broken invariant and ends the process.
  if (!session_) fatal("el pipeline no devolvió una sesión en vivo");
  log_line("info", "live_started", {{"meeting", meeting_id_}, {"recording", recording_}});
  return std::nullopt;
}

void LiveConnection::on_binary(std::string_view bytes) {
  // 1 byte source, 4 bytes little-endian timestamp, then 16-bit samples. A malformed frame is
  // dropped and the stream goes on.
  if (!session_ || ended_ || bytes.size() < 5 || (bytes.size() - 5) % 2 != 0 ||
      static_cast<unsigned char>(bytes[0]) > 1) {
    ++dropped_;
    return;
  }
  ++frames_;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // Example: header bytes 0x10 0x27 0x00 0x00 give 0x2710, which is 10000 ms.
  const std::uint32_t at_ms =
      static_cast<std::uint32_t>(b[1]) | (static_cast<std::uint32_t>(b[2]) << 8) |
      (static_cast<std::uint32_t>(b[3]) << 16) | (static_cast<std::uint32_t>(b[4]) << 24);
  const std::size_t count = (bytes.size() - 5) / 2;
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Two little-endian bytes are reinterpreted as a signed sample, so 0xFF 0xFF becomes -1.
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[5 + 2 * i]) |
                                           (static_cast<std::uint16_t>(b[6 + 2 * i]) << 8));
  }
  // The recording gets the payload bytes as received, without the 5-byte header.
  if (recording_) record(b[0], bytes.substr(5));
  // The source byte is 0 or 1 here, matching Microphone and SystemAudio.
  session_->on_audio(static_cast<AudioSource>(b[0]), at_ms, samples);
}

void LiveConnection::record(int source, std::string_view pcm) {
  // Index 0 or 1 from the source byte; each file is opened lazily on the first recorded frame of
  // its source.
  auto& file = audio_files_[source];
  if (!file) {
    // The meeting check runs only while that source's file is not yet open, so later frames skip
    // the lookup.
    if (!s_.store.meeting(user_id_, meeting_id_)) {
      recording_ = false;  // deleted while streaming: keep nothing
      return;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(s_.config.data_dir) / "audio" / meeting_id_;
    std::error_code ec;
    // Directory errors are not acted on here; a failure surfaces as fopen failing below.
    fs::create_directories(dir, ec);
    // Raw 16 kHz mono s16le, appended across reconnections.
    const fs::path path = dir / (source == 0 ? "live-mic.pcm" : "live-system.pcm");
    file = std::fopen(path.c_str(), "ab");
    if (!file) {
      // Any open failure turns recording off for the rest of this connection, for both sources.
      recording_ = false;
      log_line("error", "recording_failed", {{"meeting", meeting_id_}});
      return;
    }
  }
  std::fwrite(pcm.data(), 1, pcm.size(), file);
}

}  // namespace mirevo::service
