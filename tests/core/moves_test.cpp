// SPDX-License-Identifier: GPL-3.0-or-later
// Folders kept open across moves: a kept folder serves again without a walk only while each
// folder of its walk is the one the path names, unchanged; anything else is walked again.
#include "core/moves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::SysCall;
using testing::SysCallCounter;
using testing::TempDir;

bool sameFolder(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

TEST(HeldFolders, ServeAgainOnlyWhileEveryFolderOfTheWalkIsUnchanged) {
    struct Case {
        const char* name;
        std::string walkRoot;  // relative to the scene; empty: "/" (every folder checked)
        std::function<void(const std::string& root)> change;
        bool walkedAgain;
    };
    // Another folder in the place of `path`, with the folders below it made again.
    const auto replace = [](const std::string& path, const std::string& root) {
        std::filesystem::rename(path, path + ".away");
        testing::makeDirs(root + "/dest/doc");
    };
    for (const Case& c : {
             Case{"unchanged", "/dest", [](const std::string&) {}, false},
             Case{"unchanged, checked from /", "", [](const std::string&) {}, false},
             Case{"category replaced", "/dest",
                  [&](const std::string& root) { replace(root + "/dest/doc", root); }, true},
             Case{"root replaced", "/dest",
                  [&](const std::string& root) { replace(root + "/dest", root); }, true},
             Case{"permissions changed", "/dest",
                  [](const std::string& root) { ::chmod((root + "/dest/doc").c_str(), 0750); },
                  true},
             Case{"above the root replaced, checked from /", "",
                  [&](const std::string& root) { replace(root, root); }, true},
         }) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir / "scene";
        const std::string folder = root + "/dest/doc";
        testing::makeDirs(folder);
        ::chmod(folder.c_str(), 0700);
        const FolderWalk walk{c.walkRoot.empty() ? "/" : root + c.walkRoot};
        HeldFolders held;
        EXPECT_TRUE(sameFolder(held.open(folder, walk).fd, folder));
        c.change(root);
        const SysCallCounter opens(SysCall::openat);
        const HeldFolders::Opened opened = held.open(folder, walk);
        EXPECT_EQ(opens.calls() > 0, c.walkedAgain);
        EXPECT_TRUE(sameFolder(opened.fd, folder));
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(opened.st.st_mode, st.st_mode);
    }
}

}  // namespace
}  // namespace pallisto
