// The simulated CPU's program: DBs from their declarations into the trees,
// type-info objects and memory images a CPU holds.
#include <array>
#include <functional>

#include "ostra/layout/block_image.hpp"
#include "ostra/layout/offsets.hpp"
#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/symbolic_cpu.hpp"
#include "plus_sim/sim_paths.hpp"

namespace ostra::s7::plus {

namespace {

using layout::BlockDecl;
using layout::Member;
using layout::TypeSpec;

// Every member as DB41's: HMI-visible and accessible, section 4 (a DB's statics).
constexpr std::uint16_t kMemberFlags = kHmiVisible | kHmiAccessible | kOptimizedBit | 0x0040;
constexpr std::uint8_t kBitInfo = 0x08;
// Bounds the recursion between nodes_of and node_of: a type that contains itself would otherwise
// never end.
constexpr int kMaxNesting = 24;
// A struct's number sits in bits 16 to 23 of its type-info id, so 255 is the highest that fits.
// 256 would spill into the top byte, by which explore recognises these ids.
constexpr std::uint32_t kMaxStructsPerDb = 0xFF;

// The table for the reflected CRC-32: each entry is its index after eight shift steps, so a
// checksum can advance a whole byte at once. Index 0x80 shifts down to 1 in seven steps, and the
// eighth turns it into 0xEDB88320.
std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// Names match without regard to letter case, quotes and blanks: "My DB" and mydb count as the
// same.
bool same_text(std::string_view a, std::string_view b) { return sim_paths::fold(a) == sim_paths::fold(b); }

// Holds a reference, and the blocks it returns point into the same files, so these must outlive
// both.
struct Lookup {
    const std::vector<SourceFile>& files;
    // A user type or FB by the name a declaration uses, with its file.
    layout::NamedBlock operator()(std::string_view name) const {
        // The first match in file order wins. Data blocks are passed over, so a DB may share its
        // name with a type.
        for (const auto& f : files)
            for (const auto& b : f.blocks)
                if (b.kind != BlockDecl::Kind::DataBlock && same_text(b.name, name)) return {&b, f.name};
        return {};
    }
};

// Builds one DB, with a fresh instance for each so that struct numbers start again. The DB's
// number and leaves must be filled in before build is called, because ids and offsets are taken
// from them.
class ProgramBuilder {
public:
    ProgramBuilder(const Lookup& lookup, SimDb& db, std::vector<Object>& objects)
        : lookup_(lookup), db_(db), objects_(objects) {}

    // The DB's own type object and every struct's below it.
    std::expected<void, std::string> build(const BlockDecl& decl, std::uint32_t size) {
        auto members = members_of(decl);
        if (!members) return std::unexpected(members.error());
        auto nodes = nodes_of(*members, "", 0);
        if (!nodes) return std::unexpected(nodes.error());
        db_.members = std::move(*nodes);
        // The DB's own type object goes first, then its structs, inner ones before those that
        // contain them. Nothing is added to the shared list until the whole tree has succeeded.
        objects_.push_back(type_object(ids::kDbTypeInfoBase + db_.number, db_.members, size));
        for (auto& o : pending_) objects_.push_back(std::move(o));
        return {};
    }

private:
    // A DB either lists its members itself or is declared by a type's name. In the second case it
    // takes the members of that user type or function block.
    std::expected<std::vector<Member>, std::string> members_of(const BlockDecl& decl) const {
        if (decl.body.kind == TypeSpec::Kind::Struct) return decl.body.members;
        if (decl.body.kind != TypeSpec::Kind::Named) return std::unexpected("\"" + decl.name + "\" declares no members");
        return named_members(decl.body.named);
    }

    std::expected<std::vector<Member>, std::string> named_members(const std::string& name) const {
        const auto named = lookup_(name);
        if (!named.block) return std::unexpected("no file declares the type \"" + name + "\"");
        if (named.block->kind == BlockDecl::Kind::FunctionBlock) {
            // An instance DB holds the sections in this order, whatever order the source writes them in.
            std::vector<Member> out;
            // Members of one section stay in source order. Sections not listed here are left out
            // of the instance DB.
            for (auto section : {layout::Section::Input, layout::Section::Output, layout::Section::InOut, layout::Section::Static})
                for (const auto& s : named.block->sections)
                    if (s.section == section) out.insert(out.end(), s.members.begin(), s.members.end());
            return out;
        }
        return named.block->body.members;
    }

    // The text that goes into a member's CRC, such as String[20] or Array[0..9] of Int. Changing
    // its form in any way changes the CRCs, and addresses that a client stored earlier are then
    // refused.
    static std::string type_text(const TypeSpec& t) {
        switch (t.kind) {
            case TypeSpec::Kind::Elementary: {
                std::string s(t.elementary.type.name());
                if (t.elementary.type.is_text()) s += "[" + std::to_string(t.elementary.length) + "]";
                return s;
            }
            case TypeSpec::Kind::Array: {
                std::string s = "Array[";
                for (std::size_t d = 0; d < t.dims.size(); ++d)
                    s += (d ? "," : "") + std::to_string(t.dims[d].low) + ".." + std::to_string(t.dims[d].high);
                return s + "] of " + (t.element.empty() ? std::string("?") : type_text(t.element[0]));
            }
            case TypeSpec::Kind::Struct: {
                // The members belong to the declaration: a changed member changes its struct's CRC too.
                std::string s = "Struct(";
                for (const auto& m : t.members) s += m.name + ":" + type_text(m.type) + ";";
                return s + ")";
            }
            // Only the type's name is given, not its content. A change inside a user type thus
            // leaves the CRC of the member that uses it alone, while the changed inner member gets
            // a new CRC of its own.
            case TypeSpec::Kind::Named: return "\"" + t.named + "\"";
        }
        return "?";
    }

    // Handles one level of members; node_of calls back here with depth + 1 for what is inside a
    // struct.
    std::expected<std::vector<SymbolNode>, std::string> nodes_of(const std::vector<Member>& members, const std::string& path,
                                                                 int depth) {
        if (depth > kMaxNesting) return std::unexpected("types nested too deep in \"" + db_.name + "\"");
        std::vector<SymbolNode> out;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& m = members[i];
            const std::string sub = path.empty() ? sim_paths::member_text(m.name) : path + "." + sim_paths::member_text(m.name);
            auto node = node_of(m.name, m.type, sub, depth);
            if (!node) return std::unexpected(node.error());
            // Ids follow declaration order and start again in each struct, so inserting a member
            // shifts the ids of those after it. They identify a member only together with its
            // level.
            node->lid = ids::kFirstLid + std::uint32_t(i);
            // The engineering tool's "Accessible from HMI" and "Writable from HMI", as the source states them.
            if (m.external_accessible == false) node->flags &= std::uint16_t(~kHmiAccessible);
            if (m.external_writable == false) node->flags |= kReadOnly;
            out.push_back(std::move(*node));
        }
        return out;
    }

    std::expected<SymbolNode, std::string> node_of(const std::string& name, const TypeSpec& t, const std::string& path, int depth) {
        SymbolNode n;
        n.name = name;
        n.flags = kMemberFlags;
        // An array's own CRC uses its path without an index. A member inside an array of structs
        // is built under the first element's path, such as recipe[0].temp, and that single CRC
        // serves all elements.
        n.crc = declaration_crc(sim_paths::fold(path), type_text(t));
        const TypeSpec* element = &t;
        // The path of the first element, used to find the offset: an array a declared 1..3 is
        // looked up as a[1], since leaves are stored for elements.
        std::string first = path;
        if (t.kind == TypeSpec::Kind::Array) {
            if (t.element.empty()) return std::unexpected("an array without an element type in \"" + db_.name + "\"");
            element = &t.element[0];
            first += "[";
            for (std::size_t d = 0; d < t.dims.size(); ++d) {
                // The subtraction is done in 64 bits so that bounds far apart do not overflow.
                // Bounds -5 to 5 give a count of 11.
                n.dims.push_back(ArrayDim{t.dims[d].low, std::uint32_t(std::int64_t(t.dims[d].high) - t.dims[d].low + 1)});
                first += (d ? "," : "") + std::to_string(t.dims[d].low);
            }
            first += "]";
        }
        // A node has room for one set of dimensions, so an array whose elements are arrays cannot
        // be described by it.
        if (element->kind == TypeSpec::Kind::Array) return std::unexpected("an array of arrays in \"" + db_.name + "\"");
        if (element->kind == TypeSpec::Kind::Elementary) {
            n.type = element->elementary.type;
            const auto st = soft_type_of(*n.type);
            if (!st) return std::unexpected("\"" + db_.name + "\"." + path + ": the type " + std::string(n.type->name()) +
                                            " has no symbolic form");
            n.soft_type = std::uint8_t(*st);
            if (n.type->is_text()) n.string_length = element->elementary.length;
            if (const auto* leaf = db_leaf(first)) {
                n.offset = leaf->byte;
                n.bit = leaf->bit;
            }
            // A DTL points to a system type id and not to a type object built here, so it takes no
            // struct number.
            if (*n.type == S7DataType::DTL) n.struct_rid = ids::kSystemTypeBase + std::uint32_t(SoftType::DTL);
            return n;
        }
        // A struct or a user type: its members one level down, in a type object of their own.
        n.soft_type = std::uint8_t(SoftType::Struct);
        std::vector<Member> members;
        if (element->kind == TypeSpec::Kind::Struct) {
            members = element->members;
        } else {
            auto named = named_members(element->named);
            if (!named) return std::unexpected(named.error());
            members = std::move(*named);
        }
        // Counted before going deeper, so an outer struct has a lower number than those inside it.
        // Number 0 is not given to a struct, as the DB's own type object has that place.
        if (++structs_ > kMaxStructsPerDb)
            return std::unexpected("\"" + db_.name + "\" has more than " + std::to_string(kMaxStructsPerDb) + " structs");
        // Struct 2 of DB 5 gets the base plus 0x00020005. Having the DB's number in the low half
        // is what lets answer_explore collect all type objects of one DB.
        n.struct_rid = ids::kDbTypeInfoBase + (structs_ << 16) + db_.number;
        auto sub = nodes_of(members, first, depth + 1);
        if (!sub) return std::unexpected(sub.error());
        n.members = std::move(*sub);
        // A struct has no leaf of its own, so it takes the offset of its first member.
        if (!n.members.empty()) n.offset = n.members.front().offset;
        // This has to wait until the members are complete, since the type object copies their ids,
        // CRCs and offsets. Only the DB's own object carries a size; structs get 0.
        pending_.push_back(type_object(n.struct_rid, n.members, 0));
        return n;
    }

    const SimLeaf* db_leaf(const std::string& path) const {
        const auto it = db_.leaves.find(sim_paths::fold(path));
        return it == db_.leaves.end() ? nullptr : &it->second;
    }

    // Turns a node into the entry that explore returns. The cases run in order and a later one
    // replaces the layout: an array of strings ends up as an array but keeps its string lengths.
    VarType var_type(const SymbolNode& n) const {
        VarType v;
        v.lid = n.lid;
        v.crc = n.crc;
        v.soft_type = n.soft_type;
        v.opt_offset = v.std_offset = n.offset;
        v.bit_info = std::uint8_t(kBitInfo | (n.bit & 0x07));
        VarLayout layout = VarLayout::Std;
        if (n.type && n.type->is_text()) {
            layout = VarLayout::String;
            v.string_length = n.string_length;
            v.string_size = std::uint16_t(n.string_length + 2);
        }
        if (n.struct_rid != 0 && n.dims.empty()) {
            layout = VarLayout::Struct;
            v.struct_rid = n.struct_rid;
        } else if (n.dims.size() == 1) {
            layout = VarLayout::Array1Dim;
            v.lower = n.dims[0].lower;
            v.count = n.dims[0].count;
        } else if (n.dims.size() > 1) {
            layout = VarLayout::ArrayMDim;
            // Starts at 1 because it collects the product of the dimensions. Array[0..1,0..9]
            // gives dim_count 10, 2 and a count of 20.
            v.count = 1;
            for (std::size_t d = 0; d < n.dims.size() && d < kMaxDims; ++d) {
                // Fastest first.
                const auto& dim = n.dims[n.dims.size() - 1 - d];
                v.dim_lower[d] = dim.lower;
                v.dim_count[d] = dim.count;
                v.count *= dim.count;
            }
        }
        // An array of structs: the element's type info in the two length words (no
        // capture shows a CPU's own form). DTL arrays need none: their soft type says it.
        if (n.struct_rid != 0 && !n.dims.empty() && n.soft_type == std::uint8_t(SoftType::Struct)) {
            // The 32-bit type id is split, high half first. For struct 2 of DB 5 the second word
            // is 5, and the low byte of the first is 2.
            v.string_length = std::uint16_t(n.struct_rid >> 16);
            v.string_size = std::uint16_t(n.struct_rid);
        }
        // The layout kind takes the top four bits and the member's flags the lower twelve.
        // set_access relies on this split when it changes flags later.
        v.flags = std::uint16_t(std::uint16_t(layout) << 12 | (n.flags & 0x0FFF));
        return v;
    }

    // Types and names go into two parallel lists, and a name belongs to the entry at the same
    // position. Both must therefore be filled in one pass and in the same order.
    Object type_object(std::uint32_t rid, const std::vector<SymbolNode>& members, std::uint32_t size) const {
        Object o;
        o.rel_id = rid;
        o.class_id = ids::kClassTypeInfo;
        o.class_flags = 0x20;
        o.attributes.push_back(Attribute{ids::kTComSize, PValue::scalar(PType::UDInt, std::uint64_t(size))});
        o.attributes.push_back(Attribute{ids::kTypeInfoFlag, PValue::scalar(PType::UDInt, std::uint64_t(1))});
        VarTypeList types;
        VarNameList names;
        for (const auto& m : members) {
            types.members.push_back(var_type(m));
            names.names.push_back(m.name);
        }
        o.var_types = std::move(types);
        o.var_names = std::move(names);
        return o;
    }

    const Lookup& lookup_;
    SimDb& db_;
    std::vector<Object>& objects_;
    // Struct type objects wait here until build has placed the DB's own object ahead of them.
    std::vector<Object> pending_;
    std::uint32_t structs_ = 0;
};

}  // namespace

// The standard CRC-32 over the path, a colon and the type text. Callers pass the path already
// folded, so a change of letter case in a name does not change the result.
std::uint32_t declaration_crc(std::string_view path, std::string_view type_text) {
    static const auto table = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    auto feed = [&](std::string_view s) {
        // Bytes are taken as unsigned so that characters above 0x7F do not turn negative before
        // the XOR.
        for (unsigned char ch : s) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
    };
    feed(path);
    // The separator marks where the path ends; without it, text moved from the path to the type
    // would give the same sum.
    feed(":");
    feed(type_text);
    c ^= 0xFFFFFFFFu;
    // 0 reads as "not checked": never give it.
    return c == 0 ? 1 : c;
}

// Takes the data blocks of all files in order. The first error ends the build with its text, and
// no partly filled CPU is returned.
std::expected<SymbolicCpu, std::string> SymbolicCpu::from_layout(const std::vector<SourceFile>& files,
                                                                  const std::map<std::string, std::uint16_t>& numbers,
                                                                  SymbolicCpuOptions options) {
    SymbolicCpu cpu;
    cpu.options_ = std::move(options);
    const Lookup lookup{files};
    for (const auto& f : files) {
        for (const auto& b : f.blocks) {
            if (b.kind != BlockDecl::Kind::DataBlock) continue;
            SimDb db;
            db.name = b.name;
            std::optional<std::uint16_t> number = b.number;
            // A number given by the caller replaces the one in the source. Names are compared
            // folded, so the caller's spelling may differ in case or quotes.
            for (const auto& [name, n] : numbers)
                if (same_text(name, b.name)) number = n;
            if (!number || *number == 0)
                return std::unexpected(f.name + ": data block \"" + b.name + "\" has no number: give --db " + b.name + "=N");
            db.number = *number;
            // Names and numbers must both be unique, because later searches by either would find
            // just one of two equal blocks.
            for (const auto& other : cpu.dbs_) {
                if (same_text(other.name, db.name)) return std::unexpected(f.name + ": data block \"" + b.name + "\" is declared twice");
                if (other.number == db.number)
                    return std::unexpected(f.name + ": \"" + b.name + "\" and \"" + other.name + "\" both have number " +
                                           std::to_string(db.number));
            }
            const auto placed = layout::place_block(b, f.name, lookup);
            if (!placed) return std::unexpected(placed.error().display());
            const auto image = layout::block_image(placed->members, placed->length);
            if (!image) return std::unexpected(image.error().display());
            db.image = *image;
            // The leaves are keyed by folded path, the form that the reads and writes look up.
            // They must be complete before the builder runs, as it takes each member's offset from
            // them.
            for (const auto& p : placed->members) db.leaves[sim_paths::fold(p.path)] = SimLeaf{p.byte, p.bit, LeafType{p.type.type, p.type.length}};
            ProgramBuilder builder(lookup, db, cpu.type_objects_);
            if (auto ok = builder.build(b, placed->length); !ok) return std::unexpected(f.name + ": " + ok.error());
            // The block is made from db before db is moved away in the next statement. The two
            // lists grow together, so one index means the same DB in both.
            cpu.blocks_.push_back(data_block(db.name, db.number, db.members));
            cpu.dbs_.push_back(std::move(db));
        }
    }
    return cpu;
}

// Gives direct access to a DB's memory, or null when no DB has that number. The pointer leads to
// the live image, so changes made through it show in the next read and pass no access check.
std::vector<std::uint8_t>* SymbolicCpu::image(std::uint16_t db) {
    for (auto& d : dbs_)
        if (d.number == db) return &d.image;
    return nullptr;
}

}  // namespace ostra::s7::plus
