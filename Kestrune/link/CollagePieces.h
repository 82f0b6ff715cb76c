#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

class SubjectMask;

/// The failure of the picture cut-outs: one plain sentence for the AI.
class CollageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Boxes cut out of a picture file, in pixels of the upright picture (its orientation tag applied), origin
/// at the top left. Synchronous; runs on any thread.
namespace CollagePieces {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// Whole-pixel rectangle: the box clipped to a W × H picture, rounded outward.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

/// One requested piece: a plain crop, the subject inside the box on a transparent surround (`cutout`),
/// or a ready cut-out (`clean`: image bytes with alpha) fitted into the box.
struct Piece {
    std::string name;
    Rect box;
    bool cutout = true;
    std::optional<std::vector<std::uint8_t>> clean;
};

/// One produced piece: its PNG (RGBA, exactly `box`'s size) and where it belongs in the picture.
struct Cut {
    std::string name;
    std::vector<std::uint8_t> png;
    PixelRect box;
    bool cutout = false;  // the PNG has a transparent surround
    bool clean = false;   // the PNG is the ready cut-out
};

/// What a cut gives: one cut per piece in order, the backdrop JPEG (none when not asked for or it could
/// not be made), and the picture's size. Boxes and the size are the picture's own pixels; the PNGs and the
/// backdrop are as large as the picture was worked at (smaller than their boxes for a picture shrunk first).
struct Result {
    std::vector<Cut> cuts;
    std::optional<std::vector<std::uint8_t>> backdrop;
    int width = 0;
    int height = 0;
};

/// The box clipped to (0, 0, W, H) and rounded outward to whole pixels; empty when they do not meet.
PixelRect clip(const Rect& box, int width, int height);

/// The longest side a picture is cut at: larger pictures are shrunk to it as they are decoded, before their
/// subjects are found and the backdrop painted (that work holds a dozen planes of the picture's floats).
constexpr int workingSide = 3072;

/// The most pixels of a picture that crops decode (200 MB of RGBA): larger pictures are decoded shrunk to
/// it, and only as large as the largest box needs at `maxSide`.
constexpr double cropPixels = 50'000'000;

/// One PNG per box, scaled down so that its longer side is at most `maxSide` (never enlarged), boxes in the
/// picture's own pixels. The picture is decoded no larger than the boxes need and at most `maxPixels`.
/// Throws "couldn't open the picture", "a box is outside the picture (W×H)" for a clipped box narrower or
/// lower than 8 pixels, and "couldn't crop the picture".
std::vector<std::vector<std::uint8_t>> crop(const std::filesystem::path& picture,
                                            const std::vector<Rect>& boxes, double maxSide,
                                            double maxPixels = cropPixels);

/// Cuts the pieces out of the picture and, when `backdrop` is set, paints a backdrop JPEG in which the
/// pieces' places are blurred (plain and subject pieces) or filled in from their surroundings (ready
/// cut-outs). A subject that covers 10 % of its box or less counts as none. `subjects` finds the subjects
/// (none: the program's people-else-salient-object engine). Throws "couldn't open the picture",
/// `piece "<name>": its box is outside the picture (W×H)` for a clipped box under 8 pixels either way, and
/// `couldn't save piece "<name>"`; nothing is returned then. The picture is worked at `maxSide` pixels on its
/// longer side at most.
Result cut(const std::filesystem::path& picture, const std::vector<Piece>& pieces, bool backdrop,
           std::shared_ptr<const SubjectMask> subjects = nullptr, int maxSide = workingSide);

}  // namespace CollagePieces

}  // namespace kestrune
