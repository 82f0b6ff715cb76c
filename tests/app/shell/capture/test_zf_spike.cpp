// The capture benchmark of the developer launch "-zfSpike": the app started with it fills its window with the
// developer mode, loads the Documents folder's page into an offscreen view, captures its samples, renders the
// folder's edit with the page over every frame and writes its report; failures end the run with their text
// in the report and the lines. A widgets application with the web engine (tests/support/main/WebTestMain.cpp).
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/graphics/MachineInfo.h"
#include "Kestrune/graphics/ZFSpike.h"
#include "Kestrune/shell/DeveloperLaunch.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/media/Frames.h"
#include "tests/support/app/ProjectFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>

using namespace kestrune;

namespace {

struct CaptureBenchmark : AppFixture {
    QString documents;
    std::atomic<int> leaks{0};

    void SetUp() override {
        AppFixture::SetUp();
        // The user's Documents folder, as the desktop's user-dirs file names it.
        documents = dir.filePath("Documents");
        QDir().mkpath(documents);
        QDir().mkpath(dir.filePath("config"));
        QFile dirs(dir.filePath("config/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
        dirs.close();
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        http.route("/zf-leak", [this](const FakeServer::Request&) {
            ++leaks;
            return FakeServer::Reply::raw(200, "image/png", {});
        });
    }
    void TearDown() override {
        AppFixture::TearDown();
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString zf(const QString& name = {}) const { return QDir(documents).filePath("zf/" + name); }
    QString out(const QString& name = {}) const { return QDir(documents).filePath("zf-out/" + name); }

    /// The open video: one 2 s clip.
    QString clipId() {
        kestrune::testing::ProjectFixture::Content content;
        content.title = QStringLiteral("Spike clip");
        content.clips = 1;
        content.photo = false;
        content.versions = 0;
        EXPECT_TRUE(kestrune::testing::ProjectFixture::make("p3001", content));
        defaults->setValue("currentProject", "p3001");
        ProjectStore store(QStringLiteral("p3001"));
        return store.clips().empty() ? QString() : store.clips().front().id;
    }

    /// A page that moves a red square 80 px a second, shows a picture beside it in its folder, and tries to
    /// read a picture outside its folder and one on the network.
    void writePage() {
        QDir().mkpath(zf());
        QImage blue(20, 20, QImage::Format_ARGB32);
        blue.fill(QColor(0, 0, 255));
        ASSERT_TRUE(blue.save(zf("inside.png")));
        QImage magenta(20, 20, QImage::Format_ARGB32);
        magenta.fill(QColor(255, 0, 255));
        ASSERT_TRUE(magenta.save(QDir(documents).filePath("outside.png")));
        const QString leak = http.baseUrl() + "/zf-leak";
        QFile page(zf("index.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QStringLiteral(
                       "<!doctype html><html><head><style>"
                       "#box{position:absolute;left:0;top:0;width:200px;height:200px;background:rgb(255,0,0);"
                       "animation:move 10s linear infinite}"
                       "@keyframes move{from{left:0}to{left:800px}}"
                       "img{position:absolute;width:100px;height:100px}"
                       "</style></head><body><div id=\"box\"></div>"
                       "<img src=\"inside.png\" style=\"left:0;top:1000px\">"
                       "<img src=\"../outside.png\" style=\"left:0;top:1200px\">"
                       "<img src=\"%1.png\" style=\"left:0;top:1400px\">"
                       "<script>fetch('%1').catch(() => {});</script></body></html>")
                       .arg(leak)
                       .toUtf8());
    }
    void writeEdit(const QString& clip) {
        nlohmann::json edit = {{"format", {{"fps", 10}, {"width", 180}, {"height", 320}}},
                               {"pieces", nlohmann::json::array({{{"clip", clip.toStdString()}, {"in", 0}, {"out", 1}}})}};
        std::ofstream(zf("base-edit.json").toStdString()) << edit.dump();
    }

    QJsonObject report() const {
        QFile file(out("report.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    /// Starts the app with the arguments and waits for the benchmark's end.
    void runSpike(const QStringList& arguments) {
        start(arguments);
        ASSERT_EQ(route(), "developer");
        ASSERT_NE(app->developer(), nullptr);
        EXPECT_EQ(app->developer()->title(), "Capture benchmark");
        ASSERT_TRUE(waitUntil([&] { return app->developer()->finished(); }, std::chrono::seconds(120)));
        EXPECT_EQ(app->developer()->status(), "Finished · report in " + out("report.json"));
    }
    QStringList lines() const { return app->developer()->lines(); }
};

TEST_F(CaptureBenchmark, MeasuresThePageAndRendersTheEditWithIt) {
    writePage();
    writeEdit(clipId());
    // What an earlier run left goes.
    QDir().mkpath(out());
    QFile(out("zf_99.00.png")).open(QIODevice::WriteOnly);
    runSpike({"-zfSpike", "0.3"});

    const QJsonObject r = report();
    EXPECT_EQ(QStringList(r.keys()),
              QStringList({"alpha", "captureSeconds", "device", "frameSize", "loadSeconds", "peakMemoryMB", "renderSeconds",
                           "report", "sampleCaptureMs", "thermalAfter", "thermalBefore"}))
        << QJsonDocument(r).toJson().toStdString();
    EXPECT_EQ(r["frameSize"].toString(), "1080x1920");
    EXPECT_EQ(r["alpha"].toString(), QString::number(int(QImage::Format_ARGB32_Premultiplied)));
    EXPECT_EQ(r["device"].toString().toStdString(), MachineInfo::deviceModel());
    EXPECT_GT(r["loadSeconds"].toDouble(), 0);
    ASSERT_EQ(r["sampleCaptureMs"].toArray().size(), 6);
    EXPECT_GT(r["captureSeconds"].toDouble(), 0);  // the render captured the page
    EXPECT_GE(r["renderSeconds"].toDouble(), r["captureSeconds"].toDouble());
    EXPECT_GT(r["peakMemoryMB"].toDouble(), 10);
    EXPECT_EQ(r["report"].toObject()["frames"].toInt(), 3);  // 0.3 s at 10 fps
    EXPECT_TRUE(r["report"].toObject().contains("stageSeconds"));

    // The samples, and nothing else of the earlier run.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files, QDir::Name),
              QStringList({"report.json", "zf-spike.mp4", "zf_01.00.png", "zf_03.00.png", "zf_12.80.png",
                           "zf_29.50.png", "zf_44.00.png", "zf_51.50.png"}));
    // At 1 s the square is 80 px in; the page is clear around it; its folder's picture shows, the one outside
    // the folder and the network's do not, and nothing reached the network.
    const QImage first(out("zf_01.00.png"));
    ASSERT_EQ(first.size(), QSize(1080, 1920));
    EXPECT_EQ(first.pixelColor(180, 100), QColor(255, 0, 0));
    EXPECT_EQ(first.pixelColor(40, 100).alpha(), 0);
    EXPECT_EQ(first.pixelColor(50, 1050), QColor(0, 0, 255));
    EXPECT_EQ(first.pixelColor(50, 1250).alpha(), 0);
    EXPECT_EQ(first.pixelColor(50, 1450).alpha(), 0);
    EXPECT_EQ(leaks.load(), 0);
    // At 3 s it is 240 px in.
    const QImage third(out("zf_03.00.png"));
    EXPECT_EQ(third.pixelColor(260, 100), QColor(255, 0, 0));
    EXPECT_EQ(third.pixelColor(200, 100).alpha(), 0);

    // The movie shows the page over the clip: the square at the top left of its first frame (200 of 1080 px).
    const Bitmap frame = Frames::frame(out("zf-spike.mp4").toStdString(), 0, std::nullopt);
    ASSERT_EQ(frame.width, 180);
    const std::uint8_t* p = frame.pixel(15, 15);
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 60);
    EXPECT_LT(p[2], 60);

    // The window lists the lines in order and ends with the whole report.
    const QStringList shown = lines();
    ASSERT_EQ(shown.size(), 3) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("[zf] loaded in ")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith(" s"));
    EXPECT_TRUE(shown[1].startsWith("[zf] sample captures [")) << shown[1].toStdString();
    EXPECT_TRUE(shown[2].startsWith("[zf] done: {\"alpha\":")) << shown[2].toStdString();
    EXPECT_TRUE(app->developer()->progressLine().isEmpty());
}

TEST_F(CaptureBenchmark, FailuresEndTheRunWithTheirTextInTheReport) {
    struct Case {
        const char* name;
        bool page;
        const char* edit;  // nullptr: no edit file; "": a good edit of the open video
        QStringList keys;
        QString error;
        QStringList arguments{"-zfSpike"};
    };
    const QStringList early{"device", "error", "thermalAfter", "thermalBefore"};
    const QStringList afterSamples{"alpha",           "device", "error",        "frameSize",
                                   "loadSeconds",     "sampleCaptureMs", "thermalAfter", "thermalBefore"};
    const Case cases[] = {
        {"no page", false, nullptr, early, "There is no graphics page at " + zf("index.html")},
        {"no edit", true, nullptr, afterSamples, "The edit " + zf("base-edit.json") + " could not be read"},
        {"an edit that does not decode", true, "{\"format\": 3}", afterSamples,
         "The edit " + zf("base-edit.json") + " could not be decoded: "},
        {"a render of no length", true, "", afterSamples,
         "The render's length after -zfSpike must be more than 0 seconds, not -2", {"-zfSpike", "-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(zf()).removeRecursively();
        if (c.page) writePage();
        if (c.edit && *c.edit) std::ofstream(zf("base-edit.json").toStdString()) << c.edit;
        if (c.edit && !*c.edit) writeEdit(clipId());
        runSpike(c.arguments);
        const QJsonObject r = report();
        EXPECT_EQ(QStringList(r.keys()), c.keys) << QJsonDocument(r).toJson().toStdString();
        EXPECT_TRUE(r["error"].toString().startsWith(c.error)) << r["error"].toString().toStdString();
        ASSERT_FALSE(lines().isEmpty());
        EXPECT_EQ(lines().last(), "[zf] error " + r["error"].toString());
        EXPECT_EQ(route(), "developer");  // the developer mode stays
        engine.reset();
        app.reset();
    }
}

TEST(CaptureBenchmarkParts, TheRenderLimitSampleNamesAndProgressLines) {
    const std::pair<QStringList, std::optional<double>> limits[] = {
        {{"kestrune", "-zfSpike", "5"}, 5.0},
        {{"kestrune", "-zfSpike", "2.5", "-dev"}, 2.5},
        {{"kestrune", "-zfSpike"}, std::nullopt},
        {{"kestrune", "-zfSpike", "-renderTest"}, std::nullopt},
        {{"kestrune", "-zfSpike", "five"}, std::nullopt},
        {{"kestrune", "-zfSpike", "nan"}, std::nullopt},
        {{"kestrune", "5", "-zfSpike"}, std::nullopt},
    };
    for (const auto& [arguments, limit] : limits) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(ZFSpike::renderLimit(arguments), limit);
    }
    QStringList names;
    for (const double t : ZFSpike::sampleTimes) names << ZFSpike::sampleFileName(t);
    EXPECT_EQ(names, QStringList({"zf_01.00.png", "zf_03.00.png", "zf_12.80.png", "zf_29.50.png", "zf_44.00.png",
                                  "zf_51.50.png"}));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ZFSpike::renderProgressLine(started, 0.1).value_or("none"), "render 10% at 0.0 s");
    EXPECT_FALSE(ZFSpike::renderProgressLine(started, 0.15));
    EXPECT_EQ(ZFSpike::renderProgressLine(started, 0.2).value_or("none"), "render 20% at 0.0 s");
    EXPECT_EQ(ZFSpike::renderProgressLine(started, 0.205).value_or("none"), "render 21% at 0.0 s");  // 20.5 rounds
}

TEST(CaptureBenchmarkParts, TheThermalStateIsTheWorstZonesTripPointPassed) {
    QTemporaryDir root;
    // zone: temperature and (type, temperature) trip points, in millidegrees.
    const auto zone = [&](const QString& name, const char* temp, std::vector<std::pair<const char*, int>> trips) {
        const std::filesystem::path folder = (root.path() + "/" + name).toStdString();
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "temp") << temp << "\n";
        for (std::size_t i = 0; i < trips.size(); ++i) {
            std::ofstream(folder / ("trip_point_" + std::to_string(i) + "_type")) << trips[i].first << "\n";
            std::ofstream(folder / ("trip_point_" + std::to_string(i) + "_temp")) << trips[i].second << "\n";
        }
    };
    const std::filesystem::path zones = root.path().toStdString();
    EXPECT_EQ(MachineInfo::thermalState(zones), -1);  // no zone: unknown
    zone("cooling_device0", "1", {});                  // not a zone
    zone("thermal_zone0", "45000", {{"passive", 80000}, {"critical", 100000}});
    EXPECT_EQ(MachineInfo::thermalState(zones), 0);
    zone("thermal_zone1", "85000", {{"active", 50000}, {"passive", 80000}, {"hot", 90000}});
    EXPECT_EQ(MachineInfo::thermalState(zones), 1);
    zone("thermal_zone2", "95000", {{"hot", 90000}, {"critical", 105000}});
    EXPECT_EQ(MachineInfo::thermalState(zones), 2);
    zone("thermal_zone3", "not read", {{"critical", 1000}});  // unreadable: skipped
    EXPECT_EQ(MachineInfo::thermalState(zones), 2);
    zone("thermal_zone4", "106000", {{"critical", 105000}});
    EXPECT_EQ(MachineInfo::thermalState(zones), 3);
}

}  // namespace
