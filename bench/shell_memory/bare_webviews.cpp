// The yardstick of the shell benchmark: two plain GTK windows with a WebKitGTK view each,
// showing the same pages from a bare custom-scheme handler, and nothing else (no policy, no
// tray, no single-instance socket). Prints "loaded <ms>" once both pages have loaded; ends on
// SIGTERM.
//   orvanel-bare-webviews [--show] [--separate] [--draw] [--no-compositing]
// --show: the main window is shown, as the program starts; the flyout's page loads unseen.
// --separate: a web process for each view. --draw: the pages get the page-script global and a
// channel that answers "get_view" with the small view the shell host gives (every other call
// fails), so that they draw their content as in the program; without it their scripts find no
// global and the windows stay blank. --no-compositing: the views' hardware acceleration policy
// "never", as the program sets it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "shell_gtk/page_script.h"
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

gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const bool view = std::string(text).find(R"("cmd":"get_view")") != std::string::npos;
  g_free(text);
  const char* envelope = view ? R"({"ok":{"name":"Bare pair","connected":null}})" : R"({"err":"Not available."})";
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), envelope);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

WebKitUserContentManager* drawing_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(ov::shell::gtk::page_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string name(ov::shell::gtk::kMessageHandler);
  g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(answer), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  return content;
}

// The settings go in at construction: with a related view beside it, a view whose settings
// change before its first load never loads (WebKitGTK 2.50).
WebKitWebView* new_view(WebKitWebContext* context, WebKitWebView* related, bool draw, WebKitSettings* settings) {
  WebKitUserContentManager* content = draw ? drawing_content() : webkit_user_content_manager_new();
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content, "settings", settings, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  return WEBKIT_WEB_VIEW(view);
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
  bool show = false, separate = false, draw = false, no_compositing = false;
  for (int i = 1; i < argc; ++i) {
    show = show || std::string(argv[i]) == "--show";
    separate = separate || std::string(argv[i]) == "--separate";
    draw = draw || std::string(argv[i]) == "--draw";
    no_compositing = no_compositing || std::string(argv[i]) == "--no-compositing";
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvanel", serve, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (no_compositing) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* main_view = new_view(context, nullptr, draw, settings);
  WebKitWebView* flyout_view = new_view(context, separate ? nullptr : main_view, draw, settings);
  GtkWidget* main_window = window_with(main_view, 820, 640, "orvanel://localhost/index.html");
  GtkWidget* flyout_window = window_with(flyout_view, 300, 260, "orvanel://localhost/flyout.html");
  if (show) {
    gtk_widget_show_all(main_window);
    // As the program's flyout: there, with its page, not shown.
    gtk_widget_show(GTK_WIDGET(flyout_view));
    gtk_widget_realize(flyout_window);
  }
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}
