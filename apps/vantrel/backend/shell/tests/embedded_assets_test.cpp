// The page packed into the executable is the page on disk, served with the right types.
#include "embedded_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mime_type.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

// The packer takes the page's build when it exists, the placeholder page otherwise.
fs::path packed_root() {
    // The index file decides, not the folder, so an empty dist folder still means the placeholder.
    // This choice must match the packer's, or the comparisons below are made against the wrong
    // page.
    const fs::path dist = VANTREL_TEST_UI_DIST;
    return fs::exists(dist / "index.html") ? dist : fs::path(VANTREL_TEST_PLACEHOLDER);
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector, not
// an error.
std::vector<unsigned char> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryFileOfThePageIsServedWithItsType) {
    const auto root = packed_root();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Builds the path as the page would request it: root/assets/a.js becomes /assets/a.js.
        const auto rel = "/" + fs::relative(entry.path(), root).generic_string();
        const auto answer = serve_asset(packed_ui_assets(), rel);
        ASSERT_EQ(answer.status, AssetStatus::Found) << rel;
        EXPECT_EQ(answer.body, read_file(entry.path())) << rel;
        EXPECT_EQ(answer.content_type, mime_type_for(rel)) << rel;
        // Needed besides the comparison above, which would also pass for an unknown extension,
        // since both sides would then give the same default type.
        EXPECT_NE(answer.content_type, "application/octet-stream") << rel << " has no known type";
    }
    // The loop finds files missing from the pack; the equal count also rules out packed files that
    // are no longer on disk.
    EXPECT_EQ(files, packed_ui_assets().size());
}

// The query and the fragment play no part in the lookup, and both the empty path and "/" lead to
// the index.
TEST(EmbeddedAssets, RootAndQueryServeTheIndex) {
    for (const char* path : {"/", "", "/index.html?token=x", "/#devices"}) {
        const auto answer = serve_asset(packed_ui_assets(), path);
        ASSERT_EQ(answer.status, AssetStatus::Found) << path;
        EXPECT_EQ(answer.content_type, "text/html");
    }
}

// Names must match exactly, including case. Paths with dot segments are refused even where
// resolving them would lead back to index.html, and so is the percent-encoded form.
TEST(EmbeddedAssets, AnythingElseIsNotFound) {
    for (const char* path : {"/missing.js", "/assets/", "/../index.html", "/etc/passwd", "//etc/passwd",
                             "/assets/../../index.html", "/%2e%2e/index.html", "/INDEX.HTML"}) {
        const auto answer = serve_asset(packed_ui_assets(), path);
        EXPECT_EQ(answer.status, AssetStatus::NotFound) << path;
        EXPECT_TRUE(answer.body.empty()) << path;
    }
}

struct TypeCase {
    const char* path;
    const char* type;
};

// logo.SVG shows that the case of an extension is ignored here, unlike in asset names. Makefile
// has no extension and gets the default type.
const TypeCase kTypes[] = {
    {"index.html", "text/html"},    {"assets/index-4f2a.js", "text/javascript"},
    {"assets/index-91bc.css", "text/css"}, {"assets/logo.SVG", "image/svg+xml"},
    {"icons/32x32.png", "image/png"},              {"assets/font.woff2", "font/woff2"},
    {"data.bin", "application/octet-stream"},      {"Makefile", "application/octet-stream"},
};

TEST(EmbeddedAssets, TypesByExtension) {
    for (const auto& c : kTypes) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(EmbeddedAssets, IconsArePacked) {
    // All five where the build had the icon tools; none otherwise.
    const auto icons = packed_icons();
    // Missing icon tools are a property of the build machine, so the test is skipped and does not
    // fail.
    if (icons.empty()) GTEST_SKIP() << "built without rsvg-convert/ImageMagick";
    for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.ico", "icon.icns"}) {
        const auto answer = serve_asset(icons, name);
        ASSERT_EQ(answer.status, AssetStatus::Found) << name;
        EXPECT_GT(answer.body.size(), 100u) << name;
    }
    const auto png = serve_asset(icons, "128x128@2x.png").body;
    // PNG signature, then the IHDR width and height: 256 × 256.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
    // PNG stores the width at byte 16 and the height at byte 20, highest byte first. The value 256
    // is 0, 0, 1, 0, so only 1 << 8 adds to the result. The name gives the same size: 128 at scale
    // 2.
    EXPECT_EQ((png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19]), 256);
    EXPECT_EQ((png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23]), 256);
}

}  // namespace
}  // namespace vantrel::shell
