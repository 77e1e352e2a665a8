// Shared fixtures for the core tests: temporary folders and small file helpers.
#pragma once

#include <sys/types.h>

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

// Another local user for the length of a test, made with useradd (named "pst-sc-" and a number
// of this process) and removed again. `made()` is false where that is refused (not root, no
// useradd); the test then skips, saying so.
class OtherUser {
  public:
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool made() const { return made_; }
    uid_t uid() const { return uid_; }
    const std::string& name() const { return name_; }
    // Gives `path` (not following a link) to this user.
    void owns(const std::string& path) const;

  private:
    std::string name_;
    uid_t uid_ = 0;
    bool made_ = false;
};

void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
void makeSymlink(const std::string& target, const std::string& linkPath);

}  // namespace pallisto::testing
