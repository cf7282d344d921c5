/*
 * Fetches a URL with libcurl, either as text with its status (http_get) or as bytes with progress
 * reports (http_download). Both take a handle with the common limits from make_handle, add their
 * callbacks and block in curl_easy_perform. During a download on_header decides when the wanted
 * answer has begun, and on_body keeps bytes only from then on; they share one DownloadState on
 * http_download's stack.
 */
#include "http_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "app_config.hpp"

namespace vantrel::shell {
namespace {

// The type is long because curl_easy_setopt takes variable arguments and reads these numbers as
// long.
enum : long {
    kConnectTimeoutS = 10,  // a dead server is given up quickly
    kStallSeconds = 30,     // a transfer below 1 byte/s for this long is cut
    kMaxRedirects = 5,
};
constexpr curl_off_t kMaxBody = 512LL * 1024 * 1024;  // refuse anything larger than any build of ours

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// error_buffer needs CURL_ERROR_SIZE bytes and must stay valid while the handle is in use, since
// libcurl keeps the pointer.
std::expected<CurlHandle, std::string> make_handle(std::string_view url, char* error_buffer) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle h(curl_easy_init());
    if (!h) return std::unexpected(std::string("HTTP client unavailable"));
    // libcurl needs a terminated string, which a string_view does not promise; it copies the text,
    // so u may end with this function.
    const std::string u(url);
    curl_easy_setopt(h.get(), CURLOPT_URL, u.c_str());
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // The first request may be plain http, but a redirect is followed only to https; one to
    // another http address fails the transfer.
    curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeoutS));
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallSeconds));
    curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, kMaxBody);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, VANTREL_PRODUCT_NAME "/" VANTREL_VERSION);
    return h;
}

std::string failure(CURLcode rc, const char* error_buffer) {
    // The buffer stays empty when libcurl has no details to give; the general text for the code
    // stands in then.
    return std::string("Download failed: ") + (error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
}

size_t append_text(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    // Any other count than the one received makes libcurl abort the transfer.
    return size * n;
}

struct DownloadState {
    CURL* handle;
    const DownloadObserver* observer;
    std::vector<std::uint8_t> body;
    bool started = false;
    long status = 0;
};

// Called once per header line; an empty line ends one answer's headers. With
// redirects several answers pass by; only a 200 starts the download.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<DownloadState*>(user);
    const std::string_view line(data, size * n);
    if (line == "\r\n" || line == "\n") {
        // Each answer overwrites the status, so the last one counts: 302 then 200 ends as 200, 302
        // then 404 ends as 404 with started still false.
        curl_easy_getinfo(st->handle, CURLINFO_RESPONSE_CODE, &st->status);
        if (st->status == 200 && !st->started) {
            st->started = true;
            // Stays negative when the server sends no length, and on_start then gets nullopt.
            curl_off_t length = -1;
            curl_easy_getinfo(st->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (st->observer->on_start) {
                st->observer->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                                   : std::nullopt);
            }
        }
    }
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<DownloadState*>(user);
    // The bytes are reported as taken although they are dropped, so that the transfer goes on to
    // the next answer.
    if (!st->started) return size * n;  // body of a redirect or an error page
    st->body.insert(st->body.end(), data, data + size * n);
    if (st->observer->on_chunk) st->observer->on_chunk(size * n);
    return size * n;
}

}  // namespace

std::expected<HttpAnswer, std::string> http_get(std::string_view url) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto h = make_handle(url, error_buffer);
    if (!h) return std::unexpected(h.error());
    HttpAnswer answer{0, {}};
    curl_easy_setopt(h->get(), CURLOPT_WRITEFUNCTION, append_text);
    curl_easy_setopt(h->get(), CURLOPT_WRITEDATA, &answer.body);
    // Limits the whole request in seconds. http_download sets no such limit, so a large file may
    // take long as long as it does not stall.
    curl_easy_setopt(h->get(), CURLOPT_TIMEOUT, 30L);
    // An HTTP error such as 404 still gives CURLE_OK here and is returned as an answer; the caller
    // has to look at the status.
    if (const auto rc = curl_easy_perform(h->get()); rc != CURLE_OK) return std::unexpected(failure(rc, error_buffer));
    curl_easy_getinfo(h->get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::expected<std::vector<std::uint8_t>, std::string> http_download(std::string_view url,
                                                                   const DownloadObserver& observer) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto h = make_handle(url, error_buffer);
    if (!h) return std::unexpected(h.error());
    // The state holds bare pointers to the handle and the observer; both outlive the transfer,
    // because curl_easy_perform returns only when it has ended.
    DownloadState st{h->get(), &observer, {}};
    curl_easy_setopt(h->get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h->get(), CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(h->get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h->get(), CURLOPT_WRITEDATA, &st);
    if (const auto rc = curl_easy_perform(h->get()); rc != CURLE_OK) return std::unexpected(failure(rc, error_buffer));
    // Unlike http_get, anything but a final 200 is an error here, so an error page is never
    // returned as the file.
    if (st.status != 200) return std::unexpected("Download failed: HTTP " + std::to_string(st.status));
    // The move is spelled out because a member of a local is not moved on return by itself, and
    // the body may be large.
    return std::move(st.body);
}

}  // namespace vantrel::shell
