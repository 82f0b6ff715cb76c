// The timeline editor's build: its files served under the editor scheme, and its download from the stand-in's
// hosting with the digest check, the folders on disk and the switch of the build in use.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/EditorRoutes.h"
#include "server/FakeServer.h"
#include "tests/app/handedit_web/HandEditTestSupport.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

/// A private data folder with a built-in copy, the stand-in's hosting and the settings that point at it.
struct Site : ::testing::Test {
    // Declared first because data is initialised from it; the folder goes with the fixture.
    QTemporaryDir dir;
    std::filesystem::path data = std::filesystem::path(dir.path().toStdString()) / "data";
    std::unique_ptr<UserDefaults> defaults;
    // Declared before hosting, which refers to it and so must be destroyed first.
    FakeServer http;
    std::unique_ptr<EditorRoutes> hosting;
    std::filesystem::path builds;

    void SetUp() override {
        // The built-in copy is a complete small build: entry page, script, and the manifest that
        // names them.
        writeFile(data / "HandEditor" / "video-embed.html", "<html>built-in</html>");
        writeFile(data / "HandEditor" / "editor.js", "builtIn()");
        writeFile(data / "HandEditor" / "video-embed-files.json", R"({"build":"B0","files":["video-embed.html","editor.js"]})");
        // Must be set before HandEditorSite is first asked for a file or folder, so that the
        // test's copy is found.
        qputenv("KESTRUNE_DATA_DIR", QByteArray::fromStdString(data.string()));
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        ASSERT_TRUE(http.start());
        hosting = std::make_unique<EditorRoutes>(http);
        defaults->setValue("handEditorHostingURL", http.baseUrl() + "/editor");
        builds = HandEditorSite::buildsFolder();
        // Each test begins without downloaded builds, since several check which folders exist.
        std::filesystem::remove_all(builds);
    }
    // The environment belongs to the whole process, so the folder must not leak into later tests.
    void TearDown() override { qunsetenv("KESTRUNE_DATA_DIR"); }

    // Runs one update to its end. Finishing says nothing about success, so the tests read the
    // result from the settings, the served files and the requests.
    void update() {
        bool done = false;
        auto task = [&]() -> QCoro::Task<> {
            co_await HandEditorSite::updateEditorBuild(*defaults);
            done = true;
        };
        auto running = task();
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // The mark is in the content of each file, so what is served tells its build: with "one",
    // editor.js reads one().
    static QMap<QString, QByteArray> build(const QByteArray& mark) {
        return {{"video-embed.html", "<html>" + mark + "</html>"}, {"editor.js", mark + "()"}, {"assets/app.css", mark}};
    }
    // Gives empty bytes both for a refused path and for a file that cannot be opened; tests of
    // refusal ask HandEditorSite::file directly.
    QByteArray served(const QString& path) const {
        const auto f = HandEditorSite::file(path, *defaults);
        if (!f) return {};
        QFile in(QString::fromStdString(f->string()));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
};

}  // namespace

TEST(HandEditorSiteTypes, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Besides the plain extensions: upper case counts the same, a name without an extension falls
    // back to the general type, and the dot in "dir.v1/file" belongs to the folder.
    for (const Case& c : {Case{"video-embed.html", "text/html; charset=utf-8"},
                          Case{"assets/APP.JS", "text/javascript; charset=utf-8"},
                          Case{"a.mjs", "text/javascript; charset=utf-8"}, Case{"x/y.css", "text/css; charset=utf-8"},
                          Case{"m.json", "application/json"}, Case{"i.svg", "image/svg+xml"},
                          Case{"f.woff2", "font/woff2"}, Case{"w.wasm", "application/wasm"},
                          Case{"v.mp4", "video/mp4"}, Case{"README", "application/octet-stream"},
                          Case{"dir.v1/file", "application/octet-stream"}})
        EXPECT_EQ(HandEditorSite::mimeType(c.path), QByteArray(c.type)) << c.path;
}

TEST_F(Site, TheBuiltInCopyServesUntilABuildIsDownloaded) {
    EXPECT_EQ(served("video-embed.html"), "<html>built-in</html>");
    // Two of these paths would resolve to the existing editor.js, so they are refused for their
    // ".." and not because the file is missing.
    for (const char* refused : {"../HandEditor/editor.js", "/etc/passwd", "a/../editor.js", ".hidden", "", "missing.js"})
        EXPECT_FALSE(HandEditorSite::file(refused, *defaults)) << refused;
    // A named build without the entry page is not in use.
    defaults->setValue("handEditorBuild", "B9");
    writeFile(builds / "B9" / "editor.js", "b9()");
    // B9 does have an editor.js, but a build is taken whole or not at all, so the built-in one is
    // served.
    EXPECT_EQ(served("editor.js"), "builtIn()");
}

TEST_F(Site, ANewBuildIsDownloadedWholeAndReplacesTheOldOne) {
    hosting->offer("B1", build("one"));
    update();
    EXPECT_EQ(defaults->string("handEditorBuild"), "B1");
    // A file in a subfolder shows that the download creates the folders in a listed path.
    EXPECT_EQ(served("assets/app.css"), "one");
    EXPECT_TRUE(std::filesystem::is_regular_file(builds / "B1" / "video-embed-files.json"));

    hosting->offer("B2", build("two"));
    update();
    EXPECT_EQ(defaults->string("handEditorBuild"), "B2");
    EXPECT_EQ(served("video-embed.html"), "<html>two</html>");
    // Once the new build is in use, the folder of the old one is removed.
    EXPECT_FALSE(std::filesystem::exists(builds / "B1"));

    // The build in use: one manifest request, nothing downloaded.
    http.clearRequests();
    update();
    EXPECT_EQ(http.requests().size(), 1);
}

TEST_F(Site, ADownloadThatFailsOrDoesNotMatchItsDigestIsKeptOut) {
    hosting->offer("B1", build("one"));
    update();
    ASSERT_EQ(defaults->string("handEditorBuild"), "B1");
    struct Case {
        const char* what;
        // Offers a newer build and then damages it; the order matters, as the damage applies to
        // files already on offer.
        std::function<void()> spoil;
    };
    for (const Case& c : {Case{"a file whose bytes are not the listed ones",
                               [&] { hosting->offer("B2", build("two")); hosting->tamper("editor.js", "evil()"); }},
                          Case{"a file the hosting does not have",
                               [&] { hosting->offer("B3", build("three")); hosting->lose("editor.js"); }}}) {
        c.spoil();
        update();
        EXPECT_EQ(defaults->string("handEditorBuild"), "B1") << c.what;
        // The earlier build must go on serving, not just keep its name in the settings.
        EXPECT_EQ(served("editor.js"), "one()") << c.what;
        // Goes through all that is left in the builds folder, so a half-finished download would
        // show up here too.
        for (const auto& entry : std::filesystem::directory_iterator(builds))
            EXPECT_EQ(entry.path().filename(), "B1") << c.what;
    }
}

TEST_F(Site, ManifestsThatNameOutsideFilesOrLackDigestsAreRefused) {
    struct Case {
        const char* manifest;
    };
    // The reply is read from the environment at each request, so one route can serve every
    // manifest of the loop.
    http.route("/bad/video-embed-files.json", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "application/json", qgetenv("BAD_MANIFEST"));
    });
    defaults->setValue("handEditorHostingURL", http.baseUrl() + "/bad");
    // 64 characters is the length of a SHA-256 digest in hex, so the manifests using it are
    // refused for their names and not for a malformed digest.
    const QByteArray sum(64, 'a');
    // In order: no digests, a path that climbs out, an absolute path, a build named ".", a build
    // name with a slash, no files, and text that is not JSON.
    for (const QByteArray& manifest :
         {QByteArray(R"({"build":"B5","files":["video-embed.html"]})"),
          R"({"build":"B5","files":["../x.js"],"sha256":{"../x.js":")" + sum + R"("}})",
          R"({"build":"B5","files":["/etc/x"],"sha256":{"/etc/x":")" + sum + R"("}})",
          R"({"build":".","files":["a.js"],"sha256":{"a.js":")" + sum + R"("}})",
          R"({"build":"a/b","files":["a.js"],"sha256":{"a.js":")" + sum + R"("}})",
          QByteArray(R"({"build":"B5","files":[]})"), QByteArray("not json")}) {
        qputenv("BAD_MANIFEST", manifest);
        http.clearRequests();
        update();
        // The single request is the manifest itself: it is refused before any file it lists is
        // fetched.
        EXPECT_EQ(http.requests().size(), 1) << manifest.toStdString();
        EXPECT_FALSE(defaults->contains("handEditorBuild")) << manifest.toStdString();
    }
    qunsetenv("BAD_MANIFEST");
}

TEST_F(Site, TwoUpdatesAtOnceMakeOneManifestRequest) {
    hosting->offer("B1", build("one"));
    int done = 0;
    auto one = [&]() -> QCoro::Task<> {
        co_await HandEditorSite::updateEditorBuild(*defaults);
        ++done;
    };
    // Both start before the event loop runs again, so the second meets the first still under way.
    auto a = one();
    auto b = one();
    // Both callers must finish, including the one that made no request of its own.
    ASSERT_TRUE(waitUntil([&] { return done == 2 && !HandEditorSite::updating(); }));
    EXPECT_EQ(http.requestsTo("/editor/video-embed-files.json").size(), 1);
}

TEST_F(Site, TheSchemeServesTheEntryPageAndTheBuildsFiles) {
    PageOnScheme page;
    HandEditorSite site(*defaults);
    // The profile does not own the handler, so site has to live as long as the page makes
    // requests.
    page.profile.installUrlSchemeHandler(HandEditorSite::scheme, &site);
    ASSERT_TRUE(page.load());
    // Both the named address and the bare root lead to video-embed.html.
    for (const char* entry : {"kestrune-editor://editor/video-embed", "kestrune-editor://editor/"}) {
        const auto r = page.get(entry);
        EXPECT_EQ(r.status, 200) << entry;
        EXPECT_EQ(r.type, "text/html; charset=utf-8") << entry;
        EXPECT_EQ(r.text, "<html>built-in</html>") << entry;
    }
    EXPECT_EQ(page.get("kestrune-editor://editor/editor.js").type, "text/javascript; charset=utf-8");
    // Status 0 means that the request failed without an HTTP reply; no error page is served.
    EXPECT_EQ(page.get("kestrune-editor://editor/missing.js").status, 0);
    // %2E%2E is ".." in percent escapes, and that spelling must not lead out of the build either.
    EXPECT_EQ(page.get("kestrune-editor://editor/%2E%2E/HandEditor/editor.js").status, 0);
}
