// A process killed at a random moment of an apply or an undo: the next launch settles the work
// folder, the follow-up completes, and every file is there once.
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "core/work_folder.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app::testing {

int runSessionChild(const QStringList& arguments) {
    if (arguments.size() < 2) return 2;
    QSettings settings(arguments[1], QSettings::IniFormat);
    SessionModel session(settings);
    // A plan the launch restored is checked first, as the window would before Apply.
    if (!waitIdle(session)) return 8;
    if (arguments[0] == QLatin1String("apply") && arguments.size() == 4) {
        session.acceptDroppedFolder(arguments[3].toStdString(), FolderRole::work);
        session.acceptDroppedFolder(arguments[2].toStdString(), FolderRole::source);
        if (session.review().loadPlan() || !waitIdle(session)) return 3;
        session.run().prepareApply();
        if (!waitIdle(session) || !session.run().preparedApply()) return 4;
        session.run().confirmApply(QString::number(session.run().preparedApply()->moveCount()));
    } else if (arguments[0] == QLatin1String("undo")) {
        if (session.earlierRuns().empty()) return 5;
        session.run().prepareUndo(session.earlierRuns().front());
        if (!waitIdle(session) || !session.run().preparedUndo()) return 6;
        session.run().confirmUndo(QString::number(session.run().preparedUndo()->count()));
    } else {
        return 2;
    }
    std::cout << "running" << std::endl;
    return waitIdle(session) ? 0 : 7;
}

namespace {

namespace fs = std::filesystem;

class SessionKillTest : public SessionFlowTest {
  protected:
    // Starts the child, waits for its task to run, and kills it after `delayMs`.
    void runAndKill(const QStringList& arguments, int delayMs) {
        // The child is another process and sees only what is in the file, so pending values are
        // written first.
        temp_.settings().sync();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList{childFlag} + arguments);
        ASSERT_TRUE(child.waitForStarted(30000));
        ASSERT_TRUE(child.waitForReadyRead(60000)) << child.readAllStandardOutput().toStdString();
        QThread::msleep(static_cast<unsigned long>(delayMs));
        child.kill();
        // The child has to be gone before a new session opens the same work folder.
        ASSERT_TRUE(child.waitForFinished(30000));
    }

    // A session as a new launch sees the settings file.
    std::unique_ptr<SessionModel> relaunch() {
        // The session is built on this object and the assignment destroys the previous one, so
        // sessions from relaunch live in separate blocks of the test.
        settings_ = temp_.reopen();
        return std::make_unique<SessionModel>(*settings_);
    }

    std::unique_ptr<QSettings> settings_;
};

// Compares contents, not paths, so a moved file still matches. A second copy of "file 7" would be
// counted twice and a lost one not at all.
std::multiset<std::string> filesBelow(const std::string& folder) {
    std::multiset<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) found.insert(pallisto::testing::readFile(entry.path()));
    }
    return found;
}

TEST_F(SessionKillTest, KilledDuringApplyOrUndo) {
    constexpr int items = 300;
    std::random_device seeds;
    const unsigned seed = seeds();
    std::mt19937 random(seed);
    // An apply flushes every move and takes a few hundred milliseconds; an undo is quicker.
    std::uniform_int_distribution<int> delay(0, 250);
    std::uniform_int_distribution<int> undoDelays(0, 12);
    SCOPED_TRACE("seed " + std::to_string(seed));

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string source = makeManySource("round" + std::to_string(round), items);
        const std::multiset<std::string> all = filesBelow(source);
        {
            auto session = makeSession(source);
            ASSERT_TRUE(scan(*session));
        }

        // Apply, killed; the next launch resumes what is left.
        const int applyDelay = delay(random);
        runAndKill(
            {"apply", temp_.file(), QString::fromStdString(source), QString::fromStdString(work())},
            applyDelay);
        {
            auto next = relaunch();
            std::cout << "apply killed after " << applyDelay << " ms: "
                      << (next->logPresent()
                              ? std::to_string(next->restore().logged) + " moves logged"
                          : next->earlierRuns().empty() ? "nothing moved"
                                                        : "complete")
                      << std::endl;
            if (next->logPresent() && !next->run().resumePending()) {
                // Killed after the last move: the run waits for Verify or Undo.
                EXPECT_EQ(next->stage(), Stage::verify) << "delay " << applyDelay;
                EXPECT_EQ(next->statusLine(), StatusLine::moved(items));
            } else {
                // Killed before the first move (the review comes back), or in the middle.
                if (!next->logPresent() && !next->source()) next = makeSession(source);
                ASSERT_EQ(next->source(), source) << "delay " << applyDelay;
                ASSERT_FALSE(next->review().loadPlan());
                ASSERT_TRUE(prepare(*next));
                ASSERT_TRUE(confirm(*next));
            }
            EXPECT_EQ(next->restore(), SessionState::applied(items, items));
            ASSERT_TRUE(verify(*next));
            next->run().finish();
        }
        EXPECT_EQ(filesBelow(source), all) << "nothing lost or twice after the apply";
        {
            auto filed = relaunch();
            ASSERT_FALSE(filed->logPresent());
            ASSERT_EQ(filed->earlierRuns().size(), 1u);
            EXPECT_EQ(filed->earlierRuns().front().moves, items);
        }

        // Undo, killed; undoing the earlier run again finishes the job.
        const int undoDelay = undoDelays(random);
        runAndKill({"undo", temp_.file()}, undoDelay);
        {
            auto next = relaunch();
            next->setFolderPicker([](const QString&) { return std::optional<std::string>(); });
            if (!next->earlierRuns().empty()) {
                ASSERT_TRUE(undo(*next, next->earlierRuns().front()));
                EXPECT_EQ(
                    next->run().undoResult()->restored + next->run().undoResult()->skipped.size(),
                    static_cast<std::size_t>(items));
                std::cout << "undo killed after " << undoDelay
                          << " ms: " << items - next->run().undoResult()->restored << " restored"
                          << std::endl;
            }
            EXPECT_TRUE(next->earlierRuns().empty());
            EXPECT_FALSE(next->logPresent());
        }
        for (int i = 0; i < items; ++i) {
            const std::string name = source + "/f" + std::to_string(i) + ".txt";
            ASSERT_EQ(pallisto::testing::readFile(name), "file " + std::to_string(i));
        }
        EXPECT_EQ(filesBelow(source), all) << "nothing left in the category folders";
    }
}

}  // namespace
}  // namespace pallisto::app::testing
