/*
 * Turns each source's float chunks into 16-bit frames for the channel. runFrameForwarder drains
 * the queue into a FrameForwarder, which keeps one SourceResampler per source indexed by
 * AudioSource. push resamples into that source's pending buffer and slices full kFrameSamples
 * frames off its front; flush sends the rest. Each frame is a byte vector of 1 + 2 × samples bytes
 * filled by appendFrame.
 */
#include "audio/frame_forwarder.h"

#include <cmath>

namespace mirevo::audio {

void SourceResampler::reset(std::uint32_t rate_hz) {
  initialised = true;
  pending.clear();
  ratio = static_cast<double>(rate_hz) / static_cast<double>(kOutputRate_hz);
  position = 0.0;
  sum = 0.0f;
  count = 0;
  last = 0.0f;
  inputRate_hz = rate_hz;
}

void SourceResampler::convert(std::span<const float> samples) {
  // A tolerance because ratio is a double quotient; 16000 Hz input gives exactly 1.0.
  if (std::abs(ratio - 1.0) < 1e-9) {
    for (float x : samples) pending.push_back(toPcm16(x));
  } else if (ratio > 1.0) {
    for (float x : samples) {
      sum += x;
      ++count;
      position += 1.0;
      if (position >= ratio) {
        pending.push_back(toPcm16(sum / static_cast<float>(count)));
        position -= ratio;
        sum = 0.0f;
        count = 0;
      }
    }
  } else {
    // Up-sampling, e.g. 8000 Hz gives ratio 0.5: each input x yields outputs at positions 0 and
    // 0.5 between `last` and x, that is `last` and their midpoint; output lags one input, and the
    // first chunk starts from last = 0.
    for (float x : samples) {
      while (position < 1.0) {
        const auto p = static_cast<float>(position);
        pending.push_back(toPcm16(p * (x - last) + last));
        position += ratio;
      }
      position -= 1.0;
      last = x;
    }
  }
}

void FrameForwarder::push(AudioSource source, std::uint32_t rate_hz,
                          std::span<const float> samples) {
  if (rate_hz == 0) return;
  SourceResampler& s = states_[static_cast<std::size_t>(source)];
  if (!s.initialised || s.inputRate_hz != rate_hz) s.reset(rate_hz);
  s.convert(samples);
  std::size_t sent = 0;
  // `sent` walks whole frames inside pending; a single erase afterwards avoids shifting the buffer
  // once per frame.
  while (s.pending.size() - sent >= kFrameSamples) {
    send(source, std::span(s.pending).subspan(sent, kFrameSamples));
    sent += kFrameSamples;
  }
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(sent));
}

void FrameForwarder::flush() {
  for (AudioSource source : {AudioSource::Microphone, AudioSource::SystemAudio}) {
    SourceResampler& s = states_[static_cast<std::size_t>(source)];
    if (s.initialised && !s.pending.empty()) send(source, s.pending);
    s.pending.clear();
  }
}

void FrameForwarder::send(AudioSource source, std::span<const std::int16_t> samples) {
  if (!channel_) return;
  std::vector<std::uint8_t> frame(1 + 2 * samples.size());
  appendFrame(source, samples, frame.data());
  channel_->send(std::move(frame));  // false: the page dropped its end; capture goes on
}

void runFrameForwarder(FrameReceiver frames, std::shared_ptr<ByteChannel> channel) {
  FrameForwarder forwarder(std::move(channel));
  while (auto message = frames.receive()) {
    // Nothing after the marker is forwarded; when this function returns, the receiver's destructor
    // frees any later messages.
    if (message->isEndOfCapture()) break;
    const PcmChunk& chunk = message->chunk();
    forwarder.push(chunk.source(), chunk.sampleRate(), chunk.samples());
  }
  // Also reached when the queue closes without a marker.
  forwarder.flush();
}

}  // namespace mirevo::audio
