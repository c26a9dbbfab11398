#pragma once
// Real speech for tests: espeak-ng speaks Spanish into a WAV, which the import decoder turns into
// 16 kHz mono samples; ffmpeg converts it to the containers users upload.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/decoder.h"

namespace mirevo::pipeline::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mirevo-pipeline-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void run_or_throw(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// A WAV file of `text` spoken in Spanish.
inline std::filesystem::path speak_to_file(const TempDir& dir, const std::string& name,
                                           const std::string& text) {
  const auto path = dir / name;
  run_or_throw("espeak-ng -v es -s 150 -w " + shell_quote(path.string()) + " " + shell_quote(text));
  return path;
}

inline std::vector<int16_t> speech(const std::string& text) {
  TempDir dir;
  auto pcm = decode_to_16k_mono(speak_to_file(dir, "speech.wav", text).string());
  if (!pcm.ok()) throw std::runtime_error("espeak-ng output unreadable");
  return pcm.value();
}

inline std::vector<int16_t> silence_ms(int ms) {
  return std::vector<int16_t>(ms * 16, 0);
}

inline void append(std::vector<int16_t>& to, const std::vector<int16_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// `ffmpeg` conversion of a file to another container, chosen by the output's extension.
inline std::filesystem::path convert(const std::filesystem::path& in,
                                     const std::filesystem::path& out) {
  run_or_throw("ffmpeg -y -loglevel error -i " + shell_quote(in.string()) + " " +
               shell_quote(out.string()));
  return out;
}

}  // namespace mirevo::pipeline::testing
