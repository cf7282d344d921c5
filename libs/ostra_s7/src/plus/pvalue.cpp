#include "ostra/s7/plus/pvalue.hpp"

#include <bit>
#include <string>

namespace ostra::s7::plus {

namespace {

// Nested structs deeper than this are refused, so no input can exhaust the stack.
constexpr int kMaxValueDepth = 32;

std::string type_text(PType t) { return "type 0x" + std::to_string(unsigned(t)); }

enum class Form : std::uint8_t { Fixed1, Fixed2, Fixed4, Fixed8, Vlq32, Vlq64, SVlq32, SVlq64, Real, LReal, Text, BlobForm, None };

Form form_of(PType t) {
    switch (t) {
        case PType::Bool:
        case PType::USInt:
        case PType::SInt:
        case PType::Byte: return Form::Fixed1;
        case PType::UInt:
        case PType::Int:
        case PType::Word: return Form::Fixed2;
        case PType::DWord:
        case PType::RID: return Form::Fixed4;
        case PType::LWord:
        case PType::Timestamp: return Form::Fixed8;
        case PType::UDInt:
        case PType::AID:
        case PType::Variant: return Form::Vlq32;
        case PType::ULInt: return Form::Vlq64;
        case PType::DInt: return Form::SVlq32;
        case PType::LInt:
        case PType::Timespan: return Form::SVlq64;
        case PType::Real: return Form::Real;
        case PType::LReal: return Form::LReal;
        case PType::WString: return Form::Text;
        case PType::Blob: return Form::BlobForm;
        case PType::Null:
        case PType::Struct: return Form::None;
    }
    return Form::None;
}

bool is_signed(PType t) { return t == PType::SInt || t == PType::Int; }

bool known_type(std::uint8_t t) { return t <= std::uint8_t(PType::Struct); }

}  // namespace

bool is_packed_struct_id(std::uint32_t id) {
    return (id >= 0x90000000u && id <= 0x9FFFFFFFu) || (id >= 0x02000000u && id <= 0x02FFFFFFu);
}

PValue PValue::scalar(PType type, Scalar v) {
    PValue p;
    p.type = type;
    p.values.push_back(std::move(v));
    return p;
}

PValue PValue::array(PType type, std::vector<Scalar> v) {
    PValue p;
    p.flags = kArray;
    p.type = type;
    p.values = std::move(v);
    return p;
}

PValue PValue::structure(std::uint32_t id, std::vector<PMember> members) {
    PValue p;
    p.type = PType::Struct;
    p.struct_id = id;
    p.members = std::move(members);
    return p;
}

const PValue* PValue::member(std::uint32_t id) const {
    for (const auto& m : members)
        if (m.id == id) return &m.value;
    return nullptr;
}

bool PValue::operator==(const PValue& o) const {
    return flags == o.flags && type == o.type && values == o.values && keys == o.keys && struct_id == o.struct_id &&
           members == o.members && packed == o.packed;
}

Result<void> write_scalar(Writer& w, PType type, const Scalar& s) {
    const auto form = form_of(type);
    auto wrong = [&] { return invalid("a value of the wrong kind for " + type_text(type)); };
    if (type == PType::Bool) {
        if (!std::holds_alternative<bool>(s)) return wrong();
        w.u8(std::get<bool>(s) ? 1 : 0);
        return {};
    }
    switch (form) {
        case Form::Fixed1:
        case Form::Fixed2: {
            const unsigned bits = form == Form::Fixed1 ? 8 : 16;
            std::uint64_t raw;
            if (is_signed(type)) {
                if (!std::holds_alternative<std::int64_t>(s)) return wrong();
                const auto v = std::get<std::int64_t>(s);
                const std::int64_t lo = -(std::int64_t(1) << (bits - 1)), hi = (std::int64_t(1) << (bits - 1)) - 1;
                if (v < lo || v > hi) return invalid(std::to_string(v) + " does not fit " + type_text(type));
                raw = std::uint64_t(v);
            } else {
                if (!std::holds_alternative<std::uint64_t>(s)) return wrong();
                raw = std::get<std::uint64_t>(s);
                if (raw >> bits) return invalid(std::to_string(raw) + " does not fit " + type_text(type));
            }
            if (bits == 8) w.u8(std::uint8_t(raw));
            else w.be16(std::uint16_t(raw));
            return {};
        }
        case Form::Fixed4:
        case Form::Vlq32: {
            if (!std::holds_alternative<std::uint64_t>(s)) return wrong();
            const auto v = std::get<std::uint64_t>(s);
            if (v >> 32) return invalid(std::to_string(v) + " does not fit " + type_text(type));
            if (form == Form::Fixed4) w.be32(std::uint32_t(v));
            else w.vlq32(std::uint32_t(v));
            return {};
        }
        case Form::Fixed8:
        case Form::Vlq64:
            if (!std::holds_alternative<std::uint64_t>(s)) return wrong();
            if (form == Form::Fixed8) w.be64(std::get<std::uint64_t>(s));
            else w.vlq64(std::get<std::uint64_t>(s));
            return {};
        case Form::SVlq32: {
            if (!std::holds_alternative<std::int64_t>(s)) return wrong();
            const auto v = std::get<std::int64_t>(s);
            if (v < INT32_MIN || v > INT32_MAX) return invalid(std::to_string(v) + " does not fit " + type_text(type));
            w.svlq32(std::int32_t(v));
            return {};
        }
        case Form::SVlq64:
            if (!std::holds_alternative<std::int64_t>(s)) return wrong();
            w.svlq64(std::get<std::int64_t>(s));
            return {};
        case Form::Real:
            if (!std::holds_alternative<float>(s)) return wrong();
            w.be32(std::bit_cast<std::uint32_t>(std::get<float>(s)));
            return {};
        case Form::LReal:
            if (!std::holds_alternative<double>(s)) return wrong();
            w.be64(std::bit_cast<std::uint64_t>(std::get<double>(s)));
            return {};
        case Form::Text: {
            if (!std::holds_alternative<std::string>(s)) return wrong();
            const auto& t = std::get<std::string>(s);
            if (t.size() > 0xFFFFFFFFu) return invalid("a string too long to send");
            w.vlq32(std::uint32_t(t.size())).text(t);
            return {};
        }
        case Form::BlobForm: {
            if (!std::holds_alternative<Blob>(s)) return wrong();
            const auto& b = std::get<Blob>(s);
            w.vlq32(b.root_id);
            if (b.root_id > 1) w.bytes(b.root_info);
            w.vlq32(std::uint32_t(b.bytes.size())).bytes(b.bytes);
            return {};
        }
        case Form::None: break;
    }
    return invalid(type_text(type) + " has no element form");
}

Result<Scalar> read_scalar(Reader& r, PType type) {
    auto cut = [&] { return malformed("a value of " + type_text(type) + " is cut short"); };
    switch (form_of(type)) {
        case Form::Fixed1: {
            const auto b = r.u8();
            if (!b) return cut();
            if (type == PType::Bool) return Scalar{*b != 0};
            if (type == PType::SInt) return Scalar{std::int64_t(std::int8_t(*b))};
            return Scalar{std::uint64_t(*b)};
        }
        case Form::Fixed2: {
            const auto v = r.be16();
            if (!v) return cut();
            if (type == PType::Int) return Scalar{std::int64_t(std::int16_t(*v))};
            return Scalar{std::uint64_t(*v)};
        }
        case Form::Fixed4: {
            const auto v = r.be32();
            if (!v) return cut();
            return Scalar{std::uint64_t(*v)};
        }
        case Form::Fixed8: {
            const auto v = r.be64();
            if (!v) return cut();
            return Scalar{*v};
        }
        case Form::Vlq32: {
            const auto v = r.vlq32();
            if (!v) return cut();
            return Scalar{std::uint64_t(*v)};
        }
        case Form::Vlq64: {
            const auto v = r.vlq64();
            if (!v) return cut();
            return Scalar{*v};
        }
        case Form::SVlq32: {
            const auto v = r.svlq32();
            if (!v) return cut();
            return Scalar{std::int64_t(*v)};
        }
        case Form::SVlq64: {
            const auto v = r.svlq64();
            if (!v) return cut();
            return Scalar{*v};
        }
        case Form::Real: {
            const auto v = r.be32();
            if (!v) return cut();
            return Scalar{std::bit_cast<float>(*v)};
        }
        case Form::LReal: {
            const auto v = r.be64();
            if (!v) return cut();
            return Scalar{std::bit_cast<double>(*v)};
        }
        case Form::Text: {
            const auto n = r.vlq32();
            if (!n) return cut();
            const auto t = r.take(*n);
            if (!t) return cut();
            return Scalar{std::string(t->begin(), t->end())};
        }
        case Form::BlobForm: {
            Blob b;
            const auto root = r.vlq32();
            if (!root) return cut();
            b.root_id = *root;
            if (b.root_id > 1) {
                const auto info = r.take(b.root_info.size());
                if (!info) return cut();
                std::copy(info->begin(), info->end(), b.root_info.begin());
            }
            const auto n = r.vlq32();
            if (!n) return cut();
            const auto t = r.take(*n);
            if (!t) return cut();
            b.bytes.assign(t->begin(), t->end());
            return Scalar{std::move(b)};
        }
        case Form::None: break;
    }
    return unsupported(type_text(type) + " has no element form");
}

namespace {

Result<void> write_value(Writer& w, const PValue& v, int depth);
Result<PValue> read_value(Reader& r, int depth);

Result<void> write_struct(Writer& w, const PValue& v, int depth) {
    if (v.is_array()) return unsupported("arrays of structs");
    w.be32(v.struct_id);
    if (is_packed_struct_id(v.struct_id)) {
        const PackedStruct empty;
        const auto& p = v.packed ? *v.packed : empty;
        w.be64(p.timestamp).vlq32(p.flags).vlq32(std::uint32_t(p.bytes.size())).bytes(p.bytes);
        return {};
    }
    for (const auto& m : v.members) {
        if (m.id == 0) return invalid("a struct member with id 0");
        w.vlq32(m.id);
        if (auto ok = write_value(w, m.value, depth + 1); !ok) return ok;
    }
    w.u8(0);
    return {};
}

Result<void> write_value(Writer& w, const PValue& v, int depth) {
    if (depth > kMaxValueDepth) return invalid("structs nested too deep");
    w.u8(v.flags).u8(std::uint8_t(v.type));
    if (v.type == PType::Struct) return write_struct(w, v, depth);
    if (v.type == PType::Null) return {};
    if (v.flags & kSparseArray) {
        if (v.keys.size() != v.values.size()) return invalid("a sparse array needs one key per value");
        for (std::size_t i = 0; i < v.values.size(); ++i) {
            if (v.keys[i] == 0) return invalid("a sparse array's key 0 would end it");
            w.vlq32(v.keys[i]);
            if (auto ok = write_scalar(w, v.type, v.values[i]); !ok) return ok;
        }
        w.u8(0);
        return {};
    }
    if (v.flags & (kArray | kAddressArray)) {
        w.vlq32(std::uint32_t(v.values.size()));
        for (const auto& s : v.values)
            if (auto ok = write_scalar(w, v.type, s); !ok) return ok;
        return {};
    }
    if (v.values.size() != 1) return invalid("a scalar needs exactly one value");
    return write_scalar(w, v.type, v.values[0]);
}

Result<PValue> read_struct(Reader& r, PValue v, int depth) {
    if (v.is_array()) return unsupported("arrays of structs");
    const auto id = r.be32();
    if (!id) return malformed("a struct's id is cut short");
    v.struct_id = *id;
    if (is_packed_struct_id(*id)) {
        PackedStruct p;
        const auto ts = r.be64();
        const auto flags = ts ? r.vlq32() : std::nullopt;
        const auto n = flags ? r.vlq32() : std::nullopt;
        const auto bytes = n ? r.take(*n) : std::nullopt;
        if (!bytes) return malformed("a packed struct is cut short");
        p.timestamp = *ts;
        p.flags = *flags;
        p.bytes.assign(bytes->begin(), bytes->end());
        v.packed = std::move(p);
        return v;
    }
    for (;;) {
        const auto mid = r.vlq32();
        if (!mid) return malformed("a struct's members are cut short");
        if (*mid == 0) return v;
        auto mv = read_value(r, depth + 1);
        if (!mv) return std::unexpected(mv.error());
        v.members.push_back(PMember{*mid, std::move(*mv)});
    }
}

Result<PValue> read_value(Reader& r, int depth) {
    if (depth > kMaxValueDepth) return unsupported("structs nested too deep");
    const auto flags = r.u8();
    const auto type = flags ? r.u8() : std::nullopt;
    if (!type) return malformed("a value is cut short");
    if (!known_type(*type)) return unsupported("value type 0x" + std::to_string(*type));
    PValue v;
    v.flags = *flags;
    v.type = PType(*type);
    if (v.type == PType::Struct) return read_struct(r, std::move(v), depth);
    if (v.type == PType::Null) {
        if (v.is_array()) return unsupported("arrays of nulls");
        return v;
    }
    if (v.flags & kSparseArray) {
        for (;;) {
            const auto key = r.vlq32();
            if (!key) return malformed("a sparse array is cut short");
            if (*key == 0) return v;
            auto s = read_scalar(r, v.type);
            if (!s) return std::unexpected(s.error());
            v.keys.push_back(*key);
            v.values.push_back(std::move(*s));
        }
    }
    if (v.flags & (kArray | kAddressArray)) {
        const auto n = r.vlq32();
        if (!n) return malformed("an array's count is cut short");
        // Every element takes at least one byte: a count beyond that is a lie, not a reason to allocate.
        if (*n > r.remaining()) return malformed("an array of " + std::to_string(*n) + " elements in fewer bytes");
        v.values.reserve(*n);
        for (std::uint32_t i = 0; i < *n; ++i) {
            auto s = read_scalar(r, v.type);
            if (!s) return std::unexpected(s.error());
            v.values.push_back(std::move(*s));
        }
        return v;
    }
    auto s = read_scalar(r, v.type);
    if (!s) return std::unexpected(s.error());
    v.values.push_back(std::move(*s));
    return v;
}

}  // namespace

Result<void> write_pvalue(Writer& w, const PValue& v) { return write_value(w, v, 0); }
Result<PValue> read_pvalue(Reader& r) { return read_value(r, 0); }

}  // namespace ostra::s7::plus
