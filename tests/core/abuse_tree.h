// A source folder full of things nobody planned for, and the means to prove that a run left
// every one of them exactly as it was. Everything works relative to folder descriptors, so
// paths far beyond PATH_MAX are built, compared and removed as easily as short ones.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace pallisto::testing {

// Names that must survive every work file and every move.
const std::vector<std::string>& hostileNames();
// Top-level names that are not valid UTF-8.
const std::vector<std::string>& invalidUtf8Names();

inline constexpr int deepLevels = 2000;

// Fills the existing folder `root` with: a file under every hostile name, at top level and in
// the folder "nest"; names that are not UTF-8 (a file, and a folder holding a file); a FIFO and a
// socket; dangling and looping symbolic links; files stamped in 1901 and 2400; "deep", a folder
// nested 2,000 levels deep with a file at the bottom; "long", a chain of long folder names whose
// file's path exceeds 4,096 bytes. Every regular file gets
// distinct content and a modification time with nanoseconds.
void buildAbuseTree(const std::string& root);

// What a snapshot records of one item (never following symbolic links, never opening FIFOs).
struct ItemState {
    char type = '?';  // f file, d folder, l link, p FIFO, s socket, ? other
    ino_t inode = 0;
    std::int64_t size = 0;
    // Files only (a moved folder's own times are the kernel's business); seconds and
    // nanoseconds apart, as file times reach beyond 64 bits of nanoseconds.
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::string content;  // file content or link target
    friend bool operator==(const ItemState&, const ItemState&) = default;
};

// Every item under `root`, keyed by its relative path (bytes as they are, "/"-joined).
using TreeSnapshot = std::map<std::string, ItemState>;
TreeSnapshot snapshotTree(const std::string& root);

// Describes what differs between two snapshots (empty when they are equal), for test output.
std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

// Removes `root` and everything beneath it, however deep.
void removeTree(const std::string& root);

// Printable form of a name: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& name);

// Definitions.

namespace abuse_detail {

[[noreturn]] inline void fail(const std::string& what, const std::string& name) {
    throw std::system_error(errno, std::generic_category(), what + " " + printable(name));
}

inline int openDir(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("openat", name);
    return fd;
}

inline int makeDir(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) fail("mkdirat", name);
    return openDir(parent, name);
}

inline std::int64_t stamp = 1'600'000'000LL * 1'000'000'000LL + 123'456'789;

inline void makeFile(int parent, const std::string& name, const std::string& content) {
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create", name);
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        fail("write", name);
    // A distinct past time with nanoseconds for every file, so that a copy would show.
    stamp += 1'000'000'007LL;
    const timespec times[2] = {{stamp / 1'000'000'000, stamp % 1'000'000'000},
                               {stamp / 1'000'000'000, stamp % 1'000'000'000}};
    if (::futimens(fd, times) != 0) fail("futimens", name);
    ::close(fd);
}

inline void setTime(int parent, const std::string& name, long long seconds) {
    const timespec times[2] = {{seconds, 5}, {seconds, 5}};
    if (::utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("utimensat", name);
}

inline void makeLink(int parent, const std::string& target, const std::string& name) {
    if (::symlinkat(target.c_str(), parent, name.c_str()) != 0) fail("symlinkat", name);
}

inline void makeSocket(int parent, const std::string& name) {
    // sun_path is short; reach the folder through its descriptor's name in /proc.
    const std::string path = "/proc/self/fd/" + std::to_string(parent) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket", name);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        fail("bind", name);
    ::close(fd);  // the socket's entry stays behind
}

inline void fillWithHostileNames(int folder, const std::string& tag) {
    for (const auto& name : hostileNames()) makeFile(folder, name, tag + ":" + name);
}

inline std::vector<std::string> listNames(int fd) {
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) fail("fdopendir", "");
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

inline ItemState readItem(int fd, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail("fstatat", path);
    ItemState item;
    item.inode = st.st_ino;
    std::vector<char> buffer(4096);
    if (S_ISREG(st.st_mode)) {
        item.type = 'f';
        item.size = st.st_size;
        item.mtimeSeconds = st.st_mtim.tv_sec;
        item.mtimeNanoseconds = st.st_mtim.tv_nsec;
        const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) fail("open", path);
        ssize_t n;
        while ((n = ::read(file, buffer.data(), buffer.size())) > 0)
            item.content.append(buffer.data(), static_cast<std::size_t>(n));
        ::close(file);
    } else if (S_ISDIR(st.st_mode)) {
        item.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        item.type = 'l';
        const ssize_t n = ::readlinkat(fd, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) fail("readlinkat", path);
        item.content.assign(buffer.data(), static_cast<std::size_t>(n));
    } else if (S_ISFIFO(st.st_mode)) {
        item.type = 'p';
    } else if (S_ISSOCK(st.st_mode)) {
        item.type = 's';
    }
    return item;
}

// One open folder of an iterative depth-first walk (no recursion: the trees are deep).
struct Level {
    int fd;
    std::string prefix;
    std::vector<std::string> names;
    std::size_t next = 0;
};

inline void snapshotAt(int fd, TreeSnapshot& out) {
    std::vector<Level> stack;
    stack.push_back({::dup(fd), "", listNames(fd)});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.names.size()) {
            ::close(top.fd);
            stack.pop_back();
            continue;
        }
        const std::string name = top.names[top.next++];
        const std::string path = top.prefix.empty() ? name : top.prefix + "/" + name;
        const ItemState item = readItem(top.fd, name, path);
        out[path] = item;
        if (item.type == 'd') {
            const int child = openDir(top.fd, name);
            stack.push_back({child, path, listNames(child)});
        }
    }
}

inline void removeAt(int fd) {
    // Folders are removed on the way back up, once their entries are gone.
    std::vector<Level> stack;
    stack.push_back({::dup(fd), "", listNames(fd)});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.names.size()) {
            ::close(top.fd);
            const std::string done = top.prefix;
            stack.pop_back();
            if (!stack.empty()) ::unlinkat(stack.back().fd, done.c_str(), AT_REMOVEDIR);
            continue;
        }
        const std::string name = top.names[top.next++];
        if (::unlinkat(top.fd, name.c_str(), 0) == 0) continue;
        const int child = ::openat(top.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (child < 0) continue;
        ::fchmod(child, 0700);
        // Here the prefix holds the name only, relative to the folder below on the stack.
        stack.push_back({child, name, listNames(child)});
    }
}

inline std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace abuse_detail

inline const std::vector<std::string>& hostileNames() {
    static const std::vector<std::string> names = {
        "line\nfeed.txt",
        "carriage\rreturn.txt",
        "crlf\r\nboth.txt",
        "double \"quoted\".pdf",
        "comma, separated.csv",
        "\"leading quote.txt",
        "-leading-hyphen.txt",
        "--help",
        " leading space.txt",
        "trailing dot.",
        "trailing space.txt ",
        "percent %20%s%n.txt",
        "back\\slash.txt",
        "semi; colon.txt",
        "#pallisto mode=root",
        std::string(251, 'n') + ".txt",              // 255 bytes
        abuse_detail::repeated("\xe2\x82\xac", 85),  // 255 bytes of euro signs
        "caf\xc3\xa9.txt",                           // NFC
        "cafe\xcc\x81.txt",                          // NFD of the same word
        "Report.pdf",
        "report.pdf",
        "REPORT.PDF",
        ".hidden",
        "escape \x1b]0;title\x07 \x1b[31mred\x1b[0m.txt",  // terminal control sequences
        "tab\there.txt",
    };
    return names;
}

inline const std::vector<std::string>& invalidUtf8Names() {
    static const std::vector<std::string> names = {"bad\xff name.txt", "bad\xc3(folder"};
    return names;
}

inline void buildAbuseTree(const std::string& root) {
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) abuse_detail::fail("open", root);

    abuse_detail::fillWithHostileNames(top, "top");
    const int nest = abuse_detail::makeDir(top, "nest");
    abuse_detail::fillWithHostileNames(nest, "nest");
    const int inner = abuse_detail::makeDir(nest, "inner, \"quoted\"\nfolder");
    abuse_detail::fillWithHostileNames(inner, "inner");
    ::close(inner);
    ::close(nest);

    abuse_detail::makeFile(top, invalidUtf8Names()[0], "not utf-8");
    const int badFolder = abuse_detail::makeDir(top, invalidUtf8Names()[1]);
    abuse_detail::makeFile(badFolder, "inside.txt", "inside a folder whose name is not utf-8");
    ::close(badFolder);
    // Times the file system keeps but a nanosecond clock cannot (ext4: 1901 to 2446).
    abuse_detail::makeFile(top, "far future.txt", "2400");
    abuse_detail::setTime(top, "far future.txt", 13'569'465'600LL);
    abuse_detail::makeFile(top, "far past.txt", "1901");
    abuse_detail::setTime(top, "far past.txt", -2'147'483'000LL);

    if (::mkfifoat(top, "fifo", 0644) != 0) abuse_detail::fail("mkfifoat", "fifo");
    abuse_detail::makeSocket(top, "socket");
    abuse_detail::makeLink(top, "does/not/exist", "dangling");
    abuse_detail::makeLink(top, "loop-b", "loop-a");
    abuse_detail::makeLink(top, "loop-a", "loop-b");
    abuse_detail::makeLink(top, "loop-self", "loop-self");
    abuse_detail::makeLink(top, "/etc/hostname", "outside");
    const int specials = abuse_detail::makeDir(top, "specials");
    if (::mkfifoat(specials, "fifo", 0644) != 0) abuse_detail::fail("mkfifoat", "specials/fifo");
    abuse_detail::makeSocket(specials, "socket");
    abuse_detail::makeLink(specials, "nowhere", "dangling");
    abuse_detail::makeLink(specials, "loop", "loop");
    abuse_detail::makeLink(specials, "..", "up");
    abuse_detail::makeFile(specials, "plain.txt", "plain");
    ::close(specials);

    int level = abuse_detail::makeDir(top, "deep");
    for (int i = 1; i < deepLevels; ++i) {
        const int next = abuse_detail::makeDir(level, "d");
        ::close(level);
        level = next;
    }
    abuse_detail::makeFile(level, "bottom.txt", "two thousand levels down");
    ::close(level);

    level = abuse_detail::makeDir(top, "long");
    for (int i = 0; i < 20; ++i) {
        const int next = abuse_detail::makeDir(level, std::string(240, static_cast<char>('a' + i)));
        ::close(level);
        level = next;
    }
    abuse_detail::makeFile(level, "far.txt", "more than 4096 bytes of path away");
    ::close(level);

    ::close(top);
}

inline TreeSnapshot snapshotTree(const std::string& root) {
    TreeSnapshot out;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) abuse_detail::fail("open", root);
    abuse_detail::snapshotAt(fd, out);
    ::close(fd);
    return out;
}

inline std::string describeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string out;
    int shown = 0;
    auto note = [&](const std::string& line) {
        if (++shown <= 40) out += line + "\n";
    };
    for (const auto& [path, item] : before) {
        const auto it = after.find(path);
        if (it == after.end())
            note("missing: " + printable(path));
        else if (!(it->second == item))
            note("changed: " + printable(path) + " (type " + item.type + "->" + it->second.type +
                 ", inode " + std::to_string(item.inode) + "->" + std::to_string(it->second.inode) +
                 ", mtime " + std::to_string(item.mtimeSeconds) + "->" +
                 std::to_string(it->second.mtimeSeconds) + ")");
    }
    for (const auto& [path, item] : after) {
        if (!before.contains(path)) note("extra: " + printable(path));
    }
    if (shown > 40) out += "... and " + std::to_string(shown - 40) + " more\n";
    return out;
}

inline void removeTree(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    abuse_detail::removeAt(fd);
    ::close(fd);
    ::rmdir(root.c_str());
}

inline std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    if (out.size() > 120) out = out.substr(0, 60) + "..." + out.substr(out.size() - 40);
    return out;
}

}  // namespace pallisto::testing
