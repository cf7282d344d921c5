#pragma once
// The one entry point of the command layer: a command name and its JSON
// argument object in, exactly one outcome (a JSON value or an error text) out.
// The desktop window and the browser mode both carry calls through here.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

using Json = nlohmann::ordered_json;
using Outcome = std::expected<Json, std::string>;

// Where "sim-log" and any later events go; implemented by the window and by the browser mode.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Which commands a backend answers beyond the common table.
enum class CommandSet : unsigned char {
    Desktop,  // the common table
    Browser,  // plus upload_block, as a browser has no native save dialog
};

class Backend {
public:
    // Starts the runtime's worker threads; events go to sink (which may be null).
    explicit Backend(std::shared_ptr<EventSink> sink, std::size_t worker_threads = 2,
                     CommandSet commands = CommandSet::Desktop);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // args_json is the raw text of the argument object, so duplicate keys can be seen.
    // done is called exactly once: from a worker thread, or before dispatch returns
    // for commands that run synchronously (open_url), for unknown commands and
    // for argument text that is not JSON.
    void dispatch(std::string_view command, std::string_view args_json, std::function<void(Outcome)> done);
    // The same with the argument object already parsed (repeated keys kept, as
    // parse_json_keeping_duplicates reads them): a host that parsed the call's
    // message hands its arguments on without writing and reading them again.
    void dispatch_parsed(std::string_view command, Json args, std::function<void(Outcome)> done);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
