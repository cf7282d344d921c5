// Browser mode's request reader over bytes: however the bytes arrive, one
// request comes out whole, the next one's start stays for it, and bad input is
// refused with the status the server answers.
#include <gtest/gtest.h>

#include "serve_http.hpp"

namespace backend_test {
namespace {

using vantrel::cli::http::Refusal;
using vantrel::cli::http::Request;
using vantrel::cli::http::RequestReader;
using namespace std::string_literals;

// Offers bytes as a connection delivers them, `step` at a time, keeping what the
// reader leaves; stops at the first complete request or refusal.
struct Fed {
    // If neither this nor the refusal is set, the bytes ran out before the reader could decide.
    std::optional<Request> request;
    std::optional<Refusal> refusal;
    std::string left;  // bytes not taken
};
// Whatever feed() does not take stays in the buffer and is offered again with the next step added,
// so a token split between two steps is seen whole later. The first complete request or refusal
// ends the call.
Fed feed_in_steps(RequestReader& reader, std::string_view bytes, std::size_t step) {
    Fed out;
    std::string buffered;
    // The second condition matters when all bytes are already handed over: with a step as large as
    // the input, the reader may take only a part in the first round and need another call for the
    // rest.
    for (std::size_t at = 0; at < bytes.size() || !buffered.empty();) {
        const auto n = std::min(step, bytes.size() - at);
        buffered.append(bytes.substr(at, n));
        at += n;
        auto taken = reader.feed(buffered);
        if (!taken) {
            out.refusal = taken.error();
            return out;
        }
        buffered.erase(0, *taken);
        if (reader.done()) {
            out.request = reader.take();
            // The position was advanced before feeding, so the buffered rest and the bytes not yet
            // offered join without a gap or an overlap.
            out.left = buffered + std::string(bytes.substr(at));
            return out;
        }
        // One round without new bytes is enough. An unfinished request could otherwise keep the
        // buffer non-empty and the loop running for ever.
        if (n == 0) break;  // nothing more to offer
    }
    out.left = buffered;
    return out;
}

TEST(ServeHttp, ARequestComesOutWholeHoweverItsBytesArrive) {
    const struct {
        const char* name;
        std::string bytes;
        std::string method, target, body;
        bool keep_alive;
        std::string host = "h";
    } cases[] = {
        {"GET with a query, escapes kept", "GET /a%20b/?token=x%2Fy HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "GET",
         "/a%20b/?token=x%2Fy", "", true, "127.0.0.1:1"},
        {"POST with a length", "POST /api/invoke HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n{\"cmd\":\"x\"}",
         "POST", "/api/invoke", "{\"cmd\":\"x\"}", true},
        {"POST in chunks", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "POST", "/p", "abcde", true},
        {"closing HTTP/1.1", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "GET", "/", "", false},
        {"plain HTTP/1.0", "GET / HTTP/1.0\r\nHost: h\r\n\r\n", "GET", "/", "", false},
        {"a body with NUL bytes", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na"s + '\0' + "b", "POST",
         "/", "a"s + '\0' + "b", true},
    };
    // One byte at a time splits every CRLF and chunk line, seven cuts at uneven places, and the
    // full size offers everything in one go. The result must be the same for all three.
    for (const auto& c : cases)
        for (const std::size_t step : {std::size_t(1), std::size_t(7), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(step) + " bytes at a time");
            RequestReader reader(4096, 1024);
            const auto fed = feed_in_steps(reader, c.bytes, step);
            ASSERT_TRUE(fed.request);
            EXPECT_EQ(fed.request->method, c.method);
            EXPECT_EQ(fed.request->target, c.target);
            EXPECT_EQ(fed.request->body, c.body);
            EXPECT_EQ(fed.request->keep_alive, c.keep_alive);
            // The odd spelling checks that field names are looked up without regard to case.
            EXPECT_EQ(fed.request->field("hOsT"), c.host);
            EXPECT_EQ(fed.left, "");
        }
}

// Both requests arrive in one buffer. Content-Length 2 ends the first after "ab", so the leftover
// must begin exactly at "GET /two".
TEST(ServeHttp, PipelinedRequestsAreReadOneAfterTheOther) {
    const std::string first = "POST /one HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab";
    const std::string second = "GET /two HTTP/1.1\r\nHost: h\r\n\r\n";
    RequestReader reader(4096, 1024);
    auto fed = feed_in_steps(reader, first + second, first.size() + second.size());
    ASSERT_TRUE(fed.request);
    EXPECT_EQ(fed.request->target, "/one");
    EXPECT_EQ(fed.request->body, "ab");
    EXPECT_EQ(fed.left, second);
    // The argument is a view into the very object being assigned. This works because the
    // assignment happens only after the call has returned. Using the same reader again also shows
    // that take() leaves it ready for another request.
    fed = feed_in_steps(reader, fed.left, fed.left.size());
    ASSERT_TRUE(fed.request);
    EXPECT_EQ(fed.request->target, "/two");
    // An empty body here means that "ab" from the first request was not carried over.
    EXPECT_EQ(fed.request->body, "");
}

TEST(ServeHttp, BadRequestsAreRefusedWithTheirStatus) {
    const struct {
        const char* name;
        std::string bytes;
        Refusal refusal;
    } cases[] = {
        {"not HTTP", "\x16\x03\x01\x02 hello\r\n\r\n", Refusal::kMalformed},
        {"a NUL in a field", "GET / HTTP/1.1\r\nHost: a"s + '\0' + "b\r\n\r\n", Refusal::kMalformed},
        {"a bad length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n", Refusal::kMalformed},
        {"a bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Refusal::kMalformed},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: h\r\nhost: other\r\n\r\n", Refusal::kMalformed},
        {"a head past the limit", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", Refusal::kHeadTooLarge},
        {"a head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), Refusal::kHeadTooLarge},
        {"a length past the limit", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 65\r\n\r\n", Refusal::kBodyTooLarge},
        {"chunks past the limit",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') + "\r\n1\r\nb\r\n",
         Refusal::kBodyTooLarge},
    };
    for (const auto& c : cases)
        for (const std::size_t step : {std::size_t(1), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(step) + " bytes at a time");
            // The head limit is 256 bytes and the body limit 64, which the cases are built around:
            // a field of 300 letters is too long, a declared length of 65 is one too many, and a
            // chunk of hex 40 (64 bytes) just fits before the next single byte goes over.
            RequestReader reader(256, 64);
            const auto fed = feed_in_steps(reader, c.bytes, step);
            EXPECT_FALSE(fed.request);
            // An unset refusal compares unequal, so a reader that merely waits for more input
            // fails here too, as in the case of the head without an end.
            EXPECT_EQ(fed.refusal, c.refusal);
        }
}

TEST(ServeHttp, ContinueIsExpectedOnlyOnceTheHeadIsIn) {
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n";
    RequestReader reader(4096, 1024);
    // Twenty bytes cover the 17 of the request line and then "Hos", so the cut falls inside a
    // field name.
    const auto taken = reader.feed(head.substr(0, 20));
    ASSERT_TRUE(taken);
    EXPECT_FALSE(reader.head_done());
    EXPECT_FALSE(reader.expects_continue());
    // The reader may have taken fewer than the 20 bytes offered, so the second call resumes at the
    // count it returned.
    ASSERT_EQ(reader.feed(head.substr(*taken)), head.size() - *taken);
    EXPECT_TRUE(reader.head_done());
    // The head says "100-Continue" with a capital C, so the value is matched without regard to
    // case.
    EXPECT_TRUE(reader.expects_continue());
    EXPECT_FALSE(reader.done());
    ASSERT_EQ(reader.feed("ok"), 2u);
    EXPECT_EQ(reader.take().body, "ok");
}

// Values come back undecoded, "a%20b" included. A key must match in full, a key without "=" gives
// an empty value rather than none, and only the first "=" of a pair separates, so "x=token=abc"
// has no "token".
TEST(ServeHttp, QueryValuesAsSent) {
    using vantrel::cli::http::query_value;
    const struct {
        std::string_view target, key;
        std::optional<std::string_view> value;
    } cases[] = {
        {"/api/events?token=abc", "token", "abc"},
        {"/api/events?x=1&token=a%20b&y", "token", "a%20b"},
        {"/api/events?tokens=abc", "token", std::nullopt},
        {"/api/events?token", "token", ""},
        {"/api/events", "token", std::nullopt},
        {"/api/events?x=token=abc", "token", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(query_value(c.target, c.key), c.value) << c.target;
}

TEST(ServeHttp, ResponseHeadsSayHowTheBodyEndsAndWhetherTheConnectionStays) {
    using vantrel::cli::http::response_head;
    // A known length gives Content-Length, and no length gives chunked encoding. A connection that
    // stays open gets no Connection field, since that is the default in HTTP/1.1.
    const auto sized = response_head(200, {{"Content-Type", "text/plain"}}, 5, true);
    EXPECT_EQ(sized, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n");
    const auto streamed = response_head(200, {}, std::nullopt, false);
    EXPECT_EQ(streamed, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(vantrel::cli::http::chunk("hello"), "5\r\nhello\r\n");
    EXPECT_EQ(vantrel::cli::http::chunk(""), "");  // "0\r\n\r\n" would end the stream
}

}  // namespace
}  // namespace backend_test
