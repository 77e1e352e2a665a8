// A temporary workspace for end-to-end runs: a source folder, a destination root and a work
// folder side by side on one volume, and an XDG data folder so that nothing touches the home.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_process.h"
#include "tests/core/test_support.h"

namespace pallisto::testing {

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
        arguments.push_back("--out");
        arguments.push_back(work);
        return runCli(arguments, environment);
    }
    std::string workFile(const std::string& name) const { return work + "/" + name; }
};

// The lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& text);

}  // namespace pallisto::testing
