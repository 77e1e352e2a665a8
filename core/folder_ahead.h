// Folders of a depth-first walk opened and listed ahead of it on threads of their own.
//
// The walk stays on one thread and consumes folders in its own order; these threads only do the
// system calls and the sorting it would otherwise do itself when it enters a folder: openat,
// getdents, the sort into text order and fstatat of the entries the listing's type does not
// settle. The walker queues the subfolders of the source (`queue`) and takes each listing when
// it gets there (`take`); the subfolders of every folder listed are queued in turn, and the
// threads take the first in walk order. A listing no thread has started yet the walker makes
// itself, so it never waits for a queued one. At most `ahead` listings are in progress or done
// and not taken, and no thread opens a folder while `folderBudget` descriptors are held by
// folders.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sys.h"

namespace pallisto {

using Folder = std::shared_ptr<const UniqueFd>;

struct AheadRequest;

// One entry of a listed folder. `examined` entries were looked at with fstatat (not following a
// link): `statError` is its errno, or 0 and the attributes are set.
struct ListedChild {
    std::string name{};
    unsigned char type = 0;  // as FolderEntry::type
    bool examined = false;
    int statError = 0;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::string mtime{};                    // manifest timestamp
    std::shared_ptr<AheadRequest> ahead{};  // the folder's own listing, when queued
};

// A folder opened and listed. When `openError` is set nothing else is; when `listError` is set,
// `folder` is open and the rest empty.
struct Listing {
    int openError = 0;
    int listError = 0;
    Folder folder{};
    std::vector<ListedChild> children{};  // text order; only names that are valid UTF-8
    std::int64_t unrepresentable = 0;     // names left out for not being valid UTF-8
};

// Which entries of a listing to examine, by name and listed type.
using ExamineRule = std::function<bool(std::string_view name, unsigned char type)>;
// Which examined entries the walk enters.
using EnterRule = std::function<bool(const ListedChild&)>;

// Lists the folder open at `fd` into `out` (children, unrepresentable, listError), examining
// the entries `examine` picks.
void listExamined(int fd, Listing& out, const ExamineRule& examine);

class FolderAhead {
  public:
    struct Options {
        unsigned threads = 2;
        std::size_t ahead = 64;
        std::size_t folderBudget = 4096;
        ExamineRule examine{};  // for every folder listed here
        EnterRule enter{};      // for the entries of every folder listed here
    };

    explicit FolderAhead(Options options);
    // Stops the threads; listings not taken are closed.
    ~FolderAhead();
    FolderAhead(const FolderAhead&) = delete;
    FolderAhead& operator=(const FolderAhead&) = delete;

    // A folder held by the walk, counted against the budget until its last holder lets go.
    Folder makeFolder(int fd);
    std::size_t liveFolders() const { return live_.load(std::memory_order_relaxed); }

    // Queues the children of the source folder `parent` that the walk will enter (those `enter`
    // picks), setting their `ahead`. Parents are held weakly: a folder the walk gives up is not
    // listed ahead, the walk lists it itself.
    void queue(const Folder& parent, std::vector<ListedChild>& children, const EnterRule& enter);
    // The listing of `child` (of the folder open at `parentFd`): the one made ahead, waiting
    // for it while in progress, or made now. None when `stop` says so while waiting (asked about
    // every 10 ms).
    std::optional<Listing> take(int parentFd, ListedChild& child,
                                const std::function<bool()>& stop);
    // The walk will not enter `child` after all: its listing, made or not, is dropped.
    void abandon(ListedChild& child);

  private:
    using Key = std::vector<std::uint32_t>;  // child indices from the source: walk order
    void work();
    Listing list(int parentFd, const std::string& name);
    void queueLocked(const Folder& parent, std::vector<ListedChild>& children,
                     const EnterRule& enter, const Key& key);

    Options options_;
    std::atomic<std::size_t> live_{0};
    std::mutex mutex_;
    std::condition_variable wake_;                     // for the threads
    std::condition_variable done_;                     // for the walker
    std::vector<std::shared_ptr<AheadRequest>> heap_;  // the first in walk order on top
    std::size_t held_ = 0;                             // listings in progress or done and not taken
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace pallisto
