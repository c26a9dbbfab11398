/*
 * Builds a whole WAV file in memory: a 44-byte RIFF header for mono 16-bit PCM, then the samples,
 * with every multi-byte field written little-endian by the two helpers.
 */
#include "pipeline/wav.h"

namespace mirevo::pipeline {
namespace {
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
}  // namespace

std::string make_wav(std::span<const int16_t> pcm, int sample_rate_hz) {
  const auto data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size counts everything after its own field, which is 36 header bytes plus the data;
  // 100 samples give 200 data bytes and 236 here.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, static_cast<uint32_t>(sample_rate_hz));
  put_u32(out, static_cast<uint32_t>(sample_rate_hz * 2));
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (int16_t s : pcm) put_u16(out, static_cast<uint16_t>(s));
  return out;
}

}  // namespace mirevo::pipeline
