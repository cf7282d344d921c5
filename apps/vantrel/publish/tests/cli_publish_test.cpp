// vantrel-cli publish against `vantrel-cli sim --template motor` and Debian's mosquitto.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"

extern char** environ;

using testing_support::MosquittoBroker;
using testing_support::MqttSubscriber;
using testing_support::Received;
using namespace std::chrono_literals;

namespace {

// A child vantrel-cli, ended when the test ends however it ends.
struct Child {
    pid_t pid = -1;
    int out = -1;
    explicit Child(std::vector<std::string> args) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        args.insert(args.begin(), VANTREL_CLI);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, VANTREL_CLI, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out = p[0];
    }
    std::string line() const {
        std::string l;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') l += c;
        return l;
    }
    int end(int sig) {
        int status = -1;
        if (pid > 0) ::kill(pid, sig), ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~Child() {
        end(SIGKILL);
        if (out >= 0) ::close(out);
    }
};

class CliPublish : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(broker.start());
        const auto first = sim.line();
        ASSERT_TRUE(first.starts_with("Simulator listening on 127.0.0.1:")) << first;
        port = first.substr(first.rfind(':') + 1);
        port = port.substr(0, port.find(' '));
    }
    std::vector<std::string> publish_args() const {
        return {"publish", "--host", "127.0.0.1", "--port", port, "--broker", broker.url(), "--topic", "plant",
                "--device", "motor", "--interval-ms", "100", "speed=DB1.DBD0:Real", "DB1.DBD4:Real", "DB1.DBX20.0:Bool"};
    }
    MosquittoBroker broker;
    Child sim{{"sim", "--template", "motor", "--bind", "127.0.0.1", "--port", "0"}};
    std::string port;
};

TEST_F(CliPublish, EachTagAndTheStateAreRetainedForMosquittoSub) {
    auto args = publish_args();
    args.erase(args.end() - 3);  // the name=ADDRESS form is not one read takes
    args.insert(args.end() - 2, "DB1.DBD0:Real");
    args.insert(args.begin() + 1, {"--count", "5"});
    Child pub(args);
    int status = 0;
    ::waitpid(pub.pid, &status, 0);
    pub.pid = -1;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Retained: a subscriber arriving afterwards still gets each topic's last message.
    const std::string cmd = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                            " -t 'plant/#' -v -W 2 -C 4 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> seen;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        seen[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
    }
    ::pclose(p);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["plant/motor/$state"], "offline");
    for (const char* tag : {"plant/motor/DB1.DBD0", "plant/motor/DB1.DBD4", "plant/motor/DB1.DBX20.0"}) {
        const auto j = nlohmann::json::parse(seen[tag]);
        EXPECT_EQ(j["q"], "good") << tag;
        EXPECT_TRUE(j["t"].get<std::string>().ends_with("Z")) << tag;
        EXPECT_FALSE(j["v"].is_null()) << tag;
    }
}

// The broker stops for 5 s: every poll's value still arrives, in order. The only
// repeat allowed is QoS 1's own: the message in flight at the moment the broker
// went down, sent again because its acknowledgement never came.
TEST_F(CliPublish, ABrokerOutageLosesNothingAndRepeatsNothing) {
    MqttSubscriber sub(broker.port(), "plant/motor/DB1.DBD4", "cli-outage-watcher");
    ASSERT_TRUE(sub.wait_subscribed());
    auto args = publish_args();
    args.erase(args.end() - 3);
    Child pub(args);
    std::this_thread::sleep_for(1s);
    broker.stop();
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(broker.start());
    std::this_thread::sleep_for(3s);
    const int status = pub.end(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::this_thread::sleep_for(1500ms);  // the subscriber reconnects and takes what the broker kept for it
    std::vector<std::string> times;
    for (const auto& m : sub.messages())
        if (!m.retained) times.push_back(nlohmann::json::parse(m.payload)["t"].get<std::string>());
    const auto before = times.size();
    times.erase(std::unique(times.begin(), times.end()), times.end());
    EXPECT_LE(before - times.size(), 3u) << "only what was in flight at the stop may come twice";
    ASSERT_GT(times.size(), 80u) << "about ten polls a second for 9 s";
    for (std::size_t i = 1; i < times.size(); ++i) {
        ASSERT_LT(times[i - 1], times[i]) << "out of order or repeated at " << i;
        // ISO times of one day compare as text; a gap would be a lost poll.
        const auto ms = [](const std::string& t) { return std::stoi(t.substr(17, 2)) * 1000 + std::stoi(t.substr(20, 3)); };
        const int gap = (ms(times[i]) - ms(times[i - 1]) + 60000) % 60000;
        EXPECT_LT(gap, 400) << "a poll is missing between " << times[i - 1] << " and " << times[i];
    }
}

}  // namespace
