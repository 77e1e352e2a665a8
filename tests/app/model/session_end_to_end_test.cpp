// A whole run through the session as the screens drive it: folders from the dialog, scan,
// review edits, apply, verify, finish, a new launch, and the undo of the earlier run, after
// which the source is exactly as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>

#include "app/model/string_keys.h"
#include "core/paths.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app {
namespace {

using testing::SessionFlowTest;
namespace fs = std::filesystem;

// What a folder holds, item by item: kind, size, mode, and for files and links their time and
// content (a folder's own time changes when items leave and come back).
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) {
            facts += " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + " " +
                     pallisto::testing::readFile(entry.path());
        } else if (S_ISLNK(st.st_mode)) {
            facts += " " + fs::read_symlink(entry.path()).string();
        }
        items[fs::relative(entry.path(), root).string()] = facts;
    }
    return items;
}

// Everything below `root` that is not a folder.
std::vector<std::string> nonFolders(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory() || entry.is_symlink()) found.push_back(entry.path());
    }
    return found;
}

void makeFixture(const std::string& source) {
    namespace t = pallisto::testing;
    t::makeDirs(source + "/project/src");
    t::writeFile(source + "/report.pdf", "%PDF-1.4 report");
    t::writeFile(source + "/notes.txt", "notes");
    t::writeFile(source + "/photo.jpg", "jpeg bytes");
    t::writeFile(source + "/photo copy.jpg", "jpeg bytes");
    t::writeFile(source + "/icon.png", "png");
    t::writeFile(source + "/bundle.zip", "PK zip");
    t::writeFile(source + "/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
    t::writeFile(source + "/project/README.md", "readme");
    t::writeFile(source + "/project/src/main.c", "int main(void) { return 0; }");
    t::makeSymlink("report.pdf", source + "/project/link");
    ::chmod((source + "/notes.txt").c_str(), 0640);
    ::chmod((source + "/project/src/main.c").c_str(), 0755);
    ::chmod((source + "/project").c_str(), 0750);
}

class SessionEndToEnd : public SessionFlowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionEndToEnd, ARunAndItsUndoLeaveTheSourceAsItWas) {
    const bool root = GetParam();
    const std::string source = dirs_ / "Downloads";
    const std::string dest = dirs_ / "Sorted";
    makeFixture(source);
    pallisto::testing::makeDirs(dest);
    pallisto::testing::makeDirs(work());
    const auto before = snapshot(source);

    {
        SessionModel session(temp_.settings());
        std::deque<std::string> answers{work(), source};
        if (!root) answers.push_back(dest);
        session.setFolderPicker([&](const QString&) -> std::optional<std::string> {
            if (answers.empty()) return std::nullopt;
            std::string next = answers.front();
            answers.pop_front();
            return next;
        });
        session.chooseFolder(FolderRole::work);
        session.chooseFolder(FolderRole::source);
        if (!root) {
            session.setRootMode(false);
            session.refreshWorkFolder();
            session.chooseFolder(FolderRole::destination);
        }
        ASSERT_FALSE(session.pickError());
        ASSERT_TRUE(scan(session));
        ASSERT_FALSE(session.setup().scanError());
        EXPECT_EQ(session.stage(), Stage::review);
        ASSERT_EQ(session.review().rows().size(), 8u);
        EXPECT_EQ(session.review().problemCount(), 0);

        const std::string destRoot = root ? source : dest;
        std::map<std::string, PlanRule> rules;
        for (const PlanEntry& row : session.review().rows())
            rules[std::string(lastComponent(row.source))] = row.rule;
        EXPECT_EQ(rules["id_rsa"], PlanRule::credential);
        EXPECT_EQ(rules["project"], PlanRule::folder);
        EXPECT_TRUE(rules["photo.jpg"] == PlanRule::duplicate ||
                    rules["photo copy.jpg"] == PlanRule::duplicate);

        session.review().keepInPlace({source + "/notes.txt"});
        // Root mode keeps moved items directly inside the category folders.
        const std::optional<std::string> subfolder =
            root ? std::nullopt : std::optional<std::string>("Pictures");
        session.review().changeDestination({source + "/icon.png"}, "doc", subfolder);
        ASSERT_FALSE(session.review().editError());
        EXPECT_EQ(session.review().problemCount(), 0);

        ASSERT_TRUE(prepare(session));
        EXPECT_EQ(session.run().preparedApply()->moveCount(), 7);
        ASSERT_TRUE(confirm(session));
        ASSERT_FALSE(session.run().runError());
        EXPECT_EQ(session.run().applyResult()->moved, 7);
        const std::string sent = destRoot + (root ? "/doc/icon.png" : "/doc/Pictures/icon.png");
        EXPECT_TRUE(pallisto::testing::readFile(sent) == "png");
        EXPECT_TRUE(pallisto::testing::readFile(source + "/notes.txt") == "notes");

        ASSERT_TRUE(verify(session));
        EXPECT_FALSE(session.run().verifyResult()->failed());
        ASSERT_TRUE(session.run().canFinish());
        session.run().finish();
        EXPECT_EQ(session.earlierRuns().size(), 1u);
        EXPECT_FALSE(session.source());
    }

    // A new launch over the same settings undoes the earlier run without asking.
    SessionModel later(temp_.settings());
    later.setFolderPicker([&](const QString& message) -> std::optional<std::string> {
        ADD_FAILURE() << "asked: " << message.toStdString();
        return std::nullopt;
    });
    EXPECT_EQ(later.workFolder(), work());
    ASSERT_EQ(later.earlierRuns().size(), 1u);
    EXPECT_EQ(later.earlierRuns().front().moves, 7);
    ASSERT_TRUE(undo(later, later.earlierRuns().front()));
    EXPECT_EQ(later.run().undoResult()->restored, 7);
    EXPECT_TRUE(later.run().undoResult()->skipped.empty());
    EXPECT_TRUE(later.earlierRuns().empty());

    // The category folders the run made are gone again; the destination root, there before,
    // stays, empty.
    EXPECT_TRUE(later.run().undoResult()->foldersLeft.empty());
    EXPECT_EQ(snapshot(source), before);
    EXPECT_EQ(nonFolders(dest), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(dest));
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "Root" : "Normal";
                         });

}  // namespace
}  // namespace pallisto::app
