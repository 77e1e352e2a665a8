// libFuzzer target for the reader of writing.csv, the inventory's findings: see properties.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string breach = pallisto::fuzz::checkWritingFacts(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!breach.empty()) {
        std::fprintf(stderr, "property broken: %s\n", breach.c_str());
        std::abort();
    }
    return 0;
}
