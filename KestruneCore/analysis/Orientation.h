#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "KestruneCore/analysis/FaceDetector.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Whether a video lies on its side: five frames are searched for faces in every quarter turn, and when
/// the faces of most of them are rolled by the same multiple of 90 degrees, that turn is suggested on top
/// of the rotation the track declares. The caller decodes the frames of sampleTimes() (upright as the
/// track declares, at most 640 pixels a side), hands each to roll(), and makes the record with check().
namespace Orientation {

/// The five frame times: 0.2, 0.35, 0.5, 0.65 and 0.8 of the duration.
std::vector<double> sampleTimes(double duration);

/// The face that counts on a frame `frameWidth` pixels wide: of the faces with a confidence above 0.6
/// and a width above 0.04 of the frame's width, the widest (on equal widths the earlier). None when no
/// face qualifies.
std::optional<std::size_t> usableFace(const std::vector<FaceDetector::Face>& faces, double frameWidth);

/// The roll in degrees of the usable face of `frame`; none when it has no usable face, the face has no
/// roll or the detector fails.
std::optional<double> roll(FaceDetector& detector, const Bitmap& frame);

/// `roll` snapped to the nearest multiple of 90 (half away from zero) and brought into 0...359.
int snapped(double roll);

/// The extra rotation that the rolls suggest: the snapped angle that more than half of the rolls share,
/// when there are at least two rolls; else 0.
std::int64_t suggestedRotation(const std::vector<double>& rolls);

/// The record: `taggedDegrees` as given, the rolls rounded to 0.1 degree (half away from zero) in frame
/// order, and the suggested extra rotation.
OrientationCheck check(std::int64_t taggedDegrees, const std::vector<double>& rolls);

/// The check of the video in `file` of `duration` seconds: the frames of sampleTimes(), each within 0.5 s
/// of its time, upright as the track declares and at most 640 × 640 pixels, searched by `detector`.
/// Never fails: a file or frame that cannot be decoded only gives fewer rolls.
OrientationCheck check(FaceDetector& detector, const std::filesystem::path& file, std::int64_t taggedDegrees,
                       double duration);

/// The same check, with the frames searched by `workers` workers at once, each with its own detector
/// (see ParallelFrames.h); the result is the one-detector result.
OrientationCheck check(std::size_t workers, const std::function<FaceDetector&(std::size_t worker)>& detectors,
                       const std::filesystem::path& file, std::int64_t taggedDegrees, double duration);

/// The same with a fresh FaceDetector::standard() (FaceDetectorError when it cannot be loaded).
OrientationCheck check(const std::filesystem::path& file, std::int64_t taggedDegrees, double duration);

}  // namespace Orientation

}  // namespace kestrune
