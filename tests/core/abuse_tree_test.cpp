// The abuse tree's own helpers: a snapshot sees a change to any item however deep, and the tree
// comes and goes without leaving anything behind.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "abuse_tree.h"
#include "test_support.h"

namespace pallisto::testing {
namespace {

TEST(AbuseTree, SnapshotSeesChangesBeyondPathMax) {
    TempDir dir;
    const std::string root = dir / "source";
    makeDirs(root);
    buildAbuseTree(root);
    const TreeSnapshot before = snapshotTree(root);
    std::string deepest;
    for (const auto& [path, item] : before) {
        if (path.size() > deepest.size()) deepest = path;
    }
    EXPECT_GT(deepest.size(), 4096u);
    EXPECT_TRUE(before.contains("deep/d/d"));
    EXPECT_EQ(before.at("socket").type, 's');
    EXPECT_EQ(before.at("fifo").type, 'p');
    EXPECT_EQ(describeDifferences(before, snapshotTree(root)), "");

    // Touch the file at the bottom of the deep chain through descriptors.
    int fd = ::open((root + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 1; i < deepLevels; ++i) {
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "!", 1), 1);
    ::close(file);
    ::close(fd);
    const std::string diff = describeDifferences(before, snapshotTree(root));
    EXPECT_NE(diff.find("changed: deep/d/d/"), std::string::npos) << diff;

    removeTree(root);
    EXPECT_NE(::access(root.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace pallisto::testing
