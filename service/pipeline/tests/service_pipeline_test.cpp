// The pipeline end to end behind the service's seam: a scripted provider at its HTTP boundary,
// real speech from espeak-ng, and no provider at all for the offline paths.
#include "pipeline/service_pipeline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "audio_fixture.h"
#include "fake_provider_process.h"
#include "pipeline/wav.h"

namespace mirevo::pipeline {
namespace {

using nlohmann::json;
namespace svc = mirevo::service;
using testing::append;
using testing::FakeProviderProcess;
using testing::silence_ms;
using testing::speech;

// A LiveSink that keeps every message. send and both readers lock the same mutex, so the test can
// read while the live session is still sending; of_type and all return copies.
struct CollectSink final : svc::LiveSink {
  void send(json m) override {
    std::lock_guard lock(mu);
    messages.push_back(std::move(m));
  }
  std::vector<json> of_type(const std::string& type) {
    std::lock_guard lock(mu);
    std::vector<json> out;
    for (const auto& m : messages)
      if (m["type"] == type) out.push_back(m);
    return out;
  }
  std::vector<json> all() {
    std::lock_guard lock(mu);
    return messages;
  }
  std::mutex mu;
  std::vector<json> messages;
};

// An AnswerSink that records events in order as (kind, payload) pairs. Errors keep only the
// failure code, and the sink never asks for cancellation.
struct CollectAnswer final : svc::AnswerSink {
  void context(json s) override { events.push_back({"context", s}); }
  void delta(const std::string& t) override { events.push_back({"delta", t}); }
  void error(const svc::PipelineFailure& f) override { events.push_back({"error", f.code}); }
  bool cancelled() const override { return false; }
  // Joins the delta texts in arrival order, skipping context and error events.
  std::string text() const {
    std::string out;
    for (const auto& [k, v] : events)
      if (k == "delta") out += v.get<std::string>();
    return out;
  }
  std::vector<std::pair<std::string, json>> events;
};

// With null, the settings keep no base URL, giving the unconfigured pipeline used for offline
// paths. Otherwise they point at the fake with a test key.
std::unique_ptr<svc::Pipeline> pipeline_for(const FakeProviderProcess* fake) {
  ProviderSettings s;
  if (fake != nullptr) {
    s.base_url = fake->base_url();
    s.api_key = "sk-test";
  }
  s.timeout_ms = 20000;
  return make_service_pipeline(std::make_shared<HttpProvider>(s));
}

// Streams two sources frame by frame, as the live stream does (100 ms frames, meeting clock).
void stream(svc::LiveSession& live, const std::vector<int16_t>& mic,
            const std::vector<int16_t>& system) {
  // Walks both tracks in 1600-sample (100 ms) steps up to the longer one. A track that has ended
  // is skipped, and its last frame may be shorter.
  const size_t n = std::max(mic.size(), system.size());
  for (size_t at = 0; at < n; at += 1600) {
    for (auto [source, pcm] : {std::pair{svc::AudioSource::Microphone, &mic},
                               std::pair{svc::AudioSource::SystemAudio, &system}}) {
      if (at >= pcm->size()) continue;
      const size_t len = std::min<size_t>(1600, pcm->size() - at);
      // The timestamp in ms is at / 16, so at = 4800 gives 300 ms.
      live.on_audio(source, static_cast<uint32_t>(at / 16),
                    std::span<const int16_t>(*pcm).subspan(at, len));
    }
  }
}

// Partial messages of a segment come before its final, the first one empty, and nothing follows.
void expect_well_formed(const std::vector<json>& messages) {
  std::map<std::string, std::string> state;  // segment → "partial" | "final" | "dropped"
  for (const auto& m : messages) {
    // Messages without a segment_id are ignored by these checks.
    if (!m.contains("segment_id")) continue;
    const std::string id = m["segment_id"], type = m["type"];
    if (type == "transcript.partial") {
      if (!state.contains(id)) {
        EXPECT_EQ(m["text"], "") << "first partial of " << id;
      }
      EXPECT_TRUE(!state.contains(id) || state[id] == "partial") << id;
      state[id] = "partial";
    } else {
      // Anything other than a partial closes the segment as final or dropped. A later partial or a
      // second closing message fails.
      EXPECT_TRUE(!state.contains(id) || state[id] == "partial") << type << " after " << state[id];
      state[id] = type == "transcript.final" ? "final" : "dropped";
    }
  }
}

TEST(LivePipeline, UtterancesBecomePartialThenFinalAndAQuestionIsDetectedOnce) {
  FakeProviderProcess fake(
      json{{"transcripts",
            {"Hola a todos, empezamos la reunión.", "¿Cuál es el presupuesto del proyecto?"}}});
  auto pipeline = pipeline_for(&fake);
  auto sink = std::make_shared<CollectSink>();
  auto live = pipeline->start_live({}, sink);

  std::vector<int16_t> system = silence_ms(800);
  append(system, speech("Hola a todos, empezamos la reunión."));
  append(system, silence_ms(1500));
  // The question's start in ms, taken before it is appended, as the sample count so far divided by
  // 16.
  const int64_t question_at = static_cast<int64_t>(system.size() / 16);
  append(system, speech("¿Cuál es el presupuesto del proyecto?"));
  append(system, silence_ms(1500));
  // The microphone carries silence of the same length, so both sources advance together.
  stream(*live, silence_ms(static_cast<int>(system.size() / 16)), system);
  live->finish();

  const auto messages = sink->all();
  expect_well_formed(messages);
  const auto finals = sink->of_type("transcript.final");
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0]["text"], "Hola a todos, empezamos la reunión.");
  EXPECT_EQ(finals[0]["speaker"], "Participante");
  // The greeting follows 800 ms of silence, and start times may be off by up to 300 ms.
  EXPECT_NEAR(finals[0]["start_ms"].get<double>(), 800, 300);
  EXPECT_EQ(finals[1]["text"], "¿Cuál es el presupuesto del proyecto?");
  EXPECT_NEAR(finals[1]["start_ms"].get<double>(), static_cast<double>(question_at), 300);

  const auto questions = sink->of_type("question.detected");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0]["text"], "¿Cuál es el presupuesto del proyecto?");
  // A question heard on system audio is reported with speaker_id system and the start time of its
  // final.
  EXPECT_EQ(questions[0]["speaker_id"], "system");
  EXPECT_EQ(questions[0]["at_ms"], finals[1]["start_ms"]);
  // The question follows its own final segment.
  size_t final_pos = 0, question_pos = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i]["type"] == "transcript.final") final_pos = i;
    if (messages[i]["type"] == "question.detected") question_pos = i;
  }
  EXPECT_GT(question_pos, final_pos);
  EXPECT_TRUE(sink->of_type("error").empty());
}

TEST(LivePipeline, RunningTextArrivesWhileTheSpeakerTalks) {
  const std::string said = "Esta es una frase bastante larga que tarda varios segundos en decirse.";
  // At three words per second, the running transcripts of this long sentence are expected to grow
  // over several partials.
  FakeProviderProcess fake(json{{"transcripts", {said}}, {"words_per_second", 3}});
  auto pipeline = pipeline_for(&fake);
  auto sink = std::make_shared<CollectSink>();
  auto live = pipeline->start_live({}, sink);
  std::vector<int16_t> system = silence_ms(300);
  append(system, speech(said));
  // Frames at their real pace, so that running transcripts have time to come back.
  auto next = std::chrono::steady_clock::now();
  // sleep_until on an advancing deadline keeps exactly 100 ms per frame, whatever time each
  // on_audio call takes.
  for (size_t at = 0; at < system.size(); at += 1600) {
    std::this_thread::sleep_until(next += std::chrono::milliseconds(100));
    const size_t len = std::min<size_t>(1600, system.size() - at);
    live->on_audio(svc::AudioSource::SystemAudio, static_cast<uint32_t>(at / 16),
                   std::span<const int16_t>(system).subspan(at, len));
  }
  live->finish();
  const auto messages = sink->all();
  expect_well_formed(messages);
  std::vector<std::string> texts;
  for (const auto& m : messages)
    if (m["type"] == "transcript.partial") texts.push_back(m["text"]);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "");
  EXPECT_FALSE(texts.back().empty());
  // rfind with position 0 returns 0 only if the last partial is a prefix of the sentence.
  EXPECT_EQ(said.rfind(texts.back(), 0), 0u);  // the recogniser's running text so far
  ASSERT_EQ(sink->of_type("transcript.final").size(), 1u);
}

TEST(LivePipeline, EchoOfTheLoudspeakersOnTheMicrophoneYieldsOneSegment) {
  const std::string said = "¿Habéis revisado ya el contrato con el proveedor?";
  FakeProviderProcess fake(json{{"transcripts", {said, said}}});
  auto pipeline = pipeline_for(&fake);
  auto sink = std::make_shared<CollectSink>();
  auto live = pipeline->start_live({}, sink);

  std::vector<int16_t> system = silence_ms(600);
  append(system, speech(said));
  append(system, silence_ms(1500));
  std::vector<int16_t> mic = silence_ms(60);  // 60 ms later, much quieter, through the room
  // Dividing by 5 gives a fifth of the amplitude. The pipeline must treat this as echo and yield a
  // single final under the remote speaker label.
  for (int16_t s : system) mic.push_back(static_cast<int16_t>(s / 5));
  stream(*live, mic, system);
  live->finish();

  expect_well_formed(sink->all());
  const auto finals = sink->of_type("transcript.final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["speaker"], "Participante");
  // The echoed question is still reported exactly once.
  EXPECT_EQ(sink->of_type("question.detected").size(), 1u);
}

TEST(LivePipeline, OwnQuestionsAreNotDetectedAndFailuresAreReportedOnce) {
  FakeProviderProcess fake(json{{"transcripts", {"¿Me oís bien todos?"}}});
  auto pipeline = pipeline_for(&fake);
  {
    auto sink = std::make_shared<CollectSink>();
    auto live = pipeline->start_live({}, sink);
    std::vector<int16_t> mic = silence_ms(500);
    append(mic, speech("¿Me oís bien todos?"));
    append(mic, silence_ms(1200));
    stream(*live, mic, silence_ms(static_cast<int>(mic.size() / 16)));
    live->finish();
    const auto finals = sink->of_type("transcript.final");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]["speaker"], "Tú");
    EXPECT_TRUE(sink->of_type("question.detected").empty());
  }
  {
    // From here every transcription request gets a 429 status.
    fake.set_script(json{{"status", 429}});
    auto sink = std::make_shared<CollectSink>();
    auto live = pipeline->start_live({}, sink);
    std::vector<int16_t> system = silence_ms(300);
    // Two utterances, each followed by 1200 ms of silence, so two segments fail. Both must be
    // dropped, but the error is sent only once, non-fatal.
    for (int i = 0; i < 2; ++i) {
      append(system, speech("Una frase que nadie podrá transcribir."));
      append(system, silence_ms(1200));
    }
    stream(*live, silence_ms(static_cast<int>(system.size() / 16)), system);
    live->finish();
    expect_well_formed(sink->all());
    const auto errors = sink->of_type("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], "rate_limited");
    EXPECT_EQ(errors[0]["fatal"], false);
    EXPECT_TRUE(sink->of_type("transcript.final").empty());
    EXPECT_EQ(sink->of_type("transcript.dropped").size(), 2u);
  }
}

TEST(LivePipeline, WithoutAProviderTheStreamSaysNotConfigured) {
  auto pipeline = pipeline_for(nullptr);
  auto sink = std::make_shared<CollectSink>();
  auto live = pipeline->start_live({}, sink);
  // Without a provider, the only message is one non-fatal not_configured error, even after audio
  // and finish.
  live->on_audio(svc::AudioSource::Microphone, 0, speech("Hola"));
  live->finish();
  const auto messages = sink->all();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["type"], "error");
  EXPECT_EQ(messages[0]["code"], "not_configured");
  EXPECT_EQ(messages[0]["fatal"], false);
}

// Memories in the shape the service passes them: current values in two spaces, a replaced value in
// s-work and an unrelated one.
std::vector<svc::MemoryRecord> memories() {
  auto memory = [](const char* id, const char* space, const char* title, const char* content,
                   bool is_current = true) {
    return json{{"id", id},
                {"memory_type", "fact"},
                {"title", title},
                {"content", content},
                {"is_current", is_current},
                {"valid_from", "2025-02-01"},
                {"valid_until", nullptr},
                {"meetings", json::array({{{"id", "m1"}, {"title", "Planificación"}}})},
                {"segments", json::array()},
                {"space_id", space},
                {"project_id", nullptr}};
  };
  return {
      memory("mem-home", "s-home", "Presupuesto de la reforma", "La reforma cuesta 8.000 euros."),
      memory("mem-work", "s-work", "Presupuesto del proyecto",
             "El presupuesto del proyecto es de 12.000 euros."),
      memory("mem-old", "s-work", "Presupuesto del proyecto",
             "El presupuesto del proyecto es de 9.000 euros.", false),
      memory("mem-holiday", "s-work", "Vacaciones", "Ana está de vacaciones en agosto.")};
}

TEST(Answers, CopilotStreamsContextThenDeltasWithAndWithoutProvider) {
  svc::AnswerRequest req;
  req.user_id = "u1";
  req.meeting.space_id = "s-work";
  req.question = "¿Cuál es el presupuesto del proyecto?";
  req.question_id = "q-1";
  req.memories = memories();
  // The service hands in the current memories only.
  std::erase_if(req.memories, [](const json& m) { return !m["is_current"].get<bool>(); });

  {  // Offline: an extractive answer from the best memories.
    CollectAnswer sink;
    pipeline_for(nullptr)->answer(req, sink);
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].first, "context");
    const json& sources = sink.events[0].second;
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0]["id"], "mem-work");  // the meeting's space first
    EXPECT_EQ(sources[1]["id"], "mem-home");
    // Sources sent to the client leave out space_id.
    EXPECT_FALSE(sources[0].contains("space_id"));
    for (size_t i = 1; i < sink.events.size(); ++i) EXPECT_EQ(sink.events[i].first, "delta");
    EXPECT_NE(sink.text().find("12.000 euros"), std::string::npos);
  }
  {  // With a provider: its streamed answer, and its failure as an error event.
    FakeProviderProcess fake(json{{"stream", {"El presupuesto es de **12.000 euros**."}}});
    CollectAnswer sink;
    auto pipeline = pipeline_for(&fake);
    pipeline->answer(req, sink);
    EXPECT_EQ(sink.events[0].first, "context");
    EXPECT_EQ(sink.text(), "El presupuesto es de **12.000 euros**.");
    // The memories must appear in the content of the second message of the last request sent to
    // the fake.
    const auto sent = fake.requests().back()["messages"][1]["content"].get<std::string>();
    EXPECT_NE(sent.find("12.000 euros"), std::string::npos);  // the memories reach the model

    fake.set_script(json{{"status", 500}});
    CollectAnswer failed;
    pipeline->answer(req, failed);
    // A failed stream yields exactly a context event then an error with provider_error, and no
    // deltas.
    ASSERT_EQ(failed.events.size(), 2u);
    EXPECT_EQ(failed.events[1].first, "error");
    EXPECT_EQ(failed.events[1].second, "provider_error");
  }
}

TEST(Answers, AskCitesOnlyReturnedSources) {
  svc::AskRequest req;
  req.user_id = "u1";
  req.question = "presupuesto del proyecto";
  req.space_id = "s-work";
  req.memories = memories();

  auto offline = pipeline_for(nullptr)->ask(req);
  ASSERT_TRUE(std::holds_alternative<svc::AskAnswer>(offline));
  const auto& a = std::get<svc::AskAnswer>(offline);
  ASSERT_EQ(a.sources.size(), 2u);  // the space only: current value, then the replaced one
  EXPECT_EQ(a.sources[0].memory_id, "mem-work");
  EXPECT_EQ(a.sources[1].memory_id, "mem-old");
  // The offline answer cites both sources.
  EXPECT_NE(a.answer.find("[1]"), std::string::npos);
  EXPECT_NE(a.answer.find("[2]"), std::string::npos);

  FakeProviderProcess fake(
      json{{"chat", {"Son **12.000 euros** [1]; antes eran 9.000 [2, 7]. [5]"}}});
  auto online = pipeline_for(&fake)->ask(req);
  ASSERT_TRUE(std::holds_alternative<svc::AskAnswer>(online));
  // Citations past the two sources are removed: [2, 7] becomes [2], and the lone [5] goes along
  // with the space before it.
  EXPECT_EQ(std::get<svc::AskAnswer>(online).answer,
            "Son **12.000 euros** [1]; antes eran 9.000 [2].");

  req.question = "algo que nadie dijo jamás";
  auto none = pipeline_for(&fake)->ask(req);
  // A question that matches no memory yields no sources.
  EXPECT_TRUE(std::get<svc::AskAnswer>(none).sources.empty());
}

// Each line holds a start in ms, a speaker and a text. Positions 0 to 3 are the segment numbers
// the analysis refers to.
const std::vector<svc::TranscriptLine> kTranscript = {
    {0, "Ana", "Empezamos con el lanzamiento de la aplicación."},
    {9000, "Luis", "El presupuesto del proyecto es de 15.000 euros."},
    {18000, "Ana", "Hemos decidido lanzar en abril."},
    {26000, "Luis", "Yo me encargo de la campaña para el viernes."},
};

TEST(Analysis, ProviderRecordIsCheckedAndMappedOfflineIsExtractive) {
  svc::AnalysisRequest req;
  req.user_id = "u1";
  // The meeting's start date becomes the valid_from of new memories.
  req.meeting.started_at = "2025-03-12T10:00:00Z";
  req.transcript = kTranscript;
  req.memories = memories();
  {
    // The script mixes valid and malformed items: a key point given as an object, an empty key
    // point, a decision without a segment and a due date that is not a date. It also has a memory
    // of an unknown type and one pointing at segment 99, outside the four lines.
    FakeProviderProcess fake(
        json{{"json",
              {{{"title", "Lanzamiento de la app"},
                {"executive_summary", "Se fijó el lanzamiento."},
                {"key_points", {"Lanzamiento en abril", {{"text", "Campaña"}}, ""}},
                {"decisions",
                 {{{"content", "Lanzar en abril"}, {"segment", 2}}, {{"content", "Sin momento"}}}},
                {"action_items",
                 {{{"title", "Campaña"}, {"owner", "Luis"}, {"due_date", "2025-03-14"}},
                  {{"title", "Fecha rara"}, {"due_date", "pronto"}}}},
                {"topics", {"Lanzamiento"}},
                {"memories",
                 {{{"memory_type", "fact"},
                   {"title", "Presupuesto del proyecto"},
                   {"content", "15.000 euros"},
                   {"segment", 1},
                   {"replaces", "M2"}},
                  {{"memory_type", "rumour"}, {"content", "Tipo desconocido"}, {"segment", 0}},
                  {{"memory_type", "fact"}, {"content", "Sin origen"}, {"segment", 99}}}}}}}});
    auto r = pipeline_for(&fake)->analyze(req);
    ASSERT_TRUE(std::holds_alternative<svc::AnalysisResult>(r));
    const auto& a = std::get<svc::AnalysisResult>(r);
    EXPECT_EQ(a.title, "Lanzamiento de la app");
    // The object key point keeps its text, and the empty string is dropped.
    EXPECT_EQ(a.summary["structured_summary"]["key_points"],
              json({"Lanzamiento en abril", "Campaña"}));
    ASSERT_EQ(a.decisions.size(), 2u);
    EXPECT_EQ(a.decisions[0].decided_at_ms, 18000);
    EXPECT_FALSE(a.decisions[1].decided_at_ms.has_value());
    ASSERT_EQ(a.action_items.size(), 2u);
    EXPECT_EQ(a.action_items[0].due_date, "2025-03-14");
    // A due date that does not parse becomes empty.
    EXPECT_EQ(a.action_items[1].due_date, "");
    ASSERT_EQ(a.memories.size(), 2u);  // the one without a source segment is left out
    EXPECT_EQ(a.memories[0].replaces_memory_id, "mem-work");  // M2 of the current memories
    EXPECT_EQ(a.memories[0].valid_from, "2025-03-12");
    ASSERT_EQ(a.memories[0].evidence.size(), 1u);
    EXPECT_EQ(a.memories[0].evidence[0].start_ms, 9000);
    // The unknown memory type is stored as fact.
    EXPECT_EQ(a.memories[1].memory_type, "fact");

    fake.set_script(json{{"status", 504}});
    auto failed = pipeline_for(&fake)->analyze(req);
    ASSERT_TRUE(std::holds_alternative<svc::PipelineFailure>(failed));
    // A 504 comes back as a timeout failure, not as an empty result.
    EXPECT_EQ(std::get<svc::PipelineFailure>(failed).code, "timeout");
  }
  {  // Offline.
    // Offline analysis is extractive: it must find the decision at 18000 ms, the task with its
    // owner and due date, and a memory that replaces mem-work.
    auto r = pipeline_for(nullptr)->analyze(req);
    ASSERT_TRUE(std::holds_alternative<svc::AnalysisResult>(r));
    const auto& a = std::get<svc::AnalysisResult>(r);
    EXPECT_FALSE(a.summary.is_null());
    ASSERT_EQ(a.decisions.size(), 1u);
    EXPECT_EQ(a.decisions[0].decided_at_ms, 18000);
    ASSERT_EQ(a.action_items.size(), 1u);
    EXPECT_EQ(a.action_items[0].owner, "Luis");
    EXPECT_EQ(a.action_items[0].due_date, "2025-03-14");
    bool replaced = false;
    for (const auto& m : a.memories) replaced |= m.replaces_memory_id == "mem-work";
    EXPECT_TRUE(replaced);
  }
  {  // Nothing said: an empty analysis, not a failure.
    req.transcript.clear();
    auto r = pipeline_for(nullptr)->analyze(req);
    ASSERT_TRUE(std::holds_alternative<svc::AnalysisResult>(r));
    EXPECT_TRUE(std::get<svc::AnalysisResult>(r).summary.is_null());
  }
}

TEST(Import, RecordingsBecomeTimedSegments) {
  testing::TempDir dir;
  std::vector<int16_t> pcm = silence_ms(500);
  append(pcm, speech("Bienvenidos a la reunión de planificación."));
  append(pcm, silence_ms(1500));
  // The second sentence's start in ms: the sample count so far divided by 16.
  const int64_t second_at = static_cast<int64_t>(pcm.size() / 16);
  append(pcm, speech("El presupuesto es de doce mil euros."));
  append(pcm, silence_ms(500));
  const auto wav_path = dir / "reunion.wav";
  std::ofstream(wav_path, std::ios::binary) << make_wav(pcm);
  FakeProviderProcess fake(json{
      {"transcripts",
       {"Bienvenidos a la reunión de planificación.", "El presupuesto es de doce mil euros."}}});
  auto pipeline = pipeline_for(&fake);
  for (const char* ext : {"m4a", "mp3"}) {
    SCOPED_TRACE(ext);
    // The script is set again each round so both formats receive the same two transcripts.
    fake.set_script(json{
        {"transcripts",
         {"Bienvenidos a la reunión de planificación.", "El presupuesto es de doce mil euros."}}});
    const auto file = testing::convert(wav_path, dir / (std::string("reunion.") + ext));
    auto r = pipeline->transcribe_file(file.string(), "es");
    ASSERT_TRUE(std::holds_alternative<svc::FileTranscript>(r))
        << std::get<svc::PipelineFailure>(r).message;
    const auto& t = std::get<svc::FileTranscript>(r);
    ASSERT_EQ(t.segments.size(), 2u);
    EXPECT_EQ(t.segments[0].text, "Bienvenidos a la reunión de planificación.");
    EXPECT_NEAR(static_cast<double>(t.segments[0].start_ms), 500, 300);
    EXPECT_NEAR(static_cast<double>(t.segments[1].start_ms), static_cast<double>(second_at), 300);
    // The reported duration must match the whole recording within 200 ms.
    EXPECT_NEAR(static_cast<double>(t.duration_ms), static_cast<double>(pcm.size() / 16), 200);
  }
  {  // Not audio: refused before anything is transcribed; offline: not configured.
    std::ofstream(dir / "notas.mp3") << "no es audio";
    // A text file with an mp3 name is refused with invalid_audio.
    auto bad = pipeline->transcribe_file((dir / "notas.mp3").string(), "es");
    ASSERT_TRUE(std::holds_alternative<svc::PipelineFailure>(bad));
    EXPECT_EQ(std::get<svc::PipelineFailure>(bad).code, "invalid_audio");
    // Without a provider, even a valid WAV is refused with not_configured.
    auto offline = pipeline_for(nullptr)->transcribe_file(wav_path.string(), "es");
    ASSERT_TRUE(std::holds_alternative<svc::PipelineFailure>(offline));
    EXPECT_EQ(std::get<svc::PipelineFailure>(offline).code, "not_configured");
  }
}

}  // namespace
}  // namespace mirevo::pipeline
