#pragma once
// Objects as Explore and CreateObject carry them: a start tag with the object's
// ids, then its attributes, relations, member lists and child objects, then the end tag.
#include <cstdint>
#include <optional>
#include <vector>

#include "ostra/s7/plus/codec.hpp"
#include "ostra/s7/plus/pvalue.hpp"
#include "ostra/s7/plus/var_list.hpp"

namespace ostra::s7::plus {

enum class Tag : std::uint8_t {
    StartOfObject = 0xA1,  // RelId u32, ClassId, class flags, AttributeId (and its flags when not 0)
    EndOfObject = 0xA2,
    Attribute = 0xA3,      // id, value
    Relation = 0xA4,       // id, u32 target; not in any captured frame (layout reported)
    VarTypeList = 0xAB,    // a type-info object's member types
    VarNameList = 0xAC,    // and their names
};

struct Attribute {
    std::uint32_t id = 0;
    PValue value;
    bool operator==(const Attribute&) const = default;
};

struct Relation {
    std::uint32_t id = 0;
    std::uint32_t target = 0;
    bool operator==(const Relation&) const = default;
};

struct Object {
    std::uint32_t rel_id = 0;
    std::uint32_t class_id = 0;
    std::uint32_t class_flags = 0;
    std::uint32_t attribute_id = 0;
    std::uint32_t attribute_flags = 0;  // sent only when attribute_id is not 0
    std::vector<Attribute> attributes;
    std::vector<Relation> relations;
    std::optional<VarTypeList> var_types;
    std::optional<VarNameList> var_names;
    std::vector<Object> children;

    const PValue* attribute(std::uint32_t id) const;
    // The first object at any depth below (or this one) with that RelId.
    const Object* find(std::uint32_t rel_id) const;
    bool operator==(const Object&) const = default;
};

// In this order: attributes, relations, the two lists, children.
Result<void> write_object(Writer& w, const Object& o);
// An object whose start tag is next in the reader.
Result<Object> read_object(Reader& r);

}  // namespace ostra::s7::plus
