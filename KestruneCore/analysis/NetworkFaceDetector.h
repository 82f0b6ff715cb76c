#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "KestruneCore/analysis/FaceDetector.h"

namespace kestrune {

class NeuralNetwork;

/// Faces with MediaPipe's face detection networks (Apache-2.0, from npm's @mediapipe/face_detection, which
/// scripts/setup fetches at a pinned version and checks), run by the program's interpreter of such networks.
/// The full-range network (192 × 192 input, one anchor per cell of a 48 × 48 grid) finds faces from close-ups
/// to a few metres away; the short-range one (128 × 128, 896 anchors) is meant for faces close to the camera.
///
/// The picture is fitted into the network's square input with black bars (its proportions kept); each
/// anchor's score goes through the logistic function, anchors scoring 0.5 or more are decoded into a box and
/// six landmarks, and overlapping ones (intersection over union above 0.3) are blended, weighted by their
/// scores, into one sighting with the best score. The full-range network finds the candidates; each is
/// checked by the short-range network on a square crop 2.2 times the face's size around it (on their own,
/// both networks take some round, bright things for faces with scores up to 0.77; the check scores real
/// faces above 0.8 and those below 0.7). A candidate whose check scores under 0.75 is dropped; the
/// confidence of one that passes is the geometric mean of the two scores. The roll is measured from the two
/// eyes: the clockwise turn that makes the line from the face's right eye to its left eye level; a sighting
/// whose roll is more than 45 degrees is no upright face and is left out (the networks find some lying
/// faces too, with their landmarks). With
/// Search::anyTurn
/// the picture is also searched turned by a quarter, a half and three quarters (the networks find faces
/// tilted by up to about 45 degrees); of the faces found at one place the most confident one stays, its box
/// the upright face's box turned back onto the picture. A face found on a turned picture suggests turning
/// the video, so it must also be confirmed: the full-range network must find a face, upright and centred
/// (in the middle third), on the square crop of the turned picture 2.2 or 3 times the face's size around
/// it, or the short-range checker must score 0.85 or more on the crop 3 times its size (both networks take
/// some round things for faces in every turn, with scores like those of turned real faces; at close range
/// the finder sees no face in them and the checker scores them under 0.8, while it scores real faces
/// above 0.85). Capture quality = confidence × size term × sharpness
/// term, as with the cascades. A loaded detector is immutable, so one may be shared between threads.
class NetworkFaceDetector : public FaceDetector {
public:
    enum class Range { full, nearby };

    /// The folder of the model files: `models` in the program's data folder (DataFolder.h).
    static std::filesystem::path defaultFolder();
    static constexpr const char* fullRangeFile = "face_detection_full_range.tflite";
    static constexpr const char* shortRangeFile = "face_detection_short_range.tflite";

    /// Loads the networks from `folder`: the finder of `range` and, when `checked`, the short-range checker
    /// (a detector made with `checked` false keeps every sighting of its finder, with its score as the
    /// confidence; the benchmark compares the two); with `confirmsTurned` false the finds on turned
    /// pictures are kept without the confirmation (for the benchmark). Throws FaceDetectorError when a
    /// network cannot be loaded or is not a face detection network.
    explicit NetworkFaceDetector(const std::filesystem::path& folder = defaultFolder(),
                                 Range range = Range::full, bool checked = true, bool confirmsTurned = true);
    ~NetworkFaceDetector() override;

    /// One face as the network sees it, in pixels of the picture searched.
    struct Detection {
        double x = 0, y = 0, w = 0, h = 0;
        double score = 0;
        /// The face's right eye, left eye, nose tip, mouth centre, right ear and left ear (x, y).
        std::array<std::array<double, 2>, 6> landmarks{};
        /// The clockwise turn in degrees that levels the eyes: -180 to 180.
        double roll() const;
    };

    /// What the finder (or the checker) alone sees on `picture` as it stands: no check, no turned searches.
    std::vector<Detection> detections(const Bitmap& picture, bool checker = false) const;

    std::vector<Face> faces(const Bitmap& picture, Search search) override;

private:
    struct Network;
    /// The candidates of one turn of the picture, checked.
    std::vector<Detection> checked(const Bitmap& picture) const;
    /// Whether the finder sees `d` of the (turned) picture again on the crops around it.
    bool confirmed(const Bitmap& picture, const Detection& d) const;

    std::shared_ptr<const Network> finder_;
    std::shared_ptr<const Network> checker_;
    bool confirmsTurned_ = true;
};

}  // namespace kestrune
