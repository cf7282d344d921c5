/*
 * Turns the data blocks of a PLC into a snapshot and back: writes and reads its JSON, plans which
 * members to read, lays out the start values of a project, compares two snapshots and plans a
 * restore. A plan comes from the project files or from an older snapshot, and the code that talks
 * to the PLC fills it. For a restore, plan_restore weighs the snapshot against a PlcNow gathered
 * beforehand and sorts each chosen member into writes or refusals. Nothing here talks to the PLC
 * or keeps state between calls; names are compared through name_key throughout.
 */
#include "vantrel/snapshot.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "ostra/layout/elementary.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel::snapshot {

namespace {

using ostra::layout::name_key;

// One table serves state_name and state_from_name. A state without a row here would be written as
// "failed" and so come back from the file as Failed.
struct StateRow {
    BlockState state;
    std::string_view name;
};
constexpr StateRow kStates[] = {
    {BlockState::Ok, "ok"},           {BlockState::Missing, "missing"},     {BlockState::TooShort, "too_short"},
    {BlockState::TooLong, "too_long"}, {BlockState::Optimized, "optimized"}, {BlockState::NoNumber, "no_number"},
    {BlockState::Failed, "failed"},
};

// Indexed by the numeric value of DiffKind, so the order must follow the enum and a new kind needs
// its name at the same position.
constexpr std::string_view kDiffNames[] = {"value", "only_a", "only_b", "layout", "block"};

Json opt_json(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Reading a snapshot file: each getter names the field that is missing or of the wrong kind.
struct Reader {
    // Prefix of the messages; from_json moves it along as it descends, so an error tells which
    // block or member it is about.
    std::string where;
    // Empty while all went well. The first error stays: the getters do not overwrite it, so a
    // caller may read several fields in a row and check once.
    std::string error;
    // Returns null after any earlier error as well as for a missing field, so the result may be
    // used only once error is known to be empty. The pointer leads into o and lives no longer than
    // it.
    const Json* field(const Json& o, const char* key) {
        if (!error.empty()) return nullptr;
        if (!o.is_object() || !o.contains(key)) {
            error = where + ": \"" + key + "\" is missing";
            return nullptr;
        }
        return &o.at(key);
    }
    std::string text(const Json& o, const char* key) {
        const auto* f = field(o, key);
        if (!f) return {};
        if (!f->is_string()) {
            error = where + ": \"" + key + "\" is not a text";
            return {};
        }
        return f->get<std::string>();
    }
    // For optional fields: a missing one and a null both read as empty, but a number or a list in
    // its place is still an error.
    std::string text_or_empty(const Json& o, const char* key) {
        if (!o.is_object() || !o.contains(key) || o.at(key).is_null()) return {};
        return text(o, key);
    }
    // Missing and null give nullopt without an error; anything but a whole number from 0 to max
    // gives nullopt with one, 1.5 and -1 included. Callers pass the largest value their target
    // type or format allows, which keeps their narrowing casts from cutting digits off.
    std::optional<std::uint64_t> number_or_null(const Json& o, const char* key, std::uint64_t max) {
        if (!o.is_object() || !o.contains(key) || o.at(key).is_null()) return std::nullopt;
        const auto& f = o.at(key);
        // A number the program built is signed; one read from text is unsigned when not negative.
        if (!f.is_number_integer() || f.get<std::int64_t>() < 0 || f.get<std::uint64_t>() > max) {
            if (error.empty()) error = where + ": \"" + key + "\" is not a number from 0 to " + std::to_string(max);
            return std::nullopt;
        }
        return f.get<std::uint64_t>();
    }
};

Json identity_json(const Identity& i) {
    return {{"order_number", i.order_number}, {"serial_number", i.serial_number}, {"module_type", i.module_type},
            {"module_name", i.module_name},   {"as_name", i.as_name},             {"plant_id", i.plant_id},
            {"firmware_version", i.firmware_version}};
}

// Goes through the whole filter even after a hit, so that each entry naming this DB is marked in
// used; the callers report entries left unmarked. An entry matches by name or as "DB" and number:
// DB5 picks the block with number 5. An empty filter picks everything.
bool selected(const std::vector<std::string>& only, const PlanBlock& b, std::vector<bool>& used) {
    if (only.empty()) return true;
    bool hit = false;
    for (std::size_t k = 0; k < only.size(); ++k) {
        const auto key = name_key(only[k]);
        if (key == name_key(b.name) || (b.number && key == name_key("DB" + std::to_string(*b.number)))) {
            used[k] = true;
            hit = true;
        }
    }
    return hit;
}

std::string block_label(const Block& b) {
    return b.number ? "DB" + std::to_string(*b.number) + " \"" + b.name + "\"" : "\"" + b.name + "\"";
}

// One side of a block difference. The length the PLC gave wins over the one from the files, and
// null means that neither is known.
Json block_side(const Block& b) {
    Json j = {{"state", std::string(state_name(b.state))}, {"length", opt_json(b.plc_length ? b.plc_length : b.file_length)}};
    if (!b.note.empty()) j["note"] = b.note;
    return j;
}

}  // namespace

std::string_view state_name(BlockState s) {
    for (const auto& r : kStates)
        if (r.state == s) return r.name;
    return "failed";
}

std::optional<BlockState> state_from_name(std::string_view name) {
    for (const auto& r : kStates)
        if (r.name == name) return r.state;
    return std::nullopt;
}

std::string_view diff_kind_name(DiffKind k) { return kDiffNames[static_cast<std::size_t>(k)]; }

std::size_t Snapshot::member_count() const {
    std::size_t n = 0;
    for (const auto& b : blocks) n += b.members.size();
    return n;
}

std::string utc_now() {
    // Through the calendar of <chrono>: gmtime_r is not on every system.
    using namespace std::chrono;
    // Cut to whole seconds first, then split at midnight: the day gives the date, and what is left
    // of now gives the time of day.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
    return buf;
}

// Members become an object keyed by their name, so names must be unique within a DB; a second one
// would replace the first. Empty notes and errors are left out, while unknown numbers and lengths
// are written as null, which from_json reads back as absent.
Json to_json(const Snapshot& s) {
    Json blocks = Json::array();
    for (const auto& b : s.blocks) {
        Json members = Json::object();
        for (const auto& m : b.members) {
            Json mj = {{"address", m.address}, {"type", m.type}, {"value", m.value}};
            if (!m.error.empty()) mj["error"] = m.error;
            members[m.name] = std::move(mj);
        }
        Json bj = {{"name", b.name},
                   {"number", b.number ? Json(*b.number) : Json(nullptr)},
                   {"length", {{"files", opt_json(b.file_length)}, {"plc", opt_json(b.plc_length)}}},
                   {"state", std::string(state_name(b.state))}};
        if (!b.note.empty()) bj["note"] = b.note;
        if (b.info)
            bj["block"] = {{"load_size", b.info->load_size},
                           {"checksum", b.info->checksum},
                           {"code_date", b.info->code_date},
                           {"interface_date", b.info->interface_date}};
        bj["members"] = std::move(members);
        blocks.push_back(std::move(bj));
    }
    // Stays null for start values. For a PLC's snapshot the identity inside may still be null, if
    // the CPU did not give it; plan_restore then refuses unless forced.
    Json plc = nullptr;
    if (s.source == Source::Plc)
        plc = {{"host", s.host}, {"identity", s.identity ? identity_json(*s.identity) : Json(nullptr)}};
    return {{"format", std::string(kFormatName)},
            {"version", kFormatVersion},
            {"source", s.source == Source::Plc ? "plc" : "start_values"},
            {"taken", s.taken},
            {"plc", plc},
            {"blocks", blocks}};
}

// Reads the outer fields first and then block by block, giving up with the first error. The error
// is checked before each pointer from Reader::field is used, because field returns null once
// anything has failed.
std::expected<Snapshot, std::string> from_json(const Json& j) {
    Reader r{"snapshot", {}};
    if (!j.is_object() || !j.contains("format") || j.at("format") != std::string(kFormatName))
        return std::unexpected("not a snapshot file (no \"format\": \"" + std::string(kFormatName) + "\")");
    // A version of the wrong kind leaves its message in the reader; one that is missing or null
    // leaves none and gets its own below.
    const auto version = r.number_or_null(j, "version", 1u << 30);
    if (!r.error.empty()) return std::unexpected(r.error);
    if (!version) return std::unexpected("snapshot: \"version\" is missing");
    // Older versions are read like the current one; only a newer one is refused, as its fields may
    // mean something else.
    if (*version > std::uint64_t(kFormatVersion))
        return std::unexpected("snapshot version " + std::to_string(*version) + " is newer than this program reads (" +
                               std::to_string(kFormatVersion) + ")");
    Snapshot s;
    // Without a "source", text has already set the error, and the last branch must not replace it
    // with the less fitting one.
    const auto source = r.text(j, "source");
    if (source == "plc") s.source = Source::Plc;
    else if (source == "start_values") s.source = Source::StartValues;
    else if (r.error.empty()) r.error = "snapshot: \"source\" is neither \"plc\" nor \"start_values\"";
    s.taken = r.text(j, "taken");
    // Start values come from no PLC: a "plc" beside them is not theirs.
    if (s.source == Source::Plc && j.contains("plc") && j.at("plc").is_object()) {
        const auto& plc = j.at("plc");
        s.host = r.text_or_empty(plc, "host");
        if (plc.contains("identity") && plc.at("identity").is_object()) {
            const auto& i = plc.at("identity");
            r.where = "snapshot identity";
            // Filled by position with seven texts, so a swapped pair would compile and only show
            // up later, for instance as a wrong CPU in identity_mismatch.
            s.identity = Identity{r.text_or_empty(i, "order_number"), r.text_or_empty(i, "serial_number"),
                                  r.text_or_empty(i, "module_type"),  r.text_or_empty(i, "module_name"),
                                  r.text_or_empty(i, "as_name"),      r.text_or_empty(i, "plant_id"),
                                  r.text_or_empty(i, "firmware_version")};
        }
    }
    const auto* blocks = r.field(j, "blocks");
    if (!r.error.empty()) return std::unexpected(r.error);
    if (!blocks->is_array()) return std::unexpected("snapshot: \"blocks\" is not a list");
    for (std::size_t k = 0; k < blocks->size(); ++k) {
        const auto& bj = (*blocks)[k];
        // Counted from 1 for the reader of the message: the first entry is "block 1".
        r.where = "block " + std::to_string(k + 1);
        Block b;
        b.name = r.text(bj, "name");
        // A DB number is 16 bits wide: 65535 passes, 65536 is an error rather than a silent 0
        // after the cast.
        if (const auto n = r.number_or_null(bj, "number", 65535)) b.number = std::uint16_t(*n);
        if (bj.is_object() && bj.contains("length") && bj.at("length").is_object()) {
            const auto& len = bj.at("length");
            if (const auto f = r.number_or_null(len, "files", 1u << 20)) b.file_length = std::uint32_t(*f);
            if (const auto p = r.number_or_null(len, "plc", 1u << 20)) b.plc_length = std::uint32_t(*p);
        }
        const auto state = state_from_name(r.text(bj, "state"));
        // If "state" was missing or no text, that error stands. The Failed below only fills the
        // field until the error check ends the read.
        if (!state && r.error.empty()) r.error = r.where + ": unknown \"state\"";
        b.state = state.value_or(BlockState::Failed);
        b.note = r.text_or_empty(bj, "note");
        if (bj.is_object() && bj.contains("block") && bj.at("block").is_object()) {
            const auto& info = bj.at("block");
            BlockInfoPart part;
            // Block information is for display, so a missing or null number counts as 0; one out
            // of range is still an error.
            part.load_size = std::uint32_t(r.number_or_null(info, "load_size", 0xFFFFFFFFu).value_or(0));
            part.checksum = std::uint16_t(r.number_or_null(info, "checksum", 0xFFFF).value_or(0));
            part.code_date = r.text_or_empty(info, "code_date");
            part.interface_date = r.text_or_empty(info, "interface_date");
            b.info = part;
        }
        const auto* members = r.field(bj, "members");
        // Must come before members is used: it is null after any error above.
        if (!r.error.empty()) return std::unexpected(r.error);
        if (!members->is_object()) return std::unexpected(r.where + ": \"members\" is not an object");
        // The loop runs on after a faulty member. As the reader keeps its first error, the message
        // after the loop still names the first member that failed.
        for (const auto& [name, mj] : members->items()) {
            r.where = "member " + name;
            Member m;
            m.name = name;
            m.address = r.text(mj, "address");
            m.type = r.text(mj, "type");
            // Taken over in whatever JSON kind it has. Only plan_restore judges it, refusing null,
            // lists, objects and what does not fit the type.
            if (mj.is_object() && mj.contains("value")) m.value = mj.at("value");
            m.error = r.text_or_empty(mj, "error");
            b.members.push_back(std::move(m));
        }
        if (!r.error.empty()) return std::unexpected(r.error);
        // A DB is one entry: comparisons and restores find it by its number, or by its name without one.
        for (const auto& seen : s.blocks)
            if (b.number ? seen.number == b.number : !seen.number && name_key(seen.name) == name_key(b.name))
                return std::unexpected(r.where + ": " + block_label(b) + " is listed twice");
        s.blocks.push_back(std::move(b));
    }
    if (!r.error.empty()) return std::unexpected(r.error);
    return s;
}

// Checks the cheap limits on the raw text before a JSON tree is built from it: first the size,
// then the nesting. What passes goes to from_json.
std::expected<Snapshot, std::string> parse_snapshot(std::string_view text) {
    // Rounded up to whole MiB, so that a text just over the limit is not told as having exactly
    // the allowed size: 1048577 bytes count as 2 MiB.
    if (text.size() > kMaxFileBytes)
        return std::unexpected("not read: " + std::to_string((text.size() + (1u << 20) - 1) >> 20) + " MiB, more than a snapshot file's " +
                               std::to_string(kMaxFileBytes >> 20) + " MiB");
    // Counts open brackets outside of texts only: {"a": "[["} has depth 1. The backslash is
    // followed so that an escaped quote does not end the text too early. A surplus closing bracket
    // may take the depth below zero, but such a text is no JSON and fails in the parse.
    int depth = 0;
    bool in_text = false, escaped = false;
    for (const char c : text) {
        if (in_text) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return std::unexpected("not a snapshot file: nested deeper than " + std::to_string(kMaxDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before any use.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected("not a snapshot file: not JSON");
    return from_json(j);
}

// The files' length serves both as the known length and as the one expected in the PLC. Members
// without a tag stay in the plan, so the snapshot can still list them.
std::expected<Plan, std::string> plan_from_project(const ostra::layout::Project& project,
                                                   const std::vector<std::string>& only) {
    Plan plan;
    std::vector<bool> used(only.size(), false);
    for (const auto& b : project.blocks) {
        PlanBlock pb{b.name, b.number, b.length, b.length, b.optimized, {}};
        if (!selected(only, pb, used)) continue;
        for (const auto& m : b.members) pb.members.push_back({m.name, m.address, m.type, m.tag});
        plan.push_back(std::move(pb));
    }
    // One filter entry without a match fails the whole call; otherwise a mistyped name would
    // quietly give a smaller plan.
    for (std::size_t k = 0; k < only.size(); ++k)
        if (!used[k]) return std::unexpected("--only " + only[k] + ": the files have no such DB");
    return plan;
}

// Plans reading the same DBs again, for a comparison with the older snapshot. With 100 bytes in
// the files and 96 in the PLC, a DB marked too short is expected at 100 again; one that was read
// expects the PLC's length.
Plan plan_from_snapshot(const Snapshot& s) {
    Plan plan;
    for (const auto& b : s.blocks) {
        // A DB the snapshot could not read is asked again, at the length the files gave it.
        const auto expected = b.state == BlockState::Ok ? b.plc_length.value_or(b.file_length.value_or(0))
                                                        : b.file_length.value_or(b.plc_length.value_or(0));
        PlanBlock pb{b.name, b.number, b.file_length, expected, b.state == BlockState::Optimized, {}};
        for (const auto& m : b.members) {
            // An address or type that does not parse leaves the member without a tag: it is listed
            // but not read, and the rest of the plan goes on.
            auto tag = member_tag(m.address, m.type);
            pb.members.push_back({m.name, m.address, m.type, tag ? std::optional(*tag) : std::nullopt});
        }
        plan.push_back(std::move(pb));
    }
    return plan;
}

// Builds a snapshot without a PLC, from the initial bytes the project lays out for each DB. It
// takes the same filter and gives the same states as a snapshot from a PLC, so compare can set one
// against the other. Optimized DBs and those without a number are listed with a note and no
// members.
std::expected<Snapshot, std::string> start_values(const ostra::layout::Project& project,
                                                  const std::vector<std::string>& only) {
    Snapshot s;
    s.source = Source::StartValues;
    s.taken = utc_now();
    std::vector<bool> used(only.size(), false);
    for (const auto& lb : project.blocks) {
        PlanBlock probe{lb.name, lb.number, lb.length, lb.length, lb.optimized, {}};
        if (!selected(only, probe, used)) continue;
        Block b{lb.name, lb.number, lb.length, std::nullopt, BlockState::Ok, {}, std::nullopt, {}};
        if (lb.optimized) {
            b.state = BlockState::Optimized;
            b.note = std::string(ostra::layout::kOptimizedAddress);
        } else if (!lb.number) {
            b.state = BlockState::NoNumber;
            b.note = "the files give it no number";
        } else {
            // members and placed run in parallel: entry k of both describes the same member, one
            // with its name and address text, the other with its position in the image.
            for (std::size_t k = 0; k < lb.members.size() && k < lb.placed.size(); ++k) {
                const auto& m = lb.members[k];
                const auto& p = lb.placed[k];
                Member out{m.name, m.address, m.type, nullptr, {}};
                const auto size = ostra::layout::elementary_bytes(p.type);
                // Keeps the read inside the image: 4 bytes at byte 10 need an image of at least
                // 14. A member beyond the end keeps a null value and gets no error.
                if (std::size_t(p.byte) + size <= lb.image.size()) {
                    auto v = ostra::s7::decode_value(std::span(lb.image).subspan(p.byte, size), p.type.type, p.bit);
                    if (v) out.value = ostra::s7::to_json_value(*v);
                    else out.error = v.error();
                }
                b.members.push_back(std::move(out));
            }
        }
        s.blocks.push_back(std::move(b));
    }
    for (std::size_t k = 0; k < only.size(); ++k)
        if (!used[k]) return std::unexpected("--only " + only[k] + ": the files have no such DB");
    return s;
}

// Any difference counts, not only a DB that is too short: at 96 or 104 bytes instead of 100 the
// layout is another one, and the members' offsets may no longer hold.
BlockState length_state(std::optional<std::uint32_t> plc_length, std::uint32_t expected) {
    if (!plc_length) return BlockState::Missing;
    if (*plc_length < expected) return BlockState::TooShort;
    if (*plc_length > expected) return BlockState::TooLong;
    return BlockState::Ok;
}

// Gives the text that goes with length_state, such as "too short: 96 bytes in the PLC, 100
// expected". States that do not stem from a length give an empty text.
std::string state_note(BlockState s, std::optional<std::uint32_t> plc_length, std::uint32_t expected) {
    const auto lengths = [&] {
        return std::to_string(plc_length.value_or(0)) + " bytes in the PLC, " + std::to_string(expected) + " expected";
    };
    switch (s) {
        case BlockState::Missing: return "the PLC has no such DB";
        case BlockState::TooShort: return "too short: " + lengths();
        case BlockState::TooLong: return "too long: " + lengths();
        default: return {};
    }
}

// Compares in two rounds. The DBs come first: differing states or lengths and DBs on one side only
// give Block entries, A's before those only in B. Members follow, matched by name over the whole
// snapshot, but only where the DB was read on both sides. The pointers kept meanwhile lead into a
// and b.
std::vector<Difference> compare(const Snapshot& a, const Snapshot& b) {
    std::vector<Difference> out;
    // DBs are matched by number where both have one, else by name.
    auto key_of = [](const Block& blk) { return blk.number ? "#" + std::to_string(*blk.number) : name_key(blk.name); };
    // A DB with a number on one side only gets different keys, "#5" against its name, and is
    // reported as two DBs, each missing on the other side.
    std::map<std::string, const Block*> b_blocks;
    for (const auto& blk : b.blocks) b_blocks[key_of(blk)] = &blk;
    std::map<std::string, std::pair<const Member*, const Member*>> members;  // by name key, A's order kept below
    // The map sorts by key; this list keeps the order in which names first appear, A's before
    // those only in B.
    std::vector<std::string> order;
    std::set<std::string> skip;  // members of DBs whose state differs: the DB's line says it
    for (const auto& blk : a.blocks) {
        const auto it = b_blocks.find(key_of(blk));
        const Block* other = it == b_blocks.end() ? nullptr : it->second;
        const bool a_ok = blk.state == BlockState::Ok, b_ok = other && other->state == BlockState::Ok;
        if (other && (blk.state != other->state ||
                      (a_ok && b_ok && blk.plc_length && other->plc_length && *blk.plc_length != *other->plc_length) ||
                      (blk.file_length && other->file_length && *blk.file_length != *other->file_length)))
            out.push_back({DiffKind::Block, block_label(blk), "", block_side(blk), block_side(*other)});
        else if (!other)
            out.push_back({DiffKind::Block, block_label(blk), "", block_side(blk), nullptr});
        // b_ok is false without a partner too, so the members of a DB that only A has are left out
        // as well. Two DBs that are both Ok but differ in length still get their members compared.
        if (!a_ok || !b_ok) {
            for (const auto& m : blk.members) skip.insert(name_key(m.name));
            if (other)
                for (const auto& m : other->members) skip.insert(name_key(m.name));
        }
    }
    {
        std::set<std::string> a_keys;
        for (const auto& blk : a.blocks) a_keys.insert(key_of(blk));
        for (const auto& blk : b.blocks)
            if (!a_keys.contains(key_of(blk))) {
                out.push_back({DiffKind::Block, block_label(blk), "", nullptr, block_side(blk)});
                for (const auto& m : blk.members) skip.insert(name_key(m.name));
            }
    }
    for (const auto& blk : a.blocks)
        for (const auto& m : blk.members) {
            const auto k = name_key(m.name);
            // Has to be asked before the next line, since operator[] creates the entry.
            if (!members.contains(k)) order.push_back(k);
            members[k].first = &m;
        }
    for (const auto& blk : b.blocks)
        for (const auto& m : blk.members) {
            const auto k = name_key(m.name);
            if (!members.contains(k)) order.push_back(k);
            members[k].second = &m;
        }
    for (const auto& k : order) {
        if (skip.contains(k)) continue;
        // At least one of the two is set, as a name gets into order only together with a member.
        const auto [ma, mb] = members[k];
        if (!mb) {
            out.push_back({DiffKind::OnlyA, ma->name, ma->address, ma->value, nullptr});
        } else if (!ma) {
            out.push_back({DiffKind::OnlyB, mb->name, mb->address, nullptr, mb->value});
        } else if (ma->address != mb->address || ma->type != mb->type) {
            out.push_back({DiffKind::Layout, ma->name, ma->address, ma->address + " " + ma->type,
                           mb->address + " " + mb->type});
        } else if (ma->value != mb->value || ma->error.empty() != mb->error.empty()) {
            out.push_back({DiffKind::Value, ma->name, ma->address, ma->value, mb->value});
        }
    }
    return out;
}

Json to_json(const Difference& d) {
    return {{"kind", std::string(diff_kind_name(d.kind))}, {"name", d.name}, {"address", d.address}, {"a", d.a}, {"b", d.b}};
}

// An unlisted DB and one listed without a length both give nullopt, which length_state takes as
// Missing.
std::optional<std::uint32_t> PlcNow::length_of(std::uint16_t number) const {
    for (const auto& [n, len] : lengths)
        if (n == number) return len;
    return std::nullopt;
}

// Empty when both CPUs agree in serial and order number; module name, plant and firmware may
// differ. Otherwise it tells the PLC's value first: "serial number B, the snapshot's A".
std::string identity_mismatch(const Identity& snap, const Identity& now) {
    std::string why;
    auto check = [&](const char* what, const std::string& a, const std::string& b) {
        if (a == b) return;
        why += (why.empty() ? "" : ", ") + std::string(what) + " " + (b.empty() ? "(none)" : b) + ", the snapshot's " +
               (a.empty() ? "(none)" : a);
    };
    check("serial number", snap.serial_number, now.serial_number);
    check("order number", snap.order_number, now.order_number);
    return why;
}

std::expected<ostra::s7::S7Tag, std::string> member_tag(const std::string& address, const std::string& type) {
    // String[10] and WString[8]: the length is the PLC's to know; the type is what a tag carries.
    const auto base = type.substr(0, type.find('['));
    return ostra::s7::S7Tag::parse(address, base);
}

// Decides everything about a restore before anything is written. What concerns one DB or member
// becomes a refusal and the rest goes on; start values and a filter entry without a match fail the
// call. Writes are planned even with an identity_error, so the caller must look at it before
// sending them, as restore does.
std::expected<RestorePlan, std::string> plan_restore(const Snapshot& s, const PlcNow& now, const RestoreOptions& o) {
    RestorePlan plan;
    if (s.source != Source::Plc) return std::unexpected("the snapshot holds start values, not a PLC's data");
    if (!s.identity) {
        plan.identity_error = "the snapshot names no CPU";
    } else if (!now.identity) {
        plan.identity_error = "the PLC did not give its identity";
    } else if (auto why = identity_mismatch(*s.identity, *now.identity); !why.empty()) {
        plan.identity_error = "another CPU: " + why;
    }
    // Force lifts the identity check alone; lengths, layout, addresses and values are still
    // checked below.
    if (o.force) plan.identity_error.clear();

    std::vector<std::string> keys;
    for (const auto& n : o.only) keys.push_back(name_key(n));
    std::vector<bool> used(keys.size(), false);
    auto picked = [&](const std::string& name) {
        bool hit = keys.empty();
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == name_key(name)) {
                used[k] = true;
                hit = true;
            }
        return hit;
    };
    // The members of the current files by name. Without a layout the map stays empty and the
    // comparison with the files is left out.
    std::map<std::string, const ostra::layout::LayoutTag*> files;
    if (o.layout)
        for (const auto& b : o.layout->blocks)
            for (const auto& m : b.members) files[name_key(m.name)] = &m;

    for (const auto& b : s.blocks) {
        // A DB picked by its name or as "DB" and number brings all its members; otherwise each
        // member has to be picked by its own name.
        const bool whole = picked(b.name) || (b.number && picked("DB" + std::to_string(*b.number)));
        std::vector<const Member*> members;
        for (const auto& m : b.members)
            if (whole || picked(m.name)) members.push_back(&m);
        // With a filter, a DB that was not read is refused only if the filter touches it; without
        // one, each such DB is reported.
        const bool named = !o.only.empty() && (whole || !members.empty());
        if (b.state != BlockState::Ok) {
            // Nothing was read of it: there is nothing to put back.
            if (o.only.empty() || named)
                plan.refused.push_back({block_label(b), "not in the snapshot's data: " + (b.note.empty() ? std::string(state_name(b.state)) : b.note)});
            continue;
        }
        // Nothing picked from this DB, so its length does not matter and no refusal is due.
        if (members.empty()) continue;
        const auto length = b.number ? now.length_of(*b.number) : std::nullopt;
        // Must be worked out as plc_now does it, since that function records this very number when
        // it finds the DB at the expected length.
        const auto expected = b.plc_length.value_or(b.file_length.value_or(0));
        if (!b.number) {
            plan.refused.push_back({block_label(b), "no DB number"});
            continue;
        }
        // A wrong length refuses the whole DB: if members were inserted or removed, the old
        // offsets would hit other data.
        if (const auto st = length_state(length, expected); st != BlockState::Ok) {
            plan.refused.push_back({block_label(b), state_note(st, length, expected)});
            continue;
        }
        for (const auto* m : members) {
            if (m->value.is_null()) {
                plan.refused.push_back({m->name, "no value in the snapshot" + (m->error.empty() ? "" : ": " + m->error)});
                continue;
            }
            if (o.layout) {
                const auto it = files.find(name_key(m->name));
                if (it == files.end()) {
                    plan.refused.push_back({m->name, "the files have no such member"});
                    continue;
                }
                // Even at equal DB length a member may have moved or changed its type; writing to
                // the old address would then change something else.
                if (it->second->address != m->address || it->second->type != m->type) {
                    plan.refused.push_back({m->name, "changed in the files: " + it->second->address + " " +
                                                         it->second->type + " instead of " + m->address + " " + m->type});
                    continue;
                }
            }
            auto tag = member_tag(m->address, m->type);
            if (!tag) {
                plan.refused.push_back({m->name, tag.error()});
                continue;
            }
            // The length was checked for this DB only, so an address that leads into another DB
            // must not get through.
            if (tag->db_number != *b.number) {
                plan.refused.push_back({m->name, "its address " + m->address + " lies outside DB" + std::to_string(*b.number)});
                continue;
            }
            // Every member's value is one text, number or truth value; the value parser would
            // write a list or an object into a String as its JSON text.
            if (m->value.is_structured()) {
                plan.refused.push_back({m->name, m->value.dump() + " is not one value of " + m->type});
                continue;
            }
            auto value = coerce_value(tag->data_type, m->value);
            if (!value) {
                plan.refused.push_back({m->name, value.error()});
                continue;
            }
            tag->name = m->name;
            // Keeps the snapshot's JSON value beside the converted one: restore compares it with
            // what the PLC holds, before the write and after it.
            plan.writes.push_back({m->name, m->address, *tag, std::move(*value), m->value});
        }
    }
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!used[k]) return std::unexpected("--only " + o.only[k] + ": the snapshot has no such DB or member");
    return plan;
}

}  // namespace vantrel::snapshot
