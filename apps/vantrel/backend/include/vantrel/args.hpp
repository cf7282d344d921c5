#pragma once
// The named arguments of one command call, read one by one in a fixed order.
// The first one that cannot be read ends the call with its argument error.
#include <string>
#include <string_view>
#include <tuple>

#include "vantrel/dispatch.hpp"
#include "vantrel/json_read.hpp"

namespace vantrel {

// An argument that cannot be read is the caller's error: bad input, by its nature.
template <class T>
using ArgRead = std::expected<T, CommandError>;

class Args {
public:
    // root is the argument object; anything else holds no keys.
    Args(std::string_view command, Json root) : command_(command), root_(std::move(root)) {}

    template <class T>
    ArgRead<T> get(std::string_view key) const {
        auto found = lookup(key);
        if (!found) return std::unexpected(bad_input(wrap(key, found.error())));
        auto value = read_json<T>(**found);
        if (!value) return std::unexpected(bad_input(wrap(key, value.error())));
        return std::move(*value);
    }

    // Reads the keys in the order given; stops at the first failure.
    template <class... T, class... Keys>
        requires(sizeof...(T) == sizeof...(Keys))
    ArgRead<std::tuple<T...>> read(Keys... keys) const {
        std::tuple<std::optional<T>...> parts;
        std::string error;
        auto one = [&]<std::size_t I>(std::string_view key) {
            if (!error.empty()) return;
            using Ti = std::tuple_element_t<I, std::tuple<T...>>;
            auto v = get<Ti>(key);
            if (!v) error = std::move(v.error().text);
            else std::get<I>(parts) = std::move(*v);
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (one.template operator()<I>(keys), ...);
        }(std::index_sequence_for<T...>{});
        if (!error.empty()) return std::unexpected(bad_input(std::move(error)));
        return std::apply([](auto&... p) { return std::tuple<T...>{std::move(*p)...}; }, parts);
    }

    // An argument that may be left out or null: nothing then, else its value as get reads it.
    template <class T>
    ArgRead<std::optional<T>> optional(std::string_view key) const {
        auto raw = get<Json>(key);
        if (!raw || raw->is_null()) return std::optional<T>();
        auto value = get<T>(key);
        if (!value) return std::unexpected(value.error());
        return std::optional<T>(std::move(*value));
    }

    const std::string& command() const { return command_; }

private:
    Read<const Json*> lookup(std::string_view key) const;
    // "invalid args `<key>` for command `<command>`: <reason>"
    std::string wrap(std::string_view key, const std::string& reason) const;

    std::string command_;
    Json root_;
};

}  // namespace vantrel
