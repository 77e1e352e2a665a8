/*
 * Gives each watched source a private folder and keeps its state there as small files. The
 * folder's name is the escaped source path, so it can be worked out again from the source alone,
 * and readOptions uses that to check that the two belong together. Readers go through
 * readOwnedFile, which refuses a link, another owner or a file others may write, and take a
 * missing file as nothing stored yet. Writers replace a whole file through writeWorkFile. Nothing
 * is cached between calls, so a caller that reads, changes and writes back needs the folder's
 * lock.
 */
#include "core/watch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/codec.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "core/setup_check.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

constexpr std::string_view watchFolderName = "watch";

// The hyphen is not free, since it stands for the slash: a literal one becomes \x2d and the two
// stay apart. A dot is escaped only as the first byte, so "." and ".." cannot come out as folder
// names.
bool isEscapeFree(unsigned char c, bool first) {
    if (c == '.') return !first;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_';
}

// Takes the whole text or nothing: "12x", " 12", "+12", an empty text, a negative number and one
// beyond 64 bits all give nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Refuses what another user could have put there or can change: a link, something that is not
// of `type`, another owner, or write permission for the group or others.
void checkOwned(const struct stat& st, mode_t type, const std::string& path) {
    if ((st.st_mode & S_IFMT) != type)
        throw WatchError("refused " + path + ": it is not a " +
                         (type == S_IFDIR ? "folder" : "regular file"));
    if (st.st_uid != geteuid())
        throw WatchError("refused " + path + ": it belongs to another user");
    // Reading by others is allowed: mode 0644 passes, 0664 is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw WatchError("refused " + path + ": others may write to it");
}

void checkOwnedFolder(const std::string& path) {
    const auto st = linkStatus(path);
    if (!st) throw WatchError("cannot read the watch folder " + path);
    checkOwned(*st, S_IFDIR, path);
}

// An item that already exists passes mkdir as EEXIST and is then judged by checkOwnedFolder, so a
// file or another user's folder put there first is refused instead of used.
void makePrivateFolder(const std::string& path) {
    if (sys().mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throwSystemError(errno, "mkdir", path);
    syncDirectory(parentPath(path));
    checkOwnedFolder(path);
}

// A small file of this user's in a watch folder, read without following a link; nothing when
// it does not exist.
std::optional<std::string> readOwnedFile(const std::string& path) {
    // O_NOFOLLOW turns a link in the last component into ELOOP. O_NONBLOCK keeps the open from
    // waiting for a writer when the item is a FIFO, which checkOwned then refuses.
    const int fd = sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw WatchError("refused " + path + ": it is a symbolic link");
        throwSystemError(errno, "open", path);
    }
    UniqueFd owned(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so the file that is checked is the one that is read
    // even if the name is replaced meanwhile.
    if (sys().fstat(fd, &st) != 0) throwSystemError(errno, "fstat", path);
    checkOwned(st, S_IFREG, path);
    auto text = readToEnd(fd, st, path);
    if (!text || !isValidUtf8(*text)) throw WatchError("cannot read " + path);
    return text;
}

// Nothing means only that the file is missing; one that is there but cannot be decoded throws, so
// callers may treat nothing as "not written yet".
std::optional<Table> readTable(const std::string& path) {
    const auto text = readOwnedFile(path);
    if (!text) return std::nullopt;
    auto table = Codec::decode(*text);
    if (!table) throw WatchError("cannot decode " + path);
    return table;
}

}  // namespace

// "/home/a-b//.x/" loses its outer slashes and becomes "home-a\x2db-.x". The leading dot rule
// looks at the whole path, not at each component, so the dot of ".x" stays.
std::string Watch::escapedPath(std::string_view path) {
    std::string trimmed(path);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string_view rest(trimmed);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Both an empty path and one of slashes alone end here. No other path gives a bare "-", as a
    // folder named "-" is escaped to "\x2d".
    if (rest.empty()) return "-";
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool first = true;
    bool slash = false;
    for (const char ch : rest) {
        if (ch == '/') {
            // Runs of slashes count as one, as the service manager simplifies the path.
            if (!slash) out += '-';
            slash = true;
            continue;
        }
        slash = false;
        // Where char is signed, a byte above 0x7f would be negative and index outside hex. As
        // unsigned, the two UTF-8 bytes of "é" give "\xc3\xa9".
        const auto c = static_cast<unsigned char>(ch);
        if (isEscapeFree(c, first)) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
        first = false;
    }
    return out;
}

std::string Watch::watchRoot() {
    return joinPath(Workflow::defaultOutDirectory(), watchFolderName);
}

std::string Watch::folderFor(const std::string& source) {
    const std::string name = escapedPath(source);
    // The limit applies after escaping, where one byte may take four characters: 58 spaces make
    // 232 and fit, 59 make 236 and are refused.
    if (name.size() > longestName)
        throw WatchError("the path of " + source + " is too long to be watched");
    return joinPath(watchRoot(), name);
}

void Watch::ensureFolder(const std::string& folder) {
    const std::string root = parentPath(folder);
    const std::string data = parentPath(root);
    // mkdir makes one level at a time, so the order is fixed: the data folder, the watch root in
    // it, then the source's own folder.
    if (!isDirectory(data)) createDirectories(data, 0700);
    makePrivateFolder(root);
    makePrivateFolder(folder);
}

// Writes a header and one key and value per row. An absent option gets no row, so readOptions
// leaves its default, and each excluded name gets a row of its own, which keeps their order.
void Watch::writeOptions(const std::string& folder, const WatchOptions& options) {
    Table table{{"key", "value"}, {"source", options.source}};
    if (options.root) table.push_back({"root", "yes"});
    if (options.dest) table.push_back({"dest", *options.dest});
    for (const std::string& name : options.exclude) table.push_back({"exclude", name});
    if (options.olderThanDays)
        table.push_back({"older-than", std::to_string(*options.olderThanDays)});
    table.push_back({"settle", std::to_string(options.settle.count())});
    if (options.everyMinutes) table.push_back({"every", std::to_string(*options.everyMinutes)});
    writeWorkFile(Codec::encode(table), joinPath(folder, optionsName), true);
}

std::optional<WatchOptions> Watch::readOptions(const std::string& folder) {
    checkOwnedFolder(folder);
    const std::string path = joinPath(folder, optionsName);
    const auto table = readTable(path);
    if (!table) return std::nullopt;
    const auto bad = [&](const std::string& what) {
        return WatchError("cannot use " + path + ": " + what);
    };
    if (table->empty() || (*table)[0] != Row{"key", "value"}) throw bad("unexpected header");
    WatchOptions options;
    for (std::size_t i = 1; i < table->size(); ++i) {
        const Row& row = (*table)[i];
        // Messages count rows from 1 with the header as the first, so index 1 is reported as row
        // 2.
        if (row.size() != 2) throw bad("bad row " + std::to_string(i + 1));
        const std::string& key = row[0];
        const std::string& value = row[1];
        // A key that occurs twice takes its last value, except "exclude", which adds up.
        if (key == "source") {
            options.source = value;
        } else if (key == "dest") {
            options.dest = value;
        } else if (key == "root") {
            options.root = value == "yes";
        } else if (key == "exclude") {
            options.exclude.push_back(value);
        } else if (key == "older-than" || key == "settle" || key == "every") {
            const auto number = wholeNumber(value);
            if (!number) throw bad("bad number in row " + std::to_string(i + 1));
            if (key == "older-than") options.olderThanDays = *number;
            if (key == "settle") options.settle = std::chrono::seconds(*number);
            if (key == "every") options.everyMinutes = *number;
        } else {
            // An unknown key stops the reading, so no batch runs with an option silently dropped.
            throw bad("unknown key " + key);
        }
    }
    // Equal flags are the two bad cases: root with a dest (true and true), and neither of them
    // (false and false).
    if (options.source.empty() || options.source[0] != '/' ||
        options.root == options.dest.has_value())
        throw bad("it names no source, or not exactly one of dest and root");
    // Works the folder out again from the stored source, so an options file copied in from another
    // watch folder is refused.
    if (folderFor(options.source) != canonicalURL(folder))
        throw bad("it belongs to another source (" + options.source + ")");
    return options;
}

// A missing file gives an empty set. The loop starts at 1 to pass over the header, and a row
// without exactly one field is skipped rather than refused.
std::set<std::string> Watch::keptNames(const std::string& folder) {
    std::set<std::string> names;
    const auto table = readTable(joinPath(folder, keptNamesName));
    if (!table) return names;
    for (std::size_t i = 1; i < table->size(); ++i)
        if ((*table)[i].size() == 1) names.insert((*table)[i][0]);
    return names;
}

// Reads, merges and rewrites the whole file, which is why the lock is needed: two callers at once
// could each lose the other's names.
void Watch::rememberKeptNames(const std::string& folder, const std::set<std::string>& names) {
    std::set<std::string> all = keptNames(folder);
    const std::size_t before = all.size();
    for (const std::string& name : names) all.insert(nameKey(name));
    // The set only grows, so an equal size means that nothing is new and the file can stay
    // untouched.
    if (all.size() == before) return;
    Table table{{"name"}};
    for (const std::string& name : all) table.push_back({name});
    writeWorkFile(Codec::encode(table), joinPath(folder, keptNamesName), true);
}

// Drops the one newline that setAttention adds. An empty marker gives an empty string, not
// nothing, so callers must test whether there is a value, not whether it has text.
std::optional<std::string> Watch::attention(const std::string& folder) {
    try {
        auto text = readOwnedFile(joinPath(folder, attentionName));
        if (text && text->ends_with('\n')) text->pop_back();
        return text;
    } catch (const WatchError& error) {
        // A marker that cannot be trusted still stops the batches.
        return std::string(error.what());
    }
}

void Watch::setAttention(const std::string& folder, const std::string& note) {
    writeWorkFile(note + "\n", joinPath(folder, attentionName), true);
}

void Watch::clearAttention(const std::string& folder) {
    const std::string path = joinPath(folder, attentionName);
    if (sys().unlink(path.c_str()) != 0 && errno != ENOENT) throwSystemError(errno, "unlink", path);
    // Without this sync a crash could bring the removed marker back and stop the batches again.
    syncDirectory(folder);
}

// Unlike attention, this lets a WatchError through to the caller.
std::optional<std::string> Watch::noticed(const std::string& folder) {
    auto text = readOwnedFile(joinPath(folder, noticedName));
    if (text && text->ends_with('\n')) text->pop_back();
    return text;
}

void Watch::setNoticed(const std::string& folder, const std::string& what) {
    writeWorkFile(what + "\n", joinPath(folder, noticedName), true);
}

std::vector<std::string> Watch::watchFolders(bool withOptions) {
    std::vector<std::string> folders;
    const std::string root = watchRoot();
    if (!isDirectory(root)) return folders;
    for (const std::string& name : folderNames(root)) {
        const std::string folder = joinPath(root, name);
        // Looks at the entry itself, so a link to a folder is not listed.
        const auto st = linkStatus(folder);
        if (st && S_ISDIR(st->st_mode) &&
            (!withOptions || itemExists(joinPath(folder, optionsName))))
            folders.push_back(folder);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<ArchivedRun> Watch::automaticRuns(std::int64_t limit) {
    std::vector<ArchivedRun> runs;
    for (const std::string& folder : watchFolders(false)) {
        // The limit goes to each folder and is applied again after the merge, because all of the
        // newest runs may come from one folder. With a limit of 2 and three folders, up to 6 runs
        // are gathered and 2 kept.
        for (ArchivedRun& run : Workflow::archivedRuns(folder, limit)) {
            run.automatic = true;
            runs.push_back(std::move(run));
        }
    }
    // Runs of the same date are ordered by log, so the cut below picks the same ones each time.
    std::sort(runs.begin(), runs.end(), [](const ArchivedRun& a, const ArchivedRun& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.logURL > b.logURL;
    });
    if (limit >= 0 && runs.size() > static_cast<std::size_t>(limit))
        runs.resize(static_cast<std::size_t>(limit));
    return runs;
}

std::vector<ArchivedRun> Watch::withAutomaticRuns(std::vector<ArchivedRun> runs,
                                                  std::int64_t limit) {
    for (ArchivedRun& run : automaticRuns(limit)) runs.push_back(std::move(run));
    // The sort is stable and the automatic runs were appended last, so on equal dates the runs
    // passed in stay ahead.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ArchivedRun& a, const ArchivedRun& b) { return a.date > b.date; });
    if (limit >= 0 && runs.size() > static_cast<std::size_t>(limit))
        runs.resize(static_cast<std::size_t>(limit));
    return runs;
}

// Leaves deviceOf unset; checkSource fills it in for its own check.
PlanRequest Watch::planRequest(const WatchOptions& options, const std::string& work) {
    return PlanRequest{
        .source = options.source,
        .dest = options.dest,
        .outDir = work,
        .root = options.root,
        .exclude = options.exclude,
        .olderThanDays = options.olderThanDays,
    };
}

void Watch::checkSource(const WatchOptions& options, const DeviceOf& deviceOf) {
    // A folder that is no heap of files is never tidied unattended, whatever --anyway would
    // allow by hand.
    if (const auto risk = SetupCheck::sourceRisk(options.source))
        throw WatchError("not watching " + options.source + ": " + SetupCheck::riskReason(*risk) +
                         ", which is never tidied automatically");
    // Only the folder's path is needed here. WatchUnits::enable calls this before the folder is
    // made, so a refused source leaves none behind.
    const std::string work = folderFor(canonicalURL(options.source));
    PlanRequest request = planRequest(options, work);
    request.deviceOf = deviceOf;
    Workflow::checkPlanRequest(request);
    // Only the missing exclusive rename blocks a watch; other issues found here are passed over.
    for (const SetupIssue issue :
         SetupCheck::issues(options.source, options.dest, work, deviceOf)) {
        if (issue == SetupIssue::cannotRenameExclusively)
            throw WatchError("the file system of " + options.dest.value_or(options.source) +
                             " cannot rename without replacing, so nothing could be moved");
    }
}

}  // namespace pallisto
