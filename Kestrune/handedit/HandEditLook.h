#pragma once

// The look of each cut piece (grade, crop, camera moves) written into its slide's clip layer as the timeline
// page's own look controls, and again whole under `kestruneLook`. One way only: nothing here is read back.
// Include from .cpp files only (it brings in nlohmann/json.hpp).

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

/// The program's easing curves by name ("linear", "in", "out", "inOut", "snap", "back", "spring"; a missing
/// or unknown name is "inOut"), on a progress clamped to 0...1 (NaN counts 0). The renderer's curves.
double easedProgress(double t, std::optional<std::string_view> ease);

namespace HandEditLook {

using json = nlohmann::json;

/// A clip's stored pixel size, or nothing without an analysis record.
using ClipSize = std::function<std::optional<std::pair<double, double>>(const std::string& clip)>;

/// The zoom and the centre of the visible part of the source picture (fractions of its size).
struct Camera {
    double zoom = 1;
    double cx = 0.5;
    double cy = 0.5;
    bool operator==(const Camera&) const = default;
};

/// The neutral values of the look keys that are not neutral at 0: brightness, contrast, saturation 100.
const std::map<std::string, double, std::less<>>& neutralValues();

/// The slides with the look of their piece written into each piece slide's clip layer.
json applyLooks(json slides, const json& edit, const ClipSize& clipSize);
/// The look of one piece on a slide at `start` for `duration` seconds (may be empty).
json look(const json& piece, const json& edit, double start, double duration, double canvasWidth,
          double canvasHeight, const ClipSize& clipSize);
/// The filter keys of a grade.
json filters(const json& grade);
/// Where the whole source picture lies so that the crop fills the canvas; nothing for an unusable crop.
std::optional<json> sourceTransform(const json& crop, double sourceWidth, double sourceHeight, double canvasWidth,
                                    double canvasHeight);
/// The document's camera moves over the slide as one keyframed move (2 to 8 keyframes), or nothing.
std::optional<json> cameraMove(const json& moves, double start, double duration);
/// The camera of one move at a progress 0...1.
Camera camera(const json& move, double progress);
/// A keyframe list at a progress, each segment eased; `fallback` without numbers.
double sample(const json* values, std::optional<std::string_view> ease, double progress, double fallback);
/// A JSON number that is not a boolean.
std::optional<double> number(const json* value);
/// Whether the value means an unchanged look for that key (missing, null, empty, false, "none" filter...).
bool isNeutral(const json* value, std::string_view key);

}  // namespace HandEditLook
}  // namespace kestrune
