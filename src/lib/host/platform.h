#pragma once

// What the portable bridge needs from a windowing backend. The GTK/WebKit backend implements it in
// gtk/; a macOS backend would be new files implementing the same interface.
//
// Threading: every method is called on the UI thread, except ChannelSink::send/sendJson, which
// may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/host/outcome.h"

namespace mirevo::host {

// Native end of a page channel. Messages get indexes from 0 in send order; destroying the sink
// sends the end marker with the count.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Returns false when the page that owned the channel is gone.
  virtual bool sendBytes(std::vector<std::uint8_t> bytes) = 0;
  virtual bool sendJson(const nlohmann::ordered_json& value) = 0;
};

struct Monitor {
  double scaleFactor = 1;
  int x = 0, y = 0, width = 0, height = 0;  // work area, physical pixels
};

class WindowPlatform {
 public:
  virtual ~WindowPlatform() = default;

  virtual std::vector<std::string> windowLabels() const = 0;
  virtual bool hasWindow(const std::string& label) const = 0;

  // Window operations; the label is known to exist.
  virtual Outcome show(const std::string& label) = 0;
  virtual Outcome hide(const std::string& label) = 0;
  virtual Outcome unminimize(const std::string& label) = 0;
  virtual Outcome setFocus(const std::string& label) = 0;
  virtual Outcome setSize(const std::string& label, double width, double height) = 0;
  virtual Outcome setPosition(const std::string& label, double x, double y) = 0;
  virtual Outcome setAlwaysOnTop(const std::string& label, bool onTop) = 0;
  virtual Outcome startDragging(const std::string& label) = 0;
  virtual bool isVisible(const std::string& label) = 0;
  virtual double scaleFactor(const std::string& label) = 0;
  virtual std::pair<int, int> outerPosition(const std::string& label) = 0;  // physical
  virtual std::pair<int, int> outerSize(const std::string& label) = 0;      // physical
  virtual std::optional<Monitor> currentMonitor(const std::string& label) = 0;
  virtual std::optional<Monitor> monitorFromPoint(double x, double y) = 0;

  // Calls __MIREVO_HOST__.event(name, payload) in the window with that label, or in every
  // window when target is empty.
  virtual void emit(const std::string& target, const std::string& name,
                    const nlohmann::ordered_json& payload) = 0;

  virtual Outcome openUrl(const std::string& url) = 0;
  virtual void restart() = 0;
  virtual std::optional<std::vector<std::string>> launchLinks() const = 0;

  // A sink for channel `id` of the page currently shown in window `label`.
  virtual std::shared_ptr<ChannelSink> channel(const std::string& label, std::int64_t id) = 0;

  // Runs `work` on the asynchronous command executor, then `done` with its result on the UI
  // thread.
  virtual void runAsync(std::function<Outcome()> work, std::function<void(Outcome)> done) = 0;
};

}  // namespace mirevo::host
