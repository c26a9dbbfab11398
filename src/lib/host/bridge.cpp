/*
 * Turns each page message into one command call: it parses the JSON, checks the bridge key, tries
 * the embedding executable's extra commands, then checks the permission list and reads typed
 * arguments through Args. Blocking commands (audio, updater, extras) go to platform_.runAsync with
 * the reply handed over; the rest call WindowPlatform or NativeCommands inline and reply directly.
 * Each branch returns right after replying or passing reply on. Channel arguments of the form
 * {"__channel__": id} become sinks through platform_.channel for the window the message came from.
 */
#include "lib/host/bridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace mirevo::host {

using json = nlohmann::ordered_json;

namespace {

// The declared size must equal the number of entries: extra slots would be empty views, granting a
// command named by the empty text. Extra commands are matched before this list, so they need not
// appear here.
constexpr std::array<std::string_view, 25> kGranted = {
    "audio_start",
    "audio_stop",
    "greet",
    "window|show",
    "window|hide",
    "window|unminimize",
    "window|set_focus",
    "window|set_size",
    "window|set_position",
    "window|set_always_on_top",
    "window|start_dragging",
    "window|is_visible",
    "window|scale_factor",
    "window|outer_position",
    "window|outer_size",
    "window|current_monitor",
    "window|monitor_from_point",
    "window|list",
    "deep_link|get_current",
    "opener|open_url",
    "process|restart",
    "updater|check",
    "updater|download_and_install",
    "event|emit",
    "event|emit_to",
};

// An argument failure, reported as the bridge's own error text.
struct ArgError {
  std::string text;
};

std::string missingText(std::string_view cmd, std::string_view key) {
  return "Falta el argumento «" + std::string(key) + "» de la orden " + std::string(cmd);
}

std::string typeText(std::string_view cmd, std::string_view key, std::string_view type) {
  return "El argumento «" + std::string(key) + "» de la orden " + std::string(cmd) + " debe ser " +
         std::string(type);
}

// Typed access to the argument record of one call; the first problem found is kept.
class Args {
 public:
  // Holds a view of the command name and a reference to the argument object, so both must outlive
  // the Args instance.
  Args(std::string_view cmd, const json& args) : cmd_(cmd), args_(args) {}

  // Every accessor returns nullopt both for a missing key and for a wrong type, recording the
  // error; callers read several keys, check error() once, and only then dereference the results.
  std::optional<std::string> string(std::string_view key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fail(typeText(cmd_, key, "un texto"));
    return v->get<std::string>();
  }

  std::optional<bool> boolean(std::string_view key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return fail(typeText(cmd_, key, "un booleano"));
    return v->get<bool>();
  }

  std::optional<double> number(std::string_view key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Integers are accepted and read as double; non-finite values are refused along with
    // non-numbers.
    if (!v->is_number() || !std::isfinite(v->get<double>()))
      return fail(typeText(cmd_, key, "un número"));
    return v->get<double>();
  }

  std::optional<std::uint32_t> u32(std::string_view key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Accepts non-negative integers up to 4294967295, whether stored as unsigned or signed;
    // 4294967296, -1 and 1.0 all fail, since floating values are never integers here.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xffffffffu)
      return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
        v->get<std::int64_t>() <= 0xffffffff)
      return static_cast<std::uint32_t>(v->get<std::int64_t>());
    return fail(typeText(cmd_, key, "un entero sin signo de 32 bits"));
  }

  // Any JSON value; absent counts as missing.
  std::optional<json> value(std::string_view key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return *v;
  }

  // A channel reference {"__channel__": id}; anything else is the channel-format error.
  std::optional<std::int64_t> channel(std::string_view key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // The object must have exactly one key, and its id must be a non-negative integer;
    // {"__channel__": 3, "x": 1} is refused.
    if (v->is_object() && v->size() == 1 && v->contains("__channel__")) {
      const json& id = (*v)["__channel__"];
      if (id.is_number_integer() && id.get<std::int64_t>() >= 0) return id.get<std::int64_t>();
    }
    return fail("El argumento «" + std::string(key) + "» de la orden " + std::string(cmd_) +
                " no es una referencia de canal válida");
  }

  const std::optional<ArgError>& error() const { return error_; }

 private:
  // After a first error every later read reports missing without touching error_, so the first
  // problem is the one reported. A JSON null counts as missing.
  const json* find(std::string_view key) {
    if (error_) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) {
      error_ = ArgError{missingText(cmd_, key)};
      return nullptr;
    }
    return &*it;
  }

  std::nullopt_t fail(std::string text) {
    error_ = ArgError{std::move(text)};
    return std::nullopt;
  }

  std::string_view cmd_;
  const json& args_;
  std::optional<ArgError> error_;
};

// An absent monitor becomes JSON null.
json monitorJson(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"scaleFactor", m->scaleFactor},
          {"workArea",
           {{"position", {{"x", m->x}, {"y", m->y}}},
            {"size", {{"width", m->width}, {"height", m->height}}}}}};
}

// Adapts a page channel to the capture engine's byte channel.
class PageByteChannel final : public audio::ByteChannel {
 public:
  explicit PageByteChannel(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}
  bool send(std::vector<std::uint8_t> message) override {
    // Returns the sink's own result, so a refused frame is reported to the capture engine as
    // false.
    return sink_->sendBytes(std::move(message));
  }

 private:
  std::shared_ptr<ChannelSink> sink_;
};

}  // namespace

std::string refusedOriginText() {
  return "Mensaje rechazado: el origen de la página no es la aplicación";
}

std::string refusedCommandText(std::string_view command) {
  return "Orden no permitida: " + std::string(command);
}

bool isOpenableUrl(std::string_view url) {
  std::string lower(url.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto starts = [&](std::string_view p) { return lower.rfind(p, 0) == 0; };
  return (starts("http://") && url.size() > 7) || (starts("https://") && url.size() > 8) ||
         (starts("mailto:") && url.size() > 7) || (starts("tel:") && url.size() > 4);
}

bool Bridge::isGranted(std::string_view command) {
  return std::find(kGranted.begin(), kGranted.end(), command) != kGranted.end();
}

Bridge::Bridge(WindowPlatform& platform, NativeCommands& commands, Updater& updater,
               std::string key)
    : platform_(platform), commands_(commands), updater_(updater), key_(std::move(key)) {}

void Bridge::handle(const std::string& sourceLabel, std::string_view message,
                    std::function<void(Outcome)> reply) {
  // The parse neither throws nor calls back; bad input yields a discarded value.
  json msg = json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    reply(Outcome::failure("Mensaje del puente no válido"));
    return;
  }
  auto key = msg.find("key");
  // An empty key_ refuses every message, whatever key the page sends.
  if (key_.empty() || key == msg.end() || !key->is_string() || key->get<std::string>() != key_) {
    reply(Outcome::failure(refusedOriginText()));
    return;
  }
  auto cmdIt = msg.find("cmd");
  if (cmdIt == msg.end() || !cmdIt->is_string()) {
    reply(Outcome::failure("Mensaje del puente sin orden"));
    return;
  }
  const std::string cmd = cmdIt->get<std::string>();
  // Extras are matched before the permission list and bypass Args; the first extra with a matching
  // name wins. A malformed onData is ignored silently and the command receives a null channel.
  for (const auto& extra : extras_) {
    if (extra.name != cmd) continue;
    json args = msg.value("args", json::object());
    std::shared_ptr<ChannelSink> sink;
    if (auto c = args.find("onData"); c != args.end() && c->is_object() &&
                                      c->contains("__channel__") &&
                                      (*c)["__channel__"].is_number_integer()) {
      sink = platform_.channel(sourceLabel, (*c)["__channel__"].get<std::int64_t>());
    }
    platform_.runAsync(
        [run = extra.run, args = std::move(args), sink = std::move(sink)]() mutable {
          Outcome o = run(args, sink.get());
          sink.reset();
          return o;
        },
        std::move(reply));
    return;
  }
  if (!isGranted(cmd)) {
    reply(Outcome::failure(refusedCommandText(cmd)));
    return;
  }
  json argsValue = json::object();
  // An absent or null args counts as an empty object, so commands without arguments accept either.
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) {
      reply(Outcome::failure("Los argumentos de la orden " + cmd + " deben ser un objeto"));
      return;
    }
    argsValue = *a;
  }
  Args args(cmd, argsValue);
  // Replies with the first recorded argument error and tells the caller to stop.
  auto argFailure = [&]() -> bool {
    if (!args.error()) return false;
    reply(Outcome::failure(args.error()->text));
    return true;
  };

  // ---- Native commands ----
  if (cmd == "greet") {
    auto name = args.string("name");
    if (argFailure()) return;
    reply(Outcome::success(commands_.greet(*name)));
    return;
  }
  if (cmd == "audio_start") {
    auto channelId = args.channel("onAudio");
    auto mic = args.boolean("mic");
    auto system = args.boolean("system");
    if (argFailure()) return;
    // The sink is resolved on the UI thread, before the task is posted.
    auto channel = std::make_shared<PageByteChannel>(platform_.channel(sourceLabel, *channelId));
    platform_.runAsync(
        [this, channel = std::move(channel), mic = *mic, system = *system]() mutable {
          return commands_.audioStart(std::move(channel), mic, system);
        },
        std::move(reply));
    return;
  }
  if (cmd == "audio_stop") {
    auto id = args.u32("id");
    if (argFailure()) return;
    platform_.runAsync(
        [this, id = *id] {
          commands_.audioStop(id);
          return Outcome::success();
        },
        std::move(reply));
    return;
  }

  // ---- Events ----
  if (cmd == "event|emit" || cmd == "event|emit_to") {
    std::string target;
    // emit_to reads target before event, so a missing target is reported first; plain emit passes
    // an empty target.
    if (cmd == "event|emit_to") {
      auto t = args.string("target");
      if (argFailure()) return;
      target = *t;
    }
    auto name = args.string("event");
    if (argFailure()) return;
    json payload = nullptr;
    // The payload bypasses Args: any JSON type is passed through and an absent one becomes null
    // without an error.
    if (auto p = argsValue.find("payload"); p != argsValue.end()) payload = *p;
    // The type check comes first, so a non-string event gets the type error and only a string
    // reaches this emptiness check.
    if (name->empty()) {
      reply(Outcome::failure(typeText(cmd, "event", "un nombre no vacío")));
      return;
    }
    // An unknown target is accepted and reaches no one, as with any event nobody listens to.
    platform_.emit(target, *name, payload);
    reply(Outcome::success());
    return;
  }

  // ---- Windows ----
  if (cmd == "window|list") {
    reply(Outcome::success(platform_.windowLabels()));
    return;
  }
  if (cmd == "window|monitor_from_point") {
    auto x = args.number("x");
    auto y = args.number("y");
    if (argFailure()) return;
    reply(Outcome::success(monitorJson(platform_.monitorFromPoint(*x, *y))));
    return;
  }
  if (cmd.rfind("window|", 0) == 0) {
    auto label = args.string("label");
    if (argFailure()) return;
    // Every per-window operation below needs an existing label; an unknown one is refused here
    // once.
    if (!platform_.hasWindow(*label)) {
      reply(Outcome::failure("No hay ninguna ventana «" + *label + "»"));
      return;
    }
    // Strips the seven characters of "window|".
    const std::string op = cmd.substr(7);
    // reply returns void, so returning its call is just a reply followed by return.
    if (op == "show") return reply(platform_.show(*label));
    if (op == "hide") return reply(platform_.hide(*label));
    if (op == "unminimize") return reply(platform_.unminimize(*label));
    if (op == "set_focus") return reply(platform_.setFocus(*label));
    if (op == "start_dragging") return reply(platform_.startDragging(*label));
    if (op == "is_visible") return reply(Outcome::success(platform_.isVisible(*label)));
    if (op == "scale_factor") return reply(Outcome::success(platform_.scaleFactor(*label)));
    if (op == "current_monitor")
      return reply(Outcome::success(monitorJson(platform_.currentMonitor(*label))));
    if (op == "outer_position") {
      auto [x, y] = platform_.outerPosition(*label);
      return reply(Outcome::success({{"x", x}, {"y", y}}));
    }
    if (op == "outer_size") {
      auto [w, h] = platform_.outerSize(*label);
      return reply(Outcome::success({{"width", w}, {"height", h}}));
    }
    if (op == "set_size") {
      auto w = args.number("width");
      auto h = args.number("height");
      if (argFailure()) return;
      // Runs after the finiteness check; any value below 1, such as 0.5, is refused.
      if (*w < 1 || *h < 1) {
        return reply(Outcome::failure(typeText(cmd, "width/height", "mayores que cero")));
      }
      return reply(platform_.setSize(*label, *w, *h));
    }
    if (op == "set_position") {
      auto x = args.number("x");
      auto y = args.number("y");
      if (argFailure()) return;
      return reply(platform_.setPosition(*label, *x, *y));
    }
    if (op == "set_always_on_top") {
      auto onTop = args.boolean("alwaysOnTop");
      if (argFailure()) return;
      return reply(platform_.setAlwaysOnTop(*label, *onTop));
    }
  }

  // ---- Plugins ----
  if (cmd == "deep_link|get_current") {
    auto links = platform_.launchLinks();
    // No launch links yields JSON null rather than an empty list.
    reply(Outcome::success(links ? json(*links) : json(nullptr)));
    return;
  }
  if (cmd == "opener|open_url") {
    auto url = args.string("url");
    if (argFailure()) return;
    if (!isOpenableUrl(*url)) {
      reply(Outcome::failure("No se permite abrir esta dirección: " + *url));
      return;
    }
    reply(platform_.openUrl(*url));
    return;
  }
  if (cmd == "process|restart") {
    // The answer is sent before the restart is requested.
    reply(Outcome::success());
    platform_.restart();
    return;
  }
  if (cmd == "updater|check") {
    // The check blocks, so it runs on the executor and replies through runAsync.
    platform_.runAsync([this] { return updater_.check(); }, std::move(reply));
    return;
  }
  if (cmd == "updater|download_and_install") {
    auto channelId = args.channel("onEvent");
    if (argFailure()) return;
    auto sink = platform_.channel(sourceLabel, *channelId);
    platform_.runAsync(
        [this, sink = std::move(sink)]() mutable {
          Outcome result = updater_.downloadAndInstall(sink.get());
          // Granted names with no branch above end here with the refusal.
          sink.reset();  // ends the progress channel before the reply
          return result;
        },
        std::move(reply));
    return;
  }
  reply(Outcome::failure(refusedCommandText(cmd)));
}

}  // namespace mirevo::host
