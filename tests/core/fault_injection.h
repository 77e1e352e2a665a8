// Fault injection through the sys() seam: makes chosen calls of one POSIX entry fail with a
// chosen errno, and puts the previous entry back when the object ends.
//
//   FaultInjection fault(SysCall::fsync, 3, EIO);  // the 3rd fsync from now fails with EIO
//   ...                                            // run the code under test
//   EXPECT_TRUE(fault.fired());
//
// Calls are counted from construction, 1-based. `times` consecutive calls fail from the Nth on
// (default one; `FaultInjection::always` for every later call). A call that does not fail goes
// to the entry that was installed before, so injections on different entries combine. Only one
// injection per entry may be active at a time; construct and destroy them while no operation
// runs on another thread. A forked child inherits the injection as it stands.
#pragma once

#include <cstddef>
#include <string>

namespace pallisto::testing {

// The entries of the sys() table, by name.
enum class SysCall {
    open,
    openat,
    close,
    read,
    write,
    fsync,
    fstat,
    fstatat,
    mkdir,
    renameat2,
    unlink,
    ftruncate,
    flock,
    getdents64,
    getcwd,
    realpath,
    mkdirat,
    unlinkat,
    fchmod,
    pwrite,
    preadNoWait,
    inotifyInit1,
    inotifyAddWatch,
    closeRange,
    pidfdOpen,
    pidfdGetfd,
};

// The entry's name ("fsync"), for test traces.
std::string describe(SysCall call);

class FaultInjection {
  public:
    static constexpr int always = -1;

    FaultInjection(SysCall call, int nth, int error, int times = 1);
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    // Calls of the entry seen so far (failed ones included).
    int calls() const;
    // Whether at least one call was made to fail.
    bool fired() const;

  private:
    SysCall call_;
};

// Counts the calls of one entry without making any fail (to find the N for an injection).
class SysCallCounter {
  public:
    explicit SysCallCounter(SysCall call) : fault_(call, 0, 0, 0) {}
    int calls() const { return fault_.calls(); }

  private:
    FaultInjection fault_;
};

}  // namespace pallisto::testing
