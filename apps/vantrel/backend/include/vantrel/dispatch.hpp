#pragma once
// The one entry point of the command layer: a command name and its JSON
// argument object in, exactly one outcome (a JSON value or an error) out.
// The desktop window and the browser mode both carry calls through here.
#include <expected>
#include <filesystem>
#include <vector>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostra/protocol/error.hpp"
#include "ostra/s7/error_fix.hpp"

namespace vantrel {

using Json = nlohmann::ordered_json;

// Why a command failed, with the library's names ("timeout", "bad_input", ...).
using ErrorKind = ostra::protocol::Cause;

// A command's failure: the text the user reads and the kind the page hints by.
struct CommandError {
    ErrorKind kind;
    std::string text;

    // No default kind: each failure names its own, so a full disk never reaches the page as bad input.
    CommandError(ErrorKind k, std::string t) : kind(k), text(std::move(t)) {}
    CommandError(const ostra::protocol::ProtocolError& e)
        : kind(e.cause()), text(e.display()), fix(ostra::s7::error_fix(e)) {}
    // The setting to change, for errors the PLC or the network reported; empty where none helps.
    std::string fix;

    std::string_view kind_name() const { return ostra::protocol::cause_name(kind); }
    bool operator==(const CommandError&) const = default;
};

// {"err": text, "kind": name, "fix": setting}: the error answer both hosts send; "fix" only where there is one.
Json error_json(const CommandError& e);

using Outcome = std::expected<Json, CommandError>;

// The caller's argument is wrong: the one kind that is the caller's to mend.
inline CommandError bad_input(std::string text) { return {ErrorKind::BadInput, std::move(text)}; }

// A file that could not be written: a full disk by the system's own words, else no access or no folder.
inline CommandError file_error(std::string what, const std::string& reason) {
    const bool full = reason.find("No space") != std::string::npos || reason.find("not enough space") != std::string::npos;
    return {full ? ErrorKind::DiskFull : ErrorKind::FileAccess, std::move(what) + reason};
}

// Where "sim-log" and any later events go; implemented by the window and by the browser mode.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Which commands a backend answers beyond the common table.
enum class CommandSet : unsigned char {
    Desktop,  // the common table
    Browser,  // plus upload_block, as a browser has no native save dialog; no upload_block_to_file;
              // the simulator stays on loopback unless allow_remote_simulator() is called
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

    // Opens a workspace document (read_workspace_file) in the backend, to be saved back to file
    // by workspace_put: every device with "connect" connects, records and publishes as it says.
    // done gets one line per step that failed, from a worker thread.
    void open_workspace(Json doc, std::filesystem::path file, std::function<void(std::vector<std::string>)> done);
    // Ends every recording (closed, no -wal left) and every publishing ("offline" sent before the
    // broker link closes). The destructor does it too; a host that must report first calls it itself.
    void close_sessions();

    // Lets sim_start listen beyond loopback in browser mode (serve --allow-remote). Call before dispatching.
    void allow_remote_simulator();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
