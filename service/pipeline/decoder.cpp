/*
 * Opens a local media file with libavformat, picks the best audio stream and opens its decoder. It
 * then either checks that one frame decodes (probe_audio) or decodes everything through
 * libswresample into 16 kHz mono int16 (decode_to_16k_mono). Both entry points share open_audio,
 * which applies the duration limit from the file's declared length. Decoding also counts output
 * samples against the same limit, which covers files that declare no length. Every FFmpeg object
 * is held by a unique_ptr whose deleter calls the matching free function, so each early return
 * releases what was opened.
 */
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

// Each FFmpeg free function takes a pointer to the pointer, so these deleters pass the address of
// their local copy.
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

// Bundles the demuxer, an opened decoder and the chosen stream index. The members are destroyed in
// reverse order, so the decoder goes before the format context.
struct Opened {
  std::unique_ptr<AVFormatContext, FormatCloser> fmt;
  std::unique_ptr<AVCodecContext, CodecFreer> dec;
  int stream_index = -1;
};

void quiet_libraries() {
  // The libraries' own diagnostics would interleave with the service's one-line logs; failures
  // reach the caller as values instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Uses the literal code "too_large", the code the header documents for over-long input.
Failure too_long() {
  return {"too_large", "La grabación es demasiado larga: el máximo son 4 horas."};
}

Result<Opened> open_audio(const std::string& path, const DecodeLimits& limits) {
  quiet_libraries();
  AVDictionary* opts = nullptr;
  // The options dictionary is freed right after opening, whether or not the open call consumed
  // every entry.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist",
              "mp3,mov,mp4,m4a,3gp,3g2,mj2,wav,matroska,webm,ogg,flac,aac,opus", 0);
  AVFormatContext* raw = nullptr;
  const int open_rc = avformat_open_input(&raw, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (open_rc < 0) return not_audio();
  Opened o;
  o.fmt.reset(raw);
  // Reading stream info fills in the codec parameters and durations that the stream choice and the
  // length check below rely on.
  if (avformat_find_stream_info(o.fmt.get(), nullptr) < 0) return not_audio();
  const AVCodec* codec = nullptr;
  o.stream_index = av_find_best_stream(o.fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (o.stream_index < 0 || codec == nullptr)
    return Failure{codes::kInvalidAudio, "El archivo no contiene audio."};
  AVStream* stream = o.fmt->streams[o.stream_index];
  // Duration in ms comes from the stream's time base when known, e.g. 90000 ticks at 1/90000 gives
  // 1000 ms. Otherwise it comes from the container duration, kept in microseconds, hence the
  // division by 1000. When neither is known it stays -1, so the file passes here and is held to
  // the limit only while decoding.
  int64_t ms = -1;
  if (stream->duration > 0 && stream->time_base.den > 0)
    ms = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
  else if (o.fmt->duration > 0)
    ms = o.fmt->duration / 1000;
  if (ms > limits.max_duration_ms) return too_long();
  o.dec.reset(avcodec_alloc_context3(codec));
  if (!o.dec) std::abort();
  if (avcodec_parameters_to_context(o.dec.get(), stream->codecpar) < 0 ||
      avcodec_open2(o.dec.get(), codec, nullptr) < 0)
    return not_audio();
  return o;
}

}  // namespace

Status probe_audio(const std::string& path, DecodeLimits limits) {
  auto opened = open_audio(path, limits);
  if (!opened.ok()) return opened.error();
  Opened& o = opened.value();
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!frame || !packet) std::abort();
  // The first few hundred packets must give a decoded frame.
  for (int i = 0; i < 500 && av_read_frame(o.fmt.get(), packet.get()) >= 0; ++i) {
    // Packets of other streams are skipped but still count toward the 500.
    const bool ours = packet->stream_index == o.stream_index;
    if (ours) avcodec_send_packet(o.dec.get(), packet.get());
    av_packet_unref(packet.get());
    // Only one receive is tried per packet. A decoder that buffers several packets before its
    // first frame is caught by the flush below.
    if (ours && avcodec_receive_frame(o.dec.get(), frame.get()) == 0 && frame->nb_samples > 0)
      return success();
  }
  // A null packet flushes the decoder, so a frame held back by codec delay still proves the file
  // decodes.
  avcodec_send_packet(o.dec.get(), nullptr);
  if (avcodec_receive_frame(o.dec.get(), frame.get()) == 0 && frame->nb_samples > 0)
    return success();
  return Failure{codes::kInvalidAudio, "El archivo no contiene audio."};
}

Result<std::vector<int16_t>> decode_to_16k_mono(const std::string& path, DecodeLimits limits) {
  auto opened = open_audio(path, limits);
  if (!opened.ok()) return opened.error();
  auto& fmt = opened.value().fmt;
  auto& dec = opened.value().dec;
  const int stream_index = opened.value().stream_index;

  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout in_layout;
  // A decoder that reports no channel layout is treated as mono so the resampler can still be set
  // up. The copied layout is released once swr_alloc_set_opts2 has taken it.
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
  // At 16 kHz there are 16 samples per millisecond, so the default 4 h limit is 230 400 000
  // samples.
  const size_t max_samples = static_cast<size_t>(limits.max_duration_ms) * 16;
  bool over_limit = false;
  // Grows the output by the resampler's upper bound for this input, converts in place, then
  // shrinks to what was actually produced. A negative result shrinks it back to where it was. A
  // null frame drains samples still buffered inside the resampler.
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
    if (out.size() > max_samples) over_limit = true;
  };
  auto drain = [&]() {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      convert(frame.get());
      av_frame_unref(frame.get());
    }
  };
  // Reading stops as soon as the output passes the limit, so a long file without a declared length
  // is not decoded to its end.
  while (!over_limit && av_read_frame(fmt.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream_index) {
      // A damaged packet is skipped; what decodes around it is kept.
      (void)avcodec_send_packet(dec.get(), packet.get());
      drain();
    }
    av_packet_unref(packet.get());
  }
  // The decoder is flushed first and the resampler last, so the decoder's delayed frames pass
  // through swr before swr's own tail is drained.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  convert(nullptr);
  // An over-long file fails as a whole, and the samples decoded so far are not returned.
  if (over_limit) return too_long();
  if (out.empty()) return Failure{codes::kInvalidAudio, "El archivo no contiene audio."};
  return out;
}

}  // namespace mirevo::pipeline
