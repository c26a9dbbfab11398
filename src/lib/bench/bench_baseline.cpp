// Baseline for bench_host: one bare WebKitGTK window of the main window's size loading the same
// page from the same kind of custom scheme, with nothing else (no bridge, no second window).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "lib/host/gtk/assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  mirevo::host::Asset asset = mirevo::host::findAsset(webkit_uri_scheme_request_get_path(request));
  if (!asset.bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(asset.bytes);
  webkit_uri_scheme_request_finish(
      request, stream, static_cast<gint64>(g_bytes_get_size(asset.bytes)), asset.mimeType.c_str());
  g_object_unref(stream);
  g_bytes_unref(asset.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
