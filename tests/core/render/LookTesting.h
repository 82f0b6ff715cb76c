#pragma once

// Helpers shared by the tests that hold frames drawn on the processor against the image engine's: the
// difference of two pictures, the document grade of the look edits, the document look with every step
// left to the engine, and a render's trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/RenderOptions.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune::testing {

/// How far two pictures of one size lie apart, in 8-bit codes of their red, green and blue.
struct Difference {
    double mean = 0;     // the largest of the three colours' mean differences
    int most = 0;
    double changed = 0;  // share of the pixels whose colour differs at all
};

/// The difference of `n` RGBA pixels at `a` and at `b`.
inline Difference difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double sum[3] = {0, 0, 0};
    Difference d;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool differs = false;
        for (std::size_t k = 0; k < 3; ++k) {
            const int e = std::abs(int(a[4 * i + k]) - int(b[4 * i + k]));
            sum[k] += e;
            d.most = std::max(d.most, e);
            differs = differs || e != 0;
        }
        changed += differs;
    }
    for (double s : sum) d.mean = std::max(d.mean, s / static_cast<double>(std::max<std::size_t>(n, 1)));
    d.changed = static_cast<double>(changed) / static_cast<double>(std::max<std::size_t>(n, 1));
    return d;
}

inline Difference compared(const Bitmap& a, const Bitmap& b) {
    return difference(a.rgba.data(), b.rgba.data(), static_cast<std::size_t>(a.width) * a.height);
}

/// The difference of RGBA pixels `a` and picture `b` of their size.
inline Difference difference(const std::vector<std::uint8_t>& a, const Bitmap& b) {
    return difference(a.data(), b.rgba.data(), static_cast<std::size_t>(b.width) * b.height);
}

/// The largest difference of the mean colours of two pictures' blocks of 6 × 6 pixels: what an encoder
/// changes in fine detail averages out, a caption, a highlight, a transition or a vignette left out does not.
inline double largestBlockDifference(const Bitmap& a, const Bitmap& b) {
    constexpr int side = 6;
    double most = 0;
    for (int by = 0; by + side <= a.height; by += side)
        for (int bx = 0; bx + side <= a.width; bx += side)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int y = by; y < by + side; ++y)
                    for (int x = bx; x < bx + side; ++x) sum += int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]);
                most = std::max(most, std::fabs(sum) / (side * side));
            }
    return most;
}

/// A document grade with every part the processor draws: contrast, saturation, temperature, vignette, grain.
inline EditDocument::Grade documentGrade() {
    EditDocument::Grade g;
    g.contrast = 1.1;
    g.saturation = 1.15;
    g.temperature = 0.2;
    g.vignette = 0.3;
    g.grain = 0.15;
    return g;
}

/// The document look drawn by the image engine alone: every step handed to the document look, which the
/// renderer does not know this look to be.
class EngineLook final : public LookSteps {
public:
    Image drawFrames(const EditDocument& doc, const Image& picture, const std::optional<Image>& base, double t,
                     const ImageRect& canvas, double scale,
                     const std::map<std::string, Image>& frameGrounds) const override {
        return look_->drawFrames(doc, picture, base, t, canvas, scale, frameGrounds);
    }
    Image drawBRoll(const EditDocument& doc, std::size_t index, const EditDocument::BRoll& broll, const Image& image,
                    const EditDocument::Rect& rect, double t, const ImageRect& canvas, double scale,
                    bool still) const override {
        return look_->drawBRoll(doc, index, broll, image, rect, t, canvas, scale, still);
    }
    Image shapeMask(const std::string& shape, const ImageRect& rect, const ImageRect& canvas,
                    double radius) const override {
        return look_->shapeMask(shape, rect, canvas, radius);
    }
    Image applyCameraMove(const EditDocument& doc, const Image& picture, double t,
                          const ImageRect& canvas) const override {
        return look_->applyCameraMove(doc, picture, t, canvas);
    }
    Image applyTransition(const EditDocument& doc, std::size_t index, const Image& picture,
                          const std::optional<Image>& outgoing, bool over, double t, const ImageRect& canvas,
                          double scale) const override {
        return look_->applyTransition(doc, index, picture, outgoing, over, t, canvas, scale);
    }
    Image applyGrade(const Image& picture, const EditDocument::Grade& grade, double scale) const override {
        return look_->applyGrade(picture, grade, scale);
    }
    Image vignette(const Image& picture, double amount) const override { return look_->vignette(picture, amount); }
    Image addGrain(const Image& picture, double amount, double t, double scale) const override {
        return look_->addGrain(picture, amount, t, scale);
    }
    Image applyEffects(const EditDocument& doc, const Image& picture, double t, double scale,
                       bool under) const override {
        return look_->applyEffects(doc, picture, t, scale, under);
    }
    std::optional<Image> personMask(const Image& picture) const override { return look_->personMask(picture); }

private:
    std::shared_ptr<const DocumentLook> look_ = DocumentLook::shared();
};

/// Renders `renderer`'s document of `frames` frames to `movie` at render scale `scale` without sound; gives
/// the render's trace.
inline std::string rendered(Renderer& renderer, const std::filesystem::path& movie, std::int64_t frames = 10,
                            double scale = 1) {
    RenderOptions options;
    options.audio = false;
    options.scale = scale;
    // The frames as drawn: tests compare two ways of drawing, and a lossy encoder's choices (which rest on the
    // threads it runs, so on the processors) would spread each small difference over the frames around it.
    options.lossless = true;
    ::setenv("KV_TRACE", "", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(renderer.render(movie, options).frames, frames);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("KV_TRACE");
    return trace;
}

}  // namespace kestrune::testing
