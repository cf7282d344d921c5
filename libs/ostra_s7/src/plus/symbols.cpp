#include "ostra/s7/plus/symbols.hpp"

#include <charconv>
#include <cstdio>

#include "ostra/s7/plus/ids.hpp"

namespace ostra::s7::plus {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool plain_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string quoted_if_needed(std::string_view name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) plain = plain && plain_char(c);
    return plain ? std::string(name) : "\"" + std::string(name) + "\"";
}

std::string hex(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

class NameReader {
public:
    explicit NameReader(std::string_view t) : t_(t) {}
    bool done() const { return i_ >= t_.size(); }
    char peek() const { return done() ? '\0' : t_[i_]; }
    void skip_blanks() {
        while (!done() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }
    std::expected<std::string, std::string> identifier() {
        skip_blanks();
        if (peek() == '"') {
            const auto end = t_.find('"', i_ + 1);
            if (end == std::string_view::npos) return std::unexpected("a quote in '" + std::string(t_) + "' is not closed");
            std::string s(t_.substr(i_ + 1, end - i_ - 1));
            i_ = end + 1;
            if (s.empty()) return std::unexpected("an empty name in '" + std::string(t_) + "'");
            return s;
        }
        const auto start = i_;
        while (!done() && plain_char(t_[i_])) ++i_;
        if (start == i_) return std::unexpected("expected a name at position " + std::to_string(start + 1) + " of '" + std::string(t_) + "'");
        return std::string(t_.substr(start, i_ - start));
    }
    std::expected<std::vector<std::int32_t>, std::string> indices() {
        std::vector<std::int32_t> out;
        ++i_;  // '['
        for (;;) {
            skip_blanks();
            const auto start = i_;
            if (peek() == '-' || peek() == '+') ++i_;
            while (!done() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            std::int32_t v = 0;
            const auto text = t_.substr(start, i_ - start);
            const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
            const auto [p, ec] = std::from_chars(first, text.data() + text.size(), v);
            if (ec != std::errc() || p != text.data() + text.size() || text.empty())
                return std::unexpected("expected an index at position " + std::to_string(start + 1) + " of '" + std::string(t_) + "'");
            out.push_back(v);
            skip_blanks();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == ']') {
                ++i_;
                return out;
            }
            return std::unexpected("an index in '" + std::string(t_) + "' is not closed by ]");
        }
    }
    bool eat(char c) {
        skip_blanks();
        if (peek() != c) return false;
        ++i_;
        return true;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
};

SymbolError error(SymbolFault f, std::string text, std::string fix = {}) { return SymbolError{f, std::move(text), std::move(fix)}; }

std::string type_text(const SymbolNode& n) {
    std::string base;
    if (n.is_struct()) base = "Struct";
    else if (!n.type) base = "type " + std::to_string(n.soft_type);
    else {
        base = std::string(n.type->name());
        if (n.type->is_text()) base += "[" + std::to_string(n.string_length) + "]";
    }
    if (n.dims.empty()) return base;
    std::string dims;
    for (const auto& d : n.dims) {
        if (!dims.empty()) dims += ",";
        dims += std::to_string(d.lower) + ".." + std::to_string(std::int64_t(d.lower) + std::int64_t(d.count) - 1);
    }
    return "Array[" + dims + "] of " + base;
}

void add_rows(std::vector<BrowseRow>& out, const BrowsedBlock& block, const std::vector<SymbolNode>& members,
              const std::string& prefix, std::vector<std::uint32_t> lids, std::size_t depth) {
    for (const auto& m : members) {
        auto path = lids;
        path.push_back(m.lid);
        BrowseRow row;
        // With no block in front (a PLC tag), the name alone, quoted as the tool writes it.
        row.name = prefix.empty() ? "\"" + m.name + "\"" : prefix + "." + quoted_if_needed(m.name);
        row.type = type_text(m);
        row.access = access_text(ItemAddress{m.crc, block.area, block.sub_area, path});
        row.crc = m.crc;
        row.depth = depth;
        row.is_struct = m.is_struct();
        row.is_array = !m.dims.empty();
        row.hmi_accessible = m.hmi_accessible();
        row.hmi_visible = m.hmi_visible();
        row.read_only = m.read_only();
        out.push_back(row);
        // An array of structs lists its element's members below the array, under its first index.
        if (!m.members.empty()) {
            std::string sub = row.name;
            if (!m.dims.empty()) {
                sub += "[";
                for (std::size_t d = 0; d < m.dims.size(); ++d) sub += (d ? "," : "") + std::to_string(m.dims[d].lower);
                sub += "]";
                path.push_back(0);
            }
            add_rows(out, block, m.members, sub, path, depth + 1);
        }
    }
}

}  // namespace

std::expected<SymbolName, std::string> parse_symbol_name(std::string_view text) {
    NameReader r(text);
    SymbolName out;
    auto block = r.identifier();
    if (!block) return std::unexpected(block.error());
    out.block = std::move(*block);
    while (!r.done()) {
        if (!r.eat('.')) {
            r.skip_blanks();
            if (r.done()) break;
            return std::unexpected("expected '.' after '" + (out.parts.empty() ? out.block : out.parts.back().name) + "' in '" +
                                   std::string(text) + "'");
        }
        auto name = r.identifier();
        if (!name) return std::unexpected(name.error());
        NamePart part{std::move(*name), {}};
        r.skip_blanks();
        if (r.peek() == '[') {
            auto idx = r.indices();
            if (!idx) return std::unexpected(idx.error());
            part.index = std::move(*idx);
        }
        out.parts.push_back(std::move(part));
        r.skip_blanks();
    }
    return out;
}

BrowsedBlock data_block(std::string name, std::uint16_t number, std::vector<SymbolNode> members) {
    return BrowsedBlock{std::move(name), number, ids::kDbBase + number, ids::kDbValueActual, std::move(members)};
}

BrowsedBlock controller_area(ControllerArea area, std::vector<SymbolNode> tags) {
    static constexpr const char* kNames[] = {"I", "Q", "M"};
    const auto i = std::size_t(area);
    return BrowsedBlock{kNames[i], 0, ids::kInputArea + std::uint32_t(i), ids::kControllerAreaValueActual, std::move(tags)};
}

bool is_controller_area(const BrowsedBlock& block) { return block.sub_area == ids::kControllerAreaValueActual; }

std::expected<ResolvedSymbol, SymbolError> resolve_symbol(const std::vector<BrowsedBlock>& blocks, const SymbolName& name) {
    const BrowsedBlock* block = nullptr;
    if (name.parts.empty()) {
        // A PLC tag: a member of one of the I, Q and M areas.
        for (const auto& b : blocks) {
            if (!is_controller_area(b)) {
                if (same_name(b.name, name.block))
                    return std::unexpected(error(SymbolFault::NotElementary, "\"" + b.name + "\" is a data block: name one of its members"));
                continue;
            }
            for (const auto& m : b.members) {
                if (!same_name(m.name, name.block)) continue;
                if (!m.type || !m.dims.empty())
                    return std::unexpected(error(SymbolFault::UnknownType, "the PLC tag \"" + m.name + "\" has no value of its own"));
                ResolvedSymbol out;
                out.name = "\"" + m.name + "\"";
                out.address = ItemAddress{m.crc, b.area, b.sub_area, {m.lid}};
                out.leaf = LeafType{*m.type, m.string_length};
                out.soft_type = m.soft_type;
                out.read_only = m.read_only();
                out.hmi_accessible = m.hmi_accessible();
                return out;
            }
        }
        return std::unexpected(error(SymbolFault::UnknownMember, "the PLC has no tag \"" + name.block + "\"",
                                     "check the name, or browse the PLC again"));
    }
    for (const auto& b : blocks)
        if (!is_controller_area(b) && same_name(b.name, name.block)) block = &b;
    if (!block)
        return std::unexpected(error(SymbolFault::UnknownBlock, "the PLC has no data block \"" + name.block + "\"",
                                     "check the name, or browse the PLC again if it was just downloaded"));
    ResolvedSymbol out;
    out.name = "\"" + block->name + "\"";
    out.address.area = block->area;
    out.address.sub_area = block->sub_area;
    const std::vector<SymbolNode>* level = &block->members;
    const SymbolNode* node = nullptr;
    for (std::size_t p = 0; p < name.parts.size(); ++p) {
        const auto& part = name.parts[p];
        if (!level || level->empty())
            return std::unexpected(error(SymbolFault::UnknownMember, out.name + " has no members below it"));
        node = nullptr;
        for (const auto& m : *level)
            if (same_name(m.name, part.name)) node = &m;
        if (!node)
            return std::unexpected(error(SymbolFault::UnknownMember, out.name + " has no member " + quoted_if_needed(part.name),
                                         "browse the PLC to see its members"));
        out.name += "." + quoted_if_needed(node->name);
        out.address.lids.push_back(node->lid);
        out.address.crc = node->crc;
        if (!part.index.empty()) {
            if (node->dims.empty())
                return std::unexpected(error(SymbolFault::BadIndex, out.name + " is not an array"));
            if (part.index.size() != node->dims.size())
                return std::unexpected(error(SymbolFault::BadIndex, out.name + " takes " + std::to_string(node->dims.size()) +
                                                                        " indices, not " + std::to_string(part.index.size())));
            const auto at = element_index(*node, part.index);
            std::string idx;
            for (auto i : part.index) idx += (idx.empty() ? "" : ",") + std::to_string(i);
            out.name += "[" + idx + "]";
            if (!at) return std::unexpected(error(SymbolFault::BadIndex, out.name + " is outside " + type_text(*node)));
            out.address.lids.push_back(*at);
        } else if (!node->dims.empty() && p + 1 < name.parts.size()) {
            return std::unexpected(error(SymbolFault::BadIndex, out.name + " is an array: give the element's index"));
        }
        out.read_only = out.read_only || node->read_only();
        out.hmi_accessible = out.hmi_accessible && node->hmi_accessible();
        level = &node->members;
    }
    if (node->is_struct())
        return std::unexpected(error(SymbolFault::NotElementary, out.name + " is a struct: name one of its members"));
    if (!node->dims.empty() && name.parts.back().index.empty())
        return std::unexpected(error(SymbolFault::NotElementary, out.name + " is an array: name one of its elements"));
    if (!node->type)
        return std::unexpected(error(SymbolFault::UnknownType, out.name + " has a type this program cannot show (" +
                                                                   std::to_string(node->soft_type) + ")"));
    out.leaf = LeafType{*node->type, node->string_length};
    out.soft_type = node->soft_type;
    return out;
}

std::expected<ResolvedSymbol, SymbolError> resolve_symbol(const std::vector<BrowsedBlock>& blocks, std::string_view text) {
    auto name = parse_symbol_name(text);
    if (!name) return std::unexpected(error(SymbolFault::BadName, name.error(), "write a name as \"Block\".member.member[index]"));
    return resolve_symbol(blocks, *name);
}

std::string access_text(const ItemAddress& a) {
    std::string out = hex(a.area);
    for (auto l : a.lids) out += "." + hex(l);
    return out;
}

std::vector<BrowseRow> browse_rows(const BrowsedBlock& block) {
    std::vector<BrowseRow> out;
    if (is_controller_area(block)) {
        // PLC tags stand alone, quoted as the tool writes them.
        add_rows(out, block, block.members, "", {}, 0);
        return out;
    }
    add_rows(out, block, block.members, "\"" + block.name + "\"", {}, 0);
    return out;
}

std::string_view symbol_fault_name(SymbolFault f) {
    switch (f) {
        case SymbolFault::BadName: return "bad_name";
        case SymbolFault::UnknownBlock: return "unknown_block";
        case SymbolFault::UnknownMember: return "unknown_member";
        case SymbolFault::BadIndex: return "bad_index";
        case SymbolFault::NotElementary: return "not_elementary";
        case SymbolFault::UnknownType: return "unknown_type";
        case SymbolFault::ProgramChanged: return "program_changed";
        case SymbolFault::NotAccessible: return "not_accessible";
        case SymbolFault::ReadOnly: return "read_only";
        case SymbolFault::AccessLevel: return "access_level";
        case SymbolFault::NotFound: return "not_found";
        case SymbolFault::Refused: return "refused";
        case SymbolFault::BadValue: return "bad_value";
    }
    return "refused";
}

SymbolError item_error(const ReturnValue& rv, std::string_view name) {
    const std::string who(name);
    switch (ReturnCode(rv.code())) {
        case ReturnCode::InvalidCrc:
            return error(SymbolFault::ProgramChanged, std::string(kProgramChanged), "browse the PLC again, then retry " + who);
        case ReturnCode::NotHmiAccessible:
            return error(SymbolFault::NotAccessible, who + " is not accessible from HMI",
                         "tick \"Accessible from HMI/OPC UA\" for the member in the engineering tool, then download");
        case ReturnCode::ReadOnly:
            return error(SymbolFault::ReadOnly, who + " is read-only",
                         "tick \"Writable from HMI/OPC UA\" for the member in the engineering tool, then download");
        case ReturnCode::AccessLevel:
            return error(SymbolFault::AccessLevel, "the CPU's protection level does not allow access to " + who,
                         "give the CPU's password, or lower its protection level");
        case ReturnCode::ValueRefused:
            return error(SymbolFault::BadValue, "the PLC refused the value for " + who, "write a value of the member's type");
        case ReturnCode::ObjectNotFound:
            return error(SymbolFault::NotFound, "the PLC has no " + who, "browse the PLC again: its program may have changed");
        default: break;
    }
    return error(SymbolFault::Refused, "the PLC refused " + who + ": " + describe(rv));
}

}  // namespace ostra::s7::plus
