#pragma once

// The chunked render's test fixture: test renderers that write real H.264 chunks and record how they were
// asked, a three-piece edit over stand-in clips, and probes of the chunk folder and the joined movie.

// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/Remuxer.h"
#include "KestruneCore/render/ChunkedRender.h"
#include "KestruneCore/render/Loudness.h"
#include "tests/support/core/MediaFixtures.h"

namespace chunked_render_testing {

namespace fs = std::filesystem;
using kestrune::Bitmap;
using kestrune::ChunkedReport;
using kestrune::EditDocument;
using kestrune::FrameRenderer;
using kestrune::RenderError;
using kestrune::RenderOptions;
using kestrune::RenderReport;
namespace ChunkedRender = kestrune::ChunkedRender;

/// One chunk render as the test renderer saw it.
struct Call {
    RenderOptions options;
    int renderer = 0;        // which renderer made it, in the order they were made
    int overlay = -1;        // width of the overlay picture at the chunk's start; -1 without an overlay
    int overlayBehind = -1;
};

/// What the test renderers of one test share: their calls, and how they behave.
struct Shared {
    kestrune::testing::MediaFixtures* fx = nullptr;
    std::string encoder = "test lavfi libx264 ultrafast";
    std::set<double> failAt;         // chunk starts (seconds) whose render fails after writing part of its file
    std::set<double> shortAt;        // chunk starts whose movie lacks its last frame
    bool waitForCompany = false;     // every render waits until two renders run at once
    std::set<double> holdAt;         // chunk starts whose first render, its file begun, waits until released
    bool held = false;               // a render waits there
    bool released = false;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    int made = 0;
    int active = 0;
    int mostActive = 0;
    std::atomic<int> files{0};

    std::vector<double> starts() {
        const std::lock_guard l(lock);
        std::vector<double> out;
        for (const Call& c : calls) out.push_back(c.options.from);
        std::sort(out.begin(), out.end());
        return out;
    }
};

/// A frame renderer for tests: writes each asked span as a real H.264 movie of the document's size and
/// frame rate made by the ffmpeg command, flat grey whose level tells the span's first frame.
class TestRenderer : public FrameRenderer {
public:
    TestRenderer(const EditDocument& doc, Shared& shared, int number) : doc_(doc), shared_(shared), number_(number) {}

    std::string encoder() const override { return shared_.encoder; }

    RenderReport render(const fs::path& output, const RenderOptions& options, const Progress&) override {
        Call call{options, number_};
        if (overlay) call.overlay = overlay(options.from).value_or(Bitmap()).width;
        if (overlayBehind) call.overlayBehind = overlayBehind(options.from).value_or(Bitmap()).width;
        {
            std::unique_lock l(shared_.lock);
            shared_.calls.push_back(call);
            shared_.mostActive = std::max(shared_.mostActive, ++shared_.active);
            shared_.changed.notify_all();
            if (shared_.waitForCompany)
                shared_.changed.wait_for(l, std::chrono::seconds(30), [&] { return shared_.mostActive >= 2; });
        }
        struct Leave {
            Shared& s;
            ~Leave() {
                const std::lock_guard l(s.lock);
                --s.active;
            }
        } leave{shared_};

        if (std::unique_lock l(shared_.lock); shared_.holdAt.erase(options.from)) {
            std::ofstream(output, std::ios::binary) << "a movie being written";
            shared_.held = true;
            shared_.changed.notify_all();
            shared_.changed.wait(l, [&] { return shared_.released; });
        }
        if (shared_.failAt.contains(options.from)) {
            std::ofstream(output, std::ios::binary) << "half a movie";
            throw RenderError("no media for clip b");
        }
        const double fps = static_cast<double>(doc_.format.fps);
        const double end = std::min(doc_.duration(), options.to.value_or(doc_.duration()));
        const double start = std::max(std::min(options.from, end), 0.0);
        const auto frames = std::llround((end - start) * fps) - (shared_.shortAt.contains(options.from) ? 1 : 0);
        const auto width = std::llround(options.scale * static_cast<double>(doc_.format.width));
        const auto height = std::llround(options.scale * static_cast<double>(doc_.format.height));
        const int level = 30 + static_cast<int>(std::llround(start * fps) % 7) * 30;
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%02x%02x%02x", level, level, level);
        const fs::path made = shared_.fx->make(
            "render-" + std::to_string(++shared_.files) + ".mp4",
            {"-f", "lavfi", "-i",
             std::string("color=c=") + colour + ":s=" + std::to_string(width) + "x" + std::to_string(height) +
                 ":r=" + std::to_string(doc_.format.fps),
             "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-an"});
        fs::rename(made, output);
        return {.frames = frames, .seconds = end - start, .stageSeconds = {{"composeRender", 0.25}, {"encoderWait", 0.02}}};
    }

private:
    EditDocument doc_;
    Shared& shared_;
    int number_;
};

inline std::vector<float> sine(double seconds, double amplitude) {
    std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * 48000)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48000));
    return out;
}

inline double loudness(const std::vector<float>& mono) { return kestrune::Loudness::integrated({mono}, 48000); }

inline std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/// The centre pixel's green level of the frame shown at t.
inline int grey(const fs::path& file, double t) {
    const Bitmap picture = kestrune::Frames::frame(file, t, std::nullopt, 0);
    return picture.pixel(picture.width / 2, picture.height / 2)[1];
}

class ChunkedRenderTest : public ::testing::Test {
protected:
    ChunkedRenderTest() {
        shared.fx = &fx;
        for (const char* clip : {"a", "b", "c"}) {
            media[clip] = fx.folder() / (std::string(clip) + ".mp4");
            writeBytes(media[clip], std::string("clip ") + clip);
        }
        engines.renderer = [this](const EditDocument& doc, const std::map<std::string, fs::path>&) {
            const std::lock_guard l(shared.lock);
            return std::make_unique<TestRenderer>(doc, shared, shared.made++);
        };
        engines.voice = [this](const EditDocument& doc, const std::map<std::string, fs::path>&) {
            ++mixes;
            ChunkedRender::Voice v;
            v.samples = sine(doc.duration(), 0.25);
            v.lufs = loudness(v.samples);
            return v;
        };
    }

    /// 160x90 at 30 fps: a 0..3 s (from 10 s of clip a), b 3..5 s, c 5..6 s; chunks (0, 90), (90, 150), (150, 180).
    static EditDocument footage() {
        EditDocument doc;
        doc.format = {.width = 160, .height = 90, .fps = 30};
        doc.pieces = {{.clip = "a", .in = 10, .out = 13}, {.clip = "b", .in = 0, .out = 2}, {.clip = "c", .in = 4, .out = 5}};
        return doc;
    }

    ChunkedReport render(const EditDocument& doc, double scale = 1.0, std::int64_t workers = 2) {
        return ChunkedRender::render(engines, doc, media, output, folder, scale, 4000000, workers, {}, {}, {},
                                     [this](double p) {
                                         const std::lock_guard l(progressLock);
                                         progress.push_back(p);
                                     });
    }

    /// The names in the chunk folder but its lock file.
    std::set<std::string> folderNames() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
        out.erase("folder.lock");
        return out;
    }

    /// The frames of a 30 fps movie: the most frames n whose first n / 30 seconds show n pictures.
    static std::int64_t movieFrames(const fs::path& file) {
        std::int64_t low = 0, high = 100000;
        while (low < high) {
            const std::int64_t mid = (low + high + 1) / 2;
            if (kestrune::Remuxer::usable(file, mid, 30)) low = mid;
            else high = mid - 1;
        }
        return low;
    }

    /// 60 frames of 320x90 H.264 at 30 fps: a chunk of piece b's length, but not of the edit's size.
    fs::path wide() {
        return fx.make("wide.mp4", {"-f", "lavfi", "-i", "color=s=320x90:r=30", "-frames:v", "60", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    }

    void resetCalls() {
        const std::lock_guard l(shared.lock);
        shared.calls.clear();
        progress.clear();
    }

    kestrune::testing::MediaFixtures fx;
    Shared shared;
    std::map<std::string, fs::path> media;
    ChunkedRender::Engines engines;
    std::atomic<int> mixes{0};
    std::mutex progressLock;
    std::vector<double> progress;
    fs::path folder = fx.folder() / "renders" / "chunks";
    fs::path output = fx.folder() / "out.mp4";
};

}  // namespace chunked_render_testing
