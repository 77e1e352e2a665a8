/*
 * Gives the tests real folders, files and links to work on and, when run as root, a second local
 * user. TempDir and OtherUser acquire their resource in the constructor and give it up in the
 * destructor, so cleanup follows scope even when a test returns early. The free helpers create
 * missing parent folders themselves, so a test can name a deep path straight away.
 */
#include "test_support.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pallisto::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // then holds the real name.
    std::string templ = (fs::temp_directory_path() / "pallisto-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolve links (a temporary folder reached through a link would confuse path checks).
    path_ = fs::canonical(templ).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make every folder writable again so removal succeeds after permission tests.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second test a link to a folder would change
        // permissions outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

OtherUser::OtherUser() {
    static int count = 0;
    // The process id separates parallel runs, the counter several users within one run.
    name_ = "pst-sc-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    if (::geteuid() != 0) return;
    const std::string add =
        "useradd --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    // Returning here leaves made_ false, so the destructor runs no userdel.
    if (std::system(add.c_str()) != 0) return;
    if (const struct passwd* entry = ::getpwnam(name_.c_str())) {
        uid_ = entry->pw_uid;
        made_ = true;
    }
}

OtherUser::~OtherUser() {
    if (made_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
}

void OtherUser::owns(const std::string& path) const {
    if (::lchown(path.c_str(), uid_, uid_) != 0) throw std::runtime_error("lchown " + path);
}

void writeFile(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string; nothing is thrown.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void makeDirs(const std::string& path) {
    fs::create_directories(path);
}

void makeSymlink(const std::string& target, const std::string& linkPath) {
    fs::create_directories(fs::path(linkPath).parent_path());
    fs::create_symlink(target, linkPath);
}

}  // namespace pallisto::testing
