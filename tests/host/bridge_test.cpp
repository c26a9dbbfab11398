// The bridge dispatcher against a recording platform: key and permission checks, argument
// errors, and what reaches the platform and the commands.
#include "lib/host/bridge.h"

#include <gtest/gtest.h>

#include <map>

namespace mirevo::host {
namespace {

using json = nlohmann::ordered_json;

// Appends each byte message sent on a channel to the vector it points at, so a test can inspect
// what a command streamed; JSON messages are accepted and dropped.
struct RecordingSink : ChannelSink {
  std::vector<std::vector<std::uint8_t>>* out;
  explicit RecordingSink(std::vector<std::vector<std::uint8_t>>* o) : out(o) {}
  bool sendBytes(std::vector<std::uint8_t> b) override {
    out->push_back(std::move(b));
    return true;
  }
  bool sendJson(const json&) override { return true; }
};

// Stands in for the window system: actions that change state append a short text to calls, queries
// answer fixed values, and only main and copilot exist, so any other label counts as an unknown
// window.
struct FakePlatform : WindowPlatform {
  std::vector<std::string> calls;
  std::map<std::int64_t, std::vector<std::vector<std::uint8_t>>> channels;
  std::vector<std::string> emitted;

  std::vector<std::string> windowLabels() const override { return {"main", "copilot"}; }
  bool hasWindow(const std::string& l) const override { return l == "main" || l == "copilot"; }
  // Logs one action and reports success, so each mutating override both succeeds and leaves a
  // trace that tests compare in order.
  Outcome record(std::string c) {
    calls.push_back(std::move(c));
    return Outcome::success();
  }
  Outcome show(const std::string& l) override { return record("show " + l); }
  Outcome hide(const std::string& l) override { return record("hide " + l); }
  Outcome unminimize(const std::string& l) override { return record("unminimize " + l); }
  Outcome setFocus(const std::string& l) override { return record("focus " + l); }
  Outcome setSize(const std::string& l, double w, double h) override {
    // Sizes are cut to int, so 436.0 by 560.0 is recorded as "size copilot 436x560".
    return record("size " + l + " " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }
  Outcome setPosition(const std::string& l, double, double) override { return record("move " + l); }
  Outcome setAlwaysOnTop(const std::string& l, bool on) override {
    return record("top " + l + (on ? " on" : " off"));
  }
  Outcome startDragging(const std::string& l) override { return record("drag " + l); }
  bool isVisible(const std::string&) override { return true; }
  double scaleFactor(const std::string&) override { return 2; }
  std::pair<int, int> outerPosition(const std::string&) override { return {10, 20}; }
  std::pair<int, int> outerSize(const std::string&) override { return {872, 1120}; }
  std::optional<Monitor> currentMonitor(const std::string&) override {
    // The window|current_monitor check expects 3000 by 1900 back as the work-area size of this
    // monitor.
    return Monitor{2, 0, 50, 3000, 1900};
  }
  // No monitor at any point, so window|monitor_from_point has to answer JSON null.
  std::optional<Monitor> monitorFromPoint(double, double) override { return std::nullopt; }
  // An empty target is written as "*", which tells broadcast events apart from targeted ones in
  // the recorded lines.
  void emit(const std::string& target, const std::string& name, const json& payload) override {
    emitted.push_back((target.empty() ? "*" : target) + " " + name + " " + payload.dump());
  }
  Outcome openUrl(const std::string& url) override { return record("open " + url); }
  void restart() override { calls.push_back("restart"); }
  std::optional<std::vector<std::string>> launchLinks() const override {
    return std::vector<std::string>{"mirevo://auth?code=1"};
  }
  // Each channel id gets its own recording vector, created on first use by operator[], so bytes
  // sent on channel 4 land in channels[4].
  std::shared_ptr<ChannelSink> channel(const std::string&, std::int64_t id) override {
    return std::make_shared<RecordingSink>(&channels[id]);
  }
  // Runs the work at once on the calling thread and passes its outcome to done, so the reply
  // arrives before handle returns; call() relies on that when it counts replies, and the "async"
  // entry shows the executor path was taken.
  void runAsync(std::function<Outcome()> work, std::function<void(Outcome)> done) override {
    calls.push_back("async");
    done(work());
  }
};

// Records the last command as text, and audio_start sends three bytes on its channel, so tests see
// both that the command ran and that its channel reached the platform sink.
struct FakeCommands : NativeCommands {
  std::string last;
  Outcome audioStart(std::shared_ptr<audio::ByteChannel> ch, bool mic, bool system) override {
    last = std::string("start ") + (mic ? "mic" : "") + (system ? "+system" : "");
    ch->send({0, 1, 2});
    return Outcome::success({{"id", 7}});
  }
  void audioStop(std::uint32_t id) override { last = "stop " + std::to_string(id); }
  std::string greet(std::string_view name) override { return "Hello, " + std::string(name) + "!"; }
};

// gtest builds a new fixture for each test: fresh fakes, an updater with default settings at
// version 0.1.0, and a bridge expecting the key k3y.
class BridgeTest : public ::testing::Test {
 protected:
  Outcome call(const json& message) {
    // Starts as a failure, so a missing reply also fails the checks that read the result.
    Outcome result = Outcome::failure("no reply");
    int replies = 0;
    // The message is handled for the window labelled main; the callback could run more than once,
    // which the counter exposes.
    bridge.handle("main", message.dump(), [&](Outcome o) {
      result = std::move(o);
      ++replies;
    });
    // Exactly one reply per message: zero means the request was dropped, two means it was answered
    // twice.
    EXPECT_EQ(replies, 1) << message.dump();
    return result;
  }
  Outcome invoke(const std::string& cmd, const json& args) {
    // Wraps a command and its arguments with the right key, so only the first test sends missing
    // or wrong keys.
    return call({{"cmd", cmd}, {"args", args}, {"key", "k3y"}});
  }

  FakePlatform platform;
  FakeCommands commands;
  Updater updater{UpdaterSettings{}, "0.1.0"};
  // Members are built in declaration order, so the platform, commands and updater the bridge is
  // given already exist when it is constructed.
  Bridge bridge{platform, commands, updater, "k3y"};
};

// A missing key, a wrong one and a non-text one all get refusedOriginText; commands outside the
// allowed set get refusedCommandText naming them.
TEST_F(BridgeTest, RefusesMessagesWithoutTheKeyOrOutsideThePermissionSet) {
  for (const json& m : {json{{"cmd", "greet"}, {"args", {{"name", "a"}}}},
                        json{{"cmd", "greet"}, {"args", {{"name", "a"}}}, {"key", "wrong"}},
                        json{{"cmd", "greet"}, {"args", {{"name", "a"}}}, {"key", 1}}}) {
    Outcome o = call(m);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, refusedOriginText()) << m.dump();
  }
  // Names have to match exactly: the empty name and "greet " with a trailing space are refused
  // like any unlisted plugin command.
  for (const char* cmd :
       {"global_shortcut|register", "global_shortcut|unregister_all", "window|close",
        "window|destroy", "opener|open_path", "process|exit", "shell|execute", "", "greet "}) {
    Outcome o = invoke(cmd, json::object());
    EXPECT_FALSE(o.ok) << cmd;
    EXPECT_EQ(o.error, refusedCommandText(cmd));
  }
  // Refused messages reached neither the platform nor the commands.
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_TRUE(commands.last.empty());
  // Not JSON, or not an object.
  for (const char* text : {"", "{", "[1]", "\"greet\""}) {
    bool replied = false;
    // Only checks that a failure reply comes back; its text depends on the parse error.
    bridge.handle("main", text, [&](Outcome o) { replied = !o.ok; });
    EXPECT_TRUE(replied) << text;
  }
}

// Each case expects a failure whose text contains the given fragment, and none may run a command
// or touch the platform.
TEST_F(BridgeTest, ArgumentErrorsNameTheArgumentAndRunNothing) {
  struct Case {
    const char* cmd;
    json args;
    const char* expected;
  };
  // A channel reference has to be an object holding an integer __channel__ and nothing else: a
  // bare number, a string id or an extra key are refused. For id, -1, 4294967296 (one past the
  // 32-bit maximum 4294967295) and 1.5 are refused. javascript: and file: links may not be opened.
  const Case cases[] = {
      {"greet", json::object(), "Falta el argumento «name»"},
      {"greet", {{"name", nullptr}}, "Falta el argumento «name»"},
      {"greet", {{"name", 5}}, "«name» de la orden greet debe ser un texto"},
      {"audio_start", {{"mic", true}, {"system", false}}, "Falta el argumento «onAudio»"},
      {"audio_start", {{"onAudio", 3}, {"mic", true}, {"system", false}}, "referencia de canal"},
      {"audio_start",
       {{"onAudio", {{"__channel__", "3"}}}, {"mic", true}, {"system", false}},
       "referencia de canal"},
      {"audio_start",
       {{"onAudio", {{"__channel__", 3}, {"x", 1}}}, {"mic", true}, {"system", false}},
       "referencia de canal"},
      {"audio_start", {{"onAudio", {{"__channel__", 3}}}, {"system", false}}, "«mic»"},
      {"audio_start",
       {{"onAudio", {{"__channel__", 3}}}, {"mic", 1}, {"system", false}},
       "«mic» de la orden audio_start debe ser un booleano"},
      {"audio_stop", json::object(), "Falta el argumento «id»"},
      {"audio_stop", {{"id", -1}}, "entero sin signo de 32 bits"},
      {"audio_stop", {{"id", 4294967296}}, "entero sin signo de 32 bits"},
      {"audio_stop", {{"id", 1.5}}, "entero sin signo de 32 bits"},
      {"window|show", json::object(), "Falta el argumento «label»"},
      {"window|show", {{"label", "settings"}}, "No hay ninguna ventana «settings»"},
      {"window|set_size", {{"label", "main"}, {"width", "10"}, {"height", 5}}, "«width»"},
      {"event|emit_to", {{"event", "a:b"}}, "«target»"},
      {"opener|open_url", {{"url", "javascript:alert(1)"}}, "No se permite abrir"},
      {"opener|open_url", {{"url", "file:///etc/passwd"}}, "No se permite abrir"},
      {"updater|download_and_install", {{"onEvent", true}}, "referencia de canal"},
  };
  for (const auto& c : cases) {
    Outcome o = invoke(c.cmd, c.args);
    EXPECT_FALSE(o.ok) << c.cmd << " " << c.args.dump();
    EXPECT_NE(o.error.find(c.expected), std::string::npos) << c.cmd << ": " << o.error;
  }
  EXPECT_TRUE(commands.last.empty());
  // The message, and so front(), is only evaluated when the check fails, that is when calls is not
  // empty, so it names the first unexpected platform call.
  EXPECT_TRUE(platform.calls.empty()) << platform.calls.front();
}

// audio_start goes through runAsync, shown by the single "async" entry, and hands the command a
// channel whose bytes land under the id 4 taken from __channel__.
TEST_F(BridgeTest, AudioCommandsRunOnTheExecutorWithTheirChannel) {
  Outcome o =
      invoke("audio_start", {{"onAudio", {{"__channel__", 4}}}, {"mic", true}, {"system", false}});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(commands.last, "start mic");
  EXPECT_EQ(platform.calls, std::vector<std::string>{"async"});
  ASSERT_EQ(platform.channels[4].size(), 1u);
  EXPECT_EQ(platform.channels[4][0], (std::vector<std::uint8_t>{0, 1, 2}));

  // 4294967295, the largest unsigned 32-bit value, is accepted, one below the 4294967296 refused
  // in the argument test.
  EXPECT_TRUE(invoke("audio_stop", {{"id", 4294967295u}}).ok);
  EXPECT_EQ(commands.last, "stop 4294967295");
  // greet's string comes back unchanged as the reply value.
  EXPECT_EQ(invoke("greet", {{"name", "Ana"}}).value, "Hello, Ana!");
}

// Window actions pass their arguments through, queries return the fake's fixed values shaped as
// JSON objects, and events are emitted with their target and payload.
TEST_F(BridgeTest, WindowEventAndPluginCommandsReachThePlatform) {
  EXPECT_TRUE(
      invoke("window|set_size", {{"label", "copilot"}, {"width", 436}, {"height", 560}}).ok);
  EXPECT_TRUE(invoke("window|set_always_on_top", {{"label", "main"}, {"alwaysOnTop", false}}).ok);
  EXPECT_TRUE(invoke("opener|open_url", {{"url", "mailto:ana@example.com"}}).ok);
  // The platform saw the three actions in the order they were invoked, and a mailto: link is
  // allowed where javascript: and file: were not.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"size copilot 436x560", "top main off",
                                                      "open mailto:ana@example.com"}));
  // The fake's pair {872, 1120} comes back as width and height.
  EXPECT_EQ(invoke("window|outer_size", {{"label", "main"}}).value,
            (json{{"width", 872}, {"height", 1120}}));
  EXPECT_EQ(invoke("window|current_monitor", {{"label", "main"}}).value["workArea"]["size"],
            (json{{"width", 3000}, {"height", 1900}}));
  EXPECT_TRUE(invoke("window|monitor_from_point", {{"x", 1}, {"y", 2}}).value.is_null());
  // The platform's launch links come back as a JSON array.
  EXPECT_EQ(invoke("deep_link|get_current", json::object()).value,
            json::array({"mirevo://auth?code=1"}));

  EXPECT_TRUE(invoke("event|emit_to", {{"target", "copilot"},
                                       {"event", "copilot:start"},
                                       {"payload", {{"sessionId", "s-1"}}}})
                  .ok);
  EXPECT_TRUE(invoke("event|emit", {{"event", "copilot:end"}}).ok);
  // event|emit has no target, so it is recorded as "*"; without a payload argument the payload is
  // JSON null.
  EXPECT_EQ(platform.emitted,
            (std::vector<std::string>{"copilot copilot:start {\"sessionId\":\"s-1\"}",
                                      "* copilot:end null"}));
}

}  // namespace
}  // namespace mirevo::host
