/*
 * Suggests an extra quarter turn for a video from the tilt of the faces on a few of its frames.
 * The check that takes a worker count does the decoding: roll() reduces each frame to at most one
 * angle, and the angles go in frame order to the check that only calculates, where
 * suggestedRotation() takes the vote. Frames without an angle drop out first, so the majority is
 * one of the angles found, not of the frames sampled.
 */
#include "KestruneCore/analysis/Orientation.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/ParallelFrames.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaError.h"

namespace kestrune {

std::vector<double> Orientation::sampleTimes(double duration) {
    return {0.2 * duration, 0.35 * duration, 0.5 * duration, 0.65 * duration, 0.8 * duration};
}

std::optional<std::size_t> Orientation::usableFace(const std::vector<FaceDetector::Face>& faces, double frameWidth) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const FaceDetector::Face& face = faces[i];
        // Written as negated comparisons so that a confidence or width that is not a number is
        // skipped too.
        if (!(face.confidence > 0.6) || !(face.w > 0.04 * frameWidth)) continue;
        if (!best || face.w > faces[*best].w) best = i;
    }
    return best;
}

std::optional<double> Orientation::roll(FaceDetector& detector, const Bitmap& frame) {
    if (frame.empty()) return std::nullopt;
    std::vector<FaceDetector::Face> faces;
    try {
        faces = detector.faces(frame, FaceDetector::Search::anyTurn);
    } catch (const FaceDetectorError&) {
        return std::nullopt;  // a failed detection reads as a frame without faces
    }
    const auto index = usableFace(faces, frame.width);
    if (!index) return std::nullopt;
    return faces[*index].rollDegrees;
}

int Orientation::snapped(double roll) {
    const double quarters = std::round(roll / 90);
    if (!std::isfinite(quarters)) return 0;
    // The remainder by 4 drops whole turns before the cast, so a huge roll cannot overflow it; -95
    // becomes -1 quarter, or -90, which normalizes to 270.
    return normalizedDegrees(static_cast<std::int64_t>(std::fmod(quarters, 4)) * 90);
}

std::int64_t Orientation::suggestedRotation(const std::vector<double>& rolls) {
    if (rolls.size() < 2) return 0;
    std::map<int, std::size_t> counts;
    for (double r : rolls) ++counts[snapped(r)];
    // No two angles can both pass, so map order does not matter: two of four rolls give 0, three
    // of five give their angle.
    for (const auto& [angle, count] : counts)
        if (2 * count > rolls.size()) return angle;
    return 0;
}

OrientationCheck Orientation::check(std::int64_t taggedDegrees, const std::vector<double>& rolls) {
    OrientationCheck result;
    result.taggedDegrees = taggedDegrees;
    // The vote below uses the unrounded rolls: 44.96 is recorded as 45.0 but still snaps to 0,
    // where 45.0 would snap to 90.
    for (double r : rolls) result.faceRollsDegrees.push_back(std::round(r * 10) / 10);
    result.suggestedExtraRotation = suggestedRotation(rolls);
    return result;
}

}  // namespace kestrune

namespace kestrune {

OrientationCheck Orientation::check(FaceDetector& detector, const std::filesystem::path& file,
                                    std::int64_t taggedDegrees, double duration) {
    return check(1, [&](std::size_t) -> FaceDetector& { return detector; }, file, taggedDegrees, duration);
}

OrientationCheck Orientation::check(std::size_t workers,
                                    const std::function<FaceDetector&(std::size_t worker)>& detectors,
                                    const std::filesystem::path& file, std::int64_t taggedDegrees, double duration) {
    const std::vector<double> times = sampleTimes(duration);
    // One slot per sample time: each worker writes only the slot of its picture, so no lock is
    // needed and frame order survives.
    std::vector<std::optional<double>> found(times.size());
    try {
        FrameGenerator generator = Frames::generator(file, 0.5, 640, 0);
        ParallelFrames::forEach(generator, times, workers,
                                [&](std::size_t worker, std::size_t index, double, Bitmap&& frame) {
                                    found[index] = roll(detectors(worker), frame);
                                });
    } catch (const MediaError&) {
        // a file without readable video has no faces to look at
    }
    std::vector<double> rolls;
    for (const auto& r : found)
        if (r) rolls.push_back(*r);
    return check(taggedDegrees, rolls);
}

OrientationCheck Orientation::check(const std::filesystem::path& file, std::int64_t taggedDegrees, double duration) {
    return check(*FaceDetector::standard(), file, taggedDegrees, duration);
}

}  // namespace kestrune
