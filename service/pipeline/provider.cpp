/*
 * Talks to an OpenAI-compatible HTTP API through libcurl. Each call builds a fresh easy handle
 * with the shared options and headers, performs the request in a blocking way, and maps curl
 * errors and non-200 replies through `provider_failure`. Plain calls collect the whole reply and
 * read one JSON field. Streamed chat passes each received chunk through `on_stream_bytes` into a
 * `ChatStreamParser`, which cuts event-stream lines and hands each content delta to the caller's
 * sink. When the sink returns false, the write callback fails, curl aborts the transfer, and the
 * call reports "cancelled".
 */
#include "pipeline/provider.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "pipeline/wav.h"

namespace mirevo::pipeline {
namespace {

using json = nlohmann::json;

// `curl_global_init` must run once before any handle is made and is not thread-safe. `call_once`
// guarantees that even when the first requests start on several threads. Without it no handle
// could work, so failure aborts.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

// Treats an empty variable as unset. An empty MIREVO_AI_BASE_URL therefore leaves the provider
// unconfigured.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::move(fallback);
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

CurlPtr new_handle() {
  global_init();
  CurlPtr h(curl_easy_init());
  if (!h) std::abort();  // out of memory
  return h;
}

// The Authorization header is left out when no key is set, as for a local server. "Expect:"
// removes curl's automatic Expect: 100-continue on large POST bodies such as the WAV upload. Curl
// keeps only a pointer to the list, so callers hold the result until the request ends.
SlistPtr headers(const ProviderSettings& s, bool json_body) {
  curl_slist* list = nullptr;
  if (!s.api_key.empty()) {
    const std::string auth = "Authorization: Bearer " + s.api_key;
    list = curl_slist_append(list, auth.c_str());
  }
  if (json_body) list = curl_slist_append(list, "Content-Type: application/json");
  list = curl_slist_append(list, "Expect:");
  return SlistPtr(list);
}

// Returning fewer bytes than given would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void common_options(CURL* h, const ProviderSettings& s, const std::string& url, curl_slist* hdrs) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  // Without NOSIGNAL, curl may use signals for DNS time-outs, which cannot be used from several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  // A provider must not be able to send the key elsewhere by redirecting.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
}

// The message a provider puts in its error body, shortened; never echoes request headers.
std::string error_detail(const std::string& body) {
  // Parsing without exceptions yields a discarded value on bad JSON. It is not an object, so the
  // detail stays empty. Both `{"error":{"message":...}}` and `{"error":"..."}` are accepted.
  auto parsed = json::parse(body, nullptr, false);
  std::string msg;
  if (parsed.is_object() && parsed.contains("error")) {
    const auto& e = parsed["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string())
      msg = e["message"].get<std::string>();
    else if (e.is_string())
      msg = e.get<std::string>();
  }
  if (msg.size() > 200) msg.resize(200);
  return msg;
}

Failure transport_failure(CURLcode rc, long status, const std::string& body) {
  // A curl time-out wins over everything else. Any other curl error reports status 0 with curl's
  // own text. Only a completed exchange carries its HTTP status and body detail.
  if (rc == CURLE_OPERATION_TIMEDOUT) return provider_failure(0, true, "");
  if (rc != CURLE_OK) return provider_failure(0, false, curl_easy_strerror(rc));
  return provider_failure(status, false, error_detail(body));
}

// Runs a request whose whole reply is wanted in `body`; anything but a 200 is a failure.
std::optional<Failure> perform_collecting(CURL* h, long timeout_ms, std::string& body) {
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Read even after a transport error; with no reply the status stays 0.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) return transport_failure(rc, status, body);
  return std::nullopt;
}

json chat_body(const ProviderSettings& s, const std::vector<ChatMessage>& messages,
               const ChatOptions& o, bool stream) {
  json msgs = json::array();
  for (const auto& m : messages) msgs.push_back({{"role", m.role}, {"content", m.content}});
  json body = {{"model", s.chat_model}, {"messages", msgs}, {"temperature", o.temperature}};
  // For example, `max_tokens = 0` sends no limit, while 500 sends `"max_tokens": 500`. The
  // temperature is always sent.
  if (o.max_tokens > 0) body["max_tokens"] = o.max_tokens;
  if (o.json_object) body["response_format"] = {{"type", "json_object"}};
  if (stream) body["stream"] = true;
  return body;
}

Result<std::string> not_configured() {
  return Failure{codes::kNotConfigured, "Falta configurar el proveedor de IA."};
}

}  // namespace

ProviderSettings ProviderSettings::from_env() {
  ProviderSettings s;
  s.base_url = env_or("MIREVO_AI_BASE_URL", "");
  s.api_key = env_or("MIREVO_AI_API_KEY", "");
  s.transcribe_model = env_or("MIREVO_AI_TRANSCRIBE_MODEL", s.transcribe_model);
  s.chat_model = env_or("MIREVO_AI_CHAT_MODEL", s.chat_model);
  // "30000" sets 30000 ms. "30s" leaves `end` on 's' and is ignored. "0" or "-5" is ignored too,
  // so the 60000 ms default stays.
  const std::string t = env_or("MIREVO_AI_TIMEOUT_MS", "");
  if (!t.empty()) {
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && v > 0) s.timeout_ms = v;
  }
  return s;
}

Failure provider_failure(long http_status, bool timed_out, std::string_view detail) {
  // HTTP 408 and 504 count as time-outs, like curl's own.
  if (timed_out || http_status == 408 || http_status == 504)
    return {codes::kTimeout, "El proveedor de IA no respondió a tiempo."};
  if (http_status == 429)
    return {codes::kRateLimited, "El proveedor de IA rechazó la petición por exceso de uso."};
  // For example, status 500 with detail "x" gives "El proveedor de IA respondió 500: x.", and
  // status 0 gives the connection message.
  std::string msg = http_status == 0
                        ? "No se pudo conectar con el proveedor de IA"
                        : "El proveedor de IA respondió " + std::to_string(http_status);
  if (!detail.empty()) msg += ": " + std::string(detail);
  msg += ".";
  return {codes::kProviderError, std::move(msg)};
}

HttpProvider::HttpProvider(ProviderSettings settings) : settings_(std::move(settings)) {
  while (!settings_.base_url.empty() && settings_.base_url.back() == '/')
    settings_.base_url.pop_back();
}

std::string HttpProvider::url(std::string_view path) const {
  // Accept base URLs given with or without the version segment.
  std::string base = settings_.base_url;
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0)
    base.resize(base.size() - 3);
  return base + std::string(path);
}

Result<std::string> HttpProvider::transcribe(std::span<const int16_t> pcm, TranscriptKind kind) {
  if (!configured()) return not_configured();
  auto h = new_handle();
  auto hdrs = headers(settings_, false);
  const std::string target = url("/v1/audio/transcriptions");
  common_options(h.get(), settings_, target, hdrs.get());

  const std::string wav = make_wav(pcm);
  MimePtr mime(curl_mime_init(h.get()));
  auto add_field = [&](const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
  };
  curl_mimepart* file = curl_mime_addpart(mime.get());
  curl_mime_name(file, "file");
  curl_mime_filename(file, "audio.wav");
  curl_mime_type(file, "audio/wav");
  curl_mime_data(file, wav.data(), wav.size());
  add_field("model", settings_.transcribe_model);
  if (!settings_.language.empty()) add_field("language", settings_.language);
  // Only "text" is read from either reply format.
  add_field("response_format", kind == TranscriptKind::kFinal ? "verbose_json" : "json");
  // The mime tree must outlive `curl_easy_perform`; `mime` is still in scope when the transfer
  // runs below.
  curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, mime.get());

  std::string body;
  if (auto failure = perform_collecting(h.get(), settings_.timeout_ms, body)) return *failure;

  auto parsed = json::parse(body, nullptr, false);
  // A 200 reply without a string "text" is reported as a 502-style provider error.
  if (!parsed.is_object() || !parsed.contains("text") || !parsed["text"].is_string())
    return provider_failure(502, false, "respuesta sin texto");
  return parsed["text"].get<std::string>();
}

Result<std::string> HttpProvider::chat(const std::vector<ChatMessage>& messages,
                                       const ChatOptions& options) {
  if (!configured()) return not_configured();
  auto h = new_handle();
  auto hdrs = headers(settings_, true);
  const std::string target = url("/v1/chat/completions");
  common_options(h.get(), settings_, target, hdrs.get());
  const std::string payload = chat_body(settings_, messages, options, false).dump();
  // POSTFIELDS only points at `payload`, which stays alive until the request completes.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  std::string body;
  if (auto failure = perform_collecting(h.get(), settings_.timeout_ms, body)) return *failure;

  auto parsed = json::parse(body, nullptr, false);
  try {
    // `at` throws on a missing key or on the discarded value from bad JSON; the catch turns that
    // into the failure below. A non-string content, such as null, falls through to the same
    // failure.
    const auto& content = parsed.at("choices").at(0).at("message").at("content");
    if (content.is_string()) return content.get<std::string>();
  } catch (const json::exception&) {
  }
  return provider_failure(502, false, "respuesta sin contenido");
}

namespace {
// Shared with the write callback through CURLOPT_WRITEDATA. `handle` lets the callback read the
// status code mid-transfer.
struct StreamState {
  ChatStreamParser parser;
  const DeltaSink* sink = nullptr;
  CURL* handle = nullptr;
  std::string error_body;  // body of a non-200 reply
  bool stopped = false;
};

size_t on_stream_bytes(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<StreamState*>(user);
  long status = 0;
  curl_easy_getinfo(st->handle, CURLINFO_RESPONSE_CODE, &status);
  std::string_view bytes(data, size * n);
  // A non-200 body is kept for `error_detail` instead of being parsed as a stream. Appending stops
  // once the kept body reaches 64 KiB.
  if (status != 200) {
    if (st->error_body.size() < 64 * 1024) st->error_body.append(bytes);
    return size * n;
  }
  if (!st->parser.feed(bytes, *st->sink)) {
    st->stopped = true;
    // Makes curl_easy_perform end with a write error. `stopped` tells the caller this came from
    // the sink.
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}
}  // namespace

Status HttpProvider::chat_stream(const std::vector<ChatMessage>& messages,
                                 const ChatOptions& options, const DeltaSink& on_delta) {
  if (!configured()) return Failure{codes::kNotConfigured, "Falta configurar el proveedor de IA."};
  auto h = new_handle();
  auto hdrs = headers(settings_, true);
  const std::string target = url("/v1/chat/completions");
  common_options(h.get(), settings_, target, hdrs.get());
  const std::string payload = chat_body(settings_, messages, options, true).dump();
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  StreamState st;
  st.sink = &on_delta;
  st.handle = h.get();
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_stream_bytes);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &st);
  // A streamed answer may legitimately run long; what must not happen is a stall.
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, settings_.stream_idle_timeout_ms / 1000));
  // The overall limit is five times the plain time-out, 300000 ms with the defaults.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, settings_.timeout_ms * 5);
  const CURLcode rc = curl_easy_perform(h.get());
  // Checked before the status, so a cancel from the sink reports "cancelled" rather than a
  // transport error.
  if (st.stopped) return Failure{codes::kCancelled, "Respuesta cancelada."};
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) return transport_failure(rc, status, st.error_body);
  return success();
}

bool ChatStreamParser::feed(std::string_view bytes, const DeltaSink& on_delta) {
  // Only complete lines are handled; a trailing partial line stays in `pending_` for the next
  // call. For example, feeding "data: {...}\n\ndata: [DO" handles the first line, skips the blank
  // one, and keeps "data: [DO".
  pending_.append(bytes);
  size_t start = 0;
  for (;;) {
    const size_t nl = pending_.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(pending_.data() + start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // After "[DONE]", later lines are consumed but ignored. Event-stream comments and lines other
    // than "data:" are skipped.
    if (done_ || !line.starts_with("data:")) continue;
    line.remove_prefix(5);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line == "[DONE]") {
      done_ = true;
      continue;
    }
    auto chunk = json::parse(line, nullptr, false);
    // Malformed chunks and chunks without a string delta content are skipped instead of failing
    // the stream.
    if (!chunk.is_object()) continue;
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) continue;
    const auto& first = (*choices)[0];
    if (!first.is_object() || !first.contains("delta")) continue;
    const auto& delta = first["delta"];
    if (!delta.is_object() || !delta.contains("content") || !delta["content"].is_string()) continue;
    const auto& text = delta["content"].get_ref<const std::string&>();
    if (text.empty()) continue;
    if (!on_delta(text)) {
      // Only the lines up to the one that stopped are dropped; anything after it stays pending.
      pending_.erase(0, start);
      return false;
    }
  }
  pending_.erase(0, start);
  return true;
}

}  // namespace mirevo::pipeline
