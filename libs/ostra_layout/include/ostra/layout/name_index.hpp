#pragma once
// Looks tags up by the names engineers write: "Motor".data.speed, Motor.data.speed,
// "Start_Button"; an unknown name gets the nearest known ones.
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostra/layout/project.hpp"

namespace ostra::layout {

class NameIndex {
public:
    explicit NameIndex(const Project& project);

    // The tag of that name, or a text for the user: an unknown name with the
    // nearest known ones, a member without an address and why.
    std::expected<ostra::s7::S7Tag, std::string> find(std::string_view name) const;
    bool contains(std::string_view name) const;
    // Up to `limit` known names nearest to the given one, nearest first.
    std::vector<std::string> nearest(std::string_view name, std::size_t limit = 3) const;

private:
    std::vector<const LayoutTag*> tags_;
    std::unordered_map<std::string, const LayoutTag*> by_key_;
};

}  // namespace ostra::layout
