/*
 * Splits a broker URL into host, port and TLS flag. One view of the text is shortened from the
 * front as the scheme and a bracketed address are taken off, and whatever follows the host's colon
 * is kept as port text for a single check at the end. Each failure returns a message quoting the
 * URL as given.
 */
#include "vantrel/publish/broker_url.hpp"

#include <charconv>

namespace vantrel::publish {

std::expected<BrokerAddress, std::string> parse_broker_url(std::string_view url) {
    const std::string quoted = "'" + std::string(url) + "'";
    BrokerAddress out;
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        const auto name = rest.substr(0, scheme);
        // Scheme names are matched in lower case only. Without a scheme the address keeps the
        // defaults, plain TCP.
        if (name == "mqtt" || name == "tcp") out.tls = false;
        else if (name == "mqtts" || name == "ssl") out.tls = true;
        else return std::unexpected("The broker URL " + quoted + " must start with mqtt:// or mqtts://");
        rest.remove_prefix(scheme + 3);
    }
    // One closing slash is forgiven; a second one, a path, a query or user info is refused next.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find_first_of("/@?") != std::string_view::npos)
        return std::unexpected("The broker URL " + quoted + " may hold only a host and a port");
    // Needs the scheme's TLS choice, and stands unless a port is given below.
    out.port = out.tls ? kMqttsPort : kMqttPort;
    std::string_view port_text;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::unexpected("The broker URL " + quoted + " lacks the closing ']'");
        // For "[::1]:8883" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and ":8883" remains.
        out.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::unexpected("The broker URL " + quoted + " has text after the address");
            port_text = rest.substr(1);
            if (port_text.empty()) return std::unexpected("The broker URL " + quoted + " has an empty port");
        }
    } else {
        // A second colon means an unbracketed IPv6 address, where the port could not be told from
        // the last group.
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos)
            return std::unexpected("The broker URL " + quoted + " needs brackets around an IPv6 address");
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = rest.substr(colon + 1);
            if (port_text.empty()) return std::unexpected("The broker URL " + quoted + " has an empty port");
        }
    }
    if (out.host.empty()) return std::unexpected("The broker URL " + quoted + " names no host");
    if (!port_text.empty()) {
        unsigned port = 0;
        // The end check refuses trailing text such as "1883x". Parsing into a wider type lets
        // 70000 be refused instead of wrapping to 4464 in 16 bits.
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return std::unexpected("The broker URL " + quoted + " has a port that is not 1 to 65535");
        out.port = static_cast<std::uint16_t>(port);
    }
    return out;
}

}  // namespace vantrel::publish
