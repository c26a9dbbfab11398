#pragma once

// Signed self-update: manifest check, download with progress, minisign verification, atomic
// replacement of the installed executable. Blocking calls; run them on the command executor.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/host/outcome.h"
#include "lib/host/platform.h"
#include "lib/host/settings.h"

namespace mirevo::host {

class Updater {
 public:
  Updater(UpdaterSettings settings, std::string currentVersion);

  // The update description ({version, currentVersion, date, body, rawJson}) when the feed offers a
  // newer version for this platform, JSON null when it does not; a failure text otherwise. The
  // offered update is kept for downloadAndInstall.
  Outcome check();

  // Downloads the update found by the last check, reporting {event:"Started",data:{contentLength}},
  // {event:"Progress",data:{chunkLength}} and {event:"Finished"} on `events`, verifies it and
  // replaces the installed executable atomically. Nothing is touched unless every check passes.
  Outcome downloadAndInstall(ChannelSink* events);

 private:
  struct Pending {
    std::string version;
    std::string url;
    std::string signature;  // the whole minisign signature file
  };

  UpdaterSettings settings_;
  std::string currentVersion_;
  std::mutex mutex_;
  std::optional<Pending> pending_;
};

// Replaces `target` with `bytes`: written beside it, made executable, flushed and renamed over it,
// so a reader sees the old file or the new one, never a mixture.
Outcome installAtomically(const std::string& target, const std::string& bytes);

// Checks a downloaded update: minisign signature by `publicKey`, a trusted comment naming
// `manifestVersion`, and that version newer than `currentVersion`.
Outcome verifyUpdate(std::string_view publicKey, std::string_view signatureFile,
                     std::string_view data, const std::string& manifestVersion,
                     const std::string& currentVersion);

// https anywhere, or plain http to a loopback address (local feeds).
bool isAllowedUpdateUrl(const std::string& url);

}  // namespace mirevo::host
