#pragma once
// What every subcommand of vantrel-cli shares: connection options, running a
// coroutine to completion, and reporting errors with an exit code.
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <asio/awaitable.hpp>

#include "ostra/layout/name_index.hpp"
#include "ostra/layout/project.hpp"
#include "ostra/s7/client.hpp"
#include "ostra/s7/error_fix.hpp"

namespace vantrel {
class SecureDevice;
}

namespace vantrel::cli {

// Exit codes shared by all subcommands.
enum ExitCode : int {
    kOk = 0,            // success
    kFailed = 1,        // the PLC or the network reported an error
    kUsage = 2,         // bad arguments or input
};

// Time limits a user may give: a millisecond to a day.
enum : std::uint64_t { kMinTimeoutMs = 1, kMaxTimeoutMs = 24ull * 60 * 60 * 1000 };

// A subcommand registers its options and sets the action to run when it is chosen.
using Action = std::function<int()>;

struct ConnectionOptions {
    ostra::s7::S7Config config;
    std::string pcap_path;  // --pcap's file, for the secured connection's key log beside it
    void add_to(CLI::App& cmd);
};

// An argument naming a file that exists, as CLI::ExistingFile checks it, but read as UTF-8:
// CLI11's own check hands the text to std::filesystem as it is, which on Windows decodes it
// in another code page and finds no file with an umlaut in its name.
extern const CLI::Validator kExistingFile;

// The first line of a password file, in UTF-8 and without its line end. Windows editors may
// save text with a byte order mark, and PowerShell's ">" saves UTF-16: the password is the
// text, not those bytes. The error names the file.
std::expected<std::string, std::string> read_first_line(const std::string& path);

// --layout FILE (repeatable) and --db NAME=N: names from the engineer's project files.
struct LayoutOptions {
    std::vector<std::string> files;
    std::vector<std::string> dbs;
    void add_to(CLI::App& cmd, bool files_option = true);
};

// A project read from its files, with its names looked up.
struct LoadedLayout {
    ostra::layout::Project project;
    std::unique_ptr<ostra::layout::NameIndex> names;
};
// The files' project, or nullptr without files; a file that cannot be read or
// holds a fault is printed with its line, and the caller exits with kUsage.
std::optional<std::shared_ptr<const LoadedLayout>> load_layout(const LayoutOptions& o);

// A name of the layout, or ADDRESS[:TYPE]. An unknown name gets the nearest known ones.
// With by_name, a name the layout does not hold ("Motor".speed) is a tag by name, for the
// secured route, in the CPU's type.
std::expected<ostra::s7::S7Tag, std::string> parse_target(const std::string& target, const LoadedLayout* layout,
                                                          bool by_name = false);

// Each ADDRESS[:TYPE] or name; an unknown TYPE is an error here, since the user named it on
// purpose. The first bad one is printed, and the caller exits with kUsage.
std::optional<std::vector<ostra::s7::S7Tag>> parse_tag_args(const std::vector<std::string>& args,
                                                            const LoadedLayout* layout = nullptr, bool by_name = false);

// Runs one coroutine on a fresh runtime and returns its exit code.
int run_async(std::function<asio::awaitable<int>()> body);
// Prints an exception that escaped a command's coroutine; returns the exit code for it.
int report_escaped(std::exception_ptr e);

// Connects, printing the error and returning nullptr on failure.
asio::awaitable<std::shared_ptr<ostra::s7::S7Client>> connect_or_report(const ostra::s7::S7Config& config);
// The same for a command of a few requests: --timeout-ms bounds it whole from here on, however
// many parts the CPU's answers come in.
asio::awaitable<std::shared_ptr<ostra::s7::S7Client>> connect_for_one_command(ostra::s7::S7Config config);

// The error, and beneath it the setting to change where one helps.
inline int report(const ostra::protocol::ProtocolError& e) {
    std::cerr << e.display() << "\n";
    if (const auto fix = ostra::s7::error_fix(e); !fix.empty()) std::cerr << "Fix: " << fix << "\n";
    return kFailed;
}

// --protocol and the secured connection's certificate options.
struct SecureOptions {
    std::string protocol = "classic";  // classic, secure or auto
    std::string ca_file;
    std::string trust_file;
    bool accept_new_cert = false;
    void add_to(CLI::App& cmd, bool protocol_option = true);
};
// True when the tags are to go by name over the secured connection: `secure` or `auto`, and a
// target that is no absolute address (addresses alone keep the classic route).
bool use_secure(const SecureOptions& o, const std::vector<std::string>& targets);
// Tags by name over the secured connection: names in, "name value" lines out, as
// read and write print them. Exit codes as the classic commands give them.
int run_secure_read(const ConnectionOptions& conn, const SecureOptions& o, const std::vector<std::string>& names, bool json);
int run_secure_write(const ConnectionOptions& conn, const SecureOptions& o, const std::vector<std::string>& assignments);
// The secured route a polling command's session reads the names over.
std::shared_ptr<SecureDevice> secure_device(const ConnectionOptions& conn, const SecureOptions& o);

void add_browse_command(CLI::App& app, Action& action);
void add_read_command(CLI::App& app, Action& action);
void add_watch_command(CLI::App& app, Action& action);
void add_write_command(CLI::App& app, Action& action);
void add_info_command(CLI::App& app, Action& action);
void add_blocks_command(CLI::App& app, Action& action);
void add_clock_command(CLI::App& app, Action& action);
void add_cpu_command(CLI::App& app, Action& action);
void add_doctor_command(CLI::App& app, Action& action);
void add_sim_command(CLI::App& app, Action& action);
void add_serve_command(CLI::App& app, Action& action);
void add_layout_command(CLI::App& app, Action& action);
void add_record_command(CLI::App& app, Action& action);
void add_export_command(CLI::App& app, Action& action);
void add_snapshot_commands(CLI::App& app, Action& action);
#ifdef VANTREL_HAS_MQTT
void add_publish_command(CLI::App& app, Action& action);
#endif

}  // namespace vantrel::cli
