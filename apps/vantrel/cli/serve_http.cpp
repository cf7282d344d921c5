/*
 * Turns connection bytes into requests and responses into bytes, without touching a socket. The
 * caller feeds a RequestReader until done(), then take() moves the request out and installs a
 * fresh parser for the next one. The response functions keep no state: a head written without a
 * length must be followed by chunk() pieces and last_chunk().
 */
#include "serve_http.hpp"

#include <cctype>
#include <iterator>
#include <utility>
#include <sstream>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

namespace vantrel::cli::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: passing tolower a negative char is undefined behaviour.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<std::string_view> Request::field(std::string_view name) const {
    for (const auto& [k, v] : fields)
        if (same_name(k, name)) return std::string_view(v);
    return std::nullopt;
}

// A body that grows with what arrives, not with what the head announces.
struct RequestReader::Impl {
    // A parser reads a single message, so it sits in an optional that take() can refill.
    std::optional<bhttp::request_parser<bhttp::dynamic_body>> parser;
    // Makes the Host check run once per request; take() resets it.
    bool head_checked = false;
};

RequestReader::RequestReader(std::size_t head_limit, std::size_t body_limit)
    : impl_(std::make_unique<Impl>()), head_limit_(head_limit), body_limit_(body_limit) {
    // No parser exists yet, so this call only installs the first one with its limits.
    take();
}

RequestReader::~RequestReader() = default;

std::expected<std::size_t, Refusal> RequestReader::feed(std::string_view bytes) {
    auto& p = *impl_->parser;
    std::size_t taken = 0;
    // Stops at the end of one request, leaving the bytes of a following one to the caller.
    while (taken < bytes.size() && !p.is_done()) {
        beast::error_code ec;
        const auto n = p.put(boost::asio::const_buffer(bytes.data() + taken, bytes.size() - taken), ec);
        taken += n;
        // Not a failure: the parser needs more input to go on, and the count returned tells the
        // caller which bytes to keep.
        if (ec == bhttp::error::need_more) break;
        if (ec == bhttp::error::header_limit) return std::unexpected(Refusal::kHeadTooLarge);
        if (ec == bhttp::error::body_limit) return std::unexpected(Refusal::kBodyTooLarge);
        if (ec) return std::unexpected(Refusal::kMalformed);
        if (p.is_header_done() && !std::exchange(impl_->head_checked, true)) {
            // Two Host fields name two servers: which one the request is for is not known.
            const auto hosts = p.get().equal_range(bhttp::field::host);
            if (std::distance(hosts.first, hosts.second) > 1) return std::unexpected(Refusal::kMalformed);
        }
        // No progress without an error would otherwise loop forever.
        if (n == 0) break;
    }
    return taken;
}

bool RequestReader::head_done() const { return impl_->parser->is_header_done(); }

bool RequestReader::expects_continue() const {
    const auto& p = *impl_->parser;
    // Before the head is complete, the Expect field may simply not have arrived.
    if (!p.is_header_done()) return false;
    const auto expect = p.get()[bhttp::field::expect];
    return same_name(std::string_view(expect.data(), expect.size()), "100-continue");
}

bool RequestReader::done() const { return impl_->parser->is_done(); }

// Called before done(), this returns a default Request and still discards whatever was parsed so
// far.
Request RequestReader::take() {
    Request r;
    if (impl_->parser && impl_->parser->is_done()) {
        auto m = impl_->parser->release();
        r.method = std::string(m.method_string());
        r.target = std::string(m.target());
        // Repeated fields stay separate entries in the order of the message, and field() finds the
        // first.
        for (const auto& f : m) r.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
        r.keep_alive = m.keep_alive();
        r.body = beast::buffers_to_string(m.body().data());
    }
    impl_->head_checked = false;
    auto& p = impl_->parser.emplace();
    // The limits belong to the parser, so each new one needs them before its first bytes.
    p.header_limit(static_cast<std::uint32_t>(head_limit_));
    p.body_limit(body_limit_);
    // Lets one put() carry on from the head into the body instead of stopping after each element.
    p.eager(true);
    return r;
}

std::string response_head(unsigned status, const Fields& fields, std::optional<std::uint64_t> content_length,
                          bool keep_alive) {
    bhttp::response_header<> h;
    h.version(11);
    h.result(status);
    // insert() keeps repeated names as separate lines, while the set() calls below replace any
    // value the caller gave.
    for (const auto& [k, v] : fields) h.insert(k, v);
    if (content_length) h.set(bhttp::field::content_length, std::to_string(*content_length));
    else h.set(bhttp::field::transfer_encoding, "chunked");
    // HTTP/1.1 keeps a connection unless told otherwise.
    if (!keep_alive) h.set(bhttp::field::connection, "close");
    std::ostringstream out;
    out << h;
    return std::move(out).str();
}

std::string chunk(std::string_view data) {
    if (data.empty()) return {};  // an empty chunk would end the body
    // The size goes in front in hexadecimal: 16 bytes of data are preceded by "10" and a line
    // break.
    return beast::buffers_to_string(bhttp::make_chunk(boost::asio::const_buffer(data.data(), data.size())));
}

std::string_view last_chunk() { return "0\r\n\r\n"; }

std::string_view continue_line() { return "HTTP/1.1 100 Continue\r\n\r\n"; }

// For "/p?a=1&token=x" and key "token", the pair "a=1" is passed over and "x" returned. The first
// match wins, and a bare "token" gives an empty value rather than nullopt. The result points into
// target, which must outlive it.
std::optional<std::string_view> query_value(std::string_view target, std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace vantrel::cli::http
