#pragma once
// The library-wide client contract: a protocol client connects from a
// configuration, reads a list of tags, writes one tag and disconnects.
#include <concepts>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/protocol/error.hpp"

namespace ostra::protocol {

template <class C>
concept ProtocolClient = requires(C& c, const typename C::Config& cfg,
                                  std::vector<typename C::Tag> tags,
                                  typename C::Tag tag, typename C::Value value) {
    { C::connect(cfg) } -> std::same_as<asio::awaitable<Result<std::shared_ptr<C>>>>;
    { c.disconnect() } -> std::same_as<asio::awaitable<void>>;
    { c.read(tags) } -> std::same_as<asio::awaitable<Result<std::vector<std::optional<typename C::Value>>>>>;
    { c.write(tag, value) } -> std::same_as<asio::awaitable<Result<void>>>;
};

}  // namespace ostra::protocol
