// The floor for inventory: a plain program doing only what inventory must. One thread walks the
// tree in sorted depth-first order and publishes each regular file (its folder's descriptor and
// its name); N threads open it relative to that folder, read it in 128 KiB reads into a
// page-aligned buffer and hash it with OpenSSL EVP SHA-256. No manifest, no ordering window, no
// checks, no hex. Prints the file count and bytes.
// Usage: floor_bench FOLDER [THREADS] [--buffer-offset N]
//   THREADS defaults to the hardware threads; --buffer-offset starts the read buffer N bytes
//   past the page boundary (16 is where a plain heap allocation often lands), to show what the
//   alignment is worth.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "timing.h"

namespace {

constexpr std::size_t readSize = 128 << 10;

struct File {
    int folder = -1;
    std::string name;
};

struct Shared {
    std::vector<File> files;   // reserved up front, so that workers may read published ones
    std::vector<int> folders;  // kept open until the end; the files name them
    std::atomic<std::size_t> published{0};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> done{false};
    std::atomic<unsigned long long> bytes{0};
};

void walk(int dirFd, Shared& shared) {
    shared.folders.push_back(dirFd);
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (dir == nullptr) return;
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.emplace_back(entry->d_name, entry->d_type);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    for (auto& [name, type] : entries) {
        if (type == DT_DIR) {
            const int child =
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk(child, shared);
        } else if (type == DT_REG) {
            const std::size_t slot = shared.published.load(std::memory_order_relaxed);
            if (slot == shared.files.size()) continue;  // beyond the reserve: not counted
            shared.files[slot] = File{dirFd, std::move(name)};
            shared.published.store(slot + 1, std::memory_order_release);
        }
    }
}

void hash(Shared& shared, std::size_t offset) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const EVP_MD* sha256 = EVP_sha256();
    std::unique_ptr<unsigned char, decltype(&std::free)> memory(
        static_cast<unsigned char*>(std::aligned_alloc(4096, readSize + 4096)), &std::free);
    unsigned char* buffer = memory.get() + offset;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned long long bytes = 0;
    for (;;) {
        const std::size_t index = shared.next.fetch_add(1);
        while (index >= shared.published.load(std::memory_order_acquire)) {
            if (shared.done.load(std::memory_order_acquire) &&
                index >= shared.published.load(std::memory_order_acquire)) {
                shared.bytes += bytes;
                EVP_MD_CTX_free(context);
                return;
            }
            std::this_thread::yield();
        }
        const File& file = shared.files[index];
        const int fd = ::openat(file.folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        EVP_DigestInit_ex(context, sha256, nullptr);
        for (ssize_t n; (n = ::read(fd, buffer, readSize)) > 0;) {
            EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n));
            bytes += static_cast<unsigned long long>(n);
        }
        EVP_DigestFinal_ex(context, digest, nullptr);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder = nullptr;
    unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::size_t offset = 0;
    bool threadsGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--buffer-offset") == 0 && i + 1 < argc) {
            offset = std::strtoul(argv[++i], nullptr, 10) % 4096;
        } else if (folder == nullptr) {
            folder = argv[i];
        } else if (!threadsGiven) {
            threads = std::max(1UL, std::strtoul(argv[i], nullptr, 10));
            threadsGiven = true;
        }
    }
    if (folder == nullptr) {
        std::fprintf(stderr, "usage: floor_bench FOLDER [THREADS] [--buffer-offset N]\n");
        return 2;
    }
    Shared shared;
    shared.files.resize(2'000'000);
    shared.folders.reserve(1 << 16);
    pallisto::bench::timeInner([&] {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back(hash, std::ref(shared), offset);
        const int root = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root >= 0) walk(root, shared);
        shared.done.store(true, std::memory_order_release);
        for (auto& worker : workers) worker.join();
    });
    for (const int fd : shared.folders) ::close(fd);
    std::printf("%zu files, %llu bytes\n", shared.published.load(), shared.bytes.load());
    return 0;
}
