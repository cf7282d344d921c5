#include "ostra/s7/plus/var_list.hpp"

#include <string>

namespace ostra::s7::plus {

namespace {

// Blocks a CPU sends stay under this; a member never spans two blocks.
// The name list came as one block of 286 bytes, so names get a larger one.
constexpr std::size_t kTypeBlockMax = 240;
constexpr std::size_t kNameBlockMax = 0x200;
constexpr std::size_t kHeadSize = 12;  // LID, CRC, soft type, flags, bit info

Result<std::size_t> element_size(VarLayout layout) {
    switch (layout) {
        case VarLayout::Std: return kHeadSize + 4;
        case VarLayout::String: return kHeadSize + 12;
        case VarLayout::Array1Dim: return kHeadSize + 20;
        case VarLayout::ArrayMDim: return kHeadSize + 20 + 8 * kMaxDims;
        case VarLayout::Struct: return kHeadSize + 12 + 20;
    }
    return unsupported("a member with offset layout " + std::to_string(unsigned(layout)));
}

void write_element(Writer& w, const VarType& v) {
    w.le32(v.lid).le32(v.crc).u8(v.soft_type).be16(v.flags).u8(v.bit_info);
    if (v.layout() == VarLayout::Std) {
        w.le16(std::uint16_t(v.opt_offset)).le16(std::uint16_t(v.std_offset));
        return;
    }
    w.le16(v.string_length).le16(v.string_size).le32(v.opt_offset).le32(v.std_offset);
    switch (v.layout()) {
        case VarLayout::Array1Dim: w.le32(std::uint32_t(v.lower)).le32(v.count); break;
        case VarLayout::ArrayMDim:
            w.le32(std::uint32_t(v.lower)).le32(v.count);
            for (auto l : v.dim_lower) w.le32(std::uint32_t(l));
            for (auto c : v.dim_count) w.le32(c);
            break;
        case VarLayout::Struct:
            w.le32(v.struct_rid);
            for (auto x : v.struct_info) w.le32(x);
            break;
        default: break;
    }
}

Result<VarType> read_element(Reader& r) {
    VarType v;
    const auto lid = r.le32();
    const auto crc = r.le32();
    const auto st = r.u8();
    const auto flags = r.be16();
    const auto bi = r.u8();
    if (!bi) return malformed("a member's type is cut short");
    v.lid = *lid;
    v.crc = *crc;
    v.soft_type = *st;
    v.flags = *flags;
    v.bit_info = *bi;
    if (auto size = element_size(v.layout()); !size) return std::unexpected(size.error());
    if (v.layout() == VarLayout::Std) {
        const auto opt = r.le16();
        const auto std_ = r.le16();
        if (!std_) return malformed("a member's offsets are cut short");
        v.opt_offset = *opt;
        v.std_offset = *std_;
        return v;
    }
    const auto len = r.le16();
    const auto size = r.le16();
    const auto opt = r.le32();
    const auto std_ = r.le32();
    if (!std_) return malformed("a member's offsets are cut short");
    v.string_length = *len;
    v.string_size = *size;
    v.opt_offset = *opt;
    v.std_offset = *std_;
    auto cut = [] { return malformed("a member's bounds are cut short"); };
    if (v.layout() == VarLayout::Array1Dim || v.layout() == VarLayout::ArrayMDim) {
        const auto lower = r.le32();
        const auto count = r.le32();
        if (!count) return cut();
        v.lower = std::int32_t(*lower);
        v.count = *count;
    }
    if (v.layout() == VarLayout::ArrayMDim) {
        for (auto& l : v.dim_lower) {
            const auto x = r.le32();
            if (!x) return cut();
            l = std::int32_t(*x);
        }
        for (auto& c : v.dim_count) {
            const auto x = r.le32();
            if (!x) return cut();
            c = *x;
        }
    }
    if (v.layout() == VarLayout::Struct) {
        const auto rid = r.le32();
        if (!rid) return cut();
        v.struct_rid = *rid;
        for (auto& x : v.struct_info) {
            const auto y = r.le32();
            if (!y) return cut();
            x = *y;
        }
    }
    return v;
}

// Closes the open block by writing its length in front of it.
void close_block(Writer& w, std::size_t length_at) {
    w.patch_be16(length_at, std::uint16_t(w.size() - length_at - 2));
}

}  // namespace

Result<void> write_var_types(Writer& w, const VarTypeList& list) {
    std::size_t at = w.size();
    w.be16(0).le32(list.info);
    for (const auto& m : list.members) {
        const auto size = element_size(m.layout());
        if (!size) return std::unexpected(size.error());
        if (w.size() - at - 2 + *size > kTypeBlockMax) {
            close_block(w, at);
            at = w.size();
            w.be16(0);
        }
        write_element(w, m);
    }
    close_block(w, at);
    w.be16(0);
    return {};
}

Result<VarTypeList> read_var_types(Reader& r) {
    VarTypeList list;
    bool first = true;
    for (;;) {
        const auto len = r.be16();
        if (!len) return malformed("a type list is cut short");
        if (*len == 0) return list;
        const auto block = r.take(*len);
        if (!block) return malformed("a type list's block is cut short");
        Reader b(*block);
        if (first) {
            const auto info = b.le32();
            if (!info) return malformed("a type list's first block is too short");
            list.info = *info;
            first = false;
        }
        while (b.remaining()) {
            auto m = read_element(b);
            if (!m) return std::unexpected(m.error());
            list.members.push_back(*m);
        }
    }
}

Result<void> write_var_names(Writer& w, const VarNameList& list) {
    std::size_t at = w.size();
    w.be16(0);
    for (const auto& n : list.names) {
        if (n.size() > 0xFF) return invalid("the member name '" + n + "' is longer than 255 bytes");
        if (w.size() - at - 2 + n.size() + 2 > kNameBlockMax) {
            close_block(w, at);
            at = w.size();
            w.be16(0);
        }
        w.u8(std::uint8_t(n.size())).text(n).u8(0);
    }
    close_block(w, at);
    w.be16(0);
    return {};
}

Result<VarNameList> read_var_names(Reader& r) {
    VarNameList list;
    for (;;) {
        const auto len = r.be16();
        if (!len) return malformed("a name list is cut short");
        if (*len == 0) return list;
        const auto block = r.take(*len);
        if (!block) return malformed("a name list's block is cut short");
        Reader b(*block);
        while (b.remaining()) {
            const auto n = b.u8();
            const auto text = b.take(*n);
            const auto end = text ? b.u8() : std::nullopt;
            if (!end || *end != 0) return malformed("a member name is cut short or not ended by 0");
            list.names.emplace_back(text->begin(), text->end());
        }
    }
}

}  // namespace ostra::s7::plus
