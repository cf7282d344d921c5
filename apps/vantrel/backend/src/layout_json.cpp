/*
 * Turns a layout project into JSON in two shapes: a flat list of rows, and a tree that keeps
 * members under their blocks with the tags beside them. Both build their rows with row(), so a
 * field added there shows in both.
 */
#include "vantrel/layout_json.hpp"

namespace vantrel {

namespace {
LayoutJson row(const ostra::layout::LayoutTag& t, bool with_unit) {
    LayoutJson r = {{"name", t.name}, {"address", t.address}, {"type", t.type}, {"comment", t.comment}};
    // A missing start is written as null, so the key is present in each row, unlike advice.
    r["start"] = t.start ? LayoutJson(*t.start) : LayoutJson(nullptr);
    if (with_unit) r["unit"] = t.unit;
    // What to do where there is no address, e.g. the process-image address for a peripheral entry.
    if (!t.advice.empty()) r["advice"] = t.advice;
    return r;
}
}  // namespace

// Block members come first, in block order, then the tags. The rows do not say which block they
// came from.
LayoutJson layout_rows_json(const ostra::layout::Project& project) {
    LayoutJson out = LayoutJson::array();
    for (const auto& b : project.blocks)
        for (const auto& m : b.members) out.push_back(row(m, false));
    for (const auto& t : project.tags) out.push_back(row(t, false));
    return out;
}

LayoutJson layout_project_json(const ostra::layout::Project& project) {
    LayoutJson blocks = LayoutJson::array();
    for (const auto& b : project.blocks) {
        LayoutJson members = LayoutJson::array();
        for (const auto& m : b.members) members.push_back(row(m, true));
        LayoutJson block = {{"name", b.name}};
        // A block without a number keeps the key, with null.
        block["number"] = b.number ? LayoutJson(*b.number) : LayoutJson(nullptr);
        block["optimized"] = b.optimized;
        block["length"] = b.length;
        block["members"] = std::move(members);
        blocks.push_back(std::move(block));
    }
    LayoutJson tags = LayoutJson::array();
    for (const auto& t : project.tags) tags.push_back(row(t, true));
    return {{"blocks", std::move(blocks)}, {"tags", std::move(tags)}};
}

}  // namespace vantrel
