/*
 * Builds each host window: a GTK window holding a WebKit view, the bridge script injected into its
 * top frame, and a script-message handler that passes page calls to the host with a reply.
 * configureWebContext must run before any window is made: it stores the settings pointer that
 * respond reads and, when assets are embedded, registers the asset scheme that onAssetRequest
 * serves from findAsset. The navigation policy keeps the main frame on the application's origin
 * and hands user-clicked foreign links to openExternally. Load events reach the window as
 * pageCommitted and pageFinished, and every page call is answered through a PendingReply, with a
 * refusal if the handle is dropped unanswered.
 */
#include "lib/host/gtk/webkit_window.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "lib/host/bridge.h"
#include "lib/host/gtk/assets.h"

namespace mirevo::host {

extern const std::string_view kBridgeScript;

namespace {

constexpr const char* kHandlerName = "mirevo";

const HostSettings* gSettings = nullptr;  // set by configureWebContext, read on the UI thread

// ---- Asset scheme -------------------------------------------------------------------------------

void respond(WebKitURISchemeRequest* request, int status, GBytes* body, const std::string& type) {
  // The stream reads straight from `body`, and the declared length is the byte count, so an empty
  // body gives a zero-length response.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header set replaces the response's own, so the type goes in both.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              gSettings->contentSecurityPolicy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAssetOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here, after the request has been finished.
  g_object_unref(response);
  g_object_unref(stream);
}

void onAssetRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only URIs that start with the asset origin followed by a slash are served; anything else gets
  // an empty 404.
  const std::string expected = std::string(kAssetOrigin) + "/";
  if (std::string_view(uri).rfind(expected, 0) != 0) {
    GBytes* empty = g_bytes_new_static("", 0);
    respond(request, 404, empty, "text/plain; charset=utf-8");
    g_bytes_unref(empty);
    return;
  }
  // The request's path is handed to findAsset, which returns null bytes when nothing matches.
  Asset asset = findAsset(webkit_uri_scheme_request_get_path(request));
  if (!asset.bytes) {
    static constexpr char kNotFound[] = "No encontrado";
    GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
    respond(request, 404, body, "text/plain; charset=utf-8");
    g_bytes_unref(body);
    return;
  }
  respond(request, 200, asset.bytes, asset.mimeType);
  // findAsset leaves the bytes owned by the caller, so they are released once the response is
  // built.
  g_bytes_unref(asset.bytes);
}

// ---- Replies ------------------------------------------------------------------------------------

// Owns one pending script-message reply. A page call left without a reply leaks in WebKit, so a
// handle dropped unanswered answers with a refusal.
class PendingReply {
 public:
  // Takes its own references to the reply and the JS context, so the handle stays valid after the
  // signal handler returns.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // The refusal is only sent when the destructor runs on the thread that owns the default main
    // context, the UI thread.
    if (reply_ && g_main_context_is_owner(g_main_context_default())) {
      send(Outcome::failure("La orden terminó sin respuesta").toWire());
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers at most once: after the first call both pointers are null and later calls return at
  // once.
  void send(const std::string& wire) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, wire.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean onScriptMessageWithReply(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  // Shared, so every copy of replyFn passed through the bridge keeps the handle alive; when the
  // last copy goes, the destructor answers with a refusal if nothing was sent.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto replyFn = [pending](std::string wire) { pending->send(wire); };
  if (!jsc_value_is_string(value)) {
    replyFn(Outcome::failure("Mensaje del puente no válido").toWire());
    // TRUE tells WebKit that the reply is taken care of; here it has already been sent.
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  // The reply function travels with the message to onScriptMessage, which checks the page's origin
  // before passing it on.
  static_cast<WebWindow*>(self)->onScriptMessage(std::move(message), std::move(replyFn));
  return TRUE;
}

// ---- Navigation ---------------------------------------------------------------------------------

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer self) {
  auto* win = static_cast<WebWindow*>(self);
  // Only the main frame's main resource is checked at response time; subresources and subframes
  // pass, leaving them to the content-security policy.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      WebKitURIRequest* req = webkit_response_policy_decision_get_request(response);
      if (!win->isApplicationUri(webkit_uri_request_get_uri(req))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window is always ignored; only a user-gesture link to an openable URL goes
  // to the external opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The application opens no web windows of its own; a link meant for one goes to the browser.
    if (webkit_navigation_action_is_user_gesture(action) && uri && isOpenableUrl(uri)) {
      win->openExternally(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A user-clicked link away from the application is stopped and, if openable, handed to the
  // external opener; other foreign navigations are left to the response check above.
  if (uri && !win->isApplicationUri(uri) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action)) {
    if (isOpenableUrl(uri)) win->openExternally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames of other origins are governed by the content-security policy; a foreign main-frame
  // load is stopped at its response above.
  return FALSE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Committed and finished are the only load events the window hears about.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(self)->pageCommitted();
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WebWindow*>(self)->pageFinished();
}

// Native window buttons floating over the page's title band (the overlay title bar).
GtkWidget* windowButtons(GtkWindow* window) {
  // Laid out at the top-left with small margins, so it sits over the page's own title band.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_start(box, 6);
  gtk_widget_set_margin_top(box, 2);
  struct Button {
    const char* icon;
    const char* tooltip;
    void (*action)(GtkButton*, gpointer);
  };
  // Each button's callback gets the GtkWindow as user data, so closing goes through the normal
  // delete-event and close rule.
  const Button buttons[] = {
      {"window-close-symbolic", "Cerrar",
       [](GtkButton*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }},
      {"window-minimize-symbolic", "Minimizar",
       [](GtkButton*, gpointer w) { gtk_window_iconify(GTK_WINDOW(w)); }},
      {"window-maximize-symbolic", "Maximizar",
       [](GtkButton*, gpointer w) {
         if (gtk_window_is_maximized(GTK_WINDOW(w))) {
           gtk_window_unmaximize(GTK_WINDOW(w));
         } else {
           gtk_window_maximize(GTK_WINDOW(w));
         }
       }},
  };
  for (const auto& b : buttons) {
    GtkWidget* button = gtk_button_new_from_icon_name(b.icon, GTK_ICON_SIZE_MENU);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_tooltip_text(button, b.tooltip);
    g_signal_connect(button, "clicked", G_CALLBACK(b.action), window);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  return box;
}

std::string bridgeScript(const std::string& key, const std::string& label,
                         const std::string& origin) {
  using json = nlohmann::ordered_json;
  return "(" + std::string(kBridgeScript) + ")(" + json(key).dump() + ", " + json(label).dump() +
         ", " + json(origin).dump() + ");";
}

}  // namespace

void configureWebContext(const HostSettings& settings) {
  gSettings = &settings;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (settings.embeddedAssets) {
    // Marking the scheme secure and CORS-enabled lets pages served from it count as a secure
    // context and make cross-origin requests.
    webkit_web_context_register_uri_scheme(context, kAssetScheme, onAssetRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  }
}

WebWindow::WebWindow(GtkApplication* app, const WindowOptions& options,
                     const HostSettings& settings, const std::string& bridgeKey,
                     MessageHandler onMessage, ExternalOpener openExternal,
                     WebWindow* sharesProcessWith)
    : options_(options),
      settings_(settings),
      onMessage_(std::move(onMessage)),
      openExternal_(std::move(openExternal)) {
  // The sink takes ownership of the floating reference; the destructor destroys the window and
  // then drops that reference.
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  g_object_ref_sink(window_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_role(window_, options.label.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  if (options.minWidth > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.minWidth;
    // Only a minimum width is meant; the height hint of 1 is the smallest that can be given.
    geometry.min_height = 1;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, options.resizable);
  gtk_window_set_decorated(window_, options.decorations);
  gtk_window_set_focus_on_map(window_, options.focused);
  gtk_window_set_keep_above(window_, options.alwaysOnTop);
  if (options.allWorkspaces) gtk_window_stick(window_);
  gtk_window_set_skip_taskbar_hint(window_, options.skipTaskbar);
  gtk_window_set_skip_pager_hint(window_, options.skipTaskbar);
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    // The RGBA visual exists only under a compositing screen; without one the window keeps its
    // default visual but is still app-paintable.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script is injected only into top frames whose URL matches the page origin, at
  // document start, before page scripts run.
  const std::string allow = settings.pageOrigin + "/*";
  const char* allowList[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridgeScript(bridgeKey, options.label, settings.pageOrigin).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The detailed signal is connected before the handler is registered, so no message to the
  // handler can arrive unconnected.
  g_signal_connect(content, "script-message-with-reply-received::mirevo",
                   G_CALLBACK(onScriptMessageWithReply), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  // Views related to one another share one web process: the second window then costs a page,
  // not a whole process.
  view_ =
      sharesProcessWith
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sharesProcessWith->view(),
                                    "user-content-manager", content, nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                    webkit_web_context_get_default(), "user-content-manager",
                                    content, nullptr));
  // The view holds its own reference to the content manager, so this one is released.
  g_object_unref(content);
  WebKitSettings* ws = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
  // Developer tools are on only when pages do not come from embedded assets.
  webkit_settings_set_enable_developer_extras(ws, !settings.embeddedAssets);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(ws, settings.consoleToStdout);
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

  if (options.overlayTitleBar && options.decorations) {
    // Client-side frame without a title bar: the page draws the band, the buttons float on it.
    GtkWidget* noTitle = gtk_event_box_new();
    // A zero-height event box as the title bar removes the default header while the window stays
    // client-side decorated.
    gtk_widget_set_size_request(noTitle, -1, 0);
    gtk_window_set_titlebar(window_, noTitle);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), windowButtons(window_));
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show(view_);
  }
}

WebWindow::~WebWindow() {
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void WebWindow::load() {
  // Every load uses the configured entry URL, whatever page the view showed before.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), settings_.entryUrl.c_str());
}

void WebWindow::evaluate(const std::string& script) {
  // No callback is passed, so the script's result and any error are discarded.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool WebWindow::isApplicationUri(const char* uri) const {
  if (!uri) return false;
  std::string_view u(uri);
  const std::string& origin = settings_.pageOrigin;
  return u.rfind(origin, 0) == 0 && (u.size() == origin.size() || u[origin.size()] == '/');
}

void WebWindow::onScriptMessage(std::string text, std::function<void(std::string)> reply) {
  // Only the application's own page may talk to the host; the key check in the bridge covers
  // frames, this covers the top document.
  if (!isApplicationUri(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)))) {
    reply(Outcome::failure(refusedOriginText()).toWire());
    return;
  }
  onMessage_(*this, std::move(text), std::move(reply));
}

}  // namespace mirevo::host
