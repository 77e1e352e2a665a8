/*
 * Implements the fault injector by swapping function pointers in the table that sys() returns.
 * Constructing a FaultInjection fills in the State of its entry and then installs that entry's
 * Hook, which counts each call and either fails it or passes it to the pointer saved before. The
 * destructor puts the saved pointer back and frees the entry for the next injection. State and
 * saved pointers are static and kept per entry, which is why injections on different entries
 * combine but two on the same entry are refused.
 */
#include "fault_injection.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <type_traits>

#include "core/sys.h"

namespace pallisto::testing {

namespace {

// The counters are atomic: hashing workers make some of the calls on their own threads.
struct State {
    // Set while an injection holds this entry. It is a plain bool, as construction and destruction
    // must not overlap calls from other threads.
    bool active = false;
    std::atomic<int> calls{0};
    // First call to fail, counted from 1. With 0 no call fails, which is how SysCallCounter merely
    // counts.
    int nth = 0;
    int error = 0;
    // Failures still to hand out; negative means without end.
    std::atomic<int> remaining{0};
    std::atomic<bool> fired{false};
};

// Indexed by the enum value and sized by the last enumerator, so an entry added after pidfdGetfd
// must take its place in this bound.
State states[static_cast<std::size_t>(SysCall::pidfdGetfd) + 1];

State& stateOf(SysCall call) {
    return states[static_cast<std::size_t>(call)];
}

// Whether one more call may fail: `remaining` counts down, and a negative one never ends.
bool takeFailure(std::atomic<int>& remaining) {
    int left = remaining.load();
    while (left != 0) {
        // A failed exchange reloads `left` and the loop tests it again. If two threads meet at 1,
        // one takes it down to 0 and fails its call; the other then reads 0 and passes.
        if (left < 0 || remaining.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

template <SysCall C, auto Member>
struct Hook;

// The stand-in for one entry: counts, fails the chosen calls, passes the others on.
template <SysCall C, typename R, typename... Args, R (*SysCalls::*Member)(Args...)>
struct Hook<C, Member> {
    // One pointer per entry, since every instantiation of Hook has its own static member.
    static inline R (*previous)(Args...) = nullptr;

    static R call(Args... args) {
        State& s = stateOf(C);
        const int call = ++s.calls;
        // takeFailure comes last so that calls before the nth use up nothing. With nth 3 and times
        // 2, calls 1 and 2 pass, 3 and 4 fail, and 5 passes again.
        if (s.nth > 0 && call >= s.nth && takeFailure(s.remaining)) {
            s.fired = true;
            errno = s.error;
            // Entries returning a pointer signal failure with null, the others with -1, as POSIX
            // callers expect alongside errno.
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return -1;
        }
        return previous(args...);
    }

    static void install() {
        // Must be saved before the table is overwritten; otherwise `previous` would point to
        // `call` itself and passing a call on would recurse forever.
        previous = sys().*Member;
        sys().*Member = &call;
    }
    static void restore() { sys().*Member = previous; }
};

template <SysCall C, auto Member>
void swap(bool install) {
    if (install)
        Hook<C, Member>::install();
    else
        Hook<C, Member>::restore();
}

// Turns the runtime enum value into the compile-time arguments Hook needs. Each case has to name
// the same entry twice, as enumerator and as table member. A new SysCall needs a case here and a
// name in describe().
void hook(SysCall call, bool install) {
    switch (call) {
        case SysCall::open:
            return swap<SysCall::open, &SysCalls::open>(install);
        case SysCall::openat:
            return swap<SysCall::openat, &SysCalls::openat>(install);
        case SysCall::close:
            return swap<SysCall::close, &SysCalls::close>(install);
        case SysCall::read:
            return swap<SysCall::read, &SysCalls::read>(install);
        case SysCall::write:
            return swap<SysCall::write, &SysCalls::write>(install);
        case SysCall::fsync:
            return swap<SysCall::fsync, &SysCalls::fsync>(install);
        case SysCall::fstat:
            return swap<SysCall::fstat, &SysCalls::fstat>(install);
        case SysCall::fstatat:
            return swap<SysCall::fstatat, &SysCalls::fstatat>(install);
        case SysCall::mkdir:
            return swap<SysCall::mkdir, &SysCalls::mkdir>(install);
        case SysCall::renameat2:
            return swap<SysCall::renameat2, &SysCalls::renameat2>(install);
        case SysCall::unlink:
            return swap<SysCall::unlink, &SysCalls::unlink>(install);
        case SysCall::ftruncate:
            return swap<SysCall::ftruncate, &SysCalls::ftruncate>(install);
        case SysCall::flock:
            return swap<SysCall::flock, &SysCalls::flock>(install);
        case SysCall::getdents64:
            return swap<SysCall::getdents64, &SysCalls::getdents64>(install);
        case SysCall::getcwd:
            return swap<SysCall::getcwd, &SysCalls::getcwd>(install);
        case SysCall::realpath:
            return swap<SysCall::realpath, &SysCalls::realpath>(install);
        case SysCall::mkdirat:
            return swap<SysCall::mkdirat, &SysCalls::mkdirat>(install);
        case SysCall::unlinkat:
            return swap<SysCall::unlinkat, &SysCalls::unlinkat>(install);
        case SysCall::fchmod:
            return swap<SysCall::fchmod, &SysCalls::fchmod>(install);
        case SysCall::pwrite:
            return swap<SysCall::pwrite, &SysCalls::pwrite>(install);
        case SysCall::preadNoWait:
            return swap<SysCall::preadNoWait, &SysCalls::preadNoWait>(install);
        case SysCall::inotifyInit1:
            return swap<SysCall::inotifyInit1, &SysCalls::inotifyInit1>(install);
        case SysCall::inotifyAddWatch:
            return swap<SysCall::inotifyAddWatch, &SysCalls::inotifyAddWatch>(install);
        case SysCall::closeRange:
            return swap<SysCall::closeRange, &SysCalls::closeRange>(install);
        case SysCall::pidfdOpen:
            return swap<SysCall::pidfdOpen, &SysCalls::pidfdOpen>(install);
        case SysCall::pidfdGetfd:
            return swap<SysCall::pidfdGetfd, &SysCalls::pidfdGetfd>(install);
    }
}

}  // namespace

FaultInjection::FaultInjection(SysCall call, int nth, int error, int times) : call_(call) {
    State& s = stateOf(call);
    // Throws before anything is changed. As the destructor does not run for an object whose
    // constructor threw, the injection already active keeps its hook and counters.
    if (s.active) throw std::logic_error("a fault is already injected into this call");
    s.active = true;
    s.calls = 0;
    s.nth = nth;
    s.error = error;
    s.remaining = times;
    s.fired = false;
    // Comes last, so the first call to reach the hook finds its counters and limits ready.
    hook(call, true);
}

FaultInjection::~FaultInjection() {
    // The entry is unhooked before it is marked free, so a later injection saves the restored
    // pointer and not this hook.
    hook(call_, false);
    stateOf(call_).active = false;
}

std::string describe(SysCall call) {
    // Looked up by enum value, so the names must keep the order of the SysCall declaration.
    static const char* const names[] = {
        "open",      "openat",     "close",       "read",         "write",           "fsync",
        "fstat",     "fstatat",    "mkdir",       "renameat2",    "unlink",          "ftruncate",
        "flock",     "getdents64", "getcwd",      "realpath",     "mkdirat",         "unlinkat",
        "fchmod",    "pwrite",     "preadNoWait", "inotifyInit1", "inotifyAddWatch", "closeRange",
        "pidfdOpen", "pidfdGetfd"};
    return names[static_cast<std::size_t>(call)];
}

int FaultInjection::calls() const {
    return stateOf(call_).calls;
}

bool FaultInjection::fired() const {
    return stateOf(call_).fired;
}

}  // namespace pallisto::testing
