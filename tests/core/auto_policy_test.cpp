// The automatic policy as one table, the settle time read from a manifest, and the watch
// folder's names and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/auto_policy.h"
#include "core/manifest_file.h"
#include "core/plan_reasons.h"
#include "core/timestamp.h"
#include "core/watch_folder.h"
#include "core/watch_units.h"
#include "tests/core/test_support.h"

namespace pallisto {
namespace {

using testing::TempDir;
using testing::writeFile;

// Builds a plan entry from the three things that vary between cases. A skipped row gets an empty
// destination, and the others go below /dst/doc; size 1 and digest "ab" are the same in each.
PlanEntry row(std::string name, PlanRule rule, std::string note = "") {
    return PlanEntry{"/src/" + name, rule == PlanRule::skipped ? "" : "/dst/doc/" + name,
                     rule,           1,
                     "ab",           std::move(note)};
}

// An empty `expected` means keepReason has nothing to add: the row may move, or it was skipped
// already.
struct PolicyCase {
    const char* what;
    PlanEntry row;
    AutoRowFacts facts;
    std::optional<AutoKeep> expected;
};

TEST(AutoPolicyTest, EachKindThatIsNotSafeUnattendedStays) {
    // Some rows also fix which reason wins. "Keys" is a folder, yet its note makes it `credential`
    // and not `folder`, and a skipped row stays without a new reason though it is settling.
    // id_rsa.txt and Tool.app are both planned by type, so there the name and the `isFolder` fact
    // decide, not the rule.
    const PolicyCase cases[] = {
        {"a plain file moves", row("a.pdf", PlanRule::byExtension), {}, std::nullopt},
        {"a skipped row keeps its own reason",
         row("link", PlanRule::skipped, "skipped: symlink not followed"),
         {.settling = true},
         std::nullopt},
        {"kept by the user before",
         row("a.pdf", PlanRule::byExtension),
         {.keptBefore = true},
         AutoKeep::keptByUser},
        {"younger than the settle time",
         row("a.pdf", PlanRule::byExtension),
         {.settling = true},
         AutoKeep::settling},
        {"credential content",
         row("k.txt", PlanRule::credential, "credential-like content"),
         {},
         AutoKeep::credential},
        {"credential-like name planned by type",
         row("id_rsa.txt", PlanRule::byExtension),
         {},
         AutoKeep::credential},
        {"folder holding credential files",
         row("Keys", PlanRule::folder, "contains credential-like files"),
         {.isFolder = true},
         AutoKeep::credential},
        {"duplicate",
         row("b.pdf", PlanRule::duplicate, "duplicate of a.pdf"),
         {},
         AutoKeep::duplicate},
        {"folder", row("Project", PlanRule::folder), {.isFolder = true}, AutoKeep::folder},
        {"a bundle folder planned by type",
         row("Tool.app", PlanRule::byExtension),
         {.isFolder = true},
         AutoKeep::folder},
        {"renamed against a clash",
         row("c.pdf", PlanRule::byExtension, "renamed: name clash"),
         {},
         AutoKeep::renamed},
        {"a validation problem",
         row("d.pdf", PlanRule::byExtension),
         {.hasProblem = true},
         AutoKeep::problem},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reason = AutoPolicy::keepReason(c.row, c.facts);
        EXPECT_EQ(reason, c.expected);
        // Rows without a reason end here, since `*reason` below needs a value.
        if (!reason) continue;
        // Kept as a review keeps a row, and read back from the plan's note.
        const PlanEntry kept = AutoPolicy::keep(c.row, *reason);
        EXPECT_EQ(kept.rule, PlanRule::skipped);
        EXPECT_EQ(kept.destination, "");
        EXPECT_EQ(kept.source, c.row.source);
        EXPECT_EQ(kept.sha256, c.row.sha256);
        // The reason goes through the note and back, so each reason needs a note that reasonOf can
        // tell from the others.
        EXPECT_EQ(AutoPolicy::reasonOf(kept), reason);
        EXPECT_TRUE(kept.needsAttention());
        // The general reader of skip notes must not take a kept row's note for one of its specific
        // cases.
        EXPECT_EQ(skipReasonFromNote(kept.note).kind, SkipReason::Case::other);
    }
}

TEST(AutoPolicyTest, SettlingLooksAtTheNewestTimeBelowAnItem) {
    TempDir temp;
    // A fixed time keeps the ages exact, however long the test runs.
    const TimePoint now = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};
    const auto at = [&](std::chrono::seconds ago) { return formatManifestTimestamp(now - ago); };
    const std::string manifest = temp / "manifest.csv";
    writeFile(
        manifest,
        ManifestFile::encode(
            {
                {"old.pdf", EntryKind::file, 1, at(std::chrono::hours(2)), "aa", "", ""},
                {"fresh.pdf", EntryKind::file, 1, at(std::chrono::seconds(30)), "bb", "", ""},
                {"Folder", EntryKind::dir, std::nullopt, at(std::chrono::hours(3)), "", "", ""},
                {"Folder/deep", EntryKind::dir, std::nullopt, at(std::chrono::hours(3)), "", "",
                 ""},
                {"Folder/deep/new.txt", EntryKind::file, 1, at(std::chrono::seconds(90)), "cc", "",
                 ""},
                {"unknown.bin", EntryKind::file, 1, "", "dd", "", ""},
            },
            RunMode::normal));
    // Only top-level names are returned. Folder is itself three hours old, but the file two levels
    // down changed 90 s ago, which is less than 120. The empty time of unknown.bin counts as still
    // settling.
    EXPECT_EQ(AutoPolicy::settlingNames(manifest, std::chrono::seconds(120), now),
              (std::set<std::string>{"Folder", "fresh.pdf", "unknown.bin"}));
    // With 60 s the folder's 90 s are enough, while the 30 s of fresh.pdf are not.
    EXPECT_EQ(AutoPolicy::settlingNames(manifest, std::chrono::seconds(60), now),
              (std::set<std::string>{"fresh.pdf", "unknown.bin"}));
    EXPECT_EQ(AutoPolicy::settlingNames(manifest, std::chrono::seconds(0), now),
              (std::set<std::string>{"unknown.bin"}));
    // The folder (its deep file changed 90 s ago) settles first, 30 s from now; fresh.pdf
    // 90 s from now; an unknown time never.
    EXPECT_EQ(AutoPolicy::settledAt(manifest, std::chrono::seconds(120), now),
              now + std::chrono::seconds(30));
    // unknown.bin is still settling even at zero seconds, but it has no moment at which it will be
    // done, so there is no time to return.
    EXPECT_EQ(AutoPolicy::settledAt(manifest, std::chrono::seconds(0), now), std::nullopt);
}

// Slashes become dashes, with leading, trailing and repeated ones dropped, so a real dash has to
// be written as \x2d to stay distinct. Other bytes are escaped one at a time, which gives Ü two
// escapes. A dot is escaped only at the very start: "/.x" changes, but ".hidden" further down does
// not.
TEST(WatchFolderTest, NamesAreTheServiceManagersEscapedPaths) {
    // As systemd-escape --path writes them.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ada/Downloads", "home-ada-Downloads"},
        {"/", "-"},
        {"/srv//share/", "srv-share"},
        {"/home/ada/my files-2", "home-ada-my\\x20files\\x2d2"},
        {"/home/ada/.hidden/Ünï", "home-ada-.hidden-\\xc3\\x9cn\\xc3\\xaf"},
        {"/.x", "\\x2ex"},
        {"/a/b:c_d.e", "a-b:c_d.e"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(Watch::escapedPath(path), name) << path;
    // 300 letters are more than the 255 bytes that common Linux file systems allow for one name.
    EXPECT_THROW(Watch::folderFor("/" + std::string(300, 'a')), WatchError);
}

TEST(WatchFolderTest, OptionsRoundTripAndAreRefusedWhenOthersCouldChangeThem) {
    TempDir temp;
    // Set before folderFor is called, so that the data folder lies inside the temporary one.
    setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    const std::string source = temp / "Downloads";
    const std::string folder = Watch::folderFor(source);
    Watch::ensureFolder(folder);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const WatchOptions options{.source = source,
                               .dest = temp / "Sorted",
                               .exclude = {"a, \"b\"", "c"},
                               .settle = std::chrono::seconds(30),
                               .everyMinutes = 15};
    Watch::writeOptions(folder, options);
    EXPECT_EQ(Watch::readOptions(folder), options);

    const std::string file = folder + "/" + std::string(Watch::optionsName);
    chmod(file.c_str(), 0666);
    EXPECT_THROW(Watch::readOptions(folder), WatchError);
    // Back to owner-only, so that the next refusal can come only from the source named in the
    // options.
    chmod(file.c_str(), 0600);
    // Options naming another source are not this folder's.
    Watch::writeOptions(folder, WatchOptions{.source = temp / "Other", .root = true});
    EXPECT_THROW(Watch::readOptions(folder), WatchError);
    unlink(file.c_str());
    // The link's target does not exist. A dangling link must be refused and not be taken for a
    // missing file, which the next read shows to be no error.
    symlink((temp / "elsewhere").c_str(), file.c_str());
    EXPECT_THROW(Watch::readOptions(folder), WatchError);
    unlink(file.c_str());
    EXPECT_EQ(Watch::readOptions(folder), std::nullopt);
    // The options file is gone by now, so this throw comes from the folder's own mode: a
    // group-writable folder is refused before absence can count as "no options".
    chmod(folder.c_str(), 0770);
    EXPECT_THROW(Watch::readOptions(folder), WatchError);
    unsetenv("XDG_DATA_HOME");
}

TEST(WatchUnitsTest, TheDropInNamesOneWritableFolderForSourceAndDestination) {
    const WatchOptions options{.source = "/home/ada/Downloads", .dest = "/home/ada/Sorted 100%"};
    // Downloads and "Sorted 100%" share /home/ada, which becomes the one writable path for both.
    // The second path is the parent of this watch's own folder.
    EXPECT_EQ(WatchUnits::serviceDropIn(options, "/d/pallisto/watch/home-ada-Downloads", "/d"),
              "# Written by pallisto-cli watch enable for /home/ada/Downloads; removed by watch "
              "disable.\n[Service]\nEnvironment=\"XDG_DATA_HOME=/d\"\n"
              "ReadWritePaths=\"/home/ada\" \"/d/pallisto/watch\"\n");
    // The comparison goes by whole path components, and paths that share none meet at the root.
    EXPECT_EQ(WatchUnits::commonFolder("/srv/a/b", "/srv/a/c/d"), "/srv/a");
    EXPECT_EQ(WatchUnits::commonFolder("/srv", "/home"), "/");
    // Without a destination the source itself is the writable path. Percent signs are doubled
    // because systemd expands them as specifiers, and quotes and backslashes get a backslash.
    const WatchOptions odd{.source = "/x/50% \"q\" \\", .root = true};
    EXPECT_NE(WatchUnits::serviceDropIn(odd, "/d/pallisto/watch/n", "/d")
                  .find("ReadWritePaths=\"/x/50%% \\\"q\\\" \\\\\""),
              std::string::npos);
    // A line feed in the path would end the setting's line in the unit file, so it is refused.
    EXPECT_THROW(WatchUnits::serviceDropIn(WatchOptions{.source = "/x/a\nb", .root = true},
                                           "/d/pallisto/watch/n", "/d"),
                 WatchError);
    // The instance part after the @ is the same escaped path that names the watch folder.
    EXPECT_EQ(WatchUnits::unitName("/home/ada/Downloads", "path"),
              "pallisto-watch@home-ada-Downloads.path");
}

}  // namespace
}  // namespace pallisto
