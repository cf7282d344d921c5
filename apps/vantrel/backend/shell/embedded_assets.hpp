#pragma once
// Looks a request path up among the files packed into the executable. Nothing
// here touches the file system: a path that is not a packed file is a 404.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packed_asset.hpp"

namespace vantrel::shell {

enum class AssetStatus {
    Found = 200,     // the file exists and is returned whole
    NotFound = 404,  // no packed file by that name
};

struct AssetResponse {
    AssetStatus status;
    std::string content_type;
    std::vector<unsigned char> body;
};

// path is the URL path ("/", "/index.html", "/assets/x.js"); "/" means index.html.
AssetResponse serve_asset(std::span<const PackedAsset> assets, std::string_view path);

// The whole uncompressed content of one packed file, or empty when the data is corrupt.
std::vector<unsigned char> unpack_asset(const PackedAsset& asset);

}  // namespace vantrel::shell
