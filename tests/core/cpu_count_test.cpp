#include "core/cpu_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "core/hash_pool.h"
#include "core/sys.h"

namespace pallisto {
namespace {

// A fake affinity mask and fake kernel files, served through the system-call table.
int fakeCpus = 0;
std::map<std::string, std::string> fakeFiles;

int fakeAffinity(pid_t, std::size_t, cpu_set_t* set) {
    CPU_ZERO(set);
    for (int cpu = 0; cpu < fakeCpus; ++cpu) CPU_SET(cpu, set);
    return 0;
}

ssize_t fakeRead(const char* path, char* buffer, std::size_t size) {
    const auto found = fakeFiles.find(path);
    if (found == fakeFiles.end()) {
        errno = ENOENT;
        return -1;
    }
    const std::size_t n = std::min(size, found->second.size());
    std::memcpy(buffer, found->second.data(), n);
    return static_cast<ssize_t>(n);
}

class CpuCountTest : public testing::Test {
  protected:
    void SetUp() override {
        sys().schedGetaffinity = fakeAffinity;
        sys().readKernelFile = fakeRead;
    }
    void TearDown() override {
        sys() = realSysCalls();
        fakeFiles.clear();
    }
};

// The affinity mask bounds the count, then every quota from the process's cgroup up to the
// root; a missing file, "max" or an unreadable line leaves it as it is.
TEST_F(CpuCountTest, AffinityThenQuotasUpTheHierarchy) {
    struct Case {
        const char* name;
        int affinity;
        std::map<std::string, std::string> files;
        unsigned expected;
    };
    const std::string own = "/sys/fs/cgroup/user.slice/app/cpu.max";
    const std::string parent = "/sys/fs/cgroup/user.slice/cpu.max";
    const std::string cgroup = "/proc/self/cgroup";
    const Case cases[] = {
        {"affinity 2 of 15", 2, {{cgroup, "0::/user.slice/app\n"}}, 2},
        {"quota of 1.5 CPUs", 15, {{cgroup, "0::/user.slice/app\n"}, {own, "150000 100000\n"}}, 2},
        {"quota of 4 CPUs above",
         15,
         {{cgroup, "0::/user.slice/app\n"}, {parent, "400000 100000\n"}},
         4},
        {"quota above the affinity",
         3,
         {{cgroup, "0::/user.slice/app\n"}, {own, "800000 100000\n"}},
         3},
        {"no quota", 15, {{cgroup, "0::/user.slice/app\n"}, {own, "max 100000\n"}}, 15},
        {"no cgroup file", 6, {}, 6},
        {"cgroup v1 only", 6, {{cgroup, "4:cpu,cpuacct:/app\n"}}, 6},
        {"the root in a namespace",
         15,
         {{cgroup, "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
         2},
        {"quota below one CPU", 15, {{cgroup, "0::/user.slice/app\n"}, {own, "20000 100000\n"}}, 1},
        {"unparsable quota", 5, {{cgroup, "0::/user.slice/app\n"}, {own, "lots\n"}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeCpus = c.affinity;
        fakeFiles = c.files;
        EXPECT_EQ(usableCpus(), c.expected);
    }
}

// The hashing pool's default follows: one walker, the rest hash.
TEST_F(CpuCountTest, HashingDefaultFollowsTheUsableCpus) {
    fakeFiles = {{"/proc/self/cgroup", "0::/app\n"}};
    fakeCpus = 2;
    EXPECT_EQ(HashPool::defaultWorkers(), 1U);
    fakeFiles["/sys/fs/cgroup/app/cpu.max"] = "350000 100000\n";
    fakeCpus = 15;
    EXPECT_EQ(HashPool::defaultWorkers(), 3U);
}

}  // namespace
}  // namespace pallisto
