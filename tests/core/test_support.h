// Shared fixtures for the core tests: temporary folders and small file helpers.
#pragma once

#include <string>
#include <string_view>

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

void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
void makeSymlink(const std::string& target, const std::string& linkPath);

}  // namespace pallisto::testing
