// vantrel-cli sim: the simulated PLC without a window, optionally fed by a
// template's signal generator, until SIGINT or SIGTERM.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "cli_common.hpp"
#include "ostra/s7/server.hpp"
#include "vantrel/json_read.hpp"
#include "vantrel/layout_input.hpp"
#include "vantrel/secure_sim.hpp"
#include "vantrel/sim_generator.hpp"
#include "vantrel/sim_templates.hpp"
#include "vantrel/sim_values.hpp"

namespace vantrel::cli {

namespace {

using ostra::s7::S7Server;
using ostra::s7::S7ServerPoint;

// Filled by the parser in add_sim_command and handed to run() unchanged; serve() gets its own
// copy.
struct SimOptions {
    std::uint16_t port = 1102;
    std::string bind = "0.0.0.0";
    // Taken from the server's own defaults, so the help text and the server can't drift apart.
    std::size_t max_connections = ostra::s7::S7ServerOptions{}.max_connections;
    std::size_t pg_connections = 0;  // 0: no limit beyond --max-connections
    std::size_t op_connections = 0;
    std::string family = "s7-1500";
    std::vector<std::string> db_sizes;  // "N=LEN"
    std::string put_get = "on";
    unsigned protection = 1;
    std::string password_file;
    std::string template_key;
    std::string points_file;
    double clock_start = 0;
    LayoutOptions layout;
    vantrel::SecureSimFiles tls;
    bool family_given = false;  // --family named: the secured connection is offered as that CPU offers it
    // hardware_concurrency() may return 0 when the number of cores is unknown, hence the lower
    // bound of 1.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

// Starts the server, feeds it until SIGINT or SIGTERM, then stops it.
// count: the points served, those of a layout's data blocks with them.
asio::awaitable<int> serve(asio::io_context& io, std::vector<S7ServerPoint> points, std::size_t count,
                           const sim::Template* source, SimOptions o, ostra::s7::S7ServerOptions options,
                           std::string certificate) {
    // Caught from before the listening line: whoever reads it may stop the simulator at once.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // The points are moved into the server here; the caller has counted them beforehand, and count
    // is all that the listening line needs.
    auto starting = S7Server::start(std::move(points), o.port, options);
    auto started = co_await std::move(starting);
    if (!started) {
        std::cerr << "Failed to start simulator: " << started.error().text() << "\n";
        co_return kFailed;
    }
    auto server = *started;
    // std::endl flushes, so a script reading through a pipe gets this line at once and not when
    // the buffer fills.
    std::cout << "Simulator listening on " << server->endpoint_text() << " (" << count << " points)" << std::endl;
    // After the listening line, which scripts read first for the port.
    if (!certificate.empty()) std::cout << "Secured connection offered, certificate SHA-256 " << certificate << std::endl;
    // Stays null without a template. The generator is started last because it needs the running
    // server to feed.
    std::shared_ptr<sim::Generator> generator;
    if (source) {
        auto started_generator = sim::Generator::start(io.get_executor(), server, *source, o.clock_start);
        if (!started_generator) {
            // The server is already running at this point, so it is stopped and waited for before
            // the failure is returned.
            std::cerr << started_generator.error() << "\n";
            auto stopping = server->stop();
            co_await std::move(stopping);
            co_return kFailed;
        }
        generator = *started_generator;
    }
    // as_tuple delivers an error as a value and not as an exception. The result isn't looked at:
    // however the wait ends, the shutdown below runs.
    co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The generator goes first, as it feeds the server that is stopped next.
    if (generator) generator->stop();
    auto stopping = server->stop();
    co_await std::move(stopping);
    std::cout << "Simulator stopped" << std::endl;
    co_return kOk;
}

// Both failures come back as text that names the file: one that can't be opened, and one whose
// content the parser rejects. An empty file belongs to the second kind.
std::expected<nlohmann::ordered_json, std::string> read_json_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::unexpected("Cannot read '" + path + "'");
    try {
        return nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("'" + path + "' is not JSON: " + e.what());
    }
}

// "N=LEN": data block N of LEN bytes.
std::expected<ostra::s7::S7ServerDataBlock, std::string> parse_db_size(const std::string& text) {
    // Shared by all malformed input: no equals sign, a missing number, or characters left over.
    // Numbers of a valid form but out of range get their own message below.
    const auto bad = [&] { return std::unexpected("--db-size '" + text + "': expected NUMBER=BYTES, e.g. 1=256"); };
    const auto eq = text.find('=');
    if (eq == std::string::npos) return bad();
    std::uint32_t number = 0, size = 0;
    // The first number has to end exactly at the equals sign and the second exactly at the end of
    // the text. So 1=256 gives block 1 with 256 bytes, while 1=256k is refused because parsing
    // stops at the k.
    const auto* end_n = text.data() + eq;
    const auto* end = text.data() + text.size();
    auto [pn, en] = std::from_chars(text.data(), end_n, number);
    auto [ps, es] = std::from_chars(end_n + 1, end, size);
    if (en != std::errc{} || pn != end_n || es != std::errc{} || ps != end) return bad();
    // Parsed as 32 bits and checked before the cast to 16 bits below; without the check 65537
    // would wrap round to block 1.
    if (number < 1 || number > 65535 || size < 1 || size > 65536)
        return std::unexpected("--db-size '" + text + "': a data block is numbered 1 to 65535 and holds 1 to 65536 bytes");
    return ostra::s7::S7ServerDataBlock{std::uint16_t(number), size};
}

// The first line of the file; the password itself is never printed.
std::expected<std::string, std::string> read_password(const std::string& path) {
    auto read = read_first_line(path);
    if (!read) return std::unexpected("Cannot read a password from '" + path + "'");
    auto& line = *read;
    // size() counts bytes, so a letter outside ASCII takes up more than one of the eight in UTF-8.
    if (line.empty() || line.size() > 8) return std::unexpected("The password in '" + path + "' must have 1 to 8 characters");
    return line;
}

// Builds the server options and the points from the command line, then hands them to serve() and
// blocks until it has finished. Anything wrong in the arguments or the files they name returns
// kUsage before a server is started.
int run(const SimOptions& o) {
    std::vector<S7ServerPoint> points;
    const sim::Template* source = nullptr;
    ostra::s7::S7ServerOptions options;
    options.bind_address = o.bind;
    options.max_connections = o.max_connections;
    // 0 leaves the server's own setting for this kind of connection untouched and isn't passed on
    // as a limit of zero.
    if (o.pg_connections) options.max_pg_connections = o.pg_connections;
    if (o.op_connections) options.max_op_connections = o.op_connections;
    // add_sim_command admits only names from cpu_family_names(), so the fallback is there for a
    // name that can't be parsed all the same.
    options.family = ostra::s7::parse_cpu_family(o.family).value_or(ostra::s7::CpuFamily::S71500);
    options.put_get = o.put_get == "on";
    // The option is limited to 1 to 3, so the cast to 8 bits loses nothing.
    options.protection_level = std::uint8_t(o.protection);
    options.threads = o.threads;
    for (const auto& text : o.db_sizes) {
        auto db = parse_db_size(text);
        if (!db) {
            std::cerr << db.error() << "\n";
            return kUsage;
        }
        options.data_blocks.push_back(*db);
    }
    if (!o.password_file.empty()) {
        auto password = read_password(o.password_file);
        if (!password) {
            std::cerr << password.error() << "\n";
            return kUsage;
        }
        options.password = std::move(*password);
    }
    if (!o.template_key.empty()) {
        // Points to the template and doesn't copy it. serve() passes the same pointer on to the
        // generator, so the template must stay valid until the simulator has stopped.
        source = sim::find_template(o.template_key);
        if (!source) {
            std::cerr << "Unknown template '" << o.template_key << "'\n";
            return kUsage;
        }
        options.code_blocks = source->code_blocks;
        auto base = sim::start_points(*source);
        if (!base) {
            std::cerr << base.error() << "\n";
            return kUsage;
        }
        points = std::move(*base);
    }
    if (!o.points_file.empty()) {
        // Three steps, each with its own error: the file to JSON, the JSON to point definitions,
        // the definitions to server points.
        auto json = read_json_file(o.points_file);
        if (!json) {
            std::cerr << json.error() << "\n";
            return kUsage;
        }
        auto defs = vantrel::read_json<std::vector<vantrel::SimPointDef>>(*json);
        if (!defs) {
            std::cerr << "'" << o.points_file << "': " << defs.error() << "\n";
            return kUsage;
        }
        auto parsed = vantrel::sim_points(*defs);
        if (!parsed) {
            std::cerr << parsed.error() << "\n";
            return kUsage;
        }
        // Added behind the template's points, so --template and --points can be combined.
        // Addresses that occur in both aren't merged here.
        points.insert(points.end(), parsed->begin(), parsed->end());
    }

    std::size_t layout_points = 0;
    std::shared_ptr<const ostra::layout::Project> project;
    std::vector<ostra::layout::ProjectFile> sources;
    ostra::layout::DbNumbers numbers;
    if (!o.layout.files.empty()) {
        const auto loaded = load_layout(o.layout);
        if (!loaded) return kUsage;
        auto blocks = vantrel::served_blocks((*loaded)->project);
        if (!blocks) {
            std::cerr << blocks.error() << "\n";
            return kUsage;
        }
        options.data_blocks = std::move(*blocks);
        // A copy with its own lifetime: loaded ends with this block, but the project is needed
        // again below to count and report its blocks.
        project = std::make_shared<const ostra::layout::Project>((*loaded)->project);
        // The same files again, for the secured side's own reading of the declarations.
        for (const auto& path : o.layout.files) {
            // Binary mode hands over the bytes as they are in the file, without translating line
            // ends.
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            sources.push_back({path, text.str()});
        }
        for (const auto& d : o.layout.dbs) (void)ostra::layout::add_db_number(numbers, d);
    }
    // Offered where the user asked for a CPU of these families, its project or a certificate.
    const bool asked = o.family_given || !o.layout.files.empty() || !o.tls.cert_file.empty();
    // When nothing asked for it, the result is a success without a certificate, and serve() then
    // prints no certificate line. Only a real failure of offer_secure_sim reaches the kUsage
    // return below.
    auto secure = asked ? vantrel::offer_secure_sim(options, o.tls, sources, numbers)
                        : std::expected<std::string, std::string>(std::string());
    if (!secure) {
        std::cerr << secure.error() << "\n";
        return kUsage;
    }
    // Adds up the members that are really served, for the number in the listening line. A block
    // without optimized access always counts; an optimized one counts only if the secured
    // connection is offered and the block has a number. With a plain block of 3 members and an
    // optimized one of 5 but no secured connection, the sum is 3.
    if (project)
        for (const auto& b : project->blocks) {
            if (!b.optimized) {
                layout_points += b.members.size();
                continue;
            }
            if (secure->empty() || !b.number) std::cerr << ostra::layout::optimized_advice(b) << "; not served\n";
            else {
                layout_points += b.members.size();
                std::cerr << "DB \"" << b.name << "\" (DB" << *b.number << ") uses optimized access: served by name over the secured connection; reads by address are refused\n";
            }
        }

    // This loop has only the signals and the signal generator; the connections run on the server's own threads.
    asio::io_context io(1);
    // Stays kFailed unless the coroutine finishes and reports its own result.
    int code = kFailed;
    // Has to be taken before the next statement moves points away; afterwards size() would no
    // longer tell the number.
    const std::size_t count = points.size() + layout_points;
    // serve() takes its arguments by value, so the coroutine keeps its own copies across each
    // suspension. Only io is passed by reference, and the handler refers to code and io as well;
    // that holds because io.run() below doesn't return control to the caller before the work is
    // over.
    asio::co_spawn(io, serve(io, std::move(points), count, source, o, options, *secure), [&](std::exception_ptr e, int result) {
        // An exception out of serve() arrives here as a pointer and becomes kFailed; it isn't
        // thrown again.
        code = e ? kFailed : result;
        // Ends run() even if something else, such as a timer, is still pending on this loop.
        io.stop();
    });
    io.run();
    return code;
}

// The values that --template accepts, in the order of the built-in list. An unknown key is thus
// refused while parsing, before run() looks it up.
std::vector<std::string> template_keys() {
    std::vector<std::string> keys;
    for (const auto& t : sim::builtin_templates()) keys.push_back(t.key);
    return keys;
}

}  // namespace

void add_sim_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<SimOptions>();
    auto* cmd = app.add_subcommand("sim", "Run the simulated PLC until SIGINT or SIGTERM");
    cmd->add_option("--port", o->port, "TCP port to listen on, 0 for any free one")->capture_default_str();
    cmd->add_option("--bind", o->bind, "Address to listen on")->capture_default_str();
    cmd->add_option("--max-connections", o->max_connections, "Clients served at once; the next is closed at once")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t(1), std::size_t(10000)));
    // The option is kept to ask later whether it was given, see the callback at the end.
    auto* family = cmd->add_option("--family", o->family,
                                   "CPU family played: its TSAPs, PDU, area sizes and identity; s7-1200 and s7-1500 "
                                   "also offer the secured connection, serving --layout's DBs by name")
        ->capture_default_str()
        ->check(CLI::IsMember(ostra::s7::cpu_family_names()));
    cmd->add_option("--db-size", o->db_sizes, "Data block NUMBER=BYTES that exists from the start, zeros (repeatable)");
    cmd->add_option("--put-get", o->put_get, "off: reads and writes are refused with 0x8104, as with PUT/GET access off")
        ->capture_default_str()
        ->check(CLI::IsMember({"on", "off"}));
    cmd->add_option("--protection", o->protection,
                    "Protection level: 1 none, 2 writes, uploads, deletes and CPU control refused, 3 reads too")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3u));
    cmd->add_option("--password-file", o->password_file, "File whose first line is the password that lifts the protection")
        ->check(kExistingFile);
    cmd->add_option("--pg-connections", o->pg_connections, "Programming-device connections at once (remote TSAP 01.xx), 0 for no own limit")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t(0), std::size_t(10000)));
    cmd->add_option("--op-connections", o->op_connections, "Operator-panel connections at once (remote TSAP 02.xx), 0 for no own limit")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t(0), std::size_t(10000)));
    cmd->add_option("--template", o->template_key, "Start with a template's points and run its signals")
        ->check(CLI::IsMember(template_keys()));
    cmd->add_option("--points", o->points_file, "JSON array of points: {address, data_type, value}")
        ->check(kExistingFile);
    // One file per --layout, so that a list of sources needs the option repeated and a following
    // argument isn't taken for a file.
    cmd->add_option("--layout", o->layout.files, "Serve the DBs of these sources, filled with their start values")
        ->check(kExistingFile)
        ->allow_extra_args(false);
    o->layout.add_to(*cmd, false);
    cmd->add_option("--tls-cert", o->tls.cert_file,
                    "PEM certificate of the secured connection (S7-1200/1500); without it one is made at start")
        ->check(kExistingFile);
    cmd->add_option("--tls-key", o->tls.key_file, "PEM key of --tls-cert")->check(kExistingFile);
    cmd->add_option("--clock-start", o->clock_start, "Seconds on the generator's clock at start")
        ->capture_default_str();
    cmd->add_option("--threads", o->threads, "Threads serving the connections, each connection on one (default: the cores)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    // count() tells a named family from the default, which the value can't: --family s7-1500
    // leaves the same text as no option at all, but only the first sets family_given and so asks
    // for the secured connection. It is read here because the callback runs once the options are
    // parsed; the job then needs only o.
    cmd->callback([&action, o, family] {
        o->family_given = family->count() > 0;
        action = [o] { return run(*o); };
    });
}

}  // namespace vantrel::cli
