#pragma once

// Helpers of the transition tests: one image context per test program (the calling thread's, which also
// compiles the shader kernels), solid pictures, linear pixel reads in image space, and the canvas and
// pictures the drawing tests share.

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/look/Transition.h"
#include "KestruneCore/look/TransitionTiming.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune::testing {

inline ImageContext& transitionContext() { return ImageContext::forThisThread(); }

/// A rendered area in linear light, read in image space (row 0 at the bottom).
struct Pixels {
    Bitmap bitmap;
    ImageRect rect;

    Pixels(const Image& image, const ImageRect& area)
        : bitmap(transitionContext().renderBitmap(image, area, ColourSpace::linear)), rect(area) {}

    /// Straight RGBA 0…1 at column x and row y from the bottom of the area.
    std::array<double, 4> at(int x, int y) const {
        const std::uint8_t* p = bitmap.pixel(x, bitmap.height - 1 - y);
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
    }
    /// True when the pixel is within `tolerance` of the linear colour (r, g, b).
    bool is(int x, int y, double r, double g, double b, double tolerance = 0.03) const {
        const auto c = at(x, y);
        return std::abs(c[0] - r) <= tolerance && std::abs(c[1] - g) <= tolerance && std::abs(c[2] - b) <= tolerance;
    }
};

inline Image solid(double r, double g, double b, const ImageRect& canvas) {
    return Image::colour(ImageColour::linear(r, g, b)).cropped(canvas);
}

/// A transition of `kind` at `at` lasting `dur`.
inline EditDocument::Transition entry(const std::string& kind, double at = 2, std::optional<double> dur = 1,
                                      std::optional<std::string> dir = std::nullopt) {
    EditDocument::Transition t;
    t.kind = kind;
    t.at = at;
    t.dur = dur;
    t.dir = std::move(dir);
    return t;
}

// The drawing tests' canvas: 90 × 160 at scale 0.1; the outgoing picture red, the incoming one blue.

inline const ImageRect canvas{0, 0, 90, 160};
inline constexpr double scale = 0.1;
inline const Image outgoing = solid(0.8, 0.1, 0.05, canvas);
inline const Image incoming = solid(0.05, 0.1, 0.8, canvas);

/// The point `progress` of the transition's window (mix and before as the timing gives them).
inline TransitionTiming::Active at(const EditDocument::Transition& transition, double progress) {
    TransitionTiming::Active a;
    a.transition = transition;
    a.progress = progress;
    if (!TransitionTiming::isCutKind(transition.kind)) {
        a.mix = 1 - std::abs(2 * progress - 1);
        a.before = progress < 0.5;
    }
    return a;
}

/// The transition drawn on the shared canvas and read back.
inline Pixels drawn(const EditDocument::Transition& transition, double progress, const Image& in = incoming,
                    const Image& out = outgoing) {
    return Pixels(drawTransition(at(transition, progress), in, out, 0, canvas, scale), canvas);
}

inline bool isOut(const Pixels& px, int x, int y) { return px.is(x, y, 0.8, 0.1, 0.05); }
inline bool isIn(const Pixels& px, int x, int y) { return px.is(x, y, 0.05, 0.1, 0.8); }

}  // namespace kestrune::testing
