#include "ostra/s7/plus/type_info.hpp"

#include <array>
#include <set>
#include <string>
#include <utility>

#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/var_list.hpp"

namespace ostra::s7::plus {

namespace {

constexpr std::array<std::pair<SoftType, S7DataType::Value>, 29> kSoftTypes{{
    {SoftType::Bool, S7DataType::Bool},         {SoftType::Byte, S7DataType::Byte},
    {SoftType::Char, S7DataType::Char},         {SoftType::Word, S7DataType::Word},
    {SoftType::Int, S7DataType::Int},           {SoftType::DWord, S7DataType::DWord},
    {SoftType::DInt, S7DataType::DInt},         {SoftType::Real, S7DataType::Real},
    {SoftType::Date, S7DataType::Date},         {SoftType::TimeOfDay, S7DataType::TimeOfDay},
    {SoftType::Time, S7DataType::Time},         {SoftType::S5Time, S7DataType::S5Time},
    {SoftType::DateAndTime, S7DataType::DateAndTime}, {SoftType::String, S7DataType::String},
    {SoftType::LReal, S7DataType::LReal},       {SoftType::ULInt, S7DataType::ULInt},
    {SoftType::LInt, S7DataType::LInt},         {SoftType::LWord, S7DataType::LWord},
    {SoftType::USInt, S7DataType::USInt},       {SoftType::UInt, S7DataType::UInt},
    {SoftType::UDInt, S7DataType::UDInt},       {SoftType::SInt, S7DataType::SInt},
    {SoftType::WChar, S7DataType::WChar},       {SoftType::WString, S7DataType::WString},
    {SoftType::LTime, S7DataType::LTime},       {SoftType::LTimeOfDay, S7DataType::LTimeOfDay},
    {SoftType::LDateAndTime, S7DataType::LDateAndTime}, {SoftType::DTL, S7DataType::DTL},
    {SoftType::BBool, S7DataType::Bool},
}};

constexpr int kMaxTypeNesting = 32;
// Structs shared by many members expand once per member: a reply whose types fan
// out beyond this many members is refused rather than grown without bound.
constexpr std::size_t kMaxTypeNodes = 200000;

class TreeBuilder {
public:
    explicit TreeBuilder(const std::vector<Object>& objects) : objects_(objects) {}

    const Object* type_object(std::uint32_t rid) const {
        for (const auto& o : objects_)
            if (const auto* f = o.find(rid)) return f;
        return nullptr;
    }

    Result<std::vector<SymbolNode>> members_of(const Object& o, int depth) {
        if (depth > kMaxTypeNesting) return malformed("type info nested too deep");
        if (!o.var_types) return std::vector<SymbolNode>{};
        const auto& types = o.var_types->members;
        const auto* names = o.var_names ? &o.var_names->names : nullptr;
        if (names && names->size() != types.size())
            return malformed("type info 0x" + hex(o.rel_id) + " has " + std::to_string(types.size()) + " types but " +
                             std::to_string(names->size()) + " names");
        std::vector<SymbolNode> out;
        for (std::size_t i = 0; i < types.size(); ++i) {
            auto node = node_of(types[i], names ? (*names)[i] : std::string(), depth);
            if (!node) return std::unexpected(node.error());
            out.push_back(std::move(*node));
        }
        return out;
    }

    Result<SymbolNode> node_of(const VarType& t, std::string name, int depth) {
        if (++nodes_ > kMaxTypeNodes) return malformed("the type info expands to more than " + std::to_string(kMaxTypeNodes) + " members");
        SymbolNode n;
        n.name = std::move(name);
        n.soft_type = t.soft_type;
        n.type = data_type_of(t.soft_type);
        n.lid = t.lid;
        n.crc = t.crc;
        n.flags = t.flags & 0x0FFF;
        n.offset = t.std_offset;
        if (t.bit_info & 0x08) n.bit = t.bit_info & 0x07;
        n.string_length = (n.type == S7DataType::String || n.type == S7DataType::WString) ? t.string_length : 0;
        switch (t.layout()) {
            case VarLayout::Std:
            case VarLayout::String: break;
            case VarLayout::Array1Dim: n.dims.push_back(ArrayDim{t.lower, t.count}); break;
            case VarLayout::ArrayMDim:
                // Given fastest first; kept as declared, slowest first.
                for (std::size_t d = kMaxDims; d-- > 0;)
                    if (t.dim_count[d] != 0) n.dims.push_back(ArrayDim{t.dim_lower[d], t.dim_count[d]});
                break;
            case VarLayout::Struct:
                n.struct_rid = t.struct_rid;
                if ((t.struct_rid & 0xFF000000u) == ids::kSystemTypeBase) {
                    // A system type (DTL) is read whole, as its own type.
                    n.type = data_type_of(std::uint8_t(t.struct_rid & 0xFF));
                    if (!n.type) n.type = data_type_of(t.soft_type);
                }
                break;
        }
        // How a CPU describes an array of structs is in no capture. This program's
        // simulator sends an array layout of soft type Struct with the element's
        // type-info id in the two length words; from a CPU that does otherwise, such
        // an array shows without members rather than as something it is not.
        if (!n.dims.empty() && t.soft_type == std::uint8_t(SoftType::Struct)) {
            n.struct_rid = std::uint32_t(t.string_length) << 16 | t.string_size;
            n.string_length = 0;
        }
        if (n.struct_rid != 0 && !n.type) {
            if (!seen_.insert(n.struct_rid).second) return malformed("type info 0x" + hex(n.struct_rid) + " contains itself");
            if (const auto* o = type_object(n.struct_rid)) {
                auto m = members_of(*o, depth + 1);
                if (!m) return std::unexpected(m.error());
                n.members = std::move(*m);
            }
            seen_.erase(n.struct_rid);
        }
        return n;
    }

    static std::string hex(std::uint32_t v) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "%08X", v);
        return buf;
    }

private:
    const std::vector<Object>& objects_;
    std::set<std::uint32_t> seen_;
    std::size_t nodes_ = 0;
};

std::uint32_t scalar_number(const PValue* v) {
    if (!v) return 0;
    const auto* s = v->single();
    if (s && std::holds_alternative<std::uint64_t>(*s)) return std::uint32_t(std::get<std::uint64_t>(*s));
    return 0;
}

}  // namespace

std::optional<S7DataType> data_type_of(std::uint8_t soft_type) {
    for (const auto& [st, t] : kSoftTypes)
        if (std::uint8_t(st) == soft_type) return S7DataType(t);
    return std::nullopt;
}

std::optional<SoftType> soft_type_of(S7DataType type) {
    for (const auto& [st, t] : kSoftTypes)
        if (t == type) return st;
    return std::nullopt;
}

bool SymbolNode::hmi_accessible() const { return flags & kHmiAccessible; }
bool SymbolNode::hmi_visible() const { return flags & kHmiVisible; }
bool SymbolNode::read_only() const { return flags & kReadOnly; }

Result<TypeTree> decode_type_info(const std::vector<Object>& objects, std::uint32_t root) {
    TreeBuilder b(objects);
    const auto* o = b.type_object(root);
    if (!o) return malformed("the reply holds no type info 0x" + TreeBuilder::hex(root));
    auto members = b.members_of(*o, 0);
    if (!members) return std::unexpected(members.error());
    return TypeTree{root, scalar_number(o->attribute(ids::kTComSize)), std::move(*members)};
}

std::optional<std::uint32_t> element_index(const SymbolNode& array, const std::vector<std::int32_t>& index) {
    if (array.dims.empty() || index.size() != array.dims.size()) return std::nullopt;
    const bool pad_bits = array.type == S7DataType::Bool && array.dims.size() > 1;
    std::uint64_t flat = 0;
    for (std::size_t d = 0; d < index.size(); ++d) {
        const auto& dim = array.dims[d];
        const std::int64_t rel = std::int64_t(index[d]) - dim.lower;
        if (rel < 0 || rel >= std::int64_t(dim.count)) return std::nullopt;
        std::uint64_t extent = dim.count;
        if (pad_bits && d + 1 == index.size()) extent = (extent + 7) / 8 * 8;
        flat = flat * extent + std::uint64_t(rel);
    }
    if (flat > 0xFFFFFFFFu) return std::nullopt;
    return std::uint32_t(flat);
}

}  // namespace ostra::s7::plus
