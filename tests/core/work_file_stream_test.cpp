#include "core/work_file_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::TempDir;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& name : folderNames(folder))
        if (name != "." && name != "..") names.push_back(std::move(name));
    return names;
}

// Rewinding within the buffer and into what was written already, then the file put in place.
TEST(WorkFileStreamTest, WrittenPiecesAndRewindsGiveTheFileWhole) {
    TempDir dir;
    const std::string location = dir / "work/out.csv";
    WorkFileStream file(location, false, 4);
    auto put = [&](const std::string& text) {
        file.buffer() += text;
        file.flushIfFull();
    };
    put("head\n");  // written: more than 4 bytes wait
    put("a1\n");
    const auto mark = file.size();
    put("b1\nb2\n");  // written
    EXPECT_EQ(file.size(), mark + 6);
    file.rewind(mark);  // into the written part
    put("c");
    const auto inBuffer = file.size();
    put("d");
    file.rewind(inBuffer);  // within the buffer
    put("\n");
    EXPECT_FALSE(itemExists(location));
    file.commit();
    EXPECT_EQ(testing::readFile(location), "head\na1\nc\n");
    EXPECT_EQ(namesIn(dir / "work"), std::vector<std::string>{"out.csv"});
}

// A stream given up, after some of it was written, leaves the old file and no temporary; one
// that may not replace fails at the rename when the file appeared meanwhile.
TEST(WorkFileStreamTest, UncommittedOrRefusedStreamsLeaveTheOldFile) {
    TempDir dir;
    const std::string location = dir / "out.csv";
    testing::writeFile(location, "old\n");
    {
        WorkFileStream file(location, true, 2);
        file.buffer() = "new rows\n";
        file.flushIfFull();
    }
    EXPECT_EQ(testing::readFile(location), "old\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.csv"});

    const std::string fresh = dir / "fresh.csv";
    WorkFileStream file(fresh, false, 2);
    file.buffer() = "rows\n";
    file.flushIfFull();
    testing::writeFile(fresh, "theirs\n");
    EXPECT_EQ(testing::errorOf([&] { file.commit(); }), PallistoError::outputExists(fresh));
    EXPECT_EQ(testing::readFile(fresh), "theirs\n");
    EXPECT_EQ(namesIn(dir.path()).size(), 2U);
}

// A work folder may be any folder: a manifest.csv or plan.csv already there is replaced only
// when it is one of our own work files, by the streamed writer and the whole-file writer alike.
TEST(WorkFileStreamTest, ReplacesOnlyOurOwnManifestsAndPlans) {
    const std::string manifestHeader = "path,kind,size,mtime,sha256,note,flags\n";
    const std::string planHeader = "source,destination,rule,size,sha256,note\n";
    struct Case {
        std::string name;
        std::string content;  // empty: a folder of that name
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"manifest.csv", manifestHeader + "a,file,1,,,,\n", true},
        {"manifest.csv", "#pallisto mode=root\n" + manifestHeader, true},
        {"manifest.csv", "#pallisto mode=root\r\n" + manifestHeader, true},
        {"plan.csv", planHeader, true},
        {"plan.csv", "task,owner,due\n", false},
        {"manifest.csv", "task,owner,due\n" + manifestHeader, false},
        {"plan.csv", manifestHeader, false},
        {"plan.csv", "#pallisto mode=root\n" + planHeader, false},
        {"manifest.csv", " " + manifestHeader, false},
        {"manifest.csv", "\n", false},
        {"plan.csv", "", false},
        // Other work files are ours by name alone.
        {"verify-report.csv", "kind,path\n", true},
    };
    for (const bool streamed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((streamed ? "streamed " : "whole ") + c.name + ": " + c.content);
            TempDir dir;
            const std::string location = dir / c.name;
            if (c.content.empty())
                testing::makeDirs(location);
            else
                testing::writeFile(location, c.content);
            auto write = [&] {
                if (streamed) {
                    WorkFileStream file(location, true);
                    file.buffer() = "new\n";
                    file.commit();
                } else {
                    writeWorkFile("new\n", location, true);
                }
            };
            if (c.replaced) {
                write();
                EXPECT_EQ(testing::readFile(location), "new\n");
            } else {
                EXPECT_EQ(testing::errorOf(write), PallistoError::outputExists(location));
                if (!c.content.empty()) {
                    EXPECT_EQ(testing::readFile(location), c.content);
                }
            }
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{c.name});
        }
    }
    // A link in the manifest's place is refused, never followed.
    TempDir dir;
    testing::writeFile(dir / "theirs.csv", manifestHeader);
    testing::makeSymlink(dir / "theirs.csv", dir / "manifest.csv");
    EXPECT_EQ(testing::errorOf([&] { writeWorkFile("new\n", dir / "manifest.csv", true); }),
              PallistoError::outputExists(dir / "manifest.csv"));
    EXPECT_EQ(testing::readFile(dir / "theirs.csv"), manifestHeader);
}

}  // namespace
}  // namespace pallisto
