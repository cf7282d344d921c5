// vantrel-cli snapshot, compare and restore: a PLC's data by the project's names,
// saved to a file, compared with another side and written back.
#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "cli_common.hpp"
#include "ostra/platform/file_replace.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "vantrel/snapshot_files.hpp"
#include "vantrel/snapshot_link.hpp"

namespace vantrel::cli {

namespace {

namespace snap = vantrel::snapshot;
using snap::Json;

// Reads and parses in two steps, and either failure prints the path with its reason here. A caller
// that gets nullopt therefore only has to choose its exit code.
std::optional<snap::Snapshot> read_snapshot_file(const std::string& path) {
    auto text = read_snapshot_text(ostra::platform::path_from_utf8(path));
    if (!text) {
        std::cerr << path << ": " << text.error() << "\n";
        return std::nullopt;
    }
    auto s = snap::parse_snapshot(*text);
    if (!s) {
        std::cerr << path << ": " << s.error() << "\n";
        return std::nullopt;
    }
    // The dereferenced result is an lvalue, so without the move every block and member would be
    // copied into the optional.
    return std::move(*s);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside. The text value "12" arrives from dump() with its own quotes and leaves as """12""",
// while the number 12 passes unchanged.
std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A value as the table shows it: JSON, so a text "12" and the number 12 stay apart.
std::string shown(const Json& v) { return v.is_null() ? "-" : v.dump(); }

// With number 5 and name Motor this gives DB5 "Motor"; a block without a number shows only its
// quoted name.
std::string block_text(const snap::Block& b) {
    return (b.number ? "DB" + std::to_string(*b.number) + " " : std::string()) + "\"" + b.name + "\"";
}

// ---- snapshot ----

struct SnapshotOptions {
    ConnectionOptions conn;
    LayoutOptions layout;
    std::vector<std::string> only;
    std::string out;
};

// Settles the layout and the plan before connecting, so a wrong argument ends with kUsage and no
// contact with the PLC. What fails after that point ends with kFailed.
int run_snapshot(const SnapshotOptions& o) {
    const auto loaded = load_layout(o.layout);
    // The result has two layers: an unset outer value is a load that failed, while a null inside a
    // good one means that no layout is at hand. Both must be tested before the project is used.
    if (!loaded) return kUsage;
    if (!*loaded) {
        std::cerr << "snapshot needs the project's files: --layout FILE\n";
        return kUsage;
    }
    auto plan = snap::plan_from_project((*loaded)->project, o.only);
    if (!plan) {
        std::cerr << plan.error() << "\n";
        return kUsage;
    }
    // The coroutine captures the plan and options by reference. That holds because run_async hands
    // back the exit code, so this function's locals are still alive while the coroutine runs.
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.conn.config);
        if (!client) co_return kFailed;
        auto s = co_await snap::take(*client, *plan, o.conn.config.host);
        // Disconnecting comes before the result is examined, so the link is closed in the same way
        // after a failed read and a good one.
        co_await client->disconnect();
        if (!s) co_return report(s.error());
        const auto text = snap::to_json(*s).dump(2) + "\n";
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // The file is written before the blocks are judged. An incomplete snapshot is thus still
        // saved, and only the exit code and the printed lines tell that something is lacking.
        if (auto w = ostra::platform::replace_file(ostra::platform::path_from_utf8(o.out), bytes); !w) {
            std::cerr << o.out << ": " << w.error() << "\n";
            co_return kFailed;
        }
        // Starts at kOk and can only drop to kFailed, so one bad block among good ones decides the
        // exit code whatever its position. A missing identity is only a warning and leaves the
        // code alone.
        int code = kOk;
        if (!s->identity) std::cerr << "the CPU gave no identity: a restore will need --force\n";
        for (const auto& b : s->blocks) {
            if (b.state != snap::BlockState::Ok) {
                std::cout << block_text(b) << ": " << snap::state_name(b.state) << ", not read: " << b.note << "\n";
                code = kFailed;
                continue;
            }
            // A member counts as failed when its error text is not empty. Ten members with two
            // errors print "10 members, 2 without a value" on stdout, and the two reasons follow
            // on stderr.
            const auto failed = std::count_if(b.members.begin(), b.members.end(), [](const auto& m) { return !m.error.empty(); });
            std::cout << block_text(b) << ": " << b.members.size() << " members";
            if (failed) std::cout << ", " << failed << " without a value";
            std::cout << "\n";
            for (const auto& m : b.members)
                if (!m.error.empty()) std::cerr << m.name << ": " << m.error << "\n";
            if (failed) code = kFailed;
        }
        std::cout << "Wrote " << o.out << " (" << s->member_count() << " members)\n";
        co_return code;
    });
}

// ---- compare ----

struct CompareOptions {
    ConnectionOptions conn;
    LayoutOptions layout;
    std::vector<std::string> files;
    bool start_values = false;
    bool json = false;
    bool csv = false;
};

// One side of the comparison. Both snapshots must be set by the time compare dereferences them, so
// the PLC's entry is filled first inside the coroutine.
struct Side {
    std::string label;
    std::optional<snap::Snapshot> snapshot;  // unset for the PLC, read once connected
};

// The sides are collected in a fixed order: files as given, then start values, then the PLC. The
// first becomes A and the second B, wherever the flags stood on the command line.
int run_compare(const CompareOptions& o) {
    const bool host = !o.conn.config.host.empty();
    // One file with --host counts 1 + 0 + 1 = 2 and goes on; two files with --host count 3 and are
    // refused. Start values against the PLC need no file at all.
    const std::size_t sides = o.files.size() + (o.start_values ? 1 : 0) + (host ? 1 : 0);
    if (sides != 2) {
        std::cerr << "compare takes two sides, each a snapshot file, --start-values or --host; " << sides << " given\n";
        return kUsage;
    }
    if (o.json && o.csv) {
        std::cerr << "--json and --csv exclude each other\n";
        return kUsage;
    }
    const auto loaded = load_layout(o.layout);
    if (!loaded) return kUsage;
    std::vector<Side> list;
    for (const auto& f : o.files) {
        auto s = read_snapshot_file(f);
        if (!s) return kUsage;
        list.push_back({f, std::move(s)});
    }
    if (o.start_values) {
        if (!*loaded) {
            std::cerr << "--start-values needs the project's files: --layout FILE\n";
            return kUsage;
        }
        auto s = snap::start_values((*loaded)->project);
        if (!s) {
            std::cerr << s.error() << "\n";
            return kUsage;
        }
        list.push_back({"start values", std::move(*s)});
    }
    // The PLC is read by the files' names, or else by the snapshot's own members.
    std::optional<snap::Plan> plan;
    if (host) {
        if (*loaded) {
            auto p = snap::plan_from_project((*loaded)->project);
            if (!p) {
                std::cerr << p.error() << "\n";
                return kUsage;
            }
            plan = std::move(*p);
        } else {
            // The front entry is certain to be a snapshot file here: the PLC is one of exactly two
            // sides, and start values would already have returned for want of a layout.
            plan = snap::plan_from_snapshot(*list.front().snapshot);
        }
        // Must stay the last entry added, because the coroutine stores what it reads from the PLC
        // in list.back().
        list.push_back({"PLC " + o.conn.config.host, std::nullopt});
    }
    return run_async([&]() -> asio::awaitable<int> {
        // A plan exists only when the PLC is a side. Two files, or a file and the start values,
        // are compared without any connection.
        if (plan) {
            auto client = co_await connect_or_report(o.conn.config);
            if (!client) co_return kFailed;
            auto s = co_await snap::take(*client, *plan, o.conn.config.host);
            co_await client->disconnect();
            if (!s) co_return report(s.error());
            list.back().snapshot = std::move(*s);
        }
        const auto diffs = snap::compare(*list[0].snapshot, *list[1].snapshot);
        if (o.json) {
            // Made an array explicitly, since a default Json is null and equal sides would then
            // print null in place of an empty list.
            Json d = Json::array();
            for (const auto& x : diffs) d.push_back(snap::to_json(x));
            std::cout << Json{{"a", list[0].label}, {"b", list[1].label}, {"equal", diffs.empty()}, {"differences", d}}.dump()
                      << "\n";
        } else if (o.csv) {
            std::cout << "kind,name,address,a,b\n";
            // A null becomes an empty field, whereas an empty text is dumped as two quotes and
            // escaped to six, so the two stay distinguishable. Equal sides print the header row
            // alone.
            for (const auto& x : diffs)
                std::cout << snap::diff_kind_name(x.kind) << "," << csv_field(x.name) << "," << csv_field(x.address) << ","
                          << csv_field(x.a.is_null() ? "" : x.a.dump()) << "," << csv_field(x.b.is_null() ? "" : x.b.dump())
                          << "\n";
        } else if (diffs.empty()) {
            std::cout << "No differences between A (" << list[0].label << ") and B (" << list[1].label << ")\n";
        } else {
            // The header is an ordinary first row, so the width calculation below covers the
            // labels too.
            std::vector<std::array<std::string, 5>> rows = {{"kind", "name", "address", "A: " + list[0].label, "B: " + list[1].label}};
            for (const auto& x : diffs)
                rows.push_back({std::string(snap::diff_kind_name(x.kind)), x.name, x.address, shown(x.a), shown(x.b)});
            std::array<std::size_t, 5> w{};
            for (const auto& r : rows)
                for (std::size_t c = 0; c < 5; ++c) w[c] = std::max(w[c], r[c].size());
            for (const auto& r : rows) {
                std::string line;
                // Pads each cell to its column's width plus two spaces: a 4-byte cell in a column
                // of width 7 gets 7 - 4 + 2 = 5. The width is the maximum over all rows, so the
                // unsigned subtraction cannot wrap. The last column gets no padding.
                for (std::size_t c = 0; c < 5; ++c) line += r[c] + std::string(c < 4 ? w[c] - r[c].size() + 2 : 0, ' ');
                while (!line.empty() && line.back() == ' ') line.pop_back();
                std::cout << line << "\n";
            }
            std::cout << diffs.size() << (diffs.size() == 1 ? " difference\n" : " differences\n");
        }
        // Differences end with kFailed, the code a failed connection or read also gives.
        co_return diffs.empty() ? kOk : kFailed;
    });
}

// ---- restore ----

struct RestoreCmdOptions {
    ConnectionOptions conn;
    LayoutOptions layout;
    std::string file;
    std::vector<std::string> only;
    bool dry_run = false;
    bool force = false;
    bool yes = false;
    bool json = false;
};

// Checks run from cheap to costly: consent, the file, the layout, then a trial plan against an
// empty PLC state. Only when all of them pass is a connection opened.
int run_restore(const RestoreCmdOptions& o) {
    // A dry run needs no --yes. With both flags given, dry_run is still handed to restore and
    // still selects the dry-run output.
    if (!o.yes && !o.dry_run) {
        std::cerr << "restore writes to the PLC: nothing was sent. Add --yes to restore, or --dry-run to see the writes\n";
        return kUsage;
    }
    auto s = read_snapshot_file(o.file);
    if (!s) return kUsage;
    const auto loaded = load_layout(o.layout);
    if (!loaded) return kUsage;
    // Holds a pointer into the loaded project, or null without a layout, so loaded must outlive
    // the coroutine that uses these options.
    snap::RestoreOptions ro{o.only, o.force, *loaded ? &(*loaded)->project : nullptr};
    // A bad --only is found before connecting, against any PLC state.
    if (auto checked = snap::plan_restore(*s, snap::PlcNow{}, ro); !checked) {
        std::cerr << checked.error() << "\n";
        return kUsage;
    }
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.conn.config);
        if (!client) co_return kFailed;
        auto r = co_await snap::restore(*client, *s, ro, o.dry_run);
        co_await client->disconnect();
        if (!r) co_return report(r.error());
        if (o.json) {
            std::cout << snap::to_json(*r, o.dry_run).dump() << "\n";
        } else {
            // An identity mismatch arrives inside a successful result, not as an error of restore.
            // It has to be tested separately, and the planned writes are then only counted as not
            // written.
            if (!r->plan.identity_error.empty())
                std::cout << "Not restored, nothing written: " << r->plan.identity_error
                          << ". Use --force for another CPU of the same layout\n";
            for (const auto& f : r->plan.refused) std::cout << "refused " << f.name << ": " << f.reason << "\n";
            if (o.dry_run && r->plan.identity_error.empty())
                std::cout << r->unchanged << " members hold the snapshot's value already\n";
            if (!r->plan.identity_error.empty()) {
                std::cout << r->plan.writes.size() << " members not written\n";
            } else if (o.dry_run) {
                // A dry run lists the planned writes; a real run below lists the outcomes, which
                // carry errors and the values read back.
                for (const auto& w : r->plan.writes)
                    std::cout << "would write " << w.name << " (" << w.address
                              << ") = " << w.json.dump() << "\n";
            } else {
                for (const auto& w : r->writes) {
                    // An empty error means the write was taken. With an error, uncertain separates
                    // a write that may have reached the PLC from one that did not.
                    std::cout << (w.error.empty() ? "wrote " : w.uncertain ? "perhaps written " : "not written ") << w.name
                              << " (" << w.address
                              << ") = " << w.value.dump();
                    // The order of these tests matters. A write's own error comes first, then a
                    // lost link, and only then the comparison, so a value that could not be read
                    // back is not reported as DIFFERS.
                    if (!w.error.empty()) std::cout << ": " << w.error;
                    else if (!r->link_error.empty()) std::cout << ", not read back";
                    else std::cout << ", read back " << shown(w.read_back) << (w.verified ? ": verified" : ": DIFFERS");
                    std::cout << "\n";
                }
                // Taken counts writes without an error, verified those whose flag is set. Five
                // writes with one error and one differing value give "Wrote 4, verified 3".
                std::size_t verified = 0, taken = 0;
                for (const auto& w : r->writes) {
                    verified += w.verified ? 1 : 0;
                    taken += w.error.empty() ? 1 : 0;
                }
                std::cout << "Wrote " << taken << ", verified " << verified << ", unchanged "
                          << r->unchanged << ", refused " << r->plan.refused.size() << "\n";
                if (!r->link_error.empty())
                    std::cout << "The link was lost: " << r->link_error
                              << ". Restore again once the PLC answers: only what still differs is written\n";
            }
        }
        // A dry run fails on an identity error or on a single refused member, so a script can test
        // a restore beforehand. Having nothing to write is no failure.
        if (o.dry_run) co_return r->plan.identity_error.empty() && r->plan.refused.empty() ? kOk : kFailed;
        co_return r->ok() ? kOk : kFailed;
    });
}

}  // namespace

// Each callback only stores an action during parsing, and main runs it afterwards. The options
// live in a shared_ptr that the action copies, since they must outlast this function; action
// itself is held by reference and must outlive the parse.
void add_snapshot_commands(CLI::App& app, Action& action) {
    {
        auto o = std::make_shared<SnapshotOptions>();
        auto* cmd = app.add_subcommand(
            "snapshot", "Read every member of the project's DBs by name and save them, with the CPU's identity, in one file");
        o->conn.add_to(*cmd);
        o->layout.add_to(*cmd);
        cmd->add_option("--only", o->only, "Only these DBs, by name or as DBn")->allow_extra_args(false);
        cmd->add_option("--out", o->out, "The snapshot file to write (JSON)")->required();
        cmd->callback([&action, o] { action = [o] { return run_snapshot(*o); }; });
    }
    {
        auto o = std::make_shared<CompareOptions>();
        auto* cmd = app.add_subcommand(
            "compare",
            "Compare two sides, each a snapshot file, the files' start values (--start-values) or the PLC now "
            "(--host); sides in that order. Exit 0 when equal, 1 when they differ");
        o->conn.add_to(*cmd);
        // Here the PLC is just one possible side, so --host may be absent. This has to follow
        // add_to, because get_option throws for an option not yet added.
        cmd->get_option("--host")->required(false);
        o->layout.add_to(*cmd);
        cmd->add_option("snapshots", o->files, "Snapshot files")->check(kExistingFile);
        cmd->add_flag("--start-values", o->start_values, "One side is the start values of the --layout files");
        cmd->add_flag("--json", o->json, "One JSON object: {a, b, equal, differences: [{kind, name, address, a, b}]}");
        cmd->add_flag("--csv", o->csv, "CSV with a header row: kind,name,address,a,b");
        cmd->callback([&action, o] { action = [o] { return run_compare(*o); }; });
    }
    {
        auto o = std::make_shared<RestoreCmdOptions>();
        auto* cmd = app.add_subcommand(
            "restore", "Write a snapshot's values back by name, after checking the CPU and each DB's length, and read them back");
        cmd->add_option("file", o->file, "The snapshot file")->required()->check(kExistingFile);
        o->conn.add_to(*cmd);
        o->layout.add_to(*cmd);
        // Each --only takes exactly one value. Otherwise "--only Motor plant.json" would take the
        // file name as a second member and leave the required file unset.
        cmd->add_option("--only", o->only, "Only these members or DBs, by name")->allow_extra_args(false);
        cmd->add_flag("--dry-run", o->dry_run, "Print the writes it would make and write nothing");
        cmd->add_flag("--force", o->force, "Restore to another CPU (another serial or order number) of the same layout");
        cmd->add_flag("--yes", o->yes, "Confirm the writes; without it nothing is sent (exit code 2)");
        cmd->add_flag("--json", o->json, "One JSON object: {dry_run, identity_error, writes, refused, ok}");
        cmd->callback([&action, o] { action = [o] { return run_restore(*o); }; });
    }
}

}  // namespace vantrel::cli
