/*
 * Writes real video and GIF files from drawn frames, then reads them back with ffprobe and ffmpeg,
 * which must be on the path. A fake frame source stands in for the page's capture; writeFile,
 * writeFileAsync and exportPage pull frames from it by time and report progress after each. The
 * fixture gives each test an empty folder, so that a listing shows whether a partial file was
 * left. Later tests use a slow source to destroy the owner, or the sheet, in the middle of a
 * write, and a fake capture to check what exportPage asks for and that it tears the source down.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Kestrune/export/GraphicExportSheet.h"
#include "Kestrune/export/GraphicFileWriter.h"
#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/RenderError.h"
#include "tests/app/export/ExportFixture.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/WaitUntil.h"

using namespace kestrune;
using Format = GraphicExport::Format;
namespace fs = std::filesystem;
using kestrune::testing::errorOf;

namespace {

// Captured pictures of an 80 × 80 page (a 64 × 64 export captures at 1.25 times): an opaque green block at
// the top left and a half-transparent red square that moves 8 pixels right per frame, on transparency.
class DrawnSource : public GraphicsFrameSource {
public:
    int failAt = -1;  // frame whose capture throws
    // Makes frame() return no picture, which is a different failure from the exception of failAt.
    bool giveNothing = false;

    std::optional<std::string> frameKey(const std::string&, std::int64_t) override { return std::nullopt; }
    std::int64_t keyedFrames() const override { return 0; }
    std::optional<Bitmap> frame(double t) override {
        // Turns the time back into a frame index. Half is added so that a time a hair below its
        // frame isn't cut to the one before. fps must match the geometry's: at the default 30, the
        // last of ten GIF frames (9/25 s) would come out as 11 and not 9.
        const int i = int(t * fps + 0.5);
        if (i == failAt) throw RenderError("capture broke");
        if (giveNothing) return std::nullopt;
        Bitmap b(80, 80);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                std::uint8_t* p = b.pixel(x, y);
                p[1] = 255, p[3] = 255;
            }
        for (int y = 40; y < 60; ++y)
            for (int x = 8 * i; x < 8 * i + 20 && x < 80; ++x) {
                std::uint8_t* p = b.pixel(x, y);
                // Straight alpha: the red stays at 255 beside an alpha of 128. From frame 8 on the
                // square reaches past the right edge (64 to 84), hence the limit of 80 in the
                // loop.
                p[0] = 255, p[3] = 128;
            }
        // Reached only when a picture is returned, so times counts delivered frames and leaves out
        // failed ones.
        times.push_back(t);
        return b;
    }
    std::string statsText() const override { return {}; }
    void tearDown() override {}

    int fps = 30;
    std::vector<double> times;
};

// Returns what the command prints on standard output. If it can't be started, or prints nothing,
// the text is empty; the exit status isn't looked at, so callers notice a failure by the missing
// text.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    std::array<char, 256> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) text += buffer.data();
    return text;
}

// One key=value line for each fact. With -count_frames ffprobe decodes the stream, so
// nb_read_frames is what can really be read and not what the header claims. The quotes around the
// path are needed for names such as "Promo (transparent).mp4".
std::string streamFacts(const fs::path& file) {
    return run(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,profile,width,height,pix_fmt,nb_read_frames -of default=noprint_wrappers=1 '" +
        file.string() + "'");
}

// Frame `index` decoded as straight RGBA.
std::vector<std::uint8_t> decodedFrame(const fs::path& file, int index) {
    // The comma in eq(n,5) is escaped because a bare one would end the filter; the single quotes
    // keep the shell from taking the backslash away.
    const std::string command = "ffmpeg -v error -i '" + file.string() + "' -vf 'select=eq(n\\," +
                                std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt rgba -";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::uint8_t> bytes(64 * 64 * 4);
    const std::size_t got = pipe ? std::fread(bytes.data(), 1, bytes.size(), pipe.get()) : 0;
    // Cut to what was read, so a missing or short frame shows in the size. Callers check that size
    // before they use px, which has no bounds check.
    bytes.resize(got);
    return bytes;
}
// Four bytes for each pixel in rows of 64: (6, 6) starts at byte (6 × 64 + 6) × 4 = 1560.
const std::uint8_t* px(const std::vector<std::uint8_t>& f, int x, int y) {
    return &f[(std::size_t(y) * 64 + x) * 4];
}

class GraphicFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the folders of tests running at the same time
        // apart.
        folder =
            fs::temp_directory_path() / ("kestrune-graphic-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // 10 frames of a 64 × 64 export.
    static GraphicExport::Geometry geometryFor(const GraphicExport::Options& o) {
        // The length is worked out from the rate, so that both come to ten frames: 0.4 s at 25 for
        // GIF, a third of a second at 30 for the others.
        const double fps = o.format == Format::gif ? 25 : 30;
        return GraphicExport::geometry({"<p>", 10 / fps, 64, 64}, o);
    }
    // The order of a directory listing is unspecified, so this is compared with lists of one name
    // at most. Names with a leading dot are included.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> list;
        for (const auto& e : fs::directory_iterator(folder)) list.push_back(e.path().filename());
        return list;
    }
    fs::path folder;
};

}  // namespace

TEST_F(GraphicFileWriterTest, WritesEachFormatWithItsCodecSizeFramesAndAlpha) {
    struct Case {
        Format format;
        bool transparent;
        const char* codec;
        const char* pixFmt;
        bool alpha;
    } cases[] = {
        {Format::mp4, false, "h264", "yuv420p", false},
        {Format::mp4, true, "h264", "yuv420p", false},  // MP4 has no transparency: laid on black
        {Format::mov, false, "h264", "yuv420p", false},
        {Format::mov, true, "prores", "yuva444p", true},  // decoded with 12-bit alpha
        {Format::gif, false, "gif", "bgra", false},
        {Format::gif, true, "gif", "bgra", true},
    };
    for (const Case& c : cases) {
        const GraphicExport::Options o{c.format, c.transparent, 64, "card"};
        SCOPED_TRACE(GraphicExport::rawValue(c.format).toStdString() + (c.transparent ? " transparent" : ""));
        const GraphicExport::Geometry g = geometryFor(o);
        ASSERT_EQ(g.frames, 10);
        DrawnSource source;
        // The source must count frames at the export's rate, or it would draw the square in the
        // wrong place for GIF.
        source.fps = g.fps;
        std::vector<double> progress;
        const fs::path file = folder / GraphicExport::fileName("Promo", o).toStdString();
        GraphicExport::writeFile(source, g, o, file, [&](double p) { progress.push_back(p); });

        EXPECT_EQ(entries(), std::vector<fs::path>{file.filename()});  // no temporary file left
        ASSERT_EQ(source.times.size(), 10u);
        EXPECT_DOUBLE_EQ(source.times.back(), 9.0 / g.fps);
        ASSERT_EQ(progress.size(), 10u);
        EXPECT_DOUBLE_EQ(progress.front(), 0.1);
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);

        const std::string facts = streamFacts(file);
        EXPECT_NE(facts.find(std::string("codec_name=") + c.codec + "\n"), std::string::npos) << facts;
        EXPECT_NE(facts.find("width=64\nheight=64\n"), std::string::npos) << facts;
        // No line end in the searched text, unlike the codec's: for ProRes the name goes on with
        // its bit depth, and only its beginning has to match.
        EXPECT_NE(facts.find(std::string("pix_fmt=") + c.pixFmt), std::string::npos) << facts;
        EXPECT_NE(facts.find("nb_read_frames=10\n"), std::string::npos) << facts;
        if (c.codec == std::string("prores")) {
            EXPECT_NE(facts.find("profile=4444\n"), std::string::npos) << facts;
        }

        // Frame 5: the square has moved to x 40..56 of the capture (32..45 of the output), rows 32..47.
        const std::vector<std::uint8_t> f = decodedFrame(file, 5);
        ASSERT_EQ(f.size(), 64u * 64 * 4);
        // Output points times 1.25 give capture points. (6, 6) is (7.5, 7.5), inside the green
        // block; (60, 20) is (75, 25), where nothing is drawn; (38, 40) is (47.5, 50), inside the
        // square, which covers 40 to 60 both ways at frame 5.
        const std::uint8_t* green = px(f, 6, 6);
        EXPECT_GT(green[1], 200);
        EXPECT_EQ(green[3], 255);
        const std::uint8_t* background = px(f, 60, 20);
        const std::uint8_t* square = px(f, 38, 40);
        const std::uint8_t* whereItWas = px(f, 6, 40);  // under the square of frame 0
        if (!c.alpha) {
            EXPECT_EQ(background[3], 255);
            EXPECT_LT(background[0] + background[1] + background[2], 30);  // black
            // 255 × 128 / 255 = 128 when laid on black. The tolerance leaves room for the lossy
            // codec and the conversion to YUV.
            EXPECT_NEAR(square[0], 128, 12);                               // half red on black
            EXPECT_LT(whereItWas[0], 20);
        } else if (c.format == Format::mov) {
            EXPECT_LE(background[3], 2);
            EXPECT_NEAR(square[3], 128, 3);
            // The colour must stay full beside the half alpha. A value near 128 would mean that it
            // had been multiplied by the alpha, and a player would darken it a second time.
            EXPECT_GT(square[0], 235);
            EXPECT_LE(whereItWas[3], 2);
        } else {  // GIF: 1-bit transparency, half opacity counts as drawn
            EXPECT_EQ(background[3], 0);
            EXPECT_EQ(square[3], 255);
            EXPECT_GT(square[0], 200);
            // Fails if a GIF frame is drawn over the one before without clearing it, as the square
            // would then leave a trail.
            EXPECT_EQ(whereItWas[3], 0);
        }
        // The next case expects its own file to be alone in the folder.
        fs::remove(file);
    }
}

TEST_F(GraphicFileWriterTest, GifShowsEachFrameFourHundredthsAndRepeatsForEver) {
    const GraphicExport::Options o{Format::gif, true, 64, "card"};
    const GraphicExport::Geometry g = geometryFor(o);
    DrawnSource source;
    source.fps = g.fps;
    const fs::path file = folder / "timing.gif";
    GraphicExport::writeFile(source, g, o, file);

    // GIF stores delays in hundredths of a second, so 25 frames a second fit exactly, at 4 each.
    // ffprobe prints one duration for each packet, and so the comparison also checks that there
    // are ten.
    const std::string durations =
        run("ffprobe -v error -select_streams v:0 -show_entries packet=duration_time "
            "-of csv=p=0 '" +
            file.string() + "'");
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "0.040000\n";
    EXPECT_EQ(durations, expected);

    // Read in binary and whole, since the loop block holds zero bytes. The text searched for is
    // given its length for the same reason: 11 letters and 4 bytes make 15, where a plain C string
    // would end at the first zero.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The application extension that makes the GIF loop, with a count of 0: for ever.
    EXPECT_NE(bytes.find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 15)), std::string::npos);
}

TEST_F(GraphicFileWriterTest, AFailedExportLeavesTheEarlierFileAndNoPartialFile) {
    // With transparency on, the three formats cover H.264, ProRes and GIF.
    for (const Format format : {Format::mp4, Format::mov, Format::gif}) {
        const GraphicExport::Options o{format, true, 64, "card"};
        SCOPED_TRACE(GraphicExport::rawValue(format).toStdString());
        const fs::path file = folder / ("earlier." + GraphicExport::rawValue(format).toStdString());
        { std::ofstream(file) << "earlier export"; }
        DrawnSource source;
        const GraphicExport::Geometry g = geometryFor(o);
        source.fps = g.fps;
        // Five frames are written before the failure, so the export has begun its output by then.
        // The earlier file can only survive if that output goes elsewhere until it is complete.
        source.failAt = 5;
        try {
            GraphicExport::writeFile(source, g, o, file);
            ADD_FAILURE() << "no error";
        } catch (const RenderError& e) {
            EXPECT_STREQ(e.what(), "capture broke");
        }
        EXPECT_EQ(entries(), std::vector<fs::path>{file.filename()});
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "earlier export");
        fs::remove(file);
    }
}

TEST_F(GraphicFileWriterTest, ErrorsSaySoInASentence) {
    // Runs one export that should fail and returns its message. The geometry comes by itself so
    // that a case can pass one that doesn't follow from its options, such as the one with no
    // frames.
    const auto failure = [&](Format format, const fs::path& file, GraphicExport::Geometry g, bool nothing) {
        DrawnSource source;
        source.giveNothing = nothing;
        try {
            GraphicExport::writeFile(source, g, {format, true, 64, "card"}, file);
        } catch (const RenderError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const fs::path missing = folder / "gone" / "x";
    const GraphicExport::Geometry mp4 = geometryFor({Format::mp4, false, 64, "card"});
    const GraphicExport::Geometry gif = geometryFor({Format::gif, true, 64, "card"});
    // rfind from position 0 tests for a beginning. The rest, in the brackets, is left open, as it
    // holds the particular cause.
    EXPECT_EQ(failure(Format::mp4, missing, mp4, false).rfind("Couldn't start the video. (", 0), 0u);
    EXPECT_EQ(failure(Format::gif, missing, gif, false).rfind("Couldn't write the GIF. (", 0), 0u);
    GraphicExport::Geometry empty = mp4;
    empty.frames = 0;
    EXPECT_EQ(failure(Format::mp4, folder / "a.mp4", empty, false), "The graphic has no frames to export.");
    EXPECT_EQ(failure(Format::mov, folder / "a.mov", mp4, true), "Couldn't capture frame 0 of the graphic.");
    // Holds after all four failures, including the two whose folder exists and could have received
    // a file.
    EXPECT_TRUE(entries().empty());
}

TEST_F(GraphicFileWriterTest, RunsOffTheMainThreadAndReportsProgressOnIt) {
    const GraphicExport::Options o{Format::gif, false, 64, "card"};
    auto source = std::make_shared<DrawnSource>();
    const GraphicExport::Geometry g = geometryFor(o);
    source->fps = g.fps;
    std::vector<double> progress;
    bool onMainThread = true;
    // The lambda changes plain variables without a lock, which is correct only because progress
    // arrives on the main thread, the thread that reads them afterwards.
    const auto error = errorOf(GraphicExport::writeFileAsync(source, g, o, folder / "a.gif", [&](double p) {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        progress.push_back(p);
    }));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "a.gif"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(onMainThread);
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // An exception thrown on the worker thread has to come out of the awaited task with its text
    // unchanged.
    source->failAt = 2;
    EXPECT_EQ(errorOf(GraphicExport::writeFileAsync(source, g, o, folder / "b.gif")), "capture broke");
}

namespace {

// A source that takes its time over each frame and, from frame `waitAt` on, waits until it is torn down,
// as a capture waiting for the main thread does.
class SlowSource : public GraphicsFrameSource {
public:
    // With a negative waitAt no frame waits, and the source just runs slowly.
    explicit SlowSource(int waitAt) : waitAt_(waitAt) {}
    std::optional<std::string> frameKey(const std::string&, std::int64_t) override { return std::nullopt; }
    std::int64_t keyedFrames() const override { return 0; }
    std::optional<Bitmap> frame(double) override {
        // Counted on entry, so a call that then waits or throws is included. With waitAt 3, frames
        // 0 to 2 are delivered and the fourth call blocks.
        const int index = frames++;
        if (waitAt_ >= 0 && index >= waitAt_) {
            std::unique_lock lock(lock_);
            // The condition is checked under the lock, so a tearDown that comes before the wait
            // isn't missed.
            down_.wait(lock, [&] { return tornDown > 0; });
            throw RenderError("graphics capture stopped");
        }
        // At 5 ms each, 300 frames take at least 1.5 s, which leaves the test time to destroy the
        // owner halfway.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Bitmap b(64, 64);
        for (std::size_t i = 3; i < b.rgba.size(); i += 4) b.rgba[i] = 255;
        return b;
    }
    std::string statsText() const override { return {}; }
    void tearDown() override {
        {
            std::lock_guard lock(lock_);
            // Counted and not just flagged, so that the tests can tell one tearDown from two. The
            // lock is released before the notification, so the woken thread can take it at once.
            ++tornDown;
        }
        down_.notify_all();
    }

    // Atomic because the tests read it from the main thread while the writing thread may still be
    // raising it.
    std::atomic<int> frames{0};
    int tornDown = 0;  // under lock_ while the write runs

private:
    const int waitAt_;
    std::mutex lock_;
    std::condition_variable down_;
};

}  // namespace

TEST_F(GraphicFileWriterTest, DestroyingTheOwnerMidWriteStopsTheWriteAndReportsNothingMore) {
    // A write that runs frame after frame, and one whose source is waiting when the owner goes.
    for (const int waitAt : {-1, 3}) {
        SCOPED_TRACE(waitAt);
        const GraphicExport::Options o{Format::mp4, false, 64, "card"};
        const GraphicExport::Geometry g = GraphicExport::geometry({"<p>", 10, 64, 64}, o);  // 300 frames
        auto source = std::make_shared<SlowSource>(waitAt);
        auto* owner = new QObject;
        // What the progress reaches lives and dies with the owner, as a sheet's model does; a call after its
        // end is a use after free for the address sanitizer.
        auto* heard = new std::vector<double>;
        // Connected before the write starts, and slots run in the order they were connected. heard
        // is therefore gone before the rest of the owner's destruction, and stopping the write
        // must not report progress any more.
        QObject::connect(owner, &QObject::destroyed, [heard] { delete heard; });
        // The task is kept in a variable so that its result can still be asked for after the owner
        // has gone.
        QCoro::Task<void> writing = GraphicExport::writeFileAsync(
            source, g, o, folder / "a.mp4", [heard](double p) { heard->push_back(p); }, owner);
        // Two reports show that the write is under way. Both cases get there, since the waiting
        // source delivers three frames first.
        ASSERT_TRUE(kestrune::waitUntil([&] { return heard->size() >= 2; }));

        delete owner;  // waits for the write's thread
        const int framesAtTheEnd = source->frames;
        // Read without the lock, which is fine once the writing thread has ended.
        EXPECT_EQ(source->tornDown, 1);
        EXPECT_EQ(errorOf(std::move(writing)), GraphicExport::stoppedText);
        // The condition can't come true, so this lets 50 ms pass, time for about ten more frames
        // if the thread were still running.
        kestrune::waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(source->frames, framesAtTheEnd);  // nothing runs on
        EXPECT_LT(framesAtTheEnd, 300);
        EXPECT_TRUE(entries().empty());  // no partial file
    }
}

namespace {

// The parameters are taken by value because a coroutine keeps its own copies across a suspension,
// while references could outlast what they refer to. The owner is handed on, so that the write
// ends with it.
QCoro::Task<QString> writeSlowly(std::shared_ptr<SlowSource> source, fs::path file,
                                 GraphicExport::Options options, std::function<void(double)> progress,
                                 QObject* owner) {
    const GraphicExport::Geometry g = GraphicExport::geometry({"<p>", 10, 64, 64}, options);
    auto writing = GraphicExport::writeFileAsync(source, g, options, file, std::move(progress), owner);
    co_await std::move(writing);
    co_return QString::fromStdString(file.string());
}

}  // namespace

TEST_F(GraphicFileWriterTest, ASheetDestroyedMidExportStopsItsWrite) {
    auto source = std::make_shared<SlowSource>(-1);
    auto* sheet = new GraphicExportSheet(GraphicTemplate{"lower-third", "Promo", 10, {}, {}});
    // Makes the output 64 × 64, the size of the slow source's pictures, as writeSlowly works with
    // a square page.
    sheet->setShortSide(64);
    const fs::path file = folder / "Promo.mp4";
    // The lambda lives in the sheet, so it isn't a coroutine itself: its captures would go with
    // the sheet while the coroutine still used them. It passes copies to writeSlowly instead.
    sheet->setExporter([source, file](GraphicTemplate, GraphicExport::Options o,
                                      std::function<void(double)> progress, QObject* owner) {
        return writeSlowly(source, file, std::move(o), std::move(progress), owner);
    });
    sheet->pressMainButton();
    ASSERT_TRUE(kestrune::waitUntil([&] { return sheet->progressValue() > 0; }));

    // The sheet passed its exporter an owner, and deleting the sheet must stop the write through
    // it. The count is taken right afterwards, so a thread still running would raise it.
    delete sheet;
    const int framesAtTheEnd = source->frames;
    EXPECT_EQ(source->tornDown, 1);
    kestrune::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(source->frames, framesAtTheEnd);
    EXPECT_TRUE(entries().empty());
}

TEST_F(GraphicFileWriterTest, AnOwnerThatOutlivesTheWriteChangesNothing) {
    const GraphicExport::Options o{Format::gif, false, 64, "card"};
    auto source = std::make_shared<DrawnSource>();
    const GraphicExport::Geometry g = geometryFor(o);
    source->fps = g.fps;
    QObject owner;
    std::vector<double> progress;
    EXPECT_EQ(errorOf(GraphicExport::writeFileAsync(
                  source, g, o, folder / "a.gif", [&](double p) { progress.push_back(p); }, &owner)),
              std::nullopt);
    ASSERT_EQ(progress.size(), 10u);  // all reported by the end of the task
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // A finished write must leave no helper object behind on an owner that lives on.
    EXPECT_TRUE(owner.children().isEmpty());
    EXPECT_TRUE(fs::exists(folder / "a.gif"));
}

namespace {

// A capture that hands out drawn sources and records what it was asked for.
class DrawnCapture : public GraphicsCapture {
public:
    bool visible = true;
    int failAt = -1;
    std::shared_ptr<DrawnSource> source;
    std::optional<EditDocument> doc;
    int views = 0;
    double scale = 0, pause = 0;
    // Raised by the sources through a pointer, so the capture has to outlive those it made.
    int tornDown = 0;

    bool windowVisible() const override { return visible; }
    std::optional<std::int64_t> motionRuntimeCore() const override { return std::nullopt; }
    int motionWorkerCount() const override { return 1; }
    std::pair<std::string, std::optional<std::string>> hideLayerStyles(const std::string& html) override {
        return {html, std::nullopt};
    }
    // Records its arguments for the test and completes without suspending. The source is kept as
    // well, so that its frame times can be read after the export has let go of it.
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> makeFramePump(std::string, EditDocument d, Media, int v,
                                                                    double s, double p) override {
        doc = d, views = v, scale = s, pause = p;
        struct Counted : DrawnSource {
            int* count;
            void tearDown() override { ++*count; }
        };
        auto made = std::make_shared<Counted>();
        made->count = &tornDown;
        made->fps = int(d.format.fps);
        made->failAt = failAt;
        source = made;
        co_return made;
    }
    QCoro::Task<std::shared_ptr<GraphicsFrameSource>> prepareMotionLayers(EditDocument, Media, int, double,
                                                                          double) override {
        // With no co_await or co_return this is an ordinary function, so it throws when called and
        // not when the task is awaited. Exporting a page mustn't come here.
        throw RenderError("not used");
    }
};

}  // namespace

TEST_F(GraphicFileWriterTest, ExportsAPageIntoThePrivateTemporaryFolderAndTearsTheCaptureDown) {
    const GraphicExport::Page page{"<p>hi</p>", 0.4, 64, 64};
    const GraphicExport::Options o{Format::mov, true, 64, "card"};
    DrawnCapture capture;
    // 0.4 s at 30 frames a second is 12 frames. The page is 64 wide and so is the output, hence
    // the capture scale of 1.
    const QString file = QCoro::waitFor(GraphicExport::exportPage(capture, page, "Promo/Intro", o));
    EXPECT_EQ(file, FileOps::privateTempDir() + "/Promo-Intro (transparent).mov");
    EXPECT_TRUE(fs::exists(file.toStdString()));
    ASSERT_TRUE(capture.doc);
    EXPECT_EQ(capture.doc->format.width, 64);
    EXPECT_EQ(capture.doc->format.fps, 30);
    EXPECT_EQ(capture.doc->length, 0.4);
    EXPECT_EQ(capture.doc->graphics->html, "<p>hi</p>");
    EXPECT_EQ(capture.views, 3);
    EXPECT_EQ(capture.scale, 1.0);
    EXPECT_EQ(capture.pause, 60);
    EXPECT_EQ(capture.source->times.size(), 12u);
    EXPECT_EQ(capture.tornDown, 1);
    // This file lies outside the fixture's folder, so TearDown wouldn't remove it.
    fs::remove(file.toStdString());

    capture.failAt = 3;
    EXPECT_EQ(errorOf(GraphicExport::exportPage(capture, page, "Promo", o)), "capture broke");
    // The count goes on from 1: the source is torn down after a failed write too.
    EXPECT_EQ(capture.tornDown, 2);

    capture.visible = false;
    // Emptied so that a document found below could only come from this last call, which must be
    // refused before the capture is asked for a source.
    capture.doc.reset();
    EXPECT_EQ(
        errorOf(GraphicExport::exportPage(capture, page, "Promo", o)),
        "Kestro's window is minimized or on another desktop, and the graphics only render while it's on "
        "screen. Bring the window back to continue.");
    EXPECT_FALSE(capture.doc);  // nothing captured
}

TEST(GraphicFitFrameTest, ScalesOnPremultipliedColourAndCropsFromTheTopLeft) {
    // A 4 × 8 picture: left half opaque white, right half transparent "red" that must not bleed in.
    Bitmap b(4, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            if (x < 2)
                p[0] = p[1] = p[2] = p[3] = 255;
            else
                p[0] = 255;
        }
    // The width decides the scale: 4 to 2 halves the picture to 2 × 4, and the lower two rows are
    // cut. The last argument keeps the transparency; with false, as below, the picture is laid on
    // opaque black.
    const Bitmap half = GraphicExport::fitFrame(b, 2, 2, true);  // scale 0.5, keeps the top 2 rows of 4
    ASSERT_EQ(half.width, 2);
    EXPECT_EQ(half.pixel(0, 0)[3], 255);
    EXPECT_EQ(half.pixel(1, 1)[3], 0);
    const Bitmap wide = GraphicExport::fitFrame(b, 8, 20, false);  // scale 2: 16 rows, 4 padded
    const std::uint8_t* edge = wide.pixel(4, 3);                   // between white and transparent
    EXPECT_EQ(edge[3], 255);
    // Colour has to be weighted by alpha when pixels are mixed. Otherwise the invisible red would
    // add to the first channel alone and the edge would turn pink.
    EXPECT_EQ(edge[0], edge[1]);  // grey on black, no red
    // Row 18 lies below the 16 rows of the picture, in the padding, which must be opaque black.
    EXPECT_EQ(wide.pixel(0, 18)[0], 0);
    EXPECT_EQ(wide.pixel(0, 18)[3], 255);
}
