// Throughput of the local meeting service on loopback, against the real executable:
//  1. REST requests per second on a list endpoint (GET /api/v1/meetings, 50 items), next to the
//     trivial /health endpoint as the baseline of the same run;
//  2. concurrent live streams at 20 frames per second each (1600-sample frames), with the
//     server's CPU time while they run, and whether every frame reached the stream.
// Bounded: a few seconds per step, at most 200 streams.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_client.h"

using namespace mirevo::service::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Returns user plus system CPU time (fields 14 and 15 of /proc/<pid>/stat, counted in clock ticks)
// divided by the number of ticks per second.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in field 2 sits in parentheses and may contain spaces or ')'. Reading
  // therefore starts two characters after the last ')', where field 3 begins.
  const auto close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each of `threads` workers keeps its own keep-alive connection and issues GETs until `duration`
// has passed since the shared start. The result counts every completed request, failed ones
// included, over the measured elapsed time.
double requests_per_second(int port, const std::string& target, const std::string& token,
                           int threads, std::chrono::seconds duration) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Http http(port);
      const Headers headers = {{"Authorization", "Bearer " + token}};
      // The deadline is checked before each request, so the last one can end after it. The rate is
      // therefore divided by the real elapsed time, not by `duration`.
      while (Clock::now() - start < duration) {
        if (http.request("GET", target, "", headers).status != 200) failed = true;
        ++done;
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::printf("  (some requests failed)\n");
  return static_cast<double>(done.load()) / seconds;
}

struct StreamStep {
  int streams = 0;
  // Streams that answered session.start with session.ready.
  int ready = 0;
  long frames_sent = 0;
  double cpu_percent = 0;
  int held = 0;  // streams whose every frame reached the server
};

// Creates `count` new meetings and opens one websocket per meeting with a started session. It then
// sends one frame to every stream each 50 ms for `duration`, measures server CPU over that window,
// closes all sockets and checks the service log for a clean close of each meeting.
StreamStep live_streams(ServiceProcess& service, const std::string& token, int count,
                        std::chrono::seconds duration) {
  StreamStep step;
  step.streams = count;
  std::vector<std::string> meetings;
  Http http(service.port());
  const Headers auth = {{"Authorization", "Bearer " + token}};
  for (int i = 0; i < count; ++i) {
    meetings.push_back(http.request("POST", "/api/v1/meetings", "{}", auth).json()["id"]);
  }
  std::vector<std::unique_ptr<Ws>> sockets;
  for (const auto& id : meetings) {
    auto ws = std::make_unique<Ws>(service.port(), "/ws/v1/meetings/" + id);
    ws->send_json({{"type", "session.start"},
                   {"token", token},
                   {"sources", {"mic"}},
                   {"sample_rate", 16000}});
    // A stream that never became ready is still kept and still sent frames; it only lowers
    // `ready`.
    if (ws->read_type("session.ready")) ++step.ready;
    sockets.push_back(std::move(ws));
  }
  // 3200 bytes carry the 1600 samples of a frame at two bytes each. The content is constant,
  // because only throughput is measured.
  const std::string frame_samples(3200, '\x01');
  const double cpu_before = process_cpu_seconds(service.pid());
  const auto start = Clock::now();
  long ticks = 0;
  while (Clock::now() - start < duration) {
    for (auto& ws : sockets) {
      std::string frame = audio_frame(0, static_cast<std::uint32_t>(ticks * 50), {});
      frame += frame_samples;
      ws->send_binary(frame);
      ++step.frames_sent;
    }
    ++ticks;
    // Sleeping until an absolute time (start + 50 ms × ticks), not for a fixed 50 ms, holds 20
    // rounds per second without drift, so a 5 s step gives about 100 ticks.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * ticks));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Server CPU seconds over wall seconds: 0.4 s of CPU in 5 s is 8 % of one core.
  step.cpu_percent = 100.0 * (process_cpu_seconds(service.pid()) - cpu_before) / elapsed;
  for (auto& ws : sockets) ws->close();
  sockets.clear();
  // The service logs how many frames each stream received when it closes.
  const long per_stream = ticks;
  // The close records can appear after the sockets close, so the log is rescanned up to 100 times,
  // 100 ms apart (about 10 s), and `held` is recounted from scratch on each pass.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::istringstream log(service.log());
    std::string line;
    int held = 0;
    while (std::getline(log, line)) {
      // Parsing without exceptions turns lines that are not JSON into a non-object, which the
      // filter skips.
      const auto j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == "live_closed" &&
          std::find(meetings.begin(), meetings.end(), j.value("meeting", "")) != meetings.end() &&
          j.value("frames", 0L) == per_stream && j.value("dropped_frames", 1L) == 0) {
        ++held;
      }
    }
    step.held = held;
    if (held == count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return step;
}

}  // namespace

int main() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Each stream holds a socket in this process, up to 200 in the last step, so the soft limit on
  // open files is raised to 4096, or to the hard limit if that is lower.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &files);

  ServiceProcess service;
  // Creates an account and uses the returned idToken as the bearer token for every later request.
  const auto signup =
      request(service.port(), "POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp",
              json{{"email", "bench@example.com"}, {"password", "secreto1"}}.dump());
  const std::string token = signup.json()["idToken"];
  Http http(service.port());
  // Stores 50 meetings, so the list query with limit=50 returns a full page.
  for (int i = 0; i < 50; ++i) {
    http.request("POST", "/api/v1/meetings", json{{"title", "Reunión " + std::to_string(i)}}.dump(),
                 {{"Authorization", "Bearer " + token}});
  }

  std::printf("REST on loopback (4 keep-alive clients, 3 s each):\n");
  const double health =
      requests_per_second(service.port(), "/health", token, 4, std::chrono::seconds(3));
  const double list = requests_per_second(service.port(), "/api/v1/meetings?limit=50&offset=0",
                                          token, 4, std::chrono::seconds(3));
  std::printf("  GET /health (baseline)           %8.0f req/s\n", health);
  std::printf("  GET /api/v1/meetings (50 items)  %8.0f req/s  (%.2f of baseline)\n", list,
              list / health);

  std::printf("Live streams at 20 frames/s each (5 s per step):\n");
  // Each step creates its own meetings, so later steps run with all earlier meetings still stored.
  for (const int count : {50, 100, 200}) {
    const auto s = live_streams(service, token, count, std::chrono::seconds(5));
    std::printf(
        "  %3d streams: %3d ready, %3d held every frame, %6ld frames, server CPU %5.1f %% of one "
        "core"
        " (%.3f %% per stream)\n",
        s.streams, s.ready, s.held, s.frames_sent, s.cpu_percent, s.cpu_percent / s.streams);
  }
  return 0;
}
