#pragma once
// The simulator's PLC memory: one byte image per area and per data block,
// growing as bytes are stored, unwritten bytes reading as zero. No I/O here.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <vector>

#include "wire/bytes.hpp"
#include "sim/held_ranges.hpp"
#include "ostra/s7/server.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::sim {

using wire::ByteSpan;
using wire::Bytes;

// Every area and data block is addressable from byte 0 to kAreaSize - 1.
inline constexpr std::uint32_t kAreaSize = 65536;

enum class Access : std::uint8_t {
    Ok,
    OutOfRange,  // the range runs past the end of the addressable area
    NoObject,    // no such area, or no memory left to create the data block
};

// Who asks: client writes count against the memory limit, the simulator's own setters do not.
enum class Writer : std::uint8_t { Client, Owner };

class PlcMemory {
public:
    explicit PlcMemory(std::size_t client_limit = std::size_t(64) << 20) : client_limit_(client_limit) {}

    static bool known_area(std::uint8_t area_code);

    // Copies n = out.size() bytes from byte offset on; bytes never stored read as zero.
    Access read(std::uint8_t area, std::uint16_t db, std::uint32_t offset, std::span<std::uint8_t> out) const;
    Access read_bit(std::uint8_t area, std::uint16_t db, std::uint32_t bit_address, bool& value) const;
    Access write(std::uint8_t area, std::uint16_t db, std::uint32_t offset, ByteSpan bytes, Writer who);
    Access write_bit(std::uint8_t area, std::uint16_t db, std::uint32_t bit_address, bool value, Writer who);

    // Encodes a value at a tag, by the value's own kind; what runs past the area is dropped.
    void store(const TagCoord& at, const S7Value& value);

    // What clients wrote is held against the owner's later stores until released.
    static BitRange range_of(const TagCoord& at);
    bool held(const TagCoord& at) const { return held_.overlaps(range_of(at)); }
    void hold(const TagCoord& at) { held_.hold(range_of(at)); }
    void release(const TagCoord& at) { held_.release(range_of(at)); }
    void release_all() { held_.clear(); }
    std::expected<S7Value, std::string> load(const TagCoord& at) const;

    // Numbers of the data blocks holding any stored byte, ascending.
    std::vector<std::uint16_t> data_blocks() const;
    // A data block's bytes, when it holds any.
    std::optional<Bytes> data_block(std::uint16_t db) const;
    // Deletes a data block: from then on its items are "object does not exist",
    // for reads, writes and the simulator's own setters alike. False when it holds no bytes.
    bool remove_data_block(std::uint16_t db);
    std::size_t allocated() const { return allocated_; }

    // Readers (read variable, block list) share it; writers hold it alone. It is
    // held only while bytes are copied, never across a wait.
    mutable std::shared_mutex mutex;

private:
    const Bytes* find(std::uint8_t area, std::uint16_t db) const;
    Bytes* grow(std::uint8_t area, std::uint16_t db, std::uint32_t end, Writer who);

    std::size_t client_limit_;
    std::size_t allocated_ = 0;
    Bytes areas_[5];                      // I, Q, M, T, C
    std::map<std::uint16_t, Bytes> dbs_;  // data blocks by number
    std::set<std::uint16_t> removed_;     // deleted data blocks
    bool removed(std::uint8_t area, std::uint16_t db) const;
    HeldRanges held_;
};

}  // namespace ostra::s7::sim
