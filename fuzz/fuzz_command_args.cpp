// The command argument reader fed arbitrary JSON text, read with the argument
// list of every command: each read ends in values or in one error text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "vantrel/args.hpp"
#include "vantrel/json_text.hpp"
#include "vantrel/records.hpp"
#include "vantrel/tag_values.hpp"

using namespace vantrel;

namespace {
// A refusal always says why, whether it is a plain text or a command error.
std::string_view why(const std::string& text) { return text; }
std::string_view why(const CommandError& e) { return e.text; }

// Traps when a result failed without saying why; a success passes whatever it holds. The why
// overloads let one template take plain text errors and CommandError alike.
template <class R>
void check(const R& r) {
    if (!r && why(r.error()).empty()) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Text that is refused here ends the run, so the argument lists below only see input that
    // parsed.
    auto root = parse_json_keeping_duplicates(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!root) {
        if (root.error().empty()) __builtin_trap();
        return 0;
    }
    // Names and template types pair up by position: "deviceId" reads as a string, "config" as an
    // S7Config.
    check(Args("connect", *root).read<std::string, ostra::s7::S7Config>("deviceId", "config"));
    auto tags = Args("read_tags", *root).read<std::string, std::vector<TagSpec>>("deviceId", "tags");
    check(tags);
    // A list that reads can still hold a tag that does not convert, so each one's to_tag result is
    // checked too.
    if (tags)
        for (const auto& t : std::get<1>(*tags)) check(t.to_tag());
    auto write = Args("write_tag", *root).read<std::string, std::string, std::string, Json>("deviceId", "address",
                                                                                          "dataType", "value");
    check(write);
    if (write) {
        check(coerce_value(std::get<2>(*write), std::get<3>(*write)));
        // The same value is also tried against four fixed types, so these conversions run even
        // when the input's own dataType is another one or no type at all. The results are dropped:
        // a refusal is fine here and its text is not checked.
        for (auto type : {ostra::s7::S7DataType::Bool, ostra::s7::S7DataType::DWord, ostra::s7::S7DataType::Real,
                          ostra::s7::S7DataType::String})
            (void)coerce_value(type, std::get<3>(*write));
    }
    check(Args("upload_block_to_file", *root)
              .read<std::string, std::string, std::uint16_t, std::string>("deviceId", "blockType", "blockNumber",
                                                                          "filePath"));
    check(Args("sim_start", *root).read<std::vector<SimPointDef>, std::uint16_t>("points", "port"));
    check(Args("sim_set_value", *root).read<std::string, std::string, double>("address", "dataType", "value"));
    check(Args("sim_set_bool", *root).read<std::string, bool>("address", "active"));
    check(Args("open_url", *root).read<std::string>("url"));
    return 0;
}
