// Kills apply at random moments and checks that resuming always ends with every item at its
// destination exactly once, unchanged, and logged once; every other round is undone after its
// first kill instead, which must put every item back at its source.
//
// Usage: crash_test [--kills N] [--long] [--items N] [--seed S] [--keep]
//   --kills N  kills to reach at least (default 50); --long means 1000
//   --items N  top-level items per round (default 300; a third of them are folders)
//   --keep     keep the fixture folders
// Each round builds a fresh fixture and kills the applying child until a run completes; rounds
// repeat until the kill count is reached. Exit status 0 when every check held.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "apply_fixture.h"
#include "core/apply.h"
#include "core/digest.h"
#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/undo.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace pallisto;

namespace {

struct Options {
    long kills = 50;
    int items = 300;
    unsigned long long seed = 0;
    bool keep = false;
};

int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

struct Fixture {
    std::string root, src, dst, work;
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
};

const char* const categories[] = {"doc", "media", "zip", "other", "_duplicates", "_secrets"};
const char* const extensions[] = {".txt", ".jpg", ".zip", ".bin", ".pdf", ".key"};

Fixture buildFixture(const std::string& root, int items, std::mt19937_64& random) {
    Fixture f{root, root + "/src", root + "/dst", root + "/work", {}, {}};
    fs::create_directories(f.src);
    fs::create_directories(f.dst);
    std::uniform_int_distribution<int> size(0, 3000);
    auto content = [&](int n) {
        std::string s(static_cast<std::size_t>(n), '\0');
        for (auto& c : s) c = static_cast<char>(random() & 0xff);
        return s;
    };
    for (int i = 0; i < items; ++i) {
        const std::size_t kind = static_cast<std::size_t>(i) % 6;
        const std::string name = "item " + std::to_string(i) + (i % 3 == 2 ? "" : extensions[kind]);
        if (i % 3 == 2) {
            testing::writeFile(f.src + "/" + name + "/a", content(size(random)));
            testing::writeFile(f.src + "/" + name + "/sub/b", content(size(random)));
        } else {
            testing::writeFile(f.src + "/" + name, content(size(random)));
        }
    }
    f.manifest = testing::scanTree(f.src);
    for (int i = 0; i < items; ++i) {
        const std::size_t kind = static_cast<std::size_t>(i) % 6;
        const bool folder = i % 3 == 2;
        const std::string name = "item " + std::to_string(i) + (folder ? "" : extensions[kind]);
        // Some destinations lie two folders deep, so parent creation is crashed into too.
        std::string destination = f.dst + "/" + categories[kind];
        if (i % 5 == 0) destination += "/deeper";
        destination += "/" + name;
        f.plan.push_back(testing::planRow(f.manifest, f.src, name, destination,
                                          folder ? PlanRule::folder : PlanRule::byExtension));
    }
    testing::writeWorkFiles(f.work, f.manifest, f.plan);
    return f;
}

// Runs one resumed apply in this (child) process. Never returns.
[[noreturn]] void childRun(const Fixture& f) {
    int status = 0;
    try {
        Workflow::executeApply(Workflow::prepareApply({.outDir = f.work, .resume = true}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        status = 3;
    }
    ::_exit(status);
}

// Every item is at its source or at its destination, never both or neither.
void checkAtomic(const Fixture& f, long kill) {
    for (const auto& r : f.plan) {
        if (itemExists(r.source) == itemExists(r.destination))
            fail("after kill " + std::to_string(kill) + ": " + r.source +
                 " is at both or neither place");
    }
}

// Undoes a killed run and checks that every item is back at its source and no run is open.
// Returns the moves undo found made but not logged.
std::int64_t undoAndCheck(const Fixture& f, long kill) {
    std::int64_t recovered = 0;
    const std::string after = "undo after kill " + std::to_string(kill) + ": ";
    try {
        if (itemExists(f.work + "/moves.log")) {
            const UndoResult result =
                Workflow::executeUndo(Workflow::prepareUndo({.outDir = f.work}));
            recovered = result.recovered;
            if (!result.skipped.empty() || result.archiveFailure)
                fail(after + std::to_string(result.skipped.size()) + " entries not undone");
        }
    } catch (const std::exception& e) {
        fail(after + e.what());
    }
    for (const auto& r : f.plan) {
        if (!itemExists(r.source) || itemExists(r.destination))
            fail(after + r.source + " is not back at its source");
    }
    if (Workflow::hasOpenRun(f.work)) fail(after + "the run is still open");
    return recovered;
}

void checkFinal(const Fixture& f) {
    std::map<std::string, const ManifestEntry*> byPath;
    for (const auto& e : f.manifest) byPath[e.path] = &e;

    // Each destination holds the item's whole tree, unchanged.
    std::set<std::string> expected;
    for (const auto& r : f.plan) {
        const std::string name(lastComponent(r.source));
        for (const auto& [path, entry] : byPath) {
            if (path != name && path.rfind(name + "/", 0) != 0) continue;
            const std::string at = r.destination + path.substr(name.size());
            expected.insert(fs::path(at).lexically_relative(f.dst).string() +
                            (entry->kind == EntryKind::dir ? "/" : ""));
            const auto st = linkStatus(at);
            if (!st) {
                fail("missing " + at);
                continue;
            }
            if (entry->kind == EntryKind::file) {
                if (!S_ISREG(st->st_mode) || st->st_size != entry->size.value_or(-1) ||
                    fileDigest(at) != entry->sha256)
                    fail("changed " + at);
            }
        }
        if (r.size && r.rule != PlanRule::folder) {
            const auto st = linkStatus(r.destination);
            if (st && st->st_size != *r.size) fail("size differs " + r.destination);
        }
    }
    for (const auto& e : testing::listTree(f.dst)) {
        if (e.back() == '/' && !expected.count(e)) {
            // Category folders (and the deeper ones) are made by apply.
            bool holdsExpected = false;
            for (const auto& x : expected) holdsExpected |= x.rfind(e, 0) == 0;
            if (holdsExpected) continue;
        }
        if (!expected.erase(e)) fail("unexpected " + e);
    }
    for (const auto& e : expected) fail("not found " + e);
    if (!testing::listTree(f.src).empty()) fail("items left behind in the source");

    // The log names every item exactly once, with the plan's digest and size.
    const auto entries = MoveLog::read(f.work + "/moves.log").entries;
    std::map<std::string, const PlanEntry*> rows;
    for (const auto& r : f.plan) rows[r.source] = &r;
    std::set<std::string> seen;
    for (const auto& e : entries) {
        if (!seen.insert(e.source).second) fail("logged twice: " + e.source);
        const auto it = rows.find(e.source);
        if (it == rows.end()) {
            fail("logged but not planned: " + e.source);
            continue;
        }
        if (e.destination != it->second->destination || e.sha256 != it->second->sha256 ||
            e.size != it->second->size)
            fail("log entry differs from the plan: " + e.source);
    }
    if (seen.size() != f.plan.size())
        fail("log has " + std::to_string(seen.size()) + " of " + std::to_string(f.plan.size()) +
             " items");
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--kills")
            options.kills = std::atol(value());
        else if (arg == "--long")
            options.kills = 1000;
        else if (arg == "--items")
            options.items = std::atoi(value());
        else if (arg == "--seed")
            options.seed = std::strtoull(value(), nullptr, 10);
        else if (arg == "--keep")
            options.keep = true;
        else {
            std::fprintf(stderr,
                         "usage: crash_test [--kills N] [--long] [--items N] [--seed S] "
                         "[--keep]\n");
            return 2;
        }
    }
    std::mt19937_64 random(options.seed);
    std::printf("crash_test: seed %llu, %d items per round, at least %ld kills\n", options.seed,
                options.items, options.kills);
    std::fflush(stdout);

    testing::TempDir base;
    const auto started = std::chrono::steady_clock::now();

    // Calibrate: how long one uninterrupted run takes in a child, so that kills fall all
    // through a run.
    double fullRun = 0;
    {
        const Fixture f = buildFixture(base / "calibration", options.items, random);
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) childRun(f);
        int status = 0;
        ::waitpid(child, &status, 0);
        fullRun = secondsSince(t0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the uninterrupted run failed");
        checkFinal(f);
    }
    // Delays start at up to a sixth of a run, about a dozen kills per round; each round adapts
    // them (runs speed up and slow down with the machine's load) so that kills keep falling
    // all through a run rather than after it has ended.
    double maxDelayUs = fullRun * 1e6 / 6;
    long kills = 0, rounds = 0, attempts = 0, undone = 0, unlogged = 0;
    while (kills < options.kills && failures == 0) {
        ++rounds;
        const Fixture f =
            buildFixture(base / ("round-" + std::to_string(rounds)), options.items, random);
        const long killsBefore = kills;
        for (bool done = false; !done && failures == 0;) {
            ++attempts;
            const pid_t child = ::fork();
            if (child < 0) {
                fail("fork");
                break;
            }
            if (child == 0) childRun(f);
            std::uniform_int_distribution<long> delay(0, static_cast<long>(maxDelayUs));
            const long us = delay(random);
            const struct timespec pause = {us / 1000000, (us % 1000000) * 1000};
            ::nanosleep(&pause, nullptr);
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            if (WIFSIGNALED(status)) {
                ++kills;
                checkAtomic(f, kills);
                if (rounds % 2 == 0) {
                    ++undone;
                    unlogged += undoAndCheck(f, kills);
                    break;
                }
                // A round whose kills all fall before a resumed run gets going (it spends
                // longer preparing than the longest delay) would never end: lengthen the
                // delays within the round too.
                if ((kills - killsBefore) % 30 == 0) maxDelayUs *= 1.5;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                done = true;
            } else {
                fail("the resumed run failed (status " + std::to_string(status) + ")");
            }
        }
        const long roundKills = kills - killsBefore;
        const bool undoRound = rounds % 2 == 0 && roundKills > 0;
        if (roundKills < 8 && !undoRound) maxDelayUs = std::max(200.0, maxDelayUs * 0.6);
        if (failures == 0 && !undoRound) checkFinal(f);
        if (failures == 0 && !options.keep) fs::remove_all(f.root);
    }

    std::printf(
        "crash_test: %ld kills over %ld rounds (%ld runs, a full run %.1f ms, %ld undone with %ld "
        "unlogged moves), %.1f s: "
        "%s\n",
        kills, rounds, attempts, fullRun * 1e3, undone, unlogged, secondsSince(started),
        failures == 0 ? "every item at its destination exactly once, or back at its source"
                      : "FAILED");
    if (failures != 0 || options.keep) {
        std::printf("crash_test: fixtures kept in %s\n", base.path().c_str());
        // Keep the evidence: the temporary folder's owner would remove it.
        const std::string kept = base.path() + ".kept";
        fs::rename(base.path(), kept);
        fs::create_directories(base.path());
        std::printf("crash_test: moved to %s\n", kept.c_str());
    }
    return failures == 0 ? 0 : 1;
}
