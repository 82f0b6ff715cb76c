/*
 * Samples a video at planned times and records the largest face of each frame as a track. plan()
 * chooses the times, sample() turns one frame upright, searches it and scales the box to full
 * resolution, and the track() that takes samples sorts them and adds step and frame size. The
 * track() overloads that take a file run this whole path, and all of them end in the one with
 * workers.
 */
#include "KestruneCore/analysis/FaceTracker.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/ParallelFrames.h"
#include "KestruneCore/media/Frames.h"

namespace kestrune {

namespace {

double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

FaceTracker::Plan FaceTracker::plan(double duration, double step, double from, std::optional<double> to) {
    Plan result;
    result.step = step;
    // Stops just short of the end, so no sample is asked for at the very last instant.
    const double end = std::min(duration, to.value_or(duration)) - 0.01;
    // The negated comparison also catches NaN; the plan then has no times but keeps the requested
    // step.
    if (!(from < end) || !std::isfinite(from) || !std::isfinite(end)) return result;
    // Stretches the step for long clips: an hour at step 0.5 is sampled about every 4 seconds.
    const double effective = std::max(step, (end - from) / maxSamples);
    if (!(effective > 0) || !std::isfinite(effective)) return result;
    for (std::size_t i = 0;; ++i) {
        // Multiplying from the start, instead of adding the step repeatedly, keeps rounding errors
        // from building up.
        const double t = from + static_cast<double>(i) * effective;
        if (!(t < end)) break;
        result.times.push_back(t);
    }
    // Records the spacing really used, which may be longer than the step asked for.
    if (result.times.size() >= 2) result.step = result.times[1] - result.times[0];
    return result;
}

std::optional<std::size_t> FaceTracker::largest(const std::vector<FaceDetector::Face>& faces) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (!best || faces[i].area() > faces[*best].area()) best = i;
    return best;
}

FaceSample FaceTracker::sample(double t, const std::optional<FaceDetector::Face>& face, double pictureWidth,
                               double pictureHeight, double frameWidth, double frameHeight) {
    FaceSample s;
    s.t = roundTo(t, 1000);
    if (!face || !(pictureWidth > 0) || !(pictureHeight > 0)) return s;
    // A box at x = 100.26 on a picture 960 wide becomes 200.5 in a frame 1920 wide.
    const double sx = frameWidth / pictureWidth;
    const double sy = frameHeight / pictureHeight;
    s.x = roundTo(face->x * sx, 10);
    s.y = roundTo(face->y * sy, 10);
    s.w = roundTo(face->w * sx, 10);
    s.h = roundTo(face->h * sy, 10);
    return s;
}

FaceSample FaceTracker::sample(FaceDetector& detector, double t, const Bitmap& frame, std::int64_t rotation,
                               std::int64_t width, std::int64_t height) {
    // Width and height are those before the rotation, so a quarter turn of 1920 × 1080 scales
    // boxes to 1080 × 1920.
    const bool swap = swapsSides(rotation);
    const double frameWidth = static_cast<double>(swap ? height : width);
    const double frameHeight = static_cast<double>(swap ? width : height);
    // An empty frame still yields a sample, holding its time but no box.
    if (frame.empty()) return sample(t, std::nullopt, 0, 0, frameWidth, frameHeight);
    const Bitmap upright = turnedUpright(frame, rotation);
    std::vector<FaceDetector::Face> faces;
    try {
        faces = detector.faces(upright, FaceDetector::Search::upright);
    } catch (const FaceDetectorError&) {
        faces.clear();  // a failed detection reads as a frame without faces
    }
    std::optional<FaceDetector::Face> face;
    if (const auto index = largest(faces)) face = faces[*index];
    // Scales from the turned picture's size, because the box was found on that one and not on the
    // frame as decoded.
    return sample(t, face, upright.width, upright.height, frameWidth, frameHeight);
}

FaceTrack FaceTracker::track(const Plan& plan, std::int64_t width, std::int64_t height, std::int64_t rotation,
                             std::vector<FaceSample> samples) {
    FaceTrack result;
    result.step = roundTo(plan.step, 1000);
    const bool swap = swapsSides(rotation);
    result.frameWidth = swap ? height : width;
    result.frameHeight = swap ? width : height;
    // Stable, so samples whose times round to the same millisecond keep their order.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const FaceSample& a, const FaceSample& b) { return a.t < b.t; });
    result.samples = std::move(samples);
    return result;
}

}  // namespace kestrune

namespace kestrune {

FaceTrack FaceTracker::track(FaceDetector& detector, const std::filesystem::path& file, std::int64_t width,
                             std::int64_t height, double step, double from, std::optional<double> to, int maxSide,
                             std::int64_t rotation, std::stop_token stop) {
    // A single worker makes it valid to hand out the same detector for every index.
    return track(1, [&](std::size_t) -> FaceDetector& { return detector; }, file, width, height, step, from, to,
                 maxSide, rotation, std::move(stop));
}

FaceTrack FaceTracker::track(std::size_t workers, const Detectors& detectors, const std::filesystem::path& file,
                             std::int64_t width, std::int64_t height, double step, double from,
                             std::optional<double> to, int maxSide, std::int64_t rotation, std::stop_token stop) {
    // The frames come upright as the track declares; sample() turns each by the extra rotation.
    FrameGenerator generator = Frames::generator(file, 1.0 / 60, maxSide, 0);
    const Plan times = plan(generator.duration(), step, from, to);
    // One slot per planned time: each call writes only its own index, so workers need no lock and
    // the order in which they finish does not matter.
    std::vector<FaceSample> made(times.times.size());
    const std::size_t count = ParallelFrames::forEach(
        generator, times.times, workers,
        [&](std::size_t worker, std::size_t index, double t, Bitmap&& frame) {
            made[index] = sample(detectors(worker), t, frame, rotation, width, height);
        },
        stop, 2);
    // Drops the slots behind the reported count, which would otherwise enter the track as samples
    // nobody made after an early stop.
    made.resize(count);
    return track(times, width, height, rotation, std::move(made));
}

FaceTrack FaceTracker::track(const std::filesystem::path& file, std::int64_t width, std::int64_t height, double step,
                             double from, std::optional<double> to, int maxSide, std::int64_t rotation) {
    // The temporary detector lives until the full expression ends, so it outlasts the whole walk.
    return track(*FaceDetector::standard(), file, width, height, step, from, to, maxSide, rotation);
}

}  // namespace kestrune
