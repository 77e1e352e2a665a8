/*
 * Checks the path helpers in two groups. The text functions (joining, splitting, standardizing,
 * containment) are compared with literal results and need no files. The lookups run against real
 * folders and links in a TempDir, where itemExists serves as the reference for FolderLookup, and
 * canonicalURL is compared with the link's target. The last test injects failing openat calls, to
 * keep a lack of resources apart from a missing path.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <climits>
#include <filesystem>

#include "core/sys.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::TempDir;

TEST(PathsTest, JoinParentLastComponent) {
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "b/c"), "/a/b/c");
    EXPECT_EQ(joinPath("/", "b"), "/b");
    EXPECT_EQ(parentPath("/a/b"), "/a");
    EXPECT_EQ(parentPath("/a"), "/");
    EXPECT_EQ(parentPath("a"), "");
    EXPECT_EQ(lastComponent("/a/b/"), "b");
    EXPECT_EQ(lastComponent("name"), "name");
    EXPECT_EQ(standardizedPath("/a/./b/../c//d"), "/a/c/d");
    EXPECT_EQ(standardizedPath("/.."), "/");
}

TEST(PathsTest, IsInsideComparesLowerCasedComponents) {
    EXPECT_TRUE(isInside("/Users/Me/Downloads", "/users/me"));
    EXPECT_TRUE(isInside("/a/b", "/a/b"));
    EXPECT_FALSE(isInside("/a", "/a/b"));
    // A plain string prefix test would accept this pair, since "/a/bc" begins with "/a/b";
    // comparing whole components sees "bc" against "b" and refuses.
    EXPECT_FALSE(isInside("/a/bc", "/a/b"));
    // C3 89 and C3 A9 are the UTF-8 forms of the capital and small e with an acute accent, so
    // lower-casing has to reach beyond ASCII.
    EXPECT_TRUE(isInside("/\xC3\x89t\xC3\xA9/x", "/\xC3\xA9t\xC3\xA9"));
}

TEST(PathsTest, ItemExistsDoesNotFollowFinalLink) {
    TempDir dir;
    testing::makeSymlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(itemExists(dir / "dangling"));
    EXPECT_FALSE(isDirectory(dir / "dangling"));
    EXPECT_FALSE(itemExists(dir / "nowhere"));
}

// A folder looked up by descriptor answers every name as the whole-path lookup does, whatever
// the folder is: real, missing, a link to a folder, a dangling link, a file.
TEST(PathsTest, FolderLookupAnswersAsItemExists) {
    TempDir dir;
    testing::makeDirs(dir / "real");
    testing::writeFile(dir / "real/file.txt", "x");
    testing::makeSymlink(dir / "real/nowhere", dir / "real/dangling");
    testing::makeSymlink(dir / "real", dir / "linked");
    testing::makeSymlink(dir / "nowhere", dir / "broken");
    testing::writeFile(dir / "plain", "x");
    const UniqueFd root(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root.valid());
    for (const char* folder : {"real", "missing", "linked", "broken", "plain"}) {
        SCOPED_TRACE(folder);
        const std::string location = dir / folder;
        const FolderLookup byName(root.get(), folder, location, false);
        const FolderLookup byPath(location);
        for (const char* name : {"file.txt", "dangling", "nowhere"}) {
            SCOPED_TRACE(name);
            const bool expected = itemExists(joinPath(location, name));
            EXPECT_EQ(byName.exists(name), expected);
            EXPECT_EQ(byPath.exists(name), expected);
        }
    }
}

TEST(PathsTest, CanonicalUrlResolvesTheExistingPrefixOnly) {
    TempDir dir;
    testing::makeDirs(dir / "real/sub");
    testing::makeSymlink(dir / "real", dir / "link");
    EXPECT_EQ(canonicalURL(dir / "link/sub"), dir / "real/sub");
    EXPECT_EQ(canonicalURL(dir / "link/new/deeper"), dir / "real/new/deeper");
    EXPECT_EQ(canonicalURL(dir / "link/./sub/../new"), dir / "real/new");

    // The working directory belongs to the whole process, so it is put back for the tests that run
    // later.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(canonicalURL("link"), dir / "real");
    std::filesystem::current_path(before);
}

// Past PATH_MAX a lookup opens the path piece by piece. Running out of descriptors or memory
// there is the system's error, never "not there".
TEST(PathsTest, PiecewiseLookupsEndWithTheSystemsErrorWhenResourcesRunOut) {
    TempDir dir;
    std::string path = dir.path();
    // Each of the 18 parts adds 251 bytes, 4518 in all. That passes Linux's PATH_MAX of 4096 while
    // each name stays under the 255-byte limit for one component.
    for (int i = 0; i < 18; ++i) path += "/" + std::string(250, static_cast<char>('a' + i));
    path += "/far.txt";
    ASSERT_GT(path.size(), std::size_t{PATH_MAX});
    for (const int error : {EMFILE, ENFILE, ENOMEM}) {
        SCOPED_TRACE(error);
        const testing::FaultInjection fault(testing::SysCall::openat, 1, error,
                                            testing::FaultInjection::always);
        // Zero stands for "nothing was thrown", so a lookup that quietly answers false fails the
        // comparison below. It is reset before the second call, or the first call's code would
        // hide a missing throw there.
        int thrown = 0;
        try {
            itemExists(path);
        } catch (const SystemError& e) {
            thrown = e.code().value();
        }
        EXPECT_EQ(thrown, error);
        EXPECT_TRUE(fault.fired());
        thrown = 0;
        try {
            openParentPiecewise(path);
        } catch (const SystemError& e) {
            thrown = e.code().value();
        }
        EXPECT_EQ(thrown, error);
    }
    // A path that is not there is just not there.
    EXPECT_FALSE(itemExists(path));
    EXPECT_FALSE(openParentPiecewise(path).has_value());
}

}  // namespace
}  // namespace pallisto
