#pragma once
// The simulated CPU's block directory and its answers in the standard forms:
// block counts, lists (in parts when longer than the PDU) and information
// (user data, group 3), upload (0x1D, 0x1E, 0x1F) and delete ("_DELE").
// Pure functions of the request and the PLC: no sockets.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "wire/block_directory.hpp"
#include "wire/bytes.hpp"
#include "ostra/s7/server.hpp"
#include "sim/server_memory.hpp"
#include "wire/user_data.hpp"

namespace ostra::s7::sim {

struct Plc;

// Code blocks beside the data blocks, and when the CPU's blocks were made.
class PlcBlocks {
public:
    PlcBlocks(std::vector<S7ServerCodeBlock> code_blocks, std::int64_t created_ms);

    // Listed blocks of one type, ascending; data blocks come from the memory.
    std::vector<wire::ListedBlock> list(BlockType type, const PlcMemory& memory) const;
    // The block as an upload carries it; nothing when it does not exist.
    std::optional<Bytes> image(BlockType type, std::uint16_t number, const PlcMemory& memory) const;
    std::optional<wire::BlockMeta> meta(BlockType type, std::uint16_t number, const PlcMemory& memory) const;
    // Removes a code block; data blocks are the memory's to remove.
    bool remove_code_block(BlockType type, std::uint16_t number);

private:
    struct Code {
        S7ServerCodeBlock block;
        Bytes code;
    };
    std::optional<wire::BlockMeta> meta_locked(BlockType type, std::uint16_t number, const PlcMemory& memory,
                                               Bytes* code) const;
    mutable std::mutex mutex_;
    std::vector<Code> code_;
    std::int64_t created_ms_;
};

// Per connection: the upload it has open.
struct BlockSession {
    struct Upload {
        std::uint32_t id = 0;
        Bytes image;
        std::size_t sent = 0;
    };
    std::optional<Upload> upload;
    std::uint32_t next_upload_id = 1;
};
struct Session;

// An ack-data answer with the given parameter and data sections and error word.
void answer_job(std::uint16_t pdu_ref, ByteSpan params, ByteSpan data, std::uint16_t error, Bytes& out);

// Group 3 requests.
void answer_block_user_data(Session& session, const wire::UserData& request, Plc& plc, Bytes& out);
// Start upload, upload piece and end upload.
void answer_upload(BlockSession& session, std::uint16_t pdu_size, std::uint16_t pdu_ref, ByteSpan params, Plc& plc,
                   Bytes& out);
void answer_delete(std::uint16_t pdu_ref, const std::vector<wire::BlockFileName>& blocks, Plc& plc, Bytes& out);

}  // namespace ostra::s7::sim
