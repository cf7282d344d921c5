/*
 * Turns the update server's status and body into no offer, a filled manifest or an error text. The
 * status decides first, so the body is parsed only for 200. Fields are then read in a fixed order,
 * and the first bad one ends the call with its name in the error.
 */
#include "update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::shell {

std::expected<std::optional<UpdateManifest>, std::string> parse_update_response(long http_status,
                                                                               std::string_view body) {
    if (http_status == 204) return std::optional<UpdateManifest>{};
    if (http_status != 200) return std::unexpected("Update server answered HTTP " + std::to_string(http_status));
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // turns into an error result.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("Update answer is not a JSON object"));
    auto text = [&](const char* key, bool required) -> std::expected<std::string, std::string> {
        const auto it = json.find(key);
        // A null counts as absent: "notes": null gives an empty string, while "url": null is an
        // error.
        if (it == json.end() || it->is_null()) {
            if (required) return std::unexpected(std::string("Update answer lacks '") + key + "'");
            return std::string();
        }
        if (!it->is_string()) return std::unexpected(std::string("Update answer: '") + key + "' is not a string");
        return it->get<std::string>();
    };
    UpdateManifest m;
    // The tuples hold pointers into m, so m may be moved out only after the loop.
    for (auto [key, field, required] : {std::tuple{"version", &m.version, true}, std::tuple{"url", &m.url, true},
                                        std::tuple{"signature", &m.signature, true},
                                        std::tuple{"notes", &m.notes, false},
                                        std::tuple{"pub_date", &m.pub_date, false}}) {
        auto value = text(key, required);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    return std::optional<UpdateManifest>{std::move(m)};
}

}  // namespace vantrel::shell
