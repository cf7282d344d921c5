// vantrel-cli layout: the names, addresses and start values of a project's DBs and
// tag tables, and with --check, the DB lengths of a PLC against them.
#include <algorithm>

#include "cli_common.hpp"
#include "vantrel/layout_json.hpp"

namespace vantrel::cli {

namespace {

// Lists what the project's files say about DB members and tags, or compares DB lengths with a PLC.
// After the option checks, run loads the layout and takes one of two ways: check connects and goes
// through the blocks, while the listing needs no connection and prints a table, CSV or JSON.
// Advice on entries without an address goes to stderr, apart from the listing on stdout.
struct LayoutCmdOptions {
    LayoutOptions layout;
    bool json = false;
    bool csv = false;
    bool check = false;
    std::string host;
    ostra::s7::S7Config config;
};

// A carriage return also forces quotes here, since a comment may span lines. Quotes inside are
// doubled, so 3" pipe becomes "3"" pipe".
std::string csv_cell(std::string_view s) {
    if (s.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Goes over the rows twice, first to find the widest cell of each column and then to print, so
// that the columns line up.
void print_table(const ostra::layout::Project& project) {
    // Pointers into the project, which must stay unchanged while they are in use; block members
    // come first, then the tags of the tables.
    std::vector<const ostra::layout::LayoutTag*> rows;
    for (const auto& b : project.blocks)
        for (const auto& m : b.members) rows.push_back(&m);
    for (const auto& t : project.tags) rows.push_back(&t);
    std::size_t name_w = 4, address_w = 7, type_w = 4;
    for (const auto* r : rows) {
        name_w = std::max(name_w, r->name.size());
        address_w = std::max(address_w, r->address.size());
        type_w = std::max(type_w, r->type.size());
    }
    // Fills up to the column width and adds two spaces: a five-letter name in a column of ten gets
    // seven. The min keeps the unsigned subtraction from wrapping if a text is longer than its
    // column. Widths count bytes, so non-ASCII text can look out of line.
    auto pad = [](const std::string& s, std::size_t w) { return s + std::string(w - std::min(w, s.size()) + 2, ' '); };
    for (const auto* r : rows) {
        std::string line = pad(r->name, name_w) + pad(r->address, address_w) + pad(r->type, type_w);
        line += r->start ? "start " + *r->start : std::string();
        // The comment needs its own gap only after a start value; otherwise the padding of the
        // type column already separates it.
        if (!r->comment.empty()) line += (r->start ? "  // " : "// ") + r->comment;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << "\n";
    }
}

// Each DB's length in the PLC's block information against the layout's.
int check(const LayoutCmdOptions& o, const ostra::layout::Project& project) {
    // Keeps going after a block that fails or differs, so one run reports on all of them. Once set
    // to kFailed, the code is not reset by later blocks that match.
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.config);
        if (!client) co_return kFailed;
        int code = kOk;
        for (const auto& b : project.blocks) {
            // Without a number there is nothing to ask the PLC for. The block is skipped and does
            // not change the exit code.
            if (!b.number) {
                std::cout << "\"" << b.name << "\" has no number; give it one with --db\n";
                continue;
            }
            const auto db = "DB" + std::to_string(*b.number);
            auto info = co_await client->read_block_info(ostra::s7::BlockType::DB, *b.number);
            // Comes before the test for optimized access, so an optimized DB whose information
            // cannot be read still makes the check fail.
            if (!info) {
                std::cout << db << ": " << info.error().display() << "\n";
                code = kFailed;
                continue;
            }
            if (b.optimized) {
                std::cout << db << " uses optimized access; its length in the PLC is not the file's to compare\n";
                continue;
            }
            // Only the length is compared: equal lengths do not prove equal contents, as two
            // swapped members of the same size go unnoticed.
            if (info->code_size != b.length) {
                std::cout << db << " is " << info->code_size << " bytes in the PLC, " << b.length << " in the file\n";
                code = kFailed;
            } else {
                std::cout << db << " is " << b.length << " bytes, as in the file\n";
            }
        }
        co_await client->disconnect();
        co_return code;
    });
}

int run(const LayoutCmdOptions& o) {
    if (o.json && o.csv) {
        std::cerr << "--json and --csv exclude each other\n";
        return kUsage;
    }
    if (o.check && o.host.empty()) {
        std::cerr << "--check needs --host\n";
        return kUsage;
    }
    // No message here beyond the exit code: load_layout's failure is treated as a usage error,
    // before any connection is made.
    const auto loaded = load_layout(o.layout);
    if (!loaded) return kUsage;
    const auto& project = (*loaded)->project;
    if (o.check) {
        // The options are const, so the host is put into a copy. Until here it is kept apart from
        // the config, which lets the test above see whether --host was given.
        auto with_host = o;
        with_host.config.host = o.host;
        return check(with_host, project);
    }
    // Optimized DBs are listed with the reason they have no addresses.
    for (const auto& b : project.blocks)
        if (b.optimized) std::cerr << ostra::layout::optimized_advice(b) << "\n";
    // And table entries without an address with what to use instead (%IW256 for %IW256:P).
    for (const auto& t : project.tags)
        if (!t.advice.empty()) std::cerr << t.name << ": " << t.advice << "\n";
    if (o.json) {
        std::cout << layout_rows_json(project).dump() << "\n";
    } else if (o.csv) {
        std::cout << "name,address,type,comment,start\n";
        // The cells follow the order of the header line above; change both together. A missing
        // start value becomes an empty cell.
        auto line = [](const ostra::layout::LayoutTag& t) {
            std::cout << csv_cell(t.name) << "," << csv_cell(t.address) << "," << csv_cell(t.type) << ","
                      << csv_cell(t.comment) << "," << csv_cell(t.start.value_or("")) << "\n";
        };
        for (const auto& b : project.blocks)
            for (const auto& m : b.members) line(m);
        for (const auto& t : project.tags) line(t);
    } else {
        print_table(project);
    }
    return kOk;
}

}  // namespace

void add_layout_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<LayoutCmdOptions>();
    auto* cmd = app.add_subcommand(
        "layout", "Print each DB member's and tag's name, address, type, comment and start value from the project's files");
    cmd->add_option("files", o->layout.files, "DB, type or FB sources, tag tables (.xml), symbol tables (.sdf, .csv)")
        ->required()
        ->check(kExistingFile);
    o->layout.add_to(*cmd, false);
    cmd->add_flag("--json", o->json, "One JSON array of {name, address, type, comment, start}");
    cmd->add_flag("--csv", o->csv, "CSV with a header row");
    cmd->add_flag("--check", o->check, "Compare each DB's length in the PLC (--host) with the files' (exit 1 on a difference)");
    cmd->add_option("--host", o->host, "PLC host name or IP address, for --check");
    cmd->add_option("--port", o->config.port, "TCP port")->capture_default_str();
    cmd->add_option("--rack", o->config.rack, "Rack number")->default_str(std::to_string(o->config.rack));
    cmd->add_option("--slot", o->config.slot, "Slot number")->default_str(std::to_string(o->config.slot));
    // A value outside the limits is rejected while the command line is parsed, so run does not
    // have to test it.
    cmd->add_option("--timeout-ms", o->config.timeout_ms, "Time limit of every step in ms")
        ->capture_default_str()
        ->check(CLI::Range(std::uint64_t(kMinTimeoutMs), std::uint64_t(kMaxTimeoutMs)));
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
