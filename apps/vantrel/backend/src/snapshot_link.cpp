#include "vantrel/snapshot_link.hpp"

#include <algorithm>
#include <cstdlib>

namespace vantrel::snapshot {

namespace {

using ostra::protocol::Cause;
using ostra::protocol::ProtocolError;
using ostra::protocol::Result;
using ostra::s7::S7Area;
using ostra::s7::S7Client;
using ostra::s7::S7DataType;
using ostra::s7::S7Tag;

// Errors after which the connection is gone: the rest of the snapshot cannot be read.
bool link_lost(const ProtocolError& e) {
    return e.cause() == Cause::Timeout || e.cause() == Cause::Closed || e.cause() == Cause::Network ||
           e.cause() == Cause::NotConnected;
}

struct Learnt {
    BlockState state = BlockState::Ok;
    std::optional<std::uint32_t> length;
    std::string note;
    std::optional<BlockInfoPart> info;
};

// Answers one read of a snapshot fills, at most: the reads of a large DB are spread
// over several calls, so its progress shows, at the cost of one partly filled answer each.
constexpr std::size_t kBatchRequests = 32;

// The bytes a member's value takes; a string's as its type declares it.
std::size_t member_bytes(const PlanMember& m) {
    const auto type = m.tag->data_type;
    if (!type.is_text()) return type == S7DataType::Bool ? 1 : type.element_size() * std::max<std::size_t>(m.tag->count, 1);
    const auto open = m.type.find('[');
    std::size_t length = 254;
    if (open != std::string::npos) length = std::size_t(std::strtoul(m.type.c_str() + open + 1, nullptr, 10));
    return type.element_size() + (type == S7DataType::WString ? 2 * length : length);
}

S7Tag db_byte(std::uint16_t db, std::uint32_t offset) {
    S7Tag t;
    t.area = S7Area::DataBlock;
    t.db_number = db;
    t.byte_offset = std::uint16_t(offset);
    t.data_type = S7DataType::Byte;
    return t;
}

// A DB's length from its block information; where the PLC gives none, reading its first
// and last expected bytes and the one past them tells whether it holds the members' offsets.
asio::awaitable<Result<Learnt>> learn_length(S7Client& client, std::uint16_t number, std::uint32_t expected) {
    Learnt out;
    auto info = co_await client.read_block_info(ostra::s7::BlockType::DB, number);
    if (info) {
        out.length = info->code_size;
        out.info = BlockInfoPart{info->load_size, info->checksum, info->code_date, info->interface_date};
        out.state = length_state(out.length, expected);
        out.note = state_note(out.state, out.length, expected);
        co_return out;
    }
    if (link_lost(info.error())) co_return std::unexpected(info.error());
    if (info.error().cause() == Cause::NotFound) {
        out.state = BlockState::Missing;
        out.note = "the PLC has no such DB";
        co_return out;
    }
    if (expected == 0 || expected > 65536) {
        out.state = BlockState::Failed;
        out.note = info.error().display();
        co_return out;
    }
    std::vector<S7Tag> probe = {db_byte(number, 0), db_byte(number, expected - 1)};
    if (expected < 65536) probe.push_back(db_byte(number, expected));
    auto got = co_await client.read_items(probe);
    if (!got) co_return std::unexpected(got.error());
    if (!(*got)[0].value) {
        out.state = BlockState::Missing;
        out.note = "the PLC has no such DB (" + (*got)[0].error + ")";
    } else if (!(*got)[1].value) {
        out.state = BlockState::TooShort;
        out.note = "too short: the PLC holds fewer than the " + std::to_string(expected) + " bytes expected";
    } else if (got->size() > 2 && (*got)[2].value) {
        out.state = BlockState::TooLong;
        out.note = "too long: the PLC holds more than the " + std::to_string(expected) + " bytes expected";
    } else {
        out.length = expected;
    }
    co_return out;
}

}  // namespace

asio::awaitable<std::optional<Identity>> read_identity(S7Client& client) {
    auto cpu = co_await client.read_cpu_info();
    if (!cpu) co_return std::nullopt;
    co_return Identity{cpu->order_number, cpu->serial_number, cpu->module_type, cpu->module_name,
                       cpu->as_name,      cpu->plant_id,      cpu->firmware_version};
}

asio::awaitable<Result<Snapshot>> take(S7Client& client, const Plan& plan, std::string host, ProgressFn progress) {
    Snapshot s;
    s.source = Source::Plc;
    s.taken = utc_now();
    s.host = std::move(host);
    s.identity = co_await read_identity(client);
    Progress p;
    p.blocks = plan.size();
    for (const auto& b : plan) p.members += b.members.size();

    // Each DB's state first: only the members of those at the expected length are read.
    struct Wanted {
        std::size_t block, member;
    };
    std::vector<Wanted> wanted;
    std::vector<std::size_t> left(plan.size(), 0);  // members of each DB still to read
    for (std::size_t bi = 0; bi < plan.size(); ++bi) {
        const auto& pb = plan[bi];
        Block b{pb.name, pb.number, pb.file_length, std::nullopt, BlockState::Ok, {}, std::nullopt, {}};
        if (pb.optimized) {
            b.state = BlockState::Optimized;
            b.note = std::string(ostra::layout::kOptimizedAddress);
        } else if (!pb.number) {
            b.state = BlockState::NoNumber;
            b.note = "the files give it no number";
        } else {
            auto learnt = co_await learn_length(client, *pb.number, pb.expected_length);
            if (!learnt) co_return std::unexpected(learnt.error());
            b.state = learnt->state;
            b.plc_length = learnt->length;
            b.note = learnt->note;
            b.info = learnt->info;
        }
        if (b.state == BlockState::Ok)
            for (std::size_t mi = 0; mi < pb.members.size(); ++mi) {
                const auto& m = pb.members[mi];
                // The reason it has no address stands in for its value.
                b.members.push_back(Member{m.name, m.address, m.type, nullptr, m.tag ? std::string() : m.address});
                if (m.tag) {
                    wanted.push_back({bi, mi});
                    ++left[bi];
                }
            }
        s.blocks.push_back(std::move(b));
    }
    // Members count as done once read; those that are not read (no address, or a DB not
    // at its length) once their DB is done.
    const std::vector<std::size_t> to_read = left;
    auto block_finished = [&](std::size_t bi) {
        ++p.blocks_done;
        p.members_done += plan[bi].members.size() - to_read[bi];
    };

    for (std::size_t bi = 0; bi < plan.size(); ++bi)
        if (left[bi] == 0) block_finished(bi);
    if (progress) progress(p);

    // The members in reads of about kBatchRequests answers each: the client merges neighbours
    // across DBs and fills every answer, and a large DB still shows its progress, after each read.
    const std::size_t room = std::max<std::size_t>(client.pdu_size(), 64) - 18;
    const std::size_t batch_bytes = kBatchRequests * room;
    for (std::size_t from = 0; from < wanted.size();) {
        std::vector<S7Tag> tags;
        std::vector<std::size_t> of;  // index into tags of each member of the batch
        std::size_t bytes = 0, to = from;
        for (; to < wanted.size() && (to == from || bytes < batch_bytes); ++to) {
            const auto& m = plan[wanted[to].block].members[wanted[to].member];
            of.push_back(tags.size());
            tags.push_back(*m.tag);
            const auto size = member_bytes(m);
            bytes += size;
            // A string's declared characters read along with its header, so its value takes no second request.
            if (m.tag->data_type.is_text() && size > m.tag->data_type.element_size()) {
                S7Tag chars = *m.tag;
                chars.data_type = S7DataType::Byte;
                chars.byte_offset = std::uint16_t(m.tag->byte_offset + m.tag->data_type.element_size());
                chars.count = std::uint16_t(size - m.tag->data_type.element_size());
                if (std::uint32_t(chars.byte_offset) + chars.count <= 65536) tags.push_back(chars);
            }
        }
        auto got = co_await client.read_items(tags);
        if (!got && link_lost(got.error())) co_return std::unexpected(got.error());
        for (std::size_t k = from; k < to; ++k) {
            auto& out = s.blocks[wanted[k].block].members[wanted[k].member];
            if (!got) {
                out.error = got.error().display();
            } else {
                const auto& item = (*got)[of[k - from]];
                if (item.value) out.value = ostra::s7::to_json_value(*item.value);
                else out.error = item.error;
            }
            ++p.members_done;
            if (--left[wanted[k].block] == 0) block_finished(wanted[k].block);
        }
        if (progress) progress(p);
        from = to;
    }
    co_return s;
}

asio::awaitable<Result<PlcNow>> plc_now(S7Client& client, const Snapshot& s) {
    PlcNow now;
    now.identity = co_await read_identity(client);
    for (const auto& b : s.blocks) {
        if (!b.number || b.state != BlockState::Ok || b.members.empty()) continue;
        const auto expected = b.plc_length.value_or(b.file_length.value_or(0));
        auto learnt = co_await learn_length(client, *b.number, expected);
        if (!learnt) co_return std::unexpected(learnt.error());
        now.lengths.emplace_back(*b.number, learnt->state == BlockState::Ok ? std::optional(expected) : learnt->length);
        if (learnt->state != BlockState::Ok && !learnt->length && learnt->state != BlockState::Missing)
            // Shorter or longer than expected, by how much unknown: any other length refuses it.
            now.lengths.back().second = learnt->state == BlockState::TooShort ? expected - 1 : expected + 1;
    }
    co_return now;
}

bool RestoreReport::ok() const {
    if (!plan.identity_error.empty() || !plan.refused.empty() || !link_error.empty()) return false;
    for (const auto& w : writes)
        if (!w.error.empty() || !w.verified) return false;
    return true;
}

Json to_json(const RestoreReport& r, bool dry_run) {
    Json writes = Json::array();
    if (dry_run || !r.plan.identity_error.empty()) {
        for (const auto& w : r.plan.writes) writes.push_back({{"name", w.name}, {"address", w.address}, {"value", w.json}});
    } else {
        for (const auto& w : r.writes) {
            Json j = {{"name", w.name}, {"address", w.address}, {"value", w.value}, {"written", w.error.empty()}};
            if (!w.error.empty()) j["error"] = w.error;
            if (w.uncertain) j["uncertain"] = true;
            j["read_back"] = w.read_back;
            j["verified"] = w.verified;
            writes.push_back(std::move(j));
        }
    }
    Json refused = Json::array();
    for (const auto& f : r.plan.refused) refused.push_back({{"name", f.name}, {"reason", f.reason}});
    return {{"dry_run", dry_run},
            {"identity_error", r.plan.identity_error.empty() ? Json(nullptr) : Json(r.plan.identity_error)},
            {"writes", writes},
            {"refused", refused},
            {"unchanged", r.unchanged},
            {"link_error", r.link_error.empty() ? Json(nullptr) : Json(r.link_error)},
            {"ok", !dry_run && r.ok()}};
}

asio::awaitable<Result<RestoreReport>> restore(S7Client& client, const Snapshot& s, const RestoreOptions& o,
                                               bool dry_run) {
    auto now = co_await plc_now(client, s);
    if (!now) co_return std::unexpected(now.error());
    auto plan = plan_restore(s, *now, o);
    if (!plan) co_return std::unexpected(ProtocolError::bad_input(plan.error()));
    RestoreReport report{std::move(*plan), {}, 0, {}};
    // Another CPU gets nothing written at all, not even the members that would fit.
    if (!report.plan.identity_error.empty()) co_return report;
    // A member that holds the snapshot's value already is not written again: one merged
    // read saves a write request per member.
    {
        std::vector<S7Tag> tags;
        for (const auto& w : report.plan.writes) tags.push_back(w.tag);
        auto current = co_await client.read_items(tags);
        if (!current) co_return std::unexpected(current.error());
        std::vector<Write> differing;
        for (std::size_t k = 0; k < report.plan.writes.size(); ++k) {
            const auto& item = (*current)[k];
            if (item.value && ostra::s7::to_json_value(*item.value) == report.plan.writes[k].json) ++report.unchanged;
            else differing.push_back(std::move(report.plan.writes[k]));
        }
        report.plan.writes = std::move(differing);
    }
    if (dry_run || report.plan.writes.empty()) co_return report;
    std::vector<S7Tag> written;
    for (const auto& w : report.plan.writes) {
        WriteOutcome out{w.name, w.address, w.json, {}, nullptr, false, false};
        if (!report.link_error.empty()) {
            out.error = "not sent: the link was lost";
            report.writes.push_back(std::move(out));
            continue;
        }
        auto r = co_await client.write(w.tag, w.value);
        if (!r) {
            out.error = r.error().display();
            if (link_lost(r.error())) {
                report.link_error = r.error().display();
                out.uncertain = true;
            }
        }
        report.writes.push_back(std::move(out));
        written.push_back(w.tag);
    }
    if (!report.link_error.empty()) co_return report;
    auto back = co_await client.read_items(written);
    if (!back) {
        if (!link_lost(back.error())) co_return std::unexpected(back.error());
        report.link_error = back.error().display();
        co_return report;
    }
    for (std::size_t k = 0; k < report.writes.size(); ++k) {
        auto& w = report.writes[k];
        const auto& item = (*back)[k];
        if (item.value) w.read_back = ostra::s7::to_json_value(*item.value);
        w.verified = w.error.empty() && item.value && w.read_back == w.value;
    }
    co_return report;
}

}  // namespace vantrel::snapshot
