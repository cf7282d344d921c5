// Recording files on disk, through SQLite: what a script sees in the tables,
// the reader's ranges and decimation, the CSV, and a write that runs out of room.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ostra/record/export_csv.hpp"
#include "ostra/record/recording_reader.hpp"
#include "ostra/record/recording_writer.hpp"

namespace ostra::record {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and a path where no file exists yet, which create() requires.
class RecordingFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantrel-rec-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = (dir / "r.sqlite").string();
    }
    // Takes the whole directory, and with it the files SQLite or a test puts beside the recording.
    void TearDown() override { fs::remove_all(dir); }
    // One column of one row, as text, straight from SQLite.
    std::string query(const std::string& sql) {
        // A connection of its own, so the tables are checked without the project's wrapper. Errors
        // are not reported here; they show up as missing output in the comparison.
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        std::string out;
        // SQLite calls this once per row through a plain function pointer, so the lambda captures
        // nothing and gets the string through the void pointer. Columns are joined by "|", each
        // row ends in a newline, and returning 0 asks for the next row.
        sqlite3_exec(db, sql.c_str(), [](void* o, int n, char** v, char**) {
            auto& s = *static_cast<std::string*>(o);
            for (int i = 0; i < n; ++i) s += (s.empty() || s.back() == '\n' ? "" : "|") + std::string(v[i] ? v[i] : "NULL");
            s += '\n';
            return 0;
        }, &out, nullptr);
        sqlite3_close(db);
        return out;
    }
    // Samples and alarms name these by index, so 0 is speed and appears as tag 1 in the file.
    const std::vector<TagInfo> tags = {{"speed", "DB1.DBD0", "Real", "rpm"}, {"running", "DB1.DBX20.0", "Bool", ""},
                                       {"name", "DB1.DBB30", "String", ""}};
    fs::path dir;
    std::string path;
};

TEST_F(RecordingFile, TablesHoldNumbersAsNumbersAndTextAsText) {
    auto w = RecordingWriter::create(path, {1, "PLC-1", 1000}, tags);
    ASSERT_TRUE(w) << w.error().text;
    Batch b;
    b.samples = {{1000, 0, 1450.5}, {1000, 1, std::int64_t(1)}, {1000, 2, std::string("pump, \"A\"")}};
    b.links = {{1050, LinkChange::Lost, "Connection reset"}};
    b.alarms = {{1000, 0, "high", "raised", 1400, 1450.5}};
    ASSERT_TRUE(w->write(b));
    // Without the clear, the second write would store the first batch's rows again.
    b.clear();
    b.links = {{3000, LinkChange::Back, ""}};
    b.samples = {{3000, 0, 1399.0}};
    ASSERT_TRUE(w->write(b));

    EXPECT_EQ(query("SELECT version, device, started FROM meta"), "1|PLC-1|1000\n");
    EXPECT_EQ(query("SELECT id, name, address, type, unit FROM tags"),
              "1|speed|DB1.DBD0|Real|rpm\n2|running|DB1.DBX20.0|Bool|\n3|name|DB1.DBB30|String|\n");
    // typeof shows how SQLite stored each value: the Bool went in as an integer, and 1399.0 stayed
    // a real.
    EXPECT_EQ(query("SELECT t_ms, tag, typeof(value), value FROM samples ORDER BY rowid"),
              "1000|1|real|1450.5\n1000|2|integer|1\n1000|3|text|pump, \"A\"\n3000|1|real|1399.0\n");
    EXPECT_EQ(query("SELECT t_ms, state, reason FROM link_events"), "1050|lost|Connection reset\n3000|back|\n");
    EXPECT_EQ(query("SELECT t_ms, tag, kind, state, limit_value, value FROM alarm_events"), "1000|1|high|raised|1400.0|1450.5\n");
    // WAL mode is stored in the file itself, so this separate connection sees it.
    EXPECT_EQ(query("PRAGMA journal_mode"), "wal\n");

    auto r = RecordingReader::open(path);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->meta().device, "PLC-1");
    ASSERT_EQ(r->tags().size(), 3u);
    EXPECT_EQ(r->tags()[0].unit, "rpm");
    auto sum = r->summary();
    ASSERT_TRUE(sum);
    // Three samples from the first batch and one from the second; the single lost row makes the
    // one gap.
    EXPECT_EQ(sum->samples, 4u);
    EXPECT_EQ(sum->gaps, 1u);
    // Only the return at 3000 falls into this range; the loss at 1050 lies before it.
    EXPECT_EQ(r->links({2000, 4000})->size(), 1u);
    ASSERT_EQ(r->alarms({})->size(), 1u);
    EXPECT_EQ(r->alarms({})->front().state, "raised");

    std::ostringstream csv;
    // One CSV row for each distinct time, 1000 and 3000. At 3000 only speed has a sample, so the
    // other cells stay empty instead of repeating old values. Text with commas or quotes is
    // quoted, and its inner quotes are doubled.
    ASSERT_EQ(write_csv(*r, {}, csv).value(), 2u);
    EXPECT_EQ(csv.str(),
              "time,speed,running,name\n"
              "1970-01-01T00:00:01.000Z,1450.5,1,\"pump, \"\"A\"\"\"\n"
              "1970-01-01T00:00:03.000Z,1399,,\n");
}

TEST_F(RecordingFile, AnExistingFileIsNeverOverwrittenAndAStrangerIsNoRecording) {
    { std::ofstream(path) << "not a database at all, just some text that is long enough to be read"; }
    auto w = RecordingWriter::create(path, {1, "d", 0}, tags);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "the file exists already, and a recording is only ever written to a new one");
    {
        // An earlier recording is refused in the same words, and keeps its contents.
        const auto earlier = (dir / "earlier.sqlite").string();
        ASSERT_TRUE(RecordingWriter::create(earlier, {1, "first", 0}, tags));
        auto again = RecordingWriter::create(earlier, {1, "second", 0}, tags);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text, w.error().text);
        auto kept = RecordingReader::open(earlier);
        ASSERT_TRUE(kept) << kept.error().text;
        EXPECT_EQ(kept->meta().device, "first");
    }
    auto r = RecordingReader::open(path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(path), std::string::npos) << r.error().text;
    EXPECT_FALSE(RecordingReader::open((dir / "missing.sqlite").string()));
}

TEST_F(RecordingFile, DecimationKeepsEachBucketsExtremes) {
    auto w = RecordingWriter::create(path, {1, "d", 0}, tags);
    ASSERT_TRUE(w);
    Batch b;
    // Ten seconds at 10 ms: a sawtooth 0..99 each second, with one spike at 5.5 s.
    for (std::int64_t t = 0; t < 10000; t += 10) {
        // At 5500 the sawtooth would give 550 % 100 = 50; the spike replaces that one value.
        b.samples.push_back({t, 0, t == 5500 ? 1000.0 : double((t / 10) % 100)});
        b.samples.push_back({t, 2, std::string("text is left out")});
    }
    ASSERT_TRUE(w->write(b));
    auto r = RecordingReader::open(path);
    ASSERT_TRUE(r);
    auto d = r->decimate({}, 10);
    ASSERT_TRUE(d) << d.error().text;
    // One series for each tag in the file, even for those without numbers to show.
    ASSERT_EQ(d->size(), 3u);
    ASSERT_EQ((*d)[0].size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // A bucket carries its start time. Each holds 100 samples from 0 to 99, and bucket 5, from
        // 5000 on, also holds the spike.
        EXPECT_EQ((*d)[0][i].t_ms, std::int64_t(i) * 1000);
        EXPECT_EQ((*d)[0][i].min, 0);
        EXPECT_EQ((*d)[0][i].max, i == 5 ? 1000 : 99) << "bucket " << i;
    }
    EXPECT_TRUE((*d)[2].empty());
    // A narrower range is cut into its own buckets.
    auto part = r->decimate({5000, 5999}, 2);
    ASSERT_TRUE(part);
    ASSERT_EQ((*part)[0].size(), 2u);
    EXPECT_EQ((*part)[0][0].t_ms, 5000);
    // Two buckets of 500 ms: the first ends with the sample at 5490, which is 549 % 100 = 49, and
    // the second begins with the spike at 5500.
    EXPECT_EQ((*part)[0][0].max, 49);
    EXPECT_EQ((*part)[0][1].max, 1000);
}

// Running out of room, two ways: the recording's own size bound (SQLite's "full",
// as a full disk gives it) and a file size limit of the process (a refused write).
// Either way the writer fails with a clear error, refuses what follows, and every
// batch committed before stays readable.
TEST_F(RecordingFile, RunningOutOfRoomKeepsWhatWasCommitted) {
    const struct {
        const char* name;
        // In both columns 0 switches that bound off, so each case runs into just one of them.
        std::uint64_t max_bytes, file_limit;
        bool disk_full;
        const char* says;
    } cases[] = {
        {"size bound", 256 * 1024, 0, true, "the disk is full"},
        {"file size limit", 0, 256 * 1024, false, "writing failed, the disk may be full"},
    };
    for (const auto& c : cases) {
        // The case before left its recording here, and create() refuses an existing file.
        fs::remove(path);
        // The file size limit holds for a whole process and its hard part cannot be raised again
        // without privileges, so a child takes it. The child leaves through _exit, which runs no
        // destructors, so the reader later meets a file whose writer never closed it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With SIGXFSZ ignored, a write past the limit returns an error to SQLite; by default
            // the signal would end the process.
            if (c.file_limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.file_limit, c.file_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            auto w = RecordingWriter::create(path, {1, "d", 0}, tags, {c.max_bytes});
            // Exit codes tell the parent what happened: 10 when creating failed, 11 when room
            // never ran out, 0 when the result was written.
            if (!w) ::_exit(10);
            int committed = 0;
            for (int batch = 0; batch < 10000; ++batch) {
                Batch b;
                // Times run on across batches: batch 2 covers 200 to 299.
                for (int i = 0; i < 100; ++i) b.samples.push_back({batch * 100 + i, 0, double(i)});
                auto r = w->write(b);
                if (!r) {
                    // This second try must fail on the stored error alone.
                    const bool refused_after = !w->write(b);
                    // The limit counts per file, so this short one still fits. The temporary
                    // stream closes at the end of the statement, which matters because _exit
                    // flushes nothing.
                    std::ofstream(path + ".out") << committed << " " << r.error().disk_full << " " << refused_after << " "
                                                 << r.error().text;
                    ::_exit(0);
                }
                ++committed;
            }
            ::_exit(11);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << status;
        std::ifstream in(path + ".out");
        int committed = 0, disk_full = 0, refused_after = 0;
        std::string text;
        in >> committed >> disk_full >> refused_after;
        // The message contains spaces, so the rest of the line is read after the three numbers.
        std::getline(in, text);
        // With nothing committed, the checks on the kept samples would prove little.
        EXPECT_GT(committed, 0) << c.name;
        EXPECT_EQ(bool(disk_full), c.disk_full) << c.name << ": " << text;
        EXPECT_TRUE(refused_after) << c.name;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;

        auto r = RecordingReader::open(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        // An exact count: no committed batch is lost and no row of the failed one remains.
        EXPECT_EQ(r->summary()->samples, std::uint64_t(committed) * 100) << c.name;
        EXPECT_EQ(query("PRAGMA integrity_check"), "ok\n") << c.name;
    }
}

}  // namespace
}  // namespace ostra::record
