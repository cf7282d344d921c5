/*
 * Turns block transfers and CPU commands into parameter bytes and reads such bytes back, for both
 * the asking and the answering side. An upload runs in order: the start answer yields an upload
 * ID, each piece request repeats that ID until a piece reports itself as the last, and an end
 * request closes it. Delete, restart, compress and copy share one layout built by pi_params, while
 * stop has a shorter one; parse_pi_params reads both. The functions keep no state, so the caller
 * carries the upload ID and joins the pieces.
 */
#include "wire/block_transfer.hpp"

#include <cstdio>

namespace ostra::s7::wire {

using protocol::fail;

namespace {
constexpr std::string_view kServiceProgram = "P_PROGRAM";  // restart (with "C " cold) and stop
constexpr std::string_view kServiceDelete = "_DELE";
constexpr std::string_view kServiceCompress = "_GARB";
constexpr std::string_view kServiceCopyRom = "_MODU";      // with argument "EP"
constexpr std::uint8_t kPiHead[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD};

// The argument length takes two bytes but the service name length only one. A cold restart passes
// "C " and gives 28, the seven head bytes, 00 02, "C ", 09, "P_PROGRAM": 22 bytes in all.
Bytes pi_params(std::string_view arguments, std::string_view service) {
    ByteWriter w;
    w.u8(kFnPiService).bytes(kPiHead).u16(std::uint16_t(arguments.size())).text(arguments);
    w.u8(std::uint8_t(service.size())).text(service);
    return w.take();
}
// The view shares the span's bytes, so it is valid only as long as the buffer behind it.
std::string_view text_of(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

Bytes start_upload_params(BlockType type, std::uint16_t number) {
    const auto name = "_" + block_file_name({type, number, kFileSystemActive});
    ByteWriter w;
    w.u8(kFnStartUpload).u8(0).u16(0).u32(0).u8(std::uint8_t(name.size())).text(name);
    return w.take();
}

std::optional<BlockFileName> parse_start_upload_params(ByteSpan p) {
    // 18 is eight fixed bytes, the length byte and the nine characters of the name. The size test
    // has to come first, as it covers the indexed reads after it. The underscore is checked here
    // because the file name parser gets only the eight characters behind it.
    if (p.size() < 18 || p[0] != kFnStartUpload || p[8] != 9 || p[9] != '_') return std::nullopt;
    return parse_block_file_name(p.subspan(10, 8));
}

Bytes start_upload_answer_params(std::uint32_t upload_id, std::uint32_t load_size) {
    char digits[16];
    // The remainder keeps the text at exactly the seven digits announced by the length byte: 300
    // becomes "0000300", and 12345678 would become "2345678".
    std::snprintf(digits, sizeof digits, "%07u", unsigned(load_size % 10'000'000));
    ByteWriter w;
    w.u8(kFnStartUpload).u8(0).u16(0x0100).u32(upload_id).u8(7).text(digits);
    return w.take();
}

Result<UploadStart> parse_start_upload_answer(ByteSpan p) {
    if (p.size() < 8 || p[0] != kFnStartUpload)
        return fail(ProtocolError::protocol("start upload answer is not one"));
    UploadStart s{be32(p, 4), std::nullopt};
    // The length text is optional. If it is absent, cut short or not a number, the upload ID is
    // still returned and load_size stays empty.
    if (p.size() >= 9 && p.size() >= 9u + p[8]) {
        std::uint32_t n = 0;
        // Nine digits reach at most 999999999, which fits 32 bits; a tenth could overflow n.
        bool ok = p[8] > 0 && p[8] <= 9;
        for (std::size_t i = 9; ok && i < 9u + p[8]; ++i) {
            if (p[i] < '0' || p[i] > '9') ok = false;
            else n = n * 10 + unsigned(p[i] - '0');
        }
        if (ok) s.load_size = n;
    }
    return s;
}

Bytes upload_step_params(std::uint8_t function, std::uint32_t upload_id) {
    ByteWriter w;
    w.u8(function).u8(0).u16(0).u32(upload_id);
    return w.take();
}

std::optional<std::pair<std::uint8_t, std::uint32_t>> parse_upload_step_params(ByteSpan p) {
    // A start request is turned down here although it also begins with a function byte, since its
    // name needs parse_start_upload_params. The function is returned so that the caller can tell a
    // piece request from an end request.
    if (p.size() < 8 || (p[0] != kFnUploadPiece && p[0] != kFnEndUpload)) return std::nullopt;
    return std::pair{p[0], be32(p, 4)};
}

Bytes upload_piece_answer_params(bool more) { return {kFnUploadPiece, more ? kUploadMore : kUploadLast}; }

Bytes upload_piece_answer_data(ByteSpan piece) {
    ByteWriter w;
    w.u16(std::uint16_t(piece.size())).u8(0x00).u8(kUploadPieceMark).bytes(piece);
    return w.take();
}

Result<UploadPiece> parse_upload_piece(ByteSpan params, ByteSpan data) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    if (params.size() < 2 || params[0] != kFnUploadPiece) return failed("upload answer is not a block piece");
    // Without this test the length read below could run past the data, and the subtraction of the
    // head size could wrap around.
    if (data.size() < kUploadPieceHead) return failed("upload piece without data");
    const std::size_t announced = be16(data, 0);
    // The data section's own length is what arrived; the announced length may only shorten it.
    const auto bytes = data.subspan(kUploadPieceHead, std::min(announced, data.size() - kUploadPieceHead));
    // Any status other than kUploadLast counts as more to come. The bytes are a view into data, so
    // they must be used or copied before that buffer is reused.
    return UploadPiece{params[1] != kUploadLast, bytes};
}

Bytes delete_block_params(BlockType type, std::uint16_t number) {
    // One block: count 01, a zero byte, then the name in the passive file system.
    std::string args{char(0x01), char(0x00)};
    args += block_file_name({type, number, kFileSystemPassive});
    return pi_params(args, kServiceDelete);
}

Bytes cpu_control_params(CpuCommand command) {
    switch (command) {
        case CpuCommand::Stop: {
            ByteWriter w;
            // Stop carries no argument field: five zero bytes are followed directly by the name's
            // length and the name.
            w.u8(kFnPlcStop).zeros(5).u8(std::uint8_t(kServiceProgram.size())).text(kServiceProgram);
            return w.take();
        }
        case CpuCommand::WarmRestart: return pi_params("", kServiceProgram);
        case CpuCommand::ColdRestart: return pi_params("C ", kServiceProgram);
        case CpuCommand::Compress: return pi_params("", kServiceCompress);
        case CpuCommand::CopyRamToRom: return pi_params("EP", kServiceCopyRom);
    }
    return {};
}

std::optional<PiRequest> parse_pi_params(ByteSpan p) {
    ByteReader r(p);
    auto fn = r.u8();
    // An empty input leaves fn without a value. It then equals neither function code and ends as
    // nullopt at the second test.
    if (fn == kFnPlcStop) {
        if (!r.skip(5)) return std::nullopt;
        auto n = r.u8();
        auto name = n ? r.take(*n) : std::nullopt;
        if (!name || text_of(*name) != kServiceProgram) return std::nullopt;
        return CpuControl{CpuCommand::Stop};
    }
    if (fn != kFnPiService || !r.skip(7)) return std::nullopt;
    auto arg_len = r.u16();
    // Each read depends on the one before, so a single failure runs down the chain to name_bytes.
    // Once that has a value, args has one too and may be dereferenced.
    auto args = arg_len ? r.take(*arg_len) : std::nullopt;
    auto name_len = args ? r.u8() : std::nullopt;
    auto name_bytes = name_len ? r.take(*name_len) : std::nullopt;
    if (!name_bytes) return std::nullopt;
    const auto service = text_of(*name_bytes);
    const auto a = text_of(*args);
    if (service == kServiceProgram) {
        if (a.empty()) return CpuControl{CpuCommand::WarmRestart};
        if (a == "C ") return CpuControl{CpuCommand::ColdRestart};
        return std::nullopt;
    }
    // Compress and copy are recognised by the service name alone, whatever the arguments hold.
    if (service == kServiceCompress) return CpuControl{CpuCommand::Compress};
    if (service == kServiceCopyRom) return CpuControl{CpuCommand::CopyRamToRom};
    if (service == kServiceDelete) {
        // Count of blocks, a zero byte, then 8 bytes per block.
        if (args->size() < 2) return std::nullopt;
        const std::size_t count = (*args)[0];
        // The count is one byte, so the product stays small: two blocks need 2 + 16 = 18 argument
        // bytes. A count of zero gives an empty list, and one unreadable name rejects the whole
        // request.
        if (args->size() < 2 + 8 * count) return std::nullopt;
        DeleteBlocks d;
        for (std::size_t i = 0; i < count; ++i) {
            auto f = parse_block_file_name(args->subspan(2 + 8 * i, 8));
            if (!f) return std::nullopt;
            d.blocks.push_back(*f);
        }
        return d;
    }
    return std::nullopt;
}

}  // namespace ostra::s7::wire
