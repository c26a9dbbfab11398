#pragma once

// The host side of the command bridge: one dispatcher for every message a page posts. It checks
// the page's bridge key, the permission set and the arguments, then runs the command (directly on
// the UI thread, or on the executor for blocking commands) and answers exactly once.
//
// Threading: handle() is called on the UI thread; `reply` is always called on the UI thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/host/native_commands.h"
#include "lib/host/outcome.h"
#include "lib/host/platform.h"
#include "lib/host/updater.h"

namespace mirevo::host {

// A command an embedding executable adds for its own pages (test and benchmark programs); the
// shipped application adds none. It runs on the executor; `channel` is the sink for the channel
// passed as "onData", or null.
struct ExtraCommand {
  std::string name;
  std::function<Outcome(const nlohmann::ordered_json& args, ChannelSink* channel)> run;
};

class Bridge {
 public:
  // `key`: the per-process secret the injected page script sends with every message; pages that
  // never received the script (other origins) cannot produce it.
  Bridge(WindowPlatform& platform, NativeCommands& commands, Updater& updater, std::string key);

  void handle(const std::string& sourceLabel, std::string_view message,
              std::function<void(Outcome)> reply);

  // Commands a page may invoke; everything else is refused.
  static bool isGranted(std::string_view command);

  void addCommand(ExtraCommand command) { extras_.push_back(std::move(command)); }

 private:
  std::vector<ExtraCommand> extras_;
  WindowPlatform& platform_;
  NativeCommands& commands_;
  Updater& updater_;
  std::string key_;
};

// Texts of the bridge's own refusals.
std::string refusedOriginText();
std::string refusedCommandText(std::string_view command);

// True for URLs the opener may hand to the default handler: mailto:, tel:, http://, https://.
bool isOpenableUrl(std::string_view url);

}  // namespace mirevo::host
