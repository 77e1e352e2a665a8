// A source folder full of things nobody planned for, and the means to prove that a run left
// every one of them exactly as it was. Everything works relative to folder descriptors, so
// paths far beyond PATH_MAX are built, compared and removed as easily as short ones.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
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
// file's path exceeds 4,096 bytes. Every regular file gets distinct content and a modification time
// with nanoseconds.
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

}  // namespace pallisto::testing
