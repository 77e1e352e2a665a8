#include "core/sys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/digest.h"
#include "test_support.h"

namespace pallisto {
namespace {

// A failing system call reaches callers as SystemError, whose parts a front end can show on
// their own while what() keeps the full "call(path): reason" text.
TEST(SysTest, FailuresCarryCallPathAndReason) {
    testing::TempDir dir;
    const std::string missing = dir / "gone.txt";
    try {
        fileDigest(missing);
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_EQ(error.path(), missing);
        EXPECT_FALSE(error.call().empty());
        EXPECT_EQ(error.reason(), "No such file or directory");
        EXPECT_EQ(std::string(error.what()),
                  error.call() + "(" + missing + "): No such file or directory");
    }
}

}  // namespace
}  // namespace pallisto
