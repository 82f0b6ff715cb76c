#pragma once

#include <optional>

#include "KestruneCore/document/Grade.h"

namespace kestrune {

// The grade of a card's picture and the document grade's finish as frames with cards are drawn on the
// processor (CardFrame): on linear rows, after the card's picture has been sampled to its place and the
// cards laid over the main picture, with CpuGrade's arithmetic.
namespace CardFrame {

/// A card's grade (exposure, contrast, saturation, temperature and tint, with the arithmetic of CpuGrade)
/// on its picture after it has been sampled to its place, as the engine grades it there.
struct PictureGrade {
    enum class Colour { none, linear, encoded };
    Colour colour = Colour::none;
    float exposure = 1, saturation = 1, contrast = 1;
    bool balanced = false;
    float balance[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row major

    /// The grade of `grade`; none when CpuGrade does not draw it.
    static std::optional<PictureGrade> of(const edit::Grade& grade);
    /// `count` linear premultiplied pixels (a plane per channel) graded in place.
    void apply(float* r, float* g, float* b, const float* a, int count) const;
};

/// The document grade's finish (vignette and grain) over linear rows that the cards have been laid on,
/// with the arithmetic of CpuGrade's finish: values above 1 are kept into it, as the engine keeps them.
struct Finish {
    bool vignette = false;
    float intensity = 0;
    bool grain = false;
    float offsetX = 0, offsetY = 0, inverseZoom = 1, base = 0.5f, gain = 0;

    /// The finish of `vignette` and `grain` (each left out at 0 and below, or when not finite) of the
    /// frame at output time t at render scale `scale`.
    static Finish of(double vignette, double grain, double t, double scale);
    /// Row `row` of a picture of `width` × `height` (r, g and b, linear) finished in place.
    void apply(float* r, float* g, float* b, int width, int height, int row) const;
};

}  // namespace CardFrame

}  // namespace kestrune
