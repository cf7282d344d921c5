#include "ostra/s7/plus/object.hpp"

#include <string>

namespace ostra::s7::plus {

const PValue* Object::attribute(std::uint32_t id) const {
    for (const auto& a : attributes)
        if (a.id == id) return &a.value;
    return nullptr;
}

const Object* Object::find(std::uint32_t id) const {
    if (rel_id == id) return this;
    for (const auto& c : children)
        if (const auto* f = c.find(id)) return f;
    return nullptr;
}

namespace {

constexpr int kMaxObjectDepth = 32;

Result<void> write_at(Writer& w, const Object& o, int depth) {
    if (depth > kMaxObjectDepth) return invalid("objects nested too deep");
    w.u8(std::uint8_t(Tag::StartOfObject)).be32(o.rel_id).vlq32(o.class_id).vlq32(o.class_flags).vlq32(o.attribute_id);
    if (o.attribute_id != 0) w.vlq32(o.attribute_flags);
    for (const auto& a : o.attributes) {
        w.u8(std::uint8_t(Tag::Attribute)).vlq32(a.id);
        if (auto ok = write_pvalue(w, a.value); !ok) return ok;
    }
    for (const auto& rel : o.relations) w.u8(std::uint8_t(Tag::Relation)).vlq32(rel.id).be32(rel.target);
    if (o.var_types) {
        w.u8(std::uint8_t(Tag::VarTypeList));
        if (auto ok = write_var_types(w, *o.var_types); !ok) return ok;
    }
    if (o.var_names) {
        w.u8(std::uint8_t(Tag::VarNameList));
        if (auto ok = write_var_names(w, *o.var_names); !ok) return ok;
    }
    for (const auto& c : o.children)
        if (auto ok = write_at(w, c, depth + 1); !ok) return ok;
    w.u8(std::uint8_t(Tag::EndOfObject));
    return {};
}

Result<Object> read_at(Reader& r, int depth) {
    if (depth > kMaxObjectDepth) return unsupported("objects nested too deep");
    const auto tag = r.u8();
    if (!tag || *tag != std::uint8_t(Tag::StartOfObject)) return malformed("an object does not start with 0xA1");
    Object o;
    const auto rel = r.be32();
    const auto cls = rel ? r.vlq32() : std::nullopt;
    const auto cflags = cls ? r.vlq32() : std::nullopt;
    const auto aid = cflags ? r.vlq32() : std::nullopt;
    if (!aid) return malformed("an object's ids are cut short");
    o.rel_id = *rel;
    o.class_id = *cls;
    o.class_flags = *cflags;
    o.attribute_id = *aid;
    if (o.attribute_id != 0) {
        const auto af = r.vlq32();
        if (!af) return malformed("an object's ids are cut short");
        o.attribute_flags = *af;
    }
    for (;;) {
        const auto next = r.peek();
        if (!next) return malformed("object 0x" + std::to_string(o.rel_id) + " has no end tag");
        switch (Tag(*next)) {
            case Tag::EndOfObject: (void)r.u8(); return o;
            case Tag::StartOfObject: {
                auto child = read_at(r, depth + 1);
                if (!child) return child;
                o.children.push_back(std::move(*child));
                break;
            }
            case Tag::Attribute: {
                (void)r.u8();
                const auto id = r.vlq32();
                if (!id) return malformed("an attribute's id is cut short");
                auto v = read_pvalue(r);
                if (!v) return std::unexpected(v.error());
                o.attributes.push_back(Attribute{*id, std::move(*v)});
                break;
            }
            case Tag::Relation: {
                (void)r.u8();
                const auto id = r.vlq32();
                const auto target = id ? r.be32() : std::nullopt;
                if (!target) return malformed("a relation is cut short");
                o.relations.push_back(Relation{*id, *target});
                break;
            }
            case Tag::VarTypeList: {
                (void)r.u8();
                if (o.var_types) return malformed("an object with two type lists");
                auto l = read_var_types(r);
                if (!l) return std::unexpected(l.error());
                o.var_types = std::move(*l);
                break;
            }
            case Tag::VarNameList: {
                (void)r.u8();
                if (o.var_names) return malformed("an object with two name lists");
                auto l = read_var_names(r);
                if (!l) return std::unexpected(l.error());
                o.var_names = std::move(*l);
                break;
            }
            default: return unsupported("object element tag 0x" + std::to_string(*next));
        }
    }
}

}  // namespace

Result<void> write_object(Writer& w, const Object& o) { return write_at(w, o, 0); }
Result<Object> read_object(Reader& r) { return read_at(r, 0); }

}  // namespace ostra::s7::plus
