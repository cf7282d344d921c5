#pragma once
// The block a command names: deviceId, blockType and blockNumber read, the
// type checked before the device is looked up, so a bad name never reaches a device.
#include <cstdint>
#include <expected>
#include <string>

#include "ostra/s7/types.hpp"
#include "vantrel/app_state.hpp"
#include "vantrel/args.hpp"

namespace vantrel {

struct BlockRef {
    AppState::ClientRef client;
    ostra::s7::BlockType type;
    std::uint16_t number;
};

std::expected<BlockRef, CommandError> resolve_block(const AppState& state, const Args& args);

}  // namespace vantrel
