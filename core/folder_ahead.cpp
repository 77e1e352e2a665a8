/*
 * Lists the folders of a tree a little ahead of the walk that visits them, so that the walker can
 * find the next listing ready. `queue` turns subfolders into requests on a heap in walk order;
 * threads in `work` pop them, list them and queue the subfolders found in turn. The walker
 * collects a listing by `take`, which lists the folder itself when no thread has begun it, or
 * gives it up by `abandon`. The requests' states, the heap and the count of held listings are
 * guarded by `mutex_`, which is let go while a folder is read.
 */
#include "core/folder_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "core/timestamp.h"

namespace pallisto {

// Shared by the heap and the child it was made for. It goes from queued to running to done to
// taken, or straight from queued to taken when the walker gets there first; `result` is meant to
// be read only while done. The parent is held weakly so that a waiting request does not keep a
// folder open.
struct AheadRequest {
    enum class State { queued, running, done, taken };
    std::weak_ptr<const UniqueFd> parent;
    std::string name;
    std::vector<std::uint32_t> key;
    State state = State::queued;
    Listing result;
};

namespace {

// The heap's order: the first in walk order on top.
bool later(const std::shared_ptr<AheadRequest>& a, const std::shared_ptr<AheadRequest>& b) {
    // Keys are child positions from the top down, compared element by element: {2} comes before
    // {2, 0}, and that before {3}, so a folder precedes its subfolders and these precede its next
    // sibling.
    return a->key > b->key;
}

constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Entries of a listing whose storage a thread keeps for its next folder.
constexpr std::size_t keptEntries = 4096;

// Sorts in text order, the order of sortTextOrder: code points of the NFC forms, then of the
// names themselves.
void sortChildren(std::vector<ListedChild>& children) {
    if (std::all_of(children.begin(), children.end(),
                    [](const ListedChild& c) { return isAscii(c.name); })) {
        // ASCII names are their own NFC forms.
        std::sort(children.begin(), children.end(),
                  [](const ListedChild& a, const ListedChild& b) { return a.name < b.name; });
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(children.size());
    for (const auto& child : children) keys.push_back(nfc(child.name));
    std::vector<std::size_t> order(children.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Two spellings of é, as one code point or as e with a combining accent, have the same
        // key; the names' own bytes then decide, so the result does not depend on the order the
        // folder was read in.
        if (const int c = keys[a].compare(keys[b]); c != 0) return c < 0;
        return children[a].name < children[b].name;
    });
    std::vector<ListedChild> sorted;
    sorted.reserve(children.size());
    for (const std::size_t i : order) sorted.push_back(std::move(children[i]));
    children = std::move(sorted);
}

}  // namespace

void listExamined(int fd, Listing& out, const ExamineRule& examine) {
    // Kept for the thread's next folder: its names are moved out, its storage stays, unless a
    // huge folder grew it (a thread of a front end's pool would hold that for its lifetime).
    static thread_local std::vector<FolderEntry> entries;
    struct Trim {
        ~Trim() {
            entries.clear();
            if (entries.capacity() > keptEntries) std::vector<FolderEntry>().swap(entries);
        }
    } trim;
    if (const int error = listFolder(fd, entries); error != 0) {
        out.listError = error;
        return;
    }
    out.children.reserve(entries.size());
    for (auto& entry : entries) {
        // Left out before sorting, so `nfc` is given only valid UTF-8; the count tells how many
        // names are missing from the listing.
        if (!isValidUtf8(entry.name)) {
            ++out.unrepresentable;
            continue;
        }
        out.children.push_back(ListedChild{.name = std::move(entry.name), .type = entry.type});
    }
    sortChildren(out.children);
    for (auto& child : out.children) {
        if (!examine(child.name, child.type)) continue;
        child.examined = true;
        struct stat st {};
        if (sys().fstatat(fd, child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            child.statError = errno;
            continue;
        }
        child.mode = st.st_mode;
        child.device = st.st_dev;
        child.inode = st.st_ino;
        child.mtime = manifestMtime(st);
    }
}

FolderAhead::FolderAhead(Options options) : options_(std::move(options)) {
    try {
        for (unsigned i = 0; i < options_.threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads, or none: the walker lists what no thread has started.
    }
}

FolderAhead::~FolderAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins
}

// The deleter counts the folder out again through `this`, so every folder made here must be
// released before this object goes.
Folder FolderAhead::makeFolder(int fd) {
    live_.fetch_add(1, std::memory_order_relaxed);
    return Folder(new UniqueFd(fd), [this](const UniqueFd* f) {
        live_.fetch_sub(1, std::memory_order_relaxed);
        delete f;
    });
}

void FolderAhead::queue(const Folder& parent, std::vector<ListedChild>& children,
                        const EnterRule& enter) {
    if (threads_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        queueLocked(parent, children, enter, {});
    }
    wake_.notify_all();
}

// Needs `mutex_` held. The position among all children, not only those entered, extends the
// parent's key: child 5 of {2} gets {2, 5}.
void FolderAhead::queueLocked(const Folder& parent, std::vector<ListedChild>& children,
                              const EnterRule& enter, const Key& key) {
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!enter(children[i])) continue;
        auto request = std::make_shared<AheadRequest>();
        request->parent = parent;
        request->name = children[i].name;
        request->key.reserve(key.size() + 1);
        request->key = key;
        request->key.push_back(static_cast<std::uint32_t>(i));
        children[i].ahead = request;
        heap_.push_back(std::move(request));
        std::push_heap(heap_.begin(), heap_.end(), later);
    }
}

// Runs without `mutex_`, on the threads and the walker alike, so `examine` may be called from
// several threads at once.
Listing FolderAhead::list(int parentFd, const std::string& name) {
    Listing listing;
    const int raw = sys().openat(parentFd, name.c_str(), folderOpenFlags, 0);
    if (raw < 0) {
        listing.openError = errno;
        return listing;
    }
    listing.folder = makeFolder(raw);
    listExamined(raw, listing, options_.examine);
    return listing;
}

void FolderAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] {
            // `held_` counts listings that are running or done but not yet taken: with `ahead` at
            // 4, one running and three done hold back further work until the walker takes or drops
            // one.
            return stopping_ || (!heap_.empty() && held_ < options_.ahead &&
                                 liveFolders() < options_.folderBudget);
        });
        if (stopping_) return;
        std::pop_heap(heap_.begin(), heap_.end(), later);
        std::shared_ptr<AheadRequest> request = std::move(heap_.back());
        heap_.pop_back();
        if (request->state != AheadRequest::State::queued) continue;  // the walker took it
        // This strong reference keeps the parent's descriptor open while the lock is let go below.
        const Folder parent = request->parent.lock();
        if (!parent) continue;  // given up by the walk, which lists it itself after reopening
        request->state = AheadRequest::State::running;
        ++held_;
        lock.unlock();
        Listing listing = list(parent->get(), request->name);
        lock.lock();
        // Its subfolders are next in line.
        if (listing.openError == 0 && listing.listError == 0)
            queueLocked(listing.folder, listing.children, options_.enter, request->key);
        // Moved only after the subfolders are queued, so the children carry their requests with
        // them to the walker.
        request->result = std::move(listing);
        request->state = AheadRequest::State::done;
        done_.notify_all();
        wake_.notify_all();
    }
}

void FolderAhead::abandon(ListedChild& child) {
    const std::shared_ptr<AheadRequest> request = std::move(child.ahead);
    if (!request) return;
    Listing dropped;  // closed after the lock is let go
    std::unique_lock lock(mutex_);
    // One in progress is dropped when done: wait for it, it is short.
    while (request->state == AheadRequest::State::running) done_.wait(lock);
    if (request->state == AheadRequest::State::done) {
        dropped = std::move(request->result);
        --held_;
        wake_.notify_one();
    }
    request->state = AheadRequest::State::taken;
    request->parent.reset();
}

std::optional<Listing> FolderAhead::take(int parentFd, ListedChild& child,
                                         const std::function<bool()>& stop) {
    const std::shared_ptr<AheadRequest> request = std::move(child.ahead);
    if (request) {
        std::unique_lock lock(mutex_);
        while (request->state == AheadRequest::State::running) {
            // The short wait lets `stop` be asked about every 10 ms while a listing is slow. It is
            // called without the lock, so the state is read again afterwards.
            if (done_.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout) {
                lock.unlock();
                if (stop()) return std::nullopt;
                lock.lock();
            }
        }
        if (request->state == AheadRequest::State::done) {
            request->state = AheadRequest::State::taken;
            Listing listing = std::move(request->result);
            --held_;
            lock.unlock();
            wake_.notify_one();
            return listing;
        }
        // Not started: the walker lists it itself; the threads pass over it.
        request->state = AheadRequest::State::taken;
        request->parent.reset();
        lock.unlock();
        // Opened from the caller's descriptor, not the request's parent. The result goes straight
        // to the walker, so it is not counted in `held_`.
        Listing listing = list(parentFd, child.name);
        if (listing.openError == 0 && listing.listError == 0) {
            lock.lock();
            queueLocked(listing.folder, listing.children, options_.enter, request->key);
            lock.unlock();
            wake_.notify_all();
        }
        return listing;
    }
    // Without threads, or for a child that was not queued, there is no request; its subfolders are
    // not queued here either.
    return list(parentFd, child.name);
}

}  // namespace pallisto
