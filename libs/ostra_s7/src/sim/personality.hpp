#pragma once
// How the simulated CPU behaves beyond its memory: the family it plays, its
// PUT/GET switch, protection level and password, and the connection resources
// it has for programming devices and operator panels.
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ostra/s7/server.hpp"
#include "sim/cpu_family.hpp"

namespace ostra::s7::sim {

struct Personality {
    CpuFamily family = CpuFamily::S71500;
    bool put_get = true;
    std::uint8_t protection_level = 1;  // 1 none, 2 write protection, 3 read and write protection
    std::string password{};             // lifts the protection for one connection; empty: none
    std::size_t max_pg_connections = SIZE_MAX;  // SIZE_MAX: only the server's total limits them
    std::size_t max_op_connections = SIZE_MAX;
    std::vector<S7ServerDataBlock> data_blocks{};  // created at start

    const FamilyProfile& profile() const { return family_profile(family); }
    // Protection that applies to a connection, which may have given the password.
    bool refuses_writes(bool legitimized) const { return !legitimized && protection_level >= 2; }
    bool refuses_reads(bool legitimized) const { return !legitimized && protection_level >= 3; }
};

// PG and OP connections in use; other types count only against the server's total.
class ConnectionResources {
public:
    bool try_take(ConnectionType type, const Personality& p) {
        auto* count = counter(type);
        if (!count) return true;
        const std::size_t max = type == ConnectionType::Pg ? p.max_pg_connections : p.max_op_connections;
        for (std::size_t n = count->load(); ;) {
            if (n >= max) return false;
            if (count->compare_exchange_weak(n, n + 1)) return true;
        }
    }
    void give_back(ConnectionType type) {
        if (auto* count = counter(type)) count->fetch_sub(1);
    }

private:
    std::atomic<std::size_t>* counter(ConnectionType type) {
        return type == ConnectionType::Pg ? &pg_ : type == ConnectionType::Op ? &op_ : nullptr;
    }
    std::atomic<std::size_t> pg_{0}, op_{0};
};

}  // namespace ostra::s7::sim
