// Items still being written: partial downloads beside them, the settle time over fixed
// modification times, writers found through /proc and through leases, and apply's look before
// each move.
#include "core/still_writing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/apply.h"
#include "core/inventory.h"
#include "core/manifest_file.h"
#include "core/plan_run.h"
#include "core/sys.h"
#include "core/timestamp.h"
#include "core/verify.h"
#include "tests/core/sys_guard.h"
#include "tests/core/test_support.h"

namespace pallisto {
namespace {

using namespace std::chrono_literals;
using testing::makeDirs;
using testing::TempDir;
using testing::writeFile;

TimePoint at(std::string_view text) {
    return *parseManifestTimestamp(text);
}

// Sets a path's modification time (not following a final link).
void setMtime(const std::string& path, TimePoint time) {
    const auto since = time.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(secs.count()),
         static_cast<long>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

const TimePoint longAgo = at("2020-01-01T00:00:00.000Z");

// A child process holding a file open for writing until the object ends.
class Writer {
  public:
    explicit Writer(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(hold_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold_[1]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const char ok = fd >= 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char end;
            (void)!::read(hold_[0], &end, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        char ok = '0';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        opened_ = ok == '1';
    }
    ~Writer() { close(); }
    bool opened() const { return opened_; }
    void close() {
        if (pid_ <= 0) return;
        ::close(hold_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    int hold_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool opened_ = false;
};

TEST(StillWritingNames, PartialDownloadsBesideAnItem) {
    struct Case {
        std::vector<std::string> names;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The browsers' placeholder beside its partial file, in each form.
        {{"big.iso", "big.iso.part"}, {"big.iso"}},
        {{"big.iso", "big.iso.crdownload"}, {"big.iso"}},
        {{"a.pdf", "a.pdf.download", "b.zip", "b.zip.partial", "c.dmg", "c.dmg.opdownload"},
         {"a.pdf", "b.zip", "c.dmg"}},
        {{"big.iso", "big.iso.x7Yz0.part"}, {"big.iso"}},
        // Name keys: letter case does not matter.
        {{"Big.ISO", "big.iso.PART"}, {"Big.ISO"}},
        // A folder or a name without an extension has its partial file too.
        {{"photos", "photos.part"}, {"photos"}},
        // Only the item's whole name counts; a partial download alone stands for nothing.
        {{"big.iso", "big.isox.part", "big.part", "other.crdownload"}, {}},
        {{"big.iso", "big.iso.partx", "big.iso.part.txt"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        EXPECT_EQ(StillWriting::withPartialSibling(c.names), c.expected);
    }
}

TEST(StillWritingFacts, RoundTripAndOtherTextsRefused) {
    StillWriting::Facts facts{at("2027-01-02T00:00:00.000Z"), 90s, true, {}};
    facts.items = {
        {"big.iso", StillWriting::Reason::partialSibling, std::nullopt},
        {"a, \"quoted\"\nname", StillWriting::Reason::openForWriting, std::nullopt},
        {"movie.mkv", StillWriting::Reason::recentlyChanged, at("2027-01-02T00:01:00.500Z")}};
    const std::string text = StillWriting::encode(facts);
    EXPECT_EQ(StillWriting::decode(text), facts);

    for (const std::string& bad : std::vector<std::string>{
             "", "name,reason,settles\n",
             "#pallisto started=yesterday settle=90 writers=proc\nname,reason,settles\n",
             "#pallisto started=2027-01-02T00:00:00.000Z settle=-1 writers=proc\nname,reason,"
             "settles\n",
             "#pallisto started=2027-01-02T00:00:00.000Z settle=90 writers=proc\nname,why\n",
             "#pallisto started=2027-01-02T00:00:00.000Z settle=90 writers=proc\nname,reason,"
             "settles\nx,guessed,\n",
             "#pallisto started=2027-01-02T00:00:00.000Z settle=90 writers=proc\nname,reason,"
             "settles\nx,changed recently,soon\n"}) {
        EXPECT_FALSE(StillWriting::decode(bad)) << bad;
    }
}

// The settle test over fixed times: an inventory started at noon and ended a minute later.
TEST(StillWritingSettle, ModificationTimesAgainstTheInventorysStart) {
    TempDir dir;  // empty: no writers to find
    const TimePoint started = at("2027-01-02T12:00:00.000Z");
    const TimePoint finished = started + 60s;
    StillWriting::Collector collector;
    collector.row("fresh.iso", "2027-01-02T11:59:30.000Z");  // 30 s before the start
    collector.row("old.pdf", "2027-01-02T11:50:00.000Z");
    collector.row("edge.txt", "2027-01-02T11:58:00.000Z");    // exactly the settle time before
    collector.row("during.mp3", "2027-01-02T12:00:40.000Z");  // written while the walk ran
    collector.row("deep", "2027-01-01T08:00:00.000Z");
    collector.row("deep/a", "2027-01-01T08:00:00.000Z");
    collector.row("deep/a/b.txt", "2027-01-02T11:59:00.000Z");  // a deep entry changed
    collector.row("quiet", "2027-01-01T08:00:00.000Z");
    collector.row("quiet/c.txt", "2026-12-31T08:00:00.000Z");
    collector.row("future.bin", "2031-05-05T00:00:00.000Z");  // a wrong clock, not writing
    collector.row("undated", "");

    const auto facts = collector.finish(dir.path(), started, finished, 120s);
    using R = StillWriting::Reason;
    EXPECT_EQ(facts.items, (std::vector<StillWriting::Item>{
                               {"fresh.iso", R::recentlyChanged, at("2027-01-02T12:01:30.000Z")},
                               {"during.mp3", R::recentlyChanged, at("2027-01-02T12:02:40.000Z")},
                               {"deep", R::recentlyChanged, at("2027-01-02T12:01:00.000Z")}}));
    EXPECT_EQ(StillWriting::minutesLeft(facts.items[0], started), 2);
    EXPECT_EQ(StillWriting::minutesLeft(facts.items[0], started + 60s), 1);
    EXPECT_EQ(StillWriting::minutesLeft(facts.items[0], started + 89s), 1);
    EXPECT_EQ(StillWriting::minutesLeft(facts.items[0], started + 90s), std::nullopt);

    EXPECT_TRUE(collector.finish(dir.path(), started, finished, 0s).items.empty());
}

// Whole scans of real files: the manifest records every item as before, and only the plan
// leaves those still being written in place.
class StillWritingScanTest : public ::testing::TestWithParam<bool> {
  protected:
    TempDir dir;
    std::string source = dir / "Downloads";
    std::string dest = dir / "Sorted";
    std::string work = dir / "work";
    bool root = GetParam();

    void SetUp() override {
        makeDirs(source);
        makeDirs(dest);
    }
    std::string at(const std::string& name) const { return source + "/" + name; }

    // Inventory then plan; the plan's note of every top-level row by name.
    std::map<std::string, std::string> scan(
        std::chrono::seconds settle = StillWriting::defaultSettle) {
        Workflow::inventory(
            {.source = source, .outDir = work, .replace = true, .root = root, .settle = settle});
        const PlanResult plan = Workflow::plan({.source = source,
                                                .dest = root ? std::nullopt : std::optional(dest),
                                                .outDir = work,
                                                .replace = true,
                                                .root = root});
        std::map<std::string, std::string> notes;
        for (const auto& row : plan.entries)
            notes[std::filesystem::path(row.source).filename().string()] = row.note;
        return notes;
    }
};

INSTANTIATE_TEST_SUITE_P(Modes, StillWritingScanTest, ::testing::Bool(), [](const auto& mode) {
    return mode.param ? "InPlace" : "IntoDestination";
});

const std::string stillWriting(PlanNote::stillBeingWritten);

TEST_P(StillWritingScanTest, EachSignOfWritingLeavesItsItemInPlace) {
    const auto now = std::chrono::system_clock::now();
    // A browser's empty placeholder beside the partial file it fills.
    writeFile(at("big.iso"), "");
    writeFile(at("big.iso.part"), "half of it");
    // Written 30 s ago.
    writeFile(at("recent.mp3"), "sound");
    setMtime(at("recent.mp3"), now - 30s);
    // A folder whose own time is old but whose deep entry changed 30 s ago.
    makeDirs(at("project/src"));
    writeFile(at("project/src/main.c"), "int main;");
    setMtime(at("project/src/main.c"), now - 30s);
    setMtime(at("project/src"), longAgo);
    setMtime(at("project"), longAgo);
    // Held open for writing by another process, its time old.
    writeFile(at("log.txt"), "line");
    setMtime(at("log.txt"), longAgo);
    Writer writer(at("log.txt"));
    ASSERT_TRUE(writer.opened());
    // Old and closed: planned as ever.
    writeFile(at("old.pdf"), "pdf");
    setMtime(at("old.pdf"), longAgo);
    makeDirs(at("album"));
    writeFile(at("album/song.mp3"), "song");
    setMtime(at("album/song.mp3"), longAgo);
    setMtime(at("album"), longAgo);

    auto notes = scan();
    EXPECT_EQ(notes["big.iso"], stillWriting);
    EXPECT_EQ(notes["big.iso.part"], "skipped: partial download");
    EXPECT_EQ(notes["recent.mp3"], stillWriting);
    EXPECT_EQ(notes["project"], stillWriting);
    EXPECT_EQ(notes["log.txt"], stillWriting);
    EXPECT_EQ(notes["old.pdf"], "");
    EXPECT_EQ(notes["album"], "review");

    // The manifest keeps the rows as ever: the placeholder is a file like any other.
    const auto manifest = ManifestFile::load(work + "/manifest.csv");
    const auto placeholder = std::find_if(manifest.entries.begin(), manifest.entries.end(),
                                          [](const auto& e) { return e.path == "big.iso"; });
    ASSERT_NE(placeholder, manifest.entries.end());
    EXPECT_EQ(placeholder->kind, EntryKind::file);
    EXPECT_EQ(placeholder->note, "");

    // With the settle time off, recent changes count no longer; the others still do.
    notes = scan(0s);
    EXPECT_EQ(notes["recent.mp3"], "");
    EXPECT_EQ(notes["project"], "review");
    EXPECT_EQ(notes["big.iso"], stillWriting);
    EXPECT_EQ(notes["log.txt"], stillWriting);

    // Closed, and the download finished: the next scan plans both.
    writer.close();
    ASSERT_EQ(::rename(at("big.iso.part").c_str(), at("big.iso").c_str()), 0);
    notes = scan(0s);
    EXPECT_EQ(notes["log.txt"], "");
    EXPECT_EQ(notes["big.iso"], "");
}

// The browser renames its partial file over the placeholder after apply would have moved it:
// nothing empty lands in a category folder and the finished download is where the browser put
// it.
TEST_P(StillWritingScanTest, ABrowserFinishingAfterApplyFindsItsPlaceholder) {
    writeFile(at("big.iso"), "");
    writeFile(at("big.iso.part"), "the whole image");
    writeFile(at("notes.txt"), "notes");
    for (const char* name : {"big.iso", "big.iso.part", "notes.txt"}) setMtime(at(name), longAgo);
    scan();
    const ApplyResult applied = Workflow::executeApply(Workflow::prepareApply({.outDir = work}));
    EXPECT_EQ(applied.moved, 1);
    ASSERT_EQ(::rename(at("big.iso.part").c_str(), at("big.iso").c_str()), 0);

    const std::string sorted = root ? source : dest;
    EXPECT_FALSE(std::filesystem::exists(sorted + "/dmg/big.iso"));
    EXPECT_TRUE(std::filesystem::exists(sorted + "/doc/notes.txt"));
    EXPECT_EQ(testing::readFile(at("big.iso")), "the whole image");
}

// A writer that opens a file between plan and apply, a partial file that appears then, and
// changes while the confirmation waits: those items stay planned and in place, the rest
// moves, and verify finds everything.
TEST_P(StillWritingScanTest, ApplyLooksAgainBeforeEachMove) {
    for (const char* name : {"a.pdf", "b.zip", "c.mp3", "d.dmg", "e.txt"}) {
        writeFile(at(name), name);
        setMtime(at(name), longAgo);
    }
    makeDirs(at("album/disc"));
    writeFile(at("album/disc/song.mp3"), "song");
    for (const char* name : {"album/disc/song.mp3", "album/disc", "album"})
        setMtime(at(name), longAgo);
    scan();
    const std::string planBefore = testing::readFile(work + "/plan.csv");
    Writer writer(at("a.pdf"));
    ASSERT_TRUE(writer.opened());
    writeFile(at("b.zip.crdownload"), "");

    auto prepared = Workflow::prepareApply({.outDir = work});
    const auto now = std::chrono::system_clock::now();
    setMtime(at("c.mp3"), now);
    setMtime(at("album/disc/song.mp3"), now);
    const ApplyResult applied = Workflow::executeApply(std::move(prepared));
    EXPECT_EQ(applied.stillBeingWritten,
              (std::vector<std::string>{at("a.pdf"), at("album"), at("b.zip"), at("c.mp3")}));
    EXPECT_EQ(applied.moved, 2);
    EXPECT_TRUE(std::filesystem::exists(at("a.pdf")));
    EXPECT_TRUE(std::filesystem::exists(at("b.zip")));
    EXPECT_TRUE(std::filesystem::exists(at("c.mp3")));
    EXPECT_FALSE(std::filesystem::exists(at("d.dmg")));
    EXPECT_EQ(testing::readFile(work + "/plan.csv"), planBefore);

    const VerifyResult verified = Workflow::verify({.outDir = work});
    EXPECT_FALSE(verified.failed());
    EXPECT_TRUE(verified.reconciles());
}

// The lease sees a writer where /proc cannot be read (hidden here through the seam); only
// /proc sees one writing below a folder.
TEST(StillWritingWriters, ProcAndTheLeaseFallback) {
    TempDir dir;
    writeFile(dir / "held.bin", "x");
    writeFile(dir / "free.bin", "y");
    makeDirs(dir / "folder");
    writeFile(dir / "folder/inner.txt", "z");
    Writer top(dir / "held.bin");
    Writer inner(dir / "folder/inner.txt");
    ASSERT_TRUE(top.opened() && inner.opened());
    const std::vector<std::string> names = {"held.bin", "free.bin", "folder"};

    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!StillWriting::leaseSaysWritten(folder.get(), "free.bin").has_value())
        GTEST_SKIP() << "this file system gives no leases";
    EXPECT_EQ(StillWriting::leaseSaysWritten(folder.get(), "held.bin"), true);
    EXPECT_EQ(StillWriting::leaseSaysWritten(folder.get(), "free.bin"), false);
    EXPECT_EQ(StillWriting::leaseSaysWritten(folder.get(), "folder"), std::nullopt);

    const auto seen = StillWriting::findWriters(dir.path(), names);
    EXPECT_TRUE(seen.procfs);
    EXPECT_EQ(seen.names, (std::set<std::string>{"held.bin", "folder"}));

    const testing::SysGuard guard;
    sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        if (std::strncmp(path, "/proc", 5) == 0) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().openat(dirfd, path, flags, mode);
    };
    const auto leased = StillWriting::findWriters(dir.path(), names);
    EXPECT_FALSE(leased.procfs);
    EXPECT_EQ(leased.names, (std::set<std::string>{"held.bin"}));

    // On NFS or SMB a refused lease tells of the server's delegations, not of writers: no
    // answer is taken from it, whatever it says.
    sys().fstatfs = [](int fd, struct statfs* st) {
        const int result = realSysCalls().fstatfs(fd, st);
        st->f_type = 0xFE534D42;  // SMB2
        return result;
    };
    EXPECT_EQ(StillWriting::leaseSaysWritten(folder.get(), "held.bin"), std::nullopt);
    EXPECT_EQ(StillWriting::leaseSaysWritten(folder.get(), "free.bin"), std::nullopt);
}

}  // namespace
}  // namespace pallisto
