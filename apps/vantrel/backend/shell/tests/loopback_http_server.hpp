#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed answers
// by path, and answers that misbehave the way networks do.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::shell::test {

struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    bool send_length = true;             // false: the body ends when the connection closes
    std::size_t cut_after = std::string::npos;  // close the connection after this many body bytes
    std::size_t chunk = 4096;            // body written in pieces of this size
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Route r);
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> requested_paths() const;

private:
    void serve();
    void answer(int fd);

    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

}  // namespace vantrel::shell::test
