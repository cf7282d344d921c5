// Requests per poll for a few tag lists: one item per tag as the plan used to
// be built, the merged plan, and the lower bound (the tags' value bytes over
// what one answer carries). Counts, not times: the figures do not flake.
#include <cstdio>
#include <string>
#include <vector>

#include "ostra/s7/types.hpp"
#include "client/read_plan.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

namespace {

// Builds four fixed tag lists, turns each tag into a ReadUnit and plans the reads at three PDU
// sizes, once with one item per tag and once merged. Each pair of request counts is printed beside
// a lower bound worked out from the value bytes alone. The parse result is dereferenced here
// without a check, so an address built in tag_lists must be one that parses.
S7Tag tag(const std::string& address) { return *S7Tag::parse_address(address); }

struct TagList {
    const char* name;
    std::vector<S7Tag> tags;
};

std::vector<TagList> tag_lists() {
    std::vector<TagList> lists;
    // Each reference into lists is used only until the next emplace_back, which may reallocate and
    // leave it dangling.
    auto& dense = lists.emplace_back(TagList{"200 words in one DB", {}});
    for (int i = 0; i < 200; ++i) dense.tags.push_back(tag("DB1.DBW" + std::to_string(2 * i)));

    auto& scattered = lists.emplace_back(TagList{"200 scattered over 4 DBs, M, I", {}});
    const char* blocks[] = {"DB1.DBW", "DB2.DBD", "DB5.DBW", "DB10.DBB", "MW", "IW"};
    for (int i = 0; i < 200; ++i) {
        // b picks the block and n numbers the places within it: i = 20 gives b = 2, n = 3, place =
        // 4 and the address DB5.DBW8, with place 3 left out.
        const int b = i % 6, n = i / 6;
        // Every fourth place left out, as a program's data rarely has every address in use.
        const int place = n + n / 3;
        // The width follows the order of blocks: DBD takes 4 bytes, DBB 1 and the rest 2, so
        // neighbouring places touch but never overlap.
        const int size = b == 1 ? 4 : b == 3 ? 1 : 2;
        scattered.tags.push_back(tag(blocks[b] + std::to_string(place * size)));
    }

    auto& mixed = lists.emplace_back(TagList{"120 mixed sizes, bits and strings", {}});
    for (int i = 0; i < 120; ++i) {
        const std::string at = std::to_string(i * 6);
        switch (i % 5) {
            case 0: mixed.tags.push_back(tag("DB3.DBX" + at + "." + std::to_string(i % 8))); break;
            case 1: mixed.tags.push_back(tag("DB3.DBB" + at)); break;
            case 2: mixed.tags.push_back(tag("DB3.DBW" + at)); break;
            case 3: mixed.tags.push_back(tag("DB3.DBD" + at)); break;
            default: {
                S7Tag t = tag("DB4.DBB" + std::to_string(i * 20));
                t.count = 18;
                mixed.tags.push_back(t);
            }
        }
    }

    auto& sparse = lists.emplace_back(TagList{"100 words 100 bytes apart", {}});
    for (int i = 0; i < 100; ++i) sparse.tags.push_back(tag("DB9.DBW" + std::to_string(i * 100)));
    return lists;
}

}  // namespace

int main() {
    std::printf("read requests per poll (lower bound: value bytes over one answer's room)\n");
    std::printf("%-34s %5s %7s %7s %7s\n", "tag list", "PDU", "before", "merged", "bound");
    int over = 0;
    for (const auto& list : tag_lists()) {
        std::vector<ReadUnit> units;
        std::size_t value_bytes = 0;
        for (const auto& t : list.tags) {
            units.push_back(value_unit(t));
            value_bytes += units.back().byte_length;
        }
        for (std::uint16_t pdu : {240, 480, 960}) {
            const auto before = plan_reads(units, pdu, Packing::Whole);
            const auto merged = plan_merged_reads(units, pdu);
            if (!before || !merged) return 1;
            // Only one item head is taken off, so an answer with several items holds less than
            // this and the bound may be out of reach.
            const std::size_t room = pdu - kReadResponseHead - kDataItemHead;
            // Rounds up: with a room of 200, 400 bytes need 2 requests and 401 need 3.
            const std::size_t bound = (value_bytes + room - 1) / room;
            // Counted per list and PDU size, so one list can add up to three.
            if (merged->requests.size() > bound + 1) ++over;
            std::printf("%-34s %5u %7zu %7zu %7zu\n", list.name, unsigned(pdu), before->size(), merged->requests.size(),
                        bound);
        }
    }
    std::printf("goal: at most one request above the bound; lists over it: %d\n", over);
    return 0;
}
