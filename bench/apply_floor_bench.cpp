// The floor under apply for bench/apply.sh: the moves of a plan as bare system calls, each an
// exclusive rename followed by one appended log line and its flush, without validation,
// encoding, folder checks or timestamps.
//   apply_floor_bench pairs WORK   writes WORK/pairs from WORK/plan.csv (the rows that move)
//                                  and makes their destination folders
//   apply_floor_bench loop WORK    the moves of WORK/pairs, logged in WORK/loop.log
//   apply_floor_bench reset WORK   puts the moved items back with plain renames and removes
//                                  the logs, so that the same plan can be applied again
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/plan_file.h"

namespace {

namespace fs = std::filesystem;

struct Pair {
    std::string source, destination, line;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One record a line: source, destination and the log line's tail, separated by NUL bytes.
std::vector<Pair> readPairs(const std::string& work) {
    const std::string text = readAll(work + "/pairs");
    std::vector<Pair> pairs;
    std::size_t at = 0;
    const auto field = [&](char end) {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) throw std::runtime_error("damaged pairs file");
        std::string value = text.substr(at, stop - at);
        at = stop + 1;
        return value;
    };
    while (at < text.size()) {
        Pair pair;
        pair.source = field('\0');
        pair.destination = field('\0');
        pair.line = field('\n');
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

int pairs(const std::string& work) {
    std::ofstream out(work + "/pairs", std::ios::binary | std::ios::trunc);
    std::size_t count = 0;
    for (const auto& row : pallisto::PlanFile::decode(readAll(work + "/plan.csv"))) {
        if (row.destination.empty()) continue;
        fs::create_directories(fs::path(row.destination).parent_path());
        out << row.source << '\0' << row.destination << '\0' << row.source << ',' << row.destination
            << ',' << row.sha256 << ',' << row.size.value_or(0) << '\n';
        ++count;
    }
    std::printf("%zu moves\n", count);
    return out ? 0 : 1;
}

int loop(const std::string& work) {
    const std::vector<Pair> moves = readPairs(work);
    const std::string log = work + "/loop.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + log);
    for (const auto& move : moves) {
        if (::renameat2(AT_FDCWD, move.source.c_str(), AT_FDCWD, move.destination.c_str(),
                        RENAME_NOREPLACE) != 0)
            throw std::runtime_error("cannot move " + move.source);
        const std::string line = "2024-05-01T08:09:10Z," + move.line + "\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(fd) != 0)
            throw std::runtime_error("cannot write " + log);
    }
    ::close(fd);
    return 0;
}

int reset(const std::string& work) {
    for (const auto& move : readPairs(work)) {
        if (::renameat2(AT_FDCWD, move.destination.c_str(), AT_FDCWD, move.source.c_str(),
                        RENAME_NOREPLACE) != 0 &&
            errno != ENOENT)
            throw std::runtime_error("cannot put back " + move.destination);
    }
    fs::remove(work + "/moves.log");
    fs::remove(work + "/loop.log");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 2 ? argv[1] : "";
        if (mode == "pairs") return pairs(argv[2]);
        if (mode == "loop") return loop(argv[2]);
        if (mode == "reset") return reset(argv[2]);
        std::fprintf(stderr, "usage: apply_floor_bench pairs|loop|reset WORK\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "apply_floor_bench: %s\n", e.what());
        return 1;
    }
}
