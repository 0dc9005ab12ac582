/*
 * Lets a WebKit automation driver control the app. enable_automation allows automation on the
 * context. When a session starts, it is told the package name and version. Each request for a new
 * view is answered with the view of an existing live window.
 */
#include "shell.hpp"

namespace wixal::gtk {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    // The driver drives the one window the program already has.
    for (const auto& w : shell().windows)
        if (w->alive() && w->view) return w->view;
    return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    const auto& pkg = shell().context.package_info;
    webkit_application_info_set_name(info, pkg.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(pkg.version.major),
                                        static_cast<guint64>(pkg.version.minor),
                                        static_cast<guint64>(pkg.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

void enable_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

}  // namespace wixal::gtk
