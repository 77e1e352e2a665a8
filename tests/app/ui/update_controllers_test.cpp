// The update controllers: the package manager's note without a feed; a feed read for its
// version only, whatever it holds, and a failure for a feed that is malformed, too large or
// unreachable.
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/model/app_id.h"
#include "app/model/string_keys.h"
#include "app/ui/update_controllers.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::UiTest;
using Kind = UpdateNotice::Kind;

// Runs update checks through the real controller factory and compares the kind, text and page of
// the notice that comes back. The feed setting picks the path: a local file is read and judged by
// its content, an https address is tried over the network, and other values lead to the package
// manager's note. Each check builds its own Updates object, while settings, localizer and session
// are shared through the fixture.
class UpdateControllersTest : public UiTest {
  protected:
    // Runs one user check with the feed setting given; the notice shown.
    std::optional<UpdateNotice> check(const QString& feed) {
        // Written before the factory receives the settings, so the value counts whether it is read
        // at construction or during the check.
        temp_.settings().setValue(updateFeedSettingKey, feed);
        // The callback holds a reference to this variable, so it is declared before updates and
        // outlives it.
        std::optional<UpdateNotice> shown;
        Updates updates(updateControllerFactory(temp_.settings(), localizer_,
                                                [&](const UpdateNotice& n) { shown = n; }));
        updates.delegate().session = session_.get();
        updates.delegate().localizer = &localizer_;
        updates.check();
        // qWaitFor keeps the event loop running, so a notice that arrives later can still be
        // delivered. After 20 seconds the wait fails and the result is empty, which is why tests
        // assert the notice before reading it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, 20000));
        return shown;
    }
    QString feedFile(const std::string& name, const std::string& body) {
        const std::string path = dirs_ / name;
        pallisto::testing::writeFile(path, body);
        // The setting takes a URL, so the path is turned into a file: address.
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    }

    std::unique_ptr<SessionModel> session_ = std::make_unique<SessionModel>(temp_.settings());
};

TEST_F(UpdateControllersTest, WithoutAFeedUpdatesComeFromThePackageManager) {
    const std::optional<UpdateNotice> notice = check(QString());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, Kind::packageManager);
    EXPECT_EQ(notice->text, text(key::updatePackageManager));
    // A feed that is neither https nor a local file is not read either.
    EXPECT_EQ(check(QStringLiteral("http://127.0.0.1:9/feed.json"))->kind, Kind::packageManager);
}

TEST_F(UpdateControllersTest, AFeedIsReadForItsVersionOnly) {
    // Taken from the running version, so the equal case stays equal when the version changes.
    const QString current = QString::fromLatin1(appVersion);
    struct Case {
        const char* name;
        std::string body;
        Kind kind;
        QString text;
        // Empty when the notice must offer no page, as with a page address that is not https: the
        // update is still announced, only the link is dropped.
        std::optional<QUrl> page;
    };
    // 70 * 1024 gives 71680 spaces. The oversized feed is otherwise valid JSON with a newer
    // version, so its size alone must make it fail.
    const std::string padding(70 * 1024, ' ');
    const Case cases[] = {
        {"newer", R"({"version": "99.2", "page": "https://example.org/get"})", Kind::available,
         text(key::updateAvailable, {QStringLiteral("99.2")}), QUrl("https://example.org/get")},
        {"newer, page not https", R"({"version": "99.2", "page": "http://example.org/get"})",
         Kind::available, text(key::updateAvailable, {QStringLiteral("99.2")}), std::nullopt},
        {"equal", R"({"version": ")" + current.toStdString() + R"("})", Kind::upToDate,
         text(key::updateUpToDate, {current}), std::nullopt},
        {"older", R"({"version": "0.0.1"})", Kind::upToDate, text(key::updateUpToDate, {current}),
         std::nullopt},
        {"not JSON", "version 99", Kind::feedFailed, text(key::updateFeedFailed), std::nullopt},
        {"a version that is not digits", R"({"version": "99<b>x</b>"})", Kind::feedFailed,
         text(key::updateFeedFailed), std::nullopt},
        {"oversized", R"({"version": "99.2", "pad": ")" + padding + R"("})", Kind::feedFailed,
         text(key::updateFeedFailed), std::nullopt},
    };
    // Gives each case a file of its own, feed0.json to feed6.json, so no check can read the body
    // of an earlier one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UpdateNotice> notice =
            check(feedFile("feed" + std::to_string(n++) + ".json", c.body));
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, c.kind);
        EXPECT_EQ(notice->text, c.text);
        EXPECT_EQ(notice->page, c.page);
    }
}

// A file feed is only ever a regular file: a FIFO nobody writes to, a link to a good feed and
// a folder each fail at once, and the window's thread is never held up opening them.
TEST_F(UpdateControllersTest, AFileFeedThatIsNoRegularFileFails) {
    const std::string good = dirs_ / "good.json";
    pallisto::testing::writeFile(good, R"({"version": "99.2"})");
    const std::string fifo = dirs_ / "feed.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dirs_ / "link.json";
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    const std::string folder = dirs_ / "folder.json";
    pallisto::testing::makeDirs(folder);
    for (const std::string& path : {fifo, link, folder, std::string(dirs_ / "missing.json")}) {
        SCOPED_TRACE(path);
        const std::optional<UpdateNotice> notice =
            check(QUrl::fromLocalFile(QString::fromStdString(path)).toString());
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, Kind::feedFailed);
        EXPECT_EQ(notice->text, text(key::updateFeedFailed));
    }
    EXPECT_EQ(check(QUrl::fromLocalFile(QString::fromStdString(good)).toString())->kind,
              Kind::available);
}

TEST_F(UpdateControllersTest, AnUnreachableFeedFails) {
    // A port nobody listens on: bind one, note it, close it again.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The port has to be read before close, since a server that no longer listens reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    const std::optional<UpdateNotice> notice =
        check(QStringLiteral("https://127.0.0.1:%1/feed.json").arg(port));
    ASSERT_TRUE(notice);
    // The https scheme gets the address past the test that sends plain http to the package
    // manager's note, so the failure comes from the refused connection.
    EXPECT_EQ(notice->kind, Kind::feedFailed);
    EXPECT_EQ(notice->text, text(key::updateFeedFailed));
}

}  // namespace
}  // namespace pallisto::app
