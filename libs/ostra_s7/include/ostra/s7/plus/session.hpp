#pragma once
// What a session needs to build and read: the CreateObject that makes it, the
// CPU's answer as session facts, the version echo, the system-limit reads, and
// the sequence and integrity counters as CPUs check them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostra/s7/plus/messages.hpp"

namespace ostra::s7::plus {

// The client's part of the session object, as the engineering tool fills it.
struct SessionClient {
    std::string name;         // 233, "ServerSession_<hex of the client RID>"
    std::string client_id;    // 289
    std::string user;         // 296
    std::string application;  // 297
    std::string host;         // 298
    std::uint32_t role = 1;   // 299
    std::uint32_t client_rid = 0;  // 300
    std::string comment;      // 301
    std::string subscriptions_name = "SubscriptionContainer";
};

// The CreateObject request's body for that client.
CreateObjectRequest session_request(const SessionClient& client);

// What the CPU's answer tells.
struct SessionFacts {
    ReturnValue result;
    std::uint32_t session = 0;   // the id of every later request
    PValue version;              // ServerSessionVersion, to echo
    std::string paom;            // "1;6ES7 214-1HE30-0XB0 ;V2.2"
    std::string order_number;    // "6ES7 214-1HE30-0XB0"
    std::string firmware;        // "V2.2"
};
Result<SessionFacts> session_facts(const CreateObjectReply& reply);

// The version echo as HMIs send it: the CPU's struct with 319 emptied.
SetMultiVariablesRequest version_echo(const SessionFacts& facts);

// The CPU's limits of tags per read and per write, read from its ObjectRoot.
std::vector<ItemAddress> system_limit_items();

// Sequence numbers and the two integrity counters a session keeps. That there are
// two (writes and session changes, and everything else) is reported, not captured.
class SessionCounters {
public:
    explicit SessionCounters(std::uint16_t first_seq = 1) : seq_(first_seq) {}
    std::uint16_t next_seq() { return seq_++; }
    std::uint32_t next_integrity(Function f);
    // A reply's counter is its request's plus the request's sequence number.
    static bool reply_matches(std::uint32_t request_integrity, std::uint16_t seq, std::uint32_t reply_integrity) {
        return reply_integrity == request_integrity + seq;
    }

private:
    std::uint16_t seq_;
    std::uint32_t writes_ = 0;
    std::uint32_t reads_ = 0;
};

}  // namespace ostra::s7::plus
