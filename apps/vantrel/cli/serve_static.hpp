#pragma once
// Which file of the built UI a request path names. Pure, apart from looking
// at the file system, so every path a browser or an attacker sends can be tested.
#include <expected>
#include <filesystem>
#include <string_view>

namespace vantrel::cli {

enum StaticRefusal : unsigned short {
    kBadPath = 400,  // undecodable, a control character (NUL included) or a step out of the folder
    kNoFile = 404,   // nothing servable there
};

// raw_path is the request's path as sent, percent escapes still in it; a path
// ending in "/" names its index.html. The result is a regular file inside root.
std::expected<std::filesystem::path, StaticRefusal> static_file(const std::filesystem::path& root,
                                                                std::string_view raw_path);

// The Content-Type for a file, by its extension; unknown ones are plain bytes.
const char* content_type(const std::filesystem::path& file);

}  // namespace vantrel::cli
