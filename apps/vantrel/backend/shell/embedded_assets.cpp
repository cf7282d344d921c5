#include "embedded_assets.hpp"

#include <zlib.h>

#include "mime_type.hpp"

namespace vantrel::shell {

std::vector<unsigned char> unpack_asset(const PackedAsset& asset) {
    std::vector<unsigned char> out(asset.size);
    uLongf size = static_cast<uLongf>(asset.size);
    // zlib wants a non-null destination even for an empty file.
    unsigned char empty = 0;
    const int rc = uncompress(out.empty() ? &empty : out.data(), &size, asset.data,
                              static_cast<uLong>(asset.compressed_size));
    if (rc != Z_OK || size != asset.size) return {};
    return out;
}

AssetResponse serve_asset(std::span<const PackedAsset> assets, std::string_view path) {
    // Query and fragment are not part of the file name.
    if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    for (const auto& asset : assets) {
        if (asset.path == path) {
            return {AssetStatus::Found, std::string(mime_type_for(path)), unpack_asset(asset)};
        }
    }
    return {AssetStatus::NotFound, "text/plain", {}};
}

}  // namespace vantrel::shell
