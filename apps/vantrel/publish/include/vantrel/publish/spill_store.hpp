#pragma once
// The overflow of the publish queue on disk: a first-in, first-out table in an
// SQLite file. Rows left by an earlier run are kept and come out first, so a
// restart after a broker outage loses nothing that reached the file.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/publish/queued_message.hpp"

struct sqlite3;

namespace vantrel::publish {

class SpillStore {
public:
    static std::expected<std::unique_ptr<SpillStore>, std::string> open(const std::string& path);
    ~SpillStore();
    SpillStore(const SpillStore&) = delete;
    SpillStore& operator=(const SpillStore&) = delete;

    std::expected<void, std::string> push_back(const QueuedMessage& m);
    // Puts messages before every stored one, keeping their order: what memory
    // still held when the publisher stopped.
    std::expected<void, std::string> push_front(const std::vector<QueuedMessage>& ms);
    // Removes and returns up to n of the oldest.
    std::expected<std::vector<QueuedMessage>, std::string> take_front(std::size_t n);
    std::expected<void, std::string> drop_front(std::size_t n);
    std::size_t size() const { return size_; }
    const std::string& path() const { return path_; }

private:
    SpillStore(sqlite3* db, std::string path);
    std::expected<void, std::string> exec(const char* sql);
    std::string error_text(std::string_view doing) const;

    sqlite3* db_;
    std::string path_;
    std::size_t size_ = 0;
};

}  // namespace vantrel::publish
