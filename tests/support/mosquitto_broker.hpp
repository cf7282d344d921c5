#pragma once
// Debian's mosquitto on loopback for tests and benchmarks: a free port, a
// generated config file and a persistence folder in a temp dir. stop() and
// start() again keep the port and the retained messages, as a broker restart does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

inline const char* mosquitto_program() {
    for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (::access(p, X_OK) == 0) return p;
    return nullptr;
}

class MosquittoBroker {
public:
    MosquittoBroker() {
        char tmpl[] = "/tmp/vantrel-broker-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        // Started as root, the broker drops to its own user, which must still write here.
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
        port_ = free_port();
        std::ofstream conf(dir_ + "/mosquitto.conf");
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "persistence true\n"
             << "persistence_location " << dir_ << "/\n"
             << "max_queued_messages 100000\n"
             << "log_dest file " << dir_ << "/mosquitto.log\n";
    }
    ~MosquittoBroker() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static bool installed() { return mosquitto_program() != nullptr; }

    // Starts the broker and waits until it takes connections.
    bool start() {
        const char* program = mosquitto_program();
        if (!program || pid_ > 0 || port_ == 0) return false;
        std::vector<std::string> args{program, "-c", dir_ + "/mosquitto.conf"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            if (accepts()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Ends it as a service stop does (it saves its state on the way out).
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    const std::string& dir() const { return dir_; }

private:
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing_support
