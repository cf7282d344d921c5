/*
 * Writes values given as ADDRESS=VALUE to the PLC, either over the secure path or the classic one.
 * On the classic path every argument is first turned into a tag and a typed value, and a single
 * bad one ends the command before connecting. The writes then go out one by one in the order
 * given.
 */
#include "cli_common.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel::cli {

namespace {

struct WriteOptions {
    ConnectionOptions conn;
    SecureOptions secure;
    LayoutOptions layout;
    std::vector<std::string> assignments;
};

struct Assignment {
    std::string address;
    ostra::s7::S7Tag tag;
    ostra::s7::S7Value value;
};

// ADDRESS[:TYPE]=VALUE; VALUE is JSON where it parses as JSON, otherwise text.
// A value the type cannot hold exactly is refused here, before any connection.
std::expected<Assignment, std::string> parse_assignment(const std::string& arg, const LoadedLayout* layout,
                                                       ostra::s7::CodePage code_page) {
    // Splits at the first equals sign, so the value may contain more of them. DB1.DBD0:Real=2.5
    // gives the target DB1.DBD0:Real, the address DB1.DBD0 for messages, and the text 2.5.
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return std::unexpected("Expected ADDRESS[:TYPE]=VALUE, got '" + arg + "'");
    const auto target = arg.substr(0, eq);
    const auto text = arg.substr(eq + 1);
    const auto address = target.substr(0, target.find(':'));
    auto tag = parse_target(target, layout);
    if (!tag) return std::unexpected(tag.error());
    // Parsing without exceptions marks bad input as discarded: 2.5 and true become a number and a
    // boolean, while a bare hello falls back to text.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) json = text;
    auto value = coerce_value(tag->data_type, json);
    if (!value) return std::unexpected(address + ": " + value.error());
    // What only the bytes can tell, such as a character the PLC's code page lacks.
    if (auto bytes = ostra::s7::encode_value(*value, tag->bit, 254, code_page); !bytes)
        return std::unexpected(address + ": " + bytes.error());
    return Assignment{address, *tag, *value};
}

int run(const WriteOptions& o) {
    std::vector<std::string> targets;
    for (const auto& a : o.assignments) targets.push_back(a.substr(0, a.find('=')));
    // The secure path receives the raw arguments and leaves before the layout is loaded here.
    if (use_secure(o.secure, targets)) return run_secure_write(o.conn, o.secure, o.assignments);
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    std::vector<Assignment> writes;
    for (const auto& a : o.assignments) {
        auto w = parse_assignment(a, layout->get(), o.conn.config.code_page);
        if (!w) {
            std::cerr << w.error() << "\n";
            return kUsage;
        }
        writes.push_back(std::move(*w));
    }
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.conn.config);
        if (!client) co_return kFailed;
        // Stops at the first write that fails. If the second of three fails, the first stays in
        // the PLC and the third is not sent.
        for (const auto& w : writes) {
            auto r = co_await client->write(w.tag, w.value);
            if (!r) {
                std::cerr << w.address << ": ";
                co_return report(r.error());
            }
        }
        co_await client->disconnect();
        co_return kOk;
    });
}

}  // namespace

void add_write_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<WriteOptions>();
    auto* cmd = app.add_subcommand("write", "Write values exactly as typed; a value the type cannot hold is refused (exit 2) and nothing is sent");
    o->conn.add_to(*cmd);
    o->secure.add_to(*cmd);
    o->layout.add_to(*cmd);
    cmd->add_option("values", o->assignments, "ADDRESS[:TYPE]=VALUE or NAME=VALUE, e.g. DB1.DBD0:Real=2.5 M0.1=true '\"Motor\".speed=2.5'")->required();
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
