/*
 * Checks how a proposed download name becomes a path: safe_file_name reduces it to a bare name,
 * and unused_path picks one that is not taken. The test supplies the existence check itself, so no
 * real files are needed.
 */
#include "download_target.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vantrel::shell {
namespace {

struct NameCase {
    const char* proposed;
    const char* safe;
};

const NameCase kNames[] = {
    {"vantrel-log.csv", "vantrel-log.csv"},
    {"../../.bashrc", "bashrc"},
    {"/etc/passwd", "passwd"},
    {"dir\\evil.csv", "evil.csv"},
    {"..", "download"},
    {"", "download"},
    {"a\nb\tc.csv", "abc.csv"},
    {"  log.csv  ", "log.csv"},
};

TEST(DownloadTarget, NamesStayInsideTheFolder) {
    for (const auto& c : kNames) EXPECT_EQ(safe_file_name(c.proposed), c.safe) << c.proposed;
}

TEST(DownloadTarget, ExistingFilesAreNotOverwritten) {
    const std::set<std::filesystem::path> present{"/d/log.csv", "/d/log (2).csv", "/d/README"};
    auto exists = [&](const std::filesystem::path& p) { return present.contains(p); };
    EXPECT_EQ(unused_path("/d", "new.csv", exists), "/d/new.csv");
    // log.csv and log (2).csv are taken, so the count reaches 3 and goes before the extension.
    // README has no extension, so its number goes at the end.
    EXPECT_EQ(unused_path("/d", "log.csv", exists), "/d/log (3).csv");
    EXPECT_EQ(unused_path("/d", "README", exists), "/d/README (2)");
}

}  // namespace
}  // namespace vantrel::shell
