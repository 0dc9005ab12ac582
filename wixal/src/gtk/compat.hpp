#pragma once
// Every WebKitGTK / GTK version test of the shell lives here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace wixal::gtk::compat {

inline void evaluate_script(WebKitWebView* view, std::string_view script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
#else
    std::string copy(script);
    webkit_web_view_run_javascript(view, copy.c_str(), nullptr, nullptr, nullptr);
#endif
}

// The text of a posted message, or nothing when the page posted a non-string.
inline char* message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return nullptr;
    return jsc_value_to_string(value);
}

}  // namespace wixal::gtk::compat
