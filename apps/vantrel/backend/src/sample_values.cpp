/*
 * Turns PLC values into the form a recording stores. Each one becomes an integer, a real or a
 * text, and a list keeps its length, so index i of the result belongs to index i of the input.
 */
#include "vantrel/sample_values.hpp"

#include <charconv>
#include <cmath>

namespace vantrel {

using ostra::record::SampleValue;

SampleValue to_sample(const ostra::s7::S7Value& v) {
    return std::visit([](const auto& x) -> SampleValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
            return x;
        } else if constexpr (std::is_same_v<T, float>) {
            // Through the float's shortest text, so 1450.3f is stored as 1450.3, not 1450.300048828125.
            char buf[32];
            const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
            double d = 0;
            std::from_chars(buf, end, d);
            return d;
        } else if constexpr (std::is_same_v<T, double>) {
            return x;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            // Above the signed range the exact value would wrap; a real keeps its size.
            if (x > std::uint64_t(INT64_MAX)) return double(x);
            return std::int64_t(x);
        } else {
            // A bool among the remaining types is stored as 0 or 1.
            return std::int64_t(x);
        }
    }, v.v);
}

std::vector<std::optional<SampleValue>> to_samples(const std::vector<std::optional<ostra::s7::S7Value>>& values) {
    std::vector<std::optional<SampleValue>> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        // An empty slot is kept rather than skipped, or later values would move to the wrong
        // index.
        if (!v) {
            out.emplace_back();
            continue;
        }
        auto s = to_sample(*v);
        // NaN and infinity become an empty slot, like a value that is absent.
        if (const auto* d = std::get_if<double>(&s); d && !std::isfinite(*d)) {
            out.emplace_back();
            continue;
        }
        out.emplace_back(std::move(s));
    }
    return out;
}

}  // namespace vantrel
