/*
 * Finds which top-level items of a folder are still being written, from four signs: a partial
 * download's name beside the item, a writing descriptor in /proc, a refused read lease and a
 * recent modification time. Collector takes a walk's rows, and its finish turns them into Facts,
 * which encode and save put into the work folder and load and decode read back. MoveCheck::prepare
 * takes the settle time from those facts and examines each source folder once; stillBeingWritten
 * then checks a single item afresh. Its const methods still change shared state: the folder
 * watches and the lease answers kept per device.
 */
#include "core/still_writing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include "core/codec.h"
#include "core/inventory.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace pallisto::StillWriting {

namespace {

using std::chrono::seconds;

// decode refuses a text that does not begin with exactly these characters; the start time follows
// directly.
constexpr std::string_view marker = "#pallisto started=";
const Row header = {"name", "reason", "settles"};

// encode writes these texts and decode finds the reason by them, so changing one makes decode
// refuse files that hold the old text.
constexpr std::array<std::pair<Reason, std::string_view>, 3> reasonTexts = {{
    {Reason::partialSibling, "partial download beside it"},
    {Reason::openForWriting, "open for writing"},
    {Reason::recentlyChanged, "changed recently"},
}};

// The exact names a browser gives the partial file of `name`, probed at apply.
constexpr std::array<std::string_view, 5> partialSuffixes = {".part", ".crdownload", ".download",
                                                             ".partial", ".opdownload"};

// Whether `name` may be a partial file beside another item as a file system compares names:
// it ends in one of the partial endings, letter case aside (no other character folds to the
// ASCII letters of the endings).
bool mayBePartialName(std::string_view name) {
    // Only the name's letters are lowered, so the suffixes themselves must stay in lower case:
    // "Film.PART" matches ".part".
    return std::any_of(
        partialSuffixes.begin(), partialSuffixes.end(), [&](std::string_view suffix) {
            if (name.size() < suffix.size()) return false;
            const std::string_view tail = name.substr(name.size() - suffix.size());
            return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            });
        });
}

// Source folders watched at once; beyond them the partial files are looked for by name.
constexpr std::size_t maxWatches = 16;

// The detection reads through openat, never failing the operation it serves for what it cannot
// read (it then sees no writer), except when the system runs out of descriptors or memory.
int checked(int fd, const char* call, const std::string& path) {
    // Reads errno, so it must be given the system call's result directly. Other failures are
    // handed back as the negative descriptor for the caller to test.
    if (fd < 0) throwIfResourceExhaustion(errno, call, path);
    return fd;
}

int openFolder(const std::string& path) {
    return checked(sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0),
                   "openat", path);
}

// Network file systems whose leases say more than local writers: NFS 4 and SMB refuse a read
// lease (EAGAIN) whenever the server has not delegated the file to this client, writer or not;
// others refuse leases altogether. Their answers are not taken.
bool leasesSayNothing(const struct statfs& fs) {
    constexpr std::array<unsigned long, 9> networkTypes = {0x6969,       // NFS
                                                           0xFF534D42,   // CIFS
                                                           0xFE534D42,   // SMB2
                                                           0x517B,       // SMB
                                                           0x00C36400,   // Ceph
                                                           0x5346414F,   // AFS
                                                           0x6B414653,   // kAFS
                                                           0x01021997,   // 9P
                                                           0x01161970};  // GFS2
    // f_type can be a signed type wider than 32 bits. Keeping the low 32 bits lets 0xFF534D42
    // match even when it arrives sign-extended as 0xFFFFFFFFFF534D42.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    return std::find(networkTypes.begin(), networkTypes.end(), type) != networkTypes.end();
}

// Local disk file systems, where a watch sees every name made in a folder.
bool watchesSeeEveryChange(const struct statfs& fs) {
    constexpr std::array<unsigned long, 6> localTypes = {0xEF53,       // ext2, ext3, ext4
                                                         0x58465342,   // XFS
                                                         0x9123683E,   // Btrfs
                                                         0xF2F52010,   // F2FS
                                                         0xCA451A4E,   // bcachefs
                                                         0x01021994};  // tmpfs
    // Masked as in leasesSayNothing; it matters for types with the top bit set, such as
    // 0x9123683E.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    return std::find(localTypes.begin(), localTypes.end(), type) != localTypes.end();
}

std::string factsPath(const std::string& workFolder) {
    return joinPath(workFolder, fileName);
}

bool isNumber(std::string_view text) {
    // all_of holds for an empty range, so the empty text has to be turned away separately.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a descriptor's fdinfo flags open it for writing.
bool openedForWriting(int fdinfoFolder, const std::string& fd) {
    UniqueFd info(sys().openat(fdinfoFolder, fd.c_str(), O_RDONLY | O_CLOEXEC, 0));
    // A descriptor may be closed between the listing and this open; that, like an unreadable or
    // unexpected text, counts as not writing.
    if (!info.valid()) return false;
    char buffer[512];
    const ssize_t n = sys().read(info.get(), buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const auto at = text.find("flags:");
    if (at == std::string_view::npos) return false;
    std::size_t i = at + 6;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    unsigned long flags = 0;
    bool any = false;
    // The flags are printed in octal, so each digit adds three bits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
        flags = flags * 8 + static_cast<unsigned long>(text[i] - '0');
        any = true;
    }
    // The access mode is a small number in the low bits, not a set of separate flags, so it is
    // masked and compared: octal 0100001 gives 1, O_WRONLY, and 0100002 gives 2, O_RDWR.
    const unsigned long access = flags & O_ACCMODE;
    return any && (access == O_WRONLY || access == O_RDWR);
}

// Walks /proc once: every descriptor of a process whose folder can be read that points at one
// of the top-level `names` or at anything below one, open for writing. The descriptors are
// told apart by the paths their links read as, so that nothing they point at is looked at (a
// file on a network mount that no longer answers would hang a stat). Returns whether any
// process's descriptors could be read at all.
bool scanProc(const std::string& source, const std::set<std::string_view>& names,
              std::set<std::string>& found) {
    UniqueFd proc(openFolder("/proc"));
    if (!proc.valid()) return false;
    std::vector<FolderEntry> processes;
    if (listFolder(proc.get(), processes) != 0) return false;
    // The closing slash keeps a neighbour out: for source "/data/in" the path "/data/inbox/x" does
    // not match. "/" already ends in one.
    const std::string prefix = source == "/" ? source : source + "/";
    bool readable = false;
    std::vector<FolderEntry> descriptors;
    std::array<char, PATH_MAX> link{};
    for (const FolderEntry& process : processes) {
        if (!isNumber(process.name)) continue;
        const std::string fdFolder = process.name + "/fd";
        UniqueFd fds(checked(
            sys().openat(proc.get(), fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0),
            "openat", "/proc/" + fdFolder));
        if (!fds.valid()) continue;  // another user's process, or one that ended
        descriptors.clear();
        if (listFolder(fds.get(), descriptors) != 0) continue;
        // Set once one process's descriptors could be listed, whether or not a writer is found.
        // Through findWriters and finish it becomes the "writers=proc" of the saved facts.
        readable = true;
        // Opened at the first descriptor that matches, so a process with nothing open below the
        // source costs no further open.
        UniqueFd infos;
        for (const FolderEntry& descriptor : descriptors) {
            const ssize_t n =
                sys().readlinkat(fds.get(), descriptor.name.c_str(), link.data(), link.size());
            // A result that fills the buffer may have been cut short, so it is skipped and not
            // compared as a path.
            if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) continue;
            const std::string_view path(link.data(), static_cast<std::size_t>(n));
            if (!path.starts_with(prefix)) continue;
            // With prefix "/data/in/" the path "/data/in/film/a.mkv" leaves "film/a.mkv" and the
            // item looked up is "film". A path without a further slash is the item itself.
            const std::string_view below = path.substr(prefix.size());
            const auto item = names.find(below.substr(0, below.find('/')));
            if (item == names.end() || found.contains(std::string(*item))) continue;
            if (!infos.valid()) {
                const std::string infoFolder = process.name + "/fdinfo";
                infos = UniqueFd(checked(sys().openat(proc.get(), infoFolder.c_str(),
                                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0),
                                         "openat", "/proc/" + infoFolder));
                // Gives up on this process's descriptors only; the scan goes on with the next
                // process.
                if (!infos.valid()) break;
            }
            if (openedForWriting(infos.get(), descriptor.name)) found.emplace(*item);
        }
    }
    return readable;
}

// The newest modification time at or below the folder open at `folder` that is later than
// `after`, found depth first; stops at the first.
bool changedBelow(int folder, TimePoint after, TimePoint until, int depth) {
    // Each level keeps a descriptor and a listing open while it recurses, so the limit bounds
    // both. What lies deeper adds no sign of change.
    if (depth > 256) return false;
    std::vector<FolderEntry> entries;
    if (listFolder(folder, entries) != 0) return false;
    for (const FolderEntry& entry : entries) {
        struct stat st {};
        // An entry that vanished after the listing is passed over, so the rest of the folder is
        // still examined.
        if (sys().fstatat(folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (const auto time = parseManifestTimestamp(manifestMtime(st))) {
            // The lower bound is excluded and the upper included. Without the upper bound a file
            // dated far in the future would count as changed until that date had passed.
            if (*time > after && *time <= until) return true;
        }
        // Writing to a file does not alter the time of the folder around it, so changes further
        // down are found only by descending.
        if (!S_ISDIR(st.st_mode)) continue;
        UniqueFd child(sys().openat(folder, entry.name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (child.valid() && changedBelow(child.get(), after, until, depth + 1)) return true;
    }
    return false;
}

}  // namespace

// Both arguments are keys as nameKey makes them, not raw names. For "film.mkv.part" beside
// "film.mkv" the rest ".part" is what isPartialDownloadKey judges; the size test comes first so
// that the index behind the item's key is in range.
bool isPartialOf(std::string_view siblingKey, std::string_view itemKey) {
    return !itemKey.empty() && siblingKey.size() > itemKey.size() &&
           siblingKey.starts_with(itemKey) && siblingKey[itemKey.size()] == '.' &&
           isPartialDownloadKey(siblingKey.substr(itemKey.size()));
}

std::set<std::string> partialDownloadsFor(const std::vector<std::string>& names) {
    // Each prefix of a partial download's key before a "." that leaves a partial-download
    // ending behind.
    std::set<std::string> partialOf;
    for (const auto& name : names) {
        if (!isPartialDownloadKey(nameKey(name))) continue;
        const std::string key = nameKey(name);
        // The search starts at 1, so a leading dot yields no empty prefix. "a.b.part" tries "a",
        // leaving ".b.part", and then "a.b", leaving ".part"; each prefix that passes isPartialOf
        // is kept.
        for (std::size_t at = key.find('.', 1); at != std::string::npos; at = key.find('.', at + 1))
            if (isPartialOf(key, std::string_view(key).substr(0, at)))
                partialOf.insert(key.substr(0, at));
    }
    return partialOf;
}

std::set<std::string> withPartialSibling(const std::vector<std::string>& names) {
    const std::set<std::string> partialOf = partialDownloadsFor(names);
    std::set<std::string> found;
    if (partialOf.empty()) return found;
    // Matching goes by key but the name is returned as it was given, so finish can look up its own
    // spelling in the result.
    for (const auto& name : names)
        if (partialOf.contains(nameKey(name))) found.insert(name);
    return found;
}

// The pointer leads into `items` and holds only as long as that vector is not changed. Of two
// items with the same name the first is found.
const Item* Facts::find(std::string_view name) const {
    for (const auto& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

std::set<std::string> Facts::names() const {
    std::set<std::string> out;
    for (const auto& item : items) out.insert(item.name);
    return out;
}

// With a settle time of 60 seconds and readable descriptors the first line ends in " settle=60
// writers=proc". decode relies on this order and on the single spaces. An item without a settling
// time gets an empty third field.
std::string encode(const Facts& facts) {
    std::string out(marker);
    out += formatManifestTimestamp(facts.started);
    out += " settle=" + std::to_string(facts.settle.count());
    out += facts.procfs ? " writers=proc\n" : " writers=lease\n";
    Codec::appendRow(out, header);
    for (const auto& item : facts.items) {
        // The result is used without a test for the end, so each Reason needs its entry in
        // reasonTexts.
        const auto text = std::find_if(reasonTexts.begin(), reasonTexts.end(),
                                       [&](const auto& p) { return p.first == item.reason; });
        Codec::appendRow(out, {item.name, std::string(text->second),
                               item.settlesAt ? formatManifestTimestamp(*item.settlesAt) : ""});
    }
    return out;
}

// Takes all or nothing: one row of the wrong width, an unknown reason or an unreadable time
// empties the whole result, so that load does not hand out part of the facts.
std::optional<Facts> decode(std::string_view text) {
    if (!text.starts_with(marker)) return std::nullopt;
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::string_view first = text.substr(marker.size(), lineEnd - marker.size());
    text.remove_prefix(lineEnd + 1);

    Facts facts;
    // Without a space the whole line is tried as the time, and the test for npos then refuses the
    // text, because the settle time is required.
    const auto space = first.find(' ');
    const auto started = parseManifestTimestamp(first.substr(0, space));
    if (!started || space == std::string_view::npos) return std::nullopt;
    facts.started = *started;
    first.remove_prefix(space + 1);
    if (!first.starts_with("settle=")) return std::nullopt;
    first.remove_prefix(7);
    const auto settleEnd = first.find(' ');
    const auto settle = parseInt64(first.substr(0, settleEnd));
    if (!settle || *settle < 0) return std::nullopt;
    facts.settle = seconds(*settle);
    // Less strict than the fields before it: a line that ends after the settle time, or continues
    // in another way, is accepted and gives false.
    facts.procfs =
        settleEnd != std::string_view::npos && first.substr(settleEnd) == " writers=proc";

    const auto table = Codec::decode(text);
    if (!table || table->empty() || (*table)[0] != header) return std::nullopt;
    for (std::size_t i = 1; i < table->size(); ++i) {
        const Row& row = (*table)[i];
        if (row.size() != 3 || row[0].empty()) return std::nullopt;
        const auto reason = std::find_if(reasonTexts.begin(), reasonTexts.end(),
                                         [&](const auto& p) { return p.second == row[1]; });
        if (reason == reasonTexts.end()) return std::nullopt;
        Item item{row[0], reason->first, std::nullopt};
        if (!row[2].empty()) {
            item.settlesAt = parseManifestTimestamp(row[2]);
            if (!item.settlesAt) return std::nullopt;
        }
        facts.items.push_back(std::move(item));
    }
    return facts;
}

std::optional<Facts> load(const std::string& workFolder) {
    const std::string path = factsPath(workFolder);
    // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the S_ISREG test then turns away. A file that does not exist gives
    // an empty result.
    UniqueFd fd(checked(
        sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0),
        "openat", path));
    struct stat st {};
    if (!fd.valid() || sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto text = readToEnd(fd.get(), st, path);
    if (!text) return std::nullopt;
    return decode(*text);
}

void save(const Facts& facts, const std::string& workFolder) {
    writeWorkFile(encode(facts), factsPath(workFolder), true);
}

void discard(const std::string& workFolder) {
    const std::string path = factsPath(workFolder);
    // A file already gone counts as discarded, so a second call does not throw.
    if (sys().unlink(path.c_str()) != 0 && errno != ENOENT) throwSystemError(errno, "unlink", path);
}

std::optional<std::int64_t> minutesLeft(TimePoint settlesAt, TimePoint now) {
    if (settlesAt <= now) return std::nullopt;
    // Rounded up so that the wait is not understated: 61 seconds left give 2, and 1 second gives
    // 1.
    const auto left = std::chrono::ceil<std::chrono::minutes>(settlesAt - now);
    return std::max<std::int64_t>(left.count(), 1);
}

std::optional<std::int64_t> minutesLeft(const Item& item, TimePoint now) {
    if (!item.settlesAt) return std::nullopt;
    return minutesLeft(*item.settlesAt, now);
}

std::unordered_map<std::string, TimePoint> settleTimes(const std::optional<Facts>& facts) {
    std::unordered_map<std::string, TimePoint> times;
    if (!facts) return times;
    // Items held for a partial sibling or an open writer have no settling time and do not appear
    // in the map.
    for (const auto& item : facts->items)
        if (item.settlesAt) times.emplace(item.name, *item.settlesAt);
    return times;
}

// Asks for a read lease, which Linux refuses with EAGAIN while the file is open for writing
// anywhere on this machine. True means a writer, false that the lease was granted, and an empty
// result that nothing can be said. `fileSystems` remembers per device whether leases tell
// anything, and may be null.
std::optional<bool> leaseSaysWritten(int folder, const std::string& name,
                                     LeaseFileSystems* fileSystems) {
    UniqueFd fd(sys().openat(folder, name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // With a null cache the iterator is a mere placeholder; the test below looks at `fileSystems`
    // first, so it is not compared.
    const auto known = fileSystems ? fileSystems->find(st.st_dev) : LeaseFileSystems::iterator();
    if (fileSystems && known != fileSystems->end()) {
        if (known->second) return std::nullopt;
    } else {
        struct statfs fs {};
        if (sys().fstatfs(fd.get(), &fs) != 0) return std::nullopt;
        const bool sayNothing = leasesSayNothing(fs);
        // Both answers are stored, so later files on the same device need no fstatfs.
        if (fileSystems) fileSystems->emplace(st.st_dev, sayNothing);
        if (sayNothing) return std::nullopt;
    }
    // A writer opening the file while the lease is held makes the kernel send a signal. The
    // default SIGIO would end a process that does not handle it, whereas SIGURG is ignored by
    // default; it therefore has to be set before the lease is taken.
    if (sys().fcntl(fd.get(), F_SETSIG, SIGURG) != 0) return std::nullopt;
    if (sys().fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0) {
        if (errno == EAGAIN) return true;
        return std::nullopt;  // EACCES: not the owner; EINVAL: no leases on this file system
    }
    // Given back at once, because a writer's open would be held up while the lease stands.
    sys().fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
}

// Gives no writers when the source cannot be opened. /proc goes first since it also finds files
// open below a folder item; leases are then tried just for regular files it did not name.
Writers findWriters(const std::string& source, const std::vector<std::string>& names) {
    Writers writers;
    LeaseFileSystems fileSystems;
    UniqueFd folder(openFolder(source));
    if (!folder.valid()) return writers;
    writers.procfs =
        scanProc(source, std::set<std::string_view>(names.begin(), names.end()), writers.names);
    // /proc shows only this user's processes; a lease sees every writer of a top-level file,
    // where the owner and the file system allow one.
    for (const auto& name : names) {
        if (writers.names.contains(name)) continue;
        struct stat st {};
        if (sys().fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        // Compared with true so that an empty answer is not taken for a writer.
        if (leaseSaysWritten(folder.get(), name, &fileSystems) == true) writers.names.insert(name);
    }
    return writers;
}

// names_ and newest_ grow together, so one index serves both. The rows "film", "film/a" and
// "film/b" leave one name with the latest of the three times, since rows below an item update the
// last entry.
void Collector::row(std::string_view path, std::string_view mtime) {
    // The walk gives each top-level item's row before the rows below it.
    if (path.find('/') == std::string_view::npos) {
        names_.emplace_back(path);
        newest_.emplace_back();
    } else if (newest_.empty()) {
        // A row below an item with no item before it has nowhere to go; leaving here keeps back()
        // from being called on an empty vector.
        return;
    }
    const auto time = parseManifestTimestamp(mtime);
    if (time && (!newest_.back() || *time > *newest_.back())) newest_.back() = time;
}

// An item gets one reason, the first that holds: partial sibling, open writer, recent change. Only
// the last carries a settling time, as the end of the other two cannot be computed.
Facts Collector::finish(const std::string& source, TimePoint started, TimePoint finished,
                        seconds settle) const {
    Facts facts{started, settle, false, {}};
    const std::set<std::string> partial = withPartialSibling(names_);
    const Writers writers = findWriters(source, names_);
    facts.procfs = writers.procfs;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::string& name = names_[i];
        if (partial.contains(name)) {
            facts.items.push_back({name, Reason::partialSibling, std::nullopt});
        } else if (writers.names.contains(name)) {
            facts.items.push_back({name, Reason::openForWriting, std::nullopt});
        } else if (settle.count() > 0 && newest_[i]) {
            const TimePoint changed = *newest_[i];
            // With a settle time of 60 seconds and a scan from 12:00:00 to 12:00:30, changes after
            // 11:59:00 and up to 12:01:30 count. One at 11:59:30 settles at 12:00:30.
            if (changed > started - settle && changed <= finished + settle)
                facts.items.push_back({name, Reason::recentlyChanged, changed + settle});
        }
    }
    return facts;
}

// The lambda refers to `rows` without copying, which holds because the other form uses it before
// it returns.
MoveCheck MoveCheck::prepare(const std::string& workFolder, const std::vector<PlanEntry>& rows) {
    return prepare(workFolder, [&rows](const std::function<void(const std::string&)>& each) {
        for (const auto& row : rows) each(row.source);
    });
}

// Groups the sources by parent folder, so that /proc is walked and the folder listed once per
// folder, not once per item. When no facts can be loaded, settle_ keeps its initial value.
MoveCheck MoveCheck::prepare(
    const std::string& workFolder,
    const std::function<void(const std::function<void(const std::string&)>&)>& sources) {
    MoveCheck check;
    if (const auto facts = load(workFolder)) check.settle_ = facts->settle;
    std::map<std::string, std::vector<std::string>> byFolder;
    sources([&byFolder](const std::string& source) {
        byFolder[parentPath(source)].emplace_back(lastComponent(source));
    });
    for (auto& [folder, planned] : byFolder) {
        const Writers writers = findWriters(folder, planned);
        // Stored as joined paths, the form in which stillBeingWritten looks up its source.
        for (const auto& name : writers.names) check.held_.insert(joinPath(folder, name));
        std::vector<std::string> names;
        // The folder's whole listing is needed, since a partial file beside a planned item need
        // not be in the plan itself.
        if (UniqueFd listed(openFolder(folder)); listed.valid()) {
            std::vector<FolderEntry> entries;
            listFolder(listed.get(), entries);
            for (auto& entry : entries) names.push_back(std::move(entry.name));
        }
        check.partialKeys_.emplace(folder, partialDownloadsFor(names));
    }
    return check;
}

// Every early return hands back `watch` with `probe` as constructed. It is cleared only at the
// end, once the watch stands and the listing has shown no partial name.
MoveCheck::PartialWatch MoveCheck::watchFolder(int folder, const struct stat& folderStat) {
    PartialWatch watch;
    // Only where every change comes through this kernel: a network, FUSE or overlay file system
    // changes beneath its watches.
    struct statfs fs {};
    if (sys().fstatfs(folder, &fs) != 0 || !watchesSeeEveryChange(fs)) return watch;
    UniqueFd events(sys().inotifyInit1(IN_NONBLOCK | IN_CLOEXEC));
    if (!events.valid()) return watch;
    // The watch is set through the descriptor, on this very folder, before it is listed: a name
    // made after the listing is then told by the watch.
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    struct stat st {};
    // The two events cover names that are created and names that are moved in. The status check
    // confirms that the path through /proc led to the folder the caller means; otherwise the
    // silence of the watch would prove nothing about it.
    if (sys().inotifyAddWatch(events.get(), self.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) <
            0 ||
        sys().fstatat(AT_FDCWD, self.c_str(), &st, 0) != 0 || st.st_dev != folderStat.st_dev ||
        st.st_ino != folderStat.st_ino)
        return watch;
    // Opening "." anew gives the listing a read position of its own, apart from that of `folder`.
    const UniqueFd listed(sys().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!listed.valid()) return watch;
    std::vector<FolderEntry> entries;
    if (listFolder(listed.get(), entries) != 0) return watch;
    // The watch reports only names that appear later, so one already present means this folder has
    // to be probed.
    for (const FolderEntry& entry : entries)
        if (mayBePartialName(entry.name)) return watch;
    watch.events = std::move(events);
    watch.probe = false;
    return watch;
}

// False lets the caller skip the probes by name, as no possible partial name was listed or
// reported since. True says only that it must look.
bool MoveCheck::mayHavePartialBeside(int folder, const struct stat& folderStat) const {
    const auto key = std::make_pair(folderStat.st_dev, folderStat.st_ino);
    auto at = watches_.find(key);
    if (at == watches_.end()) {
        // Folders whose watch could not be set up keep their entry and count too. Once 16 entries
        // exist, a further folder gets none and is probed on each call.
        if (watches_.size() >= maxWatches) return true;
        at = watches_.emplace(key, watchFolder(folder, folderStat)).first;
    }
    PartialWatch& watch = at->second;
    // The names made since the last look; a lost event, or a watch ended, leaves only looking.
    alignas(struct inotify_event) char buffer[4096];
    while (!watch.probe) {
        const ssize_t n = sys().read(watch.events.get(), buffer, sizeof buffer);
        // The queue is drained: the one way out of this loop that leaves `probe` false.
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            watch.probe = true;
            break;
        }
        // One read may return several events, each a 16-byte header followed by `len` bytes of
        // name padded with nulls. A `len` of 16 moves the offset by 32, and strnlen cuts the
        // padding off the name.
        for (std::size_t offset = 0;
             offset + sizeof(struct inotify_event) <= static_cast<std::size_t>(n);) {
            struct inotify_event event {};
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof event;
            offset += sizeof event + event.len;
            // An overflow has lost names, and the other two flags mean that the watch is over;
            // from then on silence no longer shows that nothing was made.
            if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) != 0 ||
                offset > static_cast<std::size_t>(n) ||
                (event.len > 0 &&
                 mayBePartialName(std::string_view(name, ::strnlen(name, event.len)))))
                watch.probe = true;
        }
    }
    // `probe` is not cleared again for this folder, so the events are of no more use and the
    // closed descriptor is not read again.
    if (watch.probe) watch.events.reset();
    return watch.probe;
}

// `parent` must be an open descriptor of the folder holding `source`, and `parentStat` its status.
// The first sign found ends the check. held_ is not refreshed, so an item that had a writer during
// prepare stays held for as long as this MoveCheck is used.
bool MoveCheck::stillBeingWritten(int parent, const struct stat& parentStat,
                                  const std::string& source) const {
    if (held_.contains(source)) return true;
    const std::string folder = parentPath(source);
    const std::string name(lastComponent(source));

    // A partial file beside it: the exact names now, the browsers' longer forms as listed when
    // apply started.
    struct stat st {};
    if (mayHavePartialBeside(parent, parentStat)) {
        for (const std::string_view suffix : partialSuffixes) {
            const std::string partial = name + std::string(suffix);
            // Any kind of entry under that name counts, a folder or a link included, as only the
            // call's success matters.
            if (sys().fstatat(parent, partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        }
    }
    if (const auto listed = partialKeys_.find(folder);
        listed != partialKeys_.end() && listed->second.contains(nameKey(name)))
        return true;

    // An item that cannot be looked at gives no further sign of a writer.
    if (sys().fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(st.st_mode) && leaseSaysWritten(parent, name, &fileSystems_) == true) return true;
    if (settle_.count() > 0) {
        const TimePoint now = std::chrono::system_clock::now();
        // The window lies around the present, not around the scan: with 60 seconds at 12:10:00,
        // times after 12:09:00 and up to 12:11:00 count.
        const TimePoint after = now - settle_;
        const TimePoint until = now + settle_;
        if (const auto time = parseManifestTimestamp(manifestMtime(st)))
            if (*time > after && *time <= until) return true;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW keeps the walk inside the item should a link have taken the folder's
            // place since the status was read.
            UniqueFd top(sys().openat(parent, name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
            if (top.valid() && changedBelow(top.get(), after, until, 0)) return true;
        }
    }
    return false;
}

}  // namespace pallisto::StillWriting
