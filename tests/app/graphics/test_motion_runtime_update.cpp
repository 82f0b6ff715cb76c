/*
 * Checks how a motion runtime is fetched from a server, verified against its manifest and
 * installed as a folder named after its build. The tests move outwards: parsing and address rules
 * first, then single updates against a local FakeServer, then the start-up check that also reads
 * and writes UserDefaults. Server replies are read from variables or routes that a test changes
 * between calls, so the order of the steps matters: later steps build on the folders left by
 * earlier ones. Network work is asynchronous, and the helpers wait until a result or flag is set.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <fstream>
#include <random>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/graphics/MotionRuntimeUpdate.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/FakeServer.h"
#include "server/MotionRoutes.h"

using namespace kestrune;
using namespace kestrune::test;
namespace fs = std::filesystem;

namespace {

// Computes the digests from the bodies at the time of the call, so changing a body afterwards
// makes the served file disagree with its manifest. A file without a body gets the digest of no
// bytes, which is still well formed; the override puts in a digest of the caller's choice.
QByteArray manifest(const QString& build, const QStringList& files, const QHash<QString, QByteArray>& bodies,
                    const QHash<QString, QString>& override = {}) {
    QJsonObject sums;
    for (const QString& f : files)
        sums[f] =
            override.contains(f)
                ? override[f]
                : QString(QCryptographicHash::hash(bodies.value(f), QCryptographicHash::Sha256).toHex());
    return QJsonDocument(QJsonObject{{"build", build},
                                     {"core", 1},
                                     {"files", QJsonArray::fromStringList(files)},
                                     {"sha256", sums}})
        .toJson();
}

// Holds a temporary folder of its own for each test, so a check that the folder is empty sees just
// what the update left there.
struct Root {
    fs::path path = fs::temp_directory_path() / ("motion-test-" + std::to_string(std::random_device{}()));
    Root() { fs::create_directories(path); }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Runs one update to its end and returns the build and error. Two empty strings mean there was
// nothing to install, an error alone means failure, and "no answer" means the wait ended without a
// callback. An empty current build stands for none in use.
std::pair<QString, QString> update(const QUrl& base, const fs::path& root, const QString& current = {}) {
    QNetworkAccessManager network;
    MotionRuntimeUpdate update(&network, base, root, current);
    std::optional<std::pair<QString, QString>> result;
    update.run([&](QString build, QString error) { result.emplace(build, error); });
    waitUntil([&] { return result.has_value(); });
    return result.value_or(std::pair<QString, QString>{"", "no answer"});
}

}  // namespace

TEST(MotionRuntimeUpdate, ManifestChecks) {
    const QHash<QString, QByteArray> bodies = {{"shell.html", "<html>"}, {"a/b.js", "x"}};
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
    };
    // File names turn into paths below the build's folder and the build turns into the folder
    // name, so neither may climb out, be absolute or be hidden. The good case lists a font that
    // has no body: parsing looks at the form of the digests and not at the files.
    const Case cases[] = {
        {"good", manifest("b1", {"shell.html", "a/b.js", "fonts/x.ttf"}, bodies), true},
        {"dot dot", manifest("b1", {"shell.html", "a/../../x"}, bodies), false},
        {"absolute", manifest("b1", {"/etc/passwd"}, bodies), false},
        {"hidden", manifest("b1", {".profile"}, bodies), false},
        {"empty part", manifest("b1", {"a//b.js"}, bodies), false},
        {"build with a folder", manifest("../b1", {"shell.html"}, bodies), false},
        {"build dot dot", manifest("..", {"shell.html"}, bodies), false},
        {"no digest", manifest("b1", {"shell.html"}, bodies, {{"shell.html", "abc"}}), false},
        {"no files", manifest("b1", {}, bodies), false},
        {"not json", "{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MotionRuntimeUpdate::parseManifest(c.bytes).has_value(), c.ok) << c.name;
    // Any host is accepted over https, while plain http is limited to the local machine; other
    // schemes are refused even for a local host.
    for (const auto& [url, ok] :
         std::vector<std::pair<const char*, bool>>{{"https://example.org/motion", true},
                                                   {"http://127.0.0.1:8080/motion", true},
                                                   {"http://localhost/motion", true},
                                                   {"http://example.org/motion", false},
                                                   {"file:///tmp/motion", false},
                                                   {"ftp://127.0.0.1/m", false}})
        EXPECT_EQ(MotionRuntimeUpdate::allowedUrl(QUrl(url)), ok) << url;
}

TEST(MotionRuntimeUpdate, InstallsOnlyWholeBuildsThatMatchTheirDigests) {
    FakeServer server;
    ASSERT_TRUE(server.start());
    const QUrl base(server.baseUrl() + "/motion");
    QHash<QString, QByteArray> bodies = {{"shell.html", "<html>shell</html>"},
                                         {"js/motion-runtime.js", "run()"}};
    QByteArray current = manifest("b2", {"shell.html", "js/motion-runtime.js", "fonts/f.ttf"}, bodies);
    // The handler holds the manifest by reference, so assigning to it later changes what the
    // server offers without a new route.
    server.route("/motion/motion-files.json",
                 [&](const auto&) { return FakeServer::Reply::raw(200, "application/json", current); });
    // The name is copied into the handler because the loop variable is gone by the time a request
    // arrives. No route is added for the font, which the manifest lists all the same.
    for (const QString& f : bodies.keys())
        server.route("/motion/" + f,
                     [&, f](const auto&) { return FakeServer::Reply::raw(200, "text/plain", bodies[f]); });
    Root root;

    // A file whose bytes differ from the digest: nothing is installed and no partial folder stays.
    const QByteArray good = bodies["js/motion-runtime.js"];
    // The manifest was built from the old bytes, so this file now fails its digest check while
    // shell.html still passes.
    bodies["js/motion-runtime.js"] = "tampered()";
    auto [build, error] = update(base, root.path);
    EXPECT_EQ(build, "");
    EXPECT_NE(error.indexOf("SHA-256"), -1) << error.toStdString();
    EXPECT_TRUE(fs::is_empty(root.path));

    // The whole build: its files, the manifest as received, no fonts.
    bodies["js/motion-runtime.js"] = good;
    std::tie(build, error) = update(base, root.path);
    EXPECT_EQ(build, "b2");
    EXPECT_EQ(error, "");
    std::ifstream shell(root.path / "b2" / "shell.html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shell), {}), "<html>shell</html>");
    EXPECT_TRUE(fs::exists(root.path / "b2" / "js" / "motion-runtime.js"));
    EXPECT_FALSE(fs::exists(root.path / "b2" / "fonts"));
    // The font is listed in the manifest but is neither requested nor stored, and the install
    // still counts as whole.
    EXPECT_EQ(server.requestsTo("/motion/fonts/f.ttf").size(), 0);
    // Opened in binary so that line endings are not converted and the comparison is byte for byte.
    std::ifstream stored(root.path / "b2" / "motion-files.json", std::ios::binary);
    EXPECT_EQ(QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(stored), {})), current);

    // The build in use is not fetched again; a missing file leaves everything as it was.
    server.clearRequests();
    std::tie(build, error) = update(base, root.path, "b2");
    EXPECT_EQ(build, "");
    EXPECT_EQ(error, "");
    // The one request is for the manifest, which has to be read to learn that the offered build is
    // the one in use.
    EXPECT_EQ(server.requests().size(), 1);
    // The digest for missing.js is valid but the server has no such route, so this install breaks
    // off at the download and not at the manifest.
    current = manifest("b3", {"shell.html", "missing.js"},
                       {{"shell.html", bodies["shell.html"]}, {"missing.js", "m"}});
    std::tie(build, error) = update(base, root.path, "b2");
    EXPECT_EQ(build, "");
    EXPECT_FALSE(fs::exists(root.path / "b3"));
    EXPECT_FALSE(fs::exists(root.path / "b3.partial"));
    EXPECT_TRUE(fs::exists(root.path / "b2" / "shell.html"));

    // Not over plain http to another machine.
    std::tie(build, error) = update(QUrl("http://192.0.2.1/motion"), root.path);
    EXPECT_EQ(build, "");
    EXPECT_NE(error, "");
}

namespace {

// The caller drops the returned task while the coroutine may still be suspended. That is why root
// and the flag are passed by value and live in the coroutine; defaults is a reference and has to
// outlive the check. If the update throws, the flag stays false.
QCoro::Task<> checkThen(UserDefaults& defaults, fs::path root, std::shared_ptr<bool> finished) {
    QCoro::Task<> update = WebGraphicsCapture::updateRuntime(defaults, std::move(root));
    co_await std::move(update);
    *finished = true;
}

// Starts the program's update check; the flag turns true when it has ended.
std::shared_ptr<bool> startCheck(UserDefaults& defaults, const fs::path& root) {
    auto finished = std::make_shared<bool>(false);
    checkThen(defaults, root, finished);
    return finished;
}

// Runs a check to its end. The final assertion tells a check that never finished from one that
// finished without installing.
void runCheck(UserDefaults& defaults, const fs::path& root) {
    const auto finished = startCheck(defaults, root);
    waitUntil([&] { return *finished; });
    ASSERT_TRUE(*finished);
}

}  // namespace

TEST(MotionRuntimeUpdate, StartUpCheckSweepsInstallsAndRecordsTheBuild) {
    FakeServer server;
    MotionRoutes motion(server);
    ASSERT_TRUE(server.start());
    Root root;
    UserDefaults defaults(QString::fromStdString((root.path / "settings.json").string()));
    defaults.setValue("connectorURL", server.baseUrl());  // the hosting is the server's /motion
    const fs::path runtimes = root.path / "MotionRuntime";
    // Two leftovers the check has to sweep, a former build and an interrupted install, and a
    // folder holding just a font, which it has to leave alone.
    for (const char* leftover : {"old-build/shell.html", "b0.partial/shell.html", "extra/fonts/Kept.ttf"}) {
        // An output stream does not create missing folders, so the parents are made first.
        fs::create_directories((runtimes / leftover).parent_path());
        std::ofstream(runtimes / leftover) << "x";
    }

    motion.offer("b7", {{"shell.html", "<html>b7</html>"}, {"js/motion-runtime.js", "run(7)"}});
    runCheck(defaults, runtimes);
    EXPECT_EQ(defaults.string("motionRuntimeBuild"), "b7");
    EXPECT_TRUE(fs::is_regular_file(runtimes / "b7" / "js" / "motion-runtime.js"));
    EXPECT_FALSE(fs::exists(runtimes / "old-build"));
    EXPECT_FALSE(fs::exists(runtimes / "b0.partial"));
    EXPECT_TRUE(fs::exists(runtimes / "extra" / "fonts" / "Kept.ttf"));
    // The setting stores just the build name; runtimeInUse joins it with the runtimes folder to
    // find the files.
    EXPECT_EQ(MotionOverlay::runtimeInUse(runtimes, defaults.string("motionRuntimeBuild")), runtimes / "b7");

    // The build in use: only the manifest is asked for.
    server.clearRequests();
    runCheck(defaults, runtimes);
    EXPECT_EQ(server.requests().size(), 1);

    // A newer build with a file that does not match its digest: nothing changes.
    motion.offer("b8", {{"shell.html", "<html>b8</html>"}, {"js/motion-runtime.js", "run(8)"}});
    // Changes the served bytes after the offer, so they no longer match the digest in the
    // manifest. The recorded build has to stay b7, as the setting may name just a build that is
    // fully installed.
    motion.tamper("js/motion-runtime.js", "evil()");
    runCheck(defaults, runtimes);
    EXPECT_EQ(defaults.string("motionRuntimeBuild"), "b7");
    EXPECT_FALSE(fs::exists(runtimes / "b8"));
    EXPECT_FALSE(fs::exists(runtimes / "b8.partial"));

    // One check at a time: a second call while one runs asks for nothing.
    motion.tamper("js/motion-runtime.js", "run(8)");
    // Serving the right bytes again makes b8 installable, and clearing the log lets the count
    // below cover these two calls alone.
    server.clearRequests();
    const auto first = startCheck(defaults, runtimes);
    // The first check is now waiting for the network. No events are processed between the two
    // starts, so it cannot have ended before the second is tried.
    EXPECT_TRUE(MotionRuntimeUpdate::updating());
    const auto second = startCheck(defaults, runtimes);
    EXPECT_TRUE(*second);  // returned at once
    waitUntil([&] { return *first; });
    // A single manifest request shows that the second call did no work, and b8 being recorded
    // shows that it did not disturb the first.
    EXPECT_EQ(server.requestsTo("/motion/motion-files.json").size(), 1);
    EXPECT_EQ(defaults.string("motionRuntimeBuild"), "b8");
    EXPECT_TRUE(fs::exists(runtimes / "b7"));  // until the next check sweeps it
}
