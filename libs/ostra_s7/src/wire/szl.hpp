#pragma once
// System status lists in the standard form (user data, function group 4,
// sub-function 1): the request, the answer's parts, the records of the lists
// read, and the same records written, for the simulator.
#include <optional>

#include "values/date_time.hpp"
#include "wire/bytes.hpp"
#include "wire/frames.hpp"
#include "ostra/s7/types.hpp"
#include "wire/user_data.hpp"
#include "wire/var_items.hpp"

namespace ostra::s7::wire {

enum : std::uint16_t {
    kSzlIdList = 0x0000,         // the IDs of all lists the CPU offers
    kSzlModuleId = 0x0011,       // module identification: order number, hardware, firmware
    kSzlModuleIdOne = 0x0111,    // one module identification record, by index
    kSzlComponentId = 0x001C,    // component identification: names, serial number, copyright
    kSzlComponentIdOne = 0x011C, // one component identification record, by index
    kSzlLeds = 0x0074,           // LED states
    kSzlDiagBuffer = 0x00A0,     // the diagnostic buffer, newest entry first
    kSzlDiagNewest = 0x01A0,     // the newest n entries of the diagnostic buffer
    kSzlCommCaps = 0x0131,       // communication capabilities (index 1: general)
    kSzlProtection = 0x0232,     // protection level and mode switch (index 4)
    kSzlProtectionOld = 0x0132,  // the same record under the older ID
    kSzlModeState = 0x0424,      // current operating mode
};

// The 8-byte head of a list: ID, index, record length, record count.
inline constexpr std::size_t kSzlHeadSize = 8;
inline constexpr std::size_t kDiagRecordSize = 20;

// The first request for a list; later parts are asked with ud_follow_up.
Bytes build_szl_request(std::uint16_t pdu_ref, std::uint16_t szl_id, std::uint16_t index);
Bytes build_szl_follow_up(std::uint16_t pdu_ref, const UdParam& answer);

// One answer: whether more parts follow, its parameter (to quote in the
// follow-up) and its payload. A refusal is the error, with its text.
struct SzlPart {
    UdParam param;
    ByteSpan payload;
};
Result<SzlPart> parse_szl_answer(ByteSpan pdu);

// Collects the parts of one list: the first carries the head, every part
// records. Fails when the first part has no head or a record length of zero
// with records.
class SzlAssembler {
public:
    Result<void> add(ByteSpan payload);
    // The list with whole records only.
    SzlList finish() &&;

private:
    bool have_head_ = false;
    SzlList list_;
};

// The SZL ID and index a server reads from a request's payload.
struct SzlQuery {
    std::uint16_t id;
    std::uint16_t index;
};
std::optional<SzlQuery> parse_szl_query(ByteSpan payload);

// Record decoders; each takes what it can from whatever records arrived.
CpuInfo decode_cpu_info(const SzlList& component_id, const SzlList& module_id);
PlcMode decode_plc_mode(const SzlList& mode_state);
DiagBuffer decode_diag_buffer(const SzlList& diag);
ProtectionInfo decode_protection(const SzlList& protection);
CommCapabilities decode_comm_caps(const SzlList& caps);

// Record encoders, for the simulator. Texts longer than their field are cut.
void put_szl_head(ByteWriter& w, std::uint16_t id, std::uint16_t index, std::uint16_t record_length,
                  std::uint16_t record_count);
void put_component_record(ByteWriter& w, std::uint16_t index, std::string_view text);
// index 1: order number; 6: hardware; 7: firmware ("V3.2.6" written as 'V' 3 . 2 6)
void put_module_record(ByteWriter& w, std::uint16_t index, std::string_view order_number, std::string_view version);
void put_mode_record(ByteWriter& w, std::uint8_t mode_code, std::uint8_t previous_code, const PlcDateTime& since);
// The entry as decode_diag_buffer reads it back; the event text is not carried, and a
// timestamp or additional information not in their decoded forms is written as zeros.
void put_diag_record(ByteWriter& w, const DiagEntry& e);
void put_protection_record(ByteWriter& w, const ProtectionInfo& p);
void put_comm_caps_record(ByteWriter& w, const CommCapabilities& c);

// Operating mode codes of the mode record.
enum : std::uint8_t {
    kModeStop = 0x04,     // STOP
    kModeStartupWarm = 0x07,  // STARTUP, warm restart
    kModeStartupCold = 0x06,  // STARTUP, cold restart
    kModeRun = 0x08,      // RUN
};

}  // namespace ostra::s7::wire
