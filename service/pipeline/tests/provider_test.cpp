/*
 * Tests HttpProvider against a FakeProviderProcess, which answers from a JSON script and records
 * each request it receives. The cases cover transcription of 16 kHz PCM, plain, JSON-object and
 * streamed chat, and cancellation from the stream sink. They also cover the mapping of HTTP
 * failures and hangs to app error codes, and the unconfigured and unreachable cases.
 * ChatStreamParser is tested on its own, fed a server-sent-events body in chunks of several sizes.
 */
#include "pipeline/provider.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_provider_process.h"

namespace mirevo::pipeline {
namespace {

using nlohmann::json;
using testing::FakeProviderProcess;

// Points the provider at the fake with a key that the failure test later searches for in error
// messages.
ProviderSettings settings_for(const FakeProviderProcess& fake) {
  ProviderSettings s;
  s.base_url = fake.base_url();
  s.api_key = "sk-test-secret";
  s.transcribe_model = "asr-model";
  s.chat_model = "chat-model";
  s.timeout_ms = 20000;
  return s;
}

// Builds ms milliseconds of constant-value samples at 16 samples per millisecond, that is 16 kHz;
// tone_ms(2000) gives 32000 samples.
std::vector<int16_t> tone_ms(int ms) {
  return std::vector<int16_t>(ms * 16, 1000);
}

TEST(HttpProvider, TranscribesAWavUploadWithModelLanguageAndKey) {
  FakeProviderProcess fake(json{{"transcripts", {"Hola a todos."}}, {"words_per_second", 1}});
  HttpProvider provider(settings_for(fake));

  // The same script line comes back differently by kind. For the running kind, 2000 ms of audio at
  // one word per second is expected to give the first two words; the final kind returns the whole
  // line.
  auto running = provider.transcribe(tone_ms(2000), TranscriptKind::kRunning);
  ASSERT_TRUE(running.ok()) << running.error().message;
  EXPECT_EQ(running.value(), "Hola a");
  auto final_text = provider.transcribe(tone_ms(2500), TranscriptKind::kFinal);
  ASSERT_TRUE(final_text.ok());
  EXPECT_EQ(final_text.value(), "Hola a todos.");

  // The fake records one entry per request, so these checks see the kind, model, language, audio
  // length in ms and whether a bearer header was sent.
  const json reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["kind"], "running");
  EXPECT_EQ(reqs[1]["kind"], "final");
  EXPECT_EQ(reqs[1]["model"], "asr-model");
  EXPECT_EQ(reqs[1]["language"], "es");
  EXPECT_EQ(reqs[1]["audio_ms"], 2500);
  EXPECT_TRUE(reqs[1]["bearer"]);
}

TEST(HttpProvider, ChatPlainJsonAndStreamed) {
  FakeProviderProcess fake(json{{"chat", {"Respuesta simple"}},
                                {"json", {json{{"summary", "ok"}}}},
                                {"stream", {"El presupuesto es de 5000 euros."}}});
  ProviderSettings s = settings_for(fake);
  // The provider must still reach the fake when the base URL already ends in the version segment
  // and a slash.
  s.base_url += "/v1/";  // base URLs are often given with the version segment
  HttpProvider provider(s);

  auto plain = provider.chat({{"user", "hola"}}, {});
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(plain.value(), "Respuesta simple");

  ChatOptions as_json;
  as_json.json_object = true;
  auto object = provider.chat({{"user", "analiza"}}, as_json);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(json::parse(object.value())["summary"], "ok");

  std::vector<std::string> pieces;
  auto streamed = provider.chat_stream({{"user", "¿presupuesto?"}}, {}, [&](std::string_view d) {
    pieces.emplace_back(d);
    return true;
  });
  ASSERT_TRUE(streamed.ok()) << streamed.error().message;
  // More than three pieces shows the text arrived as several deltas, not as a single chunk.
  EXPECT_GT(pieces.size(), 3u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "El presupuesto es de 5000 euros.");

  const json reqs = fake.requests();
  EXPECT_EQ(reqs[0]["model"], "chat-model");
  EXPECT_EQ(reqs[1]["kind"], "json");
  EXPECT_EQ(reqs[2]["kind"], "stream");
}

TEST(HttpProvider, StreamStopsWhenTheSinkSaysSo) {
  FakeProviderProcess fake(json{{"stream", {"uno dos tres cuatro cinco seis"}}});
  HttpProvider provider(settings_for(fake));
  int seen = 0;
  // The sink returns false on its second call. So exactly two deltas are seen, and the call ends
  // with kCancelled.
  auto r = provider.chat_stream({{"user", "x"}}, {}, [&](std::string_view) { return ++seen < 2; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, codes::kCancelled);
  EXPECT_EQ(seen, 2);
}

TEST(HttpProvider, FailuresMapToTheAppCodesAndNeverCarryTheKey) {
  struct Case {
    json script;
    const char* code;
  };
  // 429 maps to rate limited, and 504 or a hanging server to timeout. Both 500 and 401 map to
  // provider error.
  const std::vector<Case> cases = {
      {{{"status", 429}}, codes::kRateLimited},   {{{"status", 500}}, codes::kProviderError},
      {{{"status", 401}}, codes::kProviderError}, {{{"status", 504}}, codes::kTimeout},
      {{{"hang", true}}, codes::kTimeout},
  };
  FakeProviderProcess fake;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.dump());
    fake.set_script(c.script);
    ProviderSettings s = settings_for(fake);
    // Short limits keep the hang case quick: 1500 ms per request and 1000 ms of silence between
    // stream chunks.
    s.timeout_ms = 1500;
    s.stream_idle_timeout_ms = 1000;
    HttpProvider provider(s);
    auto t = provider.transcribe(tone_ms(500), TranscriptKind::kFinal);
    auto chat = provider.chat({{"user", "x"}}, {});
    auto stream = provider.chat_stream({{"user", "x"}}, {}, [](std::string_view) { return true; });
    // All three calls must fail with the case's code, and each message must be non-empty and free
    // of the key.
    for (const Failure* f : {&t.error(), &chat.error(), &stream.error()}) {
      EXPECT_EQ(f->code, c.code);
      EXPECT_EQ(f->message.find("sk-test-secret"), std::string::npos);
      EXPECT_FALSE(f->message.empty());
    }
  }
}

TEST(HttpProvider, UnconfiguredAndUnreachableProviders) {
  // Default settings have no base URL, so configured() is false and calls fail with
  // kNotConfigured.
  HttpProvider none(ProviderSettings{});
  EXPECT_FALSE(none.configured());
  EXPECT_EQ(none.chat({{"user", "x"}}, {}).error().code, codes::kNotConfigured);
  EXPECT_EQ(none.transcribe(tone_ms(100), TranscriptKind::kFinal).error().code,
            codes::kNotConfigured);

  ProviderSettings closed;
  closed.base_url = "http://127.0.0.1:1";  // nothing listens on port 1
  HttpProvider unreachable(closed);
  // A configured but unreachable base URL counts as a provider error, not as not configured.
  EXPECT_EQ(unreachable.chat({{"user", "x"}}, {}).error().code, codes::kProviderError);
}

TEST(ChatStreamParser, ReassemblesEventsSplitAcrossReads) {
  // The body mixes CRLF and LF separators, a comment line, a role-only delta, a non-JSON data
  // line, and a [DONE] marker followed by one more event. Only the two content deltas before
  // [DONE] may reach the sink.
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
      ": keep-alive comment\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hola\"}}]}\n\n"
      "data: not json\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\" ¿qué tal?\"}}]}\n\n"
      "data: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"tarde\"}}]}\n\n";
  // Steps of 1 and 7 bytes split events, lines and multibyte characters across feed calls, while
  // 1000 passes the whole body in one call.
  for (size_t step : {1u, 7u, 1000u}) {
    SCOPED_TRACE(step);
    ChatStreamParser parser;
    std::string out;
    for (size_t i = 0; i < body.size(); i += step)
      ASSERT_TRUE(parser.feed(std::string_view(body).substr(i, step), [&](std::string_view d) {
        out += d;
        return true;
      }));
    EXPECT_EQ(out, "Hola ¿qué tal?");
    EXPECT_TRUE(parser.done());
  }
}

}  // namespace
}  // namespace mirevo::pipeline
