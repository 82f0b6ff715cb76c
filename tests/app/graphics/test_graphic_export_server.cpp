// The graphic export of a template against the stand-in server (kestrune-server's routes): the page request
// with the user's identity token, the reply's checks and their texts, and the exported file drawn from the
// server's animated page.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include "Kestrune/account/Account.h"
#include "Kestrune/export/GraphicPageFetch.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/media/Frames.h"
#include "tests/support/app/StandInSignIn.h"
#include "server/StandInServer.h"

using namespace kestrune;

namespace {

// Runs a coroutine task to its end and returns its outcome as a pair: the value with an empty
// text, or no value with the exception's text. Tests can then check success and failure alike
// without a try block of their own.
template <class T>
std::pair<std::optional<T>, std::string> outcomeOf(QCoro::Task<T> task) {
    // The task comes in as a parameter, not a capture: a coroutine moves its parameters into its
    // own frame, while captures stay in the lambda object and must outlive every suspension.
    auto wrapped = [](QCoro::Task<T> t) -> QCoro::Task<std::pair<std::optional<T>, std::string>> {
        try {
            T value = co_await std::move(t);
            co_return std::make_pair(std::optional<T>(std::move(value)), std::string());
        } catch (const std::exception& e) {
            co_return std::make_pair(std::optional<T>(), std::string(e.what()));
        }
    };
    // waitFor runs the event loop until the task ends, which the network manager needs to deliver
    // its replies.
    return QCoro::waitFor(wrapped(std::move(task)));
}

// Member order matters. The three references point into `server`, so it is declared before them,
// and `defaults` keeps its file in `dir`. `account` comes last and is destroyed first, while the
// settings and sign-in environment it was made from still exist.
struct GraphicExportServerTest : ::testing::Test {
    QTemporaryDir dir;
    StandInServer server{QJsonArray{}};
    FakeServer& http = server.http;
    IdentityRoutes& identity = server.identity;
    GraphicsRoutes& graphics = server.graphics;
    UserDefaults defaults{dir.filePath("kestrune.conf")};
    kestrune::testing::StandInSignIn signIns;
    QNetworkAccessManager network;
    std::unique_ptr<Account> account;

    // The server starts before its address is stored, and the account is made after that. If the
    // start fails, the fatal assertion keeps the test body from running with a null account.
    void SetUp() override {
        ASSERT_TRUE(http.start());
        defaults.setValue("connectorURL", http.baseUrl());
        account = std::make_unique<Account>(signIns.environment(&defaults));
    }
    // Kept out of SetUp because FailuresGiveTheirTexts has to begin with nobody signed in.
    void signIn() {
        ASSERT_TRUE(kestrune::testing::StandInSignIn::signIn(*account, "ann@example.com", "secret-pass"));
    }
    // Only the shape varies. The title holds markup characters so that a test can tell the raw
    // text sent from the escaped text in the page.
    std::pair<std::optional<GraphicExport::Page>, std::string> fetch(const QString& shape = "1:1") {
        GraphicExport::Options options;
        options.shape = shape;
        return outcomeOf(
            GraphicExport::fetchPage(network, *account, "lower-third", {{"title", "Hi <b>"}}, options));
    }
};

}  // namespace

TEST_F(GraphicExportServerTest, ThePageRequestCarriesTheTokenAndTheChoices) {
    signIn();
    const auto [page, error] = fetch("9:16");
    ASSERT_TRUE(page) << error;
    EXPECT_EQ(page->width, 1080);
    EXPECT_EQ(page->height, 1920);
    EXPECT_DOUBLE_EQ(page->seconds, 1);
    EXPECT_TRUE(page->html.contains("Hi &lt;b&gt;"));
    const auto requests = http.requestsTo("/graphics/page");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    const QByteArray auth = requests[0].header("authorization");
    ASSERT_TRUE(auth.startsWith("Bearer "));
    // mid(7) drops "Bearer " and its space; the rest must be a token that the identity routes can
    // trace to a user.
    EXPECT_FALSE(identity.uidOfIdToken(QString::fromUtf8(auth.mid(7))).isEmpty());
    // The whole body is compared as text. It can be, because QJsonObject keeps its keys sorted:
    // fields, shape, template. The title travels unescaped here, though the returned page holds it
    // escaped.
    EXPECT_EQ(requests[0].body, R"({"fields":{"title":"Hi <b>"},"shape":"9:16","template":"lower-third"})");
}

// The steps depend on their order: signed out, then signed in with a bad reply queued for each
// fetch, then the server stopped, then the address changed. Later steps undo what earlier ones
// need.
TEST_F(GraphicExportServerTest, FailuresGiveTheirTexts) {
    // Nobody signed in: nothing is sent.
    EXPECT_EQ(fetch().second, Account::signInFirstText);
    EXPECT_TRUE(http.requestsTo("/graphics/page").isEmpty());

    signIn();
    const std::string server = GraphicExport::serverText;
    struct Case {
        FakeServer::Reply reply;
        std::string error;
    };
    // The third and fourth rows are JSON objects with one wrong field each, a width of 10.5 and a
    // numeric html, so they test the field checks. The last is 10 bytes over the size limit. Every
    // row must give the same general text, so the first row's "boom" is not passed on.
    const Case cases[] = {
        {FakeServer::Reply::json({{"error", "boom"}}, 500), server},
        {FakeServer::Reply::raw(200, "application/json", "[1, 2]"), server},
        {FakeServer::Reply::json({{"html", "<p>"}, {"seconds", 1}, {"width", 10.5}, {"height", 10}}), server},
        {FakeServer::Reply::json({{"html", 3}, {"seconds", 1}, {"width", 10}, {"height", 10}}), server},
        {FakeServer::Reply::raw(302, "text/plain", ""), server},  // a redirect is not followed
        {FakeServer::Reply::raw(200, "text/html", QByteArray(GraphicExport::maxPageBytes + 10, 'x')), server},
    };
    for (const Case& c : cases) {
        graphics.queue(c.reply);
        EXPECT_EQ(fetch().second, c.error) << c.reply.status;
    }
    // No answer at all: the network's own text.
    http.stop();
    // The exact wording belongs to the network layer, so the test asks only that there is a text
    // and that it differs from the one for bad replies.
    const std::string dropped = fetch().second;
    EXPECT_FALSE(dropped.empty());
    EXPECT_NE(dropped, server);
    // A server address that would send the token in the clear elsewhere is refused before asking.
    defaults.setValue("connectorURL", "http://example.com");
    // The account is still the one made in SetUp, so the changed address must be read when
    // fetching, not just at construction.
    EXPECT_EQ(fetch().second, "Kestro's server address must use https.");
}

TEST_F(GraphicExportServerTest, ATemplateExportsToAFileFromTheServersPage) {
    signIn();
    WebGraphicsCapture::Options captureOptions;
    captureOptions.defaults = &defaults;
    captureOptions.cacheRoot = dir.filePath("zf").toStdString();
    WebGraphicsCapture capture(captureOptions);
    GraphicExport::Options options;
    options.shape = "1:1";
    options.shortSide = 64;
    std::vector<double> progress;
    // Covers the whole path from page request through capture to movie file. The slash in
    // "Promo/Intro" must become a dash, or it would split the file name into a folder and a name.
    const auto [file, error] = outcomeOf(
        GraphicExport::exportTemplate(network, *account, capture, "lower-third", "Promo/Intro",
                                      {{"title", ""}}, options, [&](double p) { progress.push_back(p); }));
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->endsWith("/Promo-Intro.mp4")) << file->toStdString();
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // A square shape with a short side of 64 gives a 64 by 64 frame. At 0.5 s x = 16 lies in the
    // red band and x = 48 on black; the loose limits leave room for lossy video coding.
    const Bitmap frame = Frames::frame(file->toStdString(), 0.5, std::nullopt);
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 64);
    const std::uint8_t* band = frame.pixel(16, 32);
    const std::uint8_t* black = frame.pixel(48, 32);
    EXPECT_GT(band[0], 200);
    EXPECT_LT(band[1], 50);
    EXPECT_LT(black[0] + black[1] + black[2], 60);
    // The page moves: the bar along the band's foot has grown from its left end at 0.1 s to near the band's
    // width at 0.9 s.
    const Bitmap early = Frames::frame(file->toStdString(), 0.1, std::nullopt);
    const Bitmap late = Frames::frame(file->toStdString(), 0.9, std::nullopt);
    ASSERT_EQ(early.width, 64);
    ASSERT_EQ(late.width, 64);
    // Same pixel at both times, in the third row from the bottom. Green tells the states apart:
    // low while the red band shows, high once the light bar has grown past x = 24.
    const std::uint8_t* notYet = early.pixel(24, 61);
    const std::uint8_t* grown = late.pixel(24, 61);
    EXPECT_GT(notYet[0], 200);
    EXPECT_LT(notYet[1], 80);
    EXPECT_GT(grown[0], 200);
    EXPECT_GT(grown[1], 200);
    QFile::remove(*file);
}
