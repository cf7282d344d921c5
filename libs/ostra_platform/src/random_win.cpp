/*
 * Fills the span with one call to the system's preferred generator, which the flag selects in
 * place of an algorithm handle, hence the null first argument.
 */
#include "ostra/platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace ostra::platform {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
    const auto status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return std::unexpected("No random source: BCryptGenRandom failed (" + std::to_string(status) + ")");
    return {};
}

}  // namespace ostra::platform
