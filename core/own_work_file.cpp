/*
 * Decides whether a manifest or plan already at a location may be overwritten. The name is tested
 * first, then the kind of file without following a link, and last the opening bytes, whose first
 * line must equal the header the codec produces for that kind of file. A refusal is thrown as
 * outputExists; a plain return means the write may go ahead.
 */
#include "core/own_work_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "core/codec.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/sys.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

// The first line of `text` without its line ending, and the rest after it.
std::string_view firstLine(std::string_view text, std::string_view* rest = nullptr) {
    // Without a newline the whole text is the line and the rest is empty; "a,b\r\nc" gives "a,b"
    // and "c".
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (rest != nullptr) *rest = end == std::string_view::npos ? "" : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string headerLine(const std::vector<std::string>& header) {
    std::string line;
    Codec::appendRow(line, header);
    line.pop_back();
    return line;
}

}  // namespace

void checkReplaceable(const std::string& location) {
    const std::string_view name = lastComponent(location);
    const bool manifest = name == Workflow::manifestName;
    if (!manifest && name != Workflow::planName) return;
    struct stat st {};
    if (sys().fstatat(AT_FDCWD, location.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throwIfResourceExhaustion(errno, "fstatat", location);
        throw PallistoError::outputExists(location);
    }
    if (!S_ISREG(st.st_mode)) throw PallistoError::outputExists(location);
    // The path may have changed since fstatat: O_NOFOLLOW refuses a link put there meanwhile, and
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO.
    const UniqueFd fd(
        sys().open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.valid()) {
        throwIfResourceExhaustion(errno, "open", location);
        throw PallistoError::outputExists(location);
    }
    // The marker and the header fit well within this; a longer first line is not ours.
    std::string head(4096, '\0');
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or the file ends.
    while (got < head.size()) {
        const ssize_t n = sys().read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0) throw PallistoError::outputExists(location);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    std::string_view text = head;
    if (manifest && text.starts_with(ManifestFile::modeMarkerPrefix)) firstLine(text, &text);
    const std::string expected = headerLine(manifest ? ManifestFile::header() : PlanFile::header());
    if (firstLine(text) != expected) throw PallistoError::outputExists(location);
}

}  // namespace pallisto
