#include "core/manifest_summary.h"

#include "core/credential_content.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/rules.h"

namespace pallisto {

namespace {

// Adds rows to a summary one at a time.
class SummaryBuilder {
  public:
    explicit SummaryBuilder(ManifestSummary& summary, bool keepTopLevel = true)
        : summary_(summary), keepTopLevel_(keepTopLevel) {}

    void add(const ManifestFile::RowView& row) {
        if (row.path.find('/') == std::string_view::npos)
            summary_.topLevel.push_back(row.entry());
        else if (row.kind == EntryKind::file)
            addBelow(row.path, parseInt64(row.size).value_or(0), row.flags == Rules::contentFlag);
    }

    void add(const ManifestEntry& entry) {
        if (entry.path.find('/') == std::string::npos) {
            if (keepTopLevel_) summary_.topLevel.push_back(entry);
        } else if (entry.kind == EntryKind::file)
            addBelow(entry.path, entry.size.value_or(0), entry.hasCredentialContent());
    }

  private:
    void addBelow(std::string_view path, std::int64_t size, bool credentialContent) {
        const std::string_view folder = path.substr(0, path.find('/'));
        // A folder's rows come one after another in walk order: its totals are looked up once.
        if (last_ == nullptr || folder != lastFolder_) {
            lastFolder_.assign(folder);
            last_ = &summary_.folders[lastFolder_];
        }
        last_->bytes += size;
        if (!last_->flagged && (credentialContent || Rules::isCredentialLike(lastComponent(path))))
            last_->flagged = true;
    }

    ManifestSummary& summary_;
    bool keepTopLevel_;
    std::string lastFolder_;
    FolderTotals* last_ = nullptr;
};

}  // namespace

FolderTotals ManifestSummary::totalsOf(std::string_view name) const {
    const auto it = folders.find(std::string(name));
    return it == folders.end() ? FolderTotals{} : it->second;
}

ManifestSummary ManifestSummary::of(const std::vector<ManifestEntry>& entries, RunMode mode) {
    ManifestSummary summary;
    summary.mode = mode;
    SummaryBuilder builder(summary);
    for (const auto& e : entries) builder.add(e);
    return summary;
}

FolderTotalsByName folderTotals(const std::vector<ManifestEntry>& entries) {
    ManifestSummary summary;
    SummaryBuilder builder(summary, false);
    for (const auto& e : entries) builder.add(e);
    return std::move(summary.folders);
}

ManifestSummary ManifestSummary::fromText(std::string_view text) {
    ManifestSummary summary;
    SummaryBuilder builder(summary);
    // Where the one pass stops, the decoder gives the error.
    if (!ManifestFile::scan(text, [&](const ManifestFile::RowView& row) { builder.add(row); }))
        return of(ManifestFile::decode(text), ManifestFile::mode(text));
    summary.mode = ManifestFile::mode(text);
    return summary;
}

ManifestSummary ManifestSummary::load(const std::string& path) {
    ManifestSummary summary;
    SummaryBuilder builder(summary);
    const auto mode =
        ManifestFile::scanFile(path, [&](const ManifestFile::RowView& row) { builder.add(row); });
    // A file the one pass refused is read again whole for the error it gets; one that changed
    // between the two reads counts as it is read now.
    if (!mode) return fromText(ManifestFile::readText(path));
    summary.mode = *mode;
    return summary;
}

}  // namespace pallisto
