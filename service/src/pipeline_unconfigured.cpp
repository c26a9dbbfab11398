/*
 * Reports every pipeline operation as the failure "not_configured" and maps failure codes to HTTP
 * statuses. UnconfiguredPipeline answers each call with that failure: as a returned result,
 * through the answer sink, or, for live sessions, as one error message sent when the session is
 * built.
 */
#include "pipeline_port.h"

namespace mirevo::service {

// Maps a failure code to a status: not_configured 503, timeout 504, rate_limited 429, and any
// other code 502.
int http_status_for(const PipelineFailure& failure) {
  if (failure.code == "not_configured") return 503;
  if (failure.code == "timeout") return 504;
  if (failure.code == "rate_limited") return 429;
  return 502;
}

namespace {

PipelineFailure not_configured() {
  return {"not_configured",
          "not_configured: el proveedor de IA no está configurado en el servicio local."};
}

// Sends the failure once, flagged non-fatal, when it is constructed, then ignores every audio
// frame, pause and finish call.
class UnconfiguredLive final : public LiveSession {
 public:
  explicit UnconfiguredLive(const std::shared_ptr<LiveSink>& sink) {
    const PipelineFailure failure = not_configured();
    sink->send({{"type", "error"},
                {"code", failure.code},
                {"message", failure.message},
                {"fatal", false}});
  }
  void on_audio(AudioSource, std::uint32_t, std::span<const std::int16_t>) override {}
  void on_pause() override {}
  void finish() override {}
};

class UnconfiguredPipeline final : public Pipeline {
 public:
  std::unique_ptr<LiveSession> start_live(LiveStart, std::shared_ptr<LiveSink> sink) override {
    return std::make_unique<UnconfiguredLive>(sink);
  }
  void answer(const AnswerRequest&, AnswerSink& sink) override { sink.error(not_configured()); }
  PipelineResult<AskAnswer> ask(const AskRequest&) override { return not_configured(); }
  PipelineResult<AnalysisResult> analyze(const AnalysisRequest&) override {
    return not_configured();
  }
  PipelineResult<FileTranscript> transcribe_file(const std::string&, const std::string&) override {
    return not_configured();
  }
};

}  // namespace

std::unique_ptr<Pipeline> make_unconfigured_pipeline() {
  return std::make_unique<UnconfiguredPipeline>();
}

}  // namespace mirevo::service
