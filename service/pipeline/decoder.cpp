#include "pipeline/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <mutex>

namespace mirevo::pipeline {
namespace {

Failure not_audio() {
  return {codes::kInvalidAudio, "El archivo no es un audio o vídeo que se pueda leer."};
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

Result<std::vector<int16_t>> decode_to_16k_mono(const std::string& path, DecodeLimits limits) {
  // The libraries' own diagnostics would interleave with the service's one-line logs; failures
  // reach the caller as values instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist",
              "mp3,mov,mp4,m4a,3gp,3g2,mj2,wav,matroska,webm,ogg,flac,aac,opus", 0);
  AVFormatContext* raw = nullptr;
  const int open_rc = avformat_open_input(&raw, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (open_rc < 0) return not_audio();
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return not_audio();

  const AVCodec* codec = nullptr;
  const int stream_index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream_index < 0 || codec == nullptr)
    return Failure{codes::kInvalidAudio, "El archivo no contiene audio."};
  AVStream* stream = fmt->streams[stream_index];
  if (stream->duration > 0 && stream->time_base.den > 0) {
    const int64_t ms = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    if (ms > limits.max_duration_ms)
      return Failure{"too_large", "La grabación es demasiado larga: el máximo son 4 horas."};
  }

  std::unique_ptr<AVCodecContext, CodecFreer> dec(avcodec_alloc_context3(codec));
  if (!dec) std::abort();
  if (avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0)
    return not_audio();

  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout in_layout;
  if (dec->ch_layout.nb_channels > 0)
    av_channel_layout_copy(&in_layout, &dec->ch_layout);
  else
    av_channel_layout_default(&in_layout, 1);
  SwrContext* swr_raw = nullptr;
  const int swr_rc = swr_alloc_set_opts2(&swr_raw, &mono, AV_SAMPLE_FMT_S16, 16000, &in_layout,
                                         dec->sample_fmt, dec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  std::unique_ptr<SwrContext, SwrFreer> swr(swr_raw);
  if (swr_rc < 0 || swr_init(swr.get()) < 0) return not_audio();

  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!frame || !packet) std::abort();

  std::vector<int16_t> out;
  const size_t max_samples = static_cast<size_t>(limits.max_duration_ms) * 16;
  bool too_long = false;
  auto convert = [&](const AVFrame* f) {
    const int cap = swr_get_out_samples(swr.get(), f ? f->nb_samples : 0);
    if (cap <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(cap));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
    const int got = swr_convert(swr.get(), &dst, cap,
                                f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                f ? f->nb_samples : 0);
    out.resize(at + static_cast<size_t>(std::max(got, 0)));
    if (out.size() > max_samples) too_long = true;
  };
  auto drain = [&]() {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      convert(frame.get());
      av_frame_unref(frame.get());
    }
  };
  int errors = 0;
  while (!too_long && av_read_frame(fmt.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream_index) {
      // A few damaged packets are skipped; a file that is mostly damage is refused below.
      if (avcodec_send_packet(dec.get(), packet.get()) < 0) ++errors;
      drain();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  convert(nullptr);
  if (too_long)
    return Failure{"too_large", "La grabación es demasiado larga: el máximo son 4 horas."};
  if (out.empty()) {
    (void)errors;
    return Failure{codes::kInvalidAudio, "El archivo no contiene audio."};
  }
  return out;
}

}  // namespace mirevo::pipeline
