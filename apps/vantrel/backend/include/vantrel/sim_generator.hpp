#pragma once
// The signal generator: a template's curves as pure functions of time, and
// the task that feeds a running simulator with them on a timer. The window,
// browser mode and `vantrel-cli sim` all run this one.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "ostra/s7/server.hpp"
#include "vantrel/sim_templates.hpp"

namespace vantrel::sim {

// A Bool point's state t seconds after the start: with "on", true for the last
// `on` seconds of every period (the motor's fault: off 30 s, on 30 s); other bits hold their base.
bool bool_at(const TemplatePoint& p, double t);
// A number point's value t seconds after the start, with r uniform in [0, 1):
// base + sine of the period times the variance + noise, then clamped.
double value_at(const TemplatePoint& p, double t, double r);
// How often the generator writes: a twentieth of the fastest sine, within 100 ms to 1 s.
std::chrono::milliseconds tick_period(const Template& t);
// The template's points at their base values, as the simulator starts with them.
std::expected<std::vector<ostra::s7::S7ServerPoint>, std::string> start_points(const Template& t);

// Feeds one server with one template's signals until stopped. It writes only
// while the simulated CPU runs its program (not in STOP) and never over a held
// point: what a client or the page wrote stays as written.
class Generator : public std::enable_shared_from_this<Generator> {
public:
    // clock_start is the generator's time at the first tick, in seconds.
    static std::expected<std::shared_ptr<Generator>, std::string> start(asio::any_io_executor executor,
                                                                        std::shared_ptr<ostra::s7::S7Server> server,
                                                                        const Template& source, double clock_start = 0);
    // Ends the feed; safe from any thread, a second call does nothing.
    void stop();
    const std::string& template_key() const { return key_; }

    struct Feed {
        TemplatePoint point;
        ostra::s7::S7Tag tag;
    };
    Generator(asio::any_io_executor executor, std::shared_ptr<ostra::s7::S7Server> server, std::string key,
              std::vector<Feed> feeds, std::chrono::milliseconds period, double clock_start);

private:
    asio::awaitable<void> run();

    asio::steady_timer timer_;
    std::shared_ptr<ostra::s7::S7Server> server_;
    std::string key_;
    std::vector<Feed> feeds_;
    std::chrono::milliseconds period_;
    double clock_start_;
    std::atomic<bool> stopped_{false};
};

}  // namespace vantrel::sim
