#pragma once
// Parameters of the job services that move blocks and steer the CPU: upload
// (start 0x1D, piece 0x1E, end 0x1F), program invocation 0x28 (delete a block,
// restarts, compress, copy RAM to ROM) and stop 0x29. Pure layouts of the
// parameter and data sections; the S7 header is the caller's.
#include <optional>
#include <string>
#include <variant>

#include "wire/block_directory.hpp"
#include "wire/bytes.hpp"

namespace ostra::s7::wire {

enum : std::uint8_t {
    kFnStartUpload = 0x1D,  // open an upload: block name in, upload ID and length out
    kFnUploadPiece = 0x1E,  // the next piece of the block
    kFnEndUpload = 0x1F,    // close the upload and free the CPU's upload slot
    kFnPiService = 0x28,    // program invocation: a named service with arguments
    kFnPlcStop = 0x29,      // put the CPU into STOP
    kUploadMore = 0x01,     // piece status: more pieces follow
    kUploadLast = 0x00,     // piece status: this was the last piece
    kUploadPieceMark = 0xFB,  // second byte of a piece's data head, after a zero byte
};

// Start upload request: 1D, status, 2 unknown, upload ID 0, name length, "_0A00001A".
Bytes start_upload_params(BlockType type, std::uint16_t number);
std::optional<BlockFileName> parse_start_upload_params(ByteSpan params);
// Start upload answer: 1D, status, 01 00, upload ID (4), length of the decimal
// text, the block's load size as seven decimal digits.
Bytes start_upload_answer_params(std::uint32_t upload_id, std::uint32_t load_size);
struct UploadStart {
    std::uint32_t upload_id = 0;
    std::optional<std::uint32_t> load_size;  // when the answer carries a readable one
};
Result<UploadStart> parse_start_upload_answer(ByteSpan params);

// Piece and end requests: function, status, 2 unknown, upload ID (4).
Bytes upload_step_params(std::uint8_t function, std::uint32_t upload_id);
// Function and upload ID of a piece or end request.
std::optional<std::pair<std::uint8_t, std::uint32_t>> parse_upload_step_params(ByteSpan params);
// A piece's answer: parameters 1E and the status; data length (2), 00 FB, bytes.
Bytes upload_piece_answer_params(bool more);
Bytes upload_piece_answer_data(ByteSpan piece);
struct UploadPiece {
    bool more = false;
    ByteSpan bytes;
};
Result<UploadPiece> parse_upload_piece(ByteSpan params, ByteSpan data);
inline constexpr std::size_t kUploadPieceHead = 4;

// Program invocation: 28, 00 00 00 00 00 00 FD, argument length (2),
// arguments, service name length, service name.
struct DeleteBlocks {
    std::vector<BlockFileName> blocks;
};
struct CpuControl {
    CpuCommand command;
};
using PiRequest = std::variant<DeleteBlocks, CpuControl>;
Bytes delete_block_params(BlockType type, std::uint16_t number);
// Stop has its own function 0x29 with the service "P_PROGRAM"; the rest are 0x28.
Bytes cpu_control_params(CpuCommand command);
// What a 0x28 or 0x29 request asks; nothing when the layout or service is unknown.
std::optional<PiRequest> parse_pi_params(ByteSpan params);

}  // namespace ostra::s7::wire
