/*
 * Stores messages in an SQLite table that serves as a queue ordered by seq, open at both ends.
 * push_back adds after the highest seq, push_front before the lowest, and take_front reads the
 * oldest rows and then deletes them through drop_front. size_ is counted once in open and then
 * adjusted by each change, so it relies on this object being the table's sole writer. The
 * connection is opened without SQLite's own mutex, so calls must come from one thread at a time.
 */
#include "vantrel/publish/spill_store.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace vantrel::publish {

namespace {

// A prepared statement, finalized on every path out.
struct Statement {
    sqlite3_stmt* s = nullptr;
    // Finalizing null does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(s); }
};

}  // namespace

SpillStore::SpillStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

SpillStore::~SpillStore() { sqlite3_close(db_); }

// SQLite keeps just the latest error of a connection, so call this before doing anything else with
// db_.
std::string SpillStore::error_text(std::string_view doing) const {
    return "Spill file '" + path_ + "': " + std::string(doing) + ": " + sqlite3_errmsg(db_);
}

std::expected<void, std::string> SpillStore::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(error_text(sql));
    return {};
}

std::expected<std::unique_ptr<SpillStore>, std::string> SpillStore::open(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Even a failed open can leave a handle that must be closed, so the store takes it over before
    // rc is checked; error_text needs it too.
    std::unique_ptr<SpillStore> store(new SpillStore(db, path));
    if (rc != SQLITE_OK) return std::unexpected(store->error_text("cannot open"));
    // A lock held by another connection is waited for up to 2 seconds before a statement fails.
    sqlite3_busy_timeout(db, 2000);
    // The queue is a cache of what the broker has not taken yet: losing the last
    // few rows on power loss is acceptable, waiting for the disk on every value is not.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                            "CREATE TABLE IF NOT EXISTS spill(seq INTEGER PRIMARY KEY, topic TEXT NOT NULL, payload BLOB NOT NULL)"})
        if (auto ok = store->exec(sql); !ok) return std::unexpected(ok.error());
    // Declared after store, this is finalized before the connection closes; SQLite refuses to
    // close one that still has statements.
    Statement count;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM spill", -1, &count.s, nullptr) != SQLITE_OK ||
        sqlite3_step(count.s) != SQLITE_ROW)
        return std::unexpected(store->error_text("cannot count rows"));
    store->size_ = static_cast<std::size_t>(sqlite3_column_int64(count.s, 0));
    return store;
}

std::expected<void, std::string> SpillStore::push_back(const QueuedMessage& m) {
    Statement st;
    // With seq left out, SQLite assigns the highest one plus 1, or 1 in an empty table.
    if (sqlite3_prepare_v2(db_, "INSERT INTO spill(topic, payload) VALUES(?, ?)", -1, &st.s, nullptr) != SQLITE_OK)
        return std::unexpected(error_text("cannot prepare a write"));
    // SQLITE_STATIC makes SQLite read the caller's bytes without a copy, so m must stay unchanged
    // until the step is done.
    sqlite3_bind_text(st.s, 1, m.topic.data(), static_cast<int>(m.topic.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st.s, 2, m.payload.data(), static_cast<int>(m.payload.size()), SQLITE_STATIC);
    if (sqlite3_step(st.s) != SQLITE_DONE) return std::unexpected(error_text("cannot write"));
    ++size_;
    return {};
}

std::expected<void, std::string> SpillStore::push_front(const std::vector<QueuedMessage>& ms) {
    if (ms.empty()) return {};
    // One transaction keeps the batch whole: either every message lands in front or none does.
    if (auto ok = exec("BEGIN"); !ok) return ok;
    Statement st;
    bool good = sqlite3_prepare_v2(db_,
                                   "INSERT INTO spill(seq, topic, payload) "
                                   "VALUES((SELECT coalesce(min(seq), 1) - 1 FROM spill), ?, ?)",
                                   -1, &st.s, nullptr) == SQLITE_OK;
    // Going backwards keeps the order, as each row goes before the lowest seq. If the lowest is 5,
    // messages A and B are written as B at 4, then A at 3. In an empty table the first gets 0 and
    // the next -1.
    for (auto it = ms.rbegin(); good && it != ms.rend(); ++it) {
        // A statement that has been stepped must be reset before it takes new bindings.
        sqlite3_reset(st.s);
        sqlite3_bind_text(st.s, 1, it->topic.data(), static_cast<int>(it->topic.size()), SQLITE_STATIC);
        sqlite3_bind_blob(st.s, 2, it->payload.data(), static_cast<int>(it->payload.size()), SQLITE_STATIC);
        good = sqlite3_step(st.s) == SQLITE_DONE;
    }
    if (!good) {
        // Copied before the rollback, which would overwrite SQLite's error message.
        auto err = error_text("cannot write");
        (void)exec("ROLLBACK");
        return std::unexpected(err);
    }
    if (auto ok = exec("COMMIT"); !ok) return ok;
    size_ += ms.size();
    return {};
}

std::expected<std::vector<QueuedMessage>, std::string> SpillStore::take_front(std::size_t n) {
    std::vector<QueuedMessage> out;
    if (n == 0 || size_ == 0) return out;
    Statement st;
    if (sqlite3_prepare_v2(db_, "SELECT topic, payload FROM spill ORDER BY seq LIMIT ?", -1, &st.s, nullptr) != SQLITE_OK)
        return std::unexpected(error_text("cannot prepare a read"));
    sqlite3_bind_int64(st.s, 1, static_cast<sqlite3_int64>(n));
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        QueuedMessage m;
        const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
        // The byte count is asked for after the text, so it is the length of that UTF-8 form. It
        // also keeps any zero bytes that a plain C string would cut off.
        m.topic.assign(topic ? topic : "", static_cast<std::size_t>(sqlite3_column_bytes(st.s, 0)));
        const auto* payload = static_cast<const char*>(sqlite3_column_blob(st.s, 1));
        // SQLite returns null for an empty blob, hence the fallback.
        m.payload.assign(payload ? payload : "", static_cast<std::size_t>(sqlite3_column_bytes(st.s, 1)));
        out.push_back(std::move(m));
    }
    if (rc != SQLITE_DONE) return std::unexpected(error_text("cannot read"));
    // The rows go once all of them have been read. If the delete fails, the caller gets the error
    // and no messages, and the rows stay in the file.
    if (auto ok = drop_front(out.size()); !ok) return std::unexpected(ok.error());
    return out;
}

std::expected<void, std::string> SpillStore::drop_front(std::size_t n) {
    if (n == 0) return {};
    Statement st;
    if (sqlite3_prepare_v2(db_, "DELETE FROM spill WHERE seq IN (SELECT seq FROM spill ORDER BY seq LIMIT ?)", -1, &st.s,
                           nullptr) != SQLITE_OK)
        return std::unexpected(error_text("cannot prepare a delete"));
    sqlite3_bind_int64(st.s, 1, static_cast<sqlite3_int64>(n));
    if (sqlite3_step(st.s) != SQLITE_DONE) return std::unexpected(error_text("cannot delete"));
    const auto gone = static_cast<std::size_t>(sqlite3_changes(db_));
    // The count follows the rows really deleted, and the cap keeps the unsigned size_ from
    // wrapping below 0.
    size_ -= std::min(size_, gone);
    return {};
}

}  // namespace vantrel::publish
