// vantrel-cli against a simulated S7-1500 whose DB has optimized access: the
// classic route refused as a CPU refuses it, the secured route offered beside it.
#include <string>

#include <gtest/gtest.h>

#include "cli_runner.hpp"
#include "harness.hpp"

namespace backend_test {
namespace {

std::string read_fixture(const char* name) {
    std::FILE* f = std::fopen((std::string(LAYOUT_FIXTURES "/") + name).c_str(), "rb");
    std::string text;
    if (!f) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

class SecureCli : public ::testing::Test {
protected:
    void SetUp() override {
        const Json layout = {
            {"files", Json::array({{{"name", "plant_optimized.db"}, {"text", read_fixture("plant_optimized.db")}}})},
            {"db", {{"Line", 7}}}};
        started = ok(call(backend, "sim_start",
                          {{"points", Json::array()}, {"port", 0}, {"family", "s7-1500"}, {"layout", layout}}));
        port = std::to_string(started["port"].get<int>());
    }
    vantrel::Backend backend{nullptr};
    Json started;
    std::string port;
};

TEST_F(SecureCli, AClassicReadOfTheOptimizedDbIsRefusedAndTheDoctorAdvisesTheSecuredConnection) {
    // The certificate the simulator made at start, for the user to compare.
    ASSERT_TRUE(started.contains("certificate")) << started.dump();
    EXPECT_EQ(started["certificate"].get<std::string>().size(), 32u * 3 - 1);

    auto read = run_cli({"read", "--host", "127.0.0.1", "--port", port, "DB7.DBB0"});
    EXPECT_EQ(read.code, 1);
    EXPECT_EQ(read.err, "DB7.DBB0: item error 0x05 (address out of range)\n");

    auto doctor = run_cli({"doctor", "--host", "127.0.0.1", "--port", port, "--json"});
    const auto report = Json::parse(doctor.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << doctor.out << doctor.err;
    EXPECT_EQ(report.value("verdict", ""),
              "DB7 exists but cannot be read by address: it uses optimized access; this CPU offers the secured "
              "connection: tags in optimized DBs can be read by name.");
}

}  // namespace
}  // namespace backend_test
