// The floor for inventory: what this machine does with the same SHA-256 (OpenSSL EVP through
// the core's digest) when one thread walks the tree in sorted depth-first order and N threads
// hash, with no manifest, no ordering window and no checks. Prints the file count and bytes.
// Usage: floor_bench FOLDER [THREADS]   (default: the hardware threads)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "timing.h"

namespace {

struct Shared {
    std::vector<std::string> files;  // reserved up front, so that workers may read published ones
    std::atomic<std::size_t> published{0};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> bytes{0};
};

void walk(int dirFd, const std::string& path, Shared& shared) {
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) return;
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, type] : entries) {
        if (type == DT_DIR) {
            const int child = ::openat(::dirfd(dir), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk(child, path + "/" + name, shared);
        } else if (type == DT_REG) {
            const std::size_t slot = shared.published.load(std::memory_order_relaxed);
            if (slot == shared.files.size()) continue;  // beyond the reserve: not counted
            shared.files[slot] = path + "/" + name;
            shared.published.store(slot + 1, std::memory_order_release);
        }
    }
    ::closedir(dir);
}

void hash(Shared& shared) {
    pallisto::Sha256 hasher;
    std::vector<unsigned char> buffer(pallisto::digestChunkSize);
    std::string hex;
    unsigned long long bytes = 0;
    for (;;) {
        const std::size_t index = shared.next.fetch_add(1);
        while (index >= shared.published.load(std::memory_order_acquire)) {
            if (shared.done.load(std::memory_order_acquire) &&
                index >= shared.published.load(std::memory_order_acquire)) {
                shared.bytes += bytes;
                return;
            }
            std::this_thread::yield();
        }
        const int fd = ::open(shared.files[index].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        hasher.reset();
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            hasher.update(buffer.data(), static_cast<std::size_t>(n));
            bytes += static_cast<unsigned long long>(n);
        }
        hex = hasher.finishHex();
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor_bench FOLDER [THREADS]\n");
        return 2;
    }
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                      : std::max(1U, std::thread::hardware_concurrency());
    Shared shared;
    shared.files.resize(2'000'000);
    pallisto::bench::timeInner([&] {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back(hash, std::ref(shared));
        const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root >= 0) walk(root, argv[1], shared);
        shared.done.store(true, std::memory_order_release);
        for (auto& worker : workers) worker.join();
    });
    std::printf("%zu files, %llu bytes\n", shared.published.load(), shared.bytes.load());
    return 0;
}
