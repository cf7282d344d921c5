// layout_parse and layout_check: the page's import of project files, and each
// DB's length in a PLC against the files'.
#include <algorithm>

#include "vantrel/commands.hpp"
#include "vantrel/layout_input.hpp"
#include "vantrel/layout_json.hpp"

namespace vantrel {

namespace {

struct ProjectSpec {
    std::vector<ostra::layout::ProjectFile> files;
    ostra::layout::DbNumbers numbers;
};

std::expected<ProjectSpec, CommandError> spec_from_json(const Json& spec) {
    if (!spec.is_object()) return std::unexpected(bad_input("the layout is not an object of files and db"));
    ProjectSpec out;
    const auto f = spec.find("files");
    if (f == spec.end() || !f->is_array()) return std::unexpected(bad_input("`files` is not a list of {name, text}"));
    for (const auto& file : *f) {
        if (!file.is_object() || !file.contains("text") || !file["text"].is_string())
            return std::unexpected(bad_input("`files` is not a list of {name, text}"));
        const auto name = file.contains("name") && file["name"].is_string() ? file["name"].get<std::string>() : std::string();
        out.files.push_back({name, file["text"].get<std::string>()});
    }
    if (const auto d = spec.find("db"); d != spec.end() && !d->is_null()) {
        if (!d->is_object()) return std::unexpected(bad_input("`db` is not an object of DB numbers by name"));
        for (const auto& [name, number] : d->items()) {
            if (number.is_null()) continue;
            if (!number.is_number_integer() || number.get<std::int64_t>() < 1 || number.get<std::int64_t>() > 65535)
                return std::unexpected(bad_input("DB number of \"" + name + "\" is not 1 to 65535"));
            out.numbers[ostra::layout::name_key(name)] = std::uint16_t(number.get<std::int64_t>());
        }
    }
    return out;
}

}  // namespace

std::expected<ostra::layout::Project, CommandError> project_from_json(const Json& spec) {
    auto read = spec_from_json(spec);
    if (!read) return std::unexpected(read.error());
    auto project = ostra::layout::build_project(read->files, read->numbers);
    if (!project) return std::unexpected(bad_input(project.error().display()));
    return std::move(*project);
}

std::expected<std::vector<ostra::s7::S7ServerDataBlock>, std::string> served_blocks(const ostra::layout::Project& project) {
    std::vector<ostra::s7::S7ServerDataBlock> out;
    for (const auto& b : project.blocks) {
        // An optimized DB is listed as a CPU lists it, and refused to reads by address; without a
        // number it has no place in the CPU at all and is left out.
        if (b.optimized) {
            if (b.number) out.push_back({*b.number, std::max<std::uint32_t>(1, b.length), {}, true});
            continue;
        }
        if (!b.number) return std::unexpected("DB \"" + b.name + "\" has no number: give it one with --db \"" + b.name + "\"=N");
        out.push_back({*b.number, std::uint32_t(b.image.size()), b.image});
    }
    return out;
}

std::expected<std::vector<ostra::s7::S7ServerDataBlock>, CommandError> layout_blocks(const Json& spec) {
    auto project = project_from_json(spec);
    if (!project) return std::unexpected(project.error());
    auto blocks = served_blocks(*project);
    if (!blocks) return std::unexpected(bad_input(blocks.error()));
    return std::move(*blocks);
}

// Wraps the template in the same JSON shape that project_from_json reads, so a template passes the
// same checks and the same DB number rules as files sent by the page.
std::expected<std::vector<ostra::s7::S7ServerDataBlock>, CommandError> template_blocks(const sim::TemplateSource& source) {
    Json files = Json::array();
    files.push_back({{"name", source.name}, {"text", source.text}});
    return layout_blocks({{"files", std::move(files)}, {"db", source.db}});
}

Outcome cmd_layout_parse(const Args& args) {
    auto files = args.get<Json>("files");
    if (!files) return std::unexpected(files.error());
    Json spec = {{"files", *files}};
    if (auto db = args.get<Json>("db"); db) spec["db"] = *db;
    auto read = spec_from_json(spec);
    if (!read) return std::unexpected(read.error());
    // The page shows what the good files hold beside each broken file's line: a file
    // named by an error is set aside and the rest read again, until they read whole.
    auto& picked = read->files;
    Json errors = Json::array();
    for (;;) {
        auto project = ostra::layout::build_project(picked, read->numbers);
        if (project) {
            auto out = Json(layout_project_json(*project));
            out["errors"] = std::move(errors);
            return out;
        }
        const auto& e = project.error();
        const auto bad = std::ranges::find(picked, e.file, &ostra::layout::ProjectFile::name);
        if (e.file.empty() || bad == picked.end()) return std::unexpected(bad_input(e.display()));
        errors.push_back(Json{{"file", e.file}, {"line", e.line}, {"text", e.text}, {"message", e.display()}});
        // Every file of that name: the next round must not stop on a twin.
        std::erase_if(picked, [&](const ostra::layout::ProjectFile& f) { return f.name == e.file; });
    }
}

asio::awaitable<Outcome> cmd_layout_check(const CommandContext& ctx, const Args& args) {
    // deviceId as every device command takes it, so the call runs on the device's own thread;
    // "device" is still read from pages of earlier versions.
    auto raw_id = args.get<Json>("deviceId");
    const bool by_id = raw_id && !raw_id->is_null();
    auto a = by_id ? args.read<std::string, Json>("deviceId", "blocks") : args.read<std::string, Json>("device", "blocks");
    if (!a) co_return std::unexpected(a.error());
    const auto& [device, blocks] = *a;
    if (!blocks.is_array()) co_return std::unexpected(bad_input("`blocks` is not a list of {number, length}"));
    std::vector<std::pair<std::uint16_t, std::uint32_t>> wanted;
    for (const auto& b : blocks) {
        if (!b.is_object() || !b.contains("number") || !b["number"].is_number_unsigned() || !b.contains("length") ||
            !b["length"].is_number_unsigned() || b["number"].get<std::uint64_t>() > 65535)
            co_return std::unexpected(bad_input("`blocks` is not a list of {number, length}"));
        wanted.emplace_back(std::uint16_t(b["number"].get<std::uint64_t>()), std::uint32_t(b["length"].get<std::uint64_t>()));
    }
    auto client = ctx.state.client(device);
    if (!client) co_return std::unexpected(client.error());
    Json out = Json::array();
    for (const auto& [number, length] : wanted) {
        Json row = {{"number", number}, {"length", length}};
        auto info = co_await (*client)->read_block_info(ostra::s7::BlockType::DB, number);
        if (info) {
            row["plc_length"] = info->code_size;
            row["err"] = info->code_size == length
                             ? Json(nullptr)
                             : Json("DB" + std::to_string(number) + " is " + std::to_string(info->code_size) +
                                    " bytes in the PLC, " + std::to_string(length) + " in the file");
        } else {
            row["plc_length"] = nullptr;
            row["err"] = info.error().display();
        }
        out.push_back(std::move(row));
    }
    co_return out;
}

}  // namespace vantrel
