#include "sim/server_memory.hpp"

#include <algorithm>
#include <cstring>

#include "ostra/s7/utf8.hpp"

namespace ostra::s7::sim {

namespace {
enum : std::uint8_t {
    kAreaInput = 0x81,
    kAreaOutput = 0x82,
    kAreaMarker = 0x83,
    kAreaDataBlock = 0x84,
    kAreaCounter = 0x1C,
    kAreaTimer = 0x1D,
};

// Index into the fixed area images, or -1 for data blocks and unknown codes.
int area_index(std::uint8_t code) {
    switch (code) {
        case kAreaInput: return 0;
        case kAreaOutput: return 1;
        case kAreaMarker: return 2;
        // Timers precede counters although their codes run the other way; the order must match the
        // slots of areas_.
        case kAreaTimer: return 3;
        case kAreaCounter: return 4;
        default: return -1;
    }
}

// An S7 string holds at most this many characters.
constexpr std::size_t kMaxStringLength = 254;

// Bytes a value of the type takes in memory: a string its header and the longest text it may hold.
std::uint32_t reserved_bytes(S7DataType type) {
    if (type == S7DataType::String) return std::uint32_t(2 + kMaxStringLength);
    if (type == S7DataType::WString) return std::uint32_t(4 + 2 * kMaxStringLength);
    return std::uint32_t(type.element_size());
}
}  // namespace

// Allocates nothing: the area images start empty and are lengthened by the first write that needs
// it.
PlcMemory::PlcMemory(std::size_t client_limit, AreaSizes sizes) : client_limit_(client_limit), sizes_(sizes) {}

bool PlcMemory::known_area(std::uint8_t code) { return code == kAreaDataBlock || area_index(code) >= 0; }

// Returns the stored image, which for a fixed area may be shorter than its limit or still empty.
// Callers must compare against its size before touching bytes.
const Bytes* PlcMemory::find(std::uint8_t area, std::uint16_t db) const {
    if (area == kAreaDataBlock) {
        auto it = dbs_.find(db);
        return it == dbs_.end() ? nullptr : &it->second;
    }
    const int i = area_index(area);
    return i < 0 ? nullptr : &areas_[i];
}

std::optional<std::uint32_t> PlcMemory::limit(std::uint8_t area, std::uint16_t db) const {
    switch (area) {
        case kAreaDataBlock: {
            auto it = dbs_.find(db);
            if (it == dbs_.end()) return std::nullopt;
            return std::uint32_t(it->second.size());
        }
        case kAreaInput: return sizes_.inputs;
        case kAreaOutput: return sizes_.outputs;
        case kAreaMarker: return sizes_.markers;
        case kAreaTimer:
        case kAreaCounter: return kAreaSize;
        default: return std::nullopt;
    }
}

Access PlcMemory::check(std::uint8_t area, std::uint16_t db, std::uint32_t offset, std::size_t n, Writer who) const {
    if (!known_area(area) || removed(area, db)) return Access::NoObject;
    auto size = limit(area, db);
    // The owner's stores create and grow data blocks; nobody else does.
    if (area == kAreaDataBlock && who == Writer::Owner) size = kAreaSize;
    if (!size) return Access::NoObject;
    if (area == kAreaDataBlock && who == Writer::Client && optimized_.count(db)) return Access::OutOfRange;
    if (offset > *size || n > *size - offset) return Access::OutOfRange;
    return Access::Ok;
}

// Expects a range that check has accepted, since it does not test end against the area's size
// itself. The returned pointer is for immediate use: a later resize or removal can invalidate it.
Bytes* PlcMemory::grow(std::uint8_t area, std::uint16_t db, std::uint32_t end, Writer who) {
    Bytes* image = nullptr;
    if (area == kAreaDataBlock) {
        auto it = dbs_.find(db);
        if (it == dbs_.end()) {
            if (who == Writer::Client) return nullptr;
            it = dbs_.emplace(db, Bytes{}).first;
        }
        image = &it->second;
    } else {
        const int i = area_index(area);
        if (i < 0) return nullptr;
        image = &areas_[i];
    }
    if (image->size() < end) {
        const std::size_t extra = end - image->size();
        // Owner growth is never refused here but is added to allocated_ as well, so it leaves less
        // for clients.
        if (who == Writer::Client && allocated_ + extra > client_limit_) return nullptr;
        image->resize(end);
        allocated_ += extra;
    }
    return image;
}

bool PlcMemory::create_data_block(std::uint16_t db, std::uint32_t size) {
    if (size == 0 || size > kAreaSize) return false;
    removed_.erase(db);
    by_points_.erase(db);
    auto& image = dbs_[db];
    allocated_ = allocated_ - image.size() + size;
    image.resize(size);
    return true;
}

// Checks as a client whoever asks, so reading never creates a block or reaches past its real size.
// On failure out is left untouched.
Access PlcMemory::read(std::uint8_t area, std::uint16_t db, std::uint32_t offset, std::span<std::uint8_t> out) const {
    if (const auto a = check(area, db, offset, out.size(), Writer::Client); a != Access::Ok) return a;
    const Bytes* image = find(area, db);
    std::size_t have = 0;
    if (image && offset < image->size()) {
        // If the image holds 10 bytes and 8 are read from offset 6, 4 are copied and the other 4
        // are zeroed below.
        have = std::min(out.size(), image->size() - offset);
        std::memcpy(out.data(), image->data() + offset, have);
    }
    std::memset(out.data() + have, 0, out.size() - have);
    return Access::Ok;
}

// The address counts bits from the start of the area: 83 is byte 10, bit 3. When the read fails,
// value becomes false.
Access PlcMemory::read_bit(std::uint8_t area, std::uint16_t db, std::uint32_t bit_address, bool& value) const {
    std::uint8_t byte = 0;
    const auto r = read(area, db, bit_address >> 3, std::span(&byte, 1));
    value = (byte >> (bit_address & 7)) & 1;
    return r;
}

Access PlcMemory::write(std::uint8_t area, std::uint16_t db, std::uint32_t offset, ByteSpan bytes, Writer who) {
    if (const auto a = check(area, db, offset, bytes.size(), who); a != Access::Ok) return a;
    // Must come before grow, or an empty owner write would create a data block.
    if (bytes.empty()) return Access::Ok;
    Bytes* image = grow(area, db, offset + std::uint32_t(bytes.size()), who);
    // A client write that would exceed the memory limit also ends here and is reported as
    // NoObject.
    if (!image) return Access::NoObject;
    std::memcpy(image->data() + offset, bytes.data(), bytes.size());
    // Ranges are held in bits with the end exclusive: 2 bytes at offset 10 hold bits 80 up to, not
    // including, 96.
    if (who == Writer::Client) held_.hold({area, db, offset * 8, (offset + std::uint32_t(bytes.size())) * 8});
    return Access::Ok;
}

Access PlcMemory::write_bit(std::uint8_t area, std::uint16_t db, std::uint32_t bit_address, bool value, Writer who) {
    const std::uint32_t offset = bit_address >> 3;
    if (const auto a = check(area, db, offset, 1, who); a != Access::Ok) return a;
    Bytes* image = grow(area, db, offset + 1, who);
    if (!image) return Access::NoObject;
    // Address 83 gives mask 0x08 in byte 10; the other seven bits of that byte keep their values.
    const auto mask = std::uint8_t(1u << (bit_address & 7));
    auto& b = (*image)[offset];
    b = value ? std::uint8_t(b | mask) : std::uint8_t(b & ~mask);
    if (who == Writer::Client) held_.hold({area, db, bit_address, bit_address + 1});
    return Access::Ok;
}

BitRange PlcMemory::range_of(const TagCoord& at) {
    if (at.data_type == S7DataType::Bool) return {at.area_code, at.db_number, at.bit_address, at.bit_address + 1};
    const std::uint32_t bytes = reserved_bytes(at.data_type);
    const std::uint32_t begin = at.byte_offset() * 8;
    return {at.area_code, at.db_number, begin, begin + bytes * 8};
}

void PlcMemory::store(const TagCoord& at, const S7Value& value) {
    const auto offset = at.byte_offset();
    // Keeps what fits in the area; the setters have no way to report a partial store.
    const std::uint32_t room =
        at.area_code == kAreaDataBlock ? kAreaSize : limit(at.area_code, at.db_number).value_or(0);
    auto put = [&](ByteSpan bytes) {
        if (offset >= room) return;
        const auto n = std::min<std::size_t>(bytes.size(), room - offset);
        write(at.area_code, at.db_number, offset, bytes.first(n), Writer::Owner);
    };
    if (at.area_code == kAreaDataBlock && !dbs_.contains(at.db_number)) by_points_.insert(at.db_number);
    if (const auto* bit = std::get_if<bool>(&value.v)) {
        write_bit(at.area_code, at.db_number, at.bit_address, *bit, Writer::Owner);
        return;
    }
    // A value its type cannot hold leaves the memory as it was: its maker checked it, and a store has
    // no way to report.
    if (const auto* text = std::get_if<std::string>(&value.v); text && value.type() == S7DataType::String) {
        auto cps = utf8::code_points(*text);
        if (cps.size() > kMaxStringLength) {
            std::string cut;
            for (std::size_t i = 0; i < kMaxStringLength; ++i) utf8::append(cut, cps[i]);
            if (auto bytes = encode_value(S7Value::string(cut), 0, kMaxStringLength)) put(*bytes);
            return;
        }
    }
    if (auto bytes = encode_value(value, 0, kMaxStringLength)) put(*bytes);
    // A string's data block holds its declared maximum, so a client can write it to its full length;
    // one given a size of its own keeps it.
    if (value.type().is_text() && at.area_code == kAreaDataBlock && by_points_.contains(at.db_number) && offset < kAreaSize)
        grow(at.area_code, at.db_number, std::min<std::uint32_t>(offset + reserved_bytes(value.type()), kAreaSize), Writer::Owner);
}

std::expected<S7Value, std::string> PlcMemory::load(const TagCoord& at) const {
    const auto offset = at.byte_offset();
    auto get = [&](std::size_t n) {
        Bytes b(n);
        if (offset < kAreaSize) read(at.area_code, at.db_number, offset, std::span(b).first(std::min<std::size_t>(n, kAreaSize - offset)));
        return b;
    };
    switch (at.data_type) {
        case S7DataType::Bool: {
            bool v = false;
            read_bit(at.area_code, at.db_number, at.bit_address, v);
            return S7Value::boolean(v);
        }
        case S7DataType::String: {
            const auto head = get(2);
            auto text = get(2 + std::size_t(head[1]));
            return S7Value::string(decode_code_page(ByteSpan(text).subspan(2), CodePage::Windows1252));
        }
        case S7DataType::WString: {
            const auto head = get(4);
            return decode_value(get(4 + 2 * std::size_t(wire::be16(head, 2))), at.data_type, 0);
        }
        default: return decode_value(get(at.data_type.element_size()), at.data_type, 0);
    }
}

bool PlcMemory::removed(std::uint8_t area, std::uint16_t db) const {
    return area == kAreaDataBlock && removed_.contains(db);
}

bool PlcMemory::remove_data_block(std::uint16_t db) {
    auto it = dbs_.find(db);
    if (it == dbs_.end()) return false;
    allocated_ -= it->second.size();
    dbs_.erase(it);
    // This mark separates a deleted block from one never created: the owner's store may create the
    // latter, while the former waits for create_data_block.
    removed_.insert(db);
    return true;
}

// Returns a copy, so it stays valid after the lock is released.
std::optional<Bytes> PlcMemory::data_block(std::uint16_t db) const {
    auto it = dbs_.find(db);
    if (it == dbs_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint16_t> PlcMemory::data_blocks() const {
    std::vector<std::uint16_t> out;
    out.reserve(dbs_.size());
    for (const auto& [number, image] : dbs_) out.push_back(number);
    return out;
}

}  // namespace ostra::s7::sim
