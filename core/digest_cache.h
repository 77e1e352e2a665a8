// The digest cache: what earlier inventories of a source learnt by reading its files, so that the
// next inventory reads only the files that changed.
//
// One file in the work folder (digests.cache, 0600), a header naming the source and then
// fixed-size records appended as digests are made, each with its own checksum. A record's key is
// the file's device, inode, size, modification time and change time (nanoseconds); its value is
// the SHA-256 digest and what the content probe found. A record is trusted only when both times
// lie at least `racyMargin` before the clock reading taken before the file was opened: a file
// changed within the file system's time granularity of being read may keep both times while its
// content differs. The change time cannot be set back by a user, so a rewrite that restores the
// size and the modification time still changes the key.
//
// A cache that is damaged (bad header, a record whose checksum fails, a length that ends inside a
// record), unreadable, or foreign (not a regular file owned by this user and writable by no one
// else, or a link) is never half-trusted: it is ignored whole, the caller is told why, and a new
// one is started. A cache of another source is replaced quietly. A stopped inventory leaves every
// whole record it wrote; a record cut by a kill makes the cache ignored, never wrong. The cache
// is never flushed to the disk: after a power loss its checksums catch whatever it holds.
//
// Threads: `find` may be called from any thread at once (the loaded table does not change after
// `open`); everything else from the one thread that runs the inventory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/sys.h"

namespace pallisto {

// What the content probe found in a file's first bytes; unknown when it did not run (the file's
// name or size did not call for it), so a hard link of another name is probed again.
enum class ContentMarkers : std::uint8_t { unknown = 0, absent = 1, present = 2 };

class DigestCache {
  public:
    static constexpr std::string_view fileName = "digests.cache";
    // The widest time granularity of the file systems a source may lie on (FAT: 2 s).
    static constexpr std::int64_t racyMargin = 2'000'000'000;

    // The real-time clock in nanoseconds since the epoch; the seam tests fix.
    using Clock = std::int64_t (*)();
    static std::int64_t systemClock();

    // Loads the cache in `workFolder` for the source folder `source` (canonical path, device and
    // inode of the folder). With `reuse` false (a rehash) nothing is loaded and a new cache is
    // started. Never fails: a cache that cannot be used is noted and replaced.
    static DigestCache open(const std::string& workFolder, const std::string& source,
                            const struct stat& sourceStat, bool reuse, Clock clock);

    DigestCache(DigestCache&&) noexcept = default;
    DigestCache& operator=(DigestCache&&) noexcept = default;
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;
    // Writes the records still buffered (a stopped inventory keeps what it learnt).
    ~DigestCache();

    // Why the cache found was not used; none when it was, or when there was none.
    DigestCacheNote note() const { return note_; }
    // Whether any record was loaded.
    bool empty() const { return entries_.empty(); }
    std::int64_t now() const { return clock_(); }

    // The trusted record whose whole key matches `st`, or null. With `needsMarkers` a record
    // that does not know the content probe's answer does not match.
    struct Entry;
    const Entry* find(const struct stat& st, bool needsMarkers) const;
    // The same, taking the record found as used by this run: it stays when the cache is
    // compacted. Callable from any thread at once, like find.
    const Entry* use(const struct stat& st, bool needsMarkers) const;
    static std::string digestHex(const Entry& entry);
    static bool markersPresent(const Entry& entry);
    // A digest made now, of the file whose attributes before reading were `st`; `stamp` is the
    // clock reading taken before it was opened. Written out in batches.
    void record(const struct stat& st, std::string_view sha256Hex, ContentMarkers markers,
                std::int64_t stamp);
    // The same with the digest's bytes.
    void record(const struct stat& st, const std::array<unsigned char, 32>& sha256,
                ContentMarkers markers, std::int64_t stamp);
    // After a complete inventory: writes the rest and, when most records are of files no longer
    // there or superseded, rewrites the cache with only the live ones (atomically).
    void finish();

    // Removes the cache of `workFolder`; true when one was there. Throws system errors.
    static bool forget(const std::string& workFolder);

    struct Entry {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        std::int64_t ctime = 0;
        std::array<unsigned char, 32> sha256{};
        ContentMarkers markers = ContentMarkers::unknown;
        bool trusted = false;  // made past the racy window of the file's times
    };

  private:
    DigestCache() = default;
    void load();
    void start();
    void flush();
    void compact();
    void buildIndex();
    std::string header() const;

    Clock clock_ = &systemClock;
    std::string path_;
    std::string folder_;
    std::string source_;
    std::uint64_t sourceDevice_ = 0;
    std::uint64_t sourceInode_ = 0;
    std::uint64_t seed_ = 0;  // the header's checksum, mixed into every record's
    DigestCacheNote note_ = DigestCacheNote::none;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> index_;  // open addressing over entries_, by device and inode
    std::uint64_t headerBytes_ = 0;
    // Which entries this run used, by index; set by the hashing threads.
    std::unique_ptr<std::atomic<bool>[]> used_;
    std::uint64_t fileRecords_ = 0;   // records in the file, this run's written ones included
    std::uint64_t appendedFrom_ = 0;  // where this run's records begin
    std::uint64_t written_ = 0;       // records this run wrote
    std::string pending_;             // records not yet written
    std::int64_t pendingBytes_ = 0;   // file bytes those records stand for
    UniqueFd fd_;                     // for appending; invalid when writing was given up
    bool started_ = false;            // the file holds our header
    bool failed_ = false;             // a write failed: the cache is left as it was
};

}  // namespace pallisto
