#pragma once
// The update server's answer: HTTP 204 for "no update", or 200 with
//   {"version": "1.4.0", "url": "https://…/vantrel", "signature": "<minisign .minisig, Base64>",
//    "notes": "…", "pub_date": "…"}
// where url serves the new executable itself.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::shell {

struct UpdateManifest {
    std::string version;
    std::string url;
    std::string signature;
    std::string notes;
    std::string pub_date;  // optional, empty when absent
};

// nullopt for 204; an error for any other status or a body that lacks a field.
std::expected<std::optional<UpdateManifest>, std::string> parse_update_response(long http_status,
                                                                               std::string_view body);

}  // namespace vantrel::shell
