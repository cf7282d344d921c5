#include "vantrel/publish/mqtt_link.hpp"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::publish {

namespace {

// The library's global setup must run before any client is created, and once is enough for all
// links.
std::once_flag library_ready;

std::string error_text(int rc) {
    // For this code the library's text comes from errno, so it has to be called before anything
    // else can change errno.
    if (rc == MOSQ_ERR_ERRNO) return std::string("system error: ") + mosquitto_strerror(rc);
    return mosquitto_strerror(rc);
}

}  // namespace

struct MqttLink::Impl {
    mosquitto* mosq = nullptr;
    LinkEvents events;
    bool running = false;
    // Kept by the shared loop: when to try the broker again after a loss.
    std::chrono::steady_clock::time_point retry_at{};
    std::chrono::seconds retry_delay{1};
    bool down = false;

    // Frees the client on start()'s early returns too. The network thread must have ended by then,
    // as it uses both the client and this object.
    ~Impl() {
        if (mosq) mosquitto_destroy(mosq);
    }

    static Impl& of(void* obj) { return *static_cast<Impl*>(obj); }
    static void on_connect(mosquitto*, void* obj, int rc) {
        auto& self = of(obj);
        if (rc == 0) {
            self.down = false;
            self.retry_delay = std::chrono::seconds(1);
            if (self.events.connected) self.events.connected();
        } else if (self.events.lost) {
            self.events.lost(mosquitto_connack_string(rc));
        }
    }
    static void on_disconnect(mosquitto*, void* obj, int rc) {
        auto& self = of(obj);
        self.lost_now();
        if (self.events.lost) self.events.lost(rc == 0 ? "disconnected" : "connection lost: " + error_text(rc));
    }
    void lost_now() {
        down = true;
        retry_at = std::chrono::steady_clock::now() + retry_delay;
        retry_delay = std::min(retry_delay * 2, std::chrono::seconds(2));
    }
    static void on_publish(mosquitto*, void* obj, int mid) {
        auto& self = of(obj);
        if (self.events.acknowledged) self.events.acknowledged(mid);
    }
};

namespace {

// One thread and one poll() for every broker link of the process. The library's
// own thread per link waits in select(), which cannot watch a socket numbered
// past 1,023: with hundreds of links (PLC sockets, recording files) most links
// never got their CONNECT out, and a thread each is a thousand threads.
class LinkLoop {
public:
    static LinkLoop& instance() {
        static LinkLoop* loop = new LinkLoop();  // lives as long as the process: links may stop at exit
        return *loop;
    }
    void add(MqttLink::Impl* link) {
        std::lock_guard lock(m_);
        links_.push_back(link);
        wake();
    }
    // Once back, the loop touches the link no more.
    void remove(MqttLink::Impl* link) {
        wake();
        std::lock_guard lock(m_);
        std::erase(links_, link);
    }
    // Something was queued from another thread: write it now, not at the next timeout.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }

private:
    LinkLoop() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { std::thread([this] { run(); }).detach(); }

    void run() {
        std::vector<pollfd> fds;
        std::vector<MqttLink::Impl*> polled;
        for (;;) {
            fds.clear();
            polled.clear();
            fds.push_back({wake_fd_, POLLIN, 0});
            {
                std::lock_guard lock(m_);
                for (auto* l : links_) {
                    const int fd = mosquitto_socket(l->mosq);
                    if (fd < 0) continue;
                    fds.push_back({fd, static_cast<short>(POLLIN | (mosquitto_want_write(l->mosq) ? POLLOUT : 0)), 0});
                    polled.push_back(l);
                }
            }
            ::poll(fds.data(), fds.size(), 100);
            if (fds[0].revents & POLLIN) {
                std::uint64_t n = 0;
                [[maybe_unused]] auto r = ::read(wake_fd_, &n, sizeof n);
            }
            std::lock_guard lock(m_);
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                auto* l = polled[i];
                if (std::find(links_.begin(), links_.end(), l) == links_.end()) continue;  // removed meanwhile
                if (mosquitto_socket(l->mosq) != fds[i + 1].fd) continue;
                const short ev = fds[i + 1].revents;
                if (ev & (POLLIN | POLLERR | POLLHUP)) mosquitto_loop_read(l->mosq, 16);
                if (mosquitto_socket(l->mosq) >= 0 && (ev & POLLOUT || mosquitto_want_write(l->mosq)))
                    mosquitto_loop_write(l->mosq, 16);
            }
            for (auto* l : links_) {
                if (mosquitto_socket(l->mosq) >= 0) {
                    mosquitto_loop_misc(l->mosq);  // keepalive, and the losses it finds
                } else if (!l->down) {
                    l->lost_now();
                } else if (now >= l->retry_at) {
                    // The broker is back or not: a refused attempt is told as a loss.
                    if (int rc = mosquitto_reconnect_async(l->mosq); rc != MOSQ_ERR_SUCCESS) {
                        const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
                        l->lost_now();
                        if (l->events.lost) l->events.lost("connect failed: " + why);
                    }
                }
            }
        }
    }

    int wake_fd_;
    std::mutex m_;
    std::vector<MqttLink::Impl*> links_;
};

}  // namespace

MqttLink::MqttLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MqttLink::~MqttLink() { stop(); }

std::expected<std::unique_ptr<MqttLink>, std::string> MqttLink::start(const BrokerSettings& s, const std::string& will_topic,
                                                                       std::string_view will_payload, LinkEvents events) {
    std::call_once(library_ready, [] { mosquitto_lib_init(); });
    auto impl = std::make_unique<Impl>();
    impl->events = std::move(events);
    // A clean session: what is in flight is the client's to resend, and a broker
    // restart must not hand back a half-remembered session.
    impl->mosq = mosquitto_new(s.client_id.empty() ? nullptr : s.client_id.c_str(), true, impl.get());
    if (!impl->mosq) return std::unexpected("Cannot create the MQTT client");
    auto* m = impl->mosq;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(m, s.max_in_flight);
    mosquitto_connect_callback_set(m, &Impl::on_connect);
    mosquitto_disconnect_callback_set(m, &Impl::on_disconnect);
    mosquitto_publish_callback_set(m, &Impl::on_publish);
    if (int rc = mosquitto_will_set(m, will_topic.c_str(), static_cast<int>(will_payload.size()), will_payload.data(), 1, true);
        rc != MOSQ_ERR_SUCCESS)
        return std::unexpected("Cannot set the last will: " + error_text(rc));
    if (!s.username.empty()) {
        if (int rc = mosquitto_username_pw_set(m, s.username.c_str(), s.password.empty() ? nullptr : s.password.c_str());
            rc != MOSQ_ERR_SUCCESS)
            return std::unexpected("Cannot set the user name: " + error_text(rc));
    }
    if (s.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (s.ca_file.empty()) rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else rc = mosquitto_tls_set(m, s.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return std::unexpected("Cannot set up TLS: " + error_text(rc));
    }
    // Packets queued from other threads are written by the shared loop.
    mosquitto_threaded_set(m, true);
    // A broker that is not there yet is no error: the loop keeps trying.
    if (int rc = mosquitto_connect_async(m, s.host.c_str(), s.port, static_cast<int>(s.keepalive_s)); rc != MOSQ_ERR_SUCCESS) {
        if (rc != MOSQ_ERR_ERRNO) return std::unexpected("Cannot connect to the broker " + s.host + ": " + error_text(rc));
        if (impl->events.lost) impl->events.lost("connect failed: " + std::string(std::strerror(errno)));
        impl->lost_now();
    }
    impl->running = true;
    LinkLoop::instance().add(impl.get());
    return std::unique_ptr<MqttLink>(new MqttLink(std::move(impl)));
}

std::expected<int, std::string> MqttLink::publish(const std::string& topic, std::string_view payload) {
    int mid = 0;
    const int rc = mosquitto_publish(impl_->mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
        LinkLoop::instance().wake();
        return mid;
    }
    return std::unexpected(error_text(rc));
}

void MqttLink::stop() {
    if (!impl_ || !impl_->running) return;
    impl_->running = false;
    LinkLoop::instance().remove(impl_.get());
    // Off the loop now: this thread says goodbye itself, briefly.
    if (mosquitto_disconnect(impl_->mosq) == MOSQ_ERR_SUCCESS)
        for (int i = 0; i < 50 && mosquitto_want_write(impl_->mosq) && mosquitto_socket(impl_->mosq) >= 0; ++i)
            if (mosquitto_loop_write(impl_->mosq, 16) != MOSQ_ERR_SUCCESS) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace vantrel::publish
