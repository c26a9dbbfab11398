#pragma once

// One application window: a GtkWindow holding a WebKit web view that shows the interface, with
// the bridge script injected and the bridge message handler installed. Every WebKit call of the
// host lives in webkit_window.cpp.
//
// Threading: UI thread only.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/host/settings.h"

namespace mirevo::host {

// Registers the asset scheme (secure, CORS-enabled, with the content-security policy on every
// response) on the default web context. Call once before the first window.
void configureWebContext(const HostSettings& settings);

class WebWindow {
 public:
  // Receives one message posted by the page and a function that sends the reply (wire text).
  using MessageHandler = std::function<void(WebWindow& from, std::string message,
                                            std::function<void(std::string)> reply)>;
  // Opening a URL with the system's default handler (links leaving the application).
  using ExternalOpener = std::function<void(const std::string& url)>;

  WebWindow(GtkApplication* app, const WindowOptions& options, const HostSettings& settings,
            const std::string& bridgeKey, MessageHandler onMessage, ExternalOpener openExternal,
            WebWindow* sharesProcessWith = nullptr);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return options_.label; }
  const WindowOptions& options() const { return options_; }
  GtkWindow* window() const { return window_; }
  GtkWidget* view() const { return view_; }

  // Runs a script in the page (fire and forget).
  void evaluate(const std::string& script);
  // Counts committed page loads, so channels of an earlier page are not fed to its successor.
  std::uint64_t pageGeneration() const { return generation_->load(); }
  std::shared_ptr<std::atomic<std::uint64_t>> generationCounter() const { return generation_; }

  // Decides a close request: true cancels it.
  void setCloseRule(std::function<bool(WebWindow&)> rule) { closeRule_ = std::move(rule); }
  bool closeRule() { return closeRule_ ? closeRule_(*this) : false; }

  // Loads the entry page.
  void load();

  // Internal: called from the WebKit signal handlers.
  void onScriptMessage(std::string text, std::function<void(std::string)> reply);
  bool isApplicationUri(const char* uri) const;
  void openExternally(const std::string& url) { openExternal_(url); }
  void pageCommitted() { generation_->fetch_add(1); }
  void pageFinished() {
    if (auto f = std::move(onFirstLoad_)) {
      onFirstLoad_ = nullptr;
      f();
    }
  }
  // Runs once, when the first page load of this window has finished.
  void onFirstLoad(std::function<void()> f) { onFirstLoad_ = std::move(f); }

 private:
  WindowOptions options_;
  const HostSettings& settings_;
  MessageHandler onMessage_;
  ExternalOpener openExternal_;
  GtkWindow* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::function<bool(WebWindow&)> closeRule_;
  std::function<void()> onFirstLoad_;
};

}  // namespace mirevo::host
