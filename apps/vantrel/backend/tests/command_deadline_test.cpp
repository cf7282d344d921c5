// A page command ends within one limit over all its exchanges, however long a CPU
// keeps answering in parts: the page's commands against a CPU that sends every part
// 1.5 s late with "more follows".
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "slow_parts_peer.hpp"

namespace backend_test {
namespace {

using namespace std::chrono_literals;

TEST(CommandDeadline, AnAnswerInSlowPartsEndsWithinTenLimits) {
    auto peer = slow_parts_peer(100);
    vantrel::Backend window{nullptr};
    const auto file = std::filesystem::temp_directory_path() / "vantrel-deadline-fb1.bin";
    const struct {
        const char* name;
        const char* command;
        Json args;
    } cases[] = {
        {"cpu info", "get_cpu_info", {{"deviceId", "cpu"}}},
        {"upload", "upload_block_to_file",
         {{"deviceId", "upload"}, {"blockType", "FB"}, {"blockNumber", 1}, {"filePath", file.string()}}},
    };
    for (const auto& c : cases) {
        // A connection of its own; each part comes within the exchange limit, so only the
        // command's bound (ten limits) ends it.
        ok(call(window, "connect", {{"deviceId", c.args["deviceId"]},
                                    {"config", {{"host", "127.0.0.1"}, {"port", peer->port()}, {"timeout_ms", 1600}}}}));
        const auto began = std::chrono::steady_clock::now();
        auto f = start(window, c.command, c.args.dump());
        const auto r = finish(f, 40s);
        const auto took = std::chrono::steady_clock::now() - began;
        std::printf("[ figures ] %s against 1.5 s parts at a 1600 ms limit ended after %lld ms\n", c.name,
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        EXPECT_EQ(kind(r), "timeout") << c.name << ": " << (r ? r->dump() : r.error().text);
        if (!r) {
            EXPECT_NE(r.error().text.find("time limit of 16000 ms"), std::string::npos) << c.name << ": " << r.error().text;
        }
        EXPECT_LT(took, 19s) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace backend_test
