#include "sqlite_db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace ostra::record {

namespace {
RecordError error_of(sqlite3* db, int code) {
    RecordError e;
    e.disk_full = (code & 0xff) == SQLITE_FULL;
    e.text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (e.disk_full) e.text = "the disk is full (" + e.text + ")";
    // The system's reason is gone by now; a refused write is most often a lack of room.
    else if (code == SQLITE_IOERR_WRITE) e.text = "writing failed, the disk may be full (" + e.text + ")";
    return e;
}

// path as a file: URI, each byte but the unreserved ones percent-encoded.
std::string file_uri(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':') path.insert(path.begin(), '/');
#endif
    static constexpr std::string_view kKeep = "-._~/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           kKeep.find(char(c)) != std::string_view::npos;
        if (plain) out += char(c);
        else out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// A recording with no write-ahead log beside it was closed by its writer and is not written
// any more. Read as immutable it needs no lock file: nothing is made beside it, and a
// read-only folder does. One with a log is read as SQLite reads a live one.
bool finished(const std::string& path) {
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::u8path(path + "-wal"), ec) && !ec;
}
}  // namespace

void Statement::finalize(sqlite3_stmt* s) { sqlite3_finalize(s); }

void Statement::bind(int index, std::int64_t v) { sqlite3_bind_int64(s_.get(), index, v); }
void Statement::bind(int index, double v) { sqlite3_bind_double(s_.get(), index, v); }
// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right
// after the call.
void Statement::bind(int index, std::string_view v) {
    sqlite3_bind_text(s_.get(), index, v.data(), int(v.size()), SQLITE_TRANSIENT);
}
void Statement::bind(int index, const SampleValue& v) {
    // A plain std::string would fit both the string_view and the SampleValue overload, so the text
    // case converts explicitly.
    std::visit([&](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
            bind(index, std::string_view(x));
        else
            bind(index, x);
    }, v);
}

std::expected<bool, RecordError> Statement::step() {
    const int rc = sqlite3_step(s_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is read first, then the reset makes the statement usable again.
    auto e = error_of(db_, rc);
    sqlite3_reset(s_.get());
    return std::unexpected(e);
}

std::expected<void, RecordError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
    }
    reset();
    return {};
}

// sqlite3_reset keeps the bindings; clearing them makes a parameter left unbound NULL instead of
// the previous row's value.
void Statement::reset() {
    sqlite3_reset(s_.get());
    sqlite3_clear_bindings(s_.get());
}

ColumnKind Statement::kind(int col) const {
    switch (sqlite3_column_type(s_.get(), col)) {
        case SQLITE_INTEGER: return ColumnKind::Integer;
        case SQLITE_FLOAT: return ColumnKind::Real;
        case SQLITE_NULL: return ColumnKind::Null;
        default: return ColumnKind::Text;
    }
}
std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(s_.get(), col); }
double Statement::real(int col) const { return sqlite3_column_double(s_.get(), col); }
// The text is fetched before its length, because fetching may convert the value and change the
// byte count. NULL gives an empty string.
std::string Statement::text(int col) const {
    const auto* p = sqlite3_column_text(s_.get(), col);
    return p ? std::string(reinterpret_cast<const char*>(p), std::size_t(sqlite3_column_bytes(s_.get(), col))) : std::string();
}
SampleValue Statement::value(int col) const {
    switch (kind(col)) {
        case ColumnKind::Integer: return integer(col);
        case ColumnKind::Real: return real(col);
        default: return text(col);
    }
}

void SqliteDb::close(sqlite3* db) { sqlite3_close_v2(db); }

std::expected<void, RecordError> SqliteDb::close_now() {
    sqlite3* raw = db_.release();
    if (!raw) return {};
    const int rc = sqlite3_close(raw);
    if (rc == SQLITE_OK) return {};
    auto e = error_of(raw, rc);
    sqlite3_close_v2(raw);
    return std::unexpected(e);
}

std::expected<SqliteDb, RecordError> SqliteDb::open(const std::string& path, OpenMode mode) {
    const int flags = mode == OpenMode::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE
                                               : SQLITE_OPEN_READONLY;
    sqlite3* raw = nullptr;
    const bool immutable = mode == OpenMode::ReadOnly && finished(path);
    const std::string name = immutable ? file_uri(path) + "?immutable=1" : path;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0), nullptr);
    SqliteDb db;
    db.db_.reset(raw);
    if (rc != SQLITE_OK) return std::unexpected(RecordError{path + ": " + error_of(raw, rc).text, false});
    // A recording read while it is written waits briefly for the writer's commit.
    sqlite3_busy_timeout(raw, 2000);
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

std::expected<void, RecordError> SqliteDb::exec(std::string_view sql) {
    char* message = nullptr;
    // sqlite3_exec needs a terminated string, which a view does not promise. It runs each
    // statement of a script in turn, as the schema needs.
    const std::string text(sql);
    const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    auto e = error_of(db_.get(), rc);
    sqlite3_free(message);
    return std::unexpected(e);
}

// Compiles only the first statement in sql.
std::expected<Statement, RecordError> SqliteDb::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_.get(), rc));
    return Statement(db_.get(), s);
}

}  // namespace ostra::record
