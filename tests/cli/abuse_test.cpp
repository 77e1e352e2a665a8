// The hostile tree through the tool itself: scan, apply, verify and undo run to their ends,
// undo puts every item back exactly, and nothing a name holds reaches the terminal raw (no
// control sequences, no carriage returns, no line breaks that could forge an output line).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/cli/cli_fixture.h"
#include "tests/core/abuse_tree.h"

namespace pallisto::testing {
namespace {

class CliAbuseTest : public CliTest {
  protected:
    void TearDown() override {
        removeTree(source);
        removeTree(dest);
    }

    // Runs a command and checks its output for raw control characters from the names.
    CliResult runClean(const std::vector<std::string>& arguments) const {
        const CliResult result = runInWork(arguments);
        for (const std::string* text : {&result.out, &result.err}) {
            for (char c : *text) {
                const auto byte = static_cast<unsigned char>(c);
                EXPECT_FALSE(byte < 0x20 && c != '\n' && c != '\t')
                    << arguments[0] << " wrote control byte " << int{byte} << ":\n"
                    << printable(*text);
            }
        }
        // Line feeds only end lines the tool writes: no output line begins with the tail of a
        // hostile name.
        for (const auto& line : lines(result.out + result.err))
            EXPECT_FALSE(line.starts_with("feed.txt") || line.starts_with("both.txt")) << line;
        return result;
    }
};

TEST_F(CliAbuseTest, HostileTreeRunsThroughAndUndoPutsEverythingBack) {
    makeDirs(source);
    makeDirs(dest);
    buildAbuseTree(source);
    const TreeSnapshot before = snapshotTree(source);

    auto result = runClean({"scan", source, "--dest", dest, "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    result = runClean({"apply", "--yes", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    result = runClean({"verify", "--problems", "--quiet"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    result = runClean({"status"});
    result = runClean({"undo", "--yes"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(describeDifferences(before, snapshotTree(source)), "");
    for (const auto& [path, item] : snapshotTree(dest))
        EXPECT_EQ(item.type, 'd') << "left in the destination: " << printable(path);
}

// Findings that name hostile items: verify's problem list and undo's skips write a name's
// control characters escaped, so that each finding stays one line of three tab-separated
// fields, also when the output goes to a pipe.
TEST_F(CliAbuseTest, FindingsNameHostileItemsEscaped) {
    for (const char* name :
         {"line\nfeed.txt", "carriage\rreturn.txt", "esc \x1b[31mred.txt", "tab\tname.txt",
          "c1 \xc2\x9b"
          "31mred.txt"})
        writeFile(source + "/" + name, name);
    makeDirs(dest);
    ASSERT_EQ(runClean({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    ASSERT_EQ(runClean({"apply", "--yes", "--quiet"}).status, 0);
    // The moved files vanish from their destinations.
    for (const auto& [path, item] : snapshotTree(dest)) {
        if (item.type == 'f') {
            ASSERT_EQ(::unlink((dest + "/" + path).c_str()), 0);
        }
    }
    const CliResult verified = runClean({"verify", "--problems", "--quiet"});
    EXPECT_EQ(verified.status, 1);
    std::size_t findings = 0;
    for (const auto& line : lines(verified.out)) {
        if (!line.starts_with("missing\t")) continue;
        ++findings;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << printable(line);
    }
    EXPECT_EQ(findings, 5u) << printable(verified.out);
    EXPECT_NE(verified.out.find("missing\tline\\x0Afeed.txt\t"), std::string::npos)
        << printable(verified.out);
    EXPECT_NE(verified.out.find("missing\tc1 \\xC2\\x9B31mred.txt\t"), std::string::npos)
        << printable(verified.out);

    const CliResult undone = runClean({"undo", "--yes"});
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("missing at both places: " + dest), std::string::npos)
        << printable(undone.out);
    EXPECT_NE(undone.out.find("/tab\\x09name.txt\n"), std::string::npos) << printable(undone.out);
}

// A name that holds a line feed and a tool's prefix, or a right-to-left override, through the
// messages the tool composes: a refused apply's validation lines and the review's listing keep
// every name on its own line, escaped, so no line reads as a forged diagnostic and no name
// reads backwards. A --to that holds such characters is refused as a usage error.
TEST_F(CliAbuseTest, NamesNeverForgeADiagnosticOrReadBackwards) {
    const std::string forged = "x.pdf\npallisto-cli: forged line";
    const std::string reversed = "bidi-\xE2\x80\xAEgnp.exe";
    writeFile(source + "/" + forged, "a");
    writeFile(source + "/" + reversed, "b");
    makeDirs(dest);
    ASSERT_EQ(runClean({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    // Both change after the scan: apply refuses them by name.
    writeFile(source + "/" + forged, "changed");
    writeFile(source + "/" + reversed, "changed");
    const CliResult refused = runClean({"apply", "--yes"});
    EXPECT_EQ(refused.status, 3);
    for (const std::string& text : {refused.out, refused.err}) {
        for (const auto& line : lines(text))
            EXPECT_FALSE(line.starts_with("pallisto-cli: forged")) << printable(text);
        EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos) << printable(text);
    }
    EXPECT_NE(refused.err.find("x.pdf\\x0Apallisto-cli: forged line"), std::string::npos)
        << printable(refused.err);
    EXPECT_NE(refused.err.find("bidi-\\xE2\\x80\\xAEgnp.exe"), std::string::npos)
        << printable(refused.err);
    const CliResult review = runClean({"review"});
    EXPECT_EQ(review.out.find("\xE2\x80\xAE"), std::string::npos) << printable(review.out);
    EXPECT_NE(review.out.find("bidi-\\xE2\\x80\\xAEgnp.exe"), std::string::npos)
        << printable(review.out);

    for (const std::string to : {"doc/a\nb",
                                 "doc/\xE2\x80\xAE"
                                 "fdp",
                                 "doc\tx", "doc/esc\x1b[2J"}) {
        const CliResult moved = runClean({"move", source + "/" + reversed, "--to", to});
        EXPECT_EQ(moved.status, 2) << printable(to);
        EXPECT_NE(moved.err.find("A folder name cannot contain control characters, line feeds or "
                                 "invisible characters."),
                  std::string::npos)
            << printable(moved.err);
    }
}

}  // namespace
}  // namespace pallisto::testing
