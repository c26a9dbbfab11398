// The host with the benchmark page embedded and one extra command, "bench|frames", that sends
// 3201-byte frames (the audio frame size) carrying their send time, from an executor thread as
// the capture engine does.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/host/gtk/host_app.h"
#include "lib/host/settings.h"

namespace {

std::int64_t wallMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

mirevo::host::Outcome sendFrames(const nlohmann::ordered_json& args,
                                 mirevo::host::ChannelSink* channel) {
  if (!channel) return mirevo::host::Outcome::failure("falta el canal");
  const int count = args.value("count", 100);
  const int intervalMs = args.value("intervalMs", 50);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (intervalMs > 0)
      std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs) * i);
    std::vector<std::uint8_t> frame(3201, 0);
    const std::int64_t t = wallMicros();
    std::memcpy(frame.data() + 1, &t, sizeof t);  // little-endian on this platform
    channel->sendBytes(std::move(frame));
  }
  return mirevo::host::Outcome::success(count);
}

}  // namespace

int main(int argc, char** argv) {
  mirevo::host::HostSettings settings = mirevo::host::embeddedSettings();
  return mirevo::host::runHost(argc, argv, std::move(settings), {{"bench|frames", sendFrames}});
}
