#include "core/digest_cache.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "core/digest.h"
#include "core/paths.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

constexpr char magic[8] = {'P', 'A', 'L', 'D', 'I', 'G', 'S', '\n'};
constexpr std::uint32_t formatVersion = 1;
constexpr std::size_t maxSourceBytes = 1 << 16;
// Records are written when this many bytes of them wait, or when the files they stand for hold
// this many bytes, so that a stop loses little of either many small files or a few large ones.
constexpr std::size_t flushRecordBytes = 64 << 10;
constexpr std::int64_t flushContentBytes = std::int64_t{64} << 20;
constexpr std::size_t readChunk = 1 << 20;

// One record as stored: native byte order, fixed size. A cache from a machine of another byte
// order fails its checksums and is rebuilt.
struct Raw {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t mtime;
    std::int64_t ctime;
    std::int64_t stamp;  // the clock before the file was opened
    unsigned char sha256[32];
    std::uint8_t markers;
    std::uint8_t padding[7];
    std::uint64_t checksum;
};
static_assert(sizeof(Raw) == 96);
constexpr std::size_t recordBytes = sizeof(Raw);

// A checksum against damage (a torn write, a flipped bit), not against a hostile writer: a
// cache anyone else can write is not read at all.
std::uint64_t mixWord(std::uint64_t hash, std::uint64_t word) {
    hash ^= word * 0x9E3779B97F4A7C15ULL;
    hash = std::rotl(hash, 31) * 0xBF58476D1CE4E5B9ULL;
    return hash;
}

std::uint64_t checksumOf(const unsigned char* data, std::size_t size, std::uint64_t seed) {
    std::uint64_t hash = seed ^ 0x6A09E667F3BCC908ULL;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = mixWord(hash, word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, data + i, size - i);
    hash = mixWord(hash, tail ^ size);
    return hash ^ (hash >> 29);
}

std::uint64_t recordChecksum(const Raw& raw, std::uint64_t seed) {
    return checksumOf(reinterpret_cast<const unsigned char*>(&raw), offsetof(Raw, checksum), seed);
}

// All of `size` bytes at `offset`; false with errno set when a write fails.
bool writeAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = sys().pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// A time as nanoseconds since the epoch. Times beyond what that holds (about 292 years either
// way) become the largest value, which no record is ever trusted with.
std::int64_t nanoseconds(const struct timespec& t) {
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), 1'000'000'000, &ns) ||
        __builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns))
        return INT64_MAX;
    return ns;
}

std::size_t slotOf(std::uint64_t device, std::uint64_t inode, std::size_t mask) {
    return static_cast<std::size_t>(mixWord(mixWord(0, device), inode) >> 7) & mask;
}

template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T get(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Header: magic, version, record size, the source's device and inode, the length of its path,
// the path, and a checksum of all of it.
constexpr std::size_t fixedHeaderBytes = 8 + 4 + 4 + 8 + 8 + 4 + 4;

}  // namespace

std::int64_t DigestCache::systemClock() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

std::string DigestCache::header() const {
    std::string out(magic, sizeof magic);
    put(out, formatVersion);
    put(out, static_cast<std::uint32_t>(recordBytes));
    put(out, sourceDevice_);
    put(out, sourceInode_);
    put(out, static_cast<std::uint32_t>(source_.size()));
    put(out, std::uint32_t{0});
    out += source_;
    put(out, checksumOf(reinterpret_cast<const unsigned char*>(out.data()), out.size(), 0));
    return out;
}

DigestCache DigestCache::open(const std::string& workFolder, const std::string& source,
                              const struct stat& sourceStat, bool reuse, Clock clock) {
    DigestCache cache;
    cache.clock_ = clock != nullptr ? clock : &systemClock;
    cache.folder_ = workFolder;
    cache.path_ = joinPath(workFolder, fileName);
    cache.source_ = source.size() <= maxSourceBytes ? source : source.substr(0, maxSourceBytes);
    cache.sourceDevice_ = sourceStat.st_dev;
    cache.sourceInode_ = sourceStat.st_ino;
    const std::string head = cache.header();
    cache.headerBytes_ = head.size();
    cache.seed_ = get<std::uint64_t>(head.data() + head.size() - 8);
    cache.appendedFrom_ = cache.headerBytes_;
    if (reuse) cache.load();
    return cache;
}

void DigestCache::load() {
    struct stat st {};
    if (sys().fstatat(AT_FDCWD, path_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) note_ = DigestCacheNote::unreadable;
        return;
    }
    // Only a private file of our own is read: anything another user could have written, or a
    // link to somewhere else, may say anything.
    const auto foreign = [](const struct stat& s) {
        return !S_ISREG(s.st_mode) || s.st_uid != ::geteuid() || (s.st_mode & 0022) != 0 ||
               s.st_nlink != 1;
    };
    if (foreign(st)) {
        note_ = DigestCacheNote::foreign;
        return;
    }
    UniqueFd fd(sys().open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat opened {};
    if (!fd.valid() || sys().fstat(fd.get(), &opened) != 0) {
        note_ = errno == ELOOP ? DigestCacheNote::foreign : DigestCacheNote::unreadable;
        return;
    }
    if (foreign(opened)) {
        note_ = DigestCacheNote::foreign;
        return;
    }
    const auto fileBytes = static_cast<std::uint64_t>(opened.st_size);

    std::string buffer;
    std::uint64_t consumed = 0;  // file bytes parsed so far
    bool atEnd = false;
    // Makes at least `want` bytes available at the buffer's front, unless the file ends first.
    const auto fill = [&](std::size_t want) {
        while (buffer.size() < want && !atEnd) {
            const std::size_t old = buffer.size();
            buffer.resize(old + std::max(want - old, readChunk));
            const ssize_t n = sys().read(fd.get(), buffer.data() + old, buffer.size() - old);
            if (n < 0) return false;
            buffer.resize(old + static_cast<std::size_t>(n));
            if (n == 0) atEnd = true;
        }
        return true;
    };
    const auto damaged = [&] {
        entries_.clear();
        note_ = DigestCacheNote::damaged;
    };

    if (!fill(fixedHeaderBytes)) {
        note_ = DigestCacheNote::unreadable;
        return;
    }
    if (buffer.size() < fixedHeaderBytes || std::memcmp(buffer.data(), magic, sizeof magic) != 0 ||
        get<std::uint32_t>(buffer.data() + 8) != formatVersion ||
        get<std::uint32_t>(buffer.data() + 12) != recordBytes)
        return damaged();
    const std::size_t pathBytes = get<std::uint32_t>(buffer.data() + 32);
    if (pathBytes > maxSourceBytes) return damaged();
    const std::size_t headBytes = fixedHeaderBytes + pathBytes + 8;
    if (!fill(headBytes)) {
        note_ = DigestCacheNote::unreadable;
        return;
    }
    if (buffer.size() < headBytes ||
        checksumOf(reinterpret_cast<const unsigned char*>(buffer.data()), headBytes - 8, 0) !=
            get<std::uint64_t>(buffer.data() + headBytes - 8))
        return damaged();
    if ((fileBytes - headBytes) % recordBytes != 0) return damaged();
    // Another source's cache (or this path after the folder was replaced): start anew.
    if (std::string_view(buffer.data() + fixedHeaderBytes, pathBytes) != source_ ||
        get<std::uint64_t>(buffer.data() + 16) != sourceDevice_ ||
        get<std::uint64_t>(buffer.data() + 24) != sourceInode_)
        return;
    buffer.erase(0, headBytes);
    consumed = headBytes;

    const std::uint64_t records = (fileBytes - headBytes) / recordBytes;
    // Room for what the length promises, within reason: a damaged length must not fail the run.
    entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records, 1 << 24)));
    std::uint64_t seen = 0;
    std::size_t offset = 0;
    for (;;) {
        if (buffer.size() - offset < recordBytes) {
            buffer.erase(0, offset);
            offset = 0;
            if (!fill(readChunk)) {
                entries_.clear();
                note_ = DigestCacheNote::unreadable;
                return;
            }
            if (buffer.size() < recordBytes) break;
        }
        Raw raw;
        std::memcpy(&raw, buffer.data() + offset, recordBytes);
        offset += recordBytes;
        consumed += recordBytes;
        ++seen;
        if (raw.checksum != recordChecksum(raw, seed_) ||
            raw.markers > static_cast<std::uint8_t>(ContentMarkers::present))
            return damaged();
        Entry e;
        e.device = raw.device;
        e.inode = raw.inode;
        e.size = raw.size;
        e.mtime = raw.mtime;
        e.ctime = raw.ctime;
        std::memcpy(e.sha256.data(), raw.sha256, 32);
        e.markers = static_cast<ContentMarkers>(raw.markers);
        // A record made within the time granularity of the file's last change cannot tell that
        // change from a later one: it only supersedes older records of the file.
        e.trusted = raw.stamp > INT64_MIN + racyMargin && raw.mtime < raw.stamp - racyMargin &&
                    raw.ctime < raw.stamp - racyMargin;
        entries_.push_back(e);
    }
    // The file grew or shrank while it was read, or ends inside a record.
    if (seen != records || buffer.size() - offset != 0 || consumed != fileBytes) return damaged();

    // Appending goes to the very file read, at the length read.
    fd_ = UniqueFd(sys().open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat again {};
    if (!fd_.valid() || sys().fstat(fd_.get(), &again) != 0 || again.st_dev != opened.st_dev ||
        again.st_ino != opened.st_ino || again.st_size != opened.st_size) {
        fd_.reset();
        entries_.clear();
        note_ = DigestCacheNote::unreadable;
        return;
    }
    started_ = true;
    fileRecords_ = records;
    appendedFrom_ = fileBytes;
    buildIndex();
}

void DigestCache::buildIndex() {
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 2) capacity *= 2;
    index_.assign(capacity, 0);
    used_ = std::make_unique<std::atomic<bool>[]>(entries_.size());
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        for (std::size_t slot = slotOf(e.device, e.inode, mask);; slot = (slot + 1) & mask) {
            std::uint32_t& cell = index_[slot];
            if (cell == 0) {
                cell = static_cast<std::uint32_t>(i + 1);
                break;
            }
            const Entry& earlier = entries_[cell - 1];
            if (earlier.device == e.device && earlier.inode == e.inode) {
                // The later record wins; the same content reached by another name (a hard
                // link the probe did not run on) keeps what the probe found.
                if (e.markers == ContentMarkers::unknown && e.size == earlier.size &&
                    e.mtime == earlier.mtime && e.ctime == earlier.ctime &&
                    e.sha256 == earlier.sha256)
                    e.markers = earlier.markers;
                cell = static_cast<std::uint32_t>(i + 1);
                break;
            }
        }
    }
}

const DigestCache::Entry* DigestCache::find(const struct stat& st, bool needsMarkers) const {
    if (index_.empty()) return nullptr;
    const std::size_t mask = index_.size() - 1;
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    for (std::size_t slot = slotOf(device, inode, mask);; slot = (slot + 1) & mask) {
        const std::uint32_t cell = index_[slot];
        if (cell == 0) return nullptr;
        const Entry& e = entries_[cell - 1];
        if (e.device != device || e.inode != inode) continue;
        if (!e.trusted || e.size != st.st_size || e.mtime != nanoseconds(st.st_mtim) ||
            e.ctime != nanoseconds(st.st_ctim) ||
            (needsMarkers && e.markers == ContentMarkers::unknown))
            return nullptr;
        return &e;
    }
}

std::string DigestCache::digestHex(const Entry& entry) {
    std::string hex;
    digestHexInto(entry.sha256.data(), hex);
    return hex;
}

bool DigestCache::markersPresent(const Entry& entry) {
    return entry.markers == ContentMarkers::present;
}

const DigestCache::Entry* DigestCache::use(const struct stat& st, bool needsMarkers) const {
    const Entry* entry = find(st, needsMarkers);
    if (entry != nullptr)
        used_[static_cast<std::size_t>(entry - entries_.data())].store(true,
                                                                       std::memory_order_relaxed);
    return entry;
}

void DigestCache::record(const struct stat& st, std::string_view sha256Hex, ContentMarkers markers,
                         std::int64_t stamp) {
    std::array<unsigned char, 32> digest{};
    unsigned char parsed[32];
    if (!parseDigestHex(sha256Hex, parsed)) return;
    std::memcpy(digest.data(), parsed, 32);
    record(st, digest, markers, stamp);
}

void DigestCache::record(const struct stat& st, const std::array<unsigned char, 32>& sha256,
                         ContentMarkers markers, std::int64_t stamp) {
    if (failed_) return;
    Raw raw{};
    std::memcpy(raw.sha256, sha256.data(), 32);
    raw.device = st.st_dev;
    raw.inode = st.st_ino;
    raw.size = st.st_size;
    raw.mtime = nanoseconds(st.st_mtim);
    raw.ctime = nanoseconds(st.st_ctim);
    raw.stamp = stamp;
    raw.markers = static_cast<std::uint8_t>(markers);
    raw.checksum = recordChecksum(raw, seed_);
    pending_.append(reinterpret_cast<const char*>(&raw), recordBytes);
    pendingBytes_ += st.st_size;
    if (pending_.size() >= flushRecordBytes || pendingBytes_ >= flushContentBytes) flush();
}

// Replaces whatever is at the cache's path with a new file holding only our header, then
// writes to it. The rename replaces a link or another user's file, never writes through it.
void DigestCache::start() {
    started_ = true;
    entries_.clear();
    index_.clear();
    used_.reset();
    fileRecords_ = 0;
    appendedFrom_ = headerBytes_;
    try {
        createDirectories(folder_, 0700);
        if (removeStaleTemporaries(path_) != 0) {
            failed_ = true;
            return;
        }
    } catch (const std::exception&) {
        failed_ = true;
        return;
    }
    const std::string temp = temporaryName(path_);
    UniqueFd out(
        sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    const std::string head = header();
    if (!out.valid() || !writeAt(out.get(), head.data(), head.size(), 0) ||
        sys().renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path_.c_str(), 0) != 0) {
        if (out.valid()) sys().unlink(temp.c_str());
        failed_ = true;
        return;
    }
    fd_ = std::move(out);  // the file now at the cache's path
}

void DigestCache::flush() {
    if (pending_.empty()) return;
    if (!started_) start();
    if (failed_) {
        pending_.clear();
        return;
    }
    // A write that fails half-way (a full disk) is taken back, so the cache stays whole; it is
    // then left as it is for the rest of the run.
    const std::uint64_t end = headerBytes_ + fileRecords_ * recordBytes;
    if (!writeAt(fd_.get(), pending_.data(), pending_.size(), end)) {
        sys().ftruncate(fd_.get(), static_cast<off_t>(end));
        fd_.reset();
        failed_ = true;
    } else {
        const std::uint64_t count = pending_.size() / recordBytes;
        fileRecords_ += count;
        written_ += count;
    }
    pending_.clear();
    pendingBytes_ = 0;
}

DigestCache::~DigestCache() {
    try {
        flush();
    } catch (...) {
        // The cache only saves work; a stop must not fail because of it.
    }
}

void DigestCache::finish() {
    // A cache that was not used is replaced even when this run made no digest, so the next run
    // does not find the one ignored again.
    if (!started_) start();
    flush();
    if (failed_ || !fd_.valid()) return;
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        used += used_[i].load(std::memory_order_relaxed) ? 1 : 0;
    const std::uint64_t live = used + written_;
    if (fileRecords_ - live > live / 2 + 1024) compact();
}

// Rewrites the cache with the records this run used or made, through a temporary file renamed
// over it, so a kill leaves the old cache or the new one.
void DigestCache::compact() {
    fd_.reset();
    const std::string temp = temporaryName(path_);
    UniqueFd out(
        sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return;
    bool ok = true;
    std::uint64_t at = 0;
    std::string chunk = header();
    const auto drain = [&](bool force) {
        if (ok && (force || chunk.size() >= readChunk)) {
            ok = writeAt(out.get(), chunk.data(), chunk.size(), at);
            at += chunk.size();
            chunk.clear();
        }
    };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!used_[i].load(std::memory_order_relaxed)) continue;
        const Entry& e = entries_[i];
        Raw raw{};
        raw.device = e.device;
        raw.inode = e.inode;
        raw.size = e.size;
        raw.mtime = e.mtime;
        raw.ctime = e.ctime;
        // Any stamp past the racy window keeps a trusted record trusted.
        raw.stamp = std::max(e.mtime, e.ctime) + racyMargin + 1;  // both lie before the clock
        std::memcpy(raw.sha256, e.sha256.data(), 32);
        raw.markers = static_cast<std::uint8_t>(e.markers);
        raw.checksum = recordChecksum(raw, seed_);
        chunk.append(reinterpret_cast<const char*>(&raw), recordBytes);
        drain(false);
    }
    // This run's own records, copied as they are.
    UniqueFd in(sys().open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    ok = ok && in.valid() && ::lseek(in.get(), static_cast<off_t>(appendedFrom_), SEEK_SET) >= 0;
    std::vector<char> buffer(readChunk);
    while (ok) {
        drain(true);
        const ssize_t n = sys().read(in.get(), buffer.data(), buffer.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        chunk.append(buffer.data(), static_cast<std::size_t>(n));
    }
    drain(true);
    if (!ok || sys().renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path_.c_str(), 0) != 0) {
        out.reset();
        sys().unlink(temp.c_str());
    }
}

bool DigestCache::forget(const std::string& workFolder) {
    const std::string path = joinPath(workFolder, fileName);
    if (sys().unlink(path.c_str()) == 0) {
        if (const int error = syncDirectory(workFolder); error != 0)
            throwSystemError(error, "fsync", workFolder);
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throwSystemError(errno, "unlink", path);
}

std::ostream& operator<<(std::ostream& out, DigestCacheNote value) {
    switch (value) {
        case DigestCacheNote::none:
            return out << "none";
        case DigestCacheNote::damaged:
            return out << "damaged";
        case DigestCacheNote::unreadable:
            return out << "unreadable";
        case DigestCacheNote::foreign:
            return out << "foreign";
    }
    return out << "case " << static_cast<int>(value);
}

}  // namespace pallisto
