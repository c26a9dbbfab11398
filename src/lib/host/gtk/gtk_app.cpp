// The GTK application: start-up order, windows, close rule, deep links (single instance through
// GApplication), quick-record shortcut, quit, restart, and the WindowPlatform the bridge uses.

#include <gtk/gtk.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/host/bridge.h"
#include "lib/host/executor.h"
#include "lib/host/gtk/host_app.h"
#include "lib/host/gtk/webkit_window.h"
#include "lib/host/gtk/x11_shortcut.h"
#include "lib/host/native_commands.h"
#include "lib/host/updater.h"

namespace mirevo::host {

namespace {

// Passed as-is to GlobalShortcut::registerShortcut in setUp; if registration fails the app only
// logs it and runs without the shortcut.
constexpr const char* kQuickRecordShortcut = "CommandOrControl+KeyL";
// Event name sent only to `main` by onQuickRecord, with a null payload.
constexpr const char* kQuickRecordEvent = "mirevo:quick-record";
// Event name broadcast to every window by onOpen, carrying the list of matching link URLs.
constexpr const char* kDeepLinkEvent = "mirevo:deep-link";
// Worker threads for executor_; runAsync runs each work function on them and returns its result to
// the UI thread through postToUi.
constexpr std::size_t kExecutorThreads = 4;

// The one entry point to the UI thread: runs `fn` on the default main context, in post order.
void postToUi(std::function<void()> fn) {
  // GLib carries only a raw pointer, so the function is moved to the heap; the destroy notify
  // deletes it after it runs, or if the source is removed first.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Removing the source after one call makes each posted function run exactly once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Makes the bridge key: 32 random bytes as 64 hex characters. libsodium must be initialised before
// randombytes_buf, so failing that aborts the process.
std::string randomKey() {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "mirevo: no se pudo iniciar libsodium\n");
    std::abort();
  }
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two characters per byte plus the terminator, 65 bytes in all.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// readlink writes no terminator, so the string is built from the returned length; an error gives
// an empty string, which runHost treats as no restart target.
std::string selfPath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// The JSON text is used directly as a JavaScript expression in evaluated scripts: indent -1 keeps
// it on one line, and invalid UTF-8 is replaced instead of throwing.
std::string jsString(const nlohmann::ordered_json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

class GtkHost;

// Native end of one page channel. Indexes are taken under a lock in send order and the scripts
// are posted to the UI thread in that same order.
class PageChannel final : public ChannelSink {
 public:
  // pageGeneration_ snapshots the window's shared counter now; deliver compares the live counter
  // with it, so the channel stops delivering once the counter moves on.
  PageChannel(GtkHost& host, std::string label, std::int64_t id,
              std::shared_ptr<std::atomic<std::uint64_t>> generation)
      : host_(host),
        label_(std::move(label)),
        id_(id),
        generation_(std::move(generation)),
        pageGeneration_(generation_->load()) {}
  ~PageChannel() override;

  // Bytes travel as base64 inside a JSON object literal; bytes 1, 2, 3 become {"bytes":"AQID"}.
  bool sendBytes(std::vector<std::uint8_t> bytes) override {
    gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
    std::string payload = std::string("{\"bytes\":\"") + b64 + "\"}";
    g_free(b64);
    return deliver(payload);
  }
  bool sendJson(const nlohmann::ordered_json& value) override { return deliver(jsString(value)); }

 private:
  bool deliver(const std::string& payloadJs);

  GtkHost& host_;
  std::string label_;
  std::int64_t id_;
  // The same counter object stored in the host's generations_ for this window's label.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::uint64_t pageGeneration_;
  // Guards next_ so taking an index and posting the script happen together; two threads sending at
  // once post in the order of their indexes.
  std::mutex mutex_;
  // Index of the next message, from 0; the destructor sends its final value as the number of
  // messages delivered.
  std::uint64_t next_ = 0;
};

// Owns the GtkApplication, the windows, the bridge and the worker executor, and implements the
// WindowPlatform operations the bridge calls on the UI thread.
class GtkHost final : public WindowPlatform {
 public:
  // Members start in declaration order: key_, commands_ and updater_ are built before bridge_,
  // which takes references to them, and updater_ reads settings_ after it is moved in.
  explicit GtkHost(HostSettings settings)
      : settings_(std::move(settings)),
        key_(randomKey()),
        self_(selfPath()),
        commands_(makeNativeCommands()),
        updater_(settings_.updater, settings_.version),
        bridge_(*this, *commands_, updater_, key_),
        executor_(kExecutorThreads) {}

  // The shortcut goes first, while the windows its callback reaches still exist; the windows go
  // before the application object they were created in.
  ~GtkHost() override {
    shortcut_.reset();
    windows_.clear();
    if (tray_) g_object_unref(tray_);
    if (app_) g_object_unref(app_);
  }

  int run(int argc, char** argv);
  void addCommand(ExtraCommand command) { bridge_.addCommand(std::move(command)); }
  bool restartRequested() const { return restart_; }
  const std::string& selfExecutable() const { return self_; }

  // Runs a script in the page of window `label` if that page is still generation `generation`.
  void evaluateIn(const std::string& label, std::uint64_t generation, const std::string& script) {
    // Scripts posted for a page that has since been replaced or whose window is gone are dropped
    // here, on the UI thread.
    if (auto* w = find(label); w && w->pageGeneration() == generation) w->evaluate(script);
  }

  // ---- WindowPlatform ----
  std::vector<std::string> windowLabels() const override {
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w->label());
    return labels;
  }
  bool hasWindow(const std::string& label) const override { return find(label) != nullptr; }

  // These operations use find's result unchecked, so the label must name an existing window, as
  // hasWindow reports.
  Outcome show(const std::string& label) override {
    gtk_widget_show(GTK_WIDGET(find(label)->window()));
    return Outcome::success();
  }
  Outcome hide(const std::string& label) override {
    gtk_widget_hide(GTK_WIDGET(find(label)->window()));
    return Outcome::success();
  }
  Outcome unminimize(const std::string& label) override {
    gtk_window_deiconify(find(label)->window());
    return Outcome::success();
  }
  Outcome setFocus(const std::string& label) override {
    gtk_window_present_with_time(find(label)->window(), timestamp());
    return Outcome::success();
  }
  Outcome setSize(const std::string& label, double width, double height) override {
    WebWindow* w = find(label);
    // Adding 0.5 before truncating rounds non-negative sizes to the nearest pixel: 799.6 becomes
    // 800, 799.4 becomes 799.
    const int cw = static_cast<int>(width + 0.5), ch = static_cast<int>(height + 0.5);
    if (w->options().resizable) {
      gtk_window_resize(w->window(), cw, ch);
    } else {
      // A fixed-size window takes its size from its content's request.
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->window()));
      // The child's size request fixes the content size, and the resize brings the window down to
      // it.
      gtk_widget_set_size_request(child, cw, ch);
      gtk_window_resize(w->window(), cw, ch);
    }
    return Outcome::success();
  }
  Outcome setPosition(const std::string& label, double x, double y) override {
    gtk_window_move(find(label)->window(), static_cast<int>(x), static_cast<int>(y));
    return Outcome::success();
  }
  Outcome setAlwaysOnTop(const std::string& label, bool onTop) override {
    gtk_window_set_keep_above(find(label)->window(), onTop);
    return Outcome::success();
  }
  Outcome startDragging(const std::string& label) override {
    GtkWindow* window = find(label)->window();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    // Both are missing before the window is realized or when the display has no pointer.
    if (!pointer || !gdkWindow) return Outcome::failure("La ventana no se puede arrastrar ahora");
    int x = 0, y = 0;
    GdkModifierType mask{};
    // Root coordinates for the drag's start; the window-relative call below is used only to read
    // the button mask.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gdk_window_get_device_position(gdkWindow, pointer, nullptr, nullptr, &mask);
    // A move drag starts only while button 1 is down, e.g. from a page mousedown handler.
    if (!(mask & GDK_BUTTON1_MASK)) return Outcome::failure("No hay ningún botón pulsado");
    gtk_window_begin_move_drag(window, 1, x, y, timestamp());
    return Outcome::success();
  }
  bool isVisible(const std::string& label) override {
    return gtk_widget_get_visible(GTK_WIDGET(find(label)->window()));
  }
  double scaleFactor(const std::string& label) override {
    return gtk_widget_get_scale_factor(GTK_WIDGET(find(label)->window()));
  }
  std::pair<int, int> outerPosition(const std::string& label) override {
    GtkWindow* window = find(label)->window();
    // GDK gives logical pixels; multiplying by the scale factor gives device pixels, so a frame at
    // (100, 50) at scale 2 reports (200, 100).
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window))) {
      GdkRectangle r;
      // Frame extents include the decorations, so the result is the outer position; an unrealized
      // window falls back to gtk_window_get_position.
      gdk_window_get_frame_extents(g, &r);
      return {r.x * s, r.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return {x * s, y * s};
  }
  std::pair<int, int> outerSize(const std::string& label) override {
    GtkWindow* window = find(label)->window();
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      // Also scaled to device pixels: a 400 by 300 frame at scale 2 reports 800 by 600.
      return {r.width * s, r.height * s};
    }
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return {w * s, h * s};
  }
  std::optional<Monitor> currentMonitor(const std::string& label) override {
    GtkWindow* window = find(label)->window();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    // A realized window is matched to its monitor directly; otherwise the monitor under its
    // position is used.
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window))) {
      monitor = gdk_display_get_monitor_at_window(display, g);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return describe(monitor);
  }
  std::optional<Monitor> monitorFromPoint(double x, double y) override {
    GdkDisplay* display = gdk_display_get_default();
    // The point is in device pixels, so each monitor's geometry is scaled before comparing. The
    // ranges are half-open: with a 1920-wide monitor at x 0 and scale 1, x 1920 belongs to the
    // next monitor.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      const int s = gdk_monitor_get_scale_factor(m);
      if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) {
        return describe(m);
      }
    }
    return std::nullopt;
  }

  void emit(const std::string& target, const std::string& name,
            const nlohmann::ordered_json& payload) override {
    // The guard makes the script a no-op, not an error, in a page where the bridge object is
    // absent.
    const std::string script = "window.__MIREVO_HOST__&&window.__MIREVO_HOST__.event(" +
                               jsString(name) + "," + jsString(payload) + ");";
    for (const auto& w : windows_) {
      // An empty target sends the event to every window; otherwise only the window with that label
      // receives it.
      if (target.empty() || w->label() == target) w->evaluate(script);
    }
  }

  Outcome openUrl(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // The error may be null, in which case the message ends after the colon.
      std::string text = "No se pudo abrir " + url + ": " + (error ? error->message : "");
      g_clear_error(&error);
      return Outcome::failure(text);
    }
    return Outcome::success();
  }

  void restart() override {
    // runHost reads restart_ after run returns; quitting from an idle callback lets the pending
    // reply be sent first.
    restart_ = true;
    // Let the reply reach the page before the loop stops.
    postToUi([this] { g_application_quit(G_APPLICATION(app_)); });
  }

  // Set only when the first launch came through "open" with at least one matching link; otherwise
  // empty.
  std::optional<std::vector<std::string>> launchLinks() const override { return launchLinks_; }

  std::shared_ptr<ChannelSink> channel(const std::string& label, std::int64_t id) override {
    WebWindow* w = find(label);
    // The channel shares the window's generation counter from generations_, filled by start for
    // every configured window.
    return std::make_shared<PageChannel>(*this, label, id, generations_.at(w->label()));
  }

  void runAsync(std::function<Outcome()> work, std::function<void(Outcome)> done) override {
    // Work runs on a worker thread; its Outcome is moved into a UI-thread callback, so `done`
    // always runs on the UI thread.
    executor_.post([work = std::move(work), done = std::move(done)]() mutable {
      Outcome result = work();
      postToUi([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
      });
    });
  }

 private:
  WebWindow* find(const std::string& label) const {
    for (const auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  // Calls not made from an input event have no current event time (0), and GDK_CURRENT_TIME is
  // used instead.
  static guint32 timestamp() {
    guint32 t = gtk_get_current_event_time();
    return t ? t : GDK_CURRENT_TIME;
  }

  // A null monitor gives no result. The work area excludes panels, and it is scaled to device
  // pixels like the other geometry.
  static std::optional<Monitor> describe(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int s = gdk_monitor_get_scale_factor(monitor);
    return Monitor{static_cast<double>(s), area.x * s, area.y * s, area.width * s, area.height * s};
  }

  // Shows, un-minimises and focuses `main`, each step on its own.
  void bringMainForward() {
    if (WebWindow* main = find("main")) {
      gtk_widget_show(GTK_WIDGET(main->window()));
      gtk_window_deiconify(main->window());
      gtk_window_present_with_time(main->window(), timestamp());
    }
  }

  void start();
  void setUp();
  void onOpen(GFile** files, gint count);
  void onQuickRecord();
  bool onClose(WebWindow& window);
  void addStatusIcon();

  static void onStartup(GApplication* app, gpointer self);
  static void onActivate(GApplication* app, gpointer self);
  static void onOpenSignal(GApplication* app, GFile** files, gint count, const gchar* hint,
                           gpointer self);

  HostSettings settings_;
  std::string key_;
  std::string self_;
  std::unique_ptr<NativeCommands> commands_;  // outlives the executor's tasks
  Updater updater_;
  Bridge bridge_;
  Executor executor_;
  // Created in run; null until then.
  GtkApplication* app_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  // One counter per window label, added in start; channel() looks up the counter here.
  std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> generations_;
  std::optional<std::vector<std::string>> launchLinks_;
  std::unique_ptr<GlobalShortcut> shortcut_;
  GtkStatusIcon* tray_ = nullptr;
  // start runs once; later activate or open signals only bring `main` forward or deliver links.
  bool started_ = false;
  bool restart_ = false;
};

// The end message carries next_, the number of messages sent, so the page can tell when all of
// them have arrived.
PageChannel::~PageChannel() {
  const std::string script = "window.__MIREVO_HOST__&&window.__MIREVO_HOST__.channelEnd(" +
                             std::to_string(id_) + "," + std::to_string(next_) + ");";
  // Host pointer, label and generation are copied because the channel is gone by the time the idle
  // callback runs.
  postToUi([host = &host_, label = label_, gen = pageGeneration_, script] {
    host->evaluateIn(label, gen, script);
  });
}

bool PageChannel::deliver(const std::string& payloadJs) {
  // Returning false tells the sender that this page is gone; the check is repeated on the UI
  // thread in evaluateIn, since the page may change after posting.
  if (generation_->load() != pageGeneration_) return false;  // the page that owned it is gone
  std::lock_guard lock(mutex_);
  const std::string script = "window.__MIREVO_HOST__&&window.__MIREVO_HOST__.channelMessage(" +
                             std::to_string(id_) + "," + std::to_string(next_++) + "," + payloadJs +
                             ");";
  postToUi([host = &host_, label = label_, gen = pageGeneration_, script] {
    host->evaluateIn(label, gen, script);
  });
  return true;
}

// Runs only in the primary instance; a second launch passes its activate or open to the primary
// and returns.
void GtkHost::onStartup(GApplication* app, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  // The process lives on while every window is hidden; it ends only by quitting. (Held here, in
  // the primary instance only: a held remote instance would never return from run.)
  g_application_hold(app);
  // Must happen before start creates any web view, since it registers the asset scheme on the
  // default context.
  configureWebContext(self->settings_);
  // Linux has no application menu: Ctrl+Q (and the status icon, where the desktop has a tray)
  // quits even while `main` is hidden.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  // Swapped so the application, not the action, is what g_application_quit receives.
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  // The action map keeps its own reference to the action.
  g_object_unref(quit);
  // The accelerator list must end with a null entry.
  const char* quitAccels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", quitAccels);
}

void GtkHost::onActivate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  if (!self->started_) {
    self->start();
  } else {
    // A second launch without a link brings the existing window back.
    self->bringMainForward();
  }
}

// The open signal's hint is not used.
void GtkHost::onOpenSignal(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  static_cast<GtkHost*>(data)->onOpen(files, count);
}

// Keeps only URIs whose scheme matches the configured one, case-insensitively: for scheme "x",
// "X:abc" is kept and file URIs are dropped.
void GtkHost::onOpen(GFile** files, gint count) {
  std::vector<std::string> urls;
  const std::string prefix = settings_.urlScheme + ":";
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri && g_ascii_strncasecmp(uri, prefix.c_str(), prefix.size()) == 0) urls.emplace_back(uri);
    g_free(uri);
  }
  // On the first launch the links are kept for launchLinks instead of emitted, since no page is
  // loaded yet to receive them.
  if (!started_) {
    if (!urls.empty()) launchLinks_ = urls;
    start();
    return;
  }
  if (urls.empty()) {
    bringMainForward();
    return;
  }
  // Brought forward before emitting so the window showing the link is in front.
  bringMainForward();
  emit("", kDeepLinkEvent, urls);
}

// Creates every configured window, loads their pages and installs the workspace, topmost and
// shortcut settings; marks the host started first.
void GtkHost::start() {
  started_ = true;
  // Windows are created in settings order; the first is the one the others share a web process
  // with.
  for (const WindowOptions& options : settings_.windows) {
    auto window = std::make_unique<WebWindow>(
        app_, options, settings_, key_,
        [this](WebWindow& from, std::string message, std::function<void(std::string)> reply) {
          // Each bridge Outcome is turned into wire text before going back to the page.
          bridge_.handle(from.label(), message,
                         [reply = std::move(reply)](Outcome o) { reply(o.toWire()); });
        },
        [this](const std::string& url) {
          // A failure to open an external link is only logged; the page gets no reply.
          if (Outcome o = openUrl(url); !o.ok) std::fprintf(stderr, "%s\n", o.error.c_str());
        },
        windows_.empty() ? nullptr : windows_.front().get());
    // Registered before any channel can be asked for this window, since channel() reads this map
    // with at().
    generations_[options.label] = window->generationCounter();
    // Returning TRUE stops GTK's default handling, so the window is kept; FALSE lets the close
    // proceed.
    g_signal_connect(window->window(), "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer w) -> gboolean {
                       auto* win = static_cast<WebWindow*>(w);
                       return win->closeRule() ? TRUE : FALSE;
                     }),
                     window.get());
    // Set right after the signal is connected, before the window is shown and can receive a close.
    window->setCloseRule([this](WebWindow& w) { return onClose(w); });
    windows_.push_back(std::move(window));
  }
  // The windows share one web process, which runs their pages one after the other: the first
  // (visible) window's page goes first so it paints sooner; the hidden ones load right after.
  if (!windows_.empty()) {
    // The other windows load only after the first page finishes, and the tray icon is added at
    // that point.
    windows_.front()->onFirstLoad([this] {
      for (std::size_t i = 1; i < windows_.size(); ++i) windows_[i]->load();
      // The tray icon loads an icon theme: not worth delaying the first paint for.
      addStatusIcon();
    });
    windows_.front()->load();
  }
  for (const auto& w : windows_) {
    // Only windows marked visibleAtStart are shown; the rest stay hidden until the bridge shows
    // them.
    if (w->options().visibleAtStart) gtk_widget_show(GTK_WIDGET(w->window()));
  }
  setUp();
}

void GtkHost::setUp() {
  // 1. The copilot window follows the user to every workspace and floats above others.
  if (WebWindow* copilot = find("copilot")) {
    gtk_window_stick(copilot->window());
    gtk_window_set_keep_above(copilot->window(), TRUE);
  }
  // 2. Deep links opened while running arrive through GApplication's "open" (onOpen).
  // 3. The quick-record shortcut; failure leaves the app without it.
  auto shortcut =
      GlobalShortcut::registerShortcut(kQuickRecordShortcut, [this] { onQuickRecord(); });
  // Registration returns either an error string or the shortcut object.
  if (auto* err = std::get_if<std::string>(&shortcut)) {
    std::fprintf(stderr, "No se pudo registrar el atajo de grabación rápida: %s\n", err->c_str());
  } else {
    shortcut_ = std::move(std::get<std::unique_ptr<GlobalShortcut>>(shortcut));
  }
}

// A visible copilot window just gets focus and no event; otherwise `main` comes forward and only
// it receives the quick-record event.
void GtkHost::onQuickRecord() {
  if (WebWindow* copilot = find("copilot");
      copilot && gtk_widget_get_visible(GTK_WIDGET(copilot->window()))) {
    gtk_window_present_with_time(copilot->window(), timestamp());
    return;
  }
  // Without a main window the shortcut does nothing.
  if (!find("main")) return;
  bringMainForward();
  emit("main", kQuickRecordEvent, nullptr);
}

// Closing `main` only hides it, and the process stays alive through the hold; a close of `copilot`
// is ignored; any other window closes normally.
bool GtkHost::onClose(WebWindow& window) {
  if (window.label() == "main") {
    gtk_widget_hide(GTK_WIDGET(window.window()));
    return true;
  }
  return window.label() == "copilot";
}

void GtkHost::addStatusIcon() {
  // GtkStatusIcon is deprecated but is GTK 3's only tray API (XEmbed trays); where the desktop
  // has no tray it is simply never shown, and Ctrl+Q remains.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray_ = gtk_status_icon_new_from_icon_name("audio-input-microphone");
  gtk_status_icon_set_title(tray_, settings_.productName.c_str());
  gtk_status_icon_set_tooltip_text(tray_, settings_.productName.c_str());
  // A new menu is built on each right click, with button and time taken from the signal so the
  // popup follows the click.
  auto popup = +[](GtkStatusIcon*, guint button, guint time, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = gtk_menu_item_new_with_label("Abrir Mirevo");
    GtkWidget* quit = gtk_menu_item_new_with_label("Salir");
    g_signal_connect_swapped(
        open, "activate",
        G_CALLBACK(+[](gpointer s) { static_cast<GtkHost*>(s)->bringMainForward(); }), self);
    // Quits the application directly, whatever windows are hidden.
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), self->app_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
  };
  g_signal_connect(tray_, "popup-menu", G_CALLBACK(popup), this);
  // A left click on the icon brings `main` forward.
  g_signal_connect_swapped(
      tray_, "activate",
      G_CALLBACK(+[](gpointer s) { static_cast<GtkHost*>(s)->bringMainForward(); }), this);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

int GtkHost::run(int argc, char** argv) {
  // Handling open makes URIs on the command line arrive as the "open" signal instead of
  // "activate".
  app_ = gtk_application_new(settings_.appId.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(app_, "open", G_CALLBACK(onOpenSignal), this);
  // Blocks in the main loop until the application quits, through Ctrl+Q, the tray menu or restart.
  return g_application_run(G_APPLICATION(app_), argc, argv);
}

}  // namespace

int runHost(int argc, char** argv, HostSettings settings, std::vector<ExtraCommand> extras) {
  g_set_prgname("mirevo");
  g_set_application_name(settings.productName.c_str());
  // GTK must open the display before any window exists; on failure the DISPLAY value is printed to
  // help.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "mirevo: no se pudo iniciar GTK: no se puede abrir la pantalla «%s»\n",
                 display ? display : "");
    return EXIT_FAILURE;
  }
  std::string self;
  bool restart = false;
  int status = 0;
  {
    // Scoped so the host, its windows and the application are torn down before a restart replaces
    // the process.
    GtkHost host(std::move(settings));
    for (auto& extra : extras) host.addCommand(std::move(extra));
    status = host.run(argc, argv);
    restart = host.restartRequested();
    self = host.selfExecutable();
  }
  if (restart && !self.empty()) {
    // The path, not /proc/self/exe: after an update it names the new executable.
    char* args[] = {const_cast<char*>(self.c_str()), nullptr};
    // execv returns only on failure; on success the new image starts with the same process id.
    execv(self.c_str(), args);
    std::fprintf(stderr, "mirevo: no se pudo reiniciar la aplicación\n");
    return EXIT_FAILURE;
  }
  return status;
}

}  // namespace mirevo::host
