/*
 * Computes SHA-256 digests and converts them between 32 raw bytes and 64 hexadecimal digits. A
 * file's path goes through fileDigest, which opens and checks it, then digestDescriptor, which
 * resets the hasher, feeds it one chunk per read and takes the digest in hexadecimal. Each thread
 * keeps one hasher and one buffer for all its fileDigest calls, so every digest has to begin with
 * a reset.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "core/sys.h"

namespace pallisto {

// Owns the OpenSSL context. If the Sha256 constructor throws, the member already built still frees
// it, and freeing a null context does nothing.
struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (context_->ctx == nullptr) throw std::bad_alloc();
    reset();
}
// Defaulted here, where Context is complete: unique_ptr cannot delete an incomplete type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// aligned_alloc wants a size that is a multiple of the alignment; 128 KiB is 32 times 4096.
ReadBuffer::ReadBuffer()
    : memory_(static_cast<unsigned char*>(std::aligned_alloc(4096, digestChunkSize))) {
    if (!memory_) throw std::bad_alloc();
}

void ReadBuffer::Free::operator()(unsigned char* memory) const {
    std::free(memory);
}

namespace {

// The digest is fetched once: given EVP_sha256() on every file, OpenSSL 3 looks it up again
// each time, under a lock shared by all threads.
const EVP_MD* sha256Method() {
    // Initialised once even when threads race here, and kept until the process ends. A failed
    // fetch falls back to EVP_sha256().
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method != nullptr ? method : EVP_sha256();
}

}  // namespace

void Sha256::reset() {
    if (EVP_DigestInit_ex(context_->ctx, sha256Method(), nullptr) != 1)
        throw std::runtime_error("SHA-256 initialisation failed");
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(context_->ctx, data, size);
}

std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
    return digest;
}

std::string Sha256::finishHex() {
    return digestHex(finish());
}

std::string digestHex(const std::array<unsigned char, 32>& digest) {
    std::string out;
    digestHexInto(digest.data(), out);
    return out;
}

void digestHexInto(const unsigned char* digest, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.resize(64);
    for (std::size_t i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
}

namespace {

// The value of each byte as a lower-case hexadecimal digit, or 0xFF. A table: parsing a digest
// per file on the walking thread showed up in its profile when done by comparisons.
constexpr std::array<std::uint8_t, 256> hexValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    for (int c = '0'; c <= '9'; ++c)
        values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    return values;
}();

}  // namespace

bool parseDigestHex(std::string_view hex, unsigned char* out) {
    if (hex.size() != 64) return false;
    unsigned bad = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned high = hexValues[static_cast<unsigned char>(hex[2 * i])];
        const unsigned low = hexValues[static_cast<unsigned char>(hex[2 * i + 1])];
        // Valid digits are at most 0x0F, so a high bit left in bad means some character was not
        // one. For "4g", high is 4 and low is 0xFF, bad becomes 0xFF and the result is false.
        bad |= high | low;
        out[i] = static_cast<unsigned char>((high << 4) | (low & 0x0F));
    }
    return (bad & 0xF0) == 0;
}

bool digestDescriptor(int fd, Sha256& hasher, unsigned char* buffer, std::string& hexOut) {
    hasher.reset();
    for (;;) {
        const ssize_t n = sys().read(fd, buffer, digestChunkSize);
        if (n < 0) return false;
        if (n == 0) break;
        hasher.update(buffer, static_cast<std::size_t>(n));
    }
    hexOut = hasher.finishHex();
    return true;
}

std::string fileDigest(const std::string& location) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, before the type check
    // below can refuse it.
    UniqueFd fd(sys().open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.valid()) throwSystemError(errno, "open", location);
    struct stat st {};
    // Checked on the descriptor, not the path, so the file tested is the one read.
    if (sys().fstat(fd.get(), &st) != 0) throwSystemError(errno, "fstat", location);
    if (!S_ISREG(st.st_mode)) throwSystemError(EINVAL, "open", location);
    thread_local Sha256 hasher;
    thread_local ReadBuffer buffer;
    std::string hex;
    if (!digestDescriptor(fd.get(), hasher, buffer.data(), hex))
        throwSystemError(errno, "read", location);
    return hex;
}

}  // namespace pallisto
