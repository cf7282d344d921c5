#pragma once
// A subscriber for tests and benchmarks, on libmosquitto's own thread. With a
// client id it keeps a session (clean session off), so a broker that saves its
// state holds QoS 1 messages for it across a restart; it reconnects by itself.
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;  // a broker's stored copy, not a live forward
    std::chrono::steady_clock::time_point at;
};

class MqttSubscriber {
public:
    MqttSubscriber(int port, std::string filter, std::string client_id = {}) : filter_(std::move(filter)) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), client_id.empty(), this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* obj, int rc) {
            auto* self = static_cast<MqttSubscriber*>(obj);
            if (rc == 0) mosquitto_subscribe(m, nullptr, self->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* obj, int, int, const int*) {
            auto* self = static_cast<MqttSubscriber*>(obj);
            std::lock_guard lock(self->m_);
            ++self->subscribed_;
            self->cv_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* msg) {
            auto* self = static_cast<MqttSubscriber*>(obj);
            Received r{msg->topic, std::string(static_cast<const char*>(msg->payload), std::size_t(msg->payloadlen)),
                       msg->retain, std::chrono::steady_clock::now()};
            std::function<void(const Received&)> hook;
            {
                std::lock_guard lock(self->m_);
                hook = self->on_message;
                if (self->keep) self->messages_.push_back(r);
                self->cv_.notify_all();
            }
            if (hook) hook(r);
        });
        mosquitto_loop_start(mosq_);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
    }
    ~MqttSubscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    bool wait_subscribed(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return subscribed_ > 0; });
    }
    // Waits until pred holds over the messages so far.
    bool wait_for(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return pred(messages_); });
    }
    std::vector<Received> messages() const {
        std::lock_guard lock(m_);
        return messages_;
    }

    // Called on the client's thread for each message; set before traffic starts.
    std::function<void(const Received&)> on_message;
    bool keep = true;

private:
    mosquitto* mosq_ = nullptr;
    std::string filter_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Received> messages_;
    int subscribed_ = 0;
};

}  // namespace testing_support
