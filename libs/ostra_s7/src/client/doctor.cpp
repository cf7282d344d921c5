#include "ostra/s7/doctor.hpp"

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "client/handshake.hpp"
#include "wire/init_ssl.hpp"
#include "wire/var_items.hpp"

namespace ostra::s7 {

using asio::awaitable;
using protocol::Cause;

namespace {

// The optimized-access check reads this many data blocks at most: enough to find one, short on a large CPU.
constexpr std::size_t kMaxDbsChecked = 16;
// The verdict when the port answers in another protocol than ISO-on-TCP.
constexpr std::string_view kNotS7Here = "not an S7 PLC at this port: S7 PLCs listen on port 102";

// One way of addressing the CPU the check tries.
struct Candidate {
    std::string label;  // "rack 0, slot 2" or "LOGO! TSAPs 01.00 to 02.00"
    // The settings this candidate stands for, not always the caller's: slot or family may have
    // been replaced. The winner's copy is used for the client and the report.
    S7Config config;
    TsapPair pair;
    // Lets the final verdict suggest a slot; it does so only if the first candidate has this set
    // too.
    bool by_rack_slot = false;
};

// The order matters: the list starts from the caller's own settings, and diagnose takes a winner
// other than the first as a sign that those settings need changing.
std::vector<Candidate> candidates(const S7Config& cfg) {
    std::vector<Candidate> out;
    const auto pair_label = [](const TsapPair& p) { return "TSAP " + tsap_text(p.local) + " to " + tsap_text(p.remote); };
    // A given remote TSAP or family pins the search to its own TSAP pairs; no other slots or
    // families are guessed.
    if (!cfg.remote_tsap.empty() || cfg.family) {
        for (const auto& pair : tsap_candidates(cfg)) {
            // A pair is labelled by rack and slot only if it is the one they produce and no remote
            // TSAP was given; otherwise the label shows the TSAPs.
            const bool by_rack_slot = cfg.remote_tsap.empty() && pair.remote == rack_slot_tsap(cfg.connection_type, cfg.rack, cfg.slot);
            out.push_back({by_rack_slot ? "rack " + std::to_string(cfg.rack) + ", slot " + std::to_string(cfg.slot)
                                        : pair_label(pair),
                           cfg, pair, by_rack_slot});
        }
        return out;
    }
    // The configured slot first, then the other usual places of a CPU.
    std::vector<std::uint8_t> slots{cfg.slot};
    // With slot 2 configured the order becomes 2, 0, 1, 3. A configured slot above 3 adds a fifth
    // entry.
    for (std::uint8_t s = 0; s <= 3; ++s)
        if (s != cfg.slot) slots.push_back(s);
    for (auto slot : slots) {
        S7Config c = cfg;
        // Changed before tsap_candidates is called, so that the pair is derived from this slot and
        // not from the configured one.
        c.slot = slot;
        out.push_back({"rack " + std::to_string(c.rack) + ", slot " + std::to_string(slot), c,
                       tsap_candidates(c).front(), true});
    }
    // Families come last, each with its own TSAP pairs. Setting family in the copy lets the
    // verdict name the one that answered.
    for (auto family : {Family::Logo, Family::S7_200_Smart, Family::S7_200}) {
        S7Config c = cfg;
        c.family = family;
        for (const auto& pair : tsap_candidates(c))
            out.push_back({std::string(family_preset(family).label) + " " + pair_label(pair), c, pair, false});
    }
    return out;
}

std::string describe(const ConnectWith& w) {
    return "rack " + std::to_string(w.rack) + ", slot " + std::to_string(w.slot) + ", TSAP " +
           tsap_text(w.local_tsap) + " to " + tsap_text(w.remote_tsap);
}

// Starts counting when constructed, so each one is declared just before the step it times.
struct Clock {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::uint64_t ms() const {
        return std::uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    }
};

// The fix for a failed TCP connect, by its cause.
std::string tcp_fix(const ProtocolError& e, const S7Config& cfg) {
    switch (e.cause()) {
        case Cause::NameLookup: return "check the host name, or give the PLC's IP address";
        case Cause::Refused:
            return "check the address and port: nothing listens on port " + std::to_string(cfg.port) +
                   " (S7 PLCs listen on 102)";
        case Cause::Timeout: return "check the address, the network route and firewalls (TCP port " +
                                    std::to_string(cfg.port) + ")";
        default: return "check the address, the cable and the network";
    }
}

// One read of a single byte, answered with the item's return code or the request's refusal.
struct ProbeRead {
    // Test this before return_code: on a refusal return_code keeps its default of kReturnOk and
    // would look like a successful read.
    std::optional<ProtocolError> refused;  // the whole request refused or the link failed
    std::uint8_t return_code = wire::kReturnOk;
};

// Talks to inner directly and not through S7Client::locked, so it must not overlap a client
// operation. diagnose keeps to this by awaiting one step at a time.
awaitable<ProbeRead> read_byte(S7Client::Inner& inner, S7Area area, std::uint16_t db, std::uint64_t timeout_ms) {
    const wire::VarItem item{area, db, 0, wire::kItemTsByte, 1};
    const auto pdu = wire::build_read_var_request(inner.counter.take(), std::span(&item, 1));
    auto reply = co_await inner.exchange(pdu, timeout_ms);
    if (!reply) co_return ProbeRead{reply.error()};
    auto items = wire::parse_read_var_response(*reply, 1);
    if (!items) co_return ProbeRead{items.error()};
    // The request held one item and the parser was told to expect one, so front() is the answer to
    // it.
    co_return ProbeRead{std::nullopt, items->front().return_code};
}

// Whether the CPU offers the secured connection: COTP on its named TSAP and InitSSL in the
// clear answered with yes. Nothing of TLS is needed to know, so every build asks.
struct SecureProbe {
    bool offered = false;
    std::string detail;
};

awaitable<SecureProbe> probe_secure(const S7Config& cfg) {
    auto opening = open_tcp(cfg);
    auto socket = co_await std::move(opening);
    if (!socket) co_return SecureProbe{false, socket.error().text()};
    wire::FrameReader reader;
    const std::string_view name = wire::kHmiTsapName;
    const auto cr = wire::build_cotp_cr(Tsap{0x06, 0x00}, Tsap(name.begin(), name.end()));
    if (auto sent = co_await wire::send_frame(*socket, cr); !sent) co_return SecureProbe{false, sent.error().text()};
    auto cc_read = wire::read_cotp_cc(reader, *socket);
    auto cc = co_await wire::with_deadline(std::move(cc_read), cfg.timeout_ms);
    if (!cc) co_return SecureProbe{false, "no answer to the connection request on TSAP " + std::string(name)};
    if (!*cc || wire::is_cotp_disconnect(**cc) || !wire::check_cotp_cc(**cc))
        co_return SecureProbe{false, "the CPU refuses TSAP \"" + std::string(name) + "\": no secured connection"};
    const auto init = wire::wrap_s7(wire::init_ssl_request());
    if (auto sent = co_await wire::send_frame(*socket, init); !sent) co_return SecureProbe{false, sent.error().text()};
    auto reply_read = wire::read_s7_response(reader, *socket);
    auto reply = co_await wire::with_deadline(std::move(reply_read), cfg.timeout_ms);
    std::error_code ignored;
    socket->close(ignored);
    if (!reply) co_return SecureProbe{false, "no answer to InitSSL"};
    if (!*reply || wire::parse_init_ssl_reply(**reply) != wire::InitSslAnswer::Accepted)
        co_return SecureProbe{false, "the CPU does not offer the secured connection (InitSSL refused)"};
    co_return SecureProbe{true, kSecureOffered};
}

awaitable<DoctorReport> diagnose(S7Config cfg) {
    DoctorReport report;
    const auto add = [&](std::string step, bool ok, std::string detail, const Clock& c) {
        report.steps.push_back({std::move(step), ok, std::move(detail), c.ms()});
    };
    const std::string address = cfg.host + ":" + std::to_string(cfg.port);

    // Name lookup and TCP connect: nothing else can be checked without them.
    Clock tcp_clock;
    auto first_socket = co_await open_tcp(cfg);
    if (!first_socket) {
        add("TCP connect", false, first_socket.error().text(), tcp_clock);
        report.verdict = first_socket.error().cause() == Cause::Timeout
                             ? "The TCP connect to " + address + " timed out."
                             : "No TCP connection to " + address + ": " + first_socket.error().text() + ".";
        report.fix = tcp_fix(first_socket.error(), cfg);
        co_return report;
    }
    add("TCP connect", true, "connected to " + address, tcp_clock);

    // The COTP connection and the S7 set-up, for each way of addressing the CPU until one answers.
    std::optional<asio::ip::tcp::socket> socket(std::move(*first_socket));
    std::shared_ptr<S7Client::Inner> inner;
    const Candidate* chosen = nullptr;
    std::vector<std::string> refused;
    const auto tried = candidates(cfg);
    for (const auto& cand : tried) {
        if (!socket) {
            Clock c;
            auto again = co_await open_tcp(cand.config);
            if (!again) {
                add("TCP connect", false, again.error().text(), c);
                report.verdict = "The TCP connection failed while trying " + cand.label + ": " + again.error().text() + ".";
                report.fix = tcp_fix(again.error(), cfg);
                co_return report;
            }
            socket.emplace(std::move(*again));
        }
        Clock c;
        auto opening = open_cotp(std::move(*socket), cand.config, cand.pair);
        auto cotp = co_await std::move(opening);
        socket.reset();
        if (!cotp) {
            add("COTP " + cand.label, false, cotp.error().text(), c);
            // Something else listens there: no other rack, slot or TSAP will change that.
            if (cotp.error().cause() == Cause::NotS7) {
                report.verdict = address + ": " + std::string(kNotS7Here) + ".";
                report.fix = "give the PLC's S7 port (102), or check the address";
                co_return report;
            }
            if (cotp.error().cause() == Cause::Timeout) {
                report.verdict = "The COTP connection (" + cand.label + ") timed out: the port accepts TCP but " +
                                 "nothing answers the connection request.";
                report.fix = "check that the address is an S7 PLC and port " + std::to_string(cfg.port) +
                             " its S7 port; if it is, the CPU may have no free connection: close other clients";
                co_return report;
            }
            refused.push_back(cand.label);
            continue;
        }
        add("COTP " + cand.label, true, "accepted TSAP " + tsap_text(cand.pair.local) + " to " + tsap_text(cand.pair.remote), c);
        Clock s;
        auto pdu = co_await setup_s7(**cotp, cand.config);
        if (!pdu) {
            add("S7 set-up", false, pdu.error().text(), s);
            if (pdu.error().cause() == Cause::NotS7) {
                report.verdict = address + ": " + std::string(kNotS7Here) + ".";
                report.fix = "give the PLC's S7 port (102), or check the address";
                co_return report;
            }
            if (pdu.error().cause() == Cause::Timeout) {
                report.verdict = "The S7 set-up timed out after the COTP connection was accepted.";
                report.fix = "the CPU may have no free connection: close other clients, or try --connection-type basic";
                co_return report;
            }
            refused.push_back(cand.label + " (S7 set-up refused)");
            continue;
        }
        add("S7 set-up", true, "PDU size " + std::to_string(*pdu) + " granted", s);
        inner = std::move(*cotp);
        chosen = &cand;
        break;
    }
    if (!inner) {
        report.verdict = "The PLC refused every way of connecting that was tried (" + std::to_string(refused.size()) + ").";
        report.fix = cfg.family || !cfg.remote_tsap.empty()
                         ? "check the TSAPs configured in the PLC, or run the check without a family to try the usual ones"
                         : "check the rack and slot in the hardware configuration, or give the PLC's TSAPs";
        co_return report;
    }
    const auto& used = chosen->config;
    report.connect_with = ConnectWith{used.rack, used.slot, chosen->pair.local, chosen->pair.remote, used.connection_type};
    auto client = client_over(inner, used);

    if (!cfg.password.empty()) {
        Clock c;
        auto giving = client->set_password(cfg.password);
        auto given = co_await std::move(giving);
        add("password", bool(given), given ? "accepted" : given.error().text(), c);
    }

    // Identity, mode and protection: what the CPU says of itself. None of them is needed to read.
    {
        Clock c;
        auto info = co_await client->read_cpu_info();
        if (info) add("identity", true, info->module_type + (info->order_number.empty() ? "" : ", " + info->order_number) +
                                            (info->firmware_version.empty() ? "" : ", firmware " + info->firmware_version), c);
        else add("identity", false, info.error().text(), c);
    }
    {
        Clock c;
        auto mode = co_await client->read_plc_mode();
        if (mode) add("mode", true, mode->mode, c);
        else add("mode", false, mode.error().text(), c);
    }
    {
        Clock c;
        auto level = co_await client->read_protection();
        if (level) add("protection", true, "level " + std::to_string(level->effective_level) + ", mode switch " + level->mode_switch, c);
        else add("protection", false, level.error().text(), c);
    }

    // A test read: a refusal of a marker byte is the CPU's PUT/GET setting, a missing DB1 only a missing block.
    Clock mc;
    auto marker = co_await read_byte(*inner, S7Area::Marker, 0, cfg.timeout_ms);
    if (marker.refused) {
        add("test read MB0", false, marker.refused->text(), mc);
        if (marker.refused->code() == 0x8104) {
            report.verdict = "Reads are refused (0x8104): enable PUT/GET communication in the CPU's protection settings.";
            report.fix = "enable \"Permit access with PUT/GET communication\" in the CPU's protection settings";
        } else if (marker.refused->cause() == Cause::Protection) {
            report.verdict = "Reads are refused for the CPU's protection level: " + marker.refused->text() + ".";
            report.fix = "give the CPU's password, or lower its access level for HMI reads";
        } else {
            report.verdict = "The test read failed: " + marker.refused->text() + ".";
            report.fix = marker.refused->cause() == Cause::Timeout ? "the CPU may be overloaded; raise the time limit" : "";
        }
        co_return report;
    }
    const bool marker_ok = marker.return_code == wire::kReturnOk;
    add("test read MB0", marker_ok, marker_ok ? "read" : wire::item_error_text(marker.return_code), mc);
    Clock dc;
    auto db1 = co_await read_byte(*inner, S7Area::DataBlock, 1, cfg.timeout_ms);
    const bool db1_ok = !db1.refused && db1.return_code == wire::kReturnOk;
    add("test read DB1.DBB0", db1_ok,
        db1.refused ? db1.refused->text() : db1_ok ? "read" : wire::item_error_text(db1.return_code), dc);
    if (db1.refused && db1.refused->code() == 0x8104 && !marker_ok) {
        report.verdict = "Reads are refused (0x8104): enable PUT/GET communication in the CPU's protection settings.";
        report.fix = "enable \"Permit access with PUT/GET communication\" in the CPU's protection settings";
        co_return report;
    }
    report.can_read = marker_ok || db1_ok;

    // Optimized access: a DB the block list names that a read by address cannot reach.
    std::optional<std::uint16_t> optimized;
    {
        Clock c;
        auto dbs = co_await client->list_blocks_of_type(BlockType::DB);
        if (!dbs) {
            add("optimized DBs", true, "block list not available: " + dbs.error().text(), c);
        } else {
            std::size_t checked = 0;
            for (const auto& entry : *dbs) {
                if (checked++ == kMaxDbsChecked) break;
                auto r = co_await read_byte(*inner, S7Area::DataBlock, entry.block_number, cfg.timeout_ms);
                if (r.refused) break;
                if (r.return_code == 0x0A || r.return_code == 0x05) {
                    optimized = entry.block_number;
                    break;
                }
            }
            add("optimized DBs", !optimized,
                optimized ? "DB" + std::to_string(*optimized) + " is listed but cannot be read by address"
                          : std::to_string(std::min(dbs->size(), kMaxDbsChecked)) + " of " + std::to_string(dbs->size()) +
                                " DBs read by address",
                c);
        }
    }
    co_await client->disconnect();

    // The secured route, where the family may have it or an optimized DB asks for it.
    if (optimized || !cfg.family || *cfg.family == Family::S7_1200_1500) {
        Clock c;
        auto probing = probe_secure(cfg);
        const auto probe = co_await std::move(probing);
        report.secure_offered = probe.offered;
        add("secured connection", probe.offered || !optimized, probe.detail, c);
    }

    const auto& w = *report.connect_with;
    const bool moved = chosen != &tried.front();
    if (optimized) {
        report.verdict = "DB" + std::to_string(*optimized) + " exists but cannot be read by address: it uses optimized access.";
        if (report.secure_offered) {
            report.verdict.back() = ';';
            report.verdict += std::string(" ") + kSecureOffered + ".";
            report.fix = "use the secured connection (protocol secure) to read its tags by name";
        } else {
            report.fix = "switch off \"Optimized block access\" in DB" + std::to_string(*optimized) +
                         "'s properties and download it";
        }
    } else if (!report.can_read) {
        report.verdict = "Connected with " + describe(w) + ", but neither MB0 nor DB1.DBB0 could be read.";
        report.fix = "read an address the PLC has; check the DB numbers";
    } else if (moved && chosen->by_rack_slot && tried.front().by_rack_slot) {
        report.verdict = "Slot " + std::to_string(w.slot) + " answers, slot " + std::to_string(cfg.slot) +
                         " does not: use rack " + std::to_string(w.rack) + ", slot " + std::to_string(w.slot) + ".";
        report.fix = "use rack " + std::to_string(w.rack) + ", slot " + std::to_string(w.slot);
    } else if (moved && !chosen->by_rack_slot && chosen->config.family && !cfg.family) {
        const auto& preset = family_preset(*chosen->config.family);
        report.verdict = "The PLC answers on the TSAPs of " + std::string(preset.label) + " (" + tsap_text(w.local_tsap) +
                         " to " + tsap_text(w.remote_tsap) + "): use family " + std::string(preset.key) + ".";
        report.fix = "use family " + std::string(preset.key) + " (or local TSAP " + tsap_text(w.local_tsap) +
                     ", remote TSAP " + tsap_text(w.remote_tsap) + ")";
    } else {
        report.verdict = "Connected with " + describe(w) + " and read: these settings work.";
    }
    co_return report;
}

}  // namespace

awaitable<DoctorReport> run_doctor(S7Config config) {
    // On a strand of its own, as every connection's socket is.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Made apart from the co_await: g++ 12 mishandles arguments built inside an awaited call.
    auto checking = diagnose(std::move(config));
    // The config was moved into the coroutine, so nothing in it refers back to this frame. The
    // caller resumes once the whole check has finished on the strand.
    co_return co_await asio::co_spawn(strand, std::move(checking), asio::use_awaitable);
}

}  // namespace ostra::s7
