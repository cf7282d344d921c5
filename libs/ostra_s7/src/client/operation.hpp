#pragma once
// What the user asked for, as error texts name it: "Read failed: ...". The one
// list of operation names; wire parsers leave errors unnamed and the client
// names them once, at the operation's top.
#include <string_view>

#include "ostra/protocol/error.hpp"

namespace ostra::s7 {

struct Operation {
    std::string_view name;
};

inline constexpr Operation kOpConnect{"Connection"};
inline constexpr Operation kOpRead{"Read"};
inline constexpr Operation kOpWrite{"Write"};
inline constexpr Operation kOpStatusList{"Status list"};
inline constexpr Operation kOpBlockCounts{"Block counts"};
inline constexpr Operation kOpListBlocks{"List blocks"};
inline constexpr Operation kOpBlockInfo{"Block info"};
inline constexpr Operation kOpUpload{"Upload block"};
inline constexpr Operation kOpDelete{"Delete block"};
inline constexpr Operation kOpReadClock{"Read clock"};
inline constexpr Operation kOpSetClock{"Set clock"};
inline constexpr Operation kOpCpuControl{"CPU control"};

// r, its error named as part of op.
template <class T>
protocol::Result<T> named(protocol::Result<T> r, Operation op) {
    if (!r) return protocol::fail(r.error().in(op.name));
    return r;
}

}  // namespace ostra::s7
