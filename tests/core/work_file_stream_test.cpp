#include "core/work_file_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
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

}  // namespace
}  // namespace pallisto
