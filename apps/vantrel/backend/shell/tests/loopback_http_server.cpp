/*
 * Serves prepared HTTP answers from one background thread, one connection at a time. Tests set
 * routes from their own thread while the server thread looks them up, so one mutex guards both the
 * routes and the list of requested paths. A connection carries one request and one answer, then it
 * is closed.
 */
#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantrel::shell::test {

LoopbackHttpServer::LoopbackHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0, so bind takes a free port from the kernel and getsockname writes the
    // chosen number back into addr.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and the port is known, because the thread uses the
    // socket at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The flag is set before shutdown wakes the blocked accept4, so the loop sees it and ends.
    // Closing waits for the join, so the thread cannot use a descriptor number that has been given
    // out again.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
}

void LoopbackHttpServer::route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> LoopbackHttpServer::requested_paths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void LoopbackHttpServer::serve() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::answer(int fd) {
    std::string request;
    char buf[2048];
    // The headers may arrive in several pieces, so reading goes on until the blank line. A request
    // body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    // For "GET /release HTTP/1.1" the spaces are at 3 and 12, which leaves the 8 characters of
    // /release.
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r{404, "no such path", "text/plain"};
    {
        // The route is copied under the lock, so the slow sending below does not hold up the
        // test's thread.
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
        if (const auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Status") + "\r\n";
    head += "Content-Type: " + r.content_type + "\r\nConnection: close\r\n";
    // States the full body size even when cut_after sends less; that is what makes a cut answer
    // look broken to the client.
    if (r.send_length && r.status != 204) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";
    auto send_all = [fd](const char* p, std::size_t n) {
        while (n > 0) {
            // send may take only part of the data. MSG_NOSIGNAL turns a client that has gone away
            // into an error here, where SIGPIPE would end the test program.
            const auto sent = ::send(fd, p, n, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            p += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    };
    if (!send_all(head.data(), head.size())) return;
    const std::size_t end = std::min(r.cut_after, r.body.size());
    // chunk must be above 0, or the loop would not advance. A body of 10000 bytes with the default
    // chunk goes out as 4096, 4096 and 1808.
    for (std::size_t at = 0; at < end; at += r.chunk) {
        if (!send_all(r.body.data() + at, std::min(r.chunk, end - at))) return;
        // Separate writes, so the client sees the body arrive in several pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vantrel::shell::test
