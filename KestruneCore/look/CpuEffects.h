#pragma once

#include <optional>
#include <vector>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// The timed effects over a finished frame that the processor draws, with the image engine's formulas and
/// order (see Effects): the light leak, the RGB split and the glow, on rows of linear light (three float
/// channels, opaque pictures) after the grade and its finish. The leak and the split are worked out row by
/// row; the glow needs the whole picture first (its blur, see CpuBlur), so the effects are split into those
/// before it and those after it.
class CpuEffects {
public:
    /// The effects of `doc` over the finished frame active at output time t at render scale `scale`, in
    /// document order; none when one of the effects active at t is not drawn here: one marked `under`, a
    /// kind other than "leak", "rgb" and "glow", a second glow, or a glow too narrow for the engine's
    /// pyramid. Without active effects: an empty list.
    static std::optional<CpuEffects> at(const EditDocument& doc, double t, double scale);

    bool empty() const { return before_.empty() && !glow_; }
    /// Whether a glow is among them: before() and after() then lie on either side of it.
    bool glows() const { return glow_.has_value(); }
    /// The glow's blur in pixels (0 without a glow).
    double glowSigma() const { return glow_ ? glow_->sigma : 0; }

    /// The effects before the glow (all of them without one) on row `row` (0 the top one) of a picture of
    /// `width` × `height` pixels: `width` values in each of r, g and b, in place.
    void before(float* r, float* g, float* b, int width, int height, int row) const;
    /// The glow on row `row`: `blurred` the blurred picture's row (r, g, b one after another, `width`
    /// each), then the effects after the glow.
    void after(float* r, float* g, float* b, const float* blurred, int width, int height, int row) const;

    struct Step;

private:
    struct Glow {
        double sigma = 0;
        float intensity = 0;
    };
    static void run(const std::vector<Step>& steps, float* r, float* g, float* b, int width, int height, int row);

    std::vector<Step> before_, after_;
    std::optional<Glow> glow_;
};

/// One row-wise effect.
struct CpuEffects::Step {
    enum class Kind { leak, split };
    Kind kind = Kind::leak;
    // The leak: the gradient's centre (image space, y up), radii and inner colour (linear).
    float centreX = 0, centreY = 0, r0 = 0, r1 = 1;
    float colour[3] = {0, 0, 0};
    // The split: how far red is read from the left and blue from the right, in pixels.
    float shift = 0;
};

}  // namespace kestrune
