/*
 * Samples a stretch of a clip at evenly spaced times, scores each decoded picture for one goal and
 * keeps the time of the highest score. Bounds are checked and turned into times before the file is
 * opened, then pictures are scored one by one as they arrive, so only the best time and score are
 * carried along. Sharpness counts for every goal; for text and faces it mainly separates frames
 * the engine rates alike.
 */
#include "KestruneCore/analysis/BestFrame.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaError.h"

namespace kestrune {

namespace {

constexpr double framesPerSecond = 10;
constexpr double mostFrames = 40;
constexpr double frameTolerance = 1.0 / 60;
constexpr int frameSize = 720;
// The weights put sharpness on the scale of the main measure: a sharpness of 100 adds 2 to a text
// score, as much as two glyphs read with confidence 1, but only 1 to a face score, as much as
// 0.001 of capture quality.
constexpr double textSharpnessWeight = 0.02;
constexpr double faceSharpnessWeight = 0.01;
constexpr double faceQualityWeight = 1000;

double faceQuality(FaceDetector& detector, const Bitmap& upright) {
    double best = 0;
    for (const FaceDetector::Face& face : detector.faces(upright, FaceDetector::Search::upright))
        best = std::max(best, face.captureQuality);
    return best;
}

// Sharpness is measured on the picture as decoded, while the engines get it turned upright. An
// engine error costs only that frame its engine share, so the frame still competes on sharpness
// and the search goes on.
double score(const Bitmap& picture, BestFrame::Goal goal, int rotation, const PictureEngines& engines) {
    const double sharp = Frames::sharpness(picture);
    switch (goal) {
    case BestFrame::Goal::sharp: return sharp;
    case BestFrame::Goal::text: {
        double amount = 0;
        if (engines.text && !picture.empty()) {
            try {
                amount = BestFrame::textAmount(engines.text->lines(turnedUpright(picture, rotation)));
            } catch (const TextEngineError&) {
                amount = 0;
            }
        }
        return textSharpnessWeight * sharp + amount;
    }
    case BestFrame::Goal::face: {
        double quality = 0;
        if (engines.faces && !picture.empty()) {
            try {
                quality = faceQuality(*engines.faces, turnedUpright(picture, rotation));
            } catch (const FaceDetectorError&) {
                quality = 0;
            }
        }
        return faceSharpnessWeight * sharp + faceQualityWeight * quality;
    }
    }
    return sharp;
}

}  // namespace

std::string_view BestFrame::rawValue(Goal goal) {
    switch (goal) {
    case Goal::sharp: return "sharp";
    case Goal::text: return "text";
    case Goal::face: return "face";
    }
    return "sharp";
}

std::optional<BestFrame::Goal> BestFrame::goalFromRaw(std::string_view raw) {
    // Searches allGoals() through rawValue(), so a new goal must be added to both before its name
    // can be parsed.
    for (const Goal goal : allGoals())
        if (rawValue(goal) == raw) return goal;
    return std::nullopt;
}

const std::array<BestFrame::Goal, 3>& BestFrame::allGoals() {
    static const std::array<Goal, 3> goals = {Goal::sharp, Goal::text, Goal::face};
    return goals;
}

std::vector<double> BestFrame::frameTimes(double from, double to) {
    if (!std::isfinite(from) || !std::isfinite(to)) throw std::invalid_argument("the stretch's times must be numbers");
    if (to < from) throw std::invalid_argument("the stretch must not end before it starts");
    const double span = to - from;
    // Clamping before the cast keeps a huge span within int range, and the lower bound of 1 avoids
    // dividing by zero below. From 10 to 10.25 the span gives 2.5, cut to 2, and the times 10.0625
    // and 10.1875; an empty stretch gives its start once.
    const int n = static_cast<int>(std::clamp(std::trunc(span * framesPerSecond), 1.0, mostFrames));
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) times.push_back(from + span * (i + 0.5) / n);
    return times;
}

double BestFrame::textAmount(const std::vector<TextEngine::Line>& lines) {
    double amount = 0;
    for (const TextEngine::Line& line : lines)
        if (line.reading) amount += static_cast<double>(line.reading->glyphs.size()) * line.reading->confidence;
    return amount;
}

std::optional<BestFrame::Result> BestFrame::find(const std::filesystem::path& file, double from, double to, Goal goal,
                                                 int rotation, const PictureEngines& engines) {
    const std::vector<double> times = frameTimes(from, to);
    std::optional<FrameGenerator> generator;
    try {
        generator.emplace(Frames::generator(file, frameTolerance, frameSize, 0));
    } catch (const MediaError&) {
        return std::nullopt;  // nothing decodable
    }
    std::optional<Result> best;
    Frames::forEachImage(*generator, times, [&](double t, Bitmap&& picture) {
        const double value = score(picture, goal, rotation, engines);
        // The strict comparison keeps the earlier frame on a tie.
        if (!best || value > best->score) best = Result{t, value};
    });
    // Rounding waits until the choice is made and touches only the time: 10.0625 becomes 10.063.
    if (best) best->time = std::round(best->time * 1000) / 1000;
    return best;
}

std::optional<BestFrame::Result> BestFrame::find(const std::filesystem::path& file, double from, double to, Goal goal,
                                                 int rotation) {
    frameTimes(from, to);  // bad bounds fail before an engine is loaded
    // The engine is loaded outside the per-frame handling in score(), so a loading error reaches
    // the caller instead of counting as 0.
    return find(file, from, to, goal, rotation, PictureEngines::standard(goal == Goal::text, goal == Goal::face));
}

}  // namespace kestrune
