// vantrel-cli browse, and read and write by name over the CPU's secured
// connection (--protocol secure): no project file needed, the CPU names its tags.
#include <algorithm>
#include <cctype>

#include "cli_common.hpp"
#include "vantrel/tag_values.hpp"

#ifdef VANTREL_HAS_SECURE
#include "ostra/s7/secure_client.hpp"
#endif

namespace vantrel::cli {

// Lists, reads and writes CPU tags by name over the secured connection, and decides from the
// options and targets whether that connection is used at all. Browse, read and write follow one
// path: connect_secure yields a client or has already told why not, the request runs inside
// run_async, and the outcome becomes an exit code. kUsage stands for input the user has to
// correct, kFailed for a connection or request that did not work. Built without
// VANTREL_HAS_SECURE, the same entry points remain, but they only print a message and return
// kUsage.
void SecureOptions::add_to(CLI::App& cmd, bool protocol_option) {
    // Browse passes false because it has no other route to choose; the certificate options below
    // are registered either way.
    if (protocol_option)
        cmd.add_option("--protocol", protocol,
                       "classic (by address), secure (by name over the CPU's secured connection, S7-1200/1500) or auto "
                       "(secure when a tag is a name)")
            ->capture_default_str()
            ->check(CLI::IsMember({"classic", "secure", "auto"}));
    cmd.add_option("--tls-ca", ca_file,
                   "Check the CPU's certificate against this PEM file (its own or its authority's) instead of pinning it")
        ->check(kExistingFile);
    cmd.add_flag("--accept-new-cert", accept_new_cert,
                 "Accept and pin the CPU's certificate although it differs from the one pinned before");
    cmd.add_option("--trust-file", trust_file, "Where pinned CPU certificates are kept (default: the application's data folder)");
}

// "secure" and "auto" are treated alike here: one target that does not parse as an address sends
// the whole list over the secured connection. An empty list gives false.
bool use_secure(const SecureOptions& o, const std::vector<std::string>& targets) {
    // Absolute addresses keep the classic route whatever the protocol.
    if (o.protocol == "classic") return false;
    // The type suffix is cut before parsing, so DB1.DBD0:Real is tested as DB1.DBD0. Without a
    // colon, find returns npos and substr keeps the whole text.
    return std::any_of(targets.begin(), targets.end(), [](const std::string& t) {
        return !ostra::s7::S7Tag::parse_address(t.substr(0, t.find(':'))).has_value();
    });
}

#ifdef VANTREL_HAS_SECURE

namespace {

// Carries over only what the secured client uses from the classic options. The password is not
// among them, which is why connect_secure refuses one instead of dropping it silently.
ostra::s7::SecureClientConfig secure_config(const ConnectionOptions& conn, const SecureOptions& o) {
    ostra::s7::SecureClientConfig cfg;
    cfg.host = conn.config.host;
    cfg.port = conn.config.port;
    cfg.timeout_ms = conn.config.timeout_ms;
    cfg.ca_file = o.ca_file;
    cfg.trust_file = o.trust_file;
    cfg.accept_new_cert = o.accept_new_cert;
    cfg.capture = conn.config.capture;
    // The key log goes next to the capture: run.pcap gets run.pcap.keys. Without a capture path no
    // key log is set.
    if (!conn.pcap_path.empty()) cfg.key_log_file = conn.pcap_path + ".keys";
    return cfg;
}

// Connects, telling on stderr what became of the CPU's certificate.
asio::awaitable<std::shared_ptr<ostra::s7::SecureClient>> connect_secure(const ConnectionOptions& conn,
                                                                        const SecureOptions& o) {
    // Refused before any connection is attempted, so nothing reaches the CPU.
    if (!conn.config.password.empty()) {
        std::cerr << "A CPU password is not given over the secured connection: what is published of its "
                     "legitimation does not suffice to build it. Lower the CPU's protection for HMI access, or use "
                     "--protocol classic\n";
        // Null means the reason is already on stderr; callers just return kFailed and print
        // nothing more.
        co_return nullptr;
    }
    auto connecting = ostra::s7::SecureClient::connect(secure_config(conn, o));
    auto client = co_await std::move(connecting);
    if (!client) {
        report(client.error());
        co_return nullptr;
    }
    // A reference into the client, which this frame keeps alive until it returns. The notes go to
    // stderr so that stdout holds only the command's own output.
    const auto& cert = (*client)->certificate();
    if (cert.first_use) std::cerr << "Trusting the CPU's certificate on first use: SHA-256 " << cert.fingerprint << "\n";
    if (!cert.replaced.empty())
        std::cerr << "Accepted the CPU's new certificate: SHA-256 " << cert.fingerprint << " (was " << cert.replaced << ")\n";
    co_return *client;
}

struct BrowseOptions {
    ConnectionOptions conn;
    SecureOptions secure;
    bool json = false;
    bool csv = false;
    std::string filter;
};

std::string lower(std::string s) {
    // Works byte by byte. The unsigned char parameter matters: std::tolower is undefined for
    // negative values, which bytes of non-ASCII names can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Joins the words that apply with single spaces. Visibility is reported inverted, as only its
// absence gets a word: an accessible, invisible, read-only member gives "hmi hidden read-only". No
// word contains a comma, so the CSV output needs no quoting for it.
std::string flags_text(const ostra::s7::plus::BrowseRow& r) {
    std::string out;
    const auto add = [&](bool on, const char* word) {
        if (on) out += (out.empty() ? "" : " ") + std::string(word);
    };
    add(r.hmi_accessible, "hmi");
    add(!r.hmi_visible, "hidden");
    add(r.read_only, "read-only");
    return out;
}

// Quotes a field only if it holds a comma, a quote or a line feed, and doubles the quotes inside:
// "Motor".speed becomes """Motor"".speed".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

int run_browse(const BrowseOptions& o) {
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_secure(o.conn, o.secure);
        if (!client) co_return kFailed;
        auto browsing = client->browse();
        auto blocks = co_await std::move(browsing);
        if (!blocks) co_return report(blocks.error());
        // Lowered once here, and each name is lowered in the loop, which makes the match ignore
        // case. An empty filter lets every row through.
        const auto wanted = lower(o.filter);
        Json rows = Json::array();
        if (o.csv) std::cout << "name,type,access,crc,flags\n";
        for (const auto& block : *blocks)
            for (const auto& r : ostra::s7::plus::browse_rows(block)) {
                // Rows are tested one by one, so a matching member is printed even when the
                // structure that holds it is filtered out.
                if (!wanted.empty() && lower(r.name).find(wanted) == std::string::npos) continue;
                char crc[16];
                // Padded to eight hex digits, so 0x1A2B prints as 00001A2B; with the terminator
                // that is nine characters, well within the buffer.
                std::snprintf(crc, sizeof crc, "%08X", r.crc);
                if (o.json) {
                    rows.push_back({{"name", r.name}, {"type", r.type}, {"access", r.access}, {"crc", crc},
                                    {"depth", r.depth}, {"struct", r.is_struct}, {"array", r.is_array},
                                    {"hmi_accessible", r.hmi_accessible}, {"hmi_visible", r.hmi_visible},
                                    {"read_only", r.read_only}});
                } else if (o.csv) {
                    std::cout << csv_field(r.name) << "," << csv_field(r.type) << "," << r.access << "," << crc << ","
                              << flags_text(r) << "\n";
                } else {
                    // Two spaces per nesting level: a member at depth 2 starts after four spaces.
                    std::cout << std::string(2 * r.depth, ' ') << r.name << "  " << r.type << "  " << r.access;
                    if (const auto f = flags_text(r); !f.empty()) std::cout << "  " << f;
                    std::cout << "\n";
                }
            }
        // Printed in one piece after the loop, so a failed browse leaves no partial JSON on
        // stdout.
        if (o.json) std::cout << rows.dump() << "\n";
        co_await client->close();
        co_return kOk;
    });
}

}  // namespace

// Errors come at two levels: a read that fails as a whole ends at report, while a single name that
// fails carries its own error inside the returned values.
int run_secure_read(const ConnectionOptions& conn, const SecureOptions& o, const std::vector<std::string>& names, bool json) {
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_secure(conn, o);
        if (!client) co_return kFailed;
        auto reading = client->read(names);
        auto values = co_await std::move(reading);
        if (!values) co_return report(values.error());
        if (json) {
            // The array holds bare values without names, so a consumer can tell them apart by
            // position only; keep the order of the result.
            Json out = Json::array();
            for (const auto& v : *values) out.push_back(ostra::s7::to_json_value(v.value));
            std::cout << out.dump() << "\n";
        } else {
            for (const auto& v : *values) std::cout << v.name << " " << ostra::s7::to_json_value(v.value).dump() << "\n";
        }
        // A name that failed does not hide the others: the values are already printed by now, the
        // reason goes to stderr, and the exit code becomes kFailed.
        int code = kOk;
        for (const auto& v : *values)
            if (!v.value) {
                std::cerr << v.name << ": " << v.error << "\n";
                if (!v.fix.empty()) std::cerr << "Fix: " << v.fix << "\n";
                code = kFailed;
            }
        co_await client->close();
        co_return code;
    });
}

// Works in two phases: each assignment is first split, resolved and converted, and only then is
// one write sent for all of them. An error in the third assignment therefore leaves the first two
// unwritten as well.
int run_secure_write(const ConnectionOptions& conn, const SecureOptions& o, const std::vector<std::string>& assignments) {
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_secure(conn, o);
        if (!client) co_return kFailed;
        std::vector<ostra::s7::SecureClient::Write> writes;
        for (const auto& a : assignments) {
            // Splits at the first equals sign, so the value may contain more of them: Text=a=b
            // writes a=b to Text.
            const auto eq = a.find('=');
            if (eq == std::string::npos) {
                std::cerr << "Expected NAME=VALUE, got '" << a << "'\n";
                co_await client->close();
                co_return kUsage;
            }
            const auto name = a.substr(0, eq);
            auto resolving = client->resolve(name);
            auto symbol = co_await std::move(resolving);
            if (!symbol) {
                std::cerr << name << ": " << symbol.error().text() << "\n";
                co_await client->close();
                // A name the client rejects as bad input is the user's to correct; other causes,
                // such as a lost connection, count as a failure.
                co_return symbol.error().cause() == ostra::protocol::Cause::BadInput ? kUsage : kFailed;
            }
            // The false argument makes parse return a discarded value instead of throwing. Text
            // that is not JSON is then taken as a plain string: 12 stays a number and true a
            // boolean, while Pump, or nothing after the equals sign, becomes a string.
            // coerce_value decides whether that fits the tag's type.
            Json json = Json::parse(a.substr(eq + 1), nullptr, false);
            if (json.is_discarded()) json = a.substr(eq + 1);
            auto value = coerce_value(symbol->leaf.type, json);
            if (!value) {
                std::cerr << name << ": " << value.error() << "\n";
                co_await client->close();
                co_return kUsage;
            }
            writes.push_back({std::move(*symbol), std::move(*value)});
        }
        auto writing = client->write(std::move(writes));
        auto done = co_await std::move(writing);
        // Closed before the result is looked at, so that a failed write closes the connection too.
        co_await client->close();
        if (!done) co_return report(done.error());
        co_return kOk;
    });
}

// The options live in a shared_ptr because CLI11 writes into them while parsing and the action
// reads them afterwards, when this function has long returned. The callback only stores the
// action; it does not connect.
void add_browse_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<BrowseOptions>();
    auto* cmd = app.add_subcommand(
        "browse", "List the CPU's data blocks and their members by name over its secured connection (S7-1200/1500): "
                  "name, type, access sequence, flags");
    o->conn.add_to(*cmd);
    o->secure.add_to(*cmd, false);
    cmd->add_flag("--json", o->json, "Print one JSON array of members");
    cmd->add_flag("--csv", o->csv, "Print CSV: name,type,access,crc,flags");
    cmd->add_option("--filter", o->filter, "Only members whose name contains TEXT (any case)");
    cmd->callback([&action, o] { action = [o] { return run_browse(*o); }; });
}

#else

namespace {
// Counts as a usage error, since the user can get on by choosing the classic protocol.
int no_secure() {
    std::cerr << "This build has no secured connection (OpenSSL was not found when it was built): use --protocol classic\n";
    return kUsage;
}
}  // namespace

// Same signatures as in the full build, so callers need no conditional code of their own.
int run_secure_read(const ConnectionOptions&, const SecureOptions&, const std::vector<std::string>&, bool) { return no_secure(); }
int run_secure_write(const ConnectionOptions&, const SecureOptions&, const std::vector<std::string>&) { return no_secure(); }

void add_browse_command(CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand("browse", "List the CPU's tags by name (needs a build with the secured connection)");
    // The real options are not registered here. Accepting unknown ones lets a call with --host
    // reach the callback and its explanation instead of stopping at a parse error.
    cmd->allow_extras();
    cmd->callback([&action] { action = [] { return no_secure(); }; });
}

#endif

}  // namespace vantrel::cli
