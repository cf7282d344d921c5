/*
 * Looks up layout names and suggests close ones when a lookup fails. The constructor indexes the
 * project's block members and tags by name_key, so ASCII case, quotes and blanks do not matter. It
 * keeps pointers into the project, which must outlive the index and whose vectors must not change.
 * find returns a copy of the tag, or an error text built with the help of nearest.
 */
#include "ostra/layout/name_index.hpp"

#include <algorithm>

namespace ostra::layout {

namespace {

// Levenshtein distance kept in one row: until column j is rewritten, row[j] still holds the value
// of the previous row, and diagonal the one to the left of that.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const auto above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

NameIndex::NameIndex(const Project& project) {
    auto add = [&](const LayoutTag& t) {
        tags_.push_back(&t);
        by_key_.emplace(name_key(t.name), &t);
    };
    for (const auto& b : project.blocks) {
        for (const auto& m : b.members) {
            add(m);
            // A DB with a symbol answers to its number too: DB5.speed.
            if (b.number && m.name.starts_with("\"")) {
                // "Motor".speed of DB 5 is cut after the closing quote and also filed as
                // DB5.speed. The alias goes into by_key_ alone, so nearest suggests the symbolic
                // form.
                const auto close = m.name.find('"', 1);
                if (close != std::string::npos)
                    by_key_.emplace(name_key("DB" + std::to_string(*b.number) + m.name.substr(close + 1)), &m);
            }
        }
    }
    for (const auto& t : project.tags) add(t);
}

bool NameIndex::contains(std::string_view name) const { return by_key_.contains(name_key(name)); }

std::vector<std::string> NameIndex::nearest(std::string_view name, std::size_t limit) const {
    const auto key = name_key(name);
    // A key of 12 characters allows 4 edits, a short one still 2.
    const auto reach = std::max<std::size_t>(2, key.size() / 3);
    std::vector<std::pair<std::size_t, const LayoutTag*>> near;
    for (const auto* t : tags_) {
        const auto k = name_key(t->name);
        // Lengths far apart cannot be near.
        if ((k.size() > key.size() ? k.size() - key.size() : key.size() - k.size()) > reach) continue;
        const auto d = edit_distance(key, k);
        if (d <= reach) near.emplace_back(d, t);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The nearest, and those hardly farther: a long shared path makes many names near.
    std::vector<std::string> out;
    // With distances 1, 2 and 3 the first two are kept. The size check comes first, so near[0] is
    // not read when nothing is near.
    for (std::size_t i = 0; i < near.size() && out.size() < limit && near[i].first <= near[0].first + 1; ++i)
        out.push_back(near[i].second->name);
    return out;
}

std::expected<ostra::s7::S7Tag, std::string> NameIndex::find(std::string_view name) const {
    auto it = by_key_.find(name_key(name));
    if (it == by_key_.end()) {
        std::string text = "unknown name " + std::string(name);
        const auto near = nearest(name);
        if (near.empty()) return std::unexpected(text + "; no layout file declares it");
        text += "; did you mean ";
        for (std::size_t i = 0; i < near.size(); ++i) text += (i ? (i + 1 == near.size() ? " or " : ", ") : "") + near[i];
        return std::unexpected(text + "?");
    }
    const auto& t = *it->second;
    // The name is declared but cannot be addressed, so the reason and the advice are given instead
    // of suggestions.
    if (!t.tag) return std::unexpected(t.name + " has no absolute address (" + t.address + "): " + t.advice);
    auto tag = *t.tag;
    // The caller gets the name as declared, not as typed.
    tag.name = t.name;
    return tag;
}

}  // namespace ostra::layout
