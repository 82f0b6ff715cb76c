/*
 * Exercises DecodedFrames, which keeps decoded pictures and probe results so that repeated
 * questions do not read the file again. The tests pass in a reader of their own and count or
 * record its calls: a call means the picture was not kept, no call means it was. They cover what
 * makes two requests the same, files rewritten under the same name, eviction by bytes, failed
 * reads, and two threads asking for one picture. Picture content is checked through clips whose
 * grey level or colours tell which frame was read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/media/DecodedFrames.h"
#include "KestruneCore/media/SequentialReader.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The clips are shared by the suite, but googletest builds a new fixture object for each test, so
// `reads` starts at 0 every time.
class DecodedFramesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    static std::unique_ptr<testing::MediaFixtures> fixtures;

    /// A reader that counts its reads and reads as the renderer does.
    DecodedFrames::Reader counting() {
        // The lambda counts through `this`, so the DecodedFrames holding it must not outlive the
        // test. The count goes up before the read, so failed reads are counted too. It is a plain
        // int and suits tests that ask from one thread.
        return [this](const fs::path& file, const SDRComposition& composition, double time) {
            ++reads;
            return oneFrame(file, composition, time);
        };
    }
    int reads = 0;
};
std::unique_ptr<testing::MediaFixtures> DecodedFramesTest::fixtures;

// Frame n of the numbered clip (10 fps) is limited-range luma 16 + 7n.
int frameNumber(const Bitmap& picture) {
    const std::uint8_t* p = picture.pixel(picture.width / 2, picture.height / 2);
    // Undoes the expansion to full range: frame 12 has luma 100, which becomes about 98 in RGB,
    // and 98 * 219 / 255 / 7 is 12.02. Frames lie about 8 levels apart, so rounding absorbs small
    // decoding errors.
    return static_cast<int>(std::lround(p[1] * 219.0 / 255.0 / 7.0));
}

TEST_F(DecodedFramesTest, APictureIsReadOnceForItsFileCompositionAndTime) {
    DecodedFrames frames(32u << 20, counting());
    const fs::path clip = fixtures->numberedFramesClip();
    const SDRComposition plain = SDRComposition::make(0);
    const SDRComposition half = SDRComposition::make(0, std::nullopt, 80, 46);

    // At 10 fps, 1.25 s falls within frame 12, which spans 1.2 to 1.3 s.
    const Bitmap first = frames.frame(clip, plain, 1.25);
    EXPECT_EQ(frameNumber(first), 12);
    // This oneFrame is called directly, not through the counting reader, so it does not add to
    // `reads`.
    EXPECT_EQ(first.rgba, oneFrame(clip, plain, 1.25).rgba) << "the kept picture is the one read";
    EXPECT_EQ(frames.frame(clip, plain, 1.25).rgba, first.rgba);
    EXPECT_EQ(reads, 1);

    struct Ask {
        SDRComposition composition;
        double time;
        int frame;
    };
    // Each request differs from the first in one thing: the time, the size or the turn.
    for (const Ask& ask : {Ask{plain, 2.0, 20}, Ask{half, 1.25, 12}, Ask{SDRComposition::make(90), 1.25, 12}}) {
        const Bitmap picture = frames.frame(clip, ask.composition, ask.time);
        EXPECT_EQ(frameNumber(picture), ask.frame) << ask.time;
    }
    EXPECT_EQ(reads, 4) << "another time, size or turn is another picture";
    EXPECT_EQ(frames.frame(clip, half, 1.25).width, 80);
    // The composition is built anew here and still finds the kept picture, so requests match by
    // value. The widths 80 and 90 show that the right picture came back.
    EXPECT_EQ(frames.frame(clip, SDRComposition::make(90), 1.25).width, 90);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(frames.size(), 4u);
}

TEST_F(DecodedFramesTest, AFileWrittenAnewIsReadAgain) {
    DecodedFrames frames(32u << 20, counting());
    const fs::path clip = fixtures->folder() / "rewritten.mp4";
    fs::copy_file(fixtures->numberedFramesClip(), clip, fs::copy_options::overwrite_existing);
    const SDRComposition plain = SDRComposition::make(0);
    EXPECT_EQ(frameNumber(frames.frame(clip, plain, 0.5)), 5);

    // Another movie under the same name: its red and blue halves, not the grey of frame 5.
    fs::copy_file(fixtures->halvesClip(0), clip, fs::copy_options::overwrite_existing);
    // Moving the write time on by two seconds makes the new file distinguishable even if both
    // copies fall within one tick of the file system's clock.
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(2));
    const Bitmap picture = frames.frame(clip, plain, 0.5);
    EXPECT_EQ(reads, 2);
    // Pixel 5 from the left lies in the red half; a stale frame 5 would be dark grey, with red at
    // about 41.
    EXPECT_GT(picture.pixel(5, 45)[0], 200) << "red on the left";
    EXPECT_EQ(frames.size(), 1u) << "the older version's picture went";
    // The folder is shared with the other tests of the suite, so the copy is removed.
    fs::remove(clip);
}

TEST_F(DecodedFramesTest, TheLeastRecentlyUsedGoesFirstWithinTheBytes) {
    // Pictures of 100 x 100 (40,000 bytes); room for three.
    const fs::path file = fixtures->numberedFramesClip();
    std::vector<double> asked;
    // No file is decoded here: the reader notes the time and returns a blank picture of known
    // size, so `asked` lists exactly the requests that were not served from what is kept.
    DecodedFrames frames(120'000, [&](const fs::path&, const SDRComposition& composition, double time) {
        asked.push_back(time);
        const int side = composition.natural ? 100 : 200;
        return Bitmap(side, side);
    });
    const SDRComposition small = SDRComposition::make(0);
    for (double t : {1.0, 2.0, 3.0, 1.0, 4.0, 1.0, 3.0, 2.0}) frames.frame(file, small, t);
    // 1, 2, 3 read; 1 kept; 4 pushes out 2 (the least recently used); 1 and 3 kept; 2 read again, pushing out 4.
    EXPECT_EQ(asked, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 2.0}));
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames.bytes(), 120'000u);

    // A picture bigger than the whole room is handed out but not kept, and keeps the others.
    const SDRComposition big = SDRComposition::make(0, std::nullopt, 200, 200);
    EXPECT_EQ(frames.frame(file, big, 5.0).width, 200);
    EXPECT_EQ(frames.frame(file, big, 5.0).width, 200);
    // Five reads from before plus one for each request of the big picture, as it is never kept.
    EXPECT_EQ(asked.size(), 7u);
    EXPECT_EQ(frames.size(), 3u);
}

TEST_F(DecodedFramesTest, AFailedReadSaysWhyAndKeepsNothing) {
    DecodedFrames frames(32u << 20, counting());
    const SDRComposition plain = SDRComposition::make(0);
    for (const fs::path& bad : {fixtures->randomBytes(), fixtures->folder() / "missing.mp4"}) {
        EXPECT_ANY_THROW(frames.frame(bad, plain, 0.5)) << bad;
        EXPECT_ANY_THROW(frames.frame(bad, plain, 0.5)) << bad << ": read again, not kept as a picture";
    }
    // Two files asked for twice each: had a failure been remembered, there would be fewer reads.
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(frames.size(), 0u);
}

TEST_F(DecodedFramesTest, AFilesFactsAreKeptUntilItIsWrittenAnew) {
    // No reader is passed, since this test only probes.
    DecodedFrames frames;
    const fs::path clip = fixtures->folder() / "probed.mp4";
    fs::copy_file(fixtures->numberedFramesClip(), clip, fs::copy_options::overwrite_existing);
    EXPECT_EQ(frames.probe(clip), MediaProbe::probe(fixtures->numberedFramesClip()));
    // A turned clip under the same name: its own size, not the one kept.
    fs::copy_file(fixtures->rotatedClip(90), clip, fs::copy_options::overwrite_existing);
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(2));
    const MediaProbe::Result turned = MediaProbe::probe(fixtures->rotatedClip(90));
    // Guards the test itself: if both clips had the same width, they could be too alike for the
    // next check to expose a stale answer.
    ASSERT_NE(turned.media.width, MediaProbe::probe(fixtures->numberedFramesClip()).media.width);
    EXPECT_EQ(frames.probe(clip), turned);
    for (const fs::path& bad : {fixtures->randomBytes(), fixtures->folder() / "missing.mp4"})
        EXPECT_ANY_THROW(frames.probe(bad)) << bad;
    fs::remove(clip);
}

TEST_F(DecodedFramesTest, AskingForAPictureBeingReadWaitsForThatRead) {
    // The first read is held until the second asker is waiting for it; both get its picture (or its
    // error), and the picture is read once.
    for (const bool fails : {false, true}) {
        std::promise<void> release;
        // A shared future lets any number of reads wait on the one release, so a second read, if
        // one started, would be held as well.
        std::shared_future<void> released = release.get_future().share();
        // Raised on the asking thread and polled on this one, hence atomic.
        std::atomic<int> started{0};
        DecodedFrames frames(32u << 20, [&](const fs::path& file, const SDRComposition& composition, double time) {
            ++started;
            released.wait();
            // The error is thrown after the wait, so the second asker has had time to join the
            // read before it fails.
            if (fails) throw std::runtime_error("damaged");
            return oneFrame(file, composition, time);
        });
        const fs::path clip = fixtures->numberedFramesClip();
        const SDRComposition plain = SDRComposition::make(0);
        // launch::async is needed: a deferred call would not run before get(), and the loop below
        // would spin for ever waiting for the read to start.
        auto first = std::async(std::launch::async, [&] { return frames.frame(clip, plain, 0.5); });
        while (started == 0) std::this_thread::yield();
        auto second = std::async(std::launch::async, [&] { return frames.frame(clip, plain, 0.5); });
        // The second asker finds the read under way and waits (it would have started a read of its own).
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        // This has to come before either get(), as both askers are blocked until the read is let
        // go.
        release.set_value();
        if (fails) {
            EXPECT_THROW(first.get(), std::runtime_error);
            EXPECT_THROW(second.get(), std::runtime_error) << "the read's error reaches the waiting asker";
            EXPECT_EQ(frames.size(), 0u);
        } else {
            EXPECT_EQ(frameNumber(first.get()), 5);
            EXPECT_EQ(frameNumber(second.get()), 5);
            EXPECT_EQ(frames.size(), 1u);
        }
        // A second read would have been held by the same future and timed out just the same, so
        // this count is what proves that both askers shared one read.
        EXPECT_EQ(started, 1);
    }
}

}  // namespace
}  // namespace kestrune
