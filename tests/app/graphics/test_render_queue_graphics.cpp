// The render queue with the real graphics capture: a generated project's edit with an HTML graphics page,
// then with a motion item, rendered into versions whose movies show the graphics in place and in time.
#include <QDir>
#include <QFile>

#include <array>

#include <sched.h>

#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/media/Frames.h"
#include "tests/app/export/ExportFixture.h"
#include "tests/support/core/MediaFixtures.h"

using namespace kestrune;
using kestrune::testing::ExportTest;

namespace {

using RGB = std::array<int, 3>;

// Keeps only the first three bytes of the pixel, widened to int so that near can take differences
// that go below zero.
RGB at(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.pixel(x, y);
    return {p[0], p[1], p[2]};
}

// Compares channel by channel with the limit included: against grey 32, a channel of 56 still
// passes and 57 fails. The slack is needed because the clip is H.264 in 4:2:0, which does not give
// colours back exactly.
bool near(RGB got, RGB want, int tolerance = 24) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) return false;
    return true;
}

std::string text(RGB c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// A white box at (20, 20), 60 x 40, that shows from 0.5 s on.
const char* boxPage = R"HTML(<html><head><style>
  #box { position:absolute; left:20px; top:20px; width:60px; height:40px; background:#fff;
         animation: show 1s steps(1, end) both; }
  @keyframes show { 0% { opacity: 0; } 50% { opacity: 1; } 100% { opacity: 1; } }
</style></head><body><div id="box"></div></body></html>)HTML";

// A green box at (200, 100), 60 x 40, from 0.5 s on.
const char* motionItems =
    R"({"items":[{"id":"g","type":"box","start":0.5,"box":{"x":200,"y":100,"w":60,"h":40},"fields":{"color":"#00ff00"}}]})";

class QueueGraphicsTest : public ExportTest {
protected:
    // The base set-up runs first, since the lines after it already use the inherited queue and
    // tmp. Each test then has its own settings file, frame cache and runtime folder under tmp, so
    // no test sees what another one stored.
    void SetUp() override {
        ExportTest::SetUp();
        // Chunked jobs go straight to the exporter's own chunk renderer, so the counts of rendered
        // and reused chunks checked further down come from real work.
        queue->setChunkedRun([](const Exporter::ChunkedJob& job) { return Exporter::renderChunks(job); });
        defaults = std::make_unique<UserDefaults>(tmp.filePath("defaults.conf"));
        WebGraphicsCapture::Options options;
        // The capture is given a plain pointer, not a copy. The settings tests rely on that: they
        // change defaults after the capture is built and expect its next answer to follow.
        options.defaults = defaults.get();
        options.cacheRoot = tmp.filePath("zf-frames").toStdString();
        // Nothing is created here at this point; a test that wants a downloaded runtime makes a
        // folder for the build under this root.
        options.runtimeRoot = tmp.filePath("MotionRuntime").toStdString();
        capture = std::make_unique<WebGraphicsCapture>(options);
        queue->setGraphicsCapture(capture.get());
    }
    void TearDown() override {
        // Members of this class are destroyed before those it inherits, so the queue could outlive
        // the capture it points to. Clearing the pointer first keeps the queue from holding a
        // dangling one.
        queue->setGraphicsCapture(nullptr);
        ExportTest::TearDown();
    }
    // The clips are shared by the whole suite, so they are released after its last test and not in
    // TearDown.
    static void TearDownTestSuite() { media.reset(); }

    /// A project with one dark-grey clip of 320 x 180, 2 s long unless told.
    std::unique_ptr<ProjectStore> makeClipProject(int seconds = 2) {
        // Made on first use, so a run of only the settings tests never needs the media folder or
        // ffmpeg.
        if (!media) media = std::make_unique<kestrune::testing::MediaFixtures>();
        // The length is part of the name, so the 2 s and the 10 s clip can stand side by side in
        // the shared folder, and ffmpeg runs once for each length.
        const std::filesystem::path grey = media->folder() / ("grey" + std::to_string(seconds) + ".mp4");
        if (!std::filesystem::exists(grey)) {
            // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
            // colour 0x202020 is 32 in each channel, the grey that the tests compare with.
            EXPECT_TRUE(kestrune::testing::runQuietly(
                {"ffmpeg", "-y", "-f", "lavfi", "-i",
                 "color=c=0x202020:size=320x180:rate=30:duration=" + std::to_string(seconds), "-c:v", "libx264",
                 "-pix_fmt", "yuv420p", grey.string()}));
        }
        // The clip is placed in the media folder before makeProject runs, and its id is then read
        // back from the store. QFile::copy does not overwrite, so a second call within one test
        // would fail the expectation.
        const QString dir = root + "/p1/media";
        QDir().mkpath(dir);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(grey.string()), dir + "/clip.mp4"));
        auto store = makeProject();
        clip = store->clips().at(0).id;
        return store;
    }
    /// An edit of `seconds` of the clip at 10 frames a second, with `extra` members.
    void writeEdit(ProjectStore& store, const QByteArray& extra, int seconds = 1) {
        // The text of extra is pasted just before the closing brace, so it must be empty or start
        // with a comma. The clip id comes from makeClipProject, which therefore has to run first.
        // One second at 10 frames a second gives 10 frames.
        writeEditFile(store, R"({"format":{"fps":10,"height":180,"width":320},"pieces":[{"clip":")" +
                                 clip.toUtf8() + R"(","in":0,"out":)" + QByteArray::number(seconds) + "}]" +
                                 extra + "}");
    }
    /// Renders the project's edit into `movie` with a capture of its own (its own frame cache, so no plan stored
    /// before) whose pages plan `planChunk` samples a call; the render's detail text up to its stages.
    std::string renderWithCapture(ProjectStore& store, const QString& cache, int planChunk, const QString& movie) {
        WebGraphicsCapture::Options options;
        options.defaults = defaults.get();
        options.cacheRoot = tmp.filePath(cache).toStdString();
        options.runtimeRoot = tmp.filePath("MotionRuntime").toStdString();
        options.planChunk = planChunk;
        // This capture lives only until the function returns. That is long enough because waitFor
        // does not come back before the render is finished, but the queue must be pointed back at
        // the fixture's capture before the return.
        WebGraphicsCapture own(options);
        queue->setGraphicsCapture(&own);
        const Exporter::RenderOutcome outcome =
            QCoro::waitFor(queue->render(&store, tmp.filePath(movie), true, std::nullopt, 0));
        queue->setGraphicsCapture(capture.get());
        const QString detail = outcome.summary.detail;
        // Cuts the detail at its first separator, leaving for example "chunks 2 rendered / 0
        // reused". Without a separator indexOf gives -1, and left(-1) returns the whole text, so a
        // failed comparison shows everything.
        return detail.left(detail.indexOf(QStringLiteral(" · "))).toStdString();
    }
    // QJsonDocument writes only arrays and objects at the top level, so the page is wrapped in an
    // array of one string to get it escaped, and the two brackets are then cut off. The result
    // starts with a comma, as writeEdit needs.
    QByteArray pageMember(const QString& html) {
        return R"(,"graphics":{"html":)" +
               QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}";
    }
    // Reads from the newest movie of the queue, so a render must have succeeded before; the tests
    // check that with ASSERT first.
    Bitmap movieFrame(double t) {
        return Frames::frame(std::filesystem::path(queue->latest()->toStdString()), t, std::nullopt);
    }

    static inline std::unique_ptr<kestrune::testing::MediaFixtures> media;
    // Declared before capture so that it is destroyed after it, since capture keeps a pointer to
    // it.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WebGraphicsCapture> capture;
    QString clip;
};

}  // namespace

TEST_F(QueueGraphicsTest, PageAndMotionGraphicsRenderIntoVersionsInPlaceAndTime) {
    auto store = makeClipProject();
    open(*store);
    const RGB grey{32, 32, 32}, white{255, 255, 255}, green{0, 255, 0};

    // The page's animation lasts 1 s and switches the box on at half of it, so the change falls in
    // the middle of the 1 s edit.
    writeEdit(*store, pageMember(boxPage));
    renderNow(*store);
    ASSERT_FALSE(queue->error()) << queue->error()->toStdString();
    ASSERT_EQ(queue->versions().size(), 1u);
    EXPECT_TRUE(queue->versions()[0].withGraphics);
    EXPECT_TRUE(queue->latestIncludesGraphics());
    // The 10 frames are the edit's 1 s at 10 frames a second.
    EXPECT_NE(queue->last()->detail.indexOf(" · graphics (frames: 10, items: 2,"), -1)
        << queue->last()->detail.toStdString();
    {
        // Both times lie a quarter of a second away from the switch at 0.5 s, so being off by one
        // frame of 0.1 s does not change the outcome.
        const Bitmap early = movieFrame(0.25), late = movieFrame(0.75);
        // The width must hold before pixels are read. It also shows that the movie is as wide as
        // the edit's format, so page coordinates can be used as movie coordinates.
        ASSERT_EQ(late.width, 320);
        // The box covers x 20 to 80 and y 20 to 60, so (50, 40) is its centre. The points (120,
        // 40) and (50, 90) lie to the right of it and below it, and stay grey only if the box has
        // the right place and size.
        EXPECT_TRUE(near(at(early, 50, 40), grey)) << text(at(early, 50, 40));
        EXPECT_TRUE(near(at(late, 50, 40), white)) << text(at(late, 50, 40));
        EXPECT_TRUE(near(at(late, 120, 40), grey)) << text(at(late, 120, 40));
        EXPECT_TRUE(near(at(late, 50, 90), grey)) << text(at(late, 50, 90));
    }

    // A motion item, drawn by the built-in runtime (the motion document wins over the page).
    writeEdit(*store, pageMember(boxPage) + R"(,"motion":)" + motionItems);
    // The second edit still carries the page, so the checks below can tell which of the two
    // graphics was drawn.
    renderNow(*store);
    ASSERT_FALSE(queue->error()) << queue->error()->toStdString();
    ASSERT_EQ(queue->versions().size(), 2u);
    EXPECT_TRUE(queue->versions()[0].withGraphics);
    EXPECT_NE(queue->last()->detail.indexOf("fingerprints: \"motion kv-motion-1 all sprites\""), -1)
        << queue->last()->detail.toStdString();
    {
        const Bitmap early = movieFrame(0.25), late = movieFrame(0.75);
        // The green box covers x 200 to 260 and y 100 to 140, which puts (230, 120) at its centre.
        EXPECT_TRUE(near(at(early, 230, 120), grey)) << text(at(early, 230, 120));
        EXPECT_TRUE(near(at(late, 230, 120), green)) << text(at(late, 230, 120));
        EXPECT_TRUE(near(at(late, 50, 40), grey)) << text(at(late, 50, 40));  // the page is not drawn
    }
}

// First makes a good version without graphics, then lets a render fail and compares the movie, the
// version list and the edit byte by byte with what was there before.
TEST_F(QueueGraphicsTest, APageThatNeverLoadsFailsTheRenderWithItsTextAndLosesNothing) {
    auto store = makeClipProject();
    open(*store);
    writeEdit(*store, "");
    renderNow(*store);
    ASSERT_FALSE(queue->error()) << queue->error()->toStdString();
    ASSERT_EQ(queue->versions().size(), 1u);
    const QString movie = *queue->latest();
    const QByteArray movieBytes = readFile(movie);
    const QByteArray list = readFile(renders(*store) + "/versions.json");

    // A page that names the page runtime itself gets none, and so never becomes ready.
    writeEdit(*store, pageMember("<html><head><!-- zf-runtime.js --></head><body>x</body></html>"));
    // Read after the bad page is written: the failed render must leave the edit as the user has
    // it, not go back to the earlier one.
    const QByteArray edit = readFile(store->editFilePath());
    renderNow(*store);
    // ASSERT, because the next line dereferences the error.
    ASSERT_TRUE(queue->error());
    EXPECT_EQ(*queue->error(), "The graphics never became ready");
    EXPECT_EQ(queue->versions().size(), 1u);
    EXPECT_EQ(queue->latest(), movie);
    EXPECT_EQ(readFile(movie), movieBytes);
    EXPECT_EQ(readFile(renders(*store) + "/versions.json"), list);
    EXPECT_EQ(readFile(store->editFilePath()), edit);
    EXPECT_EQ(movies(*store).size(), 1);
}

TEST_F(QueueGraphicsTest, SettingsChooseTheRuntimeAndTheMotionWorkers) {
    // The built-in runtime, until a downloaded build that holds its shell is named.
    ASSERT_TRUE(capture->runtime());
    EXPECT_EQ(*capture->runtime(), MotionOverlay::resourceRuntime());
    EXPECT_EQ(capture->motionRuntimeCore(), 1);
    const std::filesystem::path build = tmp.filePath("MotionRuntime/b7").toStdString();
    std::filesystem::create_directories(build);
    defaults->setValue("motionRuntimeBuild", "b7");
    EXPECT_EQ(*capture->runtime(), MotionOverlay::resourceRuntime());  // no shell.html yet
    // Copying the built-in runtime puts its shell into the build folder, which is what makes the
    // build count.
    std::filesystem::copy(MotionOverlay::resourceRuntime(), build, std::filesystem::copy_options::recursive);
    {
        // The manifest names core 4, unlike the built-in 1, so the next checks show which runtime
        // was read. The inner scope closes the file, so its text is on disk before the capture
        // reads it.
        QFile manifest(QString::fromStdString((build / "motion-files.json").string()));
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
        manifest.write(R"({"build":"b7","core":4,"files":["shell.html","motion-runtime.js"]})");
    }
    EXPECT_EQ(*capture->runtime(), build);
    EXPECT_EQ(capture->motionRuntimeCore(), 4);
    defaults->setValue("motionRuntimeBuild", "../b7");  // not a plain name: the built-in one
    EXPECT_EQ(*capture->runtime(), MotionOverlay::resourceRuntime());

    struct Case {
        QVariant setting;
        int count;
    };
    // Taken from the program itself, since the automatic count may differ from machine to machine.
    const int automatic = MotionOverlay::motionWorkerCount(0);
    // A count of 1 is kept and 20 is cut to 8. Zero, a negative number, a text and an unset value
    // all mean automatic.
    for (const Case& c : {Case{1, 1}, Case{20, 8}, Case{0, automatic}, Case{-3, automatic},
                          Case{"many", automatic}, Case{QVariant(), automatic}}) {
        defaults->setValue("motionWorkers", c.setting);
        EXPECT_EQ(capture->motionWorkerCount(), c.count) << c.setting.toString().toStdString();
    }
}

TEST_F(QueueGraphicsTest, CaptureProcessesFollowTheSettingElseTheProcessorsTheProgramMayUse) {
    // Limited to two processors (as a container or taskset does), the program starts no worker process
    // by default, whatever the machine has: a worker would take processor time from the encoder.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    // Picks the first two processors the program is already allowed to use, rather than numbers 0
    // and 1, which a container may have withheld. If only one is allowed, the set holds that one.
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++kept;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // Both counts are taken under the limit and checked only after the old mask is back, so a
    // wrong count cannot leave later tests on two processors.
    const int onTwo = capture->captureProcessCount();
    defaults->setValue("graphicsCaptureProcesses", 2);
    const int askedOnTwo = capture->captureProcessCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(onTwo, 0);
    EXPECT_EQ(askedOnTwo, 2) << "the setting holds on any machine";

    defaults->setValue("graphicsCaptureProcesses", QVariant());
    const int automatic = capture->captureProcessCount();
    // The limit is judged by the allowed processors: six give one worker process, five give none.
    EXPECT_EQ(automatic, CPU_COUNT(&before) >= 6 ? 1 : 0);
    struct Case {
        QVariant setting;
        int count;
    };
    // Values up to 4 are kept and 9 is cut to 4. Unlike the motion workers, a negative number
    // means none here, and only a text falls back to automatic.
    for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{9, 4}, Case{-1, 0}, Case{"many", automatic}}) {
        defaults->setValue("graphicsCaptureProcesses", c.setting);
        EXPECT_EQ(capture->captureProcessCount(), c.count) << c.setting.toString().toStdString();
    }
}

TEST(WebGraphicsCapture, HideLayerStylesSplitsPagesThatMarkBehindElements) {
    WebGraphicsCapture capture;
    const std::string plain = "<html><head></head><body><p>hi</p></body></html>";
    // Without a marked element the page comes back unchanged and there is no second layer.
    EXPECT_EQ(capture.hideLayerStyles(plain), std::make_pair(plain, std::optional<std::string>()));
    // The second closing head tag, inside a comment after the body, checks that the style goes in
    // before the first one only.
    const std::string layered =
        "<html><head><title>t</title></head><body><p class=kv-behind>b</p></body>"
        "<!-- </head> --></html>";
    // The front page hides the marked elements, and the behind page hides the other direct
    // children of the main composition. Hidden visibility keeps an element's space, so both layers
    // keep the same layout.
    const auto [front, behind] = capture.hideLayerStyles(layered);
    EXPECT_EQ(front,
              "<html><head><title>t</title><style>.kv-behind { visibility: hidden !important; }"
              "</style></head><body><p class=kv-behind>b</p></body><!-- </head> --></html>");
    ASSERT_TRUE(behind);
    EXPECT_EQ(*behind,
              "<html><head><title>t</title><style>[data-composition-id=\"main\"] > :not(.kv-behind) "
              "{ visibility: hidden !important; }</style></head><body><p class=kv-behind>b</p>"
              "</body><!-- </head> --></html>");
    // With no head there is no place for a style, so both layers are the page as it stands.
    const std::string headless = "<p class=kv-behind>b</p>";
    EXPECT_EQ(capture.hideLayerStyles(headless),
              std::make_pair(headless, std::optional<std::string>(headless)));
}

namespace {

// A white box at (20, 20), 60 x 40, that shows from 5 s on and moves to (120, 20) at 7.5 s.
const char* laterBoxPage = R"HTML(<html><head><style>
  #box { position:absolute; left:20px; top:20px; width:60px; height:40px; background:#fff;
         animation: show 10s steps(1, end) both; }
  @keyframes show { 0% { opacity: 0; } 50% { opacity: 1; } 75% { opacity: 1; transform: translateX(100px); }
                    100% { opacity: 1; transform: translateX(100px); } }
</style></head><body><div id="box"></div></body></html>)HTML";

}  // namespace

TEST_F(QueueGraphicsTest, APagePlannedInSmallPartsRendersWhatItsWholePlanRenders) {
    // Ten seconds at 10 frames a second: two chunks, of 90 and 10 frames.
    auto store = makeClipProject(10);
    writeEdit(*store, pageMember(laterBoxPage), 10);
    // The times stand on both sides of the box's appearance at 5 s and its jump at 7.5 s. The
    // first chunk's 90 frames end at 9 s, so the last two times fall in the second chunk.
    const double times[] = {0.25, 4.75, 5.25, 7.25, 7.75, 9.25, 9.95};
    // Reads the movie by name from tmp, where renderWithCapture writes it, and not through the
    // queue's newest version.
    const auto frames = [&](const QString& movie) {
        std::vector<Bitmap> out;
        for (double t : times) out.push_back(Frames::frame(tmp.filePath(movie).toStdString(), t, std::nullopt));
        return out;
    };

    // 240 is more than the edit's 100 frames, so this render serves as the one planned whole.
    EXPECT_EQ(renderWithCapture(*store, "whole", 240, "whole.mp4"), "chunks 2 rendered / 0 reused");
    const std::vector<Bitmap> whole = frames("whole.mp4");
    ASSERT_EQ(whole[0].width, 320);
    const RGB grey{32, 32, 32}, white{255, 255, 255};
    // The indexes stand for 4.75 s, before the box shows, 5.25 s, with the box in its first place,
    // and 7.75 s, after its move by 100, when it covers x 120 to 180.
    EXPECT_TRUE(near(at(whole[1], 50, 40), grey)) << text(at(whole[1], 50, 40));
    EXPECT_TRUE(near(at(whole[2], 50, 40), white)) << text(at(whole[2], 50, 40));
    EXPECT_TRUE(near(at(whole[4], 150, 40), white)) << text(at(whole[4], 150, 40));

    // Planned four samples a call, the render starting after the first: the same chunk keys, so every
    // chunk is reused; without them, the chunks rendered show what the whole plan's did.
    EXPECT_EQ(renderWithCapture(*store, "parts", 4, "reused.mp4"), "chunks 0 rendered / 2 reused");
    // With the stored chunks gone, the next render has to draw both again, this time from a plan
    // made in small parts.
    ASSERT_TRUE(QDir(renders(*store) + "/chunks").removeRecursively());
    EXPECT_EQ(renderWithCapture(*store, "parts again", 4, "parts.mp4"), "chunks 2 rendered / 0 reused");
    const std::vector<Bitmap> parts = frames("parts.mp4");
    ASSERT_EQ(parts[0].width, 320);
    // The limit is 4 instead of 24, because both movies went through the same encoding. The points
    // are the centres of the box's two places and one spot that it never covers.
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (const auto& [x, y] : {std::pair{50, 40}, std::pair{150, 40}, std::pair{50, 120}})
            EXPECT_TRUE(near(at(parts[i], x, y), at(whole[i], x, y), 4))
                << times[i] << " s at " << x << "," << y << ": " << text(at(parts[i], x, y)) << " against "
                << text(at(whole[i], x, y));
}
