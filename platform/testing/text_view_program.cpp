// A GTK text view that fills the screen and takes the keyboard focus, for tests that type into
// a real toolkit (text_view_window.h starts it). It writes records to standard output: "focus"
// once the view has the focus, and "text N" followed by the view's N bytes of UTF-8 after
// every change, each tag on a line of its own.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

void write_record(const char* tag, const char* text) {
  if (text == nullptr) {
    std::printf("%s\n", tag);
  } else {
    const std::size_t size = std::strlen(text);
    std::printf("%s %zu\n", tag, size);
    std::fwrite(text, 1, size, stdout);
  }
  std::fflush(stdout);
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  write_record("text", text);
  g_free(text);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  write_record("focus", nullptr);
  return FALSE;
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  // No window manager runs on a test's display: the focus is set by hand.
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Fills the first monitor (the screen of the tests' virtual displays).
  GdkRectangle area{0, 0, 800, 600};
  if (GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0))
    gdk_monitor_get_geometry(monitor, &area);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                   G_CALLBACK(on_changed), nullptr);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_grab_focus(view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
