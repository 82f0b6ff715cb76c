/*
 * Checks how media is fetched from a URL and added to a project, first through the static rules of
 * AssetDownload and then through the `import_asset` tool as a whole. The tool tests download from
 * a FakeServer on this machine into a ToolProject, and compare both the tool's answer and what the
 * store and the media folder hold afterwards. Plain http to loopback is refused by default, so the
 * fixture allows it in SetUp and withdraws it in TearDown; that switch is static and shared by all
 * tests in the process.
 */
#include "Kestrune/link/AssetDownload.h"
#include "Kestrune/link/DeviceTools.h"
#include "tests/app/link/ToolProject.h"
#include "server/FakeServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QTimer>

namespace kestrune {
namespace {

QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it makes the picture well defined.
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// `open` is a bare pointer to the store that `project` owns. ToolProject's `addMedia` and
// `analyse` discard that store, so a test that calls either must assign `project.store()` to
// `open` again before it runs the tool.
class AssetToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AssetDownload::allowLoopbackForTesting(true);
        ASSERT_TRUE(server.start());
        open = &project.store();
        // Nothing in this fixture analyses clips, so the wait is cut short and an import answers
        // "still being analyzed" without delay.
        tools.setAnalysisWait(1, std::chrono::milliseconds(0));
    }
    void TearDown() override { AssetDownload::allowLoopbackForTesting(false); }

    // `waitFor` runs an event loop until the tool finishes, which lets timers and network events
    // of this thread be handled during the call.
    DeviceTools::Result run(const QJsonObject& args) {
        return QCoro::waitFor(tools.call(QStringLiteral("import_asset"), args));
    }
    QString at(const QString& path) const { return server.baseUrl() + path; }

    testing::ToolProject project;
    FakeServer server;
    ProjectStore* open = nullptr;
    // The lambda reads `open` when the tool asks for a project, so it is fine that the pointer is
    // still null at construction and set in SetUp.
    DeviceTools tools{[this] { return open; }};
};

TEST(AssetDownload, OneListDecidesTypeExtensionAndKind) {
    for (const AssetDownload::MediaType& type : AssetDownload::acceptedTypes()) {
        // The store classifies the saved file by its extension: it must agree with the list.
        EXPECT_EQ(mediaKind(std::string("x.") + type.extension), type.kind) << type.mime;
        // The lookup must also work the other way, or a listed type could not be recognised from
        // an address.
        ASSERT_TRUE(AssetDownload::typeForExtension(QString::fromLatin1(type.extension))) << type.extension;
    }
    // Case and parameters do not count: "Image/JPEG; charset=binary" is looked up as image/jpeg.
    EXPECT_EQ(QString(AssetDownload::typeForMime("Image/JPEG; charset=binary")->extension), "jpg");
    EXPECT_FALSE(AssetDownload::typeForMime("application/pdf"));
    EXPECT_FALSE(AssetDownload::typeForMime("text/html"));
    // The MIME type wins over the address; the address helps only when the MIME type does not.
    EXPECT_EQ(AssetDownload::typeFor("audio/mpeg", QUrl("https://a.example/x.jpg"))->kind, MediaKind::audio);
    // With an empty MIME type the path decides; the upper case of ".JPEG" and the query after it
    // do not disturb the match.
    EXPECT_EQ(AssetDownload::typeFor("", QUrl("https://a.example/x.JPEG?y=1"))->kind, MediaKind::photo);
    EXPECT_FALSE(AssetDownload::typeFor("application/octet-stream", QUrl("https://a.example/x.exe")));
}

TEST(AssetDownload, FileSlugs) {
    // Letters become lower case, a run of other characters becomes one hyphen, and hyphens at the
    // ends are dropped. The "é" and the space after it therefore merge into the single hyphen of
    // "caf-au-lait". The long name is cut at 24 characters, in the middle of "goes". Text without
    // usable characters gives an empty slug.
    const std::pair<const char*, const char*> cases[] = {
        {"Beach Shot #2", "beach-shot-2"},
        {"  --hello__World--  ", "hello-world"},
        {"#!?", ""},
        {"", ""},
        {"a very long name that goes on and on", "a-very-long-name-that-go"},
        {"Café au lait", "caf-au-lait"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(AssetDownload::fileSlug(text), slug) << text;
}

TEST(AssetDownload, OnlyHttpsUnlessLoopbackIsAllowedForTests) {
    // This test does not use the fixture, so it sets the switch itself at the start and turns it
    // off again at the end for the tests that follow.
    AssetDownload::allowLoopbackForTesting(false);
    EXPECT_TRUE(AssetDownload::isAllowed(QUrl("HTTPS://example.com/a.png")));
    EXPECT_FALSE(AssetDownload::isAllowed(QUrl("http://127.0.0.1:80/a.png")));
    EXPECT_FALSE(AssetDownload::isAllowed(QUrl("http://example.com/a.png")));
    AssetDownload::allowLoopbackForTesting(true);
    EXPECT_TRUE(AssetDownload::isAllowed(QUrl("http://127.0.0.1:80/a.png")));
    EXPECT_TRUE(AssetDownload::isAllowed(QUrl("http://localhost/a.png")));
    // The exception is for loopback hosts over http: other hosts still need https, and other
    // schemes stay refused even on loopback.
    EXPECT_FALSE(AssetDownload::isAllowed(QUrl("http://example.com/a.png")));
    EXPECT_FALSE(AssetDownload::isAllowed(QUrl("ftp://127.0.0.1/a.png")));
    AssetDownload::allowLoopbackForTesting(false);
}

TEST_F(AssetToolsTest, BodiesAreCutOffAtTheLimit) {
    server.route("/999", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "image/png", QByteArray(999, 'x'));
    });
    server.route("/1000", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "image/png", QByteArray(1000, 'x'));
    });
    QNetworkAccessManager network;
    const AssetDownload::Response small =
        QCoro::waitFor(AssetDownload::fetch(network, QUrl(at("/999")), 1000));
    EXPECT_FALSE(small.tooLarge);
    EXPECT_EQ(small.body.size(), 999);
    EXPECT_EQ(small.mime, "image/png");
    // The limit itself is already too much: with 1000, a body of 999 bytes passes and one of 1000
    // is reported as too large, with its bytes dropped.
    const AssetDownload::Response large =
        QCoro::waitFor(AssetDownload::fetch(network, QUrl(at("/1000")), 1000));
    EXPECT_TRUE(large.tooLarge);
    EXPECT_TRUE(large.body.isEmpty());
}

TEST_F(AssetToolsTest, ImportsAPictureWithItsCreditAndWaitsForItsAnalysis) {
    server.route("/beach.png", [](const FakeServer::Request& request) {
        EXPECT_EQ(request.header("user-agent"), "Kestrune/1.0");
        return FakeServer::Reply::raw(200, "image/png", pngBytes(12, 8));
    });
    const DeviceTools::Result first = run({{"url", at("/beach.png")},
                                           {"name", "Beach Shot #2"},
                                           {"credit", "Ann Lee, Pics"},
                                           {"license", "CC BY 4.0"}});
    ASSERT_FALSE(first.failed) << first.error.toStdString();
    ASSERT_EQ(first.content.size(), 1);
    // The id is the slug of the name plus a number: "Beach Shot #2" gives "beach-shot-2", and the
    // first import adds "-1".
    EXPECT_EQ(first.content[0].toObject().value("text").toString(),
              "Added beach-shot-2-1 (photo); still being analyzed. Use it as clip \"beach-shot-2-1\".");
    ProjectStore& store = project.store();
    // Credit and licence are stored as one text, with the licence in brackets.
    EXPECT_EQ(store.credits().value("beach-shot-2-1"), "Ann Lee, Pics (CC BY 4.0)");
    const QMap<QString, QString> files = store.clipFiles();
    ASSERT_TRUE(files.contains("beach-shot-2-1"));
    EXPECT_TRUE(files.value("beach-shot-2-1").endsWith("/p1/media/beach-shot-2-1.png"));
    EXPECT_EQ(QImage(files.value("beach-shot-2-1")).size(), QSize(12, 8));

    // The analysis arrives while the tool waits; a licence without a credit keeps nothing.
    tools.setAnalysisWait(200, std::chrono::milliseconds(10));
    // Fires inside the event loop of the `run` below. The record has to name the id in advance:
    // "#!" has an empty slug, so the clip is called "asset" with the number 1. Its size of
    // 1200×800 differs on purpose from the 12×8 file, so the answer proves that the tool reports
    // the analysis and not the picture itself.
    QTimer::singleShot(50, &store, [&store] {
        ClipAnalysis record;
        record.id = "asset-1";
        record.kind = MediaKind::photo;
        record.media.width = 1200;
        record.media.height = 800;
        store.addAnalysis(record);
    });
    const DeviceTools::Result second = run({{"url", at("/beach.png")}, {"name", "#!"}, {"license", "CC0"}});
    ASSERT_FALSE(second.failed) << second.error.toStdString();
    EXPECT_EQ(second.content[0].toObject().value("text").toString(),
              "Added asset-1 (photo, 1200×800). Use it as clip \"asset-1\".");
    EXPECT_FALSE(store.credits().contains("asset-1"));
}

TEST_F(AssetToolsTest, RefusesWhatIsNotMediaFromAnAllowedAddressAndKeepsTheProject) {
    server.route("/gone.png", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(404, "text/html", "<p>no</p>");
    });
    server.route("/doc.pdf", [](const FakeServer::Request&) {
        return FakeServer::Reply::raw(200, "application/pdf", "%PDF-1.4");
    });
    server.route("/blob", [](const FakeServer::Request&) { return FakeServer::Reply::raw(200, "", "abc"); });
    // Redirects to plain http on a host that is not loopback, so the download ends with the 302
    // itself.
    server.route("/away.png", [this](const FakeServer::Request&) {
        FakeServer::Reply reply = FakeServer::Reply::raw(302, "text/plain", "");
        reply.headers.insert("Location", "http://example.com/a.png");
        return reply;
    });
    // The first four fail as URLs, the fifth is well formed but not allowed, and the next four
    // fail on what the server answers. "/blob" has neither a MIME type nor an extension, hence the
    // empty brackets. The last names a project other than the open one and gets that error,
    // although "/a.png" has no route.
    const std::pair<QJsonObject, std::string> cases[] = {
        {{{"url", "ftp://127.0.0.1/a.png"}}, "give an http(s) url"},
        {{{"url", "/a.png"}}, "give an http(s) url"},
        {{{"url", 5}}, "give an http(s) url"},
        {{}, "give an http(s) url"},
        {{{"url", "http://example.com/a.png"}}, "give an https url"},
        {{{"url", at("/gone.png")}}, "download failed (404)"},
        {{{"url", at("/doc.pdf")}}, "not a picture, video or audio file (application/pdf)"},
        {{{"url", at("/blob")}}, "not a picture, video or audio file ()"},
        {{{"url", at("/away.png")}}, "download failed (302)"},
        {{{"url", at("/a.png")}, {"project", "other"}}, "open the project other in Kestro first"},
    };
    for (const auto& [args, text] : cases) {
        const DeviceTools::Result result = run(args);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.error.toStdString(), text);
    }
    // All cases ran on the same project, so one look at the end covers them; the folder check also
    // finds a file that was saved without becoming a clip.
    EXPECT_TRUE(project.store().clips().isEmpty());
    EXPECT_TRUE(QDir(project.root() + "/p1/media").isEmpty());
}

TEST_F(AssetToolsTest, AFileWithoutMimeTypeIsKnownByItsAddress) {
    server.route("/shot.jpg", [](const FakeServer::Request&) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return FakeServer::Reply::raw(200, "", bytes);
    });
    // No name is given either, so the id falls back to "asset-1", while the extension comes from
    // the path of the URL.
    const DeviceTools::Result result = run({{"url", at("/shot.jpg")}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    EXPECT_TRUE(project.store().clipFiles().value("asset-1").endsWith("asset-1.jpg"));
}

}  // namespace
}  // namespace kestrune
