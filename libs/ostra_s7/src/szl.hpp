#pragma once
// System status list requests and the decoders of the three lists read.
#include "bytes.hpp"
#include "frames.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

enum : std::uint16_t {
    kSzlModuleId = 0x0011,    // module identification
    kSzlCpuMode = 0x0074,     // operating mode
    kSzlDiagBuffer = 0x0000,  // diagnostic buffer
};

Bytes build_szl_request(std::uint16_t pdu_ref, std::uint16_t szl_id, std::uint16_t index);
// The request's id and index, as a server reads them.
struct SzlQuery { std::uint16_t id; std::uint16_t index; };
std::optional<SzlQuery> parse_szl_request(ByteSpan pdu);

Result<Bytes> parse_szl_response(ByteSpan pdu);
Result<CpuInfo> parse_cpu_info(ByteSpan data);
PlcMode parse_plc_mode(ByteSpan data);
DiagBuffer parse_diag_buffer(ByteSpan data);

}  // namespace ostra::s7::wire
