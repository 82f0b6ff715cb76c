// My Style through the server link, against the stand-in server over a real socket: the server's profile
// message reaches the program's store, and its tool calls are answered from this computer's samples.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/mystyle/MyStyleStore.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/app/link/ToolProject.h"
#include "tests/support/WaitUntil.h"
#include "server/StandInServer.h"
#include "tests/support/app/SignedInIdentity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QWebSocket>

// Checks both directions of a live link: messages the server pushes end up in the shared
// MyStyleStore and its file, and tool calls made by the server return as content blocks or an
// error. The fixture brings a PhoneBridge online before a test body runs. The profile file and the
// sample folder lie under one data folder shared by the suite, so files left by one test are there
// for the next; the sample tests therefore clear the folder or replace their own file first. The
// hook defined here is read by LeakSanitizer, which then leaves out leaks whose stack passes
// through libfontconfig.so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using SignedIn = ::kestrune::testing::SignedInIdentity;

class MyStyleLinkTest : public ::testing::Test {
protected:
    // The program's store is made once per process, on the data folder of the whole suite.
    static void SetUpTestSuite() {
        data = new QTemporaryDir;
        // This has to be set before a test first touches MyStyleStore::shared() or
        // MyStyleFolder(), because the tests expect both paths to begin with data->path().
        qputenv("XDG_DATA_HOME", data->filePath("data").toUtf8());
    }
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }

    // The order matters: the server has to listen before its address can be stored, and the
    // address has to be in the defaults before the bridge starts. A fatal failure here keeps the
    // test body from running without a link.
    void SetUp() override {
        qputenv("KESTRUNE_SECRET_STORE", "file");
        ASSERT_TRUE(server.http.start());
        defaults = std::make_unique<UserDefaults>(tmp.filePath("kestrune.conf"));
        defaults->setValue("connectorURL", server.http.baseUrl());
        PhoneBridge::Options options;
        options.defaults = defaults.get();
        options.identity = &identity;
        options.retryBase = 40ms;
        options.renderQueue = &queue;
        bridge = std::make_unique<PhoneBridge>(options);
        bridge->start(project.store());
        ASSERT_EVENTUALLY(bridge->state().phase == PhoneBridge::Phase::online);
    }
    // The bridge's options hold raw pointers to the defaults, the identity and the queue, so the
    // bridge goes while the fixture's other members are still alive.
    void TearDown() override { bridge.reset(); }

    // Turns the callback into a return value by waiting up to 20 s for it. A timeout fails the
    // test and gives back a default Result, so the caller's own checks still run.
    PhoneRoutes::Result call(const QString& tool, const QJsonObject& arguments) {
        std::optional<PhoneRoutes::Result> result;
        server.phone.call(tool, arguments, [&](const PhoneRoutes::Result& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
        return result.value_or(PhoneRoutes::Result{});
    }

    static inline QTemporaryDir* data = nullptr;
    QTemporaryDir tmp;
    testing::ToolProject project;
    StandInServer server{DeviceTools::toolTable()};
    SignedIn identity;
    std::unique_ptr<UserDefaults> defaults;
    Exporter queue;
    std::unique_ptr<PhoneBridge> bridge;
};

TEST_F(MyStyleLinkTest, TheServersProfileReachesTheStoreAndItsFile) {
    MyStyleStore& store = MyStyleStore::shared();
    const QString file = store.cache().file();
    EXPECT_TRUE(file.startsWith(data->path())) << file.toStdString();
    // handled counts profile messages, including those that clear the card; graphics only serves
    // to mark a point in the stream of messages.
    int handled = 0;
    int graphics = 0;
    QObject::connect(bridge.get(), &PhoneBridge::myStyleReceived, [&](const QJsonObject&) { ++handled; });
    QObject::connect(bridge.get(), &PhoneBridge::graphicsReceived, [&](const QJsonArray&) { ++graphics; });

    const QJsonObject profile{
        {"type", "myStyle"}, {"card", QJsonObject{{"color", "warm, film-like"}}}, {"musicOn", true}};
    server.phone.send(profile);
    ASSERT_EVENTUALLY(store.hasCard());
    EXPECT_EQ(store.card()->color, "warm, film-like");
    // musicOn stands beside the "card" object in the message, not inside it, and still ends up in
    // the card.
    EXPECT_TRUE(store.card()->musicOn);
    // The file is opened without another wait, so it has to be written by the time the card is
    // seen.
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(saved.readAll()).object(), profile);

    // A frame that is not JSON changes nothing; the link goes on.
    server.phone.devices().last().socket->sendTextMessage(R"({"type":"myStyle","hasProfile":false)");
    // Messages on one socket arrive in order, so once this one is counted the broken frame before
    // it has been dealt with, and handled can be checked without a fixed delay.
    server.phone.send(QJsonObject{{"type", "graphics"}, {"graphics", QJsonArray{}}});
    ASSERT_EVENTUALLY(graphics == 1);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(store.hasCard());
    EXPECT_TRUE(QFileInfo::exists(file));

    server.phone.send(QJsonObject{{"type", "myStyle"}, {"hasProfile", false}});
    ASSERT_EVENTUALLY(!store.hasCard());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(handled, 2);
}

TEST_F(MyStyleLinkTest, TheServersToolCallsAreAnsweredFromTheSamplesWithoutAProject) {
    const QString samples = MyStyleFolder().root();
    ASSERT_TRUE(samples.startsWith(data->path()));
    // The folder itself is removed, not just emptied: a missing folder has to give the ordinary
    // "no videos" answer and not an error.
    QDir(samples).removeRecursively();
    const QJsonArray none{QJsonObject{{"type", "text"}, {"text", "No videos in My Style yet."}}};
    EXPECT_EQ(call("list_my_style_videos", {}).content, none);

    ASSERT_TRUE(QDir().mkpath(samples));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(project.halves().string()), samples + "/Reel.mp4"));
    const PhoneRoutes::Result listed = call("list_my_style_videos", {});
    EXPECT_TRUE(listed.content[0].toObject().value("text").toString().startsWith("1 videos:\nReel.mp4\n"));

    const PhoneRoutes::Result watched = call("watch_my_style_video", {{"id", "Reel.mp4"}});
    ASSERT_EQ(watched.content.size(), 2) << watched.error.toStdString();
    EXPECT_EQ(watched.content[0].toObject().value("mimeType").toString(), "image/jpeg");
    EXPECT_TRUE(watched.content[1].toObject().value("text").toString().startsWith("Reel.mp4, 1.0 s, "));

    // An id that climbs out of the samples folder is refused, and the refusal arrives as a failed
    // result with its text in error.
    const PhoneRoutes::Result missing = call("watch_my_style_video", {{"id", "../profile.json"}});
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(missing.error, "My Style takes a finished video (a posted reel or an export).");
}

TEST_F(MyStyleLinkTest, AWholeSheetOfAPortraitSampleTravelsInPieces) {
    // Ten seconds of noise shot upright: sixteen stills that hardly compress, more than one frame's worth.
    const QString samples = MyStyleFolder().root();
    ASSERT_TRUE(QDir().mkpath(samples));
    const std::filesystem::path noisy = project.media().make(
        "noisy-colour.mp4",
        {"-f", "lavfi", "-i",
         "nullsrc=s=360x640:r=2:d=10,geq=lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-g", "1"});
    // QFile::copy does not overwrite, so a sample left from before would make the copy fail.
    QFile::remove(samples + "/Upright.mov");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(noisy.string()), samples + "/Upright.mov"));

    const PhoneRoutes::Result watched = call("watch_my_style_video", {{"id", "Upright.mov"}});
    ASSERT_EQ(watched.content.size(), 2) << watched.error.toStdString();
    const QByteArray data = watched.content[0].toObject().value("data").toString().toLatin1();
    // The limit is 512 * 1024 base64 characters, which stand for 393,216 bytes of JPEG.
    EXPECT_GT(data.size(), 524'288);
    const QImage sheet = QImage::fromData(QByteArray::fromBase64(data), "JPEG");
    // Four rows of cells shaped like the upright stills.
    EXPECT_EQ(sheet.width(), 5 * 220 + 6 * 4);
    // A 360x640 still scaled to 220 px wide is 220 * 640 / 360 = 391 px high. Sixteen stills in
    // five columns need four rows, with five gaps of 4 px: 1564 + 20 = 1584. The tolerance leaves
    // 2 px of rounding for each row.
    EXPECT_NEAR(sheet.height(), 4 * 391 + 5 * 4, 8);
    EXPECT_TRUE(
        watched.content[1].toObject().value("text").toString().startsWith("Upright.mov, 10.0 s, 16 stills."));
}

}  // namespace
}  // namespace kestrune
