/*
 * Turns the command line into what a command needs and runs the command to an exit code. The
 * options write into a connection config while CLI11 parses, and the layout files become a project
 * with an index of its names. Each target argument is then resolved to a tag through that index or
 * as a plain address. The command body runs as a coroutine on an io_context of its own, which ends
 * with the call. Loading, tag parsing and connecting print their own errors and return an empty
 * result, so a caller only has to stop.
 */
#include "cli_common.hpp"

#include "ostra/platform/utf8_path.hpp"
#include "ostra/s7/utf8.hpp"
#include "vantrel/secure_device.hpp"
#include "vantrel/tag_values.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace vantrel::cli {

namespace {
// A host is a name or an address: never empty, never with control characters (a NUL would cut it short).
std::string check_host(const std::string& host) {
    // As CLI11 expects of a check, an empty text means the value is accepted and any other text is
    // the error.
    if (host.empty()) return "the host is empty";
    // Read as unsigned char: as a signed char, the bytes of a UTF-8 name from 0x80 up would be
    // negative and count as control characters.
    for (unsigned char c : host)
        if (c < 0x20 || c == 0x7f) return "the host contains a control character";
    return {};
}
}  // namespace

// Takes the path as UTF-8 on every platform. Whatever exists and is no directory passes, so a pipe
// does too.
const CLI::Validator kExistingFile(
    [](std::string& name) {
        std::error_code ec;
        // With an error code given, status does not throw; a path that cannot be looked at is
        // reported as missing.
        const auto type = std::filesystem::status(ostra::platform::path_from_utf8(name), ec).type();
        if (ec || type == std::filesystem::file_type::not_found) return "File does not exist: " + name;
        if (type == std::filesystem::file_type::directory) return "File is actually a directory: " + name;
        return std::string();
    },
    "FILE");

namespace {
// UTF-16 text, little- or big-endian, as UTF-8; an odd last byte is no character.
std::string utf8_from_utf16(std::string_view bytes, bool big_endian) {
    std::vector<std::uint16_t> units;
    // Stops before an odd last byte: 5 bytes give 2 units.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        // The bytes 41 00 are 0x0041, an A, in little-endian order and 0x4100 in big-endian.
        units.push_back(big_endian ? std::uint16_t(a << 8 | b) : std::uint16_t(b << 8 | a));
    }
    return ostra::s7::utf8::from_utf16(units);
}
}  // namespace

// Accepts UTF-8 with or without a byte order mark, and UTF-16 with one, as some editors save it.
// An empty file gives an empty line, not an error.
std::expected<std::string, std::string> read_first_line(const std::string& path) {
    std::ifstream in(ostra::platform::path_from_utf8(path), std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    // A password file is one short line; what lies beyond this is never looked at.
    std::string bytes(4096, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file shorter than the buffer sets the fail and end bits, which is normal here; only the
    // bad bit means a read error. gcount then tells how much came.
    if (in.bad()) return std::unexpected("cannot read " + path);
    bytes.resize(std::size_t(in.gcount()));
    std::string text;
    if (bytes.starts_with("\xEF\xBB\xBF")) text = bytes.substr(3);
    else if (bytes.starts_with("\xFF\xFE")) text = utf8_from_utf16(std::string_view(bytes).substr(2), false);
    else if (bytes.starts_with("\xFE\xFF")) text = utf8_from_utf16(std::string_view(bytes).substr(2), true);
    else text = std::move(bytes);
    // The line is cut after decoding, because in UTF-16 the byte 0x0A may be half of another
    // character. Without a newline the whole text is kept.
    text = text.substr(0, text.find('\n'));
    // Lines that end in CR LF would otherwise leave the CR as part of the password.
    if (text.ends_with('\r')) text.pop_back();
    return text;
}

void ConnectionOptions::add_to(CLI::App& cmd) {
    cmd.add_option("--host", config.host, "PLC host name or IP address")->required()->check(check_host, "HOST");
    cmd.add_option("--port", config.port, "TCP port")->capture_default_str();
    // Before --rack and --slot: CLI11 applies options in the order they are defined, so explicit ones win.
    std::string families;
    for (const auto& p : ostra::s7::family_presets()) families += (families.empty() ? "" : ", ") + std::string(p.key);
    cmd.add_option_function<std::string>(
           "--family",
           [this](const std::string& name) {
               // CLI11 runs the check below before this function, so the name is known here and
               // the result can be dereferenced. The other options with a check rely on the same
               // order.
               const auto family = ostra::s7::family_from_name(name);
               const auto& preset = ostra::s7::family_preset(*family);
               config.family = family;
               // Overwrites both numbers, so a --rack or --slot applied earlier would be lost.
               config.rack = preset.rack;
               config.slot = preset.slot;
           },
           "PLC family, filling rack, slot and TSAPs: " + families)
        ->check([](const std::string& v) {
            return ostra::s7::family_from_name(v) ? std::string() : "unknown family '" + v + "'";
        });
    // One-byte numbers: their defaults are shown as numbers, not as the characters of those codes.
    cmd.add_option("--rack", config.rack, "Rack number")->default_str(std::to_string(config.rack));
    cmd.add_option("--slot", config.slot, "Slot number")->default_str(std::to_string(config.slot));
    cmd.add_option_function<std::string>(
           "--connection-type",
           [this](const std::string& v) { config.connection_type = *ostra::s7::connection_type_from_name(v); },
           "pg (default; the CPU's programming-device connection), op (a panel connection) or basic (S7 basic)")
        ->check([](const std::string& v) {
            return ostra::s7::connection_type_from_name(v) ? std::string() : "expected pg, op or basic, not '" + v + "'";
        });
    cmd.add_option_function<std::string>(
           "--local-tsap", [this](const std::string& v) { config.local_tsap = *ostra::s7::parse_tsap(v, false); },
           "Local TSAP as 10.00 or 0x1000")
        ->check([](const std::string& v) {
            auto t = ostra::s7::parse_tsap(v, false);
            return t ? std::string() : t.error();
        });
    // The flag to parse_tsap is true here and false for the local one; only this option's help
    // allows a name. The check has to pass the same flag as the function that stores the value.
    cmd.add_option_function<std::string>(
           "--remote-tsap", [this](const std::string& v) { config.remote_tsap = *ostra::s7::parse_tsap(v, true); },
           "Remote TSAP as 10.01 or 0x1001 (overrides rack and slot), or the name a PLC gives its own")
        ->check([](const std::string& v) {
            auto t = ostra::s7::parse_tsap(v, true);
            return t ? std::string() : t.error();
        });
    cmd.add_option("--timeout-ms", config.timeout_ms, "Time limit in ms, 1 ms to 24 h: of the whole command for info, blocks, clock and cpu; of every step otherwise")
        ->capture_default_str()
        ->check(CLI::Range(std::uint64_t(kMinTimeoutMs), std::uint64_t(kMaxTimeoutMs)));
    // The file is created while the arguments are parsed, so a path that cannot be written ends
    // the command as a bad argument, before it connects.
    cmd.add_option_function<std::string>(
        "--pcap",
        [this](const std::string& path) {
            auto file = ostra::s7::CaptureFile::create(path);
            if (!file) throw CLI::ValidationError("--pcap", file.error().text());
            config.capture = std::move(*file);
            pcap_path = path;
        },
        "Record every exchange in FILE as a pcap capture (opens in Wireshark)");
    cmd.add_option_function<std::string>(
        "--password-file",
        [this](const std::string& path) {
            // The first line is the password; a file is used so it never shows in a process list.
            auto line = read_first_line(path);
            // Thrown as CLI11's own error, so an unreadable file is reported like any other bad
            // argument.
            if (!line) throw CLI::ValidationError("--password-file", line.error());
            config.password = std::move(*line);
        },
        "Give the CPU's session password, read from the first line of FILE");
    cmd.add_option_function<std::string>(
           "--code-page", [this](const std::string& v) { config.code_page = *ostra::s7::code_page_from_name(v); },
           "Code page of the PLC's String and Char characters (default 1252): " + ostra::s7::code_page_names())
        ->check([](const std::string& v) {
            return ostra::s7::code_page_from_name(v) ? std::string()
                                                     : "unknown code page '" + v + "', expected " + ostra::s7::code_page_names();
        });
    cmd.add_option("--pdu-size", config.pdu_size, "PDU size to ask the CPU for; requests use what it grants")
        ->check(CLI::Range(240, 960))
        ->capture_default_str();
}

// With files_option false only --db is added and files stays as the caller left it.
void LayoutOptions::add_to(CLI::App& cmd, bool files_option) {
    if (files_option)
        cmd.add_option("--layout", files, "DB, type or FB source, tag table (.xml) or symbol table (.sdf, .csv) whose names to accept")
            ->check(kExistingFile)
            ->allow_extra_args(false);
    // One value for each --db: a list option would otherwise also swallow the positional arguments
    // that follow it.
    cmd.add_option("--db", dbs, "Number of a DB the files give none: NAME=N or \"NAME\"=N")->allow_extra_args(false);
}

// There are three results: nullopt when something failed and was printed, a null pointer when no
// files were given, and otherwise the loaded project. Callers have to tell the first two apart.
std::optional<std::shared_ptr<const LoadedLayout>> load_layout(const LayoutOptions& o) {
    ostra::layout::DbNumbers numbers;
    // Checked even when there are no files, so a malformed --db is an error either way.
    for (const auto& d : o.dbs)
        if (auto r = ostra::layout::add_db_number(numbers, d); !r) {
            std::cerr << "--db " << d << ": " << r.error() << "\n";
            return std::nullopt;
        }
    if (o.files.empty()) return std::shared_ptr<const LoadedLayout>();
    std::vector<ostra::layout::ProjectFile> files;
    for (const auto& path : o.files) {
        // Refused before it is read: the parser would refuse it anyway.
        std::error_code ec;
        // A size that cannot be told is no refusal; the file is then opened, and a failure to open
        // is reported there.
        if (const auto size = std::filesystem::file_size(path, ec); !ec && size > ostra::layout::kMaxFileBytes) {
            std::cerr << ostra::layout::ParseError{path, 0, "the file is larger than " +
                                                                std::to_string(ostra::layout::kMaxFileBytes >> 20) +
                                                                " MiB, more than a project file holds"}.display()
                      << "\n";
            return std::nullopt;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "Cannot read '" << path << "'\n";
            return std::nullopt;
        }
        std::ostringstream text;
        text << in.rdbuf();
        files.push_back({path, text.str()});
    }
    auto project = ostra::layout::build_project(files, numbers);
    if (!project) {
        std::cerr << project.error().display() << "\n";
        return std::nullopt;
    }
    auto loaded = std::make_shared<LoadedLayout>();
    loaded->project = std::move(*project);
    // Built only once the project is in its final place; an index made before the move could refer
    // to the object moved from.
    loaded->names = std::make_unique<ostra::layout::NameIndex>(loaded->project);
    return loaded;
}

// Tries the whole text as a name from the files, then as a symbol if by_name is set, then a name
// with a type after the colon, and last an address such as DB5.DBD0:Real.
std::expected<ostra::s7::S7Tag, std::string> parse_target(const std::string& target, const LoadedLayout* layout,
                                                          bool by_name) {
    // The whole text goes first, so a name that itself contains a colon is found before anything
    // is split off.
    if (layout && layout->names->contains(target)) return layout->names->find(target);
    // No address is known here: the tag carries only the symbol.
    if (by_name && is_symbol_name(target)) {
        ostra::s7::S7Tag tag;
        tag.symbol = target;
        return tag;
    }
    const auto colon = target.find(':');
    // Without a colon this is the whole target, and type_name stays empty, which is not the same
    // as an empty type after a colon.
    const auto left = target.substr(0, colon);
    std::optional<std::string> type_name;
    if (colon != std::string::npos) type_name = target.substr(colon + 1);
    if (layout && layout->names->contains(left)) {
        // A name with a type of the caller's: "Motor".raw:Word.
        auto tag = layout->names->find(left);
        if (!tag || !type_name) return tag;
        auto type = ostra::s7::S7DataType::from_str_name(*type_name);
        if (!type) return std::unexpected("Unknown data type: '" + *type_name + "'");
        // Only the type is replaced; the address and the rest stay as the files give them.
        tag->data_type = *type;
        return tag;
    }
    auto tag = ostra::s7::S7Tag::parse(left, type_name);
    // With files loaded, a text that is no address either gets the error of the name lookup
    // instead of the address parser's.
    if (!tag && layout) return layout->names->find(target);
    return tag;
}

// All or nothing: the first bad argument is printed and ends it, so a command never runs with part
// of its tags. The tags keep the order of the arguments.
std::optional<std::vector<ostra::s7::S7Tag>> parse_tag_args(const std::vector<std::string>& args, const LoadedLayout* layout,
                                                            bool by_name) {
    std::vector<ostra::s7::S7Tag> tags;
    for (const auto& arg : args) {
        auto tag = parse_target(arg, layout, by_name);
        if (!tag) {
            std::cerr << tag.error() << "\n";
            return std::nullopt;
        }
        tags.push_back(std::move(*tag));
    }
    return tags;
}

// e must hold an exception, as rethrowing a null pointer is undefined; run_async calls this only
// when it does.
int report_escaped(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::cerr << "Internal error: " << ex.what() << "\n";
    } catch (...) {
        std::cerr << "Internal error\n";
    }
    return kFailed;
}

// body is a parameter and outlives io.run(), which a coroutine made from a lambda needs: its
// captures live in that function object.
int run_async(std::function<asio::awaitable<int>()> body) {
    asio::io_context io;
    // Stays a failure if the io_context runs out of work before the body finishes, since the
    // handler that sets the code is then never called.
    int code = kFailed;
    asio::co_spawn(io, body(), [&](std::exception_ptr e, int result) { code = e ? report_escaped(e) : result; });
    io.run();
    return code;
}

// Gives null after reporting the error, so callers check the pointer and print nothing more.
asio::awaitable<std::shared_ptr<ostra::s7::S7Client>> connect_or_report(const ostra::s7::S7Config& config) {
    auto client = co_await ostra::s7::S7Client::connect(config);
    if (!client) {
        report(client.error());
        co_return nullptr;
    }
    co_return *client;
}

asio::awaitable<std::shared_ptr<ostra::s7::S7Client>> connect_for_one_command(ostra::s7::S7Config config) {
    // One fixed point in time, set before connecting, so the connection uses up part of the limit:
    // with 5000 ms and 2 s spent on it, 3 s remain. config is a copy, and the caller's own gets no
    // deadline.
    config.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.timeout_ms);
    co_return co_await connect_or_report(config);
}

}  // namespace vantrel::cli
