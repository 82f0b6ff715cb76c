/*
 * Finds faces with two OpenCV Haar cascades: one proposes boxes on the equalised grey picture, the
 * other grades each box to give a confidence. For a search in any turn the picture is rotated in
 * quarter steps, and the boxes are mapped back to the picture as it stands before they are
 * compared and merged. Capture quality is then taken from the grey bytes before equalisation. The
 * cascades are loaded once by the constructor and shared by all calls on the object, which a mutex
 * runs one after another.
 */
#include "KestruneCore/analysis/CascadeFaceDetector.h"

#include "KestruneCore/analysis/FaceCaptureQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace kestrune {

struct CascadeFaceDetector::Cascades {
    cv::CascadeClassifier finder;
    cv::CascadeClassifier checker;
};

namespace {

constexpr double checkFaceWidth = 80;   // pixels of a candidate's face in the second check
// The logistic curve maps a weight of 3 to 0.5 and a weight of 5 to about 0.88.
constexpr double checkMidpoint = 3;     // stage weight at which the confidence is 0.5

/// The box of a face found on the picture turned clockwise by `quarters` × 90 degrees, in pixels of the
/// picture as it stands (width w, height h).
cv::Rect2d unturned(const cv::Rect2d& b, int quarters, double w, double h) {
    switch (quarters) {
    case 1: return {b.y, h - b.x - b.width, b.height, b.width};
    case 2: return {w - b.x - b.width, h - b.y - b.height, b.width, b.height};
    case 3: return {w - b.y - b.height, b.x, b.height, b.width};
    default: return b;
    }
}

// Intersection over union, from 0 for separate boxes to 1 for equal ones. Two 10 × 10 boxes
// shifted by 5 share 50 of 150, about 0.33, which is enough to merge in faces().
double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

/// The confidence of a candidate: the second cascade's best stage weight on a crop around it.
double confidenceOf(cv::CascadeClassifier& checker, const cv::Mat& grey, const cv::Rect& box) {
    const int margin = static_cast<int>(box.width * 0.3);
    // The margin gives the checker surroundings to place its windows in. A box 100 wide gets 30 on
    // each side and is scaled by 0.8, so the face becomes 80 pixels wide in a crop of 128; at the
    // picture's edge the crop is cut but the scale stays.
    cv::Rect crop(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin);
    crop &= cv::Rect(0, 0, grey.cols, grey.rows);
    if (crop.width < 2 || crop.height < 2 || box.width <= 0) return 0;
    cv::Mat scaled;
    const double scale = checkFaceWidth / box.width;
    cv::resize(grey(crop), scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    std::vector<cv::Rect> found;
    std::vector<int> levels;
    std::vector<double> weights;
    // The final true asks for the stage weights, and 0 neighbours leaves the raw windows
    // ungrouped, so a single hit is enough to yield a weight.
    checker.detectMultiScale(scaled, found, levels, weights, 1.05, 0, 0, cv::Size(50, 50), cv::Size(), true);
    if (weights.empty()) return 0;
    const double best = *std::max_element(weights.begin(), weights.end());
    return 1 / (1 + std::exp(-(best - checkMidpoint)));
}

}  // namespace

std::filesystem::path CascadeFaceDetector::defaultCascadeFolder() { return "/usr/share/opencv4/haarcascades"; }

CascadeFaceDetector::CascadeFaceDetector(const std::filesystem::path& folder) : cascades_(std::make_unique<Cascades>()) {
    const auto load = [&](cv::CascadeClassifier& cascade, const char* name) {
        const std::filesystem::path file = folder / name;
        bool loaded = false;
        std::error_code error;
        // The overload with an error code does not throw, so an unreadable path also ends in
        // FaceDetectorError.
        if (!std::filesystem::is_regular_file(file, error))
            throw FaceDetectorError("the face cascade cannot be loaded: " + file.string());
        try {
            loaded = cascade.load(file.string());
        } catch (const cv::Exception&) {
            loaded = false;
        }
        if (!loaded) throw FaceDetectorError("the face cascade cannot be loaded: " + file.string());
    };
    load(cascades_->finder, "haarcascade_frontalface_alt2.xml");
    load(cascades_->checker, "haarcascade_frontalface_default.xml");
}

// Defaulted here because the unique_ptr can only delete Cascades where the type is complete.
CascadeFaceDetector::~CascadeFaceDetector() = default;

std::vector<FaceDetector::Face> CascadeFaceDetector::faces(const Bitmap& picture, Search search) {
    // A buffer shorter than four bytes per pixel gives no faces rather than a read past its end.
    if (picture.empty() || picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return {};
    std::lock_guard lock(mutex_);
    try {
        std::vector<std::uint8_t> greyBytes = FaceCaptureQuality::grey(picture);
        // The matrix borrows greyBytes without copying, so the vector must outlive it and keep its
        // size.
        const cv::Mat grey(picture.height, picture.width, CV_8UC1, greyBytes.data());
        cv::Mat equalised;
        cv::equalizeHist(grey, equalised);
        const double w = picture.width;
        const double h = picture.height;

        struct Found {
            cv::Rect2d box;
            Face face;
        };
        std::vector<Found> found;
        const int turns = search == Search::anyTurn ? 4 : 1;
        for (int quarters = 0; quarters < turns; ++quarters) {
            cv::Mat turned;
            if (quarters == 0) turned = equalised;
            else
                cv::rotate(equalised, turned,
                           quarters == 1 ? cv::ROTATE_90_CLOCKWISE
                                         : quarters == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
            std::vector<cv::Rect> boxes;
            cascades_->finder.detectMultiScale(turned, boxes, 1.1, 3, 0, cv::Size(20, 20));
            for (const cv::Rect& b : boxes) {
                Found f;
                f.box = unturned(cv::Rect2d(b), quarters, w, h);
                f.face.x = f.box.x;
                f.face.y = f.box.y;
                f.face.w = f.box.width;
                f.face.h = f.box.height;
                // The checker needs the box in the turned picture's coordinates, where the face
                // stands upright, hence b and not f.box. This must come before the capture
                // quality, which takes the confidence as input.
                f.face.confidence = confidenceOf(cascades_->checker, turned, b);
                f.face.rollDegrees = quarters == 3 ? -90.0 : quarters * 90.0;
                f.face.captureQuality =
                    FaceCaptureQuality::of(greyBytes, picture.width, picture.height, f.box.x, f.box.y,
                                           f.box.width, f.box.height, f.face.confidence);
                // One face seen on several turns: the more confident sighting stays, in the first one's place.
                bool merged = false;
                for (Found& other : found) {
                    if (overlap(other.box, f.box) > 0.3) {
                        if (f.face.confidence > other.face.confidence) other = f;
                        merged = true;
                        break;
                    }
                }
                if (!merged) found.push_back(f);
            }
        }
        std::vector<Face> out;
        out.reserve(found.size());
        for (const Found& f : found) out.push_back(f.face);
        return out;
    } catch (const cv::Exception& e) {
        // Translated so that callers handle a single error type; the scoring in BestFrame.cpp
        // catches just this one.
        throw FaceDetectorError(std::string("face detection failed: ") + e.what());
    }
}

}  // namespace kestrune
