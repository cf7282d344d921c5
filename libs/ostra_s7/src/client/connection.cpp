#include "client/connection.hpp"

#include <algorithm>
#include <asio/error.hpp>

#include "wire/answer.hpp"

namespace ostra::s7 {

// The timer takes its executor from the member stream, since s has been moved from; this relies on
// stream being declared before watchdog_.
S7Client::Inner::Inner(asio::ip::tcp::socket s) : stream(std::move(s)), watchdog_(stream.get_executor()) {}

namespace {
std::uint64_t now_us() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
}

// An IPv6 peer is recorded under an IPv4 stand-in: the capture's packets are IPv4.
wire::PcapEndpoint pcap_endpoint(const asio::ip::tcp::endpoint& e) {
    wire::PcapEndpoint out;
    out.port = e.port();
    if (e.address().is_v4()) out.ipv4 = e.address().to_v4().to_bytes();
    else out.ipv4 = {127, 0, 0, 1};
    return out;
}
}  // namespace

S7Client::Inner::~Inner() {
    if (capture_) capture_->file->append(capture_->tcp.close(now_us()));
}

void S7Client::Inner::start_capture(std::shared_ptr<CaptureFile> file) {
    std::error_code a, b;
    const auto local = stream.local_endpoint(a);
    const auto remote = stream.remote_endpoint(b);
    if (a || b || !file) return;
    capture_.emplace(Capture{std::move(file), wire::TcpCapture(pcap_endpoint(local), pcap_endpoint(remote))});
    capture_->file->append(capture_->tcp.open(now_us()));
    // Set only once capture_ is filled, because the hook dereferences it unchecked. The raw this
    // is valid as long as the hook, which belongs to the member reader_.
    reader_.on_frame = [this](wire::ByteSpan frame) {
        capture_->file->append(capture_->tcp.data(false, frame, now_us()));
    };
}

void S7Client::Inner::captured_send(wire::ByteSpan frame) {
    if (capture_) capture_->file->append(capture_->tcp.data(true, frame, now_us()));
}

namespace {
ProtocolError no_answer(std::uint64_t timeout_ms) {
    return {protocol::Cause::Timeout, "no answer within " + std::to_string(timeout_ms) + " ms"};
}
}  // namespace

void S7Client::Inner::break_with(const ProtocolError& e) {
    broken_ = true;
    if (!broken_by_) broken_by_ = e;
}

asio::awaitable<Result<wire::ByteSpan>> S7Client::Inner::exchange(wire::ByteSpan pdu, std::uint64_t timeout_ms,
                                                                 bool keep_on_timeout) {
    if (broken_)
        co_return protocol::fail(broken_by_.value_or(ProtocolError(protocol::Cause::Closed, "the connection is gone")));
    if (timeout_ms > 0) arm(Clock::now() + std::chrono::milliseconds(timeout_ms));
    in_exchange_ = true;
    ++idle_generation_;
    struct Disarm {
        Inner& self;
        ~Disarm() {
            self.deadline_ = Clock::time_point::max();
            self.in_exchange_ = false;
            self.schedule_idle_watch();
        }
    } disarm{*this};

    auto sent = co_await wire::send_s7(stream, pdu);
    if (sent && capture_) captured_send(wire::wrap_s7(pdu));
    if (!sent) {
        if (timed_out_) out_of_step = true;
        if (timed_out_) co_return protocol::fail(no_answer(timeout_ms));
        if (sent.error().cause() == protocol::Cause::BadInput) co_return protocol::fail(sent.error());
        break_with(sent.error());
        co_return protocol::fail(sent.error());
    }
    const std::uint16_t sent_ref = pdu.size() >= 6 ? wire::be16(pdu, 4) : 0;
    for (;;) {
        auto reply = co_await wire::read_s7_response(reader_, stream);
        if (!reply) {
            if (timed_out_) {
                // Cut off mid-frame, the stream has lost its frame boundary: it cannot be kept.
                if (keep_on_timeout && !reader_.stream_ended() && !reader_.mid_frame()) {
                    abandoned_.push_back(sent_ref);
                    if (abandoned_.size() > kMaxAbandoned) {
                        out_of_step = true;  // too many answers owed: the peer is not answering at all
                        abandoned_.clear();
                    }
                } else {
                    out_of_step = true;
                }
                co_return protocol::fail(no_answer(timeout_ms));
            }
            if (reader_.stream_ended() || reply.error().cause() == protocol::Cause::Closed) {
                break_with(reply.error());
                co_return protocol::fail(reply.error());
            }
            // A malformed TPKT or COTP header: the frame boundaries are lost, so nothing after it can be read.
            out_of_step = true;
            if (reply.error().cause() == protocol::Cause::NotS7)
                co_return protocol::fail(ProtocolError::protocol("malformed TPKT header: " + reply.error().text()));
            co_return protocol::fail(reply.error());
        }
        if (auto fault = wire::s7_header_fault(*reply)) {
            out_of_step = true;
            co_return protocol::fail(ProtocolError::protocol(std::move(*fault)));
        }
        if (reply->size() >= 6 && pdu.size() >= 6 && wire::be16(*reply, 4) != sent_ref) {
            const auto late = std::find(abandoned_.begin(), abandoned_.end(), wire::be16(*reply, 4));
            if (late != abandoned_.end()) {
                abandoned_.erase(late);  // the answer to a request given up earlier
                continue;
            }
            out_of_step = true;
            co_return protocol::fail(ProtocolError::protocol("the answer belongs to another request (PDU reference " +
                                                             std::to_string(wire::be16(*reply, 4)) + ", sent " +
                                                             std::to_string(sent_ref) + ")"));
        }
        co_return *reply;
    }
}

void S7Client::Inner::watch_idle() {
    if (!on_idle_loss || broken_ || out_of_step || idle_waiting_ || in_exchange_) return;
    idle_waiting_ = true;
    const auto generation = idle_generation_;
    std::weak_ptr<Inner> weak = weak_from_this();
    stream.async_wait(asio::ip::tcp::socket::wait_read, [weak, generation](const std::error_code& ec) {
        if (auto self = weak.lock()) self->on_readable(ec, generation);
    });
}

void S7Client::Inner::schedule_idle_watch() {
    if (!on_idle_loss || broken_ || out_of_step || idle_waiting_) return;
    const auto at = Clock::now() + kIdleWatchDelay;
    // A timer due sooner is left alone and starts the watch when it fires. One left by a 2000 ms
    // timeout whose exchange took 10 ms is pulled forward to about 510 ms.
    if (watchdog_waiting_ && watchdog_.expiry() <= at) return;
    watchdog_.expires_at(at);
    wait_watchdog();
}

void S7Client::Inner::on_readable(const std::error_code& ec, std::uint64_t generation) {
    idle_waiting_ = false;
    // A running exchange needs no new watch from here: its end schedules one, which is possible
    // because idle_waiting_ was cleared first.
    if (in_exchange_ || broken_ || out_of_step) return;
    // Woken by the reply of an exchange that has ended since: watch again.
    if (generation != idle_generation_) return watch_idle();
    // The watchdog's cancel ends this wait along with the exchange's own, so an abort says nothing
    // about the link.
    if (ec == asio::error::operation_aborted) return watch_idle();
    // Readable with nothing to read is the end of the stream or a socket error.
    // Bytes nobody asked for are left to the next exchange, which checks them.
    std::error_code aec;
    if (!ec && stream.available(aec) > 0 && !aec) return;
    const auto why = wire::io_failure(ec ? ec : std::error_code(asio::error::eof));
    break_with(why);
    if (auto lost = std::exchange(on_idle_loss, nullptr)) lost(why);
}

void S7Client::Inner::arm(Clock::time_point deadline) {
    deadline_ = deadline;
    timed_out_ = false;
    // A timer due earlier is kept. If it fires at 500 ms and the deadline is at 2000 ms,
    // on_watchdog waits again for the rest.
    if (watchdog_waiting_ && watchdog_.expiry() <= deadline) return;
    watchdog_.expires_at(deadline);
    wait_watchdog();
}

void S7Client::Inner::wait_watchdog() {
    watchdog_waiting_ = true;
    const auto generation = ++wait_generation_;
    std::weak_ptr<Inner> weak = weak_from_this();
    watchdog_.async_wait([weak, generation](const std::error_code&) {
        if (auto self = weak.lock()) self->on_watchdog(generation);
    });
}

void S7Client::Inner::on_watchdog(std::uint64_t generation) {
    if (generation != wait_generation_) return;  // superseded by a re-arm
    watchdog_waiting_ = false;
    // No exchange runs: from here on, a peer that closes is noticed at once.
    if (deadline_ == Clock::time_point::max()) return watch_idle();
    if (Clock::now() >= deadline_) {
        // This flag is how the woken exchange tells its timeout from another socket error.
        timed_out_ = true;
        std::error_code ignored;
        stream.cancel(ignored);
        return;
    }
    watchdog_.expires_at(deadline_);
    wait_watchdog();
}

}  // namespace ostra::s7
