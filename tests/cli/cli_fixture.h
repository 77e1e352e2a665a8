// A temporary workspace for end-to-end runs: a source folder, a destination root and a work
// folder side by side on one volume, and an XDG data folder so that nothing touches the home.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/cli/cli_process.h"
#include "tests/core/test_support.h"

namespace pallisto::testing {

// The top-level files of the standard fixture and where the plan sends them.
struct FixtureFile {
    std::string name;
    std::string content;
    std::string category;  // folder under the destination root
};
const std::vector<FixtureFile>& fixtureFiles();
// The total bytes of the fixture's moved items.
std::int64_t fixtureBytes();

class CliTest : public ::testing::Test {
  protected:
    TempDir temp;
    std::string source = temp / "Downloads";
    std::string dest = temp / "Sorted";
    std::string work = temp / "work";
    Environment environment{{"XDG_DATA_HOME", temp / "data"}};

    CliResult run(const std::vector<std::string>& arguments) const {
        return runCli(arguments, environment);
    }
    // `arguments` followed by "--out" and the work folder.
    CliResult runInWork(std::vector<std::string> arguments) const {
        return runCli(withWork(std::move(arguments)), environment);
    }
    std::vector<std::string> withWork(std::vector<std::string> arguments) const {
        arguments.push_back("--out");
        arguments.push_back(work);
        return arguments;
    }
    std::string workFile(const std::string& name) const { return work + "/" + name; }

    // The standard source folder: the files of fixtureFiles(), a folder "Projects" holding
    // "plan.txt", and a symbolic link "link" (skipped). 9 manifest entries, 8 top-level items,
    // 7 moves.
    void makeFixture() const;
    // makeFixture, then scan into `dest`; fails the test when the scan fails.
    void scanned() const;
    // scanned, then apply --yes.
    void applied() const;
};

// The lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& text);
bool exists(const std::string& path);

}  // namespace pallisto::testing
