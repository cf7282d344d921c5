/*
 * Exercises PublishQueue with and without a real SQLite spill file, with no broker involved.
 * Payloads are consecutive numbers, so comparing what drain returns with numbers shows loss,
 * repeats and wrong order at once. The tests play the sender themselves by calling next_waiting,
 * mark_in_flight and acknowledged in the order the queue expects.
 */
#include "vantrel/publish/publish_queue.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

using namespace vantrel::publish;

namespace {

QueuedMessage msg(int n) { return {"p/d/t", std::to_string(n)}; }

// A spill file in a fresh temp dir, gone with the test.
struct TempSpill {
    std::string dir = [] {
        char tmpl[] = "/tmp/vantrel-spill-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    // Members are initialized in the order they are declared, so dir must stay above path.
    std::string path = dir + "/queue.sqlite";
    ~TempSpill() { std::filesystem::remove_all(dir); }
    std::unique_ptr<SpillStore> open() const {
        auto s = SpillStore::open(path);
        EXPECT_TRUE(s) << s.error();
        return s ? std::move(*s) : nullptr;
    }
};

// Sends everything the way the publisher does, acknowledging at once, and returns the payloads.
std::vector<std::string> drain(PublishQueue& q) {
    std::vector<std::string> out;
    int mid = 0;
    while (const auto* m = q.next_waiting()) {
        // Copied now, because the acknowledgement below erases the message m points to.
        out.push_back(m->payload);
        q.mark_in_flight(++mid);
        EXPECT_TRUE(q.acknowledged(mid));
    }
    return out;
}

std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(std::to_string(i));
    return out;
}

TEST(PublishQueue, KeepsTheOrderThroughTheSpillFile) {
    TempSpill t;
    PublishQueue q({.memory = 4, .total = 100}, t.open());
    // The first 4 messages stay in memory and the other 26 go to the file.
    for (int i = 0; i < 30; ++i) q.push(msg(i));
    EXPECT_EQ(q.depth(), 30u);
    // Sending a few, then more arriving while the spill file still holds older ones.
    int mid = 100;
    for (int i = 0; i < 3; ++i) {
        q.next_waiting();
        q.mark_in_flight(++mid);
    }
    // The file still holds older messages, so these must queue behind them there.
    for (int i = 30; i < 40; ++i) q.push(msg(i));
    for (int m = 101; m <= 103; ++m) EXPECT_TRUE(q.acknowledged(m));
    const auto rest = drain(q);
    EXPECT_EQ(rest, numbers(3, 40));
    EXPECT_EQ(q.depth(), 0u);
    EXPECT_EQ(q.dropped(), 0u);
}

// Both cases have room for 5. With 0 and 1 in flight and 2 to 4 waiting, each push from 5 to 9
// drops the oldest waiting message, 2 to 6 in turn, which leaves 7, 8 and 9. In the second case
// memory is full of messages in flight, so the drops happen in the file.
TEST(PublishQueue, AtTheBoundTheOldestWaitingGoesAndIsCounted) {
    TempSpill t;
    const struct {
        const char* name;
        bool spill;
        QueueLimits limits;
    } cases[] = {
        {"memory only", false, {.memory = 5, .total = 5}},
        {"memory and file", true, {.memory = 2, .total = 5}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(t.path);
        PublishQueue q(c.limits, c.spill ? t.open() : nullptr);
        // Two in flight: those are the broker's already and must not be dropped.
        q.push(msg(0));
        q.push(msg(1));
        q.next_waiting();
        q.mark_in_flight(1);
        q.next_waiting();
        q.mark_in_flight(2);
        for (int i = 2; i < 10; ++i) q.push(msg(i));
        EXPECT_EQ(q.depth(), 5u) << c.name;
        EXPECT_EQ(q.dropped(), 5u) << c.name;
        EXPECT_TRUE(q.acknowledged(1)) << c.name;
        EXPECT_TRUE(q.acknowledged(2)) << c.name;
        EXPECT_EQ(drain(q), numbers(7, 10)) << c.name;
    }
}

TEST(PublishQueue, AcknowledgementsOutOfOrderOrUnknown) {
    PublishQueue q({.memory = 10, .total = 10}, nullptr);
    for (int i = 0; i < 3; ++i) {
        q.push(msg(i));
        q.next_waiting();
        q.mark_in_flight(i + 1);
    }
    // The second of three is confirmed first, so the entry is taken from the middle and ids 1 and
    // 3 stay in flight.
    EXPECT_TRUE(q.acknowledged(2));
    EXPECT_FALSE(q.acknowledged(2)) << "a second acknowledgement of one message counts once";
    EXPECT_FALSE(q.acknowledged(77));
    EXPECT_EQ(q.in_flight(), 2u);
    EXPECT_EQ(q.depth(), 2u);
}

TEST(PublishQueue, WhatIsLeftAtAStopComesFirstNextRun) {
    TempSpill t;
    {
        // The inner scope closes the first queue and its file before the next run opens it.
        // Messages 0 to 2 are in memory and 3 to 7 in the file, so parking must put the three in
        // front.
        PublishQueue q({.memory = 3, .total = 100}, t.open());
        for (int i = 0; i < 8; ++i) q.push(msg(i));
        q.next_waiting();
        q.mark_in_flight(1);  // never acknowledged: it goes again
        q.park_in_spill();
        EXPECT_EQ(q.depth(), 8u);
    }
    PublishQueue again({.memory = 3, .total = 100}, t.open());
    // Arrives while the file still has older rows, so it must come out last.
    again.push(msg(8));
    EXPECT_EQ(drain(again), numbers(0, 9));
}

TEST(PublishQueue, ASpillFileThatCannotBeOpenedSaysWhere) {
    const auto s = SpillStore::open("/nonexistent-dir/queue.sqlite");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("/nonexistent-dir/queue.sqlite"), std::string::npos) << s.error();
}

// SQLite does not read the header when it opens a file, so the refusal comes from the first
// statement that does.
TEST(PublishQueue, AFileThatIsNoDatabaseIsRefused) {
    TempSpill t;
    {
        std::FILE* f = std::fopen(t.path.c_str(), "wb");
        std::fputs("this is not a database, just some text that is long enough to look like a header", f);
        std::fclose(f);
    }
    EXPECT_FALSE(SpillStore::open(t.path));
}

}  // namespace
