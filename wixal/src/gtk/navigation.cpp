/*
 * Keeps each web view on the embedded asset pages. The decide-policy handler lets navigations to
 * the asset origin load, ignores any other navigation with a log line, and ignores every
 * new-window request, while the create handler offers no widget for a new view.
 * install_navigation_policy connects both handlers to a view, and page_is_own applies the same
 * origin test to the view's current URI.
 */
#include <cstring>

#include "shell.hpp"

namespace wixal::gtk {

namespace {

bool is_own_page(const char* uri) {
    if (!uri) return false;
    std::size_t n = std::strlen(origin);
    return std::strncmp(uri, origin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_own_page(uri)) return FALSE;  // default handling: load it
            g_printerr("wixal: refused navigation to %s\n", uri ? uri : "(none)");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        // Other decision types, such as responses, keep WebKit's default handling.
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void install_navigation_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

bool page_is_own(WebKitWebView* view) { return is_own_page(webkit_web_view_get_uri(view)); }

}  // namespace wixal::gtk
