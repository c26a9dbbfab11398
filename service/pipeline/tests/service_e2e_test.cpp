// The real service with the pipeline built in, over HTTP and WebSocket: a scripted provider at
// its network boundary, speech from espeak-ng, and no provider at all for the offline paths.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_fixture.h"
#include "fake_provider_process.h"
#include "pipeline/wav.h"
#include "service_client.h"

namespace {

using nlohmann::json;
using namespace mirevo::service::testing;
namespace pt = mirevo::pipeline::testing;

using Env = std::map<std::string, std::string>;

// Holds only the ID token from sign-up, which call and upload send as a bearer header.
struct User {
  std::string token;
};

// Signs up through the service's account endpoint and returns the idToken from the reply, or an
// empty token if it has none.
User sign_up(int port, const std::string& email) {
  const auto r =
      request(port, "POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k",
              json{{"email", email}, {"password", "secreto1"}, {"returnSecureToken", true}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  return {r.json().value("idToken", "")};
}

// Sends an authenticated request and checks the status. A null body sends no body, and an empty
// reply yields a null json instead of a parse error.
json call(int port, const User& u, const std::string& method, const std::string& path,
          const json& body, int status) {
  const auto r = request(port, method, path, body.is_null() ? std::string() : body.dump(),
                         {{"Authorization", "Bearer " + u.token}});
  EXPECT_EQ(r.status, status) << method << " " << path << " → " << r.body;
  return r.body.empty() ? json() : r.json();
}

// Polls the meeting every 50 ms, up to 1200 times (about a minute), until its status matches. On
// timeout it records a failure and returns the last reply so the test can go on.
json wait_for_status(int port, const User& u, const std::string& id, const std::string& status) {
  json m;
  for (int i = 0; i < 1200; ++i) {
    m = call(port, u, "GET", "/api/v1/meetings/" + id, nullptr, 200);
    if (m.value("status", "") == status) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "meeting never reached " << status << ": " << m.dump();
  return m;
}

// Creates a meeting, which must answer 201, and returns its id.
std::string meeting(int port, const User& u, const json& body = json::object()) {
  return call(port, u, "POST", "/api/v1/meetings", body, 201)["id"];
}

// A finished meeting with the given transcript, stopped with analysis.
std::string analysed_meeting(int port, const User& u, const json& segments,
                             const json& body = json::object()) {
  const std::string id = meeting(port, u, body);
  call(port, u, "POST", "/api/v1/meetings/" + id + "/start", nullptr, 200);
  call(port, u, "POST", "/api/v1/meetings/" + id + "/transcript/segments", {{"segments", segments}},
       201);
  // Stopping starts the analysis, which finishes later, so the helper waits for the completed
  // status before returning the id.
  call(port, u, "POST", "/api/v1/meetings/" + id + "/stop", nullptr, 200);
  wait_for_status(port, u, id, "completed");
  return id;
}

// Splits a server-sent-events body into (event name, data) pairs. For each "event: " line, the
// name runs to the end of that line and the data is the next "data: " line. Data that is not JSON
// becomes a discarded json value instead of throwing.
std::vector<std::pair<std::string, json>> events(const std::string& body) {
  std::vector<std::pair<std::string, json>> out;
  size_t at = 0;
  while ((at = body.find("event: ", at)) != std::string::npos) {
    const size_t nl = body.find('\n', at);
    // 7 and 6 are the lengths of the "event: " and "data: " prefixes being skipped.
    const std::string name = body.substr(at + 7, nl - at - 7);
    const size_t data = body.find("data: ", nl);
    const size_t end = body.find('\n', data);
    out.emplace_back(name, json::parse(body.substr(data + 6, end - data - 6), nullptr, false));
    at = end;
  }
  return out;
}

// Builds a multipart/form-data body with three parts: the analyze flag, a recording time, and the
// file bytes under the given filename. Each part opens with --boundary and the body closes with
// --boundary--.
std::string upload_body(const std::string& boundary, const std::string& filename,
                        const std::string& bytes) {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"analyze\"\r\n\r\ntrue\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; "
         "name=\"recorded_at\"\r\n\r\n2025-03-10T09:00:00.000Z\r\n--" +
         boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary +
         "--\r\n";
}

// Reads the whole file as raw bytes and posts it as a multipart upload to the meeting's
// transcript/audio endpoint.
Reply upload(int port, const User& u, const std::string& id, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string boundary = "mirevo-e2e-boundary";
  return request(port, "POST", "/api/v1/meetings/" + id + "/transcript/audio",
                 upload_body(boundary, file.filename().string(), bytes),
                 {{"Authorization", "Bearer " + u.token},
                  {"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// Four segments from two speakers. The third, at 18000 ms, states a decision, and the fourth
// assigns a task with a deadline; the analysis tests look for both.
const json kSegments = json::array({
    {{"text", "Empezamos con el lanzamiento de la aplicación."},
     {"start_ms", 0},
     {"speaker", "Ana"}},
    {{"text", "El presupuesto del proyecto es de 15.000 euros."},
     {"start_ms", 9000},
     {"speaker", "Luis"}},
    {{"text", "Hemos decidido lanzar en abril."}, {"start_ms", 18000}, {"speaker", "Ana"}},
    {{"text", "Yo me encargo de la campaña para el viernes."},
     {"start_ms", 26000},
     {"speaker", "Luis"}},
});

TEST(ServicePipeline, LiveSpeechBecomesTranscriptQuestionsAndOneSegmentPerEcho) {
  const std::string hello = "Hola a todos, empezamos la reunión.";
  const std::string question = "¿Cuál es el presupuesto del proyecto?";
  const std::string echoed = "Yo creo que podemos cerrarlo esta semana.";
  // The script holds the last sentence twice, yet the test expects only three finals, one per
  // utterance.
  pt::FakeProviderProcess fake(json{{"transcripts", {hello, question, echoed, echoed}}});
  ServiceProcess service(
      Env{{"MIREVO_AI_BASE_URL", fake.base_url()}, {"MIREVO_AI_API_KEY", "sk-e2e-secret"}});
  const int port = service.port();
  const User u = sign_up(port, "live@example.com");
  const std::string id =
      meeting(port, u, {{"title", "En vivo"}, {"recording_enabled", false}, {"language", "es"}});
  call(port, u, "POST", "/api/v1/meetings/" + id + "/start", nullptr, 200);

  // The system track is 700 ms of silence, then each utterance followed by 1500 ms of silence, so
  // each one ends as its own segment.
  std::vector<int16_t> system = pt::silence_ms(700), mic;
  pt::append(system, pt::speech(hello));
  pt::append(system, pt::silence_ms(1500));
  pt::append(system, pt::speech(question));
  pt::append(system, pt::silence_ms(1500));
  pt::append(system, pt::speech(echoed));
  pt::append(system, pt::silence_ms(1500));
  // Without a headset the microphone hears all of it again, later and quieter.
  mic = pt::silence_ms(70);
  // Dividing each sample by 4 gives the microphone copy a quarter of the amplitude, and the 70 ms
  // of leading silence delays it.
  for (int16_t s : system) mic.push_back(static_cast<int16_t>(s / 4));

  Ws ws(port, "/ws/v1/meetings/" + id);
  // The session is started with the token, both sources and the 16 kHz rate. It must be
  // acknowledged with session.ready before any audio frame is sent.
  ws.send_json({{"type", "session.start"},
                {"token", u.token},
                {"sources", {"mic", "system"}},
                {"sample_rate", 16000}});
  ASSERT_TRUE(ws.read_type("session.ready"));
  // Frames of 1600 samples are 100 ms at 16 kHz. ms is the frame's start on the meeting clock, so
  // at = 3200 gives 200 ms.
  for (size_t at = 0; at < system.size(); at += 1600) {
    const auto ms = static_cast<uint32_t>(at / 16);
    // Cuts the same 100 ms window from either track, clamped to the track's size, so a track past
    // its end yields a short or empty frame.
    const auto frame = [&](const std::vector<int16_t>& pcm) {
      return std::vector<int16_t>(
          pcm.begin() + static_cast<std::ptrdiff_t>(std::min(at, pcm.size())),
          pcm.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, pcm.size())));
    };
    // For each window the system frame is sent before the microphone frame, both with the same
    // timestamp.
    ws.send_binary(audio_frame(1, ms, frame(system)));
    ws.send_binary(audio_frame(0, ms, frame(mic)));
  }
  std::vector<json> received;
  int finals = 0;
  // Reads until three finals arrive, allowing up to 60 s per message. A stream that closes or
  // stays silent fails the test.
  while (finals < 3) {
    auto m = ws.read(std::chrono::seconds(60));
    ASSERT_TRUE(m) << "stream ended after " << finals << " finals";
    const json j = m->json();
    received.push_back(j);
    if (j["type"] == "transcript.final") ++finals;
  }
  // The transcript is read over HTTP only after session.ended has arrived.
  ws.send_json({{"type", "session.end"}});
  const auto ended = ws.read_type("session.ended", std::chrono::seconds(60));
  ASSERT_TRUE(ended);

  std::vector<json> final_messages, questions;
  std::map<std::string, std::string> seen;
  // Each segment id must receive a partial before its final, and no partial after it.
  for (const auto& j : received) {
    if (j["type"] == "transcript.partial") {
      EXPECT_NE(seen[j["segment_id"]], "final") << "partial after final";
      seen[j["segment_id"]] = "partial";
    } else if (j["type"] == "transcript.final") {
      EXPECT_EQ(seen[j["segment_id"]], "partial") << "final without a partial first";
      seen[j["segment_id"]] = "final";
      final_messages.push_back(j);
    } else if (j["type"] == "question.detected") {
      questions.push_back(j);
    }
  }
  ASSERT_EQ(final_messages.size(), 3u);
  EXPECT_EQ(final_messages[0]["text"], hello);
  EXPECT_EQ(final_messages[1]["text"], question);
  EXPECT_EQ(final_messages[2]["text"], echoed);
  for (const auto& f : final_messages) EXPECT_EQ(f["speaker"], "Participante");  // the echo is gone
  EXPECT_LT(final_messages[0]["start_ms"].get<int>(), final_messages[1]["start_ms"].get<int>());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0]["text"], question);
  // The question event carries the start time of its own final segment.
  EXPECT_EQ(questions[0]["at_ms"], final_messages[1]["start_ms"]);

  const auto transcript =
      call(port, u, "GET", "/api/v1/meetings/" + id + "/transcript", nullptr, 200);
  ASSERT_EQ(transcript["segments"].size(), 3u);
  EXPECT_EQ(transcript["segments"][1]["text"], question);
  EXPECT_EQ(service.log().find("sk-e2e-secret"), std::string::npos);
  // Only requests to the transcription path are checked for the bearer header.
  for (const auto& r : fake.requests())
    if (r["path"] == "/v1/audio/transcriptions") {
      EXPECT_TRUE(r["bearer"]);
    }
}

TEST(ServicePipeline, AnalysisWritesRecordsAndMemoriesThatAnswersThenUse) {
  // The json entries answer the two analyses in order. The first creates a budget memory from
  // segment 1; the second creates a new value from segment 0 that replaces the memory labelled M1.
  // The stream entry serves the copilot call and the chat entry serves ask.
  pt::FakeProviderProcess fake(
      json{{"json",
            {{{"title", "Lanzamiento de la app"},
              {"executive_summary", "Se fijó el lanzamiento y su presupuesto."},
              {"key_points", {"Lanzamiento en abril"}},
              {"decisions", {{{"content", "Lanzar en abril"}, {"segment", 2}}}},
              {"action_items",
               {{{"title", "Preparar la campaña"}, {"owner", "Luis"}, {"due_date", "2025-03-14"}}}},
              {"topics", {"Lanzamiento", "Presupuesto"}},
              {"memories",
               {{{"memory_type", "fact"},
                 {"title", "Presupuesto del proyecto"},
                 {"content", "15.000 euros"},
                 {"segment", 1},
                 {"replaces", nullptr}}}}},
             {{"executive_summary", "Subió el presupuesto."},
              {"memories",
               {{{"memory_type", "fact"},
                 {"title", "Presupuesto del proyecto"},
                 {"content", "18.000 euros"},
                 {"segment", 0},
                 {"replaces", "M1"}}}}}}},
           {"stream", {"El presupuesto es de **18.000 euros**."}},
           {"chat", {"El presupuesto actual es de 18.000 euros [1]; antes era de 15.000 [2]."}}});
  // Only the base URL is set here, and that is enough for analysis, copilot and ask to reach the
  // scripted fake.
  ServiceProcess service(Env{{"MIREVO_AI_BASE_URL", fake.base_url()}});
  const int port = service.port();
  const User u = sign_up(port, "analisis@example.com");

  const std::string first = analysed_meeting(port, u, kSegments);
  const auto m1 = call(port, u, "GET", "/api/v1/meetings/" + first, nullptr, 200);
  EXPECT_EQ(m1["title"], "Lanzamiento de la app");
  const auto analysis =
      call(port, u, "GET", "/api/v1/meetings/" + first + "/analysis", nullptr, 200);
  EXPECT_EQ(analysis["summary"]["executive_summary"], "Se fijó el lanzamiento y su presupuesto.");
  ASSERT_EQ(analysis["decisions"].size(), 1u);
  // Segment 2 in the decision maps to the start of the third segment, 18000 ms.
  EXPECT_EQ(analysis["decisions"][0]["decided_at_ms"], 18000);
  ASSERT_EQ(analysis["action_items"].size(), 1u);
  EXPECT_EQ(analysis["action_items"][0]["owner"], "Luis");
  EXPECT_EQ(analysis["topics"].size(), 2u);

  const std::string second =
      analysed_meeting(port, u,
                       json::array({{{"text", "El presupuesto del proyecto sube a 18.000 euros."},
                                     {"start_ms", 4000},
                                     {"speaker", "Luis"}}}),
                       {{"title", "Revisión"}});
  const auto old_memories =
      call(port, u, "GET", "/api/v1/memories?meeting_id=" + first, nullptr, 200)["items"];
  const auto new_memories =
      call(port, u, "GET", "/api/v1/memories?meeting_id=" + second, nullptr, 200)["items"];
  ASSERT_EQ(old_memories.size(), 1u);
  ASSERT_EQ(new_memories.size(), 1u);
  // The first meeting's memory is now replaced: no longer current, and with an end of validity
  // set.
  EXPECT_EQ(old_memories[0]["is_current"], false);
  EXPECT_FALSE(old_memories[0]["valid_until"].is_null());
  EXPECT_EQ(new_memories[0]["is_current"], true);
  // The new memory's evidence is segment 0 of the second meeting, which starts at 4000 ms.
  EXPECT_EQ(new_memories[0]["segments"][0]["start_ms"], 4000);

  const json q = {{"question", "¿Cuál es el presupuesto del proyecto?"},
                  {"question_id", "q-1"},
                  {"speaker_id", "system"},
                  {"detected_at_ms", 5000}};
  // The copilot endpoint replies with server-sent events, so the raw request is used instead of
  // call and the body is split with events.
  const auto answer = request(port, "POST", "/api/v1/meetings/" + second + "/copilot/answer",
                              q.dump(), {{"Authorization", "Bearer " + u.token}});
  ASSERT_EQ(answer.status, 200);
  const auto ev = events(answer.body);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "context");
  // The first event lists the context sources, and the replacing memory must come first.
  EXPECT_EQ(ev[0].second["sources"][0]["id"], new_memories[0]["id"]);
  std::string text;
  for (size_t i = 1; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].first, "delta");
    text += ev[i].second.value("text", "");
  }
  EXPECT_EQ(text, "El presupuesto es de **18.000 euros**.");

  const auto ask = call(port, u, "POST", "/api/v1/ask",
                        {{"question", "presupuesto del proyecto"}, {"space_id", nullptr}}, 200);
  // Ask returns both the current memory and the one it replaced, numbered from 1, and the answer
  // keeps its [2] citation.
  ASSERT_EQ(ask["sources"].size(), 2u);
  EXPECT_EQ(ask["sources"][0]["number"], 1);
  EXPECT_EQ(ask["sources"][0]["memory"]["id"], new_memories[0]["id"]);
  EXPECT_EQ(ask["sources"][1]["memory"]["is_current"], false);
  EXPECT_NE(ask["answer"].get<std::string>().find("[2]"), std::string::npos);
}

TEST(ServicePipeline, ImportedRecordingsBecomeTranscripts) {
  // The WAV holds 400 ms of silence, two sentences 1500 ms apart and a 400 ms tail. It is
  // converted to m4a and mp3, one round each.
  pt::TempDir dir;
  std::vector<int16_t> pcm = pt::silence_ms(400);
  pt::append(pcm, pt::speech("Bienvenidos a la reunión de planificación."));
  pt::append(pcm, pt::silence_ms(1500));
  pt::append(pcm, pt::speech("Hemos decidido lanzar la campaña en abril."));
  pt::append(pcm, pt::silence_ms(400));
  const auto wav = dir / "reunion.wav";
  std::ofstream(wav, std::ios::binary) << mirevo::pipeline::make_wav(pcm);
  pt::FakeProviderProcess fake;
  ServiceProcess service(Env{{"MIREVO_AI_BASE_URL", fake.base_url()}});
  const int port = service.port();
  const User u = sign_up(port, "importa@example.com");

  for (const char* ext : {"m4a", "mp3"}) {
    SCOPED_TRACE(ext);
    // The script is set again before each round so both imports receive the same two transcripts
    // and summary.
    fake.set_script(json{{"transcripts",
                          {"Bienvenidos a la reunión de planificación.",
                           "Hemos decidido lanzar la campaña en abril."}},
                         {"json", {{{"executive_summary", "Se decidió la campaña."}}}}});
    const auto file = pt::convert(wav, dir / (std::string("reunion.") + ext));
    const std::string id =
        meeting(port, u, {{"title", "Importada"}, {"space_id", nullptr}, {"project_id", nullptr}});
    const auto r = upload(port, u, id, file);
    ASSERT_EQ(r.status, 200) << r.body;
    wait_for_status(port, u, id, "completed");
    const auto t =
        call(port, u, "GET", "/api/v1/meetings/" + id + "/transcript", nullptr, 200)["segments"];
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1]["text"], "Hemos decidido lanzar la campaña en abril.");
    // The first segment must start within 300 ms of 400 ms, and the second after 2000 ms, past the
    // first sentence and the pause.
    EXPECT_NEAR(t[0]["start_ms"].get<double>(), 400, 300);
    EXPECT_GT(t[1]["start_ms"].get<int>(), 2000);
    const auto a = call(port, u, "GET", "/api/v1/meetings/" + id + "/analysis", nullptr, 200);
    EXPECT_EQ(a["summary"]["executive_summary"], "Se decidió la campaña.");
  }

  // A text file with an audio extension must be refused with 422 and a detail message. The meeting
  // must stay in created status with no segments.
  std::ofstream(dir / "notas.mp3") << "Esto son notas, no audio.";
  const std::string id = meeting(port, u, {{"title", "No es audio"}});
  const auto refused = upload(port, u, id, dir / "notas.mp3");
  EXPECT_EQ(refused.status, 422);
  EXPECT_FALSE(refused.json().value("detail", "").empty());
  EXPECT_EQ(call(port, u, "GET", "/api/v1/meetings/" + id, nullptr, 200)["status"], "created");
  EXPECT_TRUE(
      call(port, u, "GET", "/api/v1/meetings/" + id + "/transcript", nullptr, 200)["segments"]
          .empty());
}

TEST(ServicePipeline, WithoutAProviderEveryFeatureWorksOfflineOrSaysNotConfigured) {
  // An empty base URL starts the service without a provider.
  ServiceProcess service(Env{{"MIREVO_AI_BASE_URL", ""}});
  const int port = service.port();
  const User u = sign_up(port, "offline@example.com");

  // Offline analysis must still find the decision, the task's owner, topics, a title and memories
  // from the transcript alone.
  const std::string id = analysed_meeting(port, u, kSegments);
  const auto analysis = call(port, u, "GET", "/api/v1/meetings/" + id + "/analysis", nullptr, 200);
  ASSERT_EQ(analysis["decisions"].size(), 1u);
  EXPECT_EQ(analysis["decisions"][0]["decided_at_ms"], 18000);
  ASSERT_EQ(analysis["action_items"].size(), 1u);
  EXPECT_EQ(analysis["action_items"][0]["owner"], "Luis");
  EXPECT_FALSE(analysis["topics"].empty());
  EXPECT_FALSE(call(port, u, "GET", "/api/v1/meetings/" + id, nullptr, 200)["title"].is_null());
  const auto memories =
      call(port, u, "GET", "/api/v1/memories?meeting_id=" + id, nullptr, 200)["items"];
  EXPECT_FALSE(memories.empty());

  const json q = {{"question", "¿Cuál es el presupuesto del proyecto?"},
                  {"question_id", "q-1"},
                  {"speaker_id", "system"},
                  {"detected_at_ms", 0}};
  // Without a provider the copilot still streams a context event followed only by deltas.
  const auto answer = request(port, "POST", "/api/v1/meetings/" + id + "/copilot/answer", q.dump(),
                              {{"Authorization", "Bearer " + u.token}});
  const auto ev = events(answer.body);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "context");
  EXPECT_FALSE(ev[0].second["sources"].empty());
  for (size_t i = 1; i < ev.size(); ++i) EXPECT_EQ(ev[i].first, "delta");

  const auto ask = call(port, u, "POST", "/api/v1/ask",
                        {{"question", "presupuesto del proyecto"}, {"space_id", nullptr}}, 200);
  ASSERT_FALSE(ask["sources"].empty());
  // The offline ask answer cites at least its first source.
  EXPECT_NE(ask["answer"].get<std::string>().find("[1]"), std::string::npos);

  const std::string live_id = meeting(port, u);
  call(port, u, "POST", "/api/v1/meetings/" + live_id + "/start", nullptr, 200);
  Ws ws(port, "/ws/v1/meetings/" + live_id);
  // Live transcription needs the provider, so starting a session yields a non-fatal not_configured
  // error instead of session.ready.
  ws.send_json({{"type", "session.start"},
                {"token", u.token},
                {"sources", {"mic"}},
                {"sample_rate", 16000}});
  const auto error = ws.read_type("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["code"], "not_configured");
  EXPECT_EQ((*error)["fatal"], false);
  ws.close();

  pt::TempDir dir;
  const auto wav = pt::speak_to_file(dir, "voz.wav", "Una grabación para importar.");
  const std::string imported = meeting(port, u, {{"title", "Sin proveedor"}});
  // Importing a recording without a provider is refused with 503 and the not_configured code.
  const auto r = upload(port, u, imported, wav);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.json().value("code", ""), "not_configured");
}

}  // namespace
