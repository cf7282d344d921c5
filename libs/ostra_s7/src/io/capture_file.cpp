#include "ostra/s7/capture.hpp"

#include <cerrno>
#include <cstring>

#include "io/pcap.hpp"

namespace ostra::s7 {

protocol::Result<std::shared_ptr<CaptureFile>> CaptureFile::create(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return protocol::fail(protocol::ProtocolError::bad_input("cannot write the capture file " + path + ": " +
                                                                 std::strerror(errno)));
    auto file = std::shared_ptr<CaptureFile>(new CaptureFile(f));
    file->append(wire::pcap_file_header());
    return file;
}

CaptureFile::~CaptureFile() { std::fclose(file_); }

void CaptureFile::append(std::span<const std::uint8_t> records) {
    std::lock_guard lock(mutex_);
    std::fwrite(records.data(), 1, records.size(), file_);
    // Each exchange is on disk at once: a capture is most wanted when the run ends badly.
    std::fflush(file_);
}

}  // namespace ostra::s7
