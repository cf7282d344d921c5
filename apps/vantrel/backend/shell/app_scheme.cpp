/*
 * Answers WebKit's requests for the page out of the files packed into the executable.
 * register_app_scheme hands serve to a web context, and WebKit then calls it for a request of the
 * scheme: the address is checked with is_app_uri, the path looked up with serve_asset, and the
 * bytes go back as a stream with their headers. No state is kept between requests.
 */
#include "app_scheme.hpp"

#include <string>

#include "embedded_assets.hpp"

namespace vantrel::shell {
namespace {

// No frames, plugins or foreign base URLs: nothing but our own page may reach the bridge.
constexpr const char* kContentSecurityPolicy = "frame-src 'none'; object-src 'none'; base-uri 'self'";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri ? uri : "")) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = serve_asset(packed_ui_assets(), path ? path : "/");
    // Taken before the move below, which leaves answer.body empty.
    const auto size = answer.body.size();
    // On the heap because WebKit may read the stream after serve has returned; the free function
    // deletes the vector when the last reference to the bytes goes.
    auto* body = new std::vector<unsigned char>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference, so this gives up only ours.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    const bool found = answer.status == AssetStatus::Found;
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The headers replace what set_content_type said, so the type goes in here too.
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    const auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace vantrel::shell
