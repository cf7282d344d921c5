/*
 * Registers the read subcommand and runs it: parsing fills a shared ReadOptions and stores a job
 * in action, and that job reads the tags and prints them. use_secure decides whether
 * run_secure_read takes the whole job over. Otherwise the addresses are parsed against the layout,
 * read over one connection and printed in the order they were given. Arguments that can't be
 * parsed end in kUsage before a connection is made.
 */
#include <algorithm>
#include <chrono>

#include "cli_common.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel::cli {

namespace {

struct ReadOptions {
    ConnectionOptions conn;
    SecureOptions secure;
    LayoutOptions layout;
    bool json = false;
    std::size_t repeat = 0;
    std::vector<std::string> addresses;
};

// Nearest rank without interpolation: the element at ceil(p * n), counted from 1. The input must
// already be sorted ascending. With 10 figures the median is index 4 and p99 is index 9, the
// largest.
std::uint64_t percentile(std::vector<std::uint64_t> sorted, double p) {
    if (sorted.empty()) return 0;
    const auto idx = static_cast<std::size_t>(std::ceil(p * double(sorted.size()))) - 1;
    return sorted[std::min(idx, sorted.size() - 1)];
}

int run(const ReadOptions& o) {
    if (use_secure(o.secure, o.addresses)) return run_secure_read(o.conn, o.secure, o.addresses, o.json);
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    auto parsed = parse_tag_args(o.addresses, layout->get());
    if (!parsed) return kUsage;
    const auto& tags = *parsed;
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.conn.config);
        if (!client) co_return kFailed;
        // 0 and 1 both read once, but only a count above 0 prints the round-trip figures. At least
        // one round also keeps micros non-empty for front() below.
        const std::size_t rounds = std::max<std::size_t>(o.repeat, 1);
        std::vector<std::uint64_t> micros;
        std::vector<ostra::s7::S7Client::ReadItem> values;
        for (std::size_t i = 0; i < rounds; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = co_await client->read_items(tags);
            const auto t1 = std::chrono::steady_clock::now();
            if (!r) co_return report(r.error());
            micros.push_back(std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
            // Only the last round's values are printed; the earlier rounds count just for their
            // times.
            values = std::move(*r);
        }
        if (o.json) {
            Json out = Json::array();
            for (const auto& v : values) out.push_back(ostra::s7::to_json_value(v.value));
            std::cout << out.dump() << "\n";
        } else {
            // The type suffix is cut off: DB1.DBD0:Real prints as DB1.DBD0. Without a colon find()
            // gives npos and substr() keeps the whole text.
            for (std::size_t i = 0; i < tags.size(); ++i)
                std::cout << o.addresses[i].substr(0, o.addresses[i].find(':')) << " "
                          << ostra::s7::to_json_value(values[i].value).dump() << "\n";
        }
        // Every value is printed (null for a refused one); the refusals are named and make the run fail.
        int code = kOk;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!values[i].value) {
                std::cerr << o.addresses[i].substr(0, o.addresses[i].find(':')) << ": " << values[i].error << "\n";
                code = kFailed;
            }
        if (o.repeat > 0) {
            std::sort(micros.begin(), micros.end());
            std::cout << "round trip us: min=" << micros.front() << " median=" << percentile(micros, 0.5)
                      << " p99=" << percentile(micros, 0.99) << "\n";
        }
        co_await client->disconnect();
        co_return code;
    });
}

}  // namespace

void add_read_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<ReadOptions>();
    auto* cmd = app.add_subcommand("read", "Read tags with one request and print '<address> <value>' per tag");
    o->conn.add_to(*cmd);
    o->secure.add_to(*cmd);
    o->layout.add_to(*cmd);
    cmd->add_flag("--json", o->json, "Print the values as one JSON array (null for a failed item; exit code 1 then)");
    cmd->add_option("--repeat", o->repeat, "Read N times on one connection and print round-trip figures");
    cmd->add_option("tags", o->addresses, "ADDRESS[:TYPE] or a name of the layout, e.g. DB1.DBD0:Real MW50 I0.7 '\"Motor\".speed'")->required();
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
