// Utterance cutting, echo suppression and import decoding on real (espeak-ng) speech.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio_fixture.h"
#include "pipeline/decoder.h"
#include "pipeline/echo.h"
#include "pipeline/vad.h"

namespace mirevo::pipeline {
namespace {

using testing::append;
using testing::silence_ms;
using testing::speech;

// Every event the cutter emitted while one stretch of audio was fed, in order.
struct Fed {
  std::vector<CutEvent> events;
};

// Feeds `pcm` in 100 ms frames from `start_ms`, like the live stream does.
Fed feed(UtteranceCutter& cutter, const std::vector<int16_t>& pcm, int64_t start_ms = 0) {
  Fed f;
  // 1600 samples are 100 ms at 16 kHz, and the last frame may be shorter. Timestamps are offsets
  // divided by 16, added to the start.
  for (size_t at = 0; at < pcm.size(); at += 1600) {
    const size_t n = std::min<size_t>(1600, pcm.size() - at);
    auto ev = cutter.push(start_ms + static_cast<int64_t>(at / 16),
                          std::span<const int16_t>(pcm).subspan(at, n));
    for (auto& e : ev) f.events.push_back(std::move(e));
  }
  return f;
}

// Gives deterministic pseudo-random samples from a linear congruential generator, so runs repeat
// exactly. The modulo keeps values in [-amplitude, amplitude]; amplitude 30 gives 0..60, then
// subtracts 30.
std::vector<int16_t> noise(int ms, int amplitude, unsigned seed = 1) {
  std::vector<int16_t> out(ms * 16);
  for (auto& s : out) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude);
  }
  return out;
}

// Builds 1 s of faint noise, the greeting, 1.5 s of noise, the question and 1 s of noise. Exactly
// two utterances should open and close, each with the same id at both ends.
TEST(UtteranceCutter, CutsSpeechBetweenPausesOnTheMeetingClock) {
  const auto hello = speech("Hola a todos, empezamos la reunión.");
  const auto question = speech("¿Cuál es el presupuesto del proyecto?");
  std::vector<int16_t> pcm = noise(1000, 30);
  append(pcm, hello);
  append(pcm, noise(1500, 30, 7));
  append(pcm, question);
  append(pcm, noise(1000, 30, 9));

  UtteranceCutter cutter;
  // The first utterance is thus expected near 60000 + 1000 ms of leading noise.
  const auto fed = feed(cutter, pcm, 60000);  // the meeting is a minute in
  std::vector<CutKind> kinds;
  for (const auto& e : fed.events) kinds.push_back(e.kind);
  ASSERT_EQ(kinds, (std::vector<CutKind>{CutKind::kOpened, CutKind::kClosed, CutKind::kOpened,
                                         CutKind::kClosed}));
  const auto& first = fed.events[1].utterance;
  const auto& second = fed.events[3].utterance;
  EXPECT_EQ(fed.events[0].utterance.id, first.id);
  EXPECT_NE(first.id, second.id);
  // espeak leaves a little silence at the front; the cut starts within a few hundred ms of it.
  EXPECT_NEAR(static_cast<double>(first.start_ms), 61000, 300);
  // The second utterance is expected after the leading noise, the greeting's own length (samples /
  // 16 ms) and the 1.5 s gap.
  const double second_start = 61000 + hello.size() / 16.0 + 1500;
  EXPECT_NEAR(static_cast<double>(second.start_ms), second_start, 300);
  // Samples and timestamps must agree: 16 samples for every millisecond between start and end.
  EXPECT_EQ(first.samples.size() / 16, static_cast<size_t>(first.end_ms - first.start_ms));
  EXPECT_GT(first.voice_ms, 1000);
  EXPECT_FALSE(cutter.is_open());
}

// Loud noise over 100 ms, between silences, is opened and then dropped. A gap in the timestamps
// closes the utterance before the gap. A length cap splits continuous sound.
TEST(UtteranceCutter, DropsClicksAndClosesAtGapsAndLimits) {
  {  // A 100 ms knock opens an utterance that is then dropped.
    UtteranceCutter cutter;
    std::vector<int16_t> pcm = silence_ms(500);
    append(pcm, noise(100, 8000));
    append(pcm, silence_ms(1500));
    const auto fed = feed(cutter, pcm);
    ASSERT_EQ(fed.events.size(), 2u);
    EXPECT_EQ(fed.events[1].kind, CutKind::kDropped);
  }
  {  // A jump of the clock (pause, reconnection) closes the open utterance there.
    UtteranceCutter cutter;
    const auto words = speech("Primera parte de la frase que sigue");
    // Only the first half is fed, so the utterance is still open when the clock jumps to 30000.
    const auto half = std::vector<int16_t>(words.begin(), words.begin() + words.size() / 2);
    auto fed = feed(cutter, half, 0);
    ASSERT_TRUE(cutter.is_open());
    auto after = feed(cutter, words, 30000);
    ASSERT_FALSE(after.events.empty());
    EXPECT_EQ(after.events[0].kind, CutKind::kClosed);
    // The closed utterance must end before the jump, not stretch across it.
    EXPECT_LT(after.events[0].utterance.end_ms, 30000);
    ASSERT_GE(after.events.size(), 2u);
    EXPECT_EQ(after.events[1].kind, CutKind::kOpened);
    EXPECT_GE(after.events[1].utterance.start_ms, 30000);
  }
  {  // Continuous speech is cut at the maximum length, then goes on in a new utterance.
    VadConfig cfg;
    cfg.max_utterance_ms = 3000;
    UtteranceCutter cutter(cfg);
    // Seven seconds of loud noise with a 3000 ms cap close exactly two utterances of at most 3 s.
    // The rest stays open until flush closes it.
    const auto fed = feed(cutter, noise(7000, 6000));
    int closed = 0;
    for (const auto& e : fed.events)
      if (e.kind == CutKind::kClosed) {
        ++closed;
        EXPECT_LE(e.utterance.end_ms - e.utterance.start_ms, 3000);
      }
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(cutter.is_open());
    const auto last = cutter.flush();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].kind, CutKind::kClosed);
  }
}

// Prepends the delay as silence and scales every sample; a gain of 0.2 is about -14 dB, since
// 20·log10(0.2) ≈ -13.98.
std::vector<int16_t> delayed_quieter(const std::vector<int16_t>& in, int delay_ms, double gain) {
  std::vector<int16_t> out = silence_ms(delay_ms);
  for (int16_t s : in) out.push_back(static_cast<int16_t>(std::lround(s * gain)));
  return out;
}

TEST(Echo, MicrophoneHearingTheLoudspeakersIsAnEcho) {
  const auto other = speech("¿Habéis revisado ya el contrato con el proveedor?");
  const auto mine = speech("Yo todavía no he podido mirarlo, lo hago hoy.");
  std::vector<int16_t> system = silence_ms(500), mic_echo, mic_own;
  append(system, other);
  append(system, silence_ms(1000));
  // The loudspeakers reach the microphone 80 ms later and 14 dB quieter, with room noise.
  mic_echo = delayed_quieter(system, 80, 0.2);
  // One millisecond longer than the echo, so room[i] exists for every sample the loop adds.
  const auto room = noise(static_cast<int>(mic_echo.size() / 16) + 1, 40, 3);
  for (size_t i = 0; i < mic_echo.size(); ++i)
    mic_echo[i] = static_cast<int16_t>(mic_echo[i] + room[i]);
  mic_own = silence_ms(500);
  append(mic_own, mine);

  LevelTrack sys_track, echo_track, own_track;
  sys_track.push(0, system);
  echo_track.push(0, mic_echo);
  own_track.push(0, mic_own);
  // Covers the 500 ms lead-in plus the question's length, the stretch where the system track has
  // speech.
  const int64_t end = static_cast<int64_t>(other.size() / 16) + 500;
  EXPECT_TRUE(sounds_like_echo(echo_track, sys_track, 500, end));
  // The user's own words over the same stretch do not follow the system audio.
  EXPECT_FALSE(sounds_like_echo(own_track, sys_track, 500, end));
  // Nothing on the system audio: nothing to echo.
  LevelTrack quiet;
  quiet.push(0, silence_ms(static_cast<int>(system.size() / 16)));
  EXPECT_FALSE(sounds_like_echo(echo_track, quiet, 500, end));

  // Lower case, missing accents and missing punctuation must still count as the same words.
  EXPECT_TRUE(repeats_words("habeis revisado ya el contrato con el proveedor",
                            "¿Habéis revisado ya el contrato con el proveedor?"));
  EXPECT_FALSE(repeats_words("Yo todavía no he podido mirarlo", "¿Habéis revisado el contrato?"));
}

// Each container is made from the same WAV. Each must probe and decode to within 150 ms of the
// reference length, at a level above -40 dBFS.
TEST(Decoder, ImportsTheUploadFormatsAt16kMono) {
  testing::TempDir dir;
  const auto wav = testing::speak_to_file(dir, "voz.wav", "Esta es una grabación importada.");
  auto reference = decode_to_16k_mono(wav.string());
  ASSERT_TRUE(reference.ok()) << reference.error().message;
  const double ref_ms = static_cast<double>(reference.value().size()) / 16.0;
  EXPECT_GT(ref_ms, 1000);
  for (const char* ext : {"mp3", "m4a", "ogg", "flac", "webm", "mp4"}) {
    SCOPED_TRACE(ext);
    const auto file = testing::convert(wav, dir / (std::string("voz.") + ext));
    EXPECT_TRUE(probe_audio(file.string()).ok());
    auto pcm = decode_to_16k_mono(file.string());
    ASSERT_TRUE(pcm.ok()) << pcm.error().message;
    // Encoders pad a little; the length stays that of the speech.
    EXPECT_NEAR(static_cast<double>(pcm.value().size()) / 16.0, ref_ms, 150.0);
    EXPECT_GT(level_dbfs(pcm.value()), -40.0);
  }
}

// An empty file, plain text, a playlist under an audio extension and a missing path are all
// refused as invalid_audio. The probe and the decoder must give the same code.
TEST(Decoder, RefusesWhatIsNotAudio) {
  testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    const char* code;
  };
  const std::string m3u = write("lista.mp3", "#EXTM3U\nfile:///etc/passwd\n");
  const Case cases[] = {
      {write("vacío.mp3", ""), codes::kInvalidAudio},
      {write("notas.m4a", "Esto no es audio, son notas de la reunión.\n"), codes::kInvalidAudio},
      {m3u, codes::kInvalidAudio},
      {(dir / "no-existe.wav").string(), codes::kInvalidAudio},
  };
  for (const auto& c : cases) {
    auto r = decode_to_16k_mono(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_FALSE(r.error().message.empty());
    auto probed = probe_audio(c.path);
    ASSERT_FALSE(probed.ok()) << c.path;
    EXPECT_EQ(probed.error().code, c.code);
  }
  // Over the length limit.
  const auto wav = testing::speak_to_file(dir, "largo.wav", "Una frase de algunos segundos.");
  // A limit below the spoken file's size makes both the decoder and the probe answer too_large.
  auto r = decode_to_16k_mono(wav.string(), DecodeLimits{500});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "too_large");
  auto probed = probe_audio(wav.string(), DecodeLimits{500});
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().code, "too_large");
}

}  // namespace
}  // namespace mirevo::pipeline
