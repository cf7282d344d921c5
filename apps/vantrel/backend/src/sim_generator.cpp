#include "vantrel/sim_generator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "vantrel/sim_values.hpp"

namespace vantrel::sim {

using ostra::s7::S7Server;
using ostra::s7::S7ServerPoint;

bool bool_at(const TemplatePoint& p, double t) {
    if (!p.on) return p.base >= 0.5;
    const double into_period = t - std::floor(t / p.period) * p.period;
    return into_period >= p.period - *p.on;
}

double value_at(const TemplatePoint& p, double t, double r) {
    double v = p.base + std::sin(2 * std::numbers::pi * t / p.period) * p.variance + (r - 0.5) * p.noise;
    if (p.min) v = std::max(*p.min, v);
    if (p.max) v = std::min(*p.max, v);
    return v;
}

std::chrono::milliseconds tick_period(const Template& t) {
    double fastest = 20.0;  // seconds: slower curves still get a tick a second
    for (const auto& p : t.points)
        if (!p.is_bool && p.variance != 0) fastest = std::min(fastest, p.period);
    return std::chrono::milliseconds(std::clamp<long long>(std::llround(fastest * 1000 / 20), 100, 1000));
}

std::expected<std::vector<S7ServerPoint>, std::string> start_points(const Template& t) {
    std::vector<SimPointDef> defs;
    defs.reserve(t.points.size());
    for (const auto& p : t.points) defs.push_back({p.address, p.data_type, p.base});
    auto points = sim_points(defs);
    if (!points) return std::unexpected("template '" + t.key + "': " + points.error());
    return points;
}

Generator::Generator(asio::any_io_executor executor, std::shared_ptr<S7Server> server, std::string key,
                     std::vector<Feed> feeds, std::chrono::milliseconds period, double clock_start)
    : timer_(std::move(executor)), server_(std::move(server)), key_(std::move(key)), feeds_(std::move(feeds)),
      period_(period), clock_start_(clock_start) {}

std::expected<std::shared_ptr<Generator>, std::string> Generator::start(asio::any_io_executor executor,
                                                                        std::shared_ptr<S7Server> server,
                                                                        const Template& source, double clock_start) {
    std::vector<Feed> feeds;
    feeds.reserve(source.points.size());
    for (const auto& p : source.points) {
        auto tag = sim_tag(p.address, p.data_type);
        if (!tag) return std::unexpected("template '" + source.key + "' point '" + p.key + "': " + tag.error());
        feeds.push_back({p, std::move(*tag)});
    }
    auto g = std::make_shared<Generator>(executor, std::move(server), source.key, std::move(feeds),
                                         tick_period(source), clock_start);
    // The task holds its generator, so it lives until the task ends.
    asio::co_spawn(executor, [g]() { return g->run(); }, [](std::exception_ptr) {});
    return g;
}

void Generator::stop() {
    if (stopped_.exchange(true)) return;
    // The timer belongs to its executor's thread: cancelled there.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> Generator::run() {
    std::mt19937_64 rng(std::random_device{}());
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto origin = std::chrono::steady_clock::now();
    for (long tick = 1; !stopped_; ++tick) {
        // Ticks keep to the origin's grid, so slow writes do not make the clock drift.
        timer_.expires_at(origin + tick * period_);
        auto [ec] = co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec || stopped_) co_return;
        // After a stall the missed ticks are dropped, not written in a burst.
        while (origin + (tick + 1) * period_ <= std::chrono::steady_clock::now()) ++tick;
        // In STOP the program does not run, so nothing moves the values.
        if (!server_->program_running()) continue;
        const double t = clock_start_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
        for (const auto& f : feeds_) {
            // Awaitables are built apart from co_await: g++ 12 mishandles temporaries inside it.
            if (f.point.is_bool) {
                auto op = server_->set_bool(f.tag, bool_at(f.point, t));
                co_await std::move(op);
            } else {
                const auto value = sim_value(f.tag.data_type, value_at(f.point, t, uniform(rng)));
                if (!value) continue;  // a text-like point has no curve to follow
                auto op = server_->set_value(f.tag, *value);
                co_await std::move(op);
            }
        }
    }
}

}  // namespace vantrel::sim
