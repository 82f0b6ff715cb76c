#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

}  // namespace FaceTracker

}  // namespace kestrune
