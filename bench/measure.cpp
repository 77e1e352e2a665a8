// Runs one command as a whole process and reports its wall time, CPU time and peak resident
// memory (wait4's ru_maxrss) to bench/compare.bash on file descriptor 3, as lines "seconds N",
// "cpu N" and "rss N" (bytes), with "rchar N" and "read_bytes N" from /proc/self/io, or to
// standard error when descriptor 3 is not open. The command does not inherit descriptor 3, so
// a driver that times itself there is not counted twice.
// Exits with the command's status.
// Usage: measure COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure COMMAND [ARGS...]\n");
        return 2;
    }
    const bool report = ::fcntl(3, F_GETFD) != -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        if (report) ::close(3);
        ::execvp(argv[1], argv + 1);
        std::perror("measure: exec");
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("measure: wait4");
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto time = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    const double cpu = time(usage.ru_utime) + time(usage.ru_stime);
    const long long rss = static_cast<long long>(usage.ru_maxrss) * 1024;
    ::dprintf(report ? 3 : 2, "seconds %.4f\ncpu %.4f\nrss %lld\n", seconds, cpu, rss);
    // The reaped child's reads count in ours: "rchar" (bytes read by any read call, cached or
    // not) and "read_bytes" (bytes fetched from the disk).
    if (std::FILE* io = std::fopen("/proc/self/io", "r")) {
        char key[32];
        long long value = 0;
        while (std::fscanf(io, "%31[^:]: %lld\n", key, &value) == 2)
            if (std::string_view(key) == "rchar" || std::string_view(key) == "read_bytes")
                ::dprintf(report ? 3 : 2, "%s %lld\n", key, value);
        std::fclose(io);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
