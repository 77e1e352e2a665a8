#include "core/inventory.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "change_while_read.h"
#include "core/credential_content.h"
#include "core/digest.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/timestamp.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "sys_guard.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::SysGuard;
using testing::TempDir;
using testing::writeFile;

std::vector<ManifestEntry> scanOf(const std::string& source, bool root = false,
                                  std::set<std::string> exclude = {}, unsigned workers = 0,
                                  std::optional<unsigned> listers = std::nullopt) {
    return Inventory::scan(Inventory::ScanRequest{.source = source,
                                                  .root = root,
                                                  .exclude = std::move(exclude),
                                                  .workers = workers,
                                                  .listingThreads = listers});
}

std::vector<std::string> pathsOf(const std::vector<ManifestEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    return paths;
}

const ManifestEntry& entryAt(const std::vector<ManifestEntry>& entries, const std::string& path) {
    for (const auto& e : entries)
        if (e.path == path) return e;
    static const ManifestEntry none = [] {
        ManifestEntry e;
        e.path = "<absent>";
        return e;
    }();
    ADD_FAILURE() << "no entry " << path;
    return none;
}

PallistoError::Case caseOf(const std::function<void()>& run) {
    return testing::errorOf(run).errorCase();
}

TEST(InventoryScanTest, RecordsEveryItemDepthFirstInTextOrder) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/b.txt", "bee");
    writeFile(src + "/B.txt", "capital");
    writeFile(src + "/a/z.bin", std::string(3 << 20, 'z'));  // more than one read
    writeFile(src + "/a/.hidden", "");
    writeFile(src + "/a/c/deep", "deep");
    writeFile(src + "/\xC3\xA9t\xC3\xA9", "composed");  // "été"
    testing::makeSymlink("a", src + "/link");
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);

    const auto entries = scanOf(src);
    EXPECT_EQ(pathsOf(entries),
              (std::vector<std::string>{"B.txt", "a", "a/.hidden", "a/c", "a/c/deep", "a/z.bin",
                                        "b.txt", "link", "pipe", "\xC3\xA9t\xC3\xA9"}));

    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        const auto st = linkStatus(src + "/" + e.path);
        ASSERT_TRUE(st);
        EXPECT_EQ(e.mtime, manifestMtime(*st));
        EXPECT_EQ(e.flags, "");
        if (S_ISREG(st->st_mode)) {
            EXPECT_EQ(e.kind, EntryKind::file);
            EXPECT_EQ(e.size, st->st_size);
            EXPECT_EQ(e.sha256, fileDigest(src + "/" + e.path));
            EXPECT_EQ(e.note, "");
        } else {
            EXPECT_EQ(e.size, std::nullopt);
            EXPECT_EQ(e.sha256, "");
        }
    }
    EXPECT_EQ(entryAt(entries, "a").kind, EntryKind::dir);
    EXPECT_EQ(entryAt(entries, "a").note, "");
    // A link to a folder is one entry; nothing beneath it is listed.
    EXPECT_EQ(entryAt(entries, "link").kind, EntryKind::symlink);
    EXPECT_EQ(entryAt(entries, "link").note, "skipped: symlink not followed");
    EXPECT_EQ(entryAt(entries, "pipe").kind, EntryKind::other);
    EXPECT_EQ(entryAt(entries, "pipe").note, "skipped: not a regular file");
}

TEST(InventoryScanTest, LeavesOutDsStoreEverywhereWithoutProgressOrCancelTest) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/.DS_Store", "x");
    writeFile(src + "/sub/.DS_Store", "x");
    writeFile(src + "/sub/.ds_store", "x");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    int polls = 0;
    RunControl control{
        .isCancelled =
            [&] {
                ++polls;
                return false;
            },
        .progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }};
    const auto entries = Inventory::scan({.source = src, .control = control});
    EXPECT_EQ(pathsOf(entries), (std::vector<std::string>{"sub", "sub/.ds_store"}));
    // Once before each item (the hashing asks again while a file is read).
    EXPECT_GE(polls, 2);
    EXPECT_EQ(progress,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 0}, {2, 2}}));
}

TEST(InventoryScanTest, EmptySourceReportsProgressOnce) {
    TempDir dir;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    RunControl control{
        .isCancelled = [] { return false; },
        .progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }};
    EXPECT_TRUE(Inventory::scan({.source = dir.path(), .control = control}).empty());
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST(InventoryScanTest, FailsWhenTheSourceCannotBeListed) {
    TempDir dir;
    writeFile(dir / "file", "x");
    EXPECT_THROW(scanOf(dir / "missing"), std::system_error);
    EXPECT_THROW(scanOf(dir / "file"), std::system_error);
}

TEST(InventoryScanTest, RootSkipReasonsInRuleOrder) {
    const std::set<std::string> keys = {"private", ".secret", "notes.txt"};
    struct Case {
        std::string name;
        bool isFolder;
        std::optional<std::string_view> reason;
    };
    const std::vector<Case> cases = {
        {"Private", false, "excluded by option"},
        {".secret", true, "excluded by option"},  // excluded before hidden
        {"NOTES.TXT", false, "excluded by option"},
        {"Media", true, "reserved category folder"},
        {"_SECRETS", true, "reserved category folder"},
        {"media", false, std::nullopt},  // a file is not a reserved folder
        {"documents", true, std::nullopt},
        {".cache", true, "hidden"},
        {".doc", true, "hidden"},
        {"report.pdf.crdownload", false, "partial download"},
        {"Movie.MKV.PART", false, "partial download"},
        {"a.download", true, "partial download"},
        {"x.partial", false, "partial download"},
        {"y.opdownload", false, "partial download"},
        {"part", false, std::nullopt},
        {"report.pdf", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rootSkipReason(c.name, c.isFolder, keys), c.reason);
    }
}

TEST(InventoryScanTest, RootModeSkipsTopLevelItemsOnly) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/report.pdf.crdownload", "x");
    writeFile(src + "/.cache/inner", "x");
    writeFile(src + "/Media/photo.jpg", "x");
    writeFile(src + "/Keep/.hidden", "x");
    writeFile(src + "/Keep/Private", "x");
    writeFile(src + "/Private", "x");
    // Whether an item is a folder comes from its own attributes: a link to a folder is not one.
    testing::makeSymlink("Keep", src + "/Doc");
    ASSERT_EQ(::mkfifo((src + "/movie.part").c_str(), 0600), 0);

    const auto rooted = scanOf(src, true, {"PRIVATE"});
    EXPECT_EQ(pathsOf(rooted), (std::vector<std::string>{".cache", "Doc", "Keep", "Keep/.hidden",
                                                         "Keep/Private", "Media", "Private",
                                                         "movie.part", "report.pdf.crdownload"}));
    EXPECT_EQ(entryAt(rooted, "Doc").kind, EntryKind::symlink);
    const auto note = [&](const std::string& path) { return entryAt(rooted, path).note; };
    EXPECT_EQ(note(".cache"), "skipped: hidden");
    EXPECT_EQ(note("Media"), "skipped: reserved category folder");
    EXPECT_EQ(note("Private"), "skipped: excluded by option");
    EXPECT_EQ(note("report.pdf.crdownload"), "skipped: partial download");
    EXPECT_EQ(note("Keep/Private"), "");
    EXPECT_EQ(note("movie.part"), "skipped: partial download");
    for (const char* path : {".cache", "Media", "Private", "movie.part", "report.pdf.crdownload"}) {
        EXPECT_EQ(entryAt(rooted, path).kind, EntryKind::skipped);
        EXPECT_EQ(entryAt(rooted, path).size, std::nullopt);
        EXPECT_EQ(entryAt(rooted, path).mtime, manifestMtime(*linkStatus(src + "/" + path)));
    }

    // In normal mode the same names are recorded normally and the exclude set is not used;
    // only partial downloads are skipped there too, with the same note, and only at the top.
    writeFile(src + "/Keep/inner.part", "x");
    const auto normal = scanOf(src, false, {"PRIVATE"});
    EXPECT_EQ(pathsOf(normal), (std::vector<std::string>{
                                   ".cache", ".cache/inner", "Doc", "Keep", "Keep/.hidden",
                                   "Keep/Private", "Keep/inner.part", "Media", "Media/photo.jpg",
                                   "Private", "movie.part", "report.pdf.crdownload"}));
    for (const auto& e : normal) {
        if (e.path == "Doc") continue;  // a link
        const bool partial = e.path == "movie.part" || e.path == "report.pdf.crdownload";
        EXPECT_EQ(e.isSkipped(), partial) << e.path;
        if (partial) {
            EXPECT_EQ(e.kind, EntryKind::skipped);
            EXPECT_EQ(e.note, "skipped: partial download");
        }
    }
}

// Fault injection by name: the chosen call fails for the chosen item name.
std::mutex faultMutex;
std::string fstatatFails, openatFails, readFails, getdentsFails;
std::atomic<int> readFailFd{-1};
std::atomic<int> getdentsFailFd{-1};

bool named(const std::string& wanted, const char* path) {
    std::lock_guard lock(faultMutex);
    return !wanted.empty() && wanted == path;
}

void installFaults() {
    sys().fstatat = [](int dirfd, const char* path, struct stat* st, int flags) {
        if (named(fstatatFails, path)) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().fstatat(dirfd, path, st, flags);
    };
    sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        if (named(openatFails, path)) {
            errno = EACCES;
            return -1;
        }
        const int fd = realSysCalls().openat(dirfd, path, flags, mode);
        if (named(readFails, path)) readFailFd = fd;
        if (named(getdentsFails, path)) getdentsFailFd = fd;
        return fd;
    };
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        // Only the first read fails: the number may be reused once the file is closed.
        int expected = fd;
        if (fd >= 0 && readFailFd.compare_exchange_strong(expected, -1)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().read(fd, buffer, count);
    };
    sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        int expected = fd;  // a file's first read may be this one
        if (fd >= 0 && readFailFd.compare_exchange_strong(expected, -1)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().preadNoWait(fd, buffer, count, offset);
    };
    sys().getdents64 = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        int expected = fd;
        if (fd >= 0 && getdentsFailFd.compare_exchange_strong(expected, -1)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().getdents64(fd, buffer, count);
    };
}

void clearFaults() {
    std::lock_guard lock(faultMutex);
    fstatatFails = openatFails = readFails = getdentsFails = "";
    readFailFd = -1;
    getdentsFailFd = -1;
}

TEST(InventoryScanTest, ItemsThatCannotBeExaminedBecomeUnreadableEntries) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/item", "content!");
    writeFile(src + "/item-dir/inside", "x");
    writeFile(src + "/next", "next");

    struct Case {
        std::string label;
        std::string fstatat, openat, read, getdents;
        std::string path;  // the entry that is unreadable
        std::string note;
        bool keepsSize;
        bool keepsMtime;
    };
    const std::vector<Case> cases = {
        // A file: its attributes come from the descriptor the hashing opened, and the link
        // status when opening is refused.
        {"file, no attributes", "item", "item", "", "", "item", "skipped: cannot stat", false,
         false},
        {"file, cannot open", "", "item", "", "", "item", "skipped: cannot read file", true, true},
        {"file, cannot read", "", "", "item", "", "item", "skipped: cannot read file", true, true},
        {"folder, no attributes", "item-dir", "", "", "", "item-dir", "skipped: cannot stat", false,
         false},
        {"folder, cannot open", "", "item-dir", "", "", "item-dir",
         "skipped: cannot list directory", false, true},
        {"folder, cannot list", "", "", "", "item-dir", "item-dir",
         "skipped: cannot list directory", false, true},
    };
    SysGuard guard;
    installFaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard lock(faultMutex);
            fstatatFails = c.fstatat;
            openatFails = c.openat;
            readFails = c.read;
            getdentsFails = c.getdents;
        }
        const auto entries = scanOf(src, false, {}, 2, 2);
        clearFaults();
        // Nothing beneath an unreadable folder; the scan goes on with the siblings.
        std::vector<std::string> expected = {"item", "item-dir", "item-dir/inside", "next"};
        if (c.path == "item-dir") expected.erase(expected.begin() + 2);
        EXPECT_EQ(pathsOf(entries), expected);
        const auto& e = entryAt(entries, c.path);
        EXPECT_EQ(e.kind, EntryKind::unreadable);
        EXPECT_EQ(e.note, c.note);
        EXPECT_EQ(e.sha256, "");
        const auto st = linkStatus(src + "/" + c.path);
        EXPECT_EQ(e.size, c.keepsSize ? std::optional<std::int64_t>(st->st_size) : std::nullopt);
        EXPECT_EQ(e.mtime, c.keepsMtime ? manifestMtime(*st) : "");
        EXPECT_EQ(entryAt(entries, "next").kind, EntryKind::file);
    }
}

// The listing says "regular file", but by the time the file is opened something else is there.
std::string swappedName;
ssize_t reportAsRegular(int fd, void* buffer, std::size_t count) {
    const ssize_t n = realSysCalls().getdents64(fd, buffer, count);
    for (ssize_t at = 0; at < n;) {
        auto* entry = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + at);
        if (swappedName == entry->d_name) entry->d_type = DT_REG;
        at += entry->d_reclen;
    }
    return n;
}

// A file cut short or grown while it is hashed is recorded as changed, with neither a digest
// nor a size it never had.
TEST(InventoryScanTest, FileChangedWhileHashedIsRecordedAsChanged) {
    for (const auto change : {testing::Change::truncate, testing::Change::append}) {
        TempDir dir;
        writeFile(dir / "src/big.bin", std::string(4 * digestChunkSize, 'z'));
        writeFile(dir / "src/small.txt", "small");
        testing::ChangeWhileRead hook(dir / "src/big.bin", change);
        const auto entries = scanOf(dir / "src");
        ASSERT_TRUE(hook.fired());
        const ManifestEntry& big = entryAt(entries, "big.bin");
        EXPECT_EQ(big.kind, EntryKind::unreadable);
        EXPECT_EQ(big.note, SkipNote::changedWhileRead);
        EXPECT_EQ(big.sha256, "");
        EXPECT_EQ(big.size, std::nullopt);
        EXPECT_EQ(entryAt(entries, "small.txt").kind, EntryKind::file);
    }
}

TEST(InventoryScanTest, FileSwappedForSomethingElseIsNeitherFollowedNorWaitedOn) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/target", "secret");
    testing::makeSymlink("target", src + "/link");
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
    SysGuard guard;
    sys().getdents64 = reportAsRegular;
    for (const std::string name : {"link", "pipe"}) {
        SCOPED_TRACE(name);
        swappedName = name;
        const auto entries = scanOf(src);
        const auto& e = entryAt(entries, name);
        EXPECT_EQ(e.kind, EntryKind::unreadable);
        EXPECT_EQ(e.note, "skipped: cannot read file");
        EXPECT_EQ(e.size, std::nullopt);
        EXPECT_EQ(e.sha256, "");
        EXPECT_EQ(e.mtime, manifestMtime(*linkStatus(src + "/" + name)));
    }
}

TEST(InventoryScanTest, NamesThatAreNotUtf8AreLeftOutAndCounted) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/bad\xFF", "x");
    writeFile(src + "/folder\xC3(/a", "x");  // a whole subtree: counted once
    writeFile(src + "/folder\xC3(/b", "x");
    writeFile(src + "/good/worse\xE2\x82", "x");
    writeFile(src + "/good/fine", "x");
    const auto result = Inventory::scanCounted({.source = src});
    // "good" holds such a name, so it stays in place as a whole: one skipped entry.
    ASSERT_EQ(pathsOf(result.entries), (std::vector<std::string>{"good"}));
    EXPECT_EQ(result.entries[0].kind, EntryKind::skipped);
    EXPECT_EQ(result.entries[0].note, "skipped: holds names that are not UTF-8");
    EXPECT_FALSE(result.entries[0].mtime.empty());
    EXPECT_EQ(result.unrepresentableNames, 3);
}

TEST(InventoryScanTest, VeryDeepTreesAreWalkedWithoutRunningOutOfStackOrDescriptors) {
    TempDir dir;
    const std::string src = dir / "src";
    testing::makeDirs(src);
    // Built with descriptors: the whole path is far longer than the system accepts at once.
    constexpr int depth = 3000;
    int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        // A file after the folder in text order: its parent must be usable again on the way back.
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::write(file, "x", 1), 1);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    ::close(fd);

    const auto entries = scanOf(src);
    ASSERT_EQ(entries.size(), 2U * depth);
    std::string prefix;
    for (int i = 0; i < depth; ++i) {
        // At each level the folder "d" comes first; the file "f" of that level comes after
        // everything beneath "d".
        const std::string folder = prefix + "d";
        EXPECT_EQ(entries[static_cast<std::size_t>(i)].path, folder);
        const auto& file = entries[entries.size() - 1 - static_cast<std::size_t>(i)];
        EXPECT_EQ(file.path, prefix + "f");
        EXPECT_EQ(file.kind, EntryKind::file);
        if (::testing::Test::HasFailure()) break;
        prefix = folder + "/";
    }
    ASSERT_EQ(std::system(("rm -rf '" + src + "'").c_str()), 0);
}

// Folders are listed ahead of the walk on other threads: the entries still come in walk order,
// and the listings made ahead stay within the descriptors the process may open.
TEST(ParallelWalkTest, WideAndDeepTreesKeepTheWalkOrderWithinFewDescriptors) {
    TempDir dir;
    const std::string src = dir / "src";
    std::vector<std::string> expected;
    auto add = [&](const std::string& path, bool folder) {
        expected.push_back(path);
        if (!folder) writeFile(src + "/" + path, path);
    };
    for (int i = 0; i < 40; ++i) {
        const std::string wide = "w" + std::to_string(10 + i);
        add(wide, true);
        for (const char* name : {"1", "2", "3"}) add(wide + "/" + name, false);
    }
    // A comb: at every level a folder going on, a folder with a file, a file and a link.
    const std::function<void(const std::string&, int)> comb = [&](const std::string& at,
                                                                  int levels) {
        if (levels > 0) {
            add(at + "/a", true);
            comb(at + "/a", levels - 1);
        }
        add(at + "/b", true);
        add(at + "/b/1", false);
        add(at + "/c.txt", false);
        testing::makeSymlink("c.txt", src + "/" + at + "/d");
        expected.push_back(at + "/d");
    };
    add("z", true);
    comb("z", 60);

    const auto wide = scanOf(src, false, {}, 0, 3);
    EXPECT_EQ(pathsOf(wide), expected);
    EXPECT_EQ(entryAt(wide, "z/a/d").kind, EntryKind::symlink);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit few = saved;
    few.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<ManifestEntry> narrow;
    try {
        narrow = scanOf(src, false, {}, 0, 3);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(ManifestFile::encode(narrow, RunMode::normal),
              ManifestFile::encode(wide, RunMode::normal));
    EXPECT_EQ(scanOf(src, false, {}, 0, 0), wide);  // the walk listing every folder itself
}

TEST(InventoryScanTest, ManifestIsIdenticalWhateverTheNumberOfWorkers) {
    TempDir dir;
    const std::string src = dir / "src";
    for (int f = 0; f < 12; ++f) {
        for (int i = 0; i < 60; ++i) {
            const std::string name = src + "/d" + std::to_string(f % 4) + "/s" + std::to_string(f) +
                                     "/file" + std::to_string(i) + (i % 5 == 0 ? ".json" : ".bin");
            std::string content(static_cast<std::size_t>((i * 131 + f * 17) % 40000), 'q');
            if (i % 10 == 0) content += "\"type\": \"service_account\"";
            writeFile(name, content);
        }
    }
    const auto reference = ManifestFile::encode(scanOf(src, false, {}, 1, 0), RunMode::normal);
    EXPECT_NE(reference.find("credential-content"), std::string::npos);
    for (const unsigned workers : {2U, 7U, 32U})
        EXPECT_EQ(ManifestFile::encode(scanOf(src, false, {}, workers, 3), RunMode::normal),
                  reference)
            << workers << " workers";
}

TEST(InventoryScanTest, CancellationFailsTheScan) {
    TempDir dir;
    for (int i = 0; i < 50; ++i) writeFile(dir / ("src/f" + std::to_string(i)), "x");
    int polls = 0;
    std::int64_t lastDone = -1;
    RunControl control{.isCancelled = [&] { return ++polls > 10; },
                       .progress = [&](std::int64_t d, std::int64_t) { lastDone = d; }};
    EXPECT_EQ(caseOf([&] { Inventory::scan({.source = dir / "src", .control = control}); }),
              PallistoError::Case::cancelled);
    EXPECT_EQ(polls, 11);
    EXPECT_EQ(lastDone, 9);  // entries recorded before the last item, digests pending or not
}

// The content flag: size and extension limits, the 64 KiB window and the two kinds of marker.
TEST(CredentialContentTest, FlagDecisionByScanAndByLocationAgree) {
    const std::string pem =
        "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n";
    const std::string account =
        "{\n  \"type\" :\n\t\"service_account\",\n  \"project_id\": \"x\"\n}";
    struct Case {
        std::string name;
        std::string content;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"key.txt", std::string(2000, ' ') + pem, true},
        {"KEY.TXT", pem, true},
        {"creds.JSON", account, true},
        {"a.yml", pem, true},
        {"a.yaml", pem, true},
        {".env.env", pem, true},
        {"app.properties", pem, true},
        {".env", pem, false},  // no extension
        {"key.pem", pem, false},
        {"key.txt.bak", pem, false},
        {"big.txt", pem + std::string(1'048'576 - pem.size(), 'x'), true},  // exactly 1 MiB
        {"bigger.txt", pem + std::string(1'048'577 - pem.size(), 'x'), false},
        {"late.txt", std::string(65'536, 'x') + pem, false},  // beyond the first 64 KiB
        {"edge.txt", std::string(65'536 - pem.size(), 'x') + pem, true},
        {"split.txt", "-----BEGIN" + std::string(60'000, '\n') + "PRIVATE KEY", true},
        {"cert.txt", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", false},
        {"privkey.txt", "PRIVATE KEY without armour", false},
        {"Type.json", "{\"Type\": \"service_account\"}", false},
        {"value.json", "{\"type\": \"Service_account\"}", false},
        {"tight.json", "{\"type\":\"service_account\"}", true},
        {"invalid.json", "\xFF\xFE{\"type\":\"service_account\"}\xC3", true},
    };
    TempDir dir;
    for (const auto& c : cases) writeFile(dir / ("src/" + c.name), c.content);
    const auto entries = scanOf(dir / "src");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = dir / ("src/" + c.name);
        const std::string expected = c.flagged ? "credential-content" : "";
        EXPECT_EQ(entryAt(entries, c.name).flags, expected);
        EXPECT_EQ(
            Rules::contentFlagFor(c.name, static_cast<std::int64_t>(c.content.size()), location),
            expected);
    }
    // An unknown size is never content-tested.
    EXPECT_EQ(Rules::contentFlagFor("key.txt", std::nullopt, dir / "src/key.txt"), "");
    EXPECT_FALSE(hasCredentialMarkers(dir / "src/missing.txt"));
}

TEST(CredentialContentTest, ServiceAccountMarkerAllowsAnyWhitespaceAroundTheColon) {
    struct Case {
        std::string text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"\"type\":\"service_account\"", true},
        {"x\"type\"  :  \"service_account\"y", true},
        {"\"type\"\r\n:\v\f\"service_account\"", true},
        {"\"type\"\xC2\xA0:\xE3\x80\x80\"service_account\"", true},  // no-break and ideographic
        {"\"type\"\xE2\x80\xA8:\xC2\x85\"service_account\"", true},  // line separator, NEL
        {"\"type\"\xE2\x80\x8B:\"service_account\"", false},  // zero-width space is not space
        {"\"type\" x: \"service_account\"", false},
        {"\"type\": \"service_account", false},
        {"type: \"service_account\"", false},
        {"\"type\" \"type\": \"service_account\"", true},  // a later "type" matches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rules::hasCredentialMarkersInText(c.text), c.found);
    }
}

TEST(CredentialContentTest, CloudKeysAndAccessTokens) {
    const std::string token36(36, 'a');
    struct Case {
        std::string text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"aws_secret_access_key = abc", true},
        {"AWS_SECRET_ACCESS_KEY=abc", true},
        {"  Aws_Secret_Access_Key:abc", true},
        {"{\"aws_secret_access_key\": \"abc\"}", true},
        {"aws_secret_access_key_id = abc", false},  // a longer name
        {"my_aws_secret_access_key = abc", false},
        {"aws_secret_access_key is described below", false},
        {"snake_case_words, then aws_secret_access_key: abc", true},  // earlier underscores
        {"aws_secret_access_ke", false},                              // cut short at the end
        {"__", false},
        {"token ghp_" + token36, true},
        {"ghp_" + token36 + "\n", true},
        {"ghp_" + std::string(35, 'a'), false},
        {"ghp_" + token36 + "b", false},  // 37 letters: a longer word
        {"xghp_" + token36, false},
        {"ghp_" + std::string(35, 'a') + "_", false},
        {"github_pat_" + std::string(22, 'Z'), true},
        {"github_pat_11AB_" + std::string(30, '9'), true},
        {"github_pat_" + std::string(21, 'Z'), false},
        {"my_github_pat_" + std::string(30, 'Z'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rules::hasCredentialMarkersInText(c.text), c.found);
    }
}

// The inventory run.
class InventoryRunTest : public ::testing::Test {
  protected:
    InventoryRunTest() {
        writeFile(source + "/file.txt", "hello");
        writeFile(source + "/folder/inner.pdf", "pdf");
    }
    InventoryResult run(bool replace, bool root = false, std::vector<std::string> exclude = {},
                        RunControl control = RunControl::none()) {
        return Workflow::inventory({.source = source,
                                    .outDir = work,
                                    .replace = replace,
                                    .root = root,
                                    .exclude = std::move(exclude),
                                    .control = std::move(control)});
    }
    TempDir dir;
    std::string source = dir / "src";
    std::string work = dir / "work";
    std::string manifest = dir / "work/manifest.csv";
};

TEST_F(InventoryRunTest, WritesTheManifestOfTheWalk) {
    const auto result = run(false);
    EXPECT_EQ(result.manifestURL, manifest);
    const auto entries = scanOf(source);
    EXPECT_EQ(pathsOf(entries),
              (std::vector<std::string>{"file.txt", "folder", "folder/inner.pdf"}));
    EXPECT_EQ(result.entryCount, 3);
    EXPECT_EQ(result.skipped(), 0);
    EXPECT_EQ(testing::readFile(manifest), ManifestFile::encode(entries, RunMode::normal));

    writeFile(source + "/.hidden", "x");
    const auto rooted = run(true, true);
    EXPECT_EQ(rooted.entryCount, 4);
    EXPECT_EQ(rooted.skipped(), 1);
    const std::string text = testing::readFile(manifest);
    EXPECT_EQ(ManifestFile::mode(text), RunMode::root);
    EXPECT_EQ(ManifestFile::decode(text), scanOf(source, true));
}

TEST_F(InventoryRunTest, EmptySourceWritesOnlyTheHeader) {
    const std::string empty = dir / "empty";
    testing::makeDirs(empty);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    RunControl control{
        .isCancelled = [] { return false; },
        .progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }};
    Workflow::inventory({.source = empty, .outDir = work, .root = true, .control = control});
    EXPECT_EQ(testing::readFile(manifest),
              "#pallisto mode=root\npath,kind,size,mtime,sha256,note,flags\n");
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST_F(InventoryRunTest, RefusesBadInputsInOrder) {
    using C = PallistoError::Case;
    // The option check comes before the source is looked at.
    EXPECT_EQ(
        caseOf([&] {
            Workflow::inventory({.source = dir / "missing", .outDir = work, .exclude = {"x"}});
        }),
        C::rootOnlyOption);
    // A source that is not there says so, rather than "Not a directory".
    try {
        Workflow::inventory({.source = dir / "missing", .outDir = work});
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_EQ(
        caseOf([&] { Workflow::inventory({.source = source + "/file.txt", .outDir = work}); }),
        C::notADirectory);
    // A work folder inside the source, also when only the letter case differs.
    EXPECT_EQ(caseOf([&] { Workflow::inventory({.source = source, .outDir = source + "/w"}); }),
              C::outputInsideSource);
    EXPECT_EQ(caseOf([&] { Workflow::inventory({.source = source, .outDir = dir / "SRC/w"}); }),
              C::outputInsideSource);
    EXPECT_EQ(caseOf([&] { Workflow::inventory({.source = source, .outDir = source}); }),
              C::outputInsideSource);
    // Scan names the destination root too; the work folder may not lie in it.
    EXPECT_EQ(
        caseOf([&] {
            Workflow::inventory(
                {.source = source, .outDir = dir / "dest/doc", .destinationRoots = {dir / "dest"}});
        }),
        C::outputInsideDestination);
    // A source reached through a link is resolved first.
    testing::makeSymlink(source, dir / "alias");
    EXPECT_EQ(
        caseOf([&] { Workflow::inventory({.source = dir / "alias", .outDir = source + "/w"}); }),
        C::outputInsideSource);
    EXPECT_FALSE(itemExists(work));
}

TEST_F(InventoryRunTest, ReplacesOnlyWhenAllowedAndNoRunIsOpen) {
    run(false);
    // An earlier manifest of ours (its header first); only such a file is ever replaced.
    const std::string oldManifest = "path,kind,size,mtime,sha256,note,flags\nold.txt,file,1,,,,\n";
    writeFile(manifest, oldManifest);
    try {
        run(false);
        ADD_FAILURE();
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::outputExists(manifest));
    }
    EXPECT_EQ(testing::readFile(manifest), oldManifest);

    // Another holder of the lock.
    {
        auto lock = WorkFolderLock::acquire(work);
        ASSERT_TRUE(lock);
        EXPECT_EQ(caseOf([&] { run(true); }), PallistoError::Case::runAlreadyOpen);
    }
    // A move log with a move in it.
    writeFile(work + "/moves.log",
              "timestamp,source,destination,sha256,size\n2024-01-01T00:00:00Z,/a,/b,,1\n");
    try {
        run(true);
        ADD_FAILURE();
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::openRunBlocksReplace(work + "/moves.log"));
    }
    EXPECT_EQ(testing::readFile(manifest), oldManifest);
    // The lock was released on the failure path.
    EXPECT_TRUE(WorkFolderLock::acquire(work));

    writeFile(work + "/moves.log", "timestamp,source,destination,sha256,size\n");
    run(true);
    EXPECT_NE(testing::readFile(manifest), oldManifest);
    EXPECT_TRUE(WorkFolderLock::acquire(work));
}

// The first inventory into a work folder that does not exist yet makes it and takes the lock
// before it walks: a second one meanwhile is refused and cannot take the first one's place.
TEST_F(InventoryRunTest, ASecondInventoryIntoAFreshWorkFolderFindsTheLockTaken) {
    ASSERT_FALSE(itemExists(work));
    bool tried = false;
    std::optional<PallistoError::Case> second;
    RunControl control{
        .isCancelled = [] { return false; },
        .progress =
            [&](std::int64_t, std::int64_t) {
                if (std::exchange(tried, true)) return;
                second = caseOf([&] { Workflow::inventory({.source = source, .outDir = work}); });
            }};
    run(false, false, {}, control);
    EXPECT_EQ(second, PallistoError::Case::runAlreadyOpen);
    EXPECT_EQ(ManifestFile::decode(testing::readFile(manifest)), scanOf(source));
}

TEST_F(InventoryRunTest, CancellationLeavesTheOldManifestUntouched) {
    for (int i = 0; i < 40; ++i) writeFile(source + "/many/f" + std::to_string(i), "data");
    const std::string old = "path,kind,size,mtime,sha256,note,flags\nold,file,1,,,,\n";
    writeFile(manifest, old);
    // At once, and after some files (their digests possibly still in progress).
    for (const int allowed : {0, 25}) {
        SCOPED_TRACE(allowed);
        int polls = 0;
        RunControl control{.isCancelled = [&] { return ++polls > allowed; }, .progress = {}};
        EXPECT_EQ(caseOf([&] { run(true, false, {}, control); }), PallistoError::Case::cancelled);
        EXPECT_EQ(polls, allowed + 1);
        EXPECT_EQ(testing::readFile(manifest), old);
        EXPECT_TRUE(WorkFolderLock::acquire(work));
    }
}

// Running out of descriptors or memory is never a property of a file: the inventory ends with
// the system's error and writes nothing, wherever it happens.
TEST_F(InventoryRunTest, ResourceExhaustionEndsTheRunWithoutAManifest) {
    using testing::SysCall;
    struct Case {
        SysCall call;
        int nth;
        int error;
    };
    // openat: a file's hashing or a folder's opening; getdents64 #3: a folder's listing.
    const std::vector<Case> cases = {{SysCall::openat, 1, EMFILE},
                                     {SysCall::openat, 1, ENFILE},
                                     {SysCall::getdents64, 3, ENOMEM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::describe(c.call) + " " + errorText(c.error));
        int error = 0;
        {
            testing::FaultInjection fault(c.call, c.nth, c.error, testing::FaultInjection::always);
            try {
                run(true);
            } catch (const SystemError& e) {
                error = e.code().value();
            }
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(itemExists(manifest));
    }
}

// An inventory killed while its manifest is being written leaves a temporary file; the next
// writer of the manifest, holding the lock, removes it.
TEST_F(InventoryRunTest, KilledInventoryLeavesNoTemporaryBehind) {
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& name : folderNames(work))
            if (name.starts_with(".manifest.csv.") && name.ends_with(".tmp")) found.push_back(name);
        return found;
    };
    testing::makeDirs(work);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies at the flush of the written temporary file, as under SIGKILL.
        sys().fsync = [](int) -> int { ::_exit(9); };
        run(false);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_FALSE(itemExists(manifest));

    run(false);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_TRUE(itemExists(manifest));
    // Other files of the folder stay.
    writeFile(work + "/.plan.csv.notours.tmp", "x");
    run(true);
    EXPECT_TRUE(itemExists(work + "/.plan.csv.notours.tmp"));
}

// A manifest larger than what is held in memory goes to its temporary file during the walk.
class InventoryStreamTest : public InventoryRunTest {
  protected:
    InventoryStreamTest() {
        // About 1.6 MB of rows in one top-level folder.
        const std::string longName(150, 'n');
        for (int i = 0; i < 5000; ++i)
            writeFile(source + "/folder/" + std::to_string(10000 + i) + longName, "");
    }
    std::vector<std::string> temporaries() {
        std::vector<std::string> found;
        for (const auto& name : folderNames(work))
            if (name.ends_with(".tmp")) found.push_back(name);
        return found;
    }
};

// Found last in the folder: the rows written already are taken back for one skipped row.
TEST_F(InventoryStreamTest, ATopLevelFolderFoundToHoldABadNameLateIsOneRowStill) {
    writeFile(source + "/folder/zz/bad\xFF", "x");
    writeFile(source + "/last.txt", "x");
    const auto result = run(false);
    const auto rows = ManifestFile::decode(testing::readFile(manifest));
    EXPECT_EQ(pathsOf(rows), (std::vector<std::string>{"file.txt", "folder", "last.txt"}));
    EXPECT_EQ(rows[1].note, "skipped: holds names that are not UTF-8");
    EXPECT_EQ(rows[1].mtime, manifestMtime(*linkStatus(source + "/folder")));
    EXPECT_EQ(result.entryCount, 3);
    EXPECT_EQ(result.skipped(), 1);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(InventoryStreamTest, AWalkThatEndsEarlyLeavesTheOldManifestAndNoTemporary) {
    const std::string old = "path,kind,size,mtime,sha256,note,flags\nold,file,1,,,,\n";
    writeFile(manifest, old);
    {
        SCOPED_TRACE("cancelled near the end");
        int polls = 0;
        RunControl control{.isCancelled = [&] { return ++polls > 4900; }, .progress = {}};
        EXPECT_EQ(caseOf([&] { run(true, false, {}, control); }), PallistoError::Case::cancelled);
    }
    {
        SCOPED_TRACE("the volume full");
        testing::FaultInjection fault(testing::SysCall::write, 1, ENOSPC);
        try {
            run(true);
            ADD_FAILURE();
        } catch (const SystemError& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
            EXPECT_EQ(e.call(), "write");
        }
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(testing::readFile(manifest), old);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(InventoryRunTest, CountsNamesLeftOut) {
    writeFile(source + "/bad\xFF", "x");
    const auto result = run(false);
    EXPECT_EQ(result.unrepresentableNames, 1);
    EXPECT_EQ(result.entryCount, 3);
}

}  // namespace
}  // namespace pallisto
