/*
 * Builds the standard source folder in a test's temporary workspace and takes it through the first
 * commands of the tool. The setup steps stack: applied() calls scanned(), which calls
 * makeFixture(), so a test calls just the last stage it needs. The file table feeds both the
 * folder on disk and the expected byte total, which keeps the two in step.
 */
#include "tests/cli/cli_fixture.h"

#include <sys/stat.h>

namespace pallisto::testing {

const std::vector<FixtureFile>& fixtureFiles() {
    static const std::vector<FixtureFile> files = {
        {"archive.zip", "zip bytes", "zip"},
        {"id_rsa", "not really a key", "_secrets"},
        {"photo.jpg", "jpeg bytes here", "media"},
        {"report copy.pdf", "quarterly report", "_duplicates"},
        {"report.pdf", "quarterly report", "doc"},
        {"setup.dmg", "disk image", "dmg"},
    };
    return files;
}

namespace {
const std::string projectsContent = "plans for the year";
}

void CliTest::makeFixture() const {
    makeDirs(source);
    for (const auto& file : fixtureFiles()) writeFile(source + "/" + file.name, file.content);
    makeDirs(source + "/Projects");
    writeFile(source + "/Projects/plan.txt", projectsContent);
    // The target is relative, so the link resolves to report.pdf beside it.
    makeSymlink("report.pdf", source + "/link");
}

// With the present contents this is 82 bytes in the six files plus 18 in plan.txt, 100 in all; the
// link adds nothing.
std::int64_t fixtureBytes() {
    std::int64_t bytes = static_cast<std::int64_t>(projectsContent.size());
    for (const auto& file : fixtureFiles()) bytes += static_cast<std::int64_t>(file.content.size());
    return bytes;
}

void CliTest::scanned() const {
    makeFixture();
    const auto result = runInWork({"scan", source, "--dest", dest});
    ASSERT_EQ(result.status, 0) << result.err;
}

void CliTest::applied() const {
    scanned();
    const auto result = runInWork({"apply", "--yes"});
    ASSERT_EQ(result.status, 0) << result.err;
}

// A final line feed adds no empty last line, but empty lines inside stay: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace pallisto::testing
