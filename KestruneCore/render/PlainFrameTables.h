#pragma once

// The lookup tables of the plain-frame drawing, shared by the drawing over RGBA and over 4:2:0 planes.
// Internal to KestruneCore/render.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "KestruneCore/image/ColourSpace.h"

namespace kestrune::PlainFrame::detail {

/// Linear light of every 8-bit code of both curves, and the linear values where BT.709's codes change.
struct Tables {
    static constexpr int binCount = 8192;

    std::array<float, 256> bt709{};
    std::array<float, 256> sRGB{};
    std::array<float, 255> steps{};  // steps[k]: the least linear value that encodes to code k + 1 or more
    std::array<std::uint8_t, 256> opaqueCard{};  // an opaque sRGB code laid over anything, as BT.709
    std::array<std::uint8_t, binCount + 1> bins{};
    // The same steps and bins as 32-bit entries, for vector code that looks them up lane by lane:
    // up[k] is the least value of code k + 1 (above 1 for the last code), down[k] the least of code k
    // (below 0 for code 0), so that a code from `bins32` moves by (v >= up[k]) - (v < down[k]).
    std::array<std::int32_t, binCount + 1> bins32{};
    std::array<float, 256> up{};
    std::array<float, 256> down{};

    Tables() {
        for (int k = 0; k < 256; ++k) {
            bt709[static_cast<std::size_t>(k)] =
                static_cast<float>(decodeToLinear(ColourSpace::bt709, k / 255.0));
            sRGB[static_cast<std::size_t>(k)] =
                static_cast<float>(decodeToLinear(ColourSpace::sRGB, k / 255.0));
        }
        for (int k = 0; k < 255; ++k)
            steps[static_cast<std::size_t>(k)] =
                static_cast<float>(decodeToLinear(ColourSpace::bt709, (k + 0.5) / 255.0));
        for (int b = 0; b <= binCount; ++b) {
            bins[static_cast<std::size_t>(b)] = search(static_cast<float>(b) / binCount);
            bins32[static_cast<std::size_t>(b)] = bins[static_cast<std::size_t>(b)];
        }
        for (std::size_t k = 0; k < 256; ++k) {
            opaqueCard[k] = code(sRGB[k]);
            up[k] = k < 255 ? steps[k] : 2.0f;
            down[k] = k > 0 ? steps[k - 1] : -1.0f;
        }
    }

    // The code of a linear value in 0 … 1: the code at the start of its bin, moved by the one step at most
    // that lies between (codes are more than a bin apart), which gives what the search over the steps gives.
    std::uint8_t code(float linear) const {
        const auto bin = static_cast<std::size_t>(std::clamp(linear, 0.0f, 1.0f) * binCount);
        std::uint8_t k = bins[bin];
        if (k < 255 && linear >= steps[k]) ++k;
        else if (k > 0 && linear < steps[k - 1u]) --k;
        return k;
    }

    std::uint8_t search(float linear) const {
        return static_cast<std::uint8_t>(std::upper_bound(steps.begin(), steps.end(), linear) -
                                         steps.begin());
    }
};

inline const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace kestrune::PlainFrame::detail
