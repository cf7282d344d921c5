/*
 * Carries an update from the question to the server through to the replaced executable, in two
 * separate calls. The first fills the endpoint, asks the server and returns an offer only if its
 * version is newer. The second takes that offer, downloads the file into memory, verifies it and
 * swaps it in. Each step returns its error at once, so later steps run only on the success of
 * earlier ones.
 */
#include "updater.hpp"

#include "app_config.hpp"
#include "executable_swap.hpp"
#include "http_fetch.hpp"
#include "minisign.hpp"
#include "update_url.hpp"
#include "version_order.hpp"

namespace vantrel::shell {

UpdaterConfig built_in_updater_config() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "i686";
#elif defined(__arm__)
    constexpr const char* arch = "armv7";
#else
    constexpr const char* arch = "unknown";
#endif
    // The values follow the field order of UpdaterConfig; all are strings, so a swapped pair would
    // still compile.
    return {VANTREL_UPDATE_ENDPOINT, VANTREL_UPDATE_PUBKEY, VANTREL_VERSION, "linux", arch};
}

std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdaterConfig& config) {
    const auto url = fill_endpoint(config.endpoint, config.target, config.arch, config.current_version);
    if (auto ok = check_update_url(url); !ok) return std::unexpected(ok.error());
    const auto answer = http_get(url);
    if (!answer) return std::unexpected(answer.error());
    // An HTTP error status is not caught by the check above; parse_update_response turns it into
    // an error here.
    auto offer = parse_update_response(answer->status, answer->body);
    // Passes on both an error and an empty answer, so the offer can be dereferenced below.
    if (!offer || !*offer) return offer;
    // An offered version that does not parse also ends here as "no update", not as an error.
    if (!is_newer_version((*offer)->version, config.current_version)) return std::optional<UpdateManifest>{};
    return offer;
}

std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const UpdateManifest& offer,
                                                      const std::filesystem::path& executable,
                                                      const InstallObserver& observer) {
    if (auto ok = check_update_url(offer.url); !ok) return std::unexpected(ok.error());
    // Parse both before downloading: a broken key or signature must not cost a download.
    const auto key = parse_public_key(config.public_key);
    if (!key) return std::unexpected(key.error());
    const auto signature = parse_signature(offer.signature);
    if (!signature) return std::unexpected(signature.error());
    const auto bytes = http_download(offer.url, {observer.on_start, observer.on_progress});
    if (!bytes) return std::unexpected(bytes.error());
    // This runs before verification, so an observer must not take it as a sign of success.
    if (observer.on_finish) observer.on_finish();
    // The buffer verified here is the same one handed to replace_executable, so what is installed
    // is what was checked.
    if (auto ok = verify_signature(*key, *signature, *bytes); !ok) return std::unexpected(ok.error());
    return replace_executable(executable, *bytes);
}

}  // namespace vantrel::shell
