// The review screen over a plan of 100,000 rows, offscreen: building the table (model, proxy
// and the screen's view), a search keystroke, clearing the search, each filter, each order,
// the group toggle, select-all followed by a filter change, an edit of 10,000 rows, and
// Keep in Place on 1,000, 10,000 and 100,000 selected rows of the grouped table (every
// section open), which moves them between sections; and the resident memory the table adds. The
// same steps are measured on the stock form, a QStandardItemModel of the texts under a plain
// locale-aware QSortFilterProxyModel and a QTreeView, and the ratios printed. Medians of five runs,
// each followed by repainting. Usage: review_bench [FOLDER]   (default: a folder in the system's
// temporary folder, kept between runs so the fixture is built only once)
#include <QApplication>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "app/model/localizer.h"
#include "app/model/plan_table_model.h"
#include "app/model/plan_table_proxy.h"
#include "app/model/session_model.h"
#include "app/model/texts.h"
#include "app/ui/review_view.h"
#include "core/manifest_file.h"
#include "core/plan_file.h"
#include "core/timestamp.h"

namespace fs = std::filesystem;
using namespace pallisto;
using namespace pallisto::app;

namespace {

// The review screen's table, found as the tests find it.
QTreeView* planTable(ReviewView& view) {
    // The name is looked up again after each rebuild of the view. The pointer belongs to the view
    // and dangles once that view is reset.
    return view.findChild<QTreeView*>(QStringLiteral("planTable"));
}

// The edit steps below index rows up to this count, and the 10,000-row edit takes every tenth row,
// so ten times editCount must not exceed it.
constexpr int rowCount = 100'000;
constexpr int editCount = 10'000;
// Every fixture file is written empty, so one digest serves all manifest and plan rows.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One category of fixture row: the file's extension, the folder its plan row sends it to, and the
// rule the plan gives as the reason.
struct Kind {
    const char* extension;
    const char* folder;
    PlanRule rule;
};
// Row i takes entry i % 8, so each entry gets 12,500 of the 100,000 rows. The pdf extension
// appears twice: the last entry sends its files to _duplicates under the duplicate rule, the first
// to doc. A new folder here must also be added to the list of folders buildFixture creates.
constexpr std::array<Kind, 8> kinds{{{"pdf", "doc", PlanRule::byExtension},
                                     {"jpg", "media", PlanRule::byExtension},
                                     {"zip", "zip", PlanRule::byExtension},
                                     {"dmg", "dmg", PlanRule::byExtension},
                                     {"txt", "doc", PlanRule::byExtension},
                                     {"mp3", "media", PlanRule::byExtension},
                                     {"bin", "other", PlanRule::other},
                                     {"pdf", "_duplicates", PlanRule::duplicate}}};
// The word changes every 7 rows while the kind changes every row, so words and kinds mix over a
// cycle of 56 rows. Row 7 is "holiday photo 7.pdf" under the duplicate rule, row 8 is "holiday
// photo 8.pdf" under byExtension. "Report" begins 12,502 names, which are the ones the search for
// "rep" finds by name.
constexpr std::array<const char*, 8> words{"Report", "holiday photo", "Invoice", "setup",
                                           "notes",  "Track",         "data",    "Kopya"};

// The stream is a temporary, so the file is flushed and closed before the function returns. An
// empty text still creates the file, which is how the source files and the marker are made.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Real empty files in the source (root mode) with a fixed modification time, their manifest
// and a plan spread over the categories.
void buildFixture(const std::string& base) {
    const std::string source = base + "/source";
    const std::string work = base + "/work";
    // The marker is written last, so a build that was interrupted is done again over the files
    // already there. It records nothing about the contents: after a change to rowCount, kinds or
    // words, delete the folder, or the old fixture is used.
    if (fs::exists(work + "/ready")) return;
    std::fprintf(stderr, "building the fixture in %s\n", base.c_str());
    fs::create_directories(source);
    fs::create_directories(work);
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    // The same second goes to the files through utimensat and, as text, into the manifest, so the
    // recorded times match the disk. Change both together.
    const std::string mtime = formatManifestTimestamp(when);
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
    for (int i = 0; i < rowCount; ++i) {
        const Kind& kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
        const std::string name =
            std::string(words[static_cast<std::size_t>(i / 7) % words.size()]) + " " +
            std::to_string(i) + "." + kind.extension;
        const std::string path = source + "/" + name;
        writeText(path, "");
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        manifest.push_back(ManifestEntry{name, EntryKind::file, 0, mtime, emptyDigest, "", ""});
        std::string note = kind.rule == PlanRule::duplicate ? "duplicate of x.pdf" : "";
        // Sizes run from 0 to 4,999 and then repeat, so each size is shared by 20 rows and an
        // order by size has many ties to settle.
        plan.push_back(PlanEntry{path, source + "/" + kind.folder + "/" + name, kind.rule,
                                 std::int64_t{i % 5000}, emptyDigest, note});
    }
    for (const char* folder : {"doc", "media", "zip", "dmg", "other", "_duplicates"}) {
        fs::create_directories(source + "/" + folder);
    }
    writeText(work + "/manifest.csv", ManifestFile::encode(manifest, RunMode::root));
    writeText(work + "/plan.csv", PlanFile::encode(plan));
    writeText(work + "/ready", "");
}

// The steady clock has no meaningful zero, so only differences between two calls are of use; it
// does not jump when the system time is changed.
double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs `body` then lets the view repaint; the median of `runs` (each preceded by `reset`).
double medianMs(int runs, const std::function<void()>& reset, const std::function<void()>& body,
                QWidget* shown) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (reset) reset();
        // Events left by the reset are handled before the clock starts, so their cost is not
        // charged to the body. The second round of events, inside the timed part, catches work the
        // body only queued.
        QApplication::processEvents();
        const double start = nowMs();
        body();
        // repaint() draws at once, where update() would only queue it. With a null widget just the
        // queued events are timed, which suits edits without a screen and builds whose widget does
        // not exist yet when the arguments are evaluated.
        if (shown) shown->repaint();
        QApplication::processEvents();
        times.push_back(nowMs() - start);
    }
    std::sort(times.begin(), times.end());
    // For an odd number of runs this is the middle value: index 2 of five, index 1 of three. An
    // even number would give the upper of the two middle values.
    return times[times.size() / 2];
}

// Memory in use on the heap: unlike the resident size, it is not hidden by pages an earlier
// step freed and the allocator kept.
double heapMb() {
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks are mapped separately by the allocator and counted in hblkhd, not in uordblks,
    // so both are needed. The result is in decimal megabytes.
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

double residentMb() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The first two fields of statm are the total and the resident size, both in pages: 3,000
        // resident pages of 4,096 bytes give 12.3 MB. If the file cannot be opened or read the
        // result is 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// A budget or stock of 0 means there is none, and that part is left out. The ratio is our time
// over the stock time, so 50 ms against 200 ms prints 0.25 and a value below 1 means ours is
// faster.
void line(const char* what, double ms, double budget, double stock = 0) {
    std::printf("%-34s %8.1f ms", what, ms);
    if (budget > 0) std::printf("  (budget %4.0f ms)", budget);
    if (stock > 0) std::printf("  stock %8.1f ms  ratio %6.2f", stock, ms / stock);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // This must come before QApplication is constructed, because the platform plugin is chosen
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string base =
        argc > 1 ? argv[1] : (fs::temp_directory_path() / "pallisto-review-bench").string();
    buildFixture(base);
    const std::string source = base + "/source";
    const std::string work = base + "/work";

    // Settings live in a folder removed at exit, so the run neither reads nor changes the user's
    // own. The language is fixed as well, since it decides the texts and the locale both forms are
    // built with.
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(languageSettingKey), QStringLiteral("en"));
    // No bus connection is opened under this name, so the localizer gets a disconnected one and
    // the run does not depend on a desktop session.
    Localizer localizer(settings, QDBusConnection(QStringLiteral("none")));
    SessionModel session(settings);
    session.acceptDroppedFolder(work, FolderRole::work);
    session.acceptDroppedFolder(source, FolderRole::source);
    // loadPlan returns an empty optional on success; a value is the failure to report.
    if (auto failure = session.review().loadPlan()) {
        std::fprintf(stderr, "cannot load the plan: %s\n",
                     qPrintable(errorText(localizer.strings(), *failure)));
        return 1;
    }
    std::printf("rows %zu, problems %lld\n", session.review().rows().size(),
                static_cast<long long>(session.review().problemCount()));

    // ---- Ours.
    const double memoryBefore = residentMb();
    const double heapBefore = heapMb();
    std::unique_ptr<ReviewView> view;
    // The old view is destroyed in the untimed reset, so one view exists at a time and only
    // construction, showing and the first events are timed. The fifth view stays alive, which the
    // memory readings just after and the steps below rely on.
    const double build = medianMs(
        5, [&] { view.reset(); },
        [&] {
            view = std::make_unique<ReviewView>(session, localizer);
            view->resize(1100, 700);
            view->show();
        },
        nullptr);
    const double memoryAfter = residentMb();
    const double heapAfter = heapMb();
    view->setGrouped(false);
    QApplication::processEvents();
    // Valid until view is reset before the bare edits; later steps look the table up again.
    QWidget* table = planTable(*view);

    // Each step measured flat (every row in one list: the heaviest form).
    const double keystroke = medianMs(
        5, [&] { view->setSearch({}); }, [&] { view->setSearch(QStringLiteral("rep")); }, table);
    const double clear = medianMs(
        5, [&] { view->setSearch(QStringLiteral("rep")); }, [&] { view->setSearch({}); }, table);
    std::vector<std::pair<std::string, double>> filters;
    for (RuleFilter filter : allRuleFilters) {
        // The filter "all" is the state each reset returns to, so timing it would measure no
        // change.
        if (filter == RuleFilter::all) continue;
        filters.emplace_back(std::string(rawText(filter)),
                             medianMs(
                                 5, [&] { view->setFilter(RuleFilter::all); },
                                 [&] { view->setFilter(filter); }, table));
    }
    view->setFilter(RuleFilter::all);
    std::vector<std::pair<std::string, double>> orders;
    for (Sorting sorting : {Sorting::size, Sorting::goesTo, Sorting::name}) {
        // The reset picks a different order, so every timed call really has to reorder the rows:
        // size and goesTo start from name, name starts from size.
        const Sorting other = sorting == Sorting::name ? Sorting::size : Sorting::name;
        orders.emplace_back(
            std::string(rawText(sorting)),
            medianMs(
                5, [&] { view->setSorting(other); }, [&] { view->setSorting(sorting); }, table));
    }
    view->setSorting(Sorting::name);
    const double groupOn = medianMs(
        5, [&] { view->setGrouped(false); }, [&] { view->setGrouped(true); }, table);
    const double groupOff = medianMs(
        5, [&] { view->setGrouped(true); }, [&] { view->setGrouped(false); }, table);
    // The selection is made inside the timed part, so the figure covers selecting all rows and
    // then narrowing the table while they are selected.
    const double selectFilter = medianMs(
        5,
        [&] {
            view->setFilter(RuleFilter::all);
            view->setSelection({});
        },
        [&] {
            view->selectAllVisible();
            view->setFilter(RuleFilter::duplicates);
        },
        table);
    view->setFilter(RuleFilter::all);
    view->setSelection({});

    std::set<std::string> editSources;
    for (int i = 0; i < editCount; ++i) {
        // Rows 0, 10, 20 and so on to 99,990. Edits name rows by source path, so the set stays
        // valid whatever order the table shows.
        editSources.insert(session.review().rows()[static_cast<std::size_t>(i * 10)].source);
    }
    // The same edit without any screen: what the session and the core take by themselves.
    view.reset();
    QApplication::processEvents();
    const double bareEdit = medianMs(
        3, [&] { session.review().restoreSuggested(editSources); },
        [&] { session.review().keepInPlace(editSources); }, nullptr);
    // A spread of rows (every kind) for the grouped edits below, and their bare edit.
    std::vector<std::set<std::string>> spreads;
    std::vector<double> bareGroupedEdits;
    for (int count : {1'000, 10'000, 100'000}) {
        std::set<std::string> sources;
        // The step is 100, 10 or 1, so each set is spread over the whole plan: the 1,000 rows are
        // 0, 100, up to 99,900.
        const int step = rowCount / count;
        for (int i = 0; i < count; ++i) {
            sources.insert(session.review().rows()[static_cast<std::size_t>(i * step)].source);
        }
        bareGroupedEdits.push_back(medianMs(
            3, [&] { session.review().restoreSuggested(sources); },
            [&] { session.review().keepInPlace(sources); }, nullptr));
        // medianMs ends on a timed keep, so the rows are put back here for the next count to start
        // from the suggested plan.
        session.review().restoreSuggested(sources);
        // Added in the same order as bareGroupedEdits, since the report pairs the two lists by
        // index.
        spreads.push_back(std::move(sources));
    }
    view = std::make_unique<ReviewView>(session, localizer);
    view->resize(1100, 700);
    view->show();
    view->setGrouped(false);
    QApplication::processEvents();
    // The same edit and number of runs as bareEdit, now with a view listening; the report
    // subtracts one from the other to get the screen's share.
    const double edit = medianMs(
        3, [&] { session.review().restoreSuggested(editSources); },
        [&] { session.review().keepInPlace(editSources); }, planTable(*view));
    session.review().restoreSuggested(editSources);

    // Keep in Place on a spread of rows (every kind) in the grouped table, each section open
    // and the rows selected, as the window does it: they all move to another section. The
    // screen's part is timed from the session's notice of the edit (heard before the screen
    // hears it) to the end of the repaint; the whole action from the button on, too.
    view.reset();
    double noticed = 0;
    // Qt calls slots in the order they were connected, so this must come after the old view is
    // gone and before the new one is made. Connected later, it would run after the view's own
    // handling and leave that out of the time.
    QObject::connect(&session, &SessionModel::changed, [&] {
        // Only the first notice after noticed is set to 0 counts; later ones from the same action
        // do not move the start.
        if (noticed == 0) noticed = nowMs();
    });
    view = std::make_unique<ReviewView>(session, localizer);
    view->resize(1100, 700);
    view->show();
    QApplication::processEvents();
    struct GroupedEdit {
        std::size_t rows;
        double screen;
        double whole;
    };
    std::vector<GroupedEdit> groupedEdits;
    for (const std::set<std::string>& sources : spreads) {
        std::vector<double> screens;
        std::vector<double> wholes;
        for (int run = 0; run < 3; ++run) {
            // Restoring comes first because it moves rows between sections; opening the sections
            // and selecting the rows then apply to the table as it will be when the action starts.
            session.review().restoreSuggested(sources);
            planTable(*view)->expandAll();
            view->setSelection(sources);
            QApplication::processEvents();
            // Cleared only after the events are handled, because the restore above also makes the
            // session report a change, and that time would otherwise be kept as the start.
            noticed = 0;
            const double start = nowMs();
            view->keepSelected();
            planTable(*view)->repaint();
            QApplication::processEvents();
            const double end = nowMs();
            screens.push_back(end - noticed);
            wholes.push_back(end - start);
        }
        std::sort(screens.begin(), screens.end());
        std::sort(wholes.begin(), wholes.end());
        // Index 1 is the median of the three runs. The two lists are sorted separately, so the
        // screen time and the whole time may come from different runs.
        groupedEdits.push_back({sources.size(), screens[1], wholes[1]});
        session.review().restoreSuggested(sources);
    }
    // With our view gone, the stock heap reading starts without it, and the stock steps run
    // without it listening or painting.
    view.reset();

    // ---- The stock form.
    const double stockHeapBefore = heapMb();
    std::unique_ptr<QStandardItemModel> stockModel;
    std::unique_ptr<QSortFilterProxyModel> stockProxy;
    std::unique_ptr<QTreeView> stockView;
    const Strings& strings = localizer.strings();
    const auto buildStock = [&] {
        stockModel = std::make_unique<QStandardItemModel>(0, 4);
        const auto root = session.destinationRoot();
        for (const PlanEntry& row : session.review().rows()) {
            QList<QStandardItem*> items;
            // The name is what follows the last slash. Without a slash, rfind gives npos, adding 1
            // wraps to 0, and the whole text is used.
            items << new QStandardItem(
                QString::fromStdString(std::string(row.source.substr(row.source.rfind('/') + 1))));
            items << new QStandardItem(destinationText(strings, row.destination, root));
            items << new QStandardItem(reasonsText(strings, row));
            auto* size =
                new QStandardItem(row.size ? byteText(*row.size, strings.locale()) : QString());
            // The raw number is kept beside the text so that sizes can be compared as numbers
            // rather than as formatted text. A row without a size shows an empty cell and counts
            // as 0.
            size->setData(QVariant::fromValue<qint64>(row.size.value_or(0)), Qt::UserRole);
            items << size;
            // The model takes ownership of the items, so they are freed with it.
            stockModel->appendRow(items);
        }
        stockProxy = std::make_unique<QSortFilterProxyModel>();
        stockProxy->setSortLocaleAware(true);
        stockProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
        stockProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
        stockProxy->setSourceModel(stockModel.get());
        stockProxy->sort(0);
        stockView = std::make_unique<QTreeView>();
        // The view may then measure one row and use that height for all, instead of asking for
        // each of the 100,000.
        stockView->setUniformRowHeights(true);
        stockView->setRootIsDecorated(false);
        stockView->setSelectionMode(QAbstractItemView::ExtendedSelection);
        stockView->setModel(stockProxy.get());
        stockView->resize(1100, 700);
        stockView->show();
    };
    const double stockBuild = medianMs(
        5,
        [&] {
            // The view is destroyed before the proxy and the proxy before the model, so none of
            // them outlives what it reads from, and this teardown is not timed.
            stockView.reset();
            stockProxy.reset();
            stockModel.reset();
        },
        buildStock, nullptr);
    // The last stock build is still alive here, as our last view was for its reading, so both
    // differences cover one complete build.
    const double stockHeapAfter = heapMb();
    QWidget* stockTable = stockView.get();
    // The proxy filters on column 0 unless told otherwise, so only the names are searched: 12,502
    // of them contain "rep", in any case.
    const double stockKeystroke = medianMs(
        5, [&] { stockProxy->setFilterFixedString({}); },
        [&] { stockProxy->setFilterFixedString(QStringLiteral("rep")); }, stockTable);
    const double stockClear = medianMs(
        5, [&] { stockProxy->setFilterFixedString(QStringLiteral("rep")); },
        [&] { stockProxy->setFilterFixedString({}); }, stockTable);
    const double stockSortSize = medianMs(
        5, [&] { stockProxy->sort(0); },
        [&] {
            stockProxy->setSortRole(Qt::UserRole);
            stockProxy->sort(3, Qt::DescendingOrder);
            stockProxy->setSortRole(Qt::DisplayRole);
        },
        stockTable);
    const double stockSortGoesTo = medianMs(
        5, [&] { stockProxy->sort(0); }, [&] { stockProxy->sort(1); }, stockTable);
    const double stockSortName = medianMs(
        5, [&] { stockProxy->sort(1); }, [&] { stockProxy->sort(0); }, stockTable);
    // The stock form has no filter by rule, so a text filter takes its place. The two leave nearly
    // the same number of rows: 12,502 names with "rep" here, and 12,500 plan rows with the
    // duplicate rule.
    const double stockSelectFilter = medianMs(
        5,
        [&] {
            stockProxy->setFilterFixedString({});
            stockView->clearSelection();
        },
        [&] {
            stockView->selectAll();
            stockProxy->setFilterFixedString(QStringLiteral("rep"));
        },
        stockTable);

    std::printf(
        "\n100,000 rows, offscreen, medians (stock: QStandardItemModel + "
        "QSortFilterProxyModel, locale-aware)\n");
    line("build model, proxy and view", build, 300, stockBuild);
    line("search keystroke", keystroke, 100, stockKeystroke);
    line("clear the search", clear, 100, stockClear);
    for (const auto& [name, ms] : filters) line(("filter " + name).c_str(), ms, 100);
    for (const auto& [name, ms] : orders) {
        // The names are those rawText gives for the three orders measured above. Anything other
        // than "size" and "goesTo" falls through to the stock name order, so a new order needs its
        // own case.
        const double stock = name == "size"     ? stockSortSize
                             : name == "goesTo" ? stockSortGoesTo
                                                : stockSortName;
        line(("order " + name).c_str(), ms, 100, stock);
    }
    line("group on", groupOn, 100);
    line("group off", groupOff, 100);
    line("select all, then a filter", selectFilter, 0, stockSelectFilter);
    line("edit of 10,000 rows (with screen)", edit, 0);
    line("edit of 10,000 rows (session only)", bareEdit, 0);
    std::printf("edit: the screen adds %.1f ms\n", edit - bareEdit);
    for (std::size_t k = 0; k < groupedEdits.size(); ++k) {
        const GroupedEdit& grouped = groupedEdits[k];
        const std::string what = "keep " + std::to_string(grouped.rows) + " grouped rows";
        line((what + ": the table").c_str(), grouped.screen, 300);
        line((what + ": whole action").c_str(), grouped.whole, 0);
        line((what + ": session only").c_str(), bareGroupedEdits[k], 0);
    }
    std::printf("resident memory added: %.1f MB (budget 150 MB)\n", memoryAfter - memoryBefore);
    // The divisor is held at 0.1 MB or more, so a stock difference of zero or below cannot divide
    // by zero or turn the ratio's sign.
    std::printf("heap in use added: %.1f MB, stock %.1f MB, ratio %.2f\n", heapAfter - heapBefore,
                stockHeapAfter - stockHeapBefore,
                (heapAfter - heapBefore) / std::max(0.1, stockHeapAfter - stockHeapBefore));
    return 0;
}
