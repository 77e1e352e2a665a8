// Shared fixtures for the core tests: temporary folders and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace pallisto::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view relative) const;

  private:
    std::string path_;
};

// The PallistoError `f` throws; a test failure (and a stand-in value) when it throws none.
template <typename F>
PallistoError errorOf(F&& f) {
    try {
        f();
    } catch (const PallistoError& e) {
        return e;
    }
    ADD_FAILURE() << "no PallistoError thrown";
    return PallistoError::cancelled();
}

void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
void makeSymlink(const std::string& target, const std::string& linkPath);

}  // namespace pallisto::testing
