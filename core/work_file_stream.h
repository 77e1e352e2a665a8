// A work-folder file written piece by piece while it is produced, put in place whole.
//
// The same file, checks and errors as writeWorkFile: a 0600 temporary file beside `location`
// (stale temporaries of the name removed first, so the caller holds the lock where the folder
// exists), fsync, rename into place (with `replace` false an existing item fails with
// outputExists), fsync of the folder. Nothing touches the disk until more than `bufferBytes`
// are waiting or `commit` is called. Without a commit the temporary file is removed and nothing
// else changes. Calls from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sys.h"

namespace pallisto {

class WorkFileStream {
  public:
    WorkFileStream(std::string location, bool replace, std::size_t bufferBytes = 1 << 20);
    ~WorkFileStream();
    WorkFileStream(const WorkFileStream&) = delete;
    WorkFileStream& operator=(const WorkFileStream&) = delete;

    // Text to be appended; written out when the buffer is full. Throws system errors.
    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= bufferBytes_) flush();
    }
    // Bytes of the file so far, the buffer's included.
    std::uint64_t size() const { return written_ + buffer_.size(); }
    // Takes back everything after the first `size` bytes.
    void rewind(std::uint64_t size);
    // Writes the rest and puts the file in place.
    void commit();

  private:
    void open();
    void flush();
    [[noreturn]] void fail(std::string_view call, const std::string& path);

    std::string location_;
    bool replace_;
    std::size_t bufferBytes_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    std::string temp_;
    UniqueFd fd_;
};

}  // namespace pallisto
