// The review table's model and proxy over a real session: searching, filtering, ordering and
// grouping, the section totals, and how edits reach the views.
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>

#include "app/model/plan_table_model.h"
#include "app/model/plan_table_proxy.h"
#include "app/model/review_types.h"
#include "app/model/string_keys.h"
#include "core/manifest_file.h"
#include "core/plan_file.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app::testing {
namespace {

using pallisto::testing::makeDirs;
using pallisto::testing::writeFile;

PlanEntry entry(std::string source, std::string destination, PlanRule rule, std::string note = {}) {
    PlanEntry row;
    row.source = std::move(source);
    row.destination = std::move(destination);
    row.rule = rule;
    row.note = std::move(note);
    return row;
}

TEST(PlanGroupTest, DeepestFolderBelowTheRootDecides) {
    struct Case {
        const char* what;
        PlanEntry row;
        std::optional<std::string> root;
        PlanGroup group;
    };
    const std::vector<Case> cases = {
        {"category folder", entry("/s/a.pdf", "/d/doc/a.pdf", PlanRule::byExtension), "/d",
         PlanGroup::documents},
        {"subfolder of media", entry("/s/a.jpg", "/d/media/Holiday/a.jpg", PlanRule::byExtension),
         "/d", PlanGroup::media},
        {"attention wins", entry("/s/f", "/d/doc/f", PlanRule::folder, "review"), "/d",
         PlanGroup::attention},
        {"kept in place", entry("/s/f", "", PlanRule::skipped, "skipped: kept in place by user"),
         "/d", PlanGroup::attention},
        {"ancestor doc below the root", entry("/s/x", "/d/other/doc/x", PlanRule::other), "/d",
         PlanGroup::documents},
        {"deepest first", entry("/s/x", "/d/doc/media/x", PlanRule::other), "/d", PlanGroup::media},
        {"root below a folder named media",
         entry("/s/x.bin", "/media/me/USB/other/x.bin", PlanRule::other), "/media/me/USB",
         PlanGroup::other},
        {"root with a trailing slash",
         entry("/s/x.bin", "/media/me/USB/other/x.bin", PlanRule::other), "/media/me/USB/",
         PlanGroup::other},
        {"outside the root, all folders count",
         entry("/s/x.bin", "/elsewhere/media/x.bin", PlanRule::other), "/d", PlanGroup::media},
        {"no root", entry("/s/x", "/media/me/x", PlanRule::other), std::nullopt, PlanGroup::media},
        {"reviewed duplicates", entry("/s/x", "/d/_duplicates/x", PlanRule::duplicate), "/d",
         PlanGroup::duplicates},
        {"installers", entry("/s/x.pkg", "/d/pkg/x.pkg", PlanRule::byExtension), "/d",
         PlanGroup::installers},
        {"the file's own name does not count", entry("/s/zip", "/d/other/zip", PlanRule::other),
         "/d", PlanGroup::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planGroup(c.row, c.root), c.group) << c.what;
    }
}

TEST(DestinationTextTest, RelativeInsideTheRootOnly) {
    const Strings strings = Strings::forLanguage(AppLanguage::en);
    EXPECT_EQ(destinationText(strings, "", std::string("/d")), strings.text(key::inspStays));
    EXPECT_EQ(destinationText(strings, "/d/doc/a.pdf", std::string("/d")), "doc/a.pdf");
    EXPECT_EQ(destinationText(strings, "/dx/doc/a.pdf", std::string("/d")), "/dx/doc/a.pdf");
    EXPECT_EQ(destinationText(strings, "/d/doc/a.pdf", std::nullopt), "/d/doc/a.pdf");
}

TEST(PlainToolTipTest, MarkupIsShownAsText) {
    EXPECT_EQ(plainToolTip("<img src=x>.png"),
              "<p style='white-space:pre-wrap'>&lt;img src=x&gt;.png</p>");
    EXPECT_EQ(plainToolTip(""), "");
}

class PlanTableTest : public SessionFlowTest {
  protected:
    // Scans `names` (files, with their contents) into a plan.
    std::unique_ptr<SessionModel> scanned(const std::map<std::string, std::string>& files,
                                          const std::string& sourceName = "src") {
        const std::string source = dirs_ / sourceName;
        makeDirs(source);
        for (const auto& [name, content] : files) writeFile(source + "/" + name, content);
        auto session = makeSession(source);
        EXPECT_TRUE(scan(*session));
        EXPECT_FALSE(session->review().rows().empty());
        return session;
    }

    // The visible names, in order; sections contribute their rows in turn.
    static std::vector<QString> visibleNames(const PlanTableProxy& proxy) {
        std::vector<QString> names;
        const auto collect = [&](const QModelIndex& parent) {
            for (int r = 0; r < proxy.rowCount(parent); ++r) {
                names.push_back(proxy.index(r, 0, parent).data().toString());
            }
        };
        if (!proxy.planModel().grouped()) {
            collect({});
        } else {
            for (int s = 0; s < proxy.rowCount(); ++s) collect(proxy.index(s, 0));
        }
        return names;
    }

    static std::set<std::string> sources(const SessionModel& session,
                                         std::initializer_list<const char*> names) {
        std::set<std::string> result;
        for (const PlanEntry& row : session.review().rows()) {
            for (const char* name : names) {
                if (row.source.ends_with(std::string("/") + name)) result.insert(row.source);
            }
        }
        return result;
    }
};

TEST_F(PlanTableTest, SearchComparesNamesOnlyInTheInterfaceLocale) {
    auto session = scanned({{"Quarterly Report.pdf", "a"},
                            {"Istanbul.txt", "b"},
                            {"izmir.txt", "c"},
                            {"Cafe\u0301 menu.txt", "d"},
                            {"notes.txt", "e"},
                            {"\u0130stanbul gezisi.jpeg", "f"}},
                           "invoices");
    struct Case {
        AppLanguage language;
        const char* search;
        std::set<QString> found;
    };
    const QString gezi = QStringLiteral("\u0130stanbul gezisi.jpeg");
    const std::set<QString> all{"Quarterly Report.pdf", "Istanbul.txt", "izmir.txt",
                                "Cafe\u0301 menu.txt",  "notes.txt",    gezi};
    // Dotted and dotless I are one letter in both languages.
    const std::vector<Case> cases = {
        {AppLanguage::en, " \t ", all},
        {AppLanguage::en, "REPORT", {"Quarterly Report.pdf"}},
        {AppLanguage::en, "invoice", {}},
        {AppLanguage::en, "istanbul", {"Istanbul.txt", gezi}},
        {AppLanguage::tr, "istanbul", {"Istanbul.txt", gezi}},
        {AppLanguage::tr, "\u0131stanbul", {"Istanbul.txt", gezi}},
        {AppLanguage::en, "\u0130STANBUL", {"Istanbul.txt", gezi}},
        {AppLanguage::tr, "\u0130z", {"izmir.txt"}},
        {AppLanguage::en, "\u0130z", {"izmir.txt"}},
        {AppLanguage::en, " caf\u00e9\t", {"Cafe\u0301 menu.txt"}},
    };
    for (const Case& c : cases) {
        PlanTableModel model(*session, Strings::forLanguage(c.language));
        model.setGrouped(false);
        PlanTableProxy proxy(model);
        proxy.setSearch(QString::fromUtf8(c.search));
        const auto names = visibleNames(proxy);
        EXPECT_EQ(std::set<QString>(names.begin(), names.end()), c.found)
            << "search \"" << c.search << "\" in " << rawText(c.language);
    }
}

// An item still being written says when it settles, in either language.
TEST_F(PlanTableTest, AnItemStillBeingWrittenSaysWhenItSettles) {
    const std::string source = dirs_ / "downloads";
    makeDirs(source);
    writeFile(source + "/movie.mkv", "frames");
    // Changed a minute before the scan: it settles within the next minute.
    const auto changed = std::chrono::floor<std::chrono::seconds>(
        (std::chrono::system_clock::now() - std::chrono::seconds(60)).time_since_epoch());
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(changed.count()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source + "/movie.mkv").c_str(), times, 0), 0);
    auto session = makeSession(source);
    session->setup().setSettleText(QStringLiteral("120"));
    ASSERT_TRUE(scan(*session));
    ASSERT_EQ(session->review().rows().size(), 1u);
    EXPECT_EQ(session->review().rows()[0].note, "skipped: still being written");

    const std::pair<AppLanguage, QString> expected[] = {
        {AppLanguage::en, QStringLiteral("still being written: settles in 1 min")},
        {AppLanguage::tr, QStringLiteral("hâlâ yazılıyor: 1 dk içinde tamamlanmış sayılır")}};
    for (const auto& [language, text] : expected) {
        PlanTableModel model(*session, Strings::forLanguage(language));
        model.setGrouped(false);
        const QModelIndex why =
            model.index(0, static_cast<int>(PlanTableModel::Column::why), QModelIndex());
        EXPECT_EQ(why.data().toString(), text);
    }
}

TEST_F(PlanTableTest, OrdersAreNumericAndStable) {
    auto session = scanned({{"file 10.txt", "xx"},
                            {"file 2.txt", "xxxx"},
                            {"File 3.txt", "x"},
                            {"big.bin", std::string(5000, 'b')}});
    // A folder has no size of its own.
    makeDirs(*session->source() + "/folder");
    ASSERT_TRUE(scan(*session));
    PlanTableModel model(*session, Strings::forLanguage(AppLanguage::en));
    model.setGrouped(false);
    PlanTableProxy proxy(model);
    EXPECT_EQ(visibleNames(proxy), (std::vector<QString>{"big.bin", "file 2.txt", "File 3.txt",
                                                         "file 10.txt", "folder"}));
    proxy.setSorting(Sorting::size);
    const auto bySize = visibleNames(proxy);
    EXPECT_EQ(bySize.front(), "big.bin");
    EXPECT_EQ(bySize.back(), "folder");
    proxy.setSorting(Sorting::goesTo);
    const auto byDestination = visibleNames(proxy);
    EXPECT_EQ(byDestination.size(), 5u);
}

TEST_F(PlanTableTest, SectionsFollowGroupOrderAndTotalTheirVisibleRows) {
    auto session = scanned({{"a.pdf", "12345"}, {"b.pdf", "123"}, {"c.mp3", "1"}});
    PlanTableModel model(*session, Strings::forLanguage(AppLanguage::en));
    PlanTableProxy proxy(model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(proxy.rowCount(), 2);
    const QModelIndex documents = proxy.index(0, 0);
    EXPECT_EQ(documents.data(PlanTableModel::GroupRole).toInt(),
              static_cast<int>(PlanGroup::documents));
    EXPECT_EQ(documents.data(PlanTableProxy::VisibleCountRole).toInt(), 2);
    EXPECT_EQ(documents.data(PlanTableProxy::VisibleBytesRole).toLongLong(), 8);
    EXPECT_FALSE(documents.flags() & Qt::ItemIsSelectable);
    proxy.setSearch("a");
    EXPECT_EQ(proxy.index(0, 0).data(PlanTableProxy::VisibleCountRole).toInt(), 1);
    EXPECT_EQ(proxy.index(0, 0).data(PlanTableProxy::VisibleBytesRole).toLongLong(), 5);
    // The media section has no visible row left and disappears.
    EXPECT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.visibleRowCount(), 1);
}

TEST_F(PlanTableTest, EditsUpdateRowsInPlaceAndMoveThemBetweenSections) {
    auto session = scanned({{"a.pdf", "1"}, {"b.pdf", "2"}, {"c.mp3", "3"}, {"d.mp3", "4"}});
    PlanTableModel model(*session, Strings::forLanguage(AppLanguage::en));
    PlanTableProxy proxy(model);
    QAbstractItemModelTester sourceTester(&model,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    QObject::connect(&session->review(), &ReviewFlow::changed, &model, &PlanTableModel::refresh);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // A row of the media section, held as a view would hold its current row.
    const QModelIndex media = proxy.index(1, 0);
    ASSERT_EQ(media.data(PlanTableModel::GroupRole).toInt(), static_cast<int>(PlanGroup::media));
    const QPersistentModelIndex dRow = proxy.index(1, 0, media);
    ASSERT_EQ(dRow.data().toString(), "d.mp3");
    const QPersistentModelIndex mediaSection = media;

    // Into a subfolder of media: same section, new destination text, changed marker.
    session->review().changeDestination(sources(*session, {"d.mp3"}), "media", "Holiday");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(dRow.data().toString(), "d.mp3");
    EXPECT_EQ(QModelIndex(dRow).siblingAtColumn(1).data().toString(), "media/Holiday/d.mp3");
    EXPECT_NE(dRow.data(PlanTableModel::MarkerRole).toInt(),
              static_cast<int>(PlanTableModel::Marker::none));

    // Kept in place: the row moves to the attention section, which appears first.
    session->review().keepInPlace(sources(*session, {"d.mp3"}));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_TRUE(dRow.isValid());
    EXPECT_EQ(dRow.data().toString(), "d.mp3");
    EXPECT_EQ(dRow.parent().data(PlanTableModel::GroupRole).toInt(),
              static_cast<int>(PlanGroup::attention));
    EXPECT_EQ(mediaSection.row(), 2);

    // Under "changed", reverting removes the row at once.
    proxy.setRuleFilter(RuleFilter::changed);
    EXPECT_EQ(visibleNames(proxy), std::vector<QString>{"d.mp3"});
    session->review().restoreSuggested(sources(*session, {"d.mp3"}));
    EXPECT_TRUE(visibleNames(proxy).empty());
    EXPECT_EQ(resets.count(), 0);

    // Filter, order and grouping changes under the testers.
    for (RuleFilter filter : allRuleFilters) proxy.setRuleFilter(filter);
    for (Sorting sorting : allSortings) proxy.setSorting(sorting);
    proxy.setRuleFilter(RuleFilter::all);
    model.setGrouped(false);
    proxy.setSearch("b");
    EXPECT_EQ(visibleNames(proxy), std::vector<QString>{"b.pdf"});
    model.setGrouped(true);
    model.setStrings(Strings::forLanguage(AppLanguage::tr));
    EXPECT_EQ(proxy.index(0, 0).data().toString(),
              Strings::forLanguage(AppLanguage::tr).text(key::groupDocuments));

    // A new scan with other rows resets.
    resets.clear();
    writeFile(*session->source() + "/e.zip", "5");
    ASSERT_TRUE(scan(*session));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.planRowCount(), 5);
}

TEST_F(PlanTableTest, BulkEditOfAHundredThousandGroupedRows) {
    // A plan of 100,000 rows over four kinds, written as the planner would; the sources need
    // not exist for the table.
    constexpr int count = 100'000;
    const std::string source = dirs_ / "bulk";
    makeDirs(source);
    const char* const kinds[][2] = {
        {"pdf", "doc"}, {"jpg", "media"}, {"zip", "zip"}, {"bin", "other"}};
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
    const std::string digest(64, 'a');
    for (int i = 0; i < count; ++i) {
        const auto& kind = kinds[i % 4];
        const std::string name = "item " + std::to_string(i) + "." + kind[0];
        manifest.push_back(
            ManifestEntry{name, EntryKind::file, 1, "2024-01-01T00:00:00Z", digest, "", ""});
        plan.push_back(PlanEntry{source + "/" + name, source + "/" + kind[1] + "/" + name,
                                 i % 4 == 3 ? PlanRule::other : PlanRule::byExtension,
                                 std::int64_t{1}, digest, ""});
    }
    makeDirs(work());
    writeFile(workFile("manifest.csv"), ManifestFile::encode(manifest, RunMode::root));
    writeFile(workFile("plan.csv"), PlanFile::encode(plan));
    SessionModel session(temp_.settings());
    session.acceptDroppedFolder(work(), FolderRole::work);
    session.acceptDroppedFolder(source, FolderRole::source);
    ASSERT_FALSE(session.review().loadPlan());
    ASSERT_EQ(session.review().rows().size(), std::size_t{count});

    PlanTableModel model(session, Strings::forLanguage(AppLanguage::en));
    PlanTableProxy proxy(model);
    QObject::connect(&session.review(), &ReviewFlow::changed, &model, &PlanTableModel::refresh);
    ASSERT_EQ(proxy.rowCount(), 4);
    // Held as a view holds its current row and open sections: one row that moves, one that
    // stays, and a section.
    const QModelIndex documents = proxy.index(0, 0);
    const QPersistentModelIndex mover = proxy.index(0, 0, documents);
    const QPersistentModelIndex stayer = proxy.index(0, 0, proxy.index(1, 0));
    const QString moverName = mover.data().toString();
    const QString stayerName = stayer.data().toString();

    // Keep every pdf and every zip in place: half the rows move to the attention section.
    std::set<std::string> kept;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 0 || i % 4 == 2) kept.insert(plan[static_cast<std::size_t>(i)].source);
    }
    session.review().keepInPlace(kept);
    ASSERT_FALSE(session.review().editError());

    // The sections and their rows as the plan now has them.
    ASSERT_EQ(proxy.rowCount(), 3);
    const std::vector<std::pair<PlanGroup, int>> expected = {{PlanGroup::attention, count / 2},
                                                             {PlanGroup::media, count / 4},
                                                             {PlanGroup::other, count / 4}};
    for (int s = 0; s < 3; ++s) {
        const QModelIndex section = proxy.index(s, 0);
        EXPECT_EQ(section.data(PlanTableModel::GroupRole).toInt(),
                  static_cast<int>(expected[static_cast<std::size_t>(s)].first));
        EXPECT_EQ(proxy.rowCount(section), expected[static_cast<std::size_t>(s)].second);
        EXPECT_EQ(section.data(PlanTableProxy::VisibleCountRole).toInt(),
                  expected[static_cast<std::size_t>(s)].second);
    }
    const QModelIndex attention = proxy.index(0, 0);
    for (int r = 0; r < proxy.rowCount(attention); r += 997) {
        const QModelIndex row = proxy.index(r, 0, attention);
        EXPECT_EQ(model.entry(model.planRow(proxy.mapToSource(row)))->rule, PlanRule::skipped);
        EXPECT_NE(row.data(PlanTableModel::MarkerRole).toInt(),
                  static_cast<int>(PlanTableModel::Marker::none));
    }
    // A persistent index never names another row: it follows its row or is let go, and the
    // screen puts its view state back from the sources.
    for (const QPersistentModelIndex* held : {&mover, &stayer}) {
        if (held->isValid()) {
            EXPECT_EQ(held->data().toString(), held == &mover ? moverName : stayerName);
        }
    }
    const QModelIndex moved = proxy.mapFromSource(
        model.indexOfPlanRow(model.planRowOf(*session.source() + "/" + moverName.toStdString())));
    ASSERT_TRUE(moved.isValid());
    EXPECT_EQ(moved.parent().data(PlanTableModel::GroupRole).toInt(),
              static_cast<int>(PlanGroup::attention));
}

}  // namespace
}  // namespace pallisto::app::testing
