#pragma once
// Client for an OpenAI-compatible provider: speech recognition through
// /v1/audio/transcriptions and language models through /v1/chat/completions (plain or
// streamed). A hosted provider and a local server that speaks the same API serve alike.
//
// Threading: every call is synchronous and uses its own connection, so one `HttpProvider` may be
// used from several threads at once. Calls block for up to the configured time-out; never call
// them from a network event loop.
//
// The API key travels only in the Authorization header; it is never logged or put in messages.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/result.h"

namespace mirevo::pipeline {

struct ProviderSettings {
  std::string base_url;  // empty: no provider configured
  std::string api_key;
  std::string transcribe_model = "whisper-1";
  std::string chat_model = "gpt-4o-mini";
  std::string language = "es";
  long timeout_ms = 60000;              // whole request (non-streamed)
  long stream_idle_timeout_ms = 30000;  // longest silence inside a streamed answer
  long connect_timeout_ms = 10000;

  bool configured() const { return !base_url.empty(); }

  // MIREVO_AI_BASE_URL, MIREVO_AI_API_KEY, MIREVO_AI_TRANSCRIBE_MODEL, MIREVO_AI_CHAT_MODEL,
  // MIREVO_AI_TIMEOUT_MS; unset variables keep the defaults above.
  static ProviderSettings from_env();
};

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

struct ChatOptions {
  bool json_object = false;  // ask for a JSON object reply
  double temperature = 0.2;
  int max_tokens = 0;  // 0: provider default
};

// A running transcript of an open utterance is asked in the short form; a closing one asks for
// the detailed form, which carries the provider's own segmentation.
enum class TranscriptKind { kRunning, kFinal };

// Returns false to stop a streamed answer early (the call then fails with code "cancelled").
using DeltaSink = std::function<bool(std::string_view)>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual bool configured() const = 0;
  // `pcm` is 16 kHz mono signed 16-bit audio.
  virtual Result<std::string> transcribe(std::span<const int16_t> pcm, TranscriptKind kind) = 0;
  virtual Result<std::string> chat(const std::vector<ChatMessage>& messages,
                                   const ChatOptions& options) = 0;
  virtual Status chat_stream(const std::vector<ChatMessage>& messages, const ChatOptions& options,
                             const DeltaSink& on_delta) = 0;
};

class HttpProvider final : public Provider {
 public:
  explicit HttpProvider(ProviderSettings settings);
  bool configured() const override { return settings_.configured(); }
  Result<std::string> transcribe(std::span<const int16_t> pcm, TranscriptKind kind) override;
  Result<std::string> chat(const std::vector<ChatMessage>& messages,
                           const ChatOptions& options) override;
  Status chat_stream(const std::vector<ChatMessage>& messages, const ChatOptions& options,
                     const DeltaSink& on_delta) override;

  const ProviderSettings& settings() const { return settings_; }

 private:
  std::string url(std::string_view path) const;
  ProviderSettings settings_;
};

// Maps an HTTP status (0: no reply) and a transport failure to the codes the app understands.
Failure provider_failure(long http_status, bool timed_out, std::string_view detail);

// Incremental parser of an event-stream body of chat completion chunks.
class ChatStreamParser {
 public:
  // Feeds raw bytes; calls `on_delta` for each content piece. Returns false once the sink asked
  // to stop. `done()` turns true at the "[DONE]" marker.
  bool feed(std::string_view bytes, const DeltaSink& on_delta);
  bool done() const { return done_; }

 private:
  std::string pending_;
  bool done_ = false;
};

}  // namespace mirevo::pipeline
