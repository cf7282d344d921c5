#include "ostra/layout/offsets.hpp"

#include <charconv>
#include <map>

#include "trim.hpp"

namespace ostra::layout {

namespace {

using ostra::s7::S7DataType;

constexpr std::uint32_t kMaxBits = kMaxBlockBytes * 8;
// A user type that contains itself would recurse without end; this limit stops it. A named type
// uses two levels, one for its body and one for its members.
constexpr int kMaxTypeDepth = 32;

// Rounds up to a multiple of 8 and leaves a multiple alone: 9 gives 16, and 16 stays 16.
std::uint32_t align_byte(std::uint32_t bits) { return (bits + 7) / 8 * 8; }
std::uint32_t align_word(std::uint32_t bits) { return (bits + 15) / 16 * 16; }

bool plain_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}
std::string member_text(std::string_view name) {
    return plain_name(name) ? std::string(name) : "\"" + std::string(name) + "\"";
}

// Paths compared without quotes and blanks, letters folded: names are case-insensitive.
std::string path_key(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '"' || c == ' ' || c == '\t') continue;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// Types declared with complex data are handed to an FB's VAR_IN_OUT by a 6-byte pointer.
bool passed_by_pointer(const TypeSpec& t) {
    if (t.kind != TypeSpec::Kind::Elementary) return true;
    const auto e = t.elementary.type;
    return e == S7DataType::String || e == S7DataType::WString || e == S7DataType::DateAndTime || e == S7DataType::DTL;
}
constexpr std::uint32_t kPointerBytes = 6;

class Placer {
public:
    Placer(const TypeLookup& lookup, std::vector<Placed>& out) : lookup_(lookup), out_(out) {}

    std::string file;
    std::uint32_t cursor = 0;  // bits

    std::expected<void, ParseError> place(const TypeSpec& t, const std::string& path, const std::string& comment,
                                          const std::optional<std::string>& start, std::size_t line, int depth) {
        if (depth > kMaxTypeDepth) return fail(line, "types nested too deeply (a user type that contains itself?)");
        switch (t.kind) {
            case TypeSpec::Kind::Elementary: return elementary(t.elementary, path, comment, start, line);
            case TypeSpec::Kind::Struct: return structure(t.members, path, line, depth);
            case TypeSpec::Kind::Array: return array(t, path, comment, start, line, depth);
            case TypeSpec::Kind::Named: {
                const auto named = lookup_(t.named);
                if (!named.block) return fail(line, "unknown type \"" + t.named + "\": no file declares it");
                const auto saved = file;
                // Errors and members inside the named type must cite the file that declares it.
                // The old name is put back afterwards, so that members following in the outer type
                // cite their own file.
                file = named.file;
                std::expected<void, ParseError> r;
                // An FB is laid out section by section, another type as one struct.
                if (named.block->kind == BlockDecl::Kind::FunctionBlock) r = interface(*named.block, path, depth + 1);
                else r = structure(named.block->body.members, path, named.block->line, depth + 1);
                file = saved;
                return r;
            }
        }
        return {};
    }

    std::expected<void, ParseError> interface(const BlockDecl& fb, const std::string& path, int depth) {
        cursor = align_word(cursor);
        const auto begin = cursor;
        // The instance DB holds the sections in this order, whatever order the source writes them in.
        for (const auto kind : {Section::Input, Section::Output, Section::InOut, Section::Static}) {
            for (const auto& section : fb.sections) {
                if (section.section != kind) continue;
                cursor = align_word(cursor);
                for (const auto& m : section.members) {
                    const auto sub = join(path, m.name);
                    if (section.section == Section::InOut && passed_by_pointer(m.type)) {
                        cursor = align_word(cursor) + kPointerBytes * 8;
                        if (cursor > kMaxBits) return too_large(m.line);
                        continue;
                    }
                    if (auto r = place(m.type, sub, m.comment, m.start, m.line, depth + 1); !r) return r;
                }
            }
        }
        cursor = align_word(cursor);
        if (cursor == begin) cursor += 16;  // an FB without instance data still takes a word
        return {};
    }

private:
    static std::string join(const std::string& path, std::string_view name) {
        return path.empty() ? member_text(name) : path + "." + member_text(name);
    }
    std::unexpected<ParseError> fail(std::size_t line, std::string text) const {
        return std::unexpected(ParseError{file, line, std::move(text)});
    }
    std::unexpected<ParseError> too_large(std::size_t line) const {
        return fail(line, "the block grows past " + std::to_string(kMaxBlockBytes) + " bytes");
    }

    std::expected<void, ParseError> elementary(const Elementary& e, const std::string& path, const std::string& comment,
                                               const std::optional<std::string>& start, std::size_t line) {
        // Bools pack into bits, while other types are aligned first: Bool, Bool, Byte, Int lie at
        // 0.0, 0.1, byte 1 and byte 2.
        switch (elementary_alignment(e.type)) {
            case Alignment::Bit: break;
            case Alignment::Byte: cursor = align_byte(cursor); break;
            case Alignment::Word: cursor = align_word(cursor); break;
        }
        const auto bits = e.type == S7DataType::Bool ? 1u : elementary_bytes(e) * 8;
        if (cursor + bits > kMaxBits) return too_large(line);
        if (out_.size() >= kMaxMembers) return fail(line, "more than " + std::to_string(kMaxMembers) + " members");
        out_.push_back(Placed{path, cursor / 8, std::uint8_t(cursor % 8), e, comment, start, file, line});
        cursor += bits;
        return {};
    }

    std::expected<void, ParseError> structure(const std::vector<Member>& members, const std::string& path,
                                              std::size_t line, int depth) {
        if (members.empty()) return fail(line, "a STRUCT without members");
        // A struct starts and ends on a word, so one holding a single Bool takes 2 bytes and what
        // follows it begins on an even byte.
        cursor = align_word(cursor);
        for (const auto& m : members)
            if (auto r = place(m.type, join(path, m.name), m.comment, m.start, m.line, depth + 1); !r) return r;
        cursor = align_word(cursor);
        return {};
    }

    std::expected<void, ParseError> array(const TypeSpec& t, const std::string& path, const std::string& comment,
                                          const std::optional<std::string>& start, std::size_t line, int depth) {
        std::uint64_t count = 1;
        for (const auto& d : t.dims) {
            // The bounds are widened before subtracting, as high - low may not fit 32 bits. [0..9,
            // 1..3] gives 10 * 3 = 30 elements.
            count *= std::uint64_t(std::int64_t(d.high) - d.low + 1);
            if (count > kMaxBits) return too_large(line);
        }
        const auto elements = start ? start_elements(*start) : std::vector<std::string>{};
        // Only the array as a whole is aligned here; its elements follow one another by their own
        // alignment. Ten Bools take bits 0 to 9, and the alignment after the loop rounds that up
        // to 2 bytes.
        cursor = align_word(cursor);
        std::vector<std::int32_t> index;
        for (const auto& d : t.dims) index.push_back(d.low);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string sub = path + "[";
            for (std::size_t k = 0; k < index.size(); ++k) sub += (k ? "," : "") + std::to_string(index[k]);
            sub += "]";
            std::optional<std::string> element_start;
            if (i < elements.size()) element_start = elements[i];
            if (auto r = place(t.element[0], sub, comment, element_start, line, depth + 1); !r) return r;
            // The last index runs fastest.
            for (std::size_t k = index.size(); k-- > 0;) {
                if (index[k] < t.dims[k].high) {
                    ++index[k];
                    break;
                }
                // A spent index returns to its low bound and the one to its left steps on: in
                // [1..2, 1..3], [1,3] is followed by [2,1].
                index[k] = t.dims[k].low;
            }
        }
        cursor = align_word(cursor);
        return {};
    }

    static constexpr std::size_t kMaxMembers = kMaxBits;
    const TypeLookup& lookup_;
    std::vector<Placed>& out_;
};

}  // namespace

// Splits a list at its outer commas, then writes out the repetitions: [2(0),5] gives 0, 0, 5. The
// result is in the order in which array() places its elements.
std::vector<std::string> start_elements(std::string_view text) {
    std::string s = trim(text);
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (char c : s) {
        if (c == '\'') quoted = !quoted;
        if (!quoted && (c == '(' || c == '[')) ++depth;
        // The check on depth keeps a stray closing bracket from pushing the count below zero,
        // which would hide the commas after it.
        if (!quoted && (c == ')' || c == ']') && depth > 0) --depth;
        if (!quoted && depth == 0 && c == ',') {
            parts.push_back(trim(current));
            current.clear();
            continue;
        }
        current += c;
    }
    parts.push_back(trim(current));
    std::vector<std::string> out;
    for (const auto& p : parts) {
        // n(value) repeats the value n times.
        const auto open = p.find('(');
        std::uint32_t n = 0;
        if (open != std::string::npos && open > 0 && p.back() == ')') {
            auto [ptr, ec] = std::from_chars(p.data(), p.data() + open, n);
            // The text before the bracket must be a number to its end and no larger than the bit
            // limit; otherwise the part is kept as one value.
            if (ec == std::errc{} && ptr == p.data() + open && n <= kMaxBits) {
                const auto value = trim(std::string_view(p).substr(open + 1, p.size() - open - 2));
                for (std::uint32_t k = 0; k < n; ++k) out.push_back(value);
                continue;
            }
        }
        out.push_back(p);
    }
    return out;
}

std::expected<PlacedBlock, ParseError> place_block(const BlockDecl& block, const std::string& file, const TypeLookup& lookup) {
    PlacedBlock out;
    Placer placer(lookup, out.members);
    placer.file = file;
    std::expected<void, ParseError> r;
    if (block.kind == BlockDecl::Kind::FunctionBlock) r = placer.interface(block, "", 0);
    else r = placer.place(block.body, "", "", std::nullopt, block.line, 0);
    if (!r) return std::unexpected(r.error());
    out.length = (placer.cursor + 15) / 16 * 2;
    // The BEGIN section's values replace the declared start values.
    std::map<std::string, Placed*> by_path;
    for (auto& m : out.members) by_path[path_key(m.path)] = &m;
    for (const auto& a : block.actuals) {
        auto it = by_path.find(path_key(a.path));
        if (it == by_path.end()) return std::unexpected(ParseError{file, a.line, "no member " + clipped(a.path) + " in \"" + block.name + "\""});
        it->second->start = a.value;
        it->second->file = file;
        it->second->line = a.line;
    }
    return out;
}

}  // namespace ostra::layout
