// The background removal preview: the two frames (unchanged and cut out over a colour) of a 1080x1920 clip,
// made as the sheet makes them (fresh renderers of the two edits sharing the pictures read of the footage,
// at its preview scale), timed; the peak memory of the process while it does so; and how well the cut-out
// fits the person: intersection over union of what is not the new background with a mask of the astronaut
// photograph drawn by hand (a polygon and two ellipses, filled with Cairo), on the photograph as a square
// clip and inside the portrait preview frame.
//
//   bench_background_removal [runs]
//
// The sheet waits 0.25 s after the last change before it renders while a preview shows. A new moment has
// its footage picture read from the change on, during that wait, and the two frames are rendered side by
// side after it: "after the last change" is the time from the change to both frames, the wait included
// (each run another moment, 0.35 s to 0.65 s into the clip, whose only key frame is its first).
// A new background alone renders the cut-out frame after the wait, from the picture already read. The
// time of each step alone is given too, and the figures of the way the sheet made a new moment before
// (read after the wait, the two frames one after the other).

#include <algorithm>
#include <cairo.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/RemoveBackgroundChoice.h"
#include "KestruneCore/document/RemoveBackgroundEdit.h"
#include "KestruneCore/document/RemoveBackgroundRange.h"
#include "KestruneCore/media/DecodedFrames.h"
#include "KestruneCore/render/BeforeAfterRender.h"
#include "KestruneCore/render/Renderer.h"
#include "bench/BenchMachine.h"

using namespace kestrune;

namespace {

const char* astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
constexpr double debounceMs = 250;

double peakMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

/// The hand-drawn mask of the photograph (512 x 512, rows from the top), placed at (x0, y0) at scale k in a
/// w x h picture: her head (an ellipse from the hair to the chin), her suit (a polygon from the collar ring
/// widening to the shoulders and arms, down to the bottom edge) and the helmet she holds (an ellipse).
std::vector<bool> handMask(int w, int h, double x0, double y0, double k) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, x0, y0);
    cairo_scale(cr, k, k);
    const auto ellipse = [&](double cx, double cy, double rx, double ry) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        cairo_fill(cr);
    };
    ellipse(227, 100, 72, 88);
    ellipse(395, 430, 118, 90);
    const double body[][2] = {{120, 150}, {305, 150}, {345, 260}, {362, 330}, {365, 512},
                              {20, 512},  {22, 330},  {40, 270},  {110, 200}};
    cairo_move_to(cr, body[0][0], body[0][1]);
    for (const auto& p : body) cairo_line_to(cr, p[0], p[1]);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    std::vector<bool> mask(static_cast<std::size_t>(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mask[static_cast<std::size_t>(y) * w + x] = data[y * stride + x] >= 128;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return mask;
}

struct Clip {
    std::filesystem::path folder;
    EditDocument before;
    EditDocument after;
    Renderer::Media media;
    double t = 0;
    double scale = 1;
};

/// A one-second clip of `filter` applied to the photograph, with the preview's two edits over it.
Clip makeClip(const std::filesystem::path& folder, const std::string& filter, int width, int height, double scale) {
    Clip clip;
    clip.folder = folder;
    std::filesystem::create_directories(folder);
    const std::filesystem::path movie = folder / "person.mp4";
    if (!run("ffmpeg -v error -y -loop 1 -i " + std::string(astronaut) + " -t 1 -r 30 -vf '" + filter +
             "' -pix_fmt yuv420p -c:v libx264 " + movie.string()))
        throw std::runtime_error("ffmpeg could not make the clip");
    const std::string edit = "{\"version\":1,\"format\":{\"width\":" + std::to_string(width) + ",\"height\":" +
                             std::to_string(height) +
                             ",\"fps\":30},\"pieces\":[{\"clip\":\"person\",\"in\":0,\"out\":1}]}";
    RemoveBackgroundChoice choice;
    choice.duration = 1;
    choice.frameWidth = width;
    choice.frameHeight = height;
    choice.color = {0, 1, 0};
    const auto preview = RemoveBackgroundEdit::preview(edit, choice.frameItem());
    clip.before = EditDocument::parse(preview->before.dump());
    clip.after = EditDocument::parse(preview->after.dump());
    clip.media["person"] = movie;
    RemoveBackgroundRange range;
    range.load(1);
    clip.t = range.previewTime(clip.before.duration());
    clip.scale = scale;
    return clip;
}

double sinceMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

BeforeAfterRender::Request request(const Clip& clip, const std::shared_ptr<DecodedFrames>& decoded,
                                  std::shared_ptr<const Bitmap> known = nullptr) {
    return BeforeAfterRender::Request{{clip.before, clip.after, clip.media, clip.folder, clip.t, clip.scale}, decoded,
                                      std::move(known)};
}

/// The footage pictures of the preview's moment read into `decoded`, as the sheet reads them during its wait.
void readAhead(const Clip& clip, const std::shared_ptr<DecodedFrames>& decoded) {
    Renderer reader(clip.before, clip.media, clip.folder);
    reader.setDecodedFrames(decoded);
    reader.readPictures(clip.t, clip.scale);
}

/// The two frames the old way: one renderer after the other on this thread.
BeforeAfterRender::Pair inSequence(const Clip& clip, const std::shared_ptr<DecodedFrames>& decoded) {
    BeforeAfterRender::Pair pair;
    Renderer unchanged(clip.before, clip.media, clip.folder);
    unchanged.setDecodedFrames(decoded);
    pair.before = std::make_shared<const Bitmap>(unchanged.frame(clip.t, clip.scale));
    Renderer cutOut(clip.after, clip.media, clip.folder);
    cutOut.setDecodedFrames(decoded);
    pair.after = cutOut.frame(clip.t, clip.scale);
    return pair;
}

/// IoU of the pixels that differ from the new background (the colour in the top right corner) with the mask.
double iou(const Bitmap& frame, const std::vector<bool>& hand) {
    const std::uint8_t* ground = frame.pixel(frame.width - 2, 1);
    long both = 0, either = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const std::uint8_t* p = frame.pixel(x, y);
            const int d = std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]);
            const bool person = d > 90;
            const bool r = hand[static_cast<std::size_t>(y) * frame.width + x];
            both += person && r;
            either += person || r;
        }
    return either ? static_cast<double>(both) / either : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench-background-removal";
    std::filesystem::remove_all(root);
    std::printf("%s\n", bench::processorLine().c_str());
    try {
        // The portrait clip: the photograph 1080 wide, standing on grey at the bottom of a 1080x1920 frame.
        const double portraitScale = RemoveBackgroundRange::previewScale(1920);
        const Clip portrait = makeClip(root / "portrait", "scale=1080:1080,pad=1080:1920:0:840:color=0x808080",
                                       1080, 1920, portraitScale);
        const double before = peakMB();
        BeforeAfterRender pairs;
        // The first pair makes the image contexts of both threads, as the sheet's first preview does.
        BeforeAfterRender::Pair frames = pairs.render(request(portrait, std::make_shared<DecodedFrames>()));
        const auto report = [&](const char* what, std::vector<double> times, bool withWait) {
            std::sort(times.begin(), times.end());
            const double median = times[times.size() / 2];
            std::printf("%s: median %.0f ms, best %.0f, worst %.0f over %zu runs", what, median, times.front(),
                        times.back(), times.size());
            if (withWait) std::printf(" (goal under 400)");
            std::printf("\n");
        };
        std::printf("1080x1920 at scale %.4f (%dx%d frames), %.0f ms wait after the last change\n", portraitScale,
                    frames.after.width, frames.after.height, debounceMs);

        // A new moment as the sheet makes it: the picture read from the change on, the frames after the wait.
        // The sheet keeps what it read of the video while it shows it (the file's facts from its first
        // preview); each run moves one frame on from 0.35 s, ten moments to one set of the video's pictures.
        std::vector<double> newMoment, readAlone, pairAlone;
        auto decoded = std::make_shared<DecodedFrames>();
        for (int i = 0; i < runs; ++i) {
            if (i % 10 == 0) {
                decoded = std::make_shared<DecodedFrames>();
                decoded->probe(portrait.media.at("person"));
            }
            Clip moment = portrait;
            moment.t = 0.35 + (i % 10) / 30.0;
            const auto change = std::chrono::steady_clock::now();
            double readMs = 0;
            std::thread reading([&] {
                readAhead(moment, decoded);
                readMs = sinceMs(change);
            });
            std::this_thread::sleep_until(change + std::chrono::microseconds(long(debounceMs * 1000)));
            const auto rendering = std::chrono::steady_clock::now();
            frames = pairs.render(request(moment, decoded));
            pairAlone.push_back(sinceMs(rendering));
            newMoment.push_back(sinceMs(change));
            reading.join();
            readAlone.push_back(readMs);
        }
        report("new moment after the last change (picture read during the wait, frames side by side after it)",
               newMoment, true);
        report("  reading the footage picture alone", readAlone, false);
        report("  the two frames side by side after the wait (the picture read or being read)", pairAlone, false);

        // A new background alone: the unchanged frame kept, the cut-out one rendered from the picture kept.
        const auto kept = std::make_shared<DecodedFrames>();
        readAhead(portrait, kept);
        std::vector<double> newBackground;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            frames = pairs.render(request(portrait, kept, frames.before));
            newBackground.push_back(debounceMs + sinceMs(start));
        }
        report("new background after the last change (wait, then the cut-out frame)", newBackground, true);

        // The way before: after the wait, the picture read, then one frame after the other.
        std::vector<double> old;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            frames = inSequence(portrait, std::make_shared<DecodedFrames>());
            old.push_back(debounceMs + sinceMs(start));
        }
        report("for comparison, a new moment read after the wait and rendered one frame after the other", old, false);
        std::printf("peak memory: %.0f MB before the previews, %.0f MB after (goal under 400)\n", before, peakMB());

        const double k = 1080.0 / 512 * portraitScale;
        const double portraitIoU =
            iou(frames.after, handMask(frames.after.width, frames.after.height, 0, 840 * portraitScale, k));

        // The photograph itself as a square clip, cut out at its own size.
        const Clip square = makeClip(root / "square", "scale=512:512", 512, 512, 1.0);
        const auto squareFrames = pairs.render(request(square, std::make_shared<DecodedFrames>()));
        const double squareIoU = iou(squareFrames.after, handMask(512, 512, 0, 0, 1));
        std::printf("cut-out against the hand-drawn mask, IoU: %.3f on the photograph (512x512, goal at least 0.9), "
                    "%.3f inside the 1080x1920 preview frame\n",
                    squareIoU, portraitIoU);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_background_removal: %s\n", e.what());
        return 1;
    }
    std::filesystem::remove_all(root);
    return 0;
}
