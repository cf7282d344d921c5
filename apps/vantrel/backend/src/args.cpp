/*
 * Finds a command's arguments by key and words the errors about them, naming the command in those
 * for missing or invalid ones.
 */
#include "vantrel/args.hpp"

namespace vantrel {

Read<const Json*> Args::lookup(std::string_view key) const {
    const Json* found = nullptr;
    if (root_.is_object()) {
        // Walks all members instead of stopping at the first match, so {"a":1,"a":2} is an error
        // for "a". Arguments that are not an object end as a missing key.
        for (const auto& [k, v] : root_.get_ref<const Json::object_t&>()) {
            if (k != key) continue;
            if (found) return std::unexpected("duplicate field `" + k + "`");
            found = &v;
        }
    }
    if (!found) return std::unexpected("command " + command_ + " missing required key " + std::string(key));
    return found;
}

std::string Args::wrap(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

}  // namespace vantrel
