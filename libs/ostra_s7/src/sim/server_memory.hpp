#pragma once
// The simulator's PLC memory: one byte image per area and per data block.
// I, Q and M have their family's fixed size, timers and counters kAreaSize;
// a data block exists only once created (explicitly, or by the owner storing
// into it) and has its own size. Clients reach only what exists, within its
// size. Unwritten bytes read as zero. No I/O here.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <vector>

#include "wire/bytes.hpp"
#include "sim/cpu_family.hpp"
#include "sim/held_ranges.hpp"
#include "ostra/s7/server.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::sim {

using wire::ByteSpan;
using wire::Bytes;

// The most bytes any area or data block holds.
inline constexpr std::uint32_t kAreaSize = 65536;

enum class Access : std::uint8_t {
    Ok,
    OutOfRange,  // the range runs past the end of the area or data block
    NoObject,    // no such area or data block
};

// Who asks: client writes count against the memory limit, the simulator's own setters do not.
enum class Writer : std::uint8_t { Client, Owner };

class PlcMemory {
public:
    explicit PlcMemory(std::size_t client_limit = std::size_t(64) << 20,
                       AreaSizes sizes = family_profile(CpuFamily::S71500).areas);

    static bool known_area(std::uint8_t area_code);

    // Copies n = out.size() bytes from byte offset on; bytes never stored read as zero.
    Access read(std::uint8_t area, std::uint16_t db, std::uint32_t offset, std::span<std::uint8_t> out) const;
    Access read_bit(std::uint8_t area, std::uint16_t db, std::uint32_t bit_address, bool& value) const;
    Access write(std::uint8_t area, std::uint16_t db, std::uint32_t offset, ByteSpan bytes, Writer who);
    Access write_bit(std::uint8_t area, std::uint16_t db, std::uint32_t bit_address, bool value, Writer who);

    // Creates a data block of size bytes (1 to kAreaSize), or resizes one, keeping the bytes that fit.
    bool create_data_block(std::uint16_t db, std::uint32_t size);

    // Encodes a value at a tag, by the value's own kind, creating or growing its
    // data block; what runs past an area's size is dropped.
    void store(const TagCoord& at, const S7Value& value);

    // What clients wrote is held against the owner's later stores until released.
    static BitRange range_of(const TagCoord& at);
    bool held(const TagCoord& at) const { return held_.overlaps(range_of(at)); }
    void hold(const TagCoord& at) { held_.hold(range_of(at)); }
    void release(const TagCoord& at) { held_.release(range_of(at)); }
    void release_all() { held_.clear(); }
    std::expected<S7Value, std::string> load(const TagCoord& at) const;

    // A data block with optimized access: it exists and is listed, but a client's read or write by
    // address is refused as out of range, as an S7-1200/1500 refuses it.
    void mark_optimized(std::uint16_t db) { optimized_.insert(db); }
    bool optimized(std::uint16_t db) const { return optimized_.count(db) > 0; }

    // Numbers of the data blocks that exist, ascending.
    std::vector<std::uint16_t> data_blocks() const;
    // A data block's bytes, when it exists.
    std::optional<Bytes> data_block(std::uint16_t db) const;
    // Deletes a data block: from then on its items are "object does not exist",
    // for reads, writes and the simulator's own setters alike, until it is created
    // again. False when it does not exist.
    bool remove_data_block(std::uint16_t db);
    std::size_t allocated() const { return allocated_; }

    // Readers (read variable, block list) share it; writers hold it alone. It is
    // held only while bytes are copied, never across a wait.
    mutable std::shared_mutex mutex;

private:
    const Bytes* find(std::uint8_t area, std::uint16_t db) const;
    // The size of an area or an existing data block; nothing when there is no such object.
    std::optional<std::uint32_t> limit(std::uint8_t area, std::uint16_t db) const;
    // The image with room for end bytes: the owner creates and grows data blocks,
    // a client only fills in an area within its size.
    Bytes* grow(std::uint8_t area, std::uint16_t db, std::uint32_t end, Writer who);
    // Checks a range a client or the owner touches.
    Access check(std::uint8_t area, std::uint16_t db, std::uint32_t offset, std::size_t n, Writer who) const;

    std::set<std::uint16_t> optimized_;
    std::size_t client_limit_;
    std::size_t allocated_ = 0;
    AreaSizes sizes_;
    Bytes areas_[5];                      // I, Q, M, T, C
    std::map<std::uint16_t, Bytes> dbs_;  // data blocks by number
    std::set<std::uint16_t> removed_;     // deleted data blocks
    std::set<std::uint16_t> by_points_;   // data blocks the points made, sized by what they hold
    bool removed(std::uint8_t area, std::uint16_t db) const;
    HeldRanges held_;
};

}  // namespace ostra::s7::sim
