#pragma once
// The one place that calls SQLite: a connection and its prepared statements.
// Everything else of ours sees only this, so another SQLite build swaps in here.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ostra/record/record_types.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ostra::record {

enum class OpenMode : unsigned char {
    Create,    // a new file; an existing one is refused
    ReadOnly,  // reading a finished or running recording
};

// The kind of a column's value in one row.
enum class ColumnKind : unsigned char { Integer, Real, Text, Null };

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s, &finalize) {}
    void bind(int index, std::int64_t v);
    void bind(int index, double v);
    void bind(int index, std::string_view v);
    void bind(int index, const SampleValue& v);
    // True with a row, false when done.
    std::expected<bool, RecordError> step();
    // Runs to the end, for statements without rows; resets for the next use.
    std::expected<void, RecordError> run();
    void reset();
    ColumnKind kind(int col) const;
    std::int64_t integer(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    SampleValue value(int col) const;

private:
    static void finalize(sqlite3_stmt* s);
    sqlite3* db_ = nullptr;
    std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt*)> s_{nullptr, &finalize};
};

class SqliteDb {
public:
    static std::expected<SqliteDb, RecordError> open(const std::string& path, OpenMode mode);
    std::expected<void, RecordError> exec(std::string_view sql);
    std::expected<Statement, RecordError> prepare(std::string_view sql);
    // Closes now (every statement must be finalized first); the last connection to a
    // write-ahead-logged file folds the log in and removes it.
    std::expected<void, RecordError> close_now();

private:
    static void close(sqlite3* db);
    std::unique_ptr<sqlite3, void (*)(sqlite3*)> db_{nullptr, &close};
};

}  // namespace ostra::record
