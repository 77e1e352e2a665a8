// libFuzzer target for MoveLog::read, fed through a scratch file: see properties.h.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/properties.h"

namespace {

// One scratch file per process, removed at exit.
const std::string& scratchFile() {
    // Never destroyed: the exit handler that removes it runs after static destructors.
    static const std::string& path = *new std::string([] {
        std::string templ =
            (std::filesystem::temp_directory_path() / "pallisto-fuzz-log-XXXXXX").string();
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(scratchFile().c_str()); });
        return templ;
    }());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string breach = pallisto::fuzz::checkMoveLog(
        std::string_view(reinterpret_cast<const char*>(data), size), scratchFile());
    if (!breach.empty()) {
        std::fprintf(stderr, "property broken: %s\n", breach.c_str());
        std::abort();
    }
    return 0;
}
