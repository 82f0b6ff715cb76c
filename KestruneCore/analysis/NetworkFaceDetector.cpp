/*
 * Finds faces in a picture with one neural network, the finder, and can have each find checked by
 * a second one on an enlarged crop around it. A search runs the networks on the picture as it
 * stands and, when asked, on its three quarter turns, mapping finds back and keeping the better of
 * two that overlap. Each network pass fits the picture into a square input, decodes boxes and
 * landmarks relative to fixed anchors, and blends overlapping sightings. The anchors must match
 * the loaded network's outputs in number and order, which is checked once at loading. Scores,
 * boxes and landmarks stay in pixels of the searched picture until the final results are built.
 */
#include "KestruneCore/analysis/NetworkFaceDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KestruneCore/analysis/FaceCaptureQuality.h"
#include "KestruneCore/network/NeuralNetwork.h"
#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {

namespace {

// On the logistic scale used below this equals a raw network value of 0, so negative raw values
// are dropped.
constexpr double minimumScore = 0.5;
constexpr double minimumCheck = 0.75;  // the checker's score that a candidate needs
// A candidate whose larger side is 100 pixels is checked on a crop of 220 × 220, which leaves
// surroundings around the face.
constexpr double checkCrop = 2.2;
// With four turns 90 degrees apart, a limit of 45 on either side leaves no gap: a face of any roll
// is within it on at least one turn.
constexpr double maxUprightRoll =
    45;  // degrees      // side of the checker's crop ÷ the candidate's larger side
constexpr double confirmCrops[] = {2.2, 3.0};  // sides of the crops that confirm a turned find ÷ its larger side
constexpr double confirmCheck = 0.85;          // the checker's score that confirms a turned find
constexpr double blendOverlap = 0.3;  // intersection over union above which two sightings are one face
constexpr double turnOverlap = 0.3;   // the same for sightings on different turns of the picture
constexpr int landmarkCount = 6;
// One row of the box output: centre x and y, width, height, then x and y of each landmark, 16
// values in all.
constexpr int valuesPerAnchor = 4 + 2 * landmarkCount;

// Must describe the anchor grid the network was built with, since outputs are matched to anchors
// by index alone.
struct Layout {
    int side;                  // the network's square input
    std::vector<int> strides;  // of its anchor layers
    bool interpolated;         // each layer adds an anchor of the scale between it and the next
};

/// The anchors of MediaPipe's single-shot face detectors: per feature cell, centred on it, all of one fixed
/// size, so that only the centres matter. Layers of one stride share a grid, with their anchors side by side
/// in each cell.
std::vector<std::array<float, 2>> anchorCentres(const Layout& layout) {
    // The order of the result is part of its meaning: layer group, then row, then column, then
    // anchors of a cell. Entry i belongs to row i of the network's outputs.
    std::vector<std::array<float, 2>> out;
    const std::size_t layers = layout.strides.size();
    for (std::size_t layer = 0; layer < layers;) {
        std::size_t last = layer;
        int perCell = 0;
        // Gathers the run of neighbouring layers with equal stride. For strides 8, 16, 16, 16 with
        // interpolation this gives 2 anchors per cell on the first grid and 6 on the second.
        while (last < layers && layout.strides[last] == layout.strides[layer]) {
            perCell += layout.interpolated ? 2 : 1;
            ++last;
        }
        // Rounded up, so a partly covered cell at the edge still counts. Side 128 gives 16 cells
        // at stride 8 and 8 at stride 16, so 16 × 16 × 2 + 8 × 8 × 6 = 896 anchors; side 192 at
        // stride 4 gives 48 × 48 = 2304.
        const int cells = (layout.side + layout.strides[layer] - 1) / layout.strides[layer];
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int k = 0; k < perCell; ++k)
                    out.push_back(
                        {(x + 0.5f) / static_cast<float>(cells), (y + 0.5f) / static_cast<float>(cells)});
        layer = last;
    }
    return out;
}

// Intersection over union, from 0 for boxes apart to 1 for equal ones. Two 10 × 10 boxes shifted
// by 5 along one side share 50 of 150, about 0.33, which is just above both overlap limits.
double overlap(const NetworkFaceDetector::Detection& a, const NetworkFaceDetector::Detection& b) {
    const double ix = std::max(0.0, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const double iy = std::max(0.0, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const double inter = ix * iy;
    const double uni = a.w * a.h + b.w * b.h - inter;
    // Two boxes without area have no union; they count as not overlapping instead of dividing by
    // zero.
    return uni > 0 ? inter / uni : 0;
}

/// Sightings that overlap the best remaining one blended into one face, weighted by their scores.
std::vector<NetworkFaceDetector::Detection> blended(std::vector<NetworkFaceDetector::Detection> found) {
    // Best first, so each group forms around its strongest sighting; the stable sort keeps equal
    // scores in anchor order and the result repeatable.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<NetworkFaceDetector::Detection> out;
    std::vector<bool> used(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (used[i]) continue;
        NetworkFaceDetector::Detection sum{};
        double weight = 0;
        for (std::size_t j = i; j < found.size(); ++j) {
            // Compared with the group's best sighting, not with the running average, so a group
            // cannot creep along a chain of neighbours.
            if (used[j] || (j != i && overlap(found[i], found[j]) <= blendOverlap)) continue;
            used[j] = true;
            const double s = found[j].score;
            sum.x += s * found[j].x;
            sum.y += s * found[j].y;
            sum.w += s * found[j].w;
            sum.h += s * found[j].h;
            for (int k = 0; k < landmarkCount; ++k)
                for (int c = 0; c < 2; ++c) sum.landmarks[k][c] += s * found[j].landmarks[k][c];
            weight += s;
        }
        // The score stays that of the best sighting; just the position is averaged. Scores 0.9 and
        // 0.6 at x 100 and 110 give x = (90 + 66) ÷ 1.5 = 104.
        NetworkFaceDetector::Detection face = found[i];
        if (weight > 0) {
            face.x = sum.x / weight;
            face.y = sum.y / weight;
            face.w = sum.w / weight;
            face.h = sum.h / weight;
            for (int k = 0; k < landmarkCount; ++k)
                for (int c = 0; c < 2; ++c) face.landmarks[k][c] = sum.landmarks[k][c] / weight;
        }
        out.push_back(face);
    }
    return out;
}

/// A point of the picture turned clockwise by `quarters` × 90 degrees, on the picture as it stands (width
/// w, height h).
std::array<double, 2> unturned(std::array<double, 2> p, int quarters, double w, double h) {
    // w and h are those of the picture before turning. On a 400 × 300 picture turned once, the
    // point (100, 50) comes from (50, 300 − 100) = (50, 200).
    switch (quarters) {
        case 1:
            return {p[1], h - p[0]};
        case 2:
            return {w - p[0], h - p[1]};
        case 3:
            return {w - p[1], p[0]};
        default:
            return p;
    }
}

/// The square of `side` pixels centred on (cx, cy) of the picture, black outside it.
Bitmap squareAround(const Bitmap& picture, double cx, double cy, int side) {
    Bitmap out(side, side);
    // The crop keeps the picture's scale: its pixel (x, y) is the picture's (left + x, top + y),
    // and left and top may be negative near an edge.
    const int left = static_cast<int>(std::lround(cx - side / 2.0));
    const int top = static_cast<int>(std::lround(cy - side / 2.0));
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = out.pixel(0, y);
        // Opaque first, so that parts outside the picture are plain black; the copy below then
        // brings the picture's own alpha along.
        for (int x = 0; x < side; ++x) row[x * 4 + 3] = 255;
        const int sy = top + y;
        if (sy < 0 || sy >= picture.height) continue;
        // The columns of the crop that lie on the picture. With left = −30 copying starts at
        // column 30; when the crop misses the picture sideways, from is not below to and the row
        // stays black.
        const int from = std::max(0, -left), to = std::min(side, picture.width - left);
        if (from < to)
            std::copy_n(picture.pixel(left + from, sy), static_cast<std::size_t>(to - from) * 4,
                        row + from * 4);
    }
    return out;
}

// Takes 1 to 3 clockwise quarter turns; 0 would fall through to the counterclockwise case, so the
// caller uses the picture itself then.
Bitmap turned(const Bitmap& picture, int quarters) {
    const bool swap = quarters % 2 == 1;
    Bitmap out(swap ? picture.height : picture.width, swap ? picture.width : picture.height);
    const cv::Mat in(picture.height, picture.width, CV_8UC4, const_cast<std::uint8_t*>(picture.rgba.data()));
    // Wraps the bitmap's own memory. The size and type must equal what the rotation produces, or
    // OpenCV would allocate a new buffer and leave the bitmap unwritten.
    cv::Mat result(out.height, out.width, CV_8UC4, out.rgba.data());
    cv::rotate(in, result,
               quarters == 1   ? cv::ROTATE_90_CLOCKWISE
               : quarters == 2 ? cv::ROTATE_180
                               : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

}  // namespace

std::unique_ptr<FaceDetector> FaceDetector::standard() {
    return std::make_unique<NetworkFaceDetector>();
}

std::filesystem::path NetworkFaceDetector::defaultFolder() { return DataFolder::file("models"); }

// A loaded network with the anchors its outputs refer to. The two outputs may come in either
// order, so their indices are settled at loading.
struct NetworkFaceDetector::Network {
    std::shared_ptr<const NeuralNetwork> network;
    std::vector<std::array<float, 2>> anchors;
    std::size_t boxesOutput = 0;
    std::size_t scoresOutput = 1;

    Network(const std::filesystem::path& folder, Range range) {
        const std::filesystem::path file = folder / (range == Range::full ? fullRangeFile : shortRangeFile);
        try {
            network = NeuralNetwork::load(file);
        } catch (const NeuralNetworkError& e) {
            throw FaceDetectorError("the face detection network " + file.string() +
                                    " cannot be loaded: " + e.what());
        }
        const Layout layout =
            range == Range::full ? Layout{192, {4}, false} : Layout{128, {8, 16, 16, 16}, true};
        anchors = anchorCentres(layout);
        // Whether an output has the shape 1 × anchors × values. Decoding indexes the flat outputs
        // by anchor without further checks and relies on this.
        const auto fits = [&](std::size_t output, int values) {
            const auto& d = network->outputDims(output);
            return d.size() == 3 && d[0] == 1 && d[1] == static_cast<int>(anchors.size()) && d[2] == values;
        };
        const auto& in = network->inputDims();
        // The outputs are told apart by their last dimension, 16 for boxes and 1 for scores. A
        // file that fits neither order is refused here rather than misread later.
        bool found = network->outputCount() == 2 && in[1] == layout.side && in[2] == layout.side;
        if (found && fits(1, valuesPerAnchor) && fits(0, 1))
            std::swap(boxesOutput, scoresOutput);
        else if (!found || !fits(0, valuesPerAnchor) || !fits(1, 1))
            found = false;
        if (!found) throw FaceDetectorError("not a face detection network of its range: " + file.string());
    }

    std::vector<Detection> detections(const Bitmap& picture) const;
};

// The checker uses the nearby network whatever range the finder has. Without it, finds keep the
// finder's score and turned ones can be confirmed by the finder alone.
NetworkFaceDetector::NetworkFaceDetector(const std::filesystem::path& folder, Range range, bool checked,
                                         bool confirmsTurned)
    : finder_(std::make_shared<const Network>(folder, range)),
      checker_(checked ? std::make_shared<const Network>(folder, Range::nearby) : nullptr),
      confirmsTurned_(confirmsTurned) {}

NetworkFaceDetector::~NetworkFaceDetector() = default;

// The angle of the line from landmark 0 to landmark 1, in degrees: 0 when it runs level to the
// right, positive counterclockwise. Picture y grows downwards, hence the minus sign; landmark 1
// lying 10 right of and 10 above landmark 0 gives 45.
double NetworkFaceDetector::Detection::roll() const {
    const double dx = landmarks[1][0] - landmarks[0][0];
    const double dy = landmarks[1][1] - landmarks[0][1];
    return std::atan2(-dy, dx) * 180 / M_PI;
}

// The blended finds of one network as they come, without the roll limit or the second check. A
// picture with fewer bytes than its size calls for gives none, as does asking for a checker that
// was not loaded.
std::vector<NetworkFaceDetector::Detection> NetworkFaceDetector::detections(const Bitmap& picture,
                                                                            bool checker) const {
    if (picture.empty() || picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return {};
    if (checker && !checker_) return {};
    return (checker ? checker_ : finder_)->detections(picture);
}

// The finder's upright faces that pass the checker, in pixels of the given picture. It expects a
// non-empty picture, which its caller ensures.
std::vector<NetworkFaceDetector::Detection> NetworkFaceDetector::checked(const Bitmap& picture) const {
    std::vector<Detection> out;
    for (Detection d : finder_->detections(picture)) {
        // A face lying more than half way to a quarter turn is no upright face: a turned search finds it on
        // the turn that stands it up.
        if (std::abs(d.roll()) > maxUprightRoll) continue;
        if (checker_) {
            // At least 8 pixels, so that a tiny candidate still yields a usable crop.
            const int side = std::max(8, static_cast<int>(std::lround(std::max(d.w, d.h) * checkCrop)));
            double best = 0;
            for (const Detection& c :
                 checker_->detections(squareAround(picture, d.x + d.w / 2, d.y + d.h / 2, side)))
                best = std::max(best, c.score);
            if (best < minimumCheck) continue;
            // The geometric mean of both scores, so a weak opinion from either network lowers the
            // result: 0.5 and 0.98 give 0.7. This is the score that later decides between turns.
            d.score = std::sqrt(d.score * best);
        }
        out.push_back(d);
    }
    return out;
}

// Looks again at a find made on a turned picture; both arguments must refer to that turned
// picture. One success on either crop size is enough, so the loop stops at the first.
bool NetworkFaceDetector::confirmed(const Bitmap& picture, const Detection& d) const {
    const double cx = d.x + d.w / 2, cy = d.y + d.h / 2;
    for (const double crop : confirmCrops) {
        const int side = std::max(8, static_cast<int>(std::lround(std::max(d.w, d.h) * crop)));
        for (const Detection& c : finder_->detections(squareAround(picture, cx, cy, side))) {
            // The finder's face must lie where the candidate does: its centre in the crop's middle third.
            const double dx = c.x + c.w / 2 - side / 2.0, dy = c.y + c.h / 2 - side / 2.0;
            if (std::abs(dx) < side / 6.0 && std::abs(dy) < side / 6.0 && std::abs(c.roll()) <= maxUprightRoll)
                return true;
        }
    }
    // Or the checker, at a higher bar than its first check, on the widest crop.
    if (checker_) {
        const int side = std::max(8, static_cast<int>(std::lround(std::max(d.w, d.h) * confirmCrops[1])));
        for (const Detection& c : checker_->detections(squareAround(picture, cx, cy, side)))
            if (c.score >= confirmCheck) return true;
    }
    return false;
}

std::vector<NetworkFaceDetector::Detection> NetworkFaceDetector::Network::detections(
    const Bitmap& picture) const {
    // The picture fitted into the square input, centred between black bars, as RGB in -1…1.
    const int side = network->inputWidth();
    // One scale for both directions keeps the proportions. A 400 × 200 picture in an input of 128
    // gets scale 0.32, becomes 128 × 64 and sits 32 rows down. An empty picture would divide by
    // zero, so callers rule it out first.
    const double scale = static_cast<double>(side) / std::max(picture.width, picture.height);
    // The lower limit of 1 keeps a very thin picture from rounding to no pixels, which the resize
    // would refuse.
    const int sw = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, side);
    const int sh = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, side);
    const int ox = (side - sw) / 2, oy = (side - sh) / 2;
    // −1 is black in the network's range, so everything the picture does not cover is already a
    // bar.
    std::vector<float> input(static_cast<std::size_t>(side) * side * 3, -1.0f);
    try {
        const cv::Mat source(picture.height, picture.width, CV_8UC4,
                             const_cast<std::uint8_t*>(picture.rgba.data()));
        cv::Mat fitted;
        // Area averaging when shrinking keeps fine detail from aliasing; linear interpolation
        // serves for enlarging.
        cv::resize(source, fitted, cv::Size(sw, sh), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        for (int y = 0; y < sh; ++y) {
            const std::uint8_t* row = fitted.ptr<std::uint8_t>(y);
            float* out = input.data() + (static_cast<std::size_t>(y + oy) * side + ox) * 3;
            for (int x = 0; x < sw; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Transparent pixels count as black, as on the bars.
                    const float v = row[x * 4 + c] * (row[x * 4 + 3] / 255.0f);
                    out[x * 3 + c] = v / 127.5f - 1.0f;
                }
        }
    } catch (const cv::Exception& e) {
        throw FaceDetectorError(std::string("face detection failed: ") + e.what());
    }
    std::vector<std::vector<float>> outputs;
    try {
        outputs = network->run(std::move(input));
    } catch (const NeuralNetworkError& e) {
        throw FaceDetectorError(std::string("face detection failed: ") + e.what());
    }
    const std::vector<float>& boxes = outputs[boxesOutput];
    const std::vector<float>& scores = outputs[scoresOutput];

    // Network coordinates (0…1 of the input) to picture pixels.
    const auto px = [&](double v) { return (v * side - ox) / scale; };
    const auto py = [&](double v) { return (v * side - oy) / scale; };
    std::vector<Detection> found;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        // Limits the raw value so that the exponential stays finite, then turns it into a score
        // between 0 and 1.
        const double raw = std::clamp(static_cast<double>(scores[i]), -100.0, 100.0);
        const double score = 1 / (1 + std::exp(-raw));
        if (score < minimumScore) continue;
        const float* r = boxes.data() + i * valuesPerAnchor;
        // The network gives offsets from the anchor's centre in input pixels; dividing by the side
        // brings them to the anchors' 0…1 scale.
        const double cx = r[0] / side + anchors[i][0], cy = r[1] / side + anchors[i][1];
        const double w = r[2] / side, h = r[3] / side;
        // Written as negations so that a NaN size is dropped along with zero and negative ones.
        if (!(w > 0) || !(h > 0)) continue;
        Detection d;
        // Boxes are not clipped to the picture, so a face at the edge may start below 0 or reach
        // beyond the width.
        d.x = px(cx - w / 2);
        d.y = py(cy - h / 2);
        d.w = w * side / scale;
        d.h = h * side / scale;
        d.score = score;
        for (int k = 0; k < landmarkCount; ++k) {
            d.landmarks[k][0] = px(r[4 + 2 * k] / side + anchors[i][0]);
            d.landmarks[k][1] = py(r[5 + 2 * k] / side + anchors[i][1]);
        }
        found.push_back(d);
    }
    return blended(std::move(found));
}

// Merges the finds of all searched turns in coordinates of the picture as it stands. A failure of
// a network run ends the search with FaceDetectorError.
std::vector<FaceDetector::Face> NetworkFaceDetector::faces(const Bitmap& picture, Search search) {
    if (picture.empty() || picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return {};
    const double w = picture.width, h = picture.height;
    std::vector<Detection> found;
    const int turns = search == Search::anyTurn ? 4 : 1;
    for (int quarters = 0; quarters < turns; ++quarters) {
        // The unturned search refers to the caller's picture directly and so avoids a copy.
        const Bitmap turnedPicture = quarters == 0 ? Bitmap() : turned(picture, quarters);
        const Bitmap& searched = quarters == 0 ? picture : turnedPicture;
        for (Detection d : checked(searched)) {
            // Kept because the confirmation below crops the turned picture, while d is about to be
            // moved onto the original one.
            const Detection upright = d;  // on the searched turn of the picture
            if (quarters != 0) {
                // The box's corners and the landmarks back onto the picture as it stands.
                const auto a = unturned({d.x, d.y}, quarters, w, h);
                const auto b = unturned({d.x + d.w, d.y + d.h}, quarters, w, h);
                // Turning swaps which corner is top left, so the box is rebuilt from the extremes.
                // On a 400 × 300 picture turned once, the box at (100, 50) of 40 × 20 has corners
                // (50, 200) and (70, 160) and becomes (50, 160) of 20 × 40.
                d.x = std::min(a[0], b[0]);
                d.y = std::min(a[1], b[1]);
                d.w = std::abs(b[0] - a[0]);
                d.h = std::abs(b[1] - a[1]);
                for (auto& l : d.landmarks) l = unturned(l, quarters, w, h);
            }
            Detection* other = nullptr;
            for (Detection& f : found)
                if (overlap(f, d) > turnOverlap) {
                    other = &f;
                    break;
                }
            // On equal scores the earlier find stays, which favours the picture as it stands over
            // its turns.
            if (other && !(d.score > other->score)) continue;  // a better face already stands there
            // Comes after the comparison because it costs several network runs, which a find that
            // would lose anyway need not cause.
            if (quarters != 0 && confirmsTurned_ && !confirmed(searched, upright)) continue;
            if (other)
                *other = d;
            else
                found.push_back(d);
        }
    }
    // Computed once and shared by the quality scores of all faces.
    const std::vector<std::uint8_t> grey = FaceCaptureQuality::grey(picture);
    std::vector<Face> out;
    out.reserve(found.size());
    for (const Detection& d : found) {
        Face f;
        f.x = d.x;
        f.y = d.y;
        f.w = d.w;
        f.h = d.h;
        f.confidence = d.score;
        // Taken from the landmarks already moved back, so it is the roll on the picture as it
        // stands: a face level on the first clockwise turn reports 90.
        f.rollDegrees = d.roll();
        f.captureQuality =
            FaceCaptureQuality::of(grey, picture.width, picture.height, d.x, d.y, d.w, d.h, d.score);
        out.push_back(f);
    }
    return out;
}

}  // namespace kestrune
