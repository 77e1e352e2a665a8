// The tool's pure pieces, in process: argument parsing, the progress text, escaping.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <sstream>

#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/plan_review.h"
#include "cli/progress.h"

namespace pallisto::cli {
namespace {

constexpr std::array definitions{
    OptionDef{"--dest", "DIR", ""},
    OptionDef{"--exclude", "NAME", "", true},
    OptionDef{"--root", "", ""},
};

TEST(CliArguments, TakesOptionsAnywhereAndBothValueForms) {
    const std::vector<std::string> typed = {"--exclude", "a",  "SRC",         "--dest=/d",
                                            "--root",    "--", "--exclude=b", "-"};
    // Traced: "a" becomes the value of --exclude, "/d" is split from --dest at the equals sign,
    // and SRC is an operand although options follow it. The bare "--" ends the options and is
    // itself dropped, so "--exclude=b" after it is an operand.
    const auto parsed = parseArguments(typed, definitions);
    EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"SRC", "--exclude=b", "-"}));
    EXPECT_EQ(parsed.value("--dest"), "/d");
    EXPECT_EQ(parsed.values("--exclude"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(parsed.has("--root"));
}

TEST(CliArguments, AnEmptyValueIsAUsageError) {
    // An empty path would silently mean the current folder.
    for (const std::vector<std::string>& typed :
         {std::vector<std::string>{"--dest="}, {"--dest", ""}, {""}})
        EXPECT_THROW(parseArguments(typed, definitions), UsageError);
}

// An operand before -h does not stop the search, but "--" does: the --help after it is an ordinary
// operand.
TEST(CliArguments, HelpCountsOnlyBeforeTheEndOfOptions) {
    EXPECT_TRUE(asksForHelp(std::vector<std::string>{"x", "-h"}));
    EXPECT_FALSE(asksForHelp(std::vector<std::string>{"--", "--help"}));
}

TEST(CliArguments, CountsAreDecimalFromZeroUp) {
    EXPECT_EQ(parseCount("0", "--limit"), 0);
    EXPECT_EQ(parseCount("42", "--limit"), 42);
    // A lenient number parser would skip the space, take the sign or stop at the "x". The last
    // text has 20 digits and exceeds 64 bits, so it must throw instead of wrapping.
    for (const char* bad : {"", "-1", "+1", "1.5", "12x", " 3", "99999999999999999999"}) {
        EXPECT_THROW(parseCount(bad, "--limit"), UsageError) << bad;
    }
}

TEST(CliArguments, AValueWithChoicesMustBeOneOfThem) {
    constexpr std::array<std::string_view, 2> orders{"name", "size"};
    const std::array withChoices{OptionDef{"--sort", "ORDER", "", false, orders}};
    EXPECT_EQ(parseArguments(std::vector<std::string>{"--sort=size"}, withChoices).value("--sort"),
              "size");
    // Caught by hand to compare the message, which lists the choices in their given order and
    // quotes the typed value. "Size" fails because case counts.
    try {
        parseArguments(std::vector<std::string>{"--sort", "Size"}, withChoices);
        ADD_FAILURE() << "accepted a value that is no choice";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "--sort needs one of name, size, not 'Size'");
    }
}

TEST(CliPlanReview, SizeTextsAreByteTextsOrADash) {
    EXPECT_EQ(sizeText(std::nullopt), "-");
    EXPECT_EQ(sizeText(999), "999 B");
    EXPECT_EQ(sizeText(1540), "1.5 kB");
}

TEST(CliProgress, ShowsCountTotalShareBytesRateAndElapsed) {
    using std::chrono::milliseconds;
    // 12 moves in 2.5 s are 4.8 per second, shown as 4, and the time is cut to 0:02: both round
    // down. Passing no byte count leaves out the byte part.
    EXPECT_EQ(progressText("Apply", "moves", 12, 40, std::nullopt, milliseconds(2500)),
              "Apply: 12 of 40 moves (30%), 4/s, 0:02");
    // A total of 0 drops "of" and the percentage. A byte count of 0, unlike none, is still shown
    // with its rate.
    EXPECT_EQ(progressText("Inventory", "entries", 5000, 0, 0, milliseconds(61000)),
              "Inventory: 5000 entries, 81/s, 0 B at 0.0 MB/s, 1:01");
    // A large file under way: bytes move while the count stands still.
    EXPECT_EQ(progressText("Verify", "entries", 1, 2, 12'345'678'901,
                           milliseconds(3 * 3600 * 1000 + 5000)),
              "Verify: 1 of 2 entries (50%), 0/s, 12.3 GB at 1.1 MB/s, 3:00:05");
    // With no time elapsed there is nothing to divide by, so both rates are left out.
    EXPECT_EQ(progressText("Verify", "entries", 0, 2, 0, milliseconds(0)),
              "Verify: 0 of 2 entries (0%), 0 B, 0:00");
    EXPECT_EQ(byteText(999), "999 B");
    EXPECT_EQ(byteText(1'500), "1.5 kB");
    // 999.96 kB would round to "1000.0 kB", so the text moves on to the next unit.
    EXPECT_EQ(byteText(999'960), "1.0 MB");
}

// Files taken from the digest cache, with their thousands grouped.
TEST(CliProgress, ShowsTheFilesUnchanged) {
    // The pair adds the unchanged part before the time. Its two numbers are grouped, while the
    // entry count stays 12600.
    EXPECT_EQ(progressText("Inventory", "entries", 12'600, 0, 2'100'000'000,
                           std::chrono::milliseconds(3000), std::pair{12'400, 12'512}),
              "Inventory: 12600 entries, 4200/s, 2.1 GB at 700.0 MB/s, 12,400 of 12,512 "
              "unchanged, 0:03");
    for (const auto& [count, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1'000, "1,000"}, {-1'234'567, "-1,234,567"}})
        EXPECT_EQ(groupedCount(count), text);
}

// C1 characters, U+0080 to U+009F, take two bytes in UTF-8 and both are escaped; U+00A0 is the
// first beyond them and passes unchanged. The literal is broken after \x9b because the hex escape
// would swallow the "31" that follows.
TEST(CliConsole, EscapesEveryControlCharacter) {
    EXPECT_EQ(escapeControls("a\x1b]0;pwned\x07z"), "a\\x1B]0;pwned\\x07z");
    EXPECT_EQ(escapeControls("one\ttwo\nthree\rfour\x7f"), "one\\x09two\\x0Athree\\x0Dfour\\x7F");
    // C1 controls (a one-character CSI among them), but no other character beyond ASCII.
    EXPECT_EQ(escapeControls("\xc2\x9b"
                             "31m \xc2\x80 \xc2\xa0 caf\xc3\xa9"),
              "\\xC2\\x9B31m \\xC2\\x80 \xc2\xa0 caf\xc3\xa9");
    EXPECT_EQ(escapeControls("two\nlines\t\x1b", EscapeLineFeeds::no), "two\nlines\\x09\\x1B");
}

// A diagnostic is one write, so that tools writing to one terminal at once never mix within a
// message: a packet socket keeps the boundaries of the writes.
TEST(CliConsole, ADiagnosticIsOneWrite) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    std::ostringstream out;
    std::ostringstream err;
    Console console{.out = out, .err = err, .errFd = fds[1]};
    console.error("Validation failed:\n  - a: source missing\n  - b: \x1b");
    std::array<char, 4096> buffer{};
    // MSG_DONTWAIT keeps a missing message from hanging the test: n is then -1 and the comparison
    // sees an empty text.
    const ssize_t n = ::recv(fds[0], buffer.data(), buffer.size(), MSG_DONTWAIT);
    EXPECT_EQ(std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0),
              "pallisto-cli: Validation failed:\n  - a: source missing\n  - b: \\x1B\n");
    // The queue must be empty by now. A message sent in two writes would leave its second packet
    // here and give a positive count.
    EXPECT_EQ(::recv(fds[0], buffer.data(), buffer.size(), MSG_DONTWAIT), -1);
    EXPECT_EQ(err.str(), "");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace pallisto::cli
