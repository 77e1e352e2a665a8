// Items still being written: a download whose partial file lies beside it, a modification
// within the settle time, or a descriptor some process holds open for writing. The inventory
// keeps what it found beside its manifest (writing.csv, the manifest's own rows unchanged), the
// plan skips those items, and apply looks again just before each move.
//
// Writers are looked for in two ways. /proc/*/fd with the flags in /proc/*/fdinfo shows every
// descriptor of the user's own processes, for files at any depth; a read lease (F_SETLEASE
// F_RDLCK, refused with EAGAIN while anyone holds the file open for writing, released at once)
// sees the writers of every user for top-level regular files, also where /proc cannot be read,
// but only for files the user owns (or with CAP_LEASE) on file systems with local leases.
// Neither sees writers on other machines of a network file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/records.h"
#include "core/sys.h"

namespace pallisto::StillWriting {

// How long after its last modification an item counts as still being written, unless told.
inline constexpr std::chrono::seconds defaultSettle{120};
// The inventory's findings, in the work folder beside the manifest.
inline constexpr std::string_view fileName = "writing.csv";

// Whether the name key `siblingKey` is a partial download of the item keyed `itemKey`: the
// item's key followed by ".part", ".crdownload", ".download", ".partial" or ".opdownload", or by
// "." and anything ending in one of them (the browsers' NAME.SUFFIX.part forms).
bool isPartialOf(std::string_view siblingKey, std::string_view itemKey);
// The name keys of the items the partial downloads among `names` belong to.
std::set<std::string> partialDownloadsFor(const std::vector<std::string>& names);
// Of the top-level `names`, those with a partial download among the others.
std::set<std::string> withPartialSibling(const std::vector<std::string>& names);

enum class Reason { partialSibling, openForWriting, recentlyChanged };

struct Item {
    std::string name;  // a top-level name, as the manifest has it
    Reason reason = Reason::recentlyChanged;
    std::optional<TimePoint> settlesAt{};  // recentlyChanged: its newest modification + settle
    friend bool operator==(const Item&, const Item&) = default;
};

// What one inventory found about the source's top-level items.
struct Facts {
    TimePoint started{};
    std::chrono::seconds settle = defaultSettle;
    bool procfs = false;      // writers were looked for through /proc (else only with leases)
    std::vector<Item> items;  // in the manifest's order, one per name

    const Item* find(std::string_view name) const;
    std::set<std::string> names() const;
    friend bool operator==(const Facts&, const Facts&) = default;
};

std::string encode(const Facts& facts);
// Nothing when the text is not facts as encode writes them.
std::optional<Facts> decode(std::string_view text);
// The facts of the work folder; nothing when there are none or they cannot be read.
std::optional<Facts> load(const std::string& workFolder);
// Written whole (writeWorkFile); for a holder of the work-folder lock.
void save(const Facts& facts, const std::string& workFolder);
// Removes the facts (before a new manifest is put in place, so that none belong to another).
void discard(const std::string& workFolder);

// Whole minutes until the item settles, rounded up; nothing when it has no settle time or has
// settled already.
std::optional<std::int64_t> minutesLeft(const Item& item, TimePoint now);
std::optional<std::int64_t> minutesLeft(TimePoint settlesAt, TimePoint now);
// When each item waiting for its settle time settles, by name, for looking up many rows.
std::unordered_map<std::string, TimePoint> settleTimes(const std::optional<Facts>& facts);

// A read-lease probe of the regular file `name` in the folder open at `folder`: true when a
// process holds it open for writing, false when none does, nothing when it cannot tell (not a
// regular file, not the owner, a file system without leases, or a network file system, whose
// leases answer for the server's delegations, not for writers). A writer opening the file in the
// instant the lease is held waits until it is given back; the break is told with SIGURG, which
// is ignored unless handled, instead of SIGIO, which would end the process.
// `fileSystems`, when given, keeps what fstatfs said of each file system met (by device), so
// that a run of probes asks once per file system.
using LeaseFileSystems = std::map<dev_t, bool>;  // whether its leases say nothing
std::optional<bool> leaseSaysWritten(int folder, const std::string& name,
                                     LeaseFileSystems* fileSystems = nullptr);

struct Writers {
    std::set<std::string> names;  // top-level names held open for writing
    bool procfs = false;          // /proc was readable
};
// Top-level items of the folder `source` (canonical) held open for writing, among `names`:
// through /proc for the user's own processes, then with a lease for each regular file not
// found that way.
Writers findWriters(const std::string& source, const std::vector<std::string>& names);

// Fed with every row the inventory writes, on one thread at a time.
class Collector {
  public:
    void row(std::string_view path, std::string_view mtime);
    // The facts of a walk of `source` that started at `started` and ended at `finished`; looks
    // for writers now. A modification later than the end by more than the settle time is taken
    // as a wrong clock, not as writing.
    Facts finish(const std::string& source, TimePoint started, TimePoint finished,
                 std::chrono::seconds settle) const;

  private:
    std::vector<std::string> names_;                // top-level names in walk order
    std::vector<std::optional<TimePoint>> newest_;  // each one's newest modification at or below
};

// Apply's look at each item just before it is moved.
class MoveCheck {
  public:
    // With the settle time of the work folder's facts (none: no settle test) and the writers of
    // the rows' folders as they are now.
    static MoveCheck prepare(const std::string& workFolder, const std::vector<PlanEntry>& rows);
    // The same for rows kept in another form: `sources` hands each row's source in turn to the
    // function it is given.
    static MoveCheck prepare(
        const std::string& workFolder,
        const std::function<void(const std::function<void(const std::string&)>&)>& sources);
    // Whether the top-level item at `source` is still being written at this moment; its folder
    // is open as `folder` (the descriptor its move uses), which fstat described as `folderStat`.
    bool stillBeingWritten(int folder, const struct stat& folderStat,
                           const std::string& source) const;

  private:
    std::chrono::seconds settle_{0};
    std::set<std::string> held_;  // sources found held for writing when apply started
    // Per folder, the keys of the items its partial downloads belonged to when apply started.
    std::map<std::string, std::set<std::string>> partialKeys_;
    mutable LeaseFileSystems fileSystems_;

    // What is made in a source folder while apply moves out of it. The partial files beside an
    // item are looked for by their exact names before each move; that look is needed only while
    // a name that may be one is in the folder or has been made in it since its watch began.
    struct PartialWatch {
        UniqueFd events;    // inotify, watching for names made in the folder
        bool probe = true;  // look by name before each move (no watch, or a name may be one)
    };
    static PartialWatch watchFolder(int folder, const struct stat& folderStat);
    bool mayHavePartialBeside(int folder, const struct stat& folderStat) const;
    mutable std::map<std::pair<dev_t, ino_t>, PartialWatch> watches_;  // by device and inode
};

}  // namespace pallisto::StillWriting
