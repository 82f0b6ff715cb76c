// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "tests/core/render/ChunkedRenderFixture.h"

using namespace chunked_render_testing;

namespace {

/// Graphics keys that come a part at a time, as a graphics plan made while the render runs gives them: the
/// key of a frame not released yet waits for it. "g<frame / 45>", or "title moved" at frame `changed`; the
/// key of frame `failAt` throws.
class LateKeys {
public:
    explicit LateKeys(std::int64_t released, std::int64_t changed = -1, std::int64_t failAt = -1)
        : released_(released), changed_(changed), failAt_(failAt) {}
    ~LateKeys() {
        release(std::numeric_limits<std::int64_t>::max());
        if (releasing_.joinable()) releasing_.join();
    }

    ChunkedRender::GraphicsKey key() {
        return [this](std::int64_t frame) {
            std::unique_lock l(lock_);
            asked.push_back(frame);
            if (!changed.wait_for(l, std::chrono::seconds(60), [&] { return frame < released_; }))
                ADD_FAILURE() << "frame " << frame << " was never released";
            if (frame == failAt_) throw RenderError("graphics capture stopped");
            return frame == changed_ ? std::string("title moved") : "g" + std::to_string(frame / 45);
        };
    }
    ChunkedRender::GraphicsKnown known() {
        return [this] {
            const std::lock_guard l(lock_);
            return released_;
        };
    }
    void release(std::int64_t to) {
        {
            const std::lock_guard l(lock_);
            released_ = std::max(released_, to);
        }
        changed.notify_all();
    }
    /// Releases the frames up to `to` one at a time on a thread of its own, once `ready` holds (checked
    /// every few milliseconds, for at most a minute); `readyInTime` then tells whether it did.
    void releaseLater(std::int64_t to, std::function<bool()> ready) {
        releasing_ = std::thread([this, to, ready = std::move(ready)] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!ready() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            readyInTime = ready();
            for (std::int64_t f = known()(); f < to; ++f) {
                release(f + 1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }

    std::vector<std::int64_t> asked;  // read once the render has ended
    std::atomic<bool> readyInTime{false};

private:
    std::mutex lock_;
    std::condition_variable changed;
    std::int64_t released_;
    const std::int64_t changed_;
    const std::int64_t failAt_;
    std::thread releasing_;
};

/// Ready keys equal to LateKeys' for the same `changed`.
ChunkedRender::GraphicsKey readyKeys(std::int64_t changed = -1) {
    return [changed](std::int64_t frame) {
        return frame == changed ? std::string("title moved") : "g" + std::to_string(frame / 45);
    };
}

class LateKeysTest : public ChunkedRenderTest {
protected:
    /// One 10 s piece: chunks of 90, 90, 90 and 30 frames.
    static EditDocument tenSeconds() {
        EditDocument doc = footage();
        doc.pieces = {{.clip = "a", .in = 0, .out = 10}};
        return doc;
    }

    ChunkedReport renderWith(const ChunkedRender::GraphicsKey& key, const ChunkedRender::GraphicsKnown& known = {}) {
        return ChunkedRender::render(engines, tenSeconds(), media, output, folder, 1.0, 4000000, 2, key, {}, {},
                                     [this](double p) {
                                         const std::lock_guard l(progressLock);
                                         progress.push_back(p);
                                     },
                                     known);
    }

    bool aChunkRenders() {
        const std::lock_guard l(shared.lock);
        return !shared.calls.empty();
    }

    /// What the joined movie shows: its frames and the grey of each chunk.
    std::vector<int> movie() {
        return {static_cast<int>(movieFrames(output)), grey(output, 1.0), grey(output, 4.0), grey(output, 7.0),
                grey(output, 9.5)};
    }
};

}  // namespace

TEST_F(LateKeysTest, KeysThatComeWhileTheLanesRunGiveTheChunksAndMovieOfReadyKeys) {
    const ChunkedReport ready = renderWith(readyKeys());
    EXPECT_EQ(ready.rendered, 4);
    const std::set<std::string> readyNames = folderNames();
    const std::vector<int> readyMovie = movie();
    fs::remove_all(folder);
    fs::remove(output);
    resetCalls();

    // The first chunk's graphics are known; the rest come once a chunk renders, one frame at a time.
    LateKeys keys(90);
    keys.releaseLater(300, [&] { return aChunkRenders(); });
    const ChunkedReport late = renderWith(keys.key(), keys.known());
    EXPECT_TRUE(keys.readyInTime) << "no chunk rendered before the later keys came";
    std::vector<std::int64_t> everyFrame(300);
    std::iota(everyFrame.begin(), everyFrame.end(), 0);
    EXPECT_EQ(keys.asked, everyFrame);  // once per frame, in order
    EXPECT_EQ(late.rendered, 4);
    EXPECT_EQ(shared.starts(), (std::vector<double>{0.0, 3.0, 6.0, 9.0}));
    EXPECT_EQ(folderNames(), readyNames);
    EXPECT_EQ(movie(), readyMovie);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // Ready keys reuse every chunk the late ones made.
    resetCalls();
    EXPECT_EQ(renderWith(readyKeys()).rendered, 0);
    EXPECT_EQ(movie(), readyMovie);
}

TEST_F(LateKeysTest, ChunksWhoseLateKeysShowThemReusedAreLeftAndTheChangedOnesRendered) {
    renderWith(readyKeys());
    const std::vector<int> before = movie();
    struct Case {
        const char* what;
        std::int64_t changed;  // the frame whose graphics change
        double start;          // of the chunk rendered again
    } cases[] = {{"last chunk", 280, 9.0}, {"second chunk", 100, 3.0}};
    for (const Case& c : cases) {
        resetCalls();
        LateKeys keys(90, c.changed);
        keys.releaseLater(300, [] { return true; });
        const ChunkedReport report = renderWith(keys.key(), keys.known());
        EXPECT_EQ(report.rendered, 1) << c.what;
        EXPECT_EQ(report.reused, 3) << c.what;
        EXPECT_EQ(shared.starts(), std::vector<double>{c.start}) << c.what;
        EXPECT_EQ(movie(), before) << c.what;
        ASSERT_FALSE(progress.empty()) << c.what;
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << c.what;
    }
}

TEST_F(LateKeysTest, AFailingKeyEndsTheCallWithItsErrorAndLeavesOnlyWholeChunks) {
    writeBytes(output, "an earlier movie");
    {
        // Frame 200, in the third chunk, fails once a chunk renders.
        LateKeys keys(90, -1, 200);
        keys.releaseLater(300, [&] { return aChunkRenders(); });
        try {
            renderWith(keys.key(), keys.known());
            ADD_FAILURE() << "the render did not fail";
        } catch (const RenderError& e) {
            EXPECT_STREQ(e.what(), "graphics capture stopped");
        }
        EXPECT_EQ(keys.asked.back(), 200);  // no key asked after the failure
    }
    EXPECT_EQ(bytesOf(output), "an earlier movie");
    // The lanes took no chunk past the failure; what they finished is whole. No claim, partial file or sound.
    for (double start : shared.starts()) EXPECT_LT(start, 6.0);
    const std::set<std::string> left = folderNames();
    EXPECT_FALSE(left.empty());
    for (const std::string& name : left) {
        EXPECT_EQ(name.size(), 28u) << name;
        EXPECT_TRUE(name.ends_with(".mp4")) << name;
    }
    EXPECT_LE(mixes, 1);

    // The next call reuses every chunk left.
    resetCalls();
    const ChunkedReport next = renderWith(readyKeys());
    EXPECT_EQ(next.reused, static_cast<std::int64_t>(left.size()));
    EXPECT_EQ(next.rendered, 4 - next.reused);
    EXPECT_EQ(movieFrames(output), 300);
}
