#include "shell.hpp"

namespace wixal::gtk {

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: earlier callbacks and subscriptions belong to a page that is gone.
    auto* window = static_cast<ShellWindow*>(data);
    ++window->generation;
    window->subscriptions.clear();
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (window->window) gtk_widget_destroy(window->window);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    window->mark_gone();
    window->view = nullptr;
    window->window = nullptr;
    bool any = false;
    for (const auto& w : shell().windows) any = any || w->alive();
    if (!any && gtk_main_level() > 0) gtk_main_quit();
}

Result<std::string> page_uri(const std::string& url) {
    if (url.find("://") != std::string::npos || url.find(':') < url.find('/'))
        return Error{"window url `" + url + "` must name a page of the embedded assets"};
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return std::string(origin) + "/" + path;
}

Result<GdkPixbuf*> icon_pixbuf(const Icon& icon) {
    if (icon.width == 0 || icon.height == 0) return static_cast<GdkPixbuf*>(nullptr);
    if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return Error{"default window icon: " + std::to_string(icon.rgba.size()) +
                     " bytes do not make a " + std::to_string(icon.width) + "x" +
                     std::to_string(icon.height) + " RGBA image"};
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  int(icon.width), int(icon.height),
                                                  int(icon.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

Result<std::shared_ptr<ShellWindow>> create_window(const WindowConfig& config, const Icon& icon) {
    auto uri = page_uri(config.url);
    if (!uri) return uri.error();
    auto pixbuf = icon_pixbuf(icon);
    if (!pixbuf) return pixbuf.error();
    if (!(config.width > 0 && config.height > 0 && config.width < 100000 && config.height < 100000))
        return Error{"window `" + config.label + "` has an invalid size"};

    auto window = std::make_shared<ShellWindow>(config.label);
    int width = int(config.width + 0.5), height = int(config.height + 0.5);

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = top;
    GtkWindow* w = GTK_WINDOW(top);
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, width, height);
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_deletable(w, config.closable);
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_focus_on_map(w, config.focus);
    if (config.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (pixbuf.value()) {
        gtk_window_set_icon(w, pixbuf.value());
        g_object_unref(pixbuf.value());
    }
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(top);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(top, visual);
        gtk_widget_set_app_paintable(top, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell().web_context, "user-content-manager", content,
        "is-controlled-by-automation", shell().automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    window->view = view;
    // The page is drawn on the CPU, without GL compositing. Many virtual machines
    // and remote desktops have only software GL, where the GPU path compiles its
    // shaders in LLVM for the first frame, over a second before the form shows; a
    // 600x800 form needs no GPU, and this also sidesteps GPU drivers that leave
    // web views blank. (The automation driver's own screenshots need compositing:
    // tests read the window from the X server instead.)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The content area, not the frame, is the configured size; fixed when not resizable.
    if (!config.resizable) gtk_widget_set_size_request(view_widget, width, height);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    if (!config.file_drop) gtk_drag_dest_unset(view_widget);

    install_navigation_policy(view);
    install_bridge(window, content);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window.get());
    g_signal_connect(top, "destroy", G_CALLBACK(on_destroy), window.get());

    gtk_container_add(GTK_CONTAINER(top), view_widget);
    shell().windows.push_back(window);

    if (config.maximized) gtk_window_maximize(w);
    if (config.fullscreen) gtk_window_fullscreen(w);
    if (config.visible) {
        gtk_widget_show_all(top);
        if (config.focus) gtk_window_present(w);
    }
    webkit_web_view_load_uri(view, uri.value().c_str());
    return window;
}

}  // namespace wixal::gtk
