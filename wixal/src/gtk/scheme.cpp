/*
 * Serves the custom URI scheme from an Assets store. on_request maps the request path to a file,
 * with an empty path or "/" becoming /index.html, and finish builds the response with status,
 * content type and a no-cache header. register_asset_scheme keeps a heap copy of the shared_ptr as
 * the handler's data, freed by the destroy callback given to the context.
 */
#include <libsoup/soup.h>

#include "shell.hpp"

namespace wixal::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const std::string& mime, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // The content type alone does not reach the page's view of the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    // finish consumes the caller's reference to body; the memory stream keeps its own reference
    // while WebKit reads it.
    g_bytes_unref(body);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<std::shared_ptr<const Assets>*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "";
    if (path.empty() || path == "/") path = "/index.html";

    // A null Assets pointer is treated like a missing file and gets the 404 reply.
    auto file = assets ? assets->get(path) : std::nullopt;
    if (!file) {
        static const char not_found[] = "not found";
        finish(request, 404, "Not Found", "text/plain",
               g_bytes_new_static(not_found, sizeof not_found - 1));
        return;
    }
    // Moving the vector to the heap lets GBytes point at its data without copying; the free
    // function deletes it once the last GBytes reference drops.
    auto* owned = new std::vector<std::uint8_t>(std::move(*file));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    finish(request, 200, "OK", Assets::mime_type(path), body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets) {
    auto* held = new std::shared_ptr<const Assets>(std::move(assets));
    webkit_web_context_register_uri_scheme(
        context, scheme, on_request, held,
        [](gpointer p) { delete static_cast<std::shared_ptr<const Assets>*>(p); });
}

}  // namespace wixal::gtk
