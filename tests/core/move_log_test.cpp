/*
 * Covers the life of a move log: reading it, creating it, appending to it after a run was cut
 * short, and archiving it, along with the rename that never replaces anything. Real files in
 * temporary folders are used, and failures are produced by replacing entries of sys() or by
 * FaultInjection, which makes a chosen call fail with a given errno. A line counts once its line
 * feed is written, so a half-written last line is a torn tail and not damage, and many tests turn
 * on that difference. After each failure the files left behind are checked as well as the error.
 */
#include "core/move_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/error.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/sys.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::errorOf;
using testing::FaultInjection;
using testing::readFile;
using testing::SysCall;
using testing::TempDir;
using testing::writeFile;

const std::string header = "timestamp,source,destination,sha256,size\n";

// Sorted, because a directory iterator gives names in no fixed order.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

MoveLogEntry entry(std::string source, std::string destination,
                   std::optional<std::int64_t> size = 5) {
    return {"2024-05-01T08:09:10Z", std::move(source), std::move(destination), std::string(64, 'a'),
            size};
}

// When invalidDetail is set, only the error is compared, and entries and truncatedTail have no
// effect.
struct ReadCase {
    const char* name;
    std::string text;
    std::vector<MoveLogEntry> entries;
    bool truncatedTail;
    std::string invalidDetail;  // non-empty: logInvalid with this detail
};

TEST(MoveLogRead, ReadsEntriesAndRejectsDamage) {
    // The header is row 1, so the entry after header and row is row 3. A last line without a line
    // feed is dropped and reported as a torn tail, even inside an open quote; the same open quote
    // followed by a line feed at the end of the text is an error. A header without its line feed
    // is refused as well, since no complete header was read.
    const std::string row = "2024-05-01T08:09:10Z,/s/a,/d/a,abc,12\n";
    const MoveLogEntry a{"2024-05-01T08:09:10Z", "/s/a", "/d/a", "abc", 12};
    const std::vector<ReadCase> cases = {
        {"header only", header, {}, false, ""},
        {"one row", header + row, {a}, false, ""},
        {"torn tail", header + row + "2024-05-01T08:09:11Z,/s/b,/d", {a}, true, ""},
        {"torn tail inside a quote", header + row + "x,\"/s/b", {a}, true, ""},
        {"part of the header", "timestamp,sou", {}, true, "unexpected header"},
        {"empty file", "", {}, false, "unexpected header"},
        {"wrong header", "timestamp,source,destination,sha256\n", {}, false, "unexpected header"},
        {"four fields on line 3", header + row + "t,/s/b,/d/b,x\n", {}, false, "bad row 3"},
        {"six fields", header + "t,/s/b,/d/b,x,1,2\n", {}, false, "bad row 2"},
        {"relative source", header + "t,s/b,/d/b,x,1\n", {}, false, "bad row 2"},
        {"relative destination", header + row + row + "t,/s/b,d/b,x,1\n", {}, false, "bad row 4"},
        {"blank line", header + "\n", {}, false, "bad row 2"},
        {"unterminated quote",
         header + "t,\"/s/b,/d/b,x,1\n",
         {},
         false,
         "unterminated quoted field"},
        {"size with letters",
         header + "t,/s/b,/d/b,,12ab\n",
         {{"t", "/s/b", "/d/b", "", std::nullopt}},
         false,
         ""},
        {"signed and empty sizes",
         header + "t,/s/b,/d/b,,+7\nt,/s/c,/d/c,,\n",
         {{"t", "/s/b", "/d/b", "", 7}, {"t", "/s/c", "/d/c", "", std::nullopt}},
         false,
         ""},
        {"quoted fields",
         header + "t,\"/s/a, \"\"b\"\"\",\"/d/x\ny\",,-3\n",
         {{"t", "/s/a, \"b\"", "/d/x\ny", "", -3}},
         false,
         ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "moves.log";
        writeFile(path, c.text);
        if (!c.invalidDetail.empty()) {
            EXPECT_EQ(errorOf([&] { MoveLog::read(path); }),
                      PallistoError::logInvalid(c.invalidDetail));
            continue;
        }
        const auto contents = MoveLog::read(path);
        EXPECT_EQ(contents.entries, c.entries);
        EXPECT_EQ(contents.truncatedTail, c.truncatedTail);
    }
}

// The lines of folders a run made come apart from its moves; a line that is neither is damage.
TEST(MoveLogRead, MadeFoldersAreKeptApartFromTheMoves) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    const MoveLogEntry a{"2024-05-01T08:09:10Z", "/s/a", "/d/doc/a", "abc", 12};
    {
        // The writer lives in its own block so that the log is closed before it is read. A folder
        // line has an empty source and names the folder as its destination, which is how readers
        // tell it from a move.
        MoveLogWriter writer(path, false);
        writer.appendFolder("/d");
        writer.appendFolder("/d/doc");
        writer.append(a);
    }
    const auto contents = MoveLog::read(path);
    EXPECT_EQ(contents.entries, std::vector<MoveLogEntry>{a});
    EXPECT_EQ(contents.createdFolders, (std::vector<std::string>{"/d", "/d/doc"}));
    std::size_t seen = 0;
    // Only a callback for moves is given here, so the two folder lines are passed over without a
    // word.
    MoveLog::scan(path, [&](const MoveLog::EntryView&) { ++seen; });
    EXPECT_EQ(seen, 1u) << "readers of the moves never see the folders";

    // An empty source is allowed only in a folder line, and that must have no hash, no size and an
    // absolute path; each of these lines breaks one of the three.
    for (const char* damaged : {"t,,/d/doc,abc,\n", "t,,/d/doc,,3\n", "t,,d/doc,,\n"}) {
        SCOPED_TRACE(damaged);
        writeFile(path, header + damaged);
        EXPECT_EQ(errorOf([&] { MoveLog::read(path); }), PallistoError::logInvalid("bad row 2"));
    }
}

// A log longer than the first piece it is read in (1 MiB) reads as its whole text scans: the
// same entries, folders, torn tail and errors, with quoted line feeds across a piece's end.
TEST(MoveLogRead, ReadingInPiecesAgreesWithScanningTheWholeText) {
    // Rows up to a few bytes before the first piece ends, where a quoted field with line feeds
    // starts.
    std::string rows;
    for (int i = 0; header.size() + rows.size() < (std::size_t{1} << 20) - 300; ++i) {
        rows += "2024-05-01T08:09:10Z,/s/a" + std::to_string(i) + ",/d/doc/a" + std::to_string(i) +
                "," + std::string(64, 'b') + ",12\n";
        if (i % 1000 == 0) rows += "2024-05-01T08:09:10Z,,/d/f" + std::to_string(i) + ",,\n";
    }
    // The padding line adds 14 bytes besides its pad, so header and rows end 10 bytes before 1
    // MiB. The quoted line then spends 7 bytes up to its first line feed, which puts 3 of the 20
    // line feeds before the boundary and 17 after it. A change to either line's text moves this
    // point, and the two 12s must follow.
    const std::size_t pad = (std::size_t{1} << 20) - 12 - header.size() - rows.size() - 12;
    rows += "t,/s/" + std::string(pad, 'p') + ",/d/p,,1\n";
    const std::string quoted = "t,\"/s/q" + std::string(20, '\n') + "\",/d/q,,1\r\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"quoted line feeds across a piece", header + rows + quoted + rows},
        {"torn tail", header + rows + quoted + "t,/s/z,/d"},
        {"torn tail inside a quote", header + rows + "t,\"/s/z\n,/d"},
        {"torn tail not UTF-8", header + rows + "t,/s/\xff"},
        {"bad row after a piece", header + rows + "t,s/b,/d/b,x,1\n" + rows},
        {"not UTF-8 after a piece", header + rows + "t,/s/\xff,/d/a,,1\n"},
        {"unterminated quote after a piece", header + rows + "t,\"/s/b,/d/b,x,1\n"},
    };
    TempDir dir;
    const std::string path = dir / "moves.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.text);
        MoveLogContents whole;
        std::optional<PallistoError> wholeError;
        try {
            // The scan hands over the size as text, so it is parsed here to give entries that can
            // be compared with those of read(). Moves and folders go into separate lists, as
            // read() keeps them.
            whole.truncatedTail = MoveLog::scan(
                path,
                [&](const MoveLog::EntryView& e) {
                    whole.entries.push_back({std::string(e.timestamp), std::string(e.source),
                                             std::string(e.destination), std::string(e.sha256),
                                             parseInt64(e.size)});
                },
                [&](std::string_view folder) { whole.createdFolders.emplace_back(folder); });
        } catch (const PallistoError& e) {
            wholeError = e;
        }
        try {
            const MoveLogContents read = MoveLog::read(path);
            // A success is right only if the scan succeeded too. If read() throws instead, the
            // handler compares its error with that of the scan, which is empty when the scan
            // accepted the text.
            ASSERT_FALSE(wholeError);
            EXPECT_EQ(read.truncatedTail, whole.truncatedTail);
            EXPECT_EQ(read.createdFolders, whole.createdFolders);
            // Compared as a plain truth value, so a mismatch does not print thousands of entries.
            EXPECT_TRUE(read.entries == whole.entries);
        } catch (const PallistoError& e) {
            EXPECT_EQ(std::optional(e), wholeError);
        }
    }
}

// The compact form gives back every entry as it was given, however long or empty its fields.
TEST(PackedMoveLogEntries, GivesBackEveryEntryAsGiven) {
    // Includes an empty timestamp and hash, an absent size beside sizes of 0 and -1, a source
    // longer than 1 MiB, and a path with quotes, a line feed and letters of more than one byte.
    // Mixing up absent with 0, or a length in bytes with one in characters, would show.
    const std::vector<MoveLogEntry> entries = {
        entry("/s/a", "/d/doc/a"),
        {"", "/s/b", "/d/b", "", std::nullopt},
        {"t", "/s/" + std::string((1 << 20) + 5, 'x'), "/d/x", std::string(64, 'c'), -1},
        entry("/s/\u00e9 \"q\"\n", "/d/media/\u00e9", 0),
    };
    PackedMoveLogEntries packed;
    // 300 rounds add 1,200 entries, among them the long source 300 times, so entries are also
    // looked up far behind a great deal of text.
    for (int round = 0; round < 300; ++round)
        for (const auto& e : entries) packed.add(e);
    ASSERT_EQ(packed.size(), 300 * entries.size());
    // Entry i was added from entries[i % 4], so i = 5 must give the second sample again. The
    // accessors for single fields must agree with the entry built as a whole.
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const MoveLogEntry& given = entries[i % entries.size()];
        ASSERT_EQ(packed[i], given) << i;
        EXPECT_EQ(packed.source(i), given.source);
        EXPECT_EQ(packed.destination(i), given.destination);
        EXPECT_EQ(packed.sha256(i), given.sha256);
    }
    packed.clear();
    EXPECT_TRUE(packed.empty());
}

TEST(MoveLogRead, MissingOrNotUtf8IsLogMissing) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    EXPECT_EQ(errorOf([&] { MoveLog::read(path); }), PallistoError::logMissing(path));
    // This line is complete, so its bad byte is not excused as part of a torn tail. Text that is
    // not UTF-8 gives the same error as a log that is absent.
    writeFile(path, std::string(header) + "t,/s/\xff,/d/a,,1\n");
    EXPECT_EQ(errorOf([&] { MoveLog::read(path); }), PallistoError::logMissing(path));
}

TEST(MoveLogWriter, NewLogIsWholeAndPrivate) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    {
        MoveLogWriter writer(path, false);
        // The header is already in the file when the constructor returns, before the first append.
        EXPECT_EQ(readFile(path), header);
        writer.append(entry("/s/a,b", "/d/\"a\"", std::nullopt));
        writer.append(entry("/s/c", "/d/c", 0));
        writer.close();
        EXPECT_TRUE(writer.isClosed());
        writer.close();  // harmless
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the log, which lists paths and hashes of the user's files.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary file used during creation is gone once the log is in place.
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"moves.log"});
    const auto contents = MoveLog::read(path);
    EXPECT_EQ(contents.entries,
              (std::vector<MoveLogEntry>{entry("/s/a,b", "/d/\"a\"", std::nullopt),
                                         entry("/s/c", "/d/c", 0)}));
}

TEST(MoveLogWriter, CreatingOverAnExistingItemIsLogExists) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    writeFile(path, "keep me");
    EXPECT_EQ(errorOf([&] { MoveLogWriter(path, false); }), PallistoError::logExists(path));
    EXPECT_EQ(readFile(path), "keep me");
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"moves.log"});

    const std::string dangling = dir / "other.log";
    // The link points at nothing, so a test for existence that followed it would call the name
    // free. The link itself must count as an item in the way, and its target must not come into
    // being.
    testing::makeSymlink(dir / "nowhere", dangling);
    EXPECT_EQ(errorOf([&] { MoveLogWriter(dangling, false); }), PallistoError::logExists(dangling));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(MoveLogWriter, LogAppearingDuringCreationIsNotReplaced) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    // Another writer's log lands between the existence test and the final rename.
    static std::string planted;
    // The lambda captures nothing, so the path reaches it through the static. It writes the rival
    // log and then makes the real call, which has to refuse the name that has just been taken.
    planted = path;
    sys().renameat2 = [](int a, const char* from, int b, const char* to, unsigned flags) {
        writeFile(planted, "theirs");
        return realSysCalls().renameat2(a, from, b, to, flags);
    };
    const auto error = errorOf([&] { MoveLogWriter(path, false); });
    // The replacement stays in sys() until it is put back, and errorOf() has already caught the
    // error, so this line is reached. Later code would otherwise go on planting files.
    sys().renameat2 = realSysCalls().renameat2;
    EXPECT_EQ(error, PallistoError::logExists(path));
    EXPECT_EQ(readFile(path), "theirs");
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"moves.log"});
}

TEST(MoveLogWriter, FailedCreationLeavesNothingBehind) {
    struct Case {
        SysCall call;
        int nth;
        int error;
    };
    // open: the temporary file; write: its header; fsync 1: the temporary file; renameat2:
    // moving it into place; open 2: reopening the log; fsync 2: the work folder.
    const std::vector<Case> cases = {
        {SysCall::open, 1, EACCES},     {SysCall::write, 1, ENOSPC}, {SysCall::fsync, 1, EIO},
        {SysCall::renameat2, 1, EXDEV}, {SysCall::open, 2, EACCES},  {SysCall::fsync, 2, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::describe(c.call) + " #" + std::to_string(c.nth));
        TempDir dir;
        const std::string path = dir / "moves.log";
        // Starts as an error of another kind, so the comparison below cannot succeed by accident.
        PallistoError error = PallistoError::cancelled();
        {
            // The fault ends with this block, before the folder is listed and the log read back.
            FaultInjection fault(c.call, c.nth, c.error);
            error = errorOf([&] { MoveLogWriter(path, false); });
            // Shows that creation really got as far as the planned call; a change in the number of
            // opens or syncs would make nth point elsewhere.
            EXPECT_TRUE(fault.fired());
        }
        // Whatever step fails, the error has the same kind and carries the text of the errno. Only
        // a name already taken is reported differently, as logExists.
        EXPECT_EQ(error, PallistoError::logWriteFailed(errorText(c.error)));
        // Before the rename nothing is left at all; after it, only a complete log.
        for (const auto& name : folderNames(dir.path())) {
            EXPECT_EQ(name, "moves.log");
            EXPECT_EQ(readFile(path), header);
        }
    }
}

TEST(MoveLogWriter, AppendingCutsATornTail) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    const std::string complete = std::string(header) + "t,/s/a,/d/a,,1\n";
    writeFile(path, complete + "t,/s/b,/d");
    {
        MoveLogWriter writer(path, true);
        // The cut happens in the constructor, so the first append starts on a fresh line. Without
        // it the new line would be joined to the torn one and both would be lost.
        EXPECT_EQ(readFile(path), complete);
        writer.append(entry("/s/c", "/d/c"));
    }
    const auto contents = MoveLog::read(path);
    EXPECT_FALSE(contents.truncatedTail);
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[1], entry("/s/c", "/d/c"));

    writeFile(path, "timest");  // no line feed at all: everything goes
    // The cut goes back to the last line feed and here finds none, so the file ends up empty;
    // opening for appending does not write a new header.
    MoveLogWriter(path, true);
    EXPECT_EQ(readFile(path), "");
}

TEST(MoveLogWriter, AppendOpenFailures) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    // Appending expects a log to be there and does not create one.
    EXPECT_EQ(errorOf([&] { MoveLogWriter(path, true); }),
              PallistoError::logWriteFailed(errorText(ENOENT)));

    // A planted symbolic link is refused, and its target is left alone.
    writeFile(dir / "elsewhere.log", std::string(header) + "t,/s/a,/d");
    testing::makeSymlink(dir / "elsewhere.log", path);
    EXPECT_EQ(errorOf([&] { MoveLogWriter(path, true); }),
              PallistoError::logWriteFailed(errorText(ELOOP)));
    EXPECT_EQ(readFile(dir / "elsewhere.log"), std::string(header) + "t,/s/a,/d");

    const std::string torn = dir / "torn.log";
    writeFile(torn, std::string(header) + "t,/s/a,/d");
    // The torn tail has to be cut before anything is appended, so a failing cut must stop the
    // writer from opening at all.
    FaultInjection fault(SysCall::ftruncate, 1, EIO);
    EXPECT_EQ(errorOf([&] { MoveLogWriter(torn, true); }),
              PallistoError::logWriteFailed(errorText(EIO)));
}

TEST(MoveLogWriter, FailedAppendEndsTheWriter) {
    // Both halves of an append are covered: writing the line and syncing it to disk. A failed sync
    // leaves it unknown whether the line is stored, and a second sync may succeed although the
    // data is lost, so the writer closes instead of trying again.
    for (SysCall call : {SysCall::write, SysCall::fsync}) {
        SCOPED_TRACE(testing::describe(call));
        TempDir dir;
        const std::string path = dir / "moves.log";
        MoveLogWriter writer(path, false);
        writer.append(entry("/s/a", "/d/a"));
        {
            FaultInjection fault(call, 1, EIO);
            EXPECT_EQ(errorOf([&] { writer.append(entry("/s/b", "/d/b")); }),
                      PallistoError::logWriteFailed(errorText(EIO)));
            EXPECT_TRUE(writer.isClosed());
            // Never retried: a later append fails without touching the file again.
            EXPECT_EQ(errorOf([&] { writer.append(entry("/s/c", "/d/c")); }),
                      PallistoError::logWriteFailed(errorText(EBADF)));
            // The second append ended before it reached the faulted call, so the count is still
            // that of the first one.
            EXPECT_EQ(fault.calls(), 1);
        }
    }
}

TEST(MoveLogWriter, ShortWriteIsAFailure) {
    TempDir dir;
    const std::string path = dir / "moves.log";
    MoveLogWriter writer(path, false);
    // Passes on half of the bytes and returns the smaller count, as a disk that is filling up may
    // do. It is installed after the writer has been created, so the header is whole and only the
    // appended line is cut.
    sys().write = [](int fd, const void* data, std::size_t size) {
        return realSysCalls().write(fd, data, size / 2);
    };
    const auto error = errorOf([&] { writer.append(entry("/s/a", "/d/a")); });
    sys().write = realSysCalls().write;
    // Only the kind is compared, as a short write sets no errno from which an exact text could be
    // expected.
    EXPECT_EQ(error.errorCase(), PallistoError::Case::logWriteFailed);
    // The half line is a torn tail: ignored by readers, cut by the next writer.
    const auto contents = MoveLog::read(path);
    EXPECT_TRUE(contents.entries.empty());
    EXPECT_TRUE(contents.truncatedTail);
}

TEST(RenameExclusive, MovesOrChangesNothing) {
    TempDir dir;
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    testing::makeDirs(dir / "empty");

    // A plain rename would replace the file b without a word. An empty folder is tried too, since
    // an item without contents still occupies its name.
    for (const char* target : {"b", "empty"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(errorOf([&] { renameExclusive(dir / "a", dir / target); }),
                  PallistoError::moveFailed(dir / "a", dir / target, "destination exists"));
        EXPECT_EQ(readFile(dir / "a"), "A");
    }
    EXPECT_EQ(readFile(dir / "b"), "B");

    EXPECT_EQ(errorOf([&] { renameExclusive(dir / "gone", dir / "c"); }),
              PallistoError::moveFailed(dir / "gone", dir / "c", errorText(ENOENT)));
    // A C string ends at the NUL, so the system would see only the path of c and move the file to
    // a name nobody asked for. The path must be refused before that, and a must still be there for
    // the move below.
    const std::string withNul = (dir / "c") + std::string(1, '\0') + "d";
    EXPECT_EQ(errorOf([&] { renameExclusive(dir / "a", withNul); }),
              PallistoError::moveFailed(dir / "a", withNul, errorText(EINVAL)));

    // The same source now moves to a free name, which shows that the refused attempts left it
    // usable.
    renameExclusive(dir / "a", dir / "c");
    EXPECT_FALSE(itemExists(dir / "a"));
    EXPECT_EQ(readFile(dir / "c"), "A");
}

TEST(RenameExclusive, UnsupportedFlagFailsWithoutFallback) {
    TempDir dir;
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    // EINVAL: the file system cannot rename without replacing; the reason says what that means.
    const std::pair<int, std::string> cases[] = {
        {EINVAL,
         "this file system cannot move files without risk of replacing one, so nothing is "
         "moved there"},
        {EXDEV, errorText(EXDEV)},
    };
    for (const auto& [error, reason] : cases) {
        // A new fault for each case, so the count of 1 covers this case alone: the rename is tried
        // once, with neither a plain rename nor a copy to another file system in its place.
        FaultInjection fault(SysCall::renameat2, 1, error);
        EXPECT_EQ(errorOf([&] { renameExclusive(dir / "a", dir / "c"); }),
                  PallistoError::moveFailed(dir / "a", dir / "c", reason));
        EXPECT_EQ(fault.calls(), 1);
    }
    EXPECT_EQ(readFile(dir / "a"), "A");
    EXPECT_FALSE(itemExists(dir / "c"));
}

TEST(ArchiveMoveLog, NamesByStampAndNumbersCollisions) {
    TempDir dir;
    const std::string log = dir / "moves.log";
    // Two archives in one second: the second gets "-1". Retried when a second boundary falls
    // between them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt starts from an empty folder, or archives of an earlier attempt could take
        // the names and change the suffix.
        for (const auto& name : folderNames(dir.path())) std::filesystem::remove(dir / name);
        writeFile(log, "first");
        const auto first = archiveMoveLog(log, "completed");
        writeFile(log, "second");
        const auto second = archiveMoveLog(log, "completed");
        // Both results must be set before they are dereferenced below.
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(itemExists(log));
        const std::string firstName(lastComponent(*first));
        // The stamp changes with the clock, so only its length is compared, using an example of
        // the same form. The fixed start, moves.completed-, is 16 characters long.
        ASSERT_EQ(firstName.size(), std::string("moves.completed-20240501T093000Z.log").size());
        EXPECT_EQ(firstName.substr(0, 16), "moves.completed-");
        EXPECT_EQ(readFile(*first), "first");
        EXPECT_EQ(readFile(*second), "second");
        // Drops the 4 characters of .log, since the number goes between the stamp and the
        // extension.
        const std::string stem = firstName.substr(0, firstName.size() - 4);
        // If the second changed between the two archives, the names differ by their stamps and no
        // suffix is due, so the loop tries again. One matching pair is enough to pass.
        if (std::string(lastComponent(*second)) == stem + "-1.log") return;
    }
    FAIL() << "the second archive never got the -1 suffix";
}

TEST(ArchiveMoveLog, NothingWhenTheLogIsGone) {
    TempDir dir;
    EXPECT_EQ(archiveMoveLog(dir / "moves.log", "undone"), std::nullopt);
    writeFile(dir / "moves.log", "x");
    {
        // Only a taken name is worth another try; any other failure is final and reported.
        FaultInjection fault(SysCall::renameat2, 1, EROFS, FaultInjection::always);
        // The variant with an outcome gives the errno as well, so a caller can tell a failed
        // archiving from a log that was not there. The fault would hit every further call too, and
        // the count of 1 shows that no numbered name was tried.
        const LogArchiving outcome = tryArchiveMoveLog(dir / "moves.log", "undone");
        EXPECT_EQ(outcome.archived, std::nullopt);
        EXPECT_EQ(outcome.error, EROFS);
        EXPECT_EQ(fault.calls(), 1);
    }
    // A failed archiving leaves the log under its own name with its contents unchanged.
    EXPECT_EQ(readFile(dir / "moves.log"), "x");
}

}  // namespace
}  // namespace pallisto
