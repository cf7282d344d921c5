#pragma once
// HTTP(S) GET through libcurl, for the updater only. Redirects are followed to
// HTTPS addresses only.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct HttpAnswer {
    long status;
    std::string body;
};

std::expected<HttpAnswer, std::string> http_get(std::string_view url);

struct DownloadObserver {
    std::function<void(std::optional<std::uint64_t> total)> on_start;  // once, before any chunk
    std::function<void(std::size_t chunk)> on_chunk;                    // every received piece
};

// The whole body of a 200 answer; anything else, or a cut transfer, is an error.
std::expected<std::vector<std::uint8_t>, std::string> http_download(std::string_view url,
                                                                   const DownloadObserver& observer);

}  // namespace vantrel::shell
