#pragma once
// A capture file every connection given it records its traffic in, as a pcap
// that Wireshark dissects (TPKT, COTP, S7): one TCP stream per connection,
// with its real addresses and ports.
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "ostra/protocol/error.hpp"

namespace ostra::s7 {

class CaptureFile {
public:
    // Creates (or empties) the file and writes the pcap header.
    static protocol::Result<std::shared_ptr<CaptureFile>> create(const std::string& path);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Appends whole records; connections on several threads may share the file.
    void append(std::span<const std::uint8_t> records);

private:
    explicit CaptureFile(std::FILE* f) : file_(f) {}
    std::mutex mutex_;
    std::FILE* file_;
};

}  // namespace ostra::s7
