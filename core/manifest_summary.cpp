#include "core/manifest_summary.h"

#include "core/credential_content.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/rules.h"

namespace pallisto {

namespace {

// Adds rows to a summary one at a time. The sizes of all files are added up as they come, so
// that no folder's total nor any sum of top-level sizes can overflow: a manifest whose sizes
// do not add up in 63 bits is damaged, and refused at the row that overflows.
class SummaryBuilder {
  public:
    explicit SummaryBuilder(ManifestSummary& summary, bool keepTopLevel = true,
                            const std::function<void(ManifestEntry&&)>* topLevelSink = nullptr)
        : summary_(summary), keepTopLevel_(keepTopLevel), topLevelSink_(topLevelSink) {}

    void add(const ManifestFile::RowView& row) {
        ++row_;
        const bool topLevel = row.path.find('/') == std::string_view::npos;
        if (topLevel && topLevelSink_)
            (*topLevelSink_)(row.entry());
        else if (topLevel)
            summary_.topLevel.push_back(row.entry());
        if (row.kind != EntryKind::file) return;
        const std::int64_t size = parseInt64(row.size).value_or(0);
        count(size);
        if (!topLevel) addBelow(row.path, size, row.flags == Rules::contentFlag);
    }

    void add(const ManifestEntry& entry) {
        ++row_;
        const bool topLevel = entry.path.find('/') == std::string::npos;
        if (topLevel && keepTopLevel_) summary_.topLevel.push_back(entry);
        if (entry.kind != EntryKind::file) return;
        count(entry.size.value_or(0));
        if (!topLevel) addBelow(entry.path, entry.size.value_or(0), entry.hasCredentialContent());
    }

  private:
    void count(std::int64_t size) {
        if (__builtin_add_overflow(all_, size, &all_)) overflowed();
    }

    [[noreturn]] void overflowed() const {
        throw PallistoError::manifestInvalid("bad row " + std::to_string(row_));
    }

    void addBelow(std::string_view path, std::int64_t size, bool credentialContent) {
        const std::string_view folder = path.substr(0, path.find('/'));
        // A folder's rows come one after another in walk order: its totals are looked up once.
        if (last_ == nullptr || folder != lastFolder_) {
            lastFolder_.assign(folder);
            last_ = &summary_.folders[lastFolder_];
        }
        if (__builtin_add_overflow(last_->bytes, size, &last_->bytes)) overflowed();
        if (!last_->flagged && (credentialContent || Rules::isCredentialLike(lastComponent(path))))
            last_->flagged = true;
    }

    ManifestSummary& summary_;
    bool keepTopLevel_;
    const std::function<void(ManifestEntry&&)>* topLevelSink_;
    std::string lastFolder_;
    FolderTotals* last_ = nullptr;
    // The row being added, counted as the decoder counts them: the header is row 1.
    std::size_t row_ = 1;
    std::int64_t all_ = 0;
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

ManifestSummary ManifestSummary::load(const std::string& path,
                                      const std::function<void(ManifestEntry&&)>& topLevel,
                                      const std::function<void()>& restart) {
    ManifestSummary summary;
    SummaryBuilder builder(summary, true, &topLevel);
    const auto mode =
        ManifestFile::scanFile(path, [&](const ManifestFile::RowView& row) { builder.add(row); });
    if (mode) {
        summary.mode = *mode;
        return summary;
    }
    // As load: read again whole for the error, or as it is now when it changed in between.
    restart();
    ManifestSummary whole = fromText(ManifestFile::readText(path));
    for (auto& entry : whole.topLevel) topLevel(std::move(entry));
    whole.topLevel = {};
    return whole;
}

}  // namespace pallisto
