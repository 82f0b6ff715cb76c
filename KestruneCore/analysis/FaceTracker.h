#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "KestruneCore/analysis/FaceDetector.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Where the largest face of a video is over time: the clip is sampled at a fixed step, at most about 900
/// times, and every sampled frame records the box of its largest face in full-resolution pixels of the
/// frame turned by the clip's extra rotation. The caller decodes the frames of plan() (small, at most
/// 960 pixels a side for the analysis), hands each to sample(), and makes the track with track().
namespace FaceTracker {

/// The most samples a track is meant to have; longer clips are sampled at a longer step.
inline constexpr double maxSamples = 900;

/// The sample times of a track and the step that the track records.
struct Plan {
    std::vector<double> times;  // ascending, seconds
    double step = 0;            // the spacing of the first two times, else the requested step; unrounded
};

/// The times from `from` towards end = min(duration, `to` or duration) − 0.01 s, excluded, every
/// max(step, (end − from) ÷ 900) seconds (each computed as from + i × step). None when from ≥ end.
Plan plan(double duration, double step, double from = 0, std::optional<double> to = std::nullopt);

/// The index of the face of largest area; on equal areas the earlier face. None for no faces.
std::optional<std::size_t> largest(const std::vector<FaceDetector::Face>& faces);

/// The sample of time `t` (rounded to 1 ms) for `face` found on a picture of pictureWidth × pictureHeight
/// pixels, its box scaled to a frame of frameWidth × frameHeight pixels and rounded to 0.1 px (half away
/// from zero); only the time when there is no face.
FaceSample sample(double t, const std::optional<FaceDetector::Face>& face, double pictureWidth, double pictureHeight,
                  double frameWidth, double frameHeight);

/// The sample of one decoded frame: the frame is turned upright by `rotation` (see ImageOrientation.h),
/// searched for upright faces, and its largest face's box is given in pixels of the full-resolution
/// frame `size` (before the rotation) turned by the rotation. A failing detector gives a sample without
/// a box.
FaceSample sample(FaceDetector& detector, double t, const Bitmap& frame, std::int64_t rotation,
                  std::int64_t width, std::int64_t height);

/// The track of `samples` (sorted by time, stably), with the plan's step rounded to 1 ms and the frame
/// size width × height turned by `rotation` (sides swapped for 90 and 270).
FaceTrack track(const Plan& plan, std::int64_t width, std::int64_t height, std::int64_t rotation,
                std::vector<FaceSample> samples);

/// The track of the video in `file`, sampled as plan() says over the file's own duration from `from` to
/// `to` (absent: the end): the frames are decoded upright as the track declares, within 1/60 s of each
/// time and no larger than maxSide × maxSide, and each goes through sample() with `rotation` and the
/// frame size width × height (before the rotation). A frame that cannot be decoded gives no sample.
/// MediaError when the file cannot be opened as a video (its duration cannot be read). When `stop` is
/// requested the walk ends early with the samples made so far; the caller that stops discards them.
FaceTrack track(FaceDetector& detector, const std::filesystem::path& file, std::int64_t width, std::int64_t height,
                double step, double from, std::optional<double> to, int maxSide, std::int64_t rotation,
                std::stop_token stop = {});

/// The detector that worker `worker` of a parallel track uses (one per worker; see ParallelFrames.h).
using Detectors = std::function<FaceDetector&(std::size_t worker)>;

/// The same track, with the frames looked at by `workers` workers at once, each with its own detector
/// from `detectors`; the result is the one-detector result.
FaceTrack track(std::size_t workers, const Detectors& detectors, const std::filesystem::path& file,
                std::int64_t width, std::int64_t height, double step, double from, std::optional<double> to,
                int maxSide, std::int64_t rotation, std::stop_token stop = {});

/// The same with a fresh FaceDetector::standard() (FaceDetectorError when it cannot be loaded).
FaceTrack track(const std::filesystem::path& file, std::int64_t width, std::int64_t height, double step,
                double from, std::optional<double> to, int maxSide, std::int64_t rotation);

}  // namespace FaceTracker

}  // namespace kestrune
