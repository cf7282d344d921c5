#include "sim/server_handshake.hpp"


namespace ostra::s7::sim {

using wire::be16;

namespace {

enum : std::uint8_t {
    kCotpCr = 0xE0,        // connection request, credit 0
    kCotpDt = 0xF0,        // data transfer
    kParamTpduSize = 0xC0, // one byte: log2 of the largest TPDU
    kParamSrcTsap = 0xC1,
    kParamDstTsap = 0xC2,  // two bytes: connection type, rack and slot
    kS7Id = 0x32,
    kS7Job = 0x01,
    kFnSetup = 0xF0,
};

}  // namespace

std::optional<ConnectionRequest> parse_connection_request(ByteSpan p) {
    // Length indicator, code, two references, class; the indicator counts what follows it.
    if (p.size() < 7 || std::size_t(p[0]) + 1 != p.size() || p[1] != kCotpCr) return std::nullopt;
    if ((p[6] >> 4) != 0) return std::nullopt;  // only class 0 runs over TCP
    bool src = false, dst = false;
    ConnectionRequest r;
    for (std::size_t i = 7; i < p.size();) {
        if (i + 2 > p.size()) return std::nullopt;
        const std::uint8_t code = p[i], len = p[i + 1];
        if (i + 2 + len > p.size()) return std::nullopt;
        switch (code) {
            case kParamTpduSize:
                if (len != 1 || p[i + 2] < 0x07 || p[i + 2] > 0x0D) return std::nullopt;
                break;
            case kParamSrcTsap:
                src = len >= 1;
                // A one-byte TSAP counts as its high byte.
                if (src) r.local = std::uint16_t(p[i + 2] << 8 | (len >= 2 ? p[i + 3] : 0));
                break;
            case kParamDstTsap:
                dst = len == 2;
                if (dst) r.remote = be16(p, i + 2);
                // Otherwise only the names of the secured connection's access points.
                if (!dst) {
                    const std::string name(p.begin() + i + 2, p.begin() + i + 2 + len);
                    dst = name == kHmiTsapName || name == kEngineeringTsapName;
                    if (dst) r.remote_name = name;
                }
                break;
            default: break;  // other parameters are optional and ignored
        }
        i += 2 + len;
    }
    if (!src || !dst) return std::nullopt;
    return r;
}

bool is_connection_request(ByteSpan p) { return parse_connection_request(p).has_value(); }

bool is_setup_request(ByteSpan p) {
    // COTP data header, then the S7 job header of ten bytes and its parameters.
    if (p.size() < 3 + 10 + 8 || p[0] != 0x02 || p[1] != kCotpDt) return false;
    if (p[3] != kS7Id || p[4] != kS7Job) return false;
    const std::size_t params = be16(p, 9), data = be16(p, 11);
    return params >= 8 && 13 + params + data == p.size() && p[13] == kFnSetup;
}

}  // namespace ostra::s7::sim
