// Fonts that graphics pages ask for and the program lacks: fetched once from the runtime's hosting, checked,
// kept, and served to the page; names, addresses and answers that are not fonts are refused.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/FontFetch.h"
#include "server/FakeServer.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The length 4 is given because the text holds zero bytes, and without it the array would end at
// the first one. The whole font is 4004 bytes.
const QByteArray font = QByteArray("\x00\x01\x00\x00", 4) + QByteArray(4000, 'f');

std::optional<std::filesystem::path> fetched(FontFetch& fetch, const QString& name) {
    std::optional<std::filesystem::path> out;
    // A separate flag is needed, since an empty optional is a valid answer and can't stand for
    // "not answered yet".
    bool done = false;
    fetch.fetch(name, [&](std::optional<std::filesystem::path> file) { out = std::move(file), done = true; });
    EXPECT_TRUE(waitUntil([&] { return done; }, 40000)) << name.toStdString();
    return out;
}

struct FontFetchTest : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    // Nothing in the tests creates this folder, so the fetcher has to make both levels before it
    // can keep a file.
    std::filesystem::path folder() const { return dir.filePath("extra/fonts").toStdString(); }

    void SetUp() override {
        ASSERT_TRUE(http.start());
        http.route("/motion/fonts/Good.ttf",
                   [](const FakeServer::Request&) { return FakeServer::Reply::raw(200, "font/ttf", font); });
        http.route("/motion/fonts/Page.woff2", [](const FakeServer::Request&) {
            // Status 200 with a page as its body: the fetcher has to look at the bytes, as the
            // status and the font name both look right.
            return FakeServer::Reply::raw(200, "text/html", "<html>not a font</html>");
        });
        http.route("/motion/fonts/Huge.otf", [](const FakeServer::Request&) {
            // Starts like a font and is maxBytes + 5 bytes long, so its size is the one reason to
            // refuse it.
            return FakeServer::Reply::raw(200, "font/otf", "OTTO" + QByteArray(FontFetch::maxBytes + 1, 'x'));
        });
        http.route("/motion/fonts/Moved.ttf", [](const FakeServer::Request&) {
            // A redirect to another host. The fetcher must treat it as a failure and not follow
            // it.
            FakeServer::Reply r = FakeServer::Reply::raw(302, "text/plain", "");
            r.headers.insert("Location", "https://example.com/Good.ttf");
            return r;
        });
    }
};

}  // namespace

TEST_F(FontFetchTest, AFontIsFetchedOnceCheckedAndKept) {
    FontFetch fetch(QUrl(http.baseUrl() + "/motion"), folder());
    const auto file = fetched(fetch, "Good.ttf");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, folder() / "Good.ttf");
    QFile saved(QString::fromStdString(file->string()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), font);
    // Kept: a second fetcher finds it without asking.
    FontFetch again(QUrl(http.baseUrl() + "/motion"), folder());
    EXPECT_EQ(fetched(again, "Good.ttf"), file);
    // One request for two fetchers: the second one took the file from the folder that they share.
    EXPECT_EQ(http.requestsTo("/motion/fonts/Good.ttf").size(), 1);

    // Answers that are no font, too large, moved or missing give none, and are not asked for twice.
    for (const char* name : {"Page.woff2", "Huge.otf", "Moved.ttf", "Missing.ttf"}) {
        EXPECT_FALSE(fetched(fetch, name)) << name;
        EXPECT_FALSE(fetched(fetch, name)) << name;
        // Still one request after two tries, so the fetcher remembers a refusal as well.
        // Missing.ttf has no route at all and is handled the same way.
        EXPECT_EQ(http.requestsTo(QString("/motion/fonts/") + name).size(), 1) << name;
        // A refused answer must leave no file, or a later fetcher would find it in the folder and
        // take it for a kept font.
        EXPECT_FALSE(std::filesystem::exists(folder() / name)) << name;
    }
}

TEST_F(FontFetchTest, NamesAndAddressesThatAreNotSafeAreNeverAsked) {
    FontFetch fetch(QUrl(http.baseUrl() + "/motion"), folder());
    // Covers a path upwards, a subfolder, a leading dot, a wrong ending, no ending and an empty
    // name. The first two contain the name of a font that the server does have.
    for (const char* name : {"../Good.ttf", "a/Good.ttf", ".Good.ttf", "Good.exe", "Good", ""})
        EXPECT_FALSE(fetched(fetch, name)) << name;
    // Here the name is good and the address is what gets refused.
    FontFetch plain(QUrl("http://example.com/motion"), folder());
    EXPECT_FALSE(fetched(plain, "Good.ttf"));
    EXPECT_TRUE(http.requests().isEmpty());
    EXPECT_TRUE(FontFetch::looksLikeFont("wOF2" + QByteArray(20, 0)));
    // The right four first bytes are not enough, while the same kind of start with 20 more bytes
    // passes above.
    EXPECT_FALSE(FontFetch::looksLikeFont("OTTO"));
}

TEST_F(FontFetchTest, APageGetsTheFetchedFontThroughItsFontRoute) {
    FontFetch fetch(QUrl(http.baseUrl() + "/motion"), folder());
    PageViews pages("<html><head></head><body></body></html>", QSize(48, 48));
    // `fetch` is held by reference and declared before `pages`, so it outlives the views that may
    // still call it.
    pages.scheme->setFontSource([&](const QString& name, auto done) { fetch.fetch(name, std::move(done)); });
    ASSERT_EQ(pages.load(), "");
    const auto size = [&](const QString& url) {
        QVariant value;
        QString error = "unset";
        pages.views[0]->callAsync("const r = await fetch(url); return (await r.arrayBuffer()).byteLength;",
                                  {{"url", url}}, [&](QVariant v, QString e) { value = v, error = e; });
        waitUntil([&] { return error != "unset"; });
        // A failed call leaves the value empty, which gives 0 and fails both size checks below.
        return value.toInt();
    };
    // Exactly 4004 bytes shows that the page received the hosted file and not a face of the
    // program's.
    EXPECT_EQ(size("kv://font/Good.ttf"), font.size());
    // One the hosting can't give is drawn in the program's own face.
    EXPECT_GT(size("kv://font/Page.woff2"), 10000);
}
