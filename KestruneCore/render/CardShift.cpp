#include "KestruneCore/render/CardShift.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "KestruneCore/image/ColourSpace.h"

namespace kestrune::CardShift {

namespace {

/// Linear light of every sRGB code, and the linear values where the codes change.
struct Curve {
    std::array<float, 256> linear{};
    std::array<float, 255> steps{};  // steps[k]: the least linear value that encodes to code k + 1 or more

    Curve() {
        for (int k = 0; k < 256; ++k)
            linear[static_cast<std::size_t>(k)] = static_cast<float>(decodeToLinear(ColourSpace::sRGB, k / 255.0));
        for (int k = 0; k < 255; ++k)
            steps[static_cast<std::size_t>(k)] =
                static_cast<float>(decodeToLinear(ColourSpace::sRGB, (k + 0.5) / 255.0));
    }

    /// The sRGB code nearest to a linear value.
    std::uint8_t code(float value) const {
        return static_cast<std::uint8_t>(std::upper_bound(steps.begin(), steps.end(), value) - steps.begin());
    }
};

const Curve& curve() {
    static const Curve c;
    return c;
}

}  // namespace

Bitmap shiftedDown(const Bitmap& card, double fraction, bool cut) {
    const int w = card.width, h = card.height;
    if (w <= 0 || h <= 0) return Bitmap(std::max(w, 0), h > 0 ? h + 1 : 0);
    Bitmap out(w, h + 1);
    const float f = static_cast<float>(std::clamp(fraction, 0.0, 1.0));
    const float g = 1.0f - f;
    const Curve& c = curve();
    static const std::uint8_t clear[4] = {0, 0, 0, 0};
    // The row a cut leaves clear: the centre of the top row lies above the moved card from half a pixel
    // on, the centre of the bottom row below it until then.
    const int dropped = !cut ? -1 : f < 0.5f ? h : 0;
    for (int row = 0; row <= h; ++row) {
        if (row == dropped) continue;
        std::uint8_t* to = out.pixel(0, row);
        const std::uint8_t* here = row < h ? card.pixel(0, row) : nullptr;
        const std::uint8_t* above = row > 0 ? card.pixel(0, row - 1) : nullptr;
        if (here && above && std::memcmp(here, above, static_cast<std::size_t>(w) * 4) == 0) {
            std::memcpy(to, here, static_cast<std::size_t>(w) * 4);
            continue;
        }
        for (int x = 0; x < w; ++x, to += 4) {
            const std::uint8_t* a = here ? here + x * 4 : clear;  // weight 1 − fraction
            const std::uint8_t* b = above ? above + x * 4 : clear;  // weight fraction
            if (std::memcmp(a, b, 4) == 0) {
                std::memcpy(to, a, 4);
                continue;
            }
            const float alphaA = a[3] / 255.0f, alphaB = b[3] / 255.0f;
            const float alpha = g * alphaA + f * alphaB;
            const auto code = static_cast<int>(std::lround(alpha * 255.0f));
            if (code <= 0) {
                std::memset(to, 0, 4);
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const float premultiplied = g * c.linear[a[k]] * alphaA + f * c.linear[b[k]] * alphaB;
                to[k] = c.code(std::min(premultiplied / alpha, 1.0f));
            }
            to[3] = static_cast<std::uint8_t>(std::min(code, 255));
        }
    }
    return out;
}

}  // namespace kestrune::CardShift
