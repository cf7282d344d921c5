#pragma once
// Taking and restoring snapshots over a live connection: the CPU's identity,
// each DB's length, the members read through the client's merged read plan
// and written through its write path, then read back.
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "ostra/s7/client.hpp"
#include "vantrel/snapshot.hpp"

namespace vantrel::snapshot {

// After each DB: DBs done of all, members read of all.
struct Progress {
    std::size_t blocks_done = 0, blocks = 0, members_done = 0, members = 0;
};
using ProgressFn = std::function<void(const Progress&)>;

// The CPU's identity, or nullopt where it gives none.
asio::awaitable<std::optional<Identity>> read_identity(ostra::s7::S7Client& client);

// Reads every member of the plan's DBs that the PLC holds at the expected length;
// a DB it lacks, or of another length, is listed so with no members. Only a lost
// link fails the whole snapshot.
asio::awaitable<ostra::protocol::Result<Snapshot>> take(ostra::s7::S7Client& client, const Plan& plan,
                                                        std::string host, ProgressFn progress = {});

// The length of each numbered DB of the snapshot in the PLC now, and its identity.
asio::awaitable<ostra::protocol::Result<PlcNow>> plc_now(ostra::s7::S7Client& client, const Snapshot& s);

struct WriteOutcome {
    std::string name, address;
    Json value;         // what was written
    std::string error;  // empty when the PLC took it
    Json read_back;     // what reading it back gave; null where the read failed
    bool verified = false;
    bool uncertain = false;  // the link went during this write: the PLC may or may not have taken it
};
struct RestoreReport {
    RestorePlan plan;
    std::vector<WriteOutcome> writes;  // empty for a dry run or a refused identity
    std::size_t unchanged = 0;         // members that held the snapshot's value already
    // Set when the link went during the writes or the read-back: what was written before
    // is in writes, the rest marked not sent, and nothing is verified.
    std::string link_error;
    bool ok() const;
};
Json to_json(const RestoreReport& r, bool dry_run);

// Plans the restore against the PLC as it is now; unless the identity is refused, reads the
// planned members and keeps the writes of those that differ; unless dry_run, writes each
// value, then reads every written member back. A link lost once writing has begun is
// reported in the report (link_error), so the writes already made are not hidden behind the error.
asio::awaitable<ostra::protocol::Result<RestoreReport>> restore(ostra::s7::S7Client& client, const Snapshot& s,
                                                                const RestoreOptions& o, bool dry_run);

}  // namespace vantrel::snapshot
