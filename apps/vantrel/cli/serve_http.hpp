#pragma once
// HTTP/1.1 for the browser mode as pure functions over bytes: Boost.Beast's request
// parser and response writer behind a plain interface. Boost's Asio and the
// standalone Asio the server runs on cannot share a translation unit, so Beast
// stays inside serve_http.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::cli::http {

// Why a request cannot be read; the value is the status of the answer before closing.
enum class Refusal : unsigned short {
    kMalformed = 400,     // not HTTP/1.x as the parser reads it
    kBodyTooLarge = 413,  // the body passes the reader's limit
    kHeadTooLarge = 431,  // the request line and header fields pass the reader's limit
};

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // path and query, percent escapes kept
    Fields fields;
    bool keep_alive = true;  // the connection may carry another request after this one
    std::string body;

    // The first field of that name (case-insensitive), if sent.
    std::optional<std::string_view> field(std::string_view name) const;
};

// Reads one request at a time from a connection's bytes.
class RequestReader {
public:
    RequestReader(std::size_t head_limit, std::size_t body_limit);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Takes what it can of bytes and returns how many it took. The rest (an
    // incomplete head, or the next request's start) must be offered again with
    // more behind it. After a refusal the connection carries nothing more.
    std::expected<std::size_t, Refusal> feed(std::string_view bytes);
    bool head_done() const;
    // The head asks for "100 Continue" before it sends its body.
    bool expects_continue() const;
    bool done() const;
    // The complete request; the reader then waits for the next one.
    Request take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t head_limit_, body_limit_;
};

// A response's status line and header fields. Without a length the body follows
// in chunks (chunk(), then last_chunk()).
std::string response_head(unsigned status, const Fields& fields, std::optional<std::uint64_t> content_length,
                          bool keep_alive);
std::string chunk(std::string_view data);
std::string_view last_chunk();
// The interim answer to "Expect: 100-continue".
std::string_view continue_line();

// A query parameter's value as sent (escapes kept), if the target has it.
std::optional<std::string_view> query_value(std::string_view target, std::string_view key);

}  // namespace vantrel::cli::http
