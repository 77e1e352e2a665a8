// SHA-256 of file contents through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pallisto {

// 128 KiB reads: measured a little faster than 1 MiB on large files, and no slower on small ones.
inline constexpr std::size_t digestChunkSize = 128 << 10;

// A read buffer of digestChunkSize bytes starting on a page: the kernel's copy from the page
// cache into a buffer that starts off a cache line measured several times slower per byte.
class ReadBuffer {
  public:
    ReadBuffer();
    unsigned char* data() const { return memory_.get(); }

  private:
    struct Free {
        void operator()(unsigned char* memory) const;
    };
    std::unique_ptr<unsigned char, Free> memory_;
};

// An incremental SHA-256 context, reusable across files (one per thread).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void reset();
    void update(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits; the context must be reset before reuse.
    std::string finishHex();
    // The digest's bytes; the context must be reset before reuse.
    std::array<unsigned char, 32> finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// A digest's bytes as 64 lower-case hexadecimal digits.
std::string digestHex(const std::array<unsigned char, 32>& digest);
// The same written into `out`, its room reused.
void digestHexInto(const unsigned char* digest, std::string& out);
// The 32 bytes of a digest written as 64 lower-case hexadecimal digits into `out`; false, with
// `out` undefined, for any other text.
bool parseDigestHex(std::string_view hex, unsigned char* out);

// Hashes everything readable from `fd` in 128 KiB reads into `buffer` (at least digestChunkSize
// bytes). Returns false with errno set when a read fails.
bool digestDescriptor(int fd, Sha256& hasher, unsigned char* buffer, std::string& hexOut);

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits. The file is opened
// without following a final symbolic link and must be a regular file. Throws SystemError.
std::string fileDigest(const std::string& location);

}  // namespace pallisto
