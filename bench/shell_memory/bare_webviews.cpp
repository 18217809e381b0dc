// The yardstick of the shell benchmark: two plain GTK windows with a WebKitGTK view each,
// showing the same pages from a bare custom-scheme handler, and nothing else (no command
// channel, no policy, no tray, no single-instance socket). Prints "loaded <ms>" once both pages
// have loaded; ends on SIGTERM.
//   orvanel-bare-webviews [--show] [--separate]   (--separate: a web process for each view)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "ui_pages/ui_pages.h"

namespace {

auto g_start = std::chrono::steady_clock::now();
int g_loaded = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto file = ov::pages::serve(ov::pages::ui_pages(), webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), file->mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || ++g_loaded != 2) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
  std::printf("loaded %lld\n", static_cast<long long>(ms.count()));
  std::fflush(stdout);
}

GtkWidget* window_with(WebKitWebView* view, int width, int height, const char* page) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvanel");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(view, page);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  bool show = false, separate = false;
  for (int i = 1; i < argc; ++i) {
    show = show || std::string(argv[i]) == "--show";
    separate = separate || std::string(argv[i]) == "--separate";
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvanel", serve, nullptr, nullptr);
  auto* main_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  auto* flyout_view = WEBKIT_WEB_VIEW(separate ? webkit_web_view_new_with_context(context)
                                               : webkit_web_view_new_with_related_view(main_view));
  GtkWidget* main_window = window_with(main_view, 820, 640, "orvanel://localhost/index.html");
  GtkWidget* flyout_window = window_with(flyout_view, 300, 260, "orvanel://localhost/flyout.html");
  if (show) {
    gtk_widget_show_all(main_window);
    gtk_widget_show_all(flyout_window);
  }
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}
