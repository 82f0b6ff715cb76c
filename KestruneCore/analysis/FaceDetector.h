#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A face detector that the face passes drive: it finds the faces on a picture with their boxes, a
/// confidence, their roll and a capture quality. FaceTracker and Orientation do the rest (which face
/// counts, boxes in full-resolution pixels, rounding), so another detector can take this one's place.
class FaceDetector {
public:
    /// One face found, in pixels of the picture searched: origin top left, y downwards.
    struct Face {
        double x = 0;
        double y = 0;
        double w = 0;
        double h = 0;
        double confidence = 0;             // 0 to 1
        std::optional<double> rollDegrees; // clockwise turn that stands the face upright; -180 to 180
        double captureQuality = 0;         // 0 to 1: how well the face is captured

        double area() const { return w * h; }
        bool operator==(const Face&) const = default;
    };

    /// Which faces to look for: upright faces only (the faces of a picture already turned upright), or
    /// faces lying in any of the four quarter turns, with their roll.
    enum class Search { upright, anyTurn };

    virtual ~FaceDetector() = default;

    /// The program's face detector: the face detection networks (NetworkFaceDetector), which find turned
    /// and three-quarter faces that the cascades miss and take fewer other things for faces. Throws
    /// FaceDetectorError when its model files cannot be loaded.
    static std::unique_ptr<FaceDetector> standard();

    /// The faces on `picture`, in the detector's order. A picture without faces gives none. Throws
    /// FaceDetectorError when detection fails.
    virtual std::vector<Face> faces(const Bitmap& picture, Search search) = 0;
};

/// A face detector that cannot be loaded (its model file is missing or broken) or that fails.
class FaceDetectorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kestrune
