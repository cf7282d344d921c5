/*
 * Wraps a libmosquitto client and its network thread. start() configures the client, launches the
 * thread and asks for a connection; from then on the library's C callbacks find the Impl through
 * their user pointer and forward to LinkEvents on that thread. publish() hands messages to the
 * library and returns the id that a later acknowledgement carries. stop() ends the thread, which
 * must happen before the client is destroyed.
 */
#include "vantrel/publish/mqtt_link.hpp"

#include <mosquitto.h>

#include <mutex>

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

    // Frees the client on start()'s early returns too. The network thread must have ended by then,
    // as it uses both the client and this object.
    ~Impl() {
        if (mosq) mosquitto_destroy(mosq);
    }

    // The pointer stays valid when ownership moves into the MqttLink, because the Impl itself
    // stays put on the heap.
    static Impl& of(void* obj) { return *static_cast<Impl*>(obj); }
    static void on_connect(mosquitto*, void* obj, int rc) {
        auto& self = of(obj);
        if (rc == 0) {
            if (self.events.connected) self.events.connected();
        } else if (self.events.lost) {
            self.events.lost(mosquitto_connack_string(rc));
        }
    }
    static void on_disconnect(mosquitto*, void* obj, int rc) {
        auto& self = of(obj);
        // Code 0 means this side asked for the disconnect, so stop() can lead to a lost event as
        // well.
        if (self.events.lost) self.events.lost(rc == 0 ? "disconnected" : "connection lost: " + error_text(rc));
    }
    // At QoS 1, the level publish() uses, the library calls this when the broker's PUBACK arrives,
    // not when the message is sent.
    static void on_publish(mosquitto*, void* obj, int mid) {
        auto& self = of(obj);
        if (self.events.acknowledged) self.events.acknowledged(mid);
    }
};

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
    // Short: a plant broker back after a restart should get the queue within seconds.
    mosquitto_reconnect_delay_set(m, 1, 2, true);
    mosquitto_connect_callback_set(m, &Impl::on_connect);
    mosquitto_disconnect_callback_set(m, &Impl::on_disconnect);
    mosquitto_publish_callback_set(m, &Impl::on_publish);
    // The will travels in the CONNECT packet, so it has to be set before connecting.
    if (int rc = mosquitto_will_set(m, will_topic.c_str(), static_cast<int>(will_payload.size()), will_payload.data(), 1, true);
        rc != MOSQ_ERR_SUCCESS)
        return std::unexpected("Cannot set the last will: " + error_text(rc));
    if (!s.username.empty()) {
        // An empty password is passed as null, meaning none is sent.
        if (int rc = mosquitto_username_pw_set(m, s.username.c_str(), s.password.empty() ? nullptr : s.password.c_str());
            rc != MOSQ_ERR_SUCCESS)
            return std::unexpected("Cannot set the user name: " + error_text(rc));
    }
    if (s.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        // With no CA file the system's certificates are used. The null arguments in the other
        // branch mean no client certificate is presented.
        if (s.ca_file.empty()) rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else rc = mosquitto_tls_set(m, s.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return std::unexpected("Cannot set up TLS: " + error_text(rc));
    }
    if (int rc = mosquitto_loop_start(m); rc != MOSQ_ERR_SUCCESS)
        return std::unexpected("Cannot start the MQTT client's thread: " + error_text(rc));
    impl->running = true;
    // A broker that is not there yet is no error: the thread keeps trying.
    if (int rc = mosquitto_connect_async(m, s.host.c_str(), s.port, static_cast<int>(s.keepalive_s));
        rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        // No disconnect was requested, so the thread would not end by itself; force cancels it
        // before the Impl is destroyed.
        mosquitto_loop_stop(m, true);
        impl->running = false;
        return std::unexpected("Cannot connect to the broker " + s.host + ": " + error_text(rc));
    }
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<MqttLink>(new MqttLink(std::move(impl)));
}

std::expected<int, std::string> MqttLink::publish(const std::string& topic, std::string_view payload) {
    int mid = 0;
    const int rc = mosquitto_publish(impl_->mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    // Without a connection the library still queues a QoS 1 message under this id, so that code
    // counts as accepted.
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) return mid;
    return std::unexpected(error_text(rc));
}

void MqttLink::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!impl_ || !impl_->running) return;
    impl_->running = false;
    mosquitto_disconnect(impl_->mosq);
    // Waits for the thread, which ends because of the disconnect just requested; the other order
    // would wait without end. A callback may still run meanwhile, so the caller must not hold a
    // lock that the callbacks take.
    mosquitto_loop_stop(impl_->mosq, false);
}

}  // namespace vantrel::publish
