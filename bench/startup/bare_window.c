/* The yardstick of the start-up benchmark: the least a GTK + WebKitGTK
 * program does to put a page on screen. One 600x800 window, one web view,
 * one trivial page with a block in the colour the benchmark looks for.
 *
 *     bare_window [default|cpu|never]
 *
 * default: the web view as it comes; cpu: Skia paints on the CPU
 * (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 before the web context exists);
 * never: hardware acceleration policy NEVER on the view's settings.
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style='margin:0;font:16px sans-serif'>"
    "<div style='margin:40px;width:120px;height:36px;line-height:36px;text-align:center;"
    "border-radius:4px;background:#1976d2;color:#fff'>START</div>"
    "</body></html>";

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "default";
    if (strcmp(mode, "default") != 0 && strcmp(mode, "cpu") != 0 && strcmp(mode, "never") != 0) {
        g_printerr("usage: %s [default|cpu|never]\n", argv[0]);
        return 2;
    }
    if (strcmp(mode, "cpu") == 0) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    if (!gtk_init_check(NULL, NULL)) {
        g_printerr("bare_window: cannot open display\n");
        return 1;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 800);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 600, 800);
    if (strcmp(mode, "never") == 0)
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
    gtk_main();
    return 0;
}
