#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "KestruneCore/analysis/FaceDetector.h"

namespace kestrune {

/// Faces with OpenCV's boosted cascades of frontal faces. Candidates come from the Haar cascade "alt2"
/// on the histogram-equalised grey picture; each one is checked again by the Haar cascade "default" on a
/// crop around it scaled to a standard face size, and the best stage weight of that check, through a
/// logistic curve, is its confidence (a face that the check does not find scores near 0). With
/// Search::anyTurn the picture is also searched turned by a quarter, a half and three quarters; a face
/// found on the picture turned clockwise by k × 90 degrees has the roll k × 90 (270 is given as −90), and
/// of faces found on several turns at one place the most confident one stays. Faces found upright have
/// the roll 0. Capture quality = confidence × size term × sharpness term: the size term grows to 1 when
/// the face is a quarter of the picture's shorter side wide, the sharpness term is v ÷ (v + 100) with v
/// the Laplacian variance of the face scaled to 96 pixels wide. Calls are serialised, so one object may
/// be shared between threads.
class CascadeFaceDetector : public FaceDetector {
public:
    /// The folder of the cascade files that Debian's opencv-data installs.
    static std::filesystem::path defaultCascadeFolder();

    /// Loads haarcascade_frontalface_alt2.xml and haarcascade_frontalface_default.xml from `folder`.
    /// Throws FaceDetectorError when either cannot be loaded.
    explicit CascadeFaceDetector(const std::filesystem::path& folder = defaultCascadeFolder());
    ~CascadeFaceDetector() override;
    CascadeFaceDetector(const CascadeFaceDetector&) = delete;
    CascadeFaceDetector& operator=(const CascadeFaceDetector&) = delete;

    std::vector<Face> faces(const Bitmap& picture, Search search) override;

private:
    struct Cascades;

    std::mutex mutex_;
    std::unique_ptr<Cascades> cascades_;
};

}  // namespace kestrune
