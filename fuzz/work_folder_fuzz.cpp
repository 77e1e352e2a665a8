// libFuzzer target for the inspections of a work folder whose files hold anything, written
// into a scratch folder: see properties.h.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/properties.h"

namespace {

// One scratch work folder per process, removed at exit.
const std::string& scratchFolder() {
    // Never destroyed: the exit handler that removes it runs after static destructors.
    static const std::string& path = *new std::string([] {
        std::string templ =
            (std::filesystem::temp_directory_path() / "pallisto-fuzz-work-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return templ;
    }());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string breach = pallisto::fuzz::checkWorkFolder(
        std::string_view(reinterpret_cast<const char*>(data), size), scratchFolder());
    if (!breach.empty()) {
        std::fprintf(stderr, "property broken: %s\n", breach.c_str());
        std::abort();
    }
    return 0;
}
