#pragma once
// What a DB or type source declares, before any offset is known.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostra/layout/elementary.hpp"

namespace ostra::layout {

struct Member;

struct ArrayBounds {
    std::int32_t low = 0, high = 0;
    bool operator==(const ArrayBounds&) const = default;
};

struct TypeSpec {
    enum class Kind : std::uint8_t {
        Elementary,  // one of the elementary types, strings included
        Array,       // dims over element[0]
        Struct,      // members, declared in place
        Named,       // a user type or FB by name: "MyUdt", UDT 7, FB 3
    };
    Kind kind = Kind::Elementary;
    Elementary elementary;                 // Kind::Elementary
    std::vector<ArrayBounds> dims;         // Kind::Array
    std::vector<TypeSpec> element;         // Kind::Array: exactly one
    std::vector<Member> members;           // Kind::Struct
    std::string named;                     // Kind::Named, as the block is called ("MyUdt", "UDT 7")
};

struct Member {
    std::string name;
    TypeSpec type;
    std::string comment;                   // the line's `//` comment
    std::optional<std::string> start;      // `:=` text as written
    // The member's `{ ExternalAccessible := 'False'; ExternalWritable := 'False' }`, when stated.
    std::optional<bool> external_accessible;
    std::optional<bool> external_writable;
    std::size_t line = 0;
};

// The sections of an FB's interface that an instance DB holds, in the order it holds them.
enum class Section : std::uint8_t {
    Input,   // VAR_INPUT
    Output,  // VAR_OUTPUT
    InOut,   // VAR_IN_OUT: complex types as a 6-byte pointer
    Static,  // VAR
};

struct SectionDecl {
    Section section = Section::Static;
    std::vector<Member> members;
};

// A value from a DB's BEGIN section: `recipe[3].temp := 20;`.
struct ActualValue {
    std::string path;   // as written, without blanks
    std::string value;
    std::size_t line = 0;
};

struct BlockDecl {
    enum class Kind : std::uint8_t {
        DataBlock,      // DATA_BLOCK
        UserType,       // TYPE
        FunctionBlock,  // FUNCTION_BLOCK: only its interface matters
    };
    Kind kind = Kind::DataBlock;
    std::string name;                      // "Motor", or "DB 5" / "UDT 7" / "FB 3" in the classic form
    bool quoted = false;                   // written as a quoted name
    std::optional<std::uint16_t> number;   // from DB 5 / UDT 7 / FB 3
    std::optional<bool> optimized;         // S7_Optimized_Access, when stated
    TypeSpec body;                         // Struct, or Named for a DB of a type or an instance DB
    std::vector<SectionDecl> sections;     // FunctionBlock
    std::vector<ActualValue> actuals;      // DataBlock
    std::size_t line = 0;
};

}  // namespace ostra::layout
