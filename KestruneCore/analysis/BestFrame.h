#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "KestruneCore/analysis/PictureEngines.h"
#include "KestruneCore/analysis/TextEngine.h"

/// The best still in a stretch of a clip for a stated goal: the sharpest frame, the one with the most
/// legible text, or the one with the best captured face.
namespace kestrune::BestFrame {

/// What the frame should be best at: "sharp", "text" or "face".
enum class Goal { sharp, text, face };

std::string_view rawValue(Goal goal);
/// The goal named by exactly one of the raw values (case-sensitive); none for any other text.
std::optional<Goal> goalFromRaw(std::string_view raw);
/// Every goal, in the order sharp, text, face.
const std::array<Goal, 3>& allGoals();

/// The frame chosen: its time in seconds of the clip rounded to 1 ms, and its score unrounded.
struct Result {
    double time = 0;
    double score = 0;

    bool operator==(const Result&) const = default;
};

/// The times looked at in the stretch from `from` to `to` seconds: the centres of n equal slices, n one
/// per tenth of a second (whole part of span × 10), at least 1 and at most 40. std::invalid_argument when
/// a bound is not a finite number or the stretch ends before it starts.
std::vector<double> frameTimes(double from, double to);

/// How much legible text recognised lines hold: for every line, the characters of its reading times the
/// line's confidence, summed (a line without a reading adds 0).
double textAmount(const std::vector<TextEngine::Line>& lines);

/// The best frame of the stretch for `goal`, the clip seen turned by `rotation` (clockwise degrees, see
/// ImageOrientation.h). Frames come at most 720 pixels a side, within 1/60 s of each time. Each frame's
/// score: sharp, its Frames::sharpness; text, 0.02 × sharpness + textAmount of what the text engine reads
/// on the upright frame; face, 0.01 × sharpness + 1000 × the best capture quality of the faces the face
/// engine finds upright on it (0 without a face). A missing or failing engine adds 0. The first frame of
/// the highest score wins. None when no frame can be decoded or the file cannot be read.
/// std::invalid_argument as frameTimes says.
std::optional<Result> find(const std::filesystem::path& file, double from, double to, Goal goal, int rotation,
                           const PictureEngines& engines);
/// The same with the standard engine the goal needs, loaded for this call. Throws TextEngineError or
/// FaceDetectorError when it cannot be loaded.
std::optional<Result> find(const std::filesystem::path& file, double from, double to, Goal goal, int rotation = 0);

}  // namespace kestrune::BestFrame
