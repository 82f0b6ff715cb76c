/*
 * Drives the render_preview, export, render_versions, request_recording and My Style tools through
 * DeviceTools, with a real project store and export queue and the Videos folder pointed at a
 * temporary one. The fixture swaps the queue's chunk renderer for one that writes a tiny file and
 * returns fixed figures, so exports and versions finish at once, while previews draw real stills
 * whose pixels are checked. Graphics come from a fake capture that counts how often a source is
 * made and taken down. Tool calls are coroutines run to their end on the test's thread, after
 * which the tests compare the result's content or error with those counters and the files on disk.
 */
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/export/PhotoLibrary.h"
#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/storage/AppServices.h"
#include "tests/app/link/ToolProject.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <atomic>
#include <sys/stat.h>

namespace kestrune {
namespace {

using testing::blockImage;
using ::testing::HasSubstr;

/// A graphics source that lays a green band over the top quarter of every frame.
class BandSource : public GraphicsFrameSource {
public:
    // The counter is shared with the test, so it can still be read after the source itself is
    // gone.
    explicit BandSource(std::shared_ptr<std::atomic<int>> downs) : downs_(std::move(downs)) {}
    // Only frame 0 has a key, which matches the single frame keyedFrames() reports; the two must
    // change together.
    std::optional<std::string> frameKey(const std::string& prefix, std::int64_t frame) override {
        if (frame != 0) return std::nullopt;
        return prefix;
    }
    std::int64_t keyedFrames() const override { return 1; }
    // The time is ignored, so every still gets the same band: 9 of 36 rows, the top quarter.
    std::optional<Bitmap> frame(double) override {
        Bitmap band(64, 36);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 64; ++x) {
                // Red and blue are both 0, so the bytes mean opaque green whichever of the two
                // comes first in a pixel.
                std::uint8_t* p = band.pixel(x, y);
                p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
            }
        return band;
    }
    std::string statsText() const override { return "(band)"; }
    void tearDown() override { ++*downs_; }

private:
    std::shared_ptr<std::atomic<int>> downs_;
};

// Hands out BandSource objects in place of a real page. The public fields let a test switch the
// window's visibility or make the set-up fail between two calls on the same object.
class FakeCapture : public GraphicsCapture {
public:
    bool visible = true;
    bool failSetUp = false;
    int pumps = 0;
    // One counter for all sources this capture makes; a balanced run ends with it equal to the
    // pumps that were set up successfully.
    std::shared_ptr<std::atomic<int>> downs = std::make_shared<std::atomic<int>>(0);

    bool windowVisible() const override { return visible; }
    std::optional<std::int64_t> motionRuntimeCore() const override { return std::nullopt; }
    int motionWorkerCount() const override { return 1; }
    std::pair<std::string, std::optional<std::string>> hideLayerStyles(const std::string& html) override {
        return {html, std::nullopt};
    }
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> makeFramePump(std::string, EditDocument, Media,
                                                                    int views, double, double) override {
        EXPECT_EQ(views, 1);  // a preview uses one view
        // Counted before the failure below, so an attempt that throws still shows up in pumps.
        ++pumps;
        // This is a coroutine, so the exception is kept in the task and reaches whoever awaits it,
        // not the plain call.
        if (failSetUp) throw std::runtime_error("the page didn't load");
        co_return std::make_shared<BandSource>(downs);
    }
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> prepareMotionLayers(EditDocument, Media, int, double,
                                                                          double) override {
        throw std::runtime_error("no motion here");
        // Never reached, but the co_return is what makes this function a coroutine. Without it the
        // throw above would leave the call itself instead of arriving through the awaited task.
        co_return std::shared_ptr<GraphicsFrameSource>();
    }
};

// Sets up one project with an analysed clip, a queue and the tools bound to both. No edit file is
// written here, so a test that needs one calls writeEdit first, and a test that skips it exercises
// the failure path.
class RenderToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any export, or finished movies would land in the user's own Videos
        // folder.
        PhotoLibrary::setFolderForTesting(videos.path());
        project.addMedia("halves", project.halves(), "mp4");
        project.analyse("halves", std::nullopt, 1.0, 160, 90);
        open = &project.store();
        queue.setTiming({std::chrono::milliseconds(10), std::chrono::milliseconds(1), 2});
        // Replaces the real chunk rendering. The count goes up before the file is opened, so a
        // render that fails to write is counted too. The report's 4 seconds differ from the edit's
        // 1 second, which shows that the export text takes its figures from the report.
        queue.setChunkedRun([this](const Exporter::ChunkedJob& job) {
            ++renders;
            QFile out(QString::fromStdString(job.output.string()));
            if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("can't write the movie");
            out.write("movie");
            ChunkedReport report;
            report.seconds = 4;
            report.renderSeconds = 1.5;
            // Reported to one decimal: -14.04 becomes "-14.0" in the export text.
            report.lufs = -14.04;
            return report;
        });
        tools.setRenderQueue(&queue);
    }
    // The folder override is static and outlives the fixture, so it is cleared before the
    // temporary folder is deleted.
    void TearDown() override { PhotoLibrary::setFolderForTesting({}); }

    // An ASSERT here ends only this helper, not the calling test. Truncate matters when a shorter
    // edit replaces a longer one, as the old tail would otherwise stay and break the JSON. The
    // file closes on return, so the next tool call reads it whole.
    void writeEdit(const QByteArray& bytes) {
        QFile file(project.store().editFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // waitFor spins an event loop until the task finishes, so work the tool posts to this thread
    // can proceed while the test waits.
    DeviceTools::Result run(const QString& name, const QJsonObject& args = {}) {
        return QCoro::waitFor(tools.call(name, args));
    }
    // The tools put their text block after any images. Empty content gives an empty string, so a
    // comparison fails instead of crashing.
    static QString lastText(const DeviceTools::Result& result) {
        return result.content.last().toObject().value("text").toString();
    }

    static constexpr const char* plainEdit =
        R"({"format":{"fps":30,"height":180,"width":320},"pieces":[{"clip":"halves","in":0,"out":1}]})";
    static constexpr const char* graphicsEdit =
        R"({"format":{"fps":30,"height":180,"width":320},"graphics":{"html":"<p>hi</p>"},)"
        R"("pieces":[{"clip":"halves","in":0,"out":1}]})";

    QTemporaryDir videos;
    testing::ToolProject project;
    ProjectStore* open = nullptr;
    Exporter queue;
    std::atomic<int> renders{0};
    // Asks for the project on each lookup instead of storing it, so a test can close the project
    // by setting open to null. Declared last, so it is destroyed before the queue it points to.
    DeviceTools tools{[this] { return open; }};
};

TEST_F(RenderToolsTest, PreviewShowsTheRenderedEditAtTheMiddlesOfItsParts) {
    writeEdit(plainEdit);
    const DeviceTools::Result result = run("render_preview");
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    // Four stills, the count used when none is asked for, plus the text block.
    ASSERT_EQ(result.content.size(), 5);
    // Each time is the middle of a quarter of the 1 s edit: 0.125, 0.375, 0.625 and 0.875, shown
    // with two decimals.
    EXPECT_EQ(lastText(result), "timeline 0.12, 0.38, 0.62, 0.88 s of 1.00 s");
    const QImage still = blockImage(result.content.first().toObject());
    ASSERT_FALSE(still.isNull());
    EXPECT_EQ(still.size(), QSize(160, 90));  // half the edit's format
    // These points are the centres of the left and right halves, so a mirrored picture would swap
    // red and blue and fail.
    EXPECT_GT(still.pixelColor(40, 45).red(), 180);
    EXPECT_GT(still.pixelColor(120, 45).blue(), 180);
}

TEST_F(RenderToolsTest, PreviewArgumentsAreKeptOnTheTimeline) {
    writeEdit(plainEdit);
    struct Case {
        QJsonObject args;
        const char* text;
    };
    // The count is raised to at least 1, and from and to are each clamped to 0..1 before the range
    // is split. With from 9 and to 0 the range runs from 1 down to 0, so the two middles are 0.75
    // and 0.25.
    const Case cases[] = {
        {{{"frames", 0}}, "timeline 0.50 s of 1.00 s"},
        {{{"frames", -3}, {"from", 0.2}, {"to", 0.4}}, "timeline 0.30 s of 1.00 s"},
        {{{"frames", 2}, {"to", 50}}, "timeline 0.25, 0.75 s of 1.00 s"},
        // A start after the end gives falling times; both stay inside the edit.
        {{{"frames", 2}, {"from", 9}, {"to", 0}}, "timeline 0.75, 0.25 s of 1.00 s"},
        {{{"frames", 2}, {"from", -5}, {"to", -1}}, "timeline 0.00, 0.00 s of 1.00 s"},
        // A count that is not a whole number counts as absent.
        {{{"frames", 2.5}, {"to", 0.8}}, "timeline 0.10, 0.30, 0.50, 0.70 s of 1.00 s"},
    };
    for (const Case& c : cases) {
        const DeviceTools::Result result = run("render_preview", c.args);
        ASSERT_FALSE(result.failed) << result.error.toStdString();
        EXPECT_EQ(lastText(result), c.text);
        // The times are separated by commas, so commas plus one is the number of stills. This
        // holds only for an edit without graphics, whose sentence would add another comma.
        EXPECT_EQ(result.content.size() - 1, lastText(result).count(',') + 1);
    }
    // Twenty frames are cut to 8 stills; the ninth block is the text.
    EXPECT_EQ(run("render_preview", {{"frames", 20}}).content.size(), 9);
}

TEST_F(RenderToolsTest, PreviewWithoutAnEditFailsAndRendersNothing) {
    const DeviceTools::Result result = run("render_preview");
    ASSERT_TRUE(result.failed);
    EXPECT_THAT(result.error.toStdString(), HasSubstr("couldn't read the edit"));
    // Valid JSON of the wrong shape must fail as well, not only a file that can't be read.
    writeEdit(R"({"pieces": 3})");
    EXPECT_TRUE(run("render_preview").failed);
    // A pipe an outside tool put in the edit's place fails the call at once instead of blocking it.
    QFile::remove(project.store().editFilePath());
    // mkfifo refuses an existing path, hence the removal first. Opening a pipe for reading
    // normally waits for a writer, and none ever comes here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(project.store().editFilePath()).constData(), 0600), 0);
    const DeviceTools::Result piped = run("render_preview");
    ASSERT_TRUE(piped.failed);
    EXPECT_THAT(piped.error.toStdString(), HasSubstr("couldn't read the edit"));
}

TEST_F(RenderToolsTest, PreviewSaysWhetherTheGraphicsAreIn) {
    writeEdit(graphicsEdit);
    // No capture installed: the graphics can't be drawn at all.
    EXPECT_THAT(lastText(run("render_preview", {{"frames", 1}})).toStdString(),
                HasSubstr("this computer can't draw the edit's graphics"));

    FakeCapture capture;
    queue.setGraphicsCapture(&capture);
    const DeviceTools::Result with = run("render_preview", {{"frames", 2}});
    ASSERT_FALSE(with.failed) << with.error.toStdString();
    EXPECT_EQ(lastText(with), "timeline 0.25, 0.75 s of 1.00 s, graphics included");
    const QImage still = blockImage(with.content.first().toObject());
    // The band covers about the top 22 of the still's 90 rows, so row 5 lies well inside it.
    EXPECT_GT(still.pixelColor(80, 5).green(), 180);  // the band is drawn over the top
    // Two stills share one pump: the page is set up once per call, not once per still.
    EXPECT_EQ(capture.pumps, 1);
    EXPECT_EQ(*capture.downs, 1);  // the view is taken down after the stills

    capture.visible = false;
    EXPECT_THAT(lastText(run("render_preview", {{"frames", 1}})).toStdString(),
                HasSubstr("Kestro's window is minimized or on another desktop"));
    // The count is unchanged, so a hidden window is noticed before any page is set up.
    EXPECT_EQ(capture.pumps, 1);

    // An edit without graphics never gets either sentence, and asks for no capture.
    capture.visible = true;
    writeEdit(plainEdit);
    EXPECT_EQ(lastText(run("render_preview", {{"frames", 1}})), "timeline 0.50 s of 1.00 s");
    EXPECT_EQ(capture.pumps, 1);

    writeEdit(graphicsEdit);
    capture.failSetUp = true;
    const DeviceTools::Result failed = run("render_preview", {{"frames", 1}});
    ASSERT_TRUE(failed.failed);
    // The set-up's own message reaches the caller unchanged.
    EXPECT_EQ(failed.error, "the page didn't load");
}

TEST_F(RenderToolsTest, PreviewTakesTheGraphicsDownWhenAStillFails) {
    // A piece of a clip that has no media: the still fails after the capture was set up.
    writeEdit(R"({"format":{"fps":30,"height":180,"width":320},"graphics":{"html":"<p>hi</p>"},)"
              R"("pieces":[{"clip":"gone","in":0,"out":1}]})");
    FakeCapture capture;
    queue.setGraphicsCapture(&capture);
    const DeviceTools::Result result = run("render_preview", {{"frames", 1}});
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(capture.pumps, 1);
    // The take-down must happen on the failure path too, exactly once, or the view would outlive
    // the call.
    EXPECT_EQ(*capture.downs, 1);
}

TEST_F(RenderToolsTest, ExportSavesTheMovieAndTellsItsFigures) {
    writeEdit(plainEdit);
    const DeviceTools::Result result = run("export");
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    EXPECT_THAT(lastText(result).toStdString(),
                ::testing::StartsWith("Saved to the Videos folder: 4.0 s at -14.0 LUFS, rendered in 1.5 s on "
                                      "this computer (chunks "));
    EXPECT_EQ(QDir(videos.path()).entryList({"*.mp4"}, QDir::Files).size(), 1);
}

TEST_F(RenderToolsTest, ExportPassesTheQueuesFailureOn) {
    // No edit was written, so the queue has nothing to render.
    const DeviceTools::Result result = run("export");
    ASSERT_TRUE(result.failed);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(QDir(videos.path()).entryList({"*.mp4"}, QDir::Files).isEmpty());
}

TEST_F(RenderToolsTest, AStoppedExportEndsItsRenderAndSavesNothing) {
    // Four different pieces make four chunks; the stop comes as the first of them is done.
    writeEdit(R"({"format":{"fps":30,"height":180,"width":320},"pieces":[)"
              R"({"clip":"halves","in":0,"out":0.5},{"clip":"halves","in":0.5,"out":1},)"
              R"({"clip":"halves","in":0.2,"out":0.7},{"clip":"halves","in":0.3,"out":0.9}]})");
    // Shared between the test and the tool call, so the progress callback can raise it while the
    // export is running.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<double> reached{0};
    // Runs the real chunk renderer here, since the fixture's version has no chunks to stop
    // between.
    queue.setChunkedRun([&](const Exporter::ChunkedJob& job) {
        ++renders;
        Exporter::ChunkedJob watched = job;
        // With one worker the chunks run one after another, so the stop lands while later chunks
        // are still to do.
        watched.workers = 1;
        // Wraps the queue's own progress callback, kept as a copy in shown because this assignment
        // overwrites it in watched. A fraction of 0 is passed on but does not raise the stop.
        watched.progress = [&, shown = job.progress](double fraction) {
            if (shown) shown(fraction);
            reached = fraction;
            if (fraction > 0) stop->store(true);
        };
        return Exporter::renderChunks(watched);
    });
    const DeviceTools::Result result = QCoro::waitFor(tools.call("export", {}, stop));
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error.toStdString(), Exporter::exportStoppedText);
    // A stop must not be taken for a failure worth another try.
    EXPECT_EQ(renders, 1);
    EXPECT_GT(reached.load(), 0);
    EXPECT_LT(reached.load(), 0.95);  // ended part-way

    EXPECT_TRUE(QDir(videos.path()).entryList(QDir::Files).isEmpty());
    const QDir projectDir(project.store().dir());
    EXPECT_TRUE(QDir(projectDir.filePath("exports")).entryList(QDir::Files).isEmpty());
    // Half-written files carry ".part" in their path, so the whole project folder is searched for
    // leftovers, not just exports.
    QStringList parts;
    QDirIterator files(projectDir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (file.contains(".part")) parts << file;
    }
    EXPECT_TRUE(parts.isEmpty()) << parts.join(", ").toStdString();
    EXPECT_FALSE(queue.lockHeld());
    EXPECT_FALSE(queue.rendering());

    // Asked again without a stop, the export runs to its end.
    const DeviceTools::Result again = run("export");
    ASSERT_FALSE(again.failed) << again.error.toStdString();
    EXPECT_EQ(QDir(videos.path()).entryList({"*.mp4"}, QDir::Files).size(), 1);
}

TEST_F(RenderToolsTest, AnExportStoppedBeforeItStartsRendersNothing) {
    writeEdit(plainEdit);
    // Already raised before the call, so the chunked run must never be entered.
    const auto stop = std::make_shared<std::atomic<bool>>(true);
    const DeviceTools::Result result = QCoro::waitFor(tools.call("export", {}, stop));
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error.toStdString(), Exporter::exportStoppedText);
    EXPECT_EQ(renders, 0);
    EXPECT_TRUE(QDir(videos.path()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(queue.lockHeld());
}

TEST_F(RenderToolsTest, VersionsAreRenderedInTheBackgroundWithTheirLabels) {
    writeEdit(plainEdit);
    queue.loadVersions(project.store());  // the project is open in the app
    const QJsonObject edit = QJsonDocument::fromJson(plainEdit).object();
    const DeviceTools::Result result =
        run("render_versions", {{"variants", QJsonArray{QJsonObject{{"label", "Fast"}, {"document", edit}},
                                                        QJsonObject{{"document", edit}}}}});
    ASSERT_FALSE(result.failed) << result.error.toStdString();
    EXPECT_EQ(lastText(result),
              "Rendering 2 versions on this computer (Fast, Option). They show up labeled in the app; "
              "list_versions lists them when done.");
    // The tool's answer announces the renders without waiting for them, so the test has to wait
    // for both versions to arrive.
    ASSERT_EVENTUALLY(queue.versions().size() == 2);
    EXPECT_EQ(renders, 2);
    // The newest version comes first, so the second variant, which gave no label and got "Option",
    // is ahead of "Fast".
    EXPECT_EQ(queue.versions()[0].label, QString("Option"));
    EXPECT_EQ(queue.versions()[1].label, QString("Fast"));
}

TEST_F(RenderToolsTest, BadVariantsStartNoRender) {
    const QJsonObject edit = QJsonDocument::fromJson(plainEdit).object();
    struct Case {
        QJsonValue variants;
        const char* error;
    };
    // One bad entry refuses the whole list, and a JSON string is not parsed as an array or a
    // document. The seven empty objects lack a document too, yet the error is about their number,
    // so the count is checked before the documents.
    const Case cases[] = {
        {QJsonValue(), "no variants"},
        {QJsonArray{}, "no variants"},
        {QJsonArray{QJsonObject{{"document", edit}}, 3}, "no variants"},
        {"[{}]", "no variants"},
        {QJsonArray{QJsonObject{{"document", edit}}, QJsonObject{{"label", "B"}, {"document", "{}"}}},
         "the document of \"B\" must be an edit document (a JSON object)"},
        {QJsonArray{QJsonObject{}, QJsonObject{}, QJsonObject{}, QJsonObject{}, QJsonObject{}, QJsonObject{},
                    QJsonObject{}},
         "at most 6 variants at a time (got 7)"},
    };
    for (const Case& c : cases) {
        QJsonObject args;
        if (!c.variants.isUndefined()) args.insert("variants", c.variants);
        const DeviceTools::Result result = run("render_versions", args);
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.error.toStdString(), c.error);
    }
    // A document that doesn't decode fails the whole call too.
    const DeviceTools::Result bad = run(
        "render_versions", {{"variants", QJsonArray{QJsonObject{{"document", edit}},
                                                    QJsonObject{{"document", QJsonObject{{"pieces", 3}}}}}}});
    EXPECT_TRUE(bad.failed);
    // Lets any render that was queued get its turn; without this, a count of 0 could just mean the
    // event loop had not run yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(renders, 0);
    EXPECT_TRUE(queue.versions().empty());
}

TEST_F(RenderToolsTest, RecordingRequestsReachTheLink) {
    std::optional<DeviceTools::RecordingRequest> seen;
    EXPECT_TRUE(run("request_recording", {{"lines", QJsonArray{"one"}}}).failed);  // nobody to show it
    tools.setRecordingRequestSink([&](const DeviceTools::RecordingRequest& r) { seen = r; });

    for (const QJsonValue& lines : {QJsonValue(), QJsonValue(QJsonArray{}), QJsonValue(QJsonArray{"a", 2})}) {
        QJsonObject args;
        if (!lines.isUndefined()) args.insert("lines", lines);
        const DeviceTools::Result result = run("request_recording", args);
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.error, "give the lines to record");
    }
    // Refused requests must not reach the sink, not even the one with a usable first line.
    EXPECT_FALSE(seen);

    DeviceTools::Result one = run("request_recording", {{"lines", QJsonArray{"Hello there"}}});
    EXPECT_THAT(lastText(one).toStdString(), ::testing::StartsWith("Kestro is showing the 1 line with a"));
    ASSERT_TRUE(seen);
    // No project argument was given, so the request names the project itself.
    EXPECT_EQ(seen->project, "p1");
    EXPECT_FALSE(seen->note);
    // Copied now because the next request overwrites seen; each request needs an id of its own.
    const QUuid first = seen->id;

    DeviceTools::Result three =
        run("request_recording",
            {{"lines", QJsonArray{"a", "b", "c"}}, {"project", "other"}, {"note", "slowly"}});
    EXPECT_THAT(lastText(three).toStdString(), HasSubstr("the 3 lines with a record button"));
    EXPECT_EQ(seen->project, "other");
    EXPECT_EQ(seen->note, QString("slowly"));
    EXPECT_EQ(seen->lines, QStringList({"a", "b", "c"}));
    EXPECT_NE(seen->id, first);
}

TEST_F(RenderToolsTest, MyStyleToolsNeedNoProjectButTheStore) {
    open = nullptr;
    tools.setMyStyleTools(nullptr);
    EXPECT_THAT(run("list_my_style_videos").error.toStdString(), HasSubstr("My Style"));
    // Returns the tool's name as its text, which proves the call is handed on under the name it
    // was made with. The lambda captures nothing and takes its arguments by value, so the
    // coroutine owns all it uses.
    tools.setMyStyleTools([](QString name, QJsonObject) -> QCoro::Task<QJsonArray> {
        co_return QJsonArray{DeviceTools::textBlock(name)};
    });
    EXPECT_EQ(lastText(run("watch_my_style_video", {{"id", "a"}})), "watch_my_style_video");
    // With the same closed project, a tool that works on an edit still refuses.
    EXPECT_EQ(run("render_preview").error, "no project open");
}

}  // namespace
}  // namespace kestrune
