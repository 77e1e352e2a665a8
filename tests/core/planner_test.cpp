/*
 * Checks how a scanned manifest becomes a plan: which entries are skipped, which of several equal
 * files is kept, where each row goes and how clashing names are numbered. Small builders make
 * manifest entries, a fake destination answers the planner's existence and digest questions from a
 * table, and the resulting rows are compared with expected ones. Rows come back in text order
 * rather than manifest order, so a test either indexes them in that order or looks them up by
 * source path. The last test leaves the fake out and runs the planner's default functions against
 * real files and links in a temporary folder.
 */
#include "core/planner.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core/digest.h"
#include "core/timestamp.h"
#include "test_support.h"

namespace pallisto {
namespace {

using namespace std::chrono_literals;

// Digests are compared as text, so 64 repeated letters are enough to say "same content" or
// "different content" without any real file behind them.
const std::string hashA(64, 'a');
const std::string hashB(64, 'b');
const std::string hashC(64, 'c');

// The default size of 10 is the 10 seen in the expected rows further down. An empty mtime matters
// only when an age limit is set, so most tests can leave it out.
ManifestEntry file(std::string path, std::string sha, std::int64_t size = 10,
                   std::string flags = {}, std::string mtime = {}) {
    return ManifestEntry{std::move(path),  EntryKind::file, size,
                         std::move(mtime), std::move(sha),  {},
                         std::move(flags)};
}

// A folder entry carries no size or digest of its own. The size in a folder's row is summed from
// the files listed below it.
ManifestEntry folder(std::string path) {
    return ManifestEntry{std::move(path), EntryKind::dir, std::nullopt, {}, {}, {}, {}};
}

// The note given here is what the plan must repeat word for word in the skipped row, even when it
// is empty.
ManifestEntry scanSkipped(std::string path, EntryKind kind, std::string note) {
    return ManifestEntry{std::move(path), kind, std::nullopt, {}, {}, std::move(note), {}};
}

// A destination that answers from a table and counts the questions it is asked.
struct FakeDestination {
    // A key with no digest stands for something that occupies the name but is not a regular file,
    // such as a folder. The name is taken, yet there is no content to compare.
    std::map<std::string, std::optional<std::string>> items;  // path to digest (none: no file)
    int existsCalls = 0;
    // Kept in the order asked, duplicates included, so a test can check both which paths were
    // hashed and when.
    std::vector<std::string> hashQuestions;

    Planner planner(PlanFilters filters = {}) {
        // Both functions capture this object by pointer. It must outlive the planner made from it,
        // and changes to the table after this call are still seen by the planner.
        return Planner{.sourceRoot = "/src",
                       .destRoot = "/dst",
                       .exists =
                           [this](const std::string& p) {
                               ++existsCalls;
                               return items.contains(p);
                           },
                       .existingHash =
                           [this](const std::string& p) {
                               hashQuestions.push_back(p);
                               const auto found = items.find(p);
                               // A missing path and a path that is not a regular file give the
                               // same empty answer. Only the existence question tells them apart.
                               return found == items.end() ? std::nullopt : found->second;
                           },
                       .filters = std::move(filters)};
    }
};

// Returns a reference into the caller's vector, so the rows must be held in a variable while it is
// used. If a source is listed twice the first row wins, and a missing row throws, which fails the
// test instead of reading a wrong row.
const PlanEntry& rowFor(const std::vector<PlanEntry>& rows, const std::string& name) {
    for (const auto& row : rows) {
        if (row.source == "/src/" + name) return row;
    }
    throw std::runtime_error("no row for " + name);
}

TEST(PlannerTest, KeeperChoice) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // all with the same content
        std::string keeper;
    };
    // The tests apply in this order: a name without a copy marker wins, then the shorter name,
    // then the first in text order. In the accent case "e" plus a combining mark is 7 bytes and 6
    // code points against 6 for "ab.pdf", and a tie would go to "ab.pdf" by text order. It can win
    // only if letter and mark count as one character, 5 against 6.
    const Case cases[] = {
        {"copy names lose", {"photo (1).jpg", "photo copy.jpg", "photo.jpg"}, "photo.jpg"},
        {"copy pattern beats length",
         {"a-very-long-name.pdf", "x Copy 2.pdf"},
         "a-very-long-name.pdf"},
        {"pattern is case-insensitive", {"a COPY.pdf", "bb.pdf"}, "bb.pdf"},
        {"pattern needs a space", {"acopy.pdf", "bbbbbbbb.pdf"}, "acopy.pdf"},
        {"pattern looks at the base only", {"a.copy", "bbbbbbb.copy"}, "a.copy"},
        {"fewer characters", {"a-long-name.pdf", "b.pdf"}, "b.pdf"},
        {"text order on equal length", {"b.pdf", "a.pdf"}, "a.pdf"},
        {"upper case sorts first", {"b.pdf", "B.pdf"}, "B.pdf"},
        {"characters, not bytes", {"ab.pdf", "e\xCC\x81.pdf"}, "e\xCC\x81.pdf"},
        {"both copies: shorter", {"report copy 12.pdf", "report (3).pdf"}, "report (3).pdf"},
    };
    for (const auto& c : cases) {
        std::vector<ManifestEntry> manifest;
        for (const auto& name : c.names) manifest.push_back(file(name, hashA));
        FakeDestination dest;
        const auto rows = dest.planner().build(manifest);
        ASSERT_EQ(rows.size(), c.names.size()) << c.what;
        for (const auto& name : c.names) {
            const PlanEntry& row = rowFor(rows, name);
            if (name == c.keeper) {
                // The keeper's exact rule is left open because it depends on the extension, which
                // differs between the cases. What matters is that it is not set aside and carries
                // no note.
                EXPECT_NE(row.rule, PlanRule::duplicate) << c.what;
                EXPECT_EQ(row.note, "") << c.what;
            } else {
                EXPECT_EQ(row.rule, PlanRule::duplicate) << c.what << ": " << name;
                // Duplicates go straight into _duplicates under their own name, without a category
                // folder in between.
                EXPECT_EQ(row.destination, "/dst/_duplicates/" + name) << c.what;
                EXPECT_EQ(row.note, "duplicate of " + c.keeper) << c.what;
            }
        }
    }
}

TEST(PlannerTest, PhotoTrioGoesToMediaAndDuplicates) {
    FakeDestination dest;
    const auto rows = dest.planner().build(
        {file("photo.jpg", hashA), file("photo copy.jpg", hashA), file("photo (1).jpg", hashA)});
    EXPECT_EQ(rowFor(rows, "photo.jpg"), (PlanEntry{"/src/photo.jpg", "/dst/media/photo.jpg",
                                                    PlanRule::byExtension, 10, hashA, ""}));
}

TEST(PlannerTest, PathListedTwiceIsNoDuplicateOfItself) {
    // A hand-edited manifest may list one path twice: the keeper is a path, so neither row is
    // a duplicate of the other; the second merely clashes with the first.
    FakeDestination dest;
    const auto rows = dest.planner().build(
        {file("a.pdf", hashA), file("a copy.pdf", hashA), file("a.pdf", hashA)});
    ASSERT_EQ(rows.size(), 3u);
    // The copy comes first because a space sorts before a dot. Both "a.pdf" rows share one source,
    // so they can only be told apart by index.
    EXPECT_EQ(rows[0], (PlanEntry{"/src/a copy.pdf", "/dst/_duplicates/a copy.pdf",
                                  PlanRule::duplicate, 10, hashA, "duplicate of a.pdf"}));
    EXPECT_EQ(rows[1],
              (PlanEntry{"/src/a.pdf", "/dst/doc/a.pdf", PlanRule::byExtension, 10, hashA, ""}));
    EXPECT_EQ(rows[2], (PlanEntry{"/src/a.pdf", "/dst/doc/a (1).pdf", PlanRule::byExtension, 10,
                                  hashA, "renamed: name clash"}));
}

// Entries that are filtered out or treated as credentials must not become keepers. In the first
// two cases the twin has the same length as "b.pdf" and sorts before it, so if it were grouped,
// "b.pdf" would be sent to _duplicates as a copy of a file that is not filed normally. The first
// case also shows that the exclusion ignores case.
TEST(PlannerTest, EntriesOutsideGroupingLeaveTheirTwinAnOrdinaryFile) {
    struct Case {
        const char* what;
        ManifestEntry twin;
        PlanFilters filters;
    };
    const Case cases[] = {
        {"excluded", file("a.pdf", hashA), PlanFilters({"A.PDF"}, std::nullopt, {})},
        {"credential by name", file("a.pem", hashA), {}},
        {"flagged by content", file("a.json", hashA, 10, "credential-content"), {}},
    };
    for (const auto& c : cases) {
        FakeDestination dest;
        const auto rows = dest.planner(c.filters).build({c.twin, file("b.pdf", hashA)});
        const PlanEntry& b = rowFor(rows, "b.pdf");
        EXPECT_EQ(b.rule, PlanRule::byExtension) << c.what;
        EXPECT_EQ(b.destination, "/dst/doc/b.pdf") << c.what;
        EXPECT_EQ(b.note, "") << c.what;
    }
}

// The destination may sit on a file system that treats such names as one, so names are compared by
// a folded and normalised key. The destination still keeps the spelling of the source, including
// the upper-case extension in the last case. The digests differ so that the pairs are clashes and
// not duplicates.
TEST(PlannerTest, NamesDifferingInCaseOrNormalisationAreNumberedApart) {
    struct Case {
        // Text order is not plain byte order. In the last pair the byte 0x61 of "a" is below 0xC3,
        // yet the capital comes first, as it does once both names are normalised.
        std::string first, second;  // first in text order
        std::string secondDestination;
    };
    const Case cases[] = {
        {"Invoice.pdf", "invoice.pdf", "/dst/doc/invoice (1).pdf"},
        // The same word decomposed and composed: one folder entry after normalisation.
        {"cafe\xCC\x81.pdf", "caf\xC3\xA9.pdf", "/dst/doc/caf\xC3\xA9 (1).pdf"},
        {"\xC3\x84rger.txt", "a\xCC\x88rger.TXT", "/dst/doc/a\xCC\x88rger (1).TXT"},
    };
    for (const auto& c : cases) {
        FakeDestination dest;
        // The entries are passed in reverse, so the unnumbered name can only go to the first in
        // text order if the planner sorts before it hands out names.
        const auto rows = dest.planner().build({file(c.second, hashA), file(c.first, hashB)});
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].source, "/src/" + c.first);
        EXPECT_EQ(rows[0].destination, "/dst/doc/" + c.first);
        EXPECT_EQ(rows[0].note, "");
        EXPECT_EQ(rows[1].destination, c.secondDestination);
        EXPECT_EQ(rows[1].note, "renamed: name clash");
    }
}

TEST(PlannerTest, ClashNumbersStartAtOneAndSkipTakenNames) {
    FakeDestination dest;
    // Both existing files have digests other than hashA. Otherwise the new file would count as a
    // duplicate of what is already there and would not be numbered.
    dest.items = {{"/dst/doc/a.pdf", hashB}, {"/dst/doc/a (1).pdf", hashC}};
    const auto rows = dest.planner().build({file("a.pdf", hashA)});
    EXPECT_EQ(rows[0].destination, "/dst/doc/a (2).pdf");
    EXPECT_EQ(rows[0].rule, PlanRule::byExtension);
    EXPECT_EQ(rows[0].note, "renamed: name clash");
}

TEST(PlannerTest, RenamedForClash) {
    struct Case {
        const char* name;
        std::int64_t n;
        bool isFolder;
        const char* expected;
    };
    // For a file the number goes before the last extension only, so "archive.tar.gz" becomes
    // "archive.tar (1).gz". A leading dot does not start an extension, and a lone trailing dot is
    // dropped. For a folder the whole name is kept and the number is appended, since a dot there
    // is just part of the name.
    const Case cases[] = {
        {"report.pdf", 2, false, "report (2).pdf"},
        {"photos.v2", 2, true, "photos.v2 (2)"},
        {"archive.tar.gz", 1, false, "archive.tar (1).gz"},
        {"notes.", 1, false, "notes (1)"},
        {".env", 3, false, ".env (3)"},
        {"README", 10, false, "README (10)"},
        {"Tool.app", 1, true, "Tool.app (1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renamedForClash(c.name, c.n, c.isFolder), c.expected) << c.name;
}

TEST(PlannerTest, RenamedForClashStaysWithinTheNameLimit) {
    struct Case {
        std::string name;
        bool isFolder;
        std::string expected;
    };
    const std::string e = "\xC3\xA9";  // two bytes
    // The suffix " (1)" takes 4 bytes, so the stem gives way to stay at 255. With ".pdf" that is
    // 247 + 4 + 4, and for a folder 251 + 4. In the case with the long extension, the 253 bytes
    // from the dot on plus the suffix make 257 before any stem, so the name is cut as a whole to
    // 251 bytes and the number goes last.
    const Case cases[] = {
        {std::string(251, 'n') + ".pdf", false, std::string(247, 'n') + " (1).pdf"},
        {std::string(255, 'f'), true, std::string(251, 'f') + " (1)"},
        // The cut never splits a character.
        {std::string(1, 'x') +
             [&] {
                 std::string s;
                 for (int i = 0; i < 127; ++i) s += e;
                 return s;
             }(),
         true,
         "x" +
             [&] {
                 std::string s;
                 for (int i = 0; i < 125; ++i) s += e;
                 return s;
             }() +
             " (1)"},
        // An extension that leaves no room is shortened as part of the name.
        {"a." + std::string(252, 'x'), false, "a." + std::string(249, 'x') + " (1)"},
        // Short names are untouched.
        {"report.pdf", false, "report (1).pdf"},
    };
    for (const auto& c : cases) {
        const std::string renamed = renamedForClash(c.name, 1, c.isFolder);
        EXPECT_EQ(renamed, c.expected) << c.name;
        EXPECT_LE(renamed.size(), maxNameBytes);
    }
}

// A new file is compared with whatever already has its intended name. Equal content sends it to
// _duplicates, while different content or something that is not a regular file leads to a number
// in the category folder. A name taken in _duplicates is numbered as well, and the two notes are
// then joined with a semicolon.
TEST(PlannerTest, DuplicateOfExistingFile) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> items;
        PlanEntry expected;
    };
    const Case cases[] = {
        {"same content",
         {{"/dst/doc/r.pdf", hashA}},
         {"/src/r.pdf", "/dst/_duplicates/r.pdf", PlanRule::duplicate, 10, hashA,
          "duplicate of existing /dst/doc/r.pdf"}},
        {"same content, name taken in _duplicates",
         {{"/dst/doc/r.pdf", hashA}, {"/dst/_duplicates/r.pdf", hashB}},
         {"/src/r.pdf", "/dst/_duplicates/r (1).pdf", PlanRule::duplicate, 10, hashA,
          "duplicate of existing /dst/doc/r.pdf; renamed: name clash"}},
        {"different content",
         {{"/dst/doc/r.pdf", hashB}},
         {"/src/r.pdf", "/dst/doc/r (1).pdf", PlanRule::byExtension, 10, hashA,
          "renamed: name clash"}},
        {"not a regular file there",
         {{"/dst/doc/r.pdf", std::nullopt}},
         {"/src/r.pdf", "/dst/doc/r (1).pdf", PlanRule::byExtension, 10, hashA,
          "renamed: name clash"}},
    };
    for (const auto& c : cases) {
        FakeDestination dest;
        dest.items = c.items;
        EXPECT_EQ(dest.planner().build({file("r.pdf", hashA)}).at(0), c.expected) << c.what;
    }
}

// Hashing means reading a whole file, so it must be asked for only when the candidate name is
// occupied.
TEST(PlannerTest, ExistingFilesAreHashedOnlyWhenSomethingIsThere) {
    FakeDestination dest;
    dest.items = {{"/dst/other/README", hashC}, {"/dst/media/b.jpg", hashC}};
    const auto rows =
        dest.planner().build({file("a.pdf", hashA), file("b.jpg", hashB), file("README", hashC),
                              folder("docs"), file("c.pem", hashC), file("e.pdf", "")});
    // README comes first because capitals sort before small letters. The other four entries find
    // their name free and cause no digest question.
    EXPECT_EQ(dest.hashQuestions,
              (std::vector<std::string>{"/dst/other/README", "/dst/media/b.jpg"}));
    // One question per candidate name: a.pdf, b.jpg twice (taken, then numbered), README (then
    // its place in _duplicates), docs, c.pem, e.pdf.
    EXPECT_EQ(dest.existsCalls, 8);
    EXPECT_EQ(rowFor(rows, "README").rule, PlanRule::duplicate);
    EXPECT_EQ(rowFor(rows, "README").destination, "/dst/_duplicates/README");
    // An entry without a digest is still planned like any other file.
    EXPECT_EQ(rowFor(rows, "e.pdf").destination, "/dst/doc/e.pdf");
}

TEST(PlannerTest, FolderRows) {
    FakeDestination dest;
    const auto rows = dest.planner().build({
        folder("Project"),
        file("Project/src/main.c", hashA, 100),
        file("Project/.ssh/id_rsa", hashB, 5),
        folder("Project/empty"),
        folder("Tool.app"),
        file("Tool.app/Contents/bin", hashC, 7),
        folder("Notes"),
        file("Notes/a.json", hashC, 3, "credential-content"),
        folder("Shell"),
        folder("Shell/inner"),
        folder("Keys.app"),
        file("Keys.app/k.pem", hashA, 1),
        // Only nested files count: a link, an unreadable file and a folder named like keys
        // add neither bytes nor the flag.
        folder("Links"),
        scanSkipped("Links/id_rsa", EntryKind::symlink, "skipped: symlink not followed"),
        ManifestEntry{"Links/big.pem", EntryKind::unreadable, 50, {}, {}, "", "credential-content"},
        folder("Links/.env"),
    });
    // Sixteen entries give six rows. Everything below a top-level folder moves with it and shows
    // up only in the folder's size and note.
    ASSERT_EQ(rows.size(), 6u);
    // The size is 100 + 5 from the two nested files. The key file inside only adds a note: the
    // folder stays whole and is not moved to _secrets.
    EXPECT_EQ(rowFor(rows, "Project"),
              (PlanEntry{"/src/Project", "/dst/other/Project", PlanRule::folder, 105, "",
                         "review; contains credential-like files"}));
    // A folder whose extension has a category is filed by it and needs no "review" note, unlike a
    // plain folder. The credential note is added independently, as Keys.app shows below.
    EXPECT_EQ(rowFor(rows, "Tool.app"),
              (PlanEntry{"/src/Tool.app", "/dst/app/Tool.app", PlanRule::byExtension, 7, "", ""}));
    EXPECT_EQ(rowFor(rows, "Notes").note, "review; contains credential-like files");
    EXPECT_EQ(rowFor(rows, "Shell"),
              (PlanEntry{"/src/Shell", "/dst/other/Shell", PlanRule::folder, 0, "", "review"}));
    EXPECT_EQ(rowFor(rows, "Keys.app").note, "contains credential-like files");
    // The 50 bytes of the unreadable file and its content flag are both left out, so the row looks
    // like that of an empty folder.
    EXPECT_EQ(rowFor(rows, "Links"),
              (PlanEntry{"/src/Links", "/dst/other/Links", PlanRule::folder, 0, "", "review"}));
}

TEST(PlannerTest, FolderClashKeepsTheWholeName) {
    FakeDestination dest;
    // The occupied name has no digest, as a folder would. The ".v2" must not be taken for an
    // extension, or the result would be "photos (1).v2".
    dest.items = {{"/dst/other/photos.v2", std::nullopt}};
    const auto rows = dest.planner().build({folder("photos.v2")});
    EXPECT_EQ(rows[0].destination, "/dst/other/photos.v2 (1)");
    EXPECT_EQ(rows[0].note, "review; renamed: name clash");
}

TEST(PlannerTest, CredentialRows) {
    struct Case {
        ManifestEntry entry;
        std::string note;
    };
    // A name that looks like a credential explains itself, so the note stays empty even if the
    // content was flagged too. Only a file caught by content alone gets a note. The name check
    // ignores case, but the destination keeps the original spelling.
    const Case cases[] = {
        {file("id_rsa", hashA, 10, "credential-content"), ""},
        {file("notes.txt", hashA, 10, "credential-content"), "credential-like content"},
        {file("Server.PEM", hashA), ""},
    };
    for (const auto& c : cases) {
        FakeDestination dest;
        const auto row = dest.planner().build({c.entry}).at(0);
        EXPECT_EQ(row.rule, PlanRule::credential) << c.entry.path;
        EXPECT_EQ(row.destination, "/dst/_secrets/" + c.entry.path);
        EXPECT_EQ(row.note, c.note) << c.entry.path;
    }
}

TEST(PlannerTest, NoCategoryGoesToOther) {
    FakeDestination dest;
    EXPECT_EQ(dest.planner().build({file("Makefile", hashA)}).at(0),
              (PlanEntry{"/src/Makefile", "/dst/other/Makefile", PlanRule::other, 10, hashA, ""}));
}

TEST(PlannerTest, SkipNotes) {
    const TimePoint now = *parseManifestTimestamp("2024-06-01T12:00:00.000Z");
    // Thirty days before this moment is 2024-05-02 at 12:00:00.000, as May has 31 days. A file
    // dated exactly then is still planned, and one millisecond later is already too new.
    const PlanFilters age({}, 30, now);
    struct Case {
        const char* what;
        ManifestEntry entry;
        PlanFilters filters;
        // No value and an empty text differ: an empty note still means the entry is skipped.
        std::optional<std::string> note;  // none: planned
    };
    // With an age limit, a missing or unparsable time leads to a skip, because the age cannot be
    // shown to be sufficient. Without a limit the time is not looked at. The limit applies to
    // folders by their own time as well.
    const Case cases[] = {
        {"symlink",
         scanSkipped("link", EntryKind::symlink, "skipped: symlink not followed"),
         {},
         "skipped: symlink not followed"},
        {"skipped kind with empty note", scanSkipped("odd", EntryKind::other, ""), {}, ""},
        {"excluded by key", file("Cafe\xCC\x81.TXT", hashA),
         PlanFilters({"caf\xC3\xA9.txt"}, std::nullopt, {}), "skipped: excluded by option"},
        {"exactly at the cut-off", file("a.pdf", hashA, 1, "", "2024-05-02T12:00:00.000Z"), age,
         std::nullopt},
        {"one second newer", file("a.pdf", hashA, 1, "", "2024-05-02T12:00:01.000Z"), age,
         "skipped: newer than 30 days"},
        {"one millisecond newer", file("a.pdf", hashA, 1, "", "2024-05-02T12:00:00.001Z"), age,
         "skipped: newer than 30 days"},
        {"older", file("a.pdf", hashA, 1, "", "2020-01-01T00:00:00.000Z"), age, std::nullopt},
        {"folder too new",
         ManifestEntry{"d", EntryKind::dir, {}, "2024-06-01T00:00:00.000Z", {}, {}, {}}, age,
         "skipped: newer than 30 days"},
        {"empty mtime with a limit", file("a.pdf", hashA), age, "skipped: modified time unknown"},
        {"bad mtime with a limit", file("a.pdf", hashA, 1, "", "2024-05-02 12:00:00"), age,
         "skipped: modified time unknown"},
        {"empty mtime without a limit", file("a.pdf", hashA), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeDestination dest;
        Planner planner = dest.planner(c.filters);
        EXPECT_EQ(planner.skipNote(c.entry), c.note) << c.what;
        const PlanEntry row = planner.build({c.entry}).at(0);
        if (c.note) {
            // A skipped entry still gets its row, with an empty destination and with size and
            // digest taken over from the manifest unchanged.
            EXPECT_EQ(row, (PlanEntry{"/src/" + c.entry.path, "", PlanRule::skipped, c.entry.size,
                                      c.entry.sha256, *c.note}))
                << c.what;
        } else {
            EXPECT_NE(row.rule, PlanRule::skipped) << c.what;
        }
    }
}

TEST(PlannerTest, AnyDayCountKeepsItsValueAndDoesNotOverflow) {
    const TimePoint now = *parseManifestTimestamp("2024-06-01T12:00:00.000Z");
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t days;
        const char* mtime;
        bool newer;
    };
    // The value 4,294,967,326 is 2^32 + 30, so narrowing it to 32 bits would turn it into an
    // ordinary limit of 30 days. The largest count puts the cut-off before every date and the
    // smallest puts it after, where plain arithmetic would wrap round. With -1 the cut-off is one
    // day ahead, 2024-06-02 at 12:00:00.000, and a file dated a millisecond later is newer.
    const Case cases[] = {
        {2'000'000'000, "1970-01-01T00:00:00.000Z", true},
        // Wider than int: kept whole, not cut to 30.
        {4'294'967'326, "2020-01-01T00:00:00.000Z", true},
        {most, "1970-01-01T00:00:00.000Z", true},
        {least, "2024-06-01T12:00:00.000Z", false},
        {-1, "2024-06-01T12:00:00.000Z", false},
        {-1, "2024-06-02T12:00:00.001Z", true},  // dated in the future
    };
    for (const auto& c : cases) {
        FakeDestination dest;
        const auto planner = dest.planner(PlanFilters({}, c.days, now));
        const auto note = planner.skipNote(file("a.pdf", hashA, 1, "", c.mtime));
        if (c.newer)
            EXPECT_EQ(note, "skipped: newer than " + std::to_string(c.days) + " days") << c.days;
        else
            EXPECT_EQ(note, std::nullopt) << c.days;
    }
}

TEST(PlannerTest, OneRowPerTopLevelEntryInTextOrder) {
    FakeDestination dest;
    const auto rows = dest.planner().build({file("b.txt", hashA), folder("Zed"),
                                            file("Zed/inner.txt", hashB), file("a.txt", hashC),
                                            file("B.txt", hashB), file("\xC3\xA9.txt", "")});
    std::vector<std::string> sources;
    for (const auto& row : rows) sources.push_back(row.source);
    // Files and folders are sorted together, capitals before small letters, with the accented name
    // last.
    EXPECT_EQ(sources, (std::vector<std::string>{"/src/B.txt", "/src/Zed", "/src/a.txt",
                                                 "/src/b.txt", "/src/\xC3\xA9.txt"}));
    // The nested file counts towards the folder and is the twin of B.txt only there.
    EXPECT_EQ(rowFor(rows, "B.txt").rule, PlanRule::byExtension);
}

TEST(PlannerTest, SamePlanForTheSameManifest) {
    FakeDestination dest;
    const Planner planner = dest.planner();
    const std::vector<ManifestEntry> manifest = {file("a.pdf", hashA), file("A.pdf", hashA),
                                                 file("a copy.pdf", hashA)};
    // The names claimed during one build must not survive into the next. If they did, the second
    // plan would find its own names taken and number them.
    EXPECT_EQ(planner.build(manifest), planner.build(manifest));
}

// The root may or may not end in a slash, and it may be the slash alone. In each case the path
// handed back is the one from the manifest, and seeds are indexed in the order they were added.
TEST(PlannerTest, SeedsGiveTheManifestPathUnderAnySourceRoot) {
    for (const std::string root : {"/", "/src", "/src/"}) {
        PlanSeeds seeds(root, false);
        seeds.add(file("a.pdf", hashA));
        seeds.add(folder("photos"));
        EXPECT_EQ(seeds.path(0), "a.pdf") << root;
        EXPECT_EQ(seeds.path(1), "photos") << root;
    }
}

TEST(PlannerTest, SeedsPlanAsTheManifestDoes) {
    FakeDestination dest;
    const Planner planner = dest.planner();
    const std::vector<ManifestEntry> manifest = {file("b.pdf", hashA),
                                                 file("a.pdf", hashA),
                                                 file("A.pdf", hashB),
                                                 folder("Zed"),
                                                 file("Zed/inner.txt", hashC, 7),
                                                 scanSkipped("link", EntryKind::symlink, "a link")};
    PlanSeeds seeds("/src", false);
    // Only top-level entries become seeds. Nested files reach the plan through the folder totals
    // instead, here the 7 bytes of "Zed/inner.txt". The copy keeps the manifest intact for the
    // second build below.
    for (const auto& e : manifest)
        if (e.path.find('/') == std::string::npos) seeds.add(ManifestEntry(e));
    // Building from seeds uses them up, hence the move. The result must match the plan made from
    // the full manifest row for row, including the skipped link.
    EXPECT_EQ(planner.build(std::move(seeds), folderTotals(manifest)), planner.build(manifest));
}

// Nothing exists at the destination, so the clashes here come from names claimed within the plan
// itself. A root of "/" must also not produce a double slash.
TEST(PlannerTest, ClaimsAreToldApartUnderTheRootFolder) {
    const Planner planner{.sourceRoot = "/",
                          .destRoot = "/",
                          .exists = [](const std::string&) { return false; },
                          .existingHash = [](const std::string&) { return std::nullopt; }};
    const auto rows =
        planner.build({file("a.pdf", hashA), file("A.pdf", hashB), file("a (1).pdf", hashC)});
    std::vector<std::string> destinations;
    for (const auto& row : rows) destinations.push_back(row.destination);
    // Sorted, the entries are "A.pdf", "a (1).pdf" and "a.pdf". The first two get their own names.
    // The last clashes with "A.pdf" when case is ignored and finds number 1 already claimed, so it
    // becomes "a (2).pdf".
    EXPECT_EQ(destinations,
              (std::vector<std::string>{"/doc/A.pdf", "/doc/a (1).pdf", "/doc/a (2).pdf"}));
}

TEST(PlannerTest, DefaultFunctionsAskTheFileSystem) {
    testing::TempDir tmp;
    testing::writeFile(tmp / "dst/doc/same.pdf", "content");
    testing::writeFile(tmp / "dst/doc/other.pdf", "different");
    testing::makeSymlink(tmp / "dst/doc/same.pdf", tmp / "dst/doc/link.pdf");
    testing::makeSymlink(tmp / "nowhere", tmp / "dst/doc/dangling.pdf");
    testing::writeFile(tmp / "src/same.pdf", "content");
    const std::string digest = fileDigest(tmp / "src/same.pdf");

    EXPECT_EQ(Planner::defaultExistingHash(tmp / "dst/doc/same.pdf"), digest);
    // The link points to a file with the very digest being looked for, yet it gives no answer,
    // because links are not followed.
    EXPECT_EQ(Planner::defaultExistingHash(tmp / "dst/doc/link.pdf"), std::nullopt);
    EXPECT_EQ(Planner::defaultExistingHash(tmp / "dst/doc"), std::nullopt);
    EXPECT_EQ(Planner::defaultExistingHash(tmp / "dst/doc/missing.pdf"), std::nullopt);
    // A dangling link still occupies its name. A check that followed it would report the name as
    // free and the plan would send a file onto it.
    EXPECT_TRUE(Planner::defaultExists(tmp / "dst/doc/dangling.pdf"));

    // Leaving out the two functions selects the defaults checked above.
    const Planner planner{.sourceRoot = tmp / "src", .destRoot = tmp / "dst"};
    // The added letters make the four digests distinct, so no entry is a duplicate of another.
    // Three of these files do not exist in the source folder, which does not matter, as the
    // planner takes source digests from the manifest.
    const auto rows =
        planner.build({file("same.pdf", digest), file("other.pdf", digest + "x"),
                       file("link.pdf", digest + "y"), file("dangling.pdf", digest + "z")});
    ASSERT_EQ(rows.size(), 4u);  // dangling, link, other, same
    EXPECT_EQ(rows[0].destination, tmp / "dst/doc/dangling (1).pdf");
    EXPECT_EQ(rows[1].destination, tmp / "dst/doc/link (1).pdf");
    EXPECT_EQ(rows[2].destination, tmp / "dst/doc/other (1).pdf");
    EXPECT_EQ(rows[3].destination, tmp / "dst/_duplicates/same.pdf");
    EXPECT_EQ(rows[3].note, "duplicate of existing " + (tmp / "dst/doc/same.pdf"));
}

}  // namespace
}  // namespace pallisto
